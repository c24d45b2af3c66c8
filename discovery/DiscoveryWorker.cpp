#include "discovery/DiscoveryWorker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/Settings.h"
#include "common/Utf.h"
#include "protocol/DiscoveryMessages.h"
#include "protocol/MessageSeal.h"

namespace zelvar {
namespace {

constexpr std::size_t kMaxAnswerBytes = 1024;
constexpr std::chrono::milliseconds kPass{1000};
// Room for a burst of 999 answers of up to 1024 bytes each, with the kernel's bookkeeping.
constexpr int kReceiveBuffer = 8 * 1024 * 1024;

SocketHandle OpenDiscoverySocket(const std::u16string& address, std::string& error) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    if (!ParseIpv4Address(ToUtf8(address), local.sin_addr)) {
        error = "not an IPv4 address";
        return kNoSocket;
    }
    UdpSocketSetup setup;
    setup.broadcast = true;
    setup.receiveBufferBytes = kReceiveBuffer;
    return OpenUdpSocket(local, setup, error);
}

}  // namespace

DiscoveryOptions DiscoveryOptions::FromSettings(const Settings& settings,
                                                std::vector<std::u16string> localAddresses,
                                                int answerLimit) {
    DiscoveryOptions options;
    options.localAddresses = std::move(localAddresses);
    options.key = settings.discoveryKey;
    options.iv = settings.discoveryIv;
    options.port = settings.discoveryPort;
    options.answerLimit = answerLimit;
    for (const std::string& text : settings.scanTargets) {
        std::string error;
        // The settings took only targets that parse.
        if (std::optional<ScanTarget> target = ParseScanTarget(text, error)) {
            options.targets.push_back(std::move(*target));
        }
    }
    return options;
}

DiscoveryWorker::DiscoveryWorker(SharedDeviceMap& devices, CacheWriter& cache, IDiscoveryHost& host,
                                 DiscoveryOptions options)
    : m_devices(devices), m_cache(cache), m_host(host), m_options(std::move(options)) {}

DiscoveryWorker::~DiscoveryWorker() { Stop(); }

bool DiscoveryWorker::RequestScan(DeviceMap previous) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stop || !m_wake.Valid()) return false;
        m_queue.push_back(ScanRequest{std::move(previous)});
    }
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread(&DiscoveryWorker::Run, this);
        } catch (const std::system_error&) {
            std::lock_guard lock(m_mutex);
            m_queue.clear();
            return false;
        }
    }
    m_wake.Signal();
    return true;
}

void DiscoveryWorker::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.Signal();
    if (m_thread.joinable()) m_thread.join();
}

bool DiscoveryWorker::Started() const { return m_thread.joinable(); }

bool DiscoveryWorker::StopRequested() {
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void DiscoveryWorker::Run() {
    OpenSockets();
    for (;;) {
        std::deque<ScanRequest> batch;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) break;
            batch.swap(m_queue);
        }
        if (batch.empty()) {
            // Reset only after the wait: a request queued since the swap left the pipe readable.
            pollfd wake{m_wake.Fd(), POLLIN, 0};
            poll(&wake, 1, -1);
            m_wake.Drain();
            continue;
        }
        bool stopped = false;
        for (const ScanRequest& request : batch) {
            if (!Scan(request.previous)) {
                stopped = true;
                break;
            }
        }
        if (stopped) break;
    }
    CloseSockets();
}

void DiscoveryWorker::OpenSockets() {
    m_sockets.clear();
    m_socketErrors.clear();
    for (const std::u16string& address : m_options.localAddresses) {
        std::string error;
        m_sockets.push_back(OpenDiscoverySocket(address, error));
        m_socketErrors.push_back(std::move(error));
    }
    if (!m_options.targets.empty()) {
        // Any local address: the system picks the one with the route to each target.
        m_targetSocket = OpenDiscoverySocket(u"0.0.0.0", m_targetSocketError);
    }
}

void DiscoveryWorker::CloseSockets() {
    for (SocketHandle fd : m_sockets) CloseSocket(fd);
    m_sockets.clear();
    m_socketErrors.clear();
    CloseSocket(m_targetSocket);
    m_targetSocket = kNoSocket;
}

std::chrono::milliseconds DiscoveryWorker::SendDueTargets(const std::string& sealed,
                                                          TargetSending& sending,
                                                          std::chrono::milliseconds elapsed,
                                                          ScanReport& report) {
    const int rate = std::max(1, m_options.targetRequestsPerSecond);
    const int64_t due = std::min<int64_t>(sending.total, 1 + elapsed.count() * rate / 1000);
    while (sending.sent < due) {
        const ScanTarget& target = m_options.targets[sending.target];
        TargetReport& entry = report.targets[sending.target];
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(m_options.port);
        peer.sin_addr.s_addr = htonl(target.first + sending.offset);
        if (sendto(m_targetSocket, sealed.data(), sealed.size(), 0,
                   reinterpret_cast<const sockaddr*>(&peer), sizeof peer) >= 0) {
            ++entry.sent;
        } else {
            ++entry.errors;
            if (entry.error.empty()) entry.error = LastSocketErrorText();
        }
        ++sending.sent;
        if (++sending.offset == target.count) {
            sending.offset = 0;
            ++sending.target;
        }
    }
    if (sending.sent >= sending.total) return std::chrono::milliseconds::max();
    return std::chrono::milliseconds((int64_t{sending.sent} * 1000 + rate - 1) / rate) - elapsed;
}

std::size_t DiscoveryWorker::TargetOf(const std::u16string& source) const {
    in_addr parsed{};
    if (!ParseIpv4Address(ToUtf8(source), parsed)) return 0;
    const uint32_t address = ntohl(parsed.s_addr);
    const std::vector<ScanTarget>& targets = m_options.targets;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].Contains(address)) return i;
    }
    // Nearest: the most leading bits in common with a single address.
    std::size_t nearest = 0;
    int best = -1;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].range) continue;
        const uint32_t differing = targets[i].first ^ address;
        const int common = differing == 0 ? 32 : __builtin_clz(differing);
        if (common > best) {
            best = common;
            nearest = i;
        }
    }
    return nearest;
}

template <class Apply>
void DiscoveryWorker::Count(const Datagram& datagram, ScanReport& report, Apply apply) {
    if (datagram.fromTargets) {
        apply(report.targets[datagram.slot]);
    } else {
        apply(report.interfaces[datagram.slot]);
    }
}

bool DiscoveryWorker::Scan(const DeviceMap& previous) {
    m_storedThisScan.clear();
    m_added = 0;
    m_changed = 0;
    std::string sealed;
    SealMessage(m_options.key, BuildDiscoveryRequest(), sealed, m_options.iv);

    sockaddr_in broadcast{};
    broadcast.sin_family = AF_INET;
    broadcast.sin_port = htons(m_options.port);
    broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);

    ScanReport report;
    std::vector<pollfd> watched;
    std::vector<std::size_t> watchedSlots;
    for (std::size_t slot = 0; slot < m_sockets.size(); ++slot) {
        InterfaceReport& entry = report.interfaces.emplace_back();
        entry.address = m_options.localAddresses[slot];
        const SocketHandle fd = m_sockets[slot];
        if (fd == kNoSocket) {
            entry.error = m_socketErrors[slot];
            continue;
        }
        // A failed send is only reported: the socket is still watched, as a late answer to an
        // earlier scan may yet arrive on it.
        entry.sent = sendto(fd, sealed.data(), sealed.size(), 0,
                            reinterpret_cast<const sockaddr*>(&broadcast), sizeof broadcast) >= 0;
        if (!entry.sent) entry.error = LastSocketErrorText();
        watched.push_back(pollfd{fd, POLLIN, 0});
        watchedSlots.push_back(slot);
    }
    TargetSending sending;
    for (const ScanTarget& target : m_options.targets) {
        TargetReport& entry = report.targets.emplace_back();
        entry.target = target.text;
        entry.requests = static_cast<int>(target.count);
        if (m_targetSocket == kNoSocket) {
            entry.error = m_targetSocketError;
        } else {
            sending.total += entry.requests;
        }
    }
    const bool targetSocket = m_targetSocket != kNoSocket && !m_options.targets.empty();
    if (targetSocket) watched.push_back(pollfd{m_targetSocket, POLLIN, 0});
    // The wake-up goes last so that a stop is noticed mid-window without waiting for the pass.
    watched.push_back(pollfd{m_wake.Fd(), POLLIN, 0});
    const std::size_t socketCount = watched.size() - 1;

    int answers = 0;
    std::deque<Datagram> backlog;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + m_options.window;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        if (left.count() <= 0) break;
        std::chrono::milliseconds nextSend = std::chrono::milliseconds::max();
        if (targetSocket) {
            nextSend = SendDueTargets(
                sealed, sending, std::chrono::duration_cast<std::chrono::milliseconds>(now - start),
                report);
        }
        for (pollfd& entry : watched) entry.revents = 0;
        // Reading comes first: a burst of answers must leave the socket buffers before they fill
        // up, while storing a record costs a database transaction. Stored records therefore lag
        // behind the reads until the sockets fall quiet.
        const auto wait = std::max(std::chrono::milliseconds(1), std::min({left, kPass, nextSend}));
        const int timeout = backlog.empty() ? static_cast<int>(wait.count()) : 0;
        const int ready = poll(watched.data(), watched.size(), timeout);
        if (ready < 0) continue;
        if (ready == 0) {
            if (!backlog.empty()) {
                ReadAnswer(backlog.front(), previous, report);
                backlog.pop_front();
            }
            continue;
        }
        if (watched.back().revents != 0) {
            // Also a scan request arriving mid-window lands here; it stays queued for later.
            m_wake.Drain();
            if (StopRequested()) return false;
        }
        for (std::size_t i = 0; i < socketCount; ++i) {
            if (watched[i].revents == 0) continue;
            Datagram datagram;
            if (i < watchedSlots.size()) {
                datagram = ReceiveDatagram(watched[i].fd);
                datagram.slot = watchedSlots[i];
            } else {
                datagram = ReceiveDatagram(m_targetSocket);
                datagram.fromTargets = true;
                datagram.slot = TargetOf(datagram.source);
            }
            Count(datagram, report, [](auto& entry) { ++entry.datagrams; });
            // Every datagram read uses a place, also one that cannot be opened; beyond the limit
            // they are still read (so the socket is emptied) but dropped.
            if (answers >= m_options.answerLimit) {
                Count(datagram, report, [](auto& entry) { ++entry.overLimit; });
                continue;
            }
            ++answers;
            backlog.push_back(std::move(datagram));
        }
    }
    for (const Datagram& datagram : backlog) {
        if (StopRequested()) return false;
        ReadAnswer(datagram, previous, report);
    }
    if (StopRequested()) return false;

    report.limitReached = answers >= m_options.answerLimit;
    RecordScan(previous, answers, report);
    LogScanReport(report);
    m_host.ScanFinished(report);
    return true;
}

DiscoveryWorker::Datagram DiscoveryWorker::ReceiveDatagram(SocketHandle fd) {
    char buffer[kMaxAnswerBytes] = {};
    sockaddr_in source{};
    socklen_t sourceLength = sizeof source;
    const ssize_t received = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&source), &sourceLength);
    // A failed read counts as an empty answer; the text ends at the first zero byte.
    const std::size_t length = received > 0 ? static_cast<std::size_t>(received) : 0;
    Datagram datagram;
    datagram.text.assign(buffer, strnlen(buffer, length));
    char address[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &source.sin_addr, address, sizeof address);
    datagram.source = FromUtf8(address);
    return datagram;
}

void DiscoveryWorker::ReadAnswer(const Datagram& datagram, const DeviceMap& previous,
                                 ScanReport& report) {
    std::string plaintext;
    OpenMessage(m_options.key, datagram.text, plaintext, m_options.iv);
    DiscoveryAnswer answer = ReadDiscoveryAnswer(plaintext, datagram.source);
    const bool taken = answer.wired || answer.wireless;
    Count(datagram, report, [taken](auto& entry) { ++(taken ? entry.taken : entry.unreadable); });
    if (answer.wired) MergeAndStore(std::move(*answer.wired), previous);
    if (answer.wireless) MergeAndStore(std::move(*answer.wireless), previous);
}

void DiscoveryWorker::RecordScan(const DeviceMap& previous, int answers, const ScanReport& report) {
    if (!m_cache.Records()) return;
    // The scan emptied the table at its start; the devices it did not hear again are gone.
    int removed = 0;
    for (const auto& [sn, device] : previous) {
        if (m_storedThisScan.count(sn) != 0) continue;
        ++removed;
        HistoryEntry entry = m_cache.Entry(HistoryAction::kScanRemoved);
        entry.sn = ToUtf8(sn);
        entry.ip = ToUtf8(device.ip);
        entry.outcome = "ok";
        entry.reason = "not heard";
        m_cache.Record(std::move(entry));
    }
    int unreadable = 0;
    for (const InterfaceReport& entry : report.interfaces) unreadable += entry.unreadable;
    for (const TargetReport& entry : report.targets) unreadable += entry.unreadable;
    HistoryEntry entry = m_cache.Entry(HistoryAction::kScan);
    entry.outcome = answers > unreadable ? "ok" : "no-answer";
    entry.detail = "answers " + std::to_string(answers) + ", unreadable " +
                   std::to_string(unreadable) + ", devices " +
                   std::to_string(m_storedThisScan.size()) + ", added " + std::to_string(m_added) +
                   ", changed " + std::to_string(m_changed) + ", removed " +
                   std::to_string(removed) + (report.limitReached ? ", answer limit reached" : "");
    m_cache.Record(std::move(entry));
}

void DiscoveryWorker::MergeAndStore(DeviceInfo record, const DeviceMap& previous) {
    const bool storedBefore = !m_storedThisScan.insert(record.sn).second;
    m_devices.With([&](DeviceMap& devices) {
        // An entry stored earlier in this scan (the same device heard twice) comes first; a
        // device seen before the scan keeps what the user gave it.
        const DeviceInfo* known = devices.Find(record.sn);
        if (known == nullptr) known = previous.Find(record.sn);
        DeviceInfo answer = record;
        if (known != nullptr) {
            record.tags = known->tags;
            CopyLastActivity(*known, record);
        }
        // The row as it is at the write keeps its tags and last activity. Where there is none,
        // a device first heard now brings what it had before; one stored earlier in this scan
        // whose row another program deleted since comes back as a new device.
        devices.Assign(record);
        CacheWriter::Entries history;
        if (!storedBefore && m_cache.Records()) {
            // Against the record before the scan: what this scan added or changed.
            const DeviceInfo* before = previous.Find(record.sn);
            const bool changed =
                before != nullptr && (before->ip != record.ip || before->model != record.model ||
                                      before->manufacturer != record.manufacturer ||
                                      before->agentVersion != record.agentVersion);
            if (before == nullptr || changed) {
                ++(before == nullptr ? m_added : m_changed);
                HistoryEntry& entry = history.emplace_back(m_cache.Entry(
                    before == nullptr ? HistoryAction::kScanAdded : HistoryAction::kScanChanged));
                entry.sn = ToUtf8(record.sn);
                entry.ip = ToUtf8(record.ip);
                entry.outcome = "ok";
                if (changed) {
                    entry.detail = "was " + ToUtf8(before->ip) + " " + ToUtf8(before->model) + " " +
                                   ToUtf8(before->manufacturer) + " " +
                                   ToUtf8(before->agentVersion);
                }
            }
        }
        m_cache.StoreAnswer(storedBefore ? std::move(answer) : record, std::move(history));
    });
    m_host.RecordStored(record);
}

}  // namespace zelvar
