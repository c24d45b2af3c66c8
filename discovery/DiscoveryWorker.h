#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/ScanTarget.h"
#include "devices/CacheWriter.h"
#include "devices/SharedDeviceMap.h"
#include "discovery/IDiscoveryHost.h"
#include "discovery/ScanReport.h"
#include "platform/UdpSocket.h"
#include "platform/WakeUpPipe.h"
#include "platform/datagram/DatagramRounds.h"

namespace zelvar {

struct Settings;

struct DiscoveryOptions {
    // Local IPv4 addresses in dotted decimal; one socket is bound to each.
    std::vector<std::u16string> localAddresses;
    std::string key;
    std::string iv;
    uint16_t port = 16888;
    // Datagrams taken in per scan: 10, or 999 in debug mode.
    int answerLimit = 10;
    // Length of the collection window.
    std::chrono::milliseconds window{std::chrono::seconds(10)};
    // Sent the request once each, from one socket of their own, besides the broadcasts.
    std::vector<ScanTarget> targets;
    // The pace of the targets' requests, so that a range goes out within the window's first
    // seconds without flooding the routers on the way.
    int targetRequestsPerSecond = 4096;
    // How the requests go out; empty: the system's send (tests put a failing one here).
    DatagramRounds::SendFunction send;

    // What the window and the command line scan with: the settings' key, IV, port and targets.
    static DiscoveryOptions FromSettings(const Settings& settings,
                                         std::vector<std::u16string> localAddresses,
                                         int answerLimit);
};

// The discovery thread: created by the first scan request and reused by every later one. It binds
// one UDP socket per local address when it starts and keeps them, so a late answer to one scan is
// read by the next.
// Thread contract: RequestScan and Stop are called from one owner thread (the UI thread); the
// worker touches the device map only through SharedDeviceMap (never holding its lock while it
// calls the host; cache writes are queued under it) and the window only through the host. The map,
// the cache and the host must outlive the worker (or Stop must have returned).
class DiscoveryWorker {
public:
    DiscoveryWorker(SharedDeviceMap& devices, CacheWriter& cache, IDiscoveryHost& host,
                    DiscoveryOptions options);
    ~DiscoveryWorker();  // Stop()
    DiscoveryWorker(const DiscoveryWorker&) = delete;
    DiscoveryWorker& operator=(const DiscoveryWorker&) = delete;

    // Queues one "get" and wakes the worker, starting its thread on the first call. `previous`
    // holds the records from before the scan: a device that answers again keeps its tags and
    // last activity time from there where the cache has no row for it (the window's scan
    // empties it first); a row there keeps its own, as it stands at the moment of the write. False
    // when no worker will serve the request (the thread cannot be created, or Stop was called): the
    // host will then not be called for it.
    bool RequestScan(DeviceMap previous);
    // Stops and joins the thread; returns within two seconds, also in the middle of a window.
    // A scan cut short this way does not call the host. Later requests are refused.
    void Stop();
    bool Started() const;

private:
    struct ScanRequest {
        DeviceMap previous;
    };
    // One datagram as read: its first 1024 bytes up to the first zero byte, its sender, and
    // the socket table slot it arrived on, or the target it counts for.
    struct Datagram {
        std::string text;
        std::u16string source;
        std::size_t slot = 0;
        bool fromTargets = false;
    };
    // What one scan sends and hears through the datagram engine.
    class ScanRounds;

    void Run();
    void OpenSockets();
    void CloseSockets();
    bool StopRequested();
    // False when a stop cut the scan short.
    bool Scan(const DeviceMap& previous);
    std::size_t TargetOf(const std::u16string& source) const;
    // The counters of the interface or target the datagram belongs to.
    template <class Apply>
    void Count(const Datagram& datagram, ScanReport& report, Apply apply);
    // Adds the datagram to its interface's taken or unreadable count.
    void ReadAnswer(const Datagram& datagram, const DeviceMap& previous, ScanReport& report);
    void MergeAndStore(DeviceInfo record, const DeviceMap& previous);

    SharedDeviceMap& m_devices;
    CacheWriter& m_cache;
    IDiscoveryHost& m_host;
    const DiscoveryOptions m_options;

    WakeUpPipe m_wake;
    std::mutex m_mutex;  // guards m_queue and m_stop
    std::deque<ScanRequest> m_queue;
    bool m_stop = false;
    std::thread m_thread;

    // Worker thread only, one slot per local address: kNoSocket where the set-up failed, with
    // the reason in the same slot of m_socketErrors.
    std::vector<SocketHandle> m_sockets;
    std::vector<std::string> m_socketErrors;
    // The one socket of every target, when there are targets.
    SocketHandle m_targetSocket = kNoSocket;
    std::string m_targetSocketError;
    // Worker thread only: the serial numbers stored by the scan in progress.
    std::set<std::u16string> m_storedThisScan;
    // Of the devices stored this scan: new ones, and known ones whose answer changed their row.
    int m_added = 0;
    int m_changed = 0;
    // Writes the history of the scan that just ended: the devices it removed and its figures.
    void RecordScan(const DeviceMap& previous, int answers, const ScanReport& report);
};

}  // namespace zelvar
