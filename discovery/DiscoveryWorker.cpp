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
#include "platform/datagram/DatagramRounds.h"
#include "protocol/DiscoveryMessages.h"
#include "protocol/MessageSeal.h"

namespace zelvar {
namespace {

constexpr std::size_t kMaxAnswerBytes = 1024;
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

class DiscoveryWorker::ScanRounds : public DatagramRounds::Caller {
public:
    ScanRounds(DiscoveryWorker& worker, const DeviceMap& previous, ScanReport& report)
        : m_worker(worker), m_options(worker.m_options), m_previous(previous), m_report(report) {
        SealMessage(m_options.key, BuildDiscoveryRequest(), m_sealed, m_options.iv);
        for (std::size_t slot = 0; slot < worker.m_sockets.size(); ++slot) {
            InterfaceReport& entry = report.interfaces.emplace_back();
            entry.address = m_options.localAddresses[slot];
            if (worker.m_sockets[slot] == kNoSocket) entry.error = worker.m_socketErrors[slot];
        }
        for (const ScanTarget& target : m_options.targets) {
            TargetReport& entry = report.targets.emplace_back();
            entry.target = target.text;
            entry.requests = static_cast<int>(target.count);
            if (worker.m_targetSocket == kNoSocket) {
                entry.error = worker.m_targetSocketError;
            } else {
                m_targetRequests += static_cast<std::size_t>(entry.requests);
            }
        }
    }

    // The engine's sockets: the socket table, then the targets' socket.
    DatagramRounds::Setup Setup() const {
        DatagramRounds::Setup setup;
        setup.sockets = m_worker.m_sockets;
        setup.sockets.push_back(m_worker.m_targetSocket);
        setup.count = m_worker.m_sockets.size() + m_targetRequests;
        setup.anySource = true;
        setup.window = m_options.window;
        setup.readBytes = kMaxAnswerBytes;
        setup.wake = m_worker.m_wake.Fd();
        if (m_options.send) setup.send = m_options.send;
        return setup;
    }

    int Answers() const { return m_answers; }

    // Every answer the window read and did not store yet; false when a stop cut this short.
    bool StoreTheRest() {
        for (const Datagram& datagram : m_backlog) {
            if (m_worker.StopRequested()) return false;
            m_worker.ReadAnswer(datagram, m_previous, m_report);
        }
        m_backlog.clear();
        return true;
    }

    // Requests 0 to n-1 are the broadcasts from the n sockets of the table; then each target's
    // addresses in turn, from the targets' socket, at the targets' pace.
    bool Prepare(std::size_t index, DatagramRounds::Request& request) override {
        const std::size_t interfaces = m_worker.m_sockets.size();
        request.payload = m_sealed;
        request.to.sin_family = AF_INET;
        request.to.sin_port = htons(m_options.port);
        if (index < interfaces) {
            if (m_worker.m_sockets[index] == kNoSocket) return false;
            request.socket = index;
            request.to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
            return true;
        }
        const std::size_t sequence = index - interfaces;
        while (m_offset == m_options.targets[m_target].count) {
            m_offset = 0;
            ++m_target;
        }
        m_targetOf.push_back(m_target);
        request.socket = interfaces;
        request.to.sin_addr.s_addr = htonl(m_options.targets[m_target].first + m_offset++);
        const int rate = std::max(1, m_options.targetRequestsPerSecond);
        request.notBefore = std::chrono::duration_cast<DatagramRounds::Clock::duration>(
                                std::chrono::seconds(1) * static_cast<int64_t>(sequence)) /
                            rate;
        return true;
    }

    void Finished(std::size_t index, const DatagramRounds::Ended& ended) override {
        const bool sent = ended.ending == DatagramRounds::Ending::Sent;
        const std::string error = ended.error != 0 ? std::system_category().message(ended.error)
                                                   : std::string("not sent within the window");
        const std::size_t interfaces = m_worker.m_sockets.size();
        if (index < interfaces) {
            // A failed send is only reported: the socket is still read, as a late answer to an
            // earlier scan may yet arrive on it.
            InterfaceReport& entry = m_report.interfaces[index];
            entry.sent = sent;
            if (!sent) entry.error = error;
            return;
        }
        // A target request that the window's end caught before its turn is not counted.
        if (!sent && ended.error == 0) return;
        TargetReport& entry = m_report.targets[m_targetOf[index - interfaces]];
        if (sent) {
            ++entry.sent;
        } else {
            ++entry.errors;
            if (entry.error.empty()) entry.error = error;
        }
    }

    void Heard(const DatagramRounds::Datagram& heard) override {
        Datagram datagram;
        // The text ends at the first zero byte.
        datagram.text.assign(heard.bytes.data(), strnlen(heard.bytes.data(), heard.bytes.size()));
        char address[INET_ADDRSTRLEN] = "0.0.0.0";
        inet_ntop(AF_INET, &heard.source.sin_addr, address, sizeof address);
        datagram.source = FromUtf8(address);
        if (heard.socket < m_worker.m_sockets.size()) {
            datagram.slot = heard.socket;
        } else {
            datagram.fromTargets = true;
            datagram.slot = m_worker.TargetOf(datagram.source);
        }
        m_worker.Count(datagram, m_report, [](auto& entry) { ++entry.datagrams; });
        // Every datagram read uses a place, also one that cannot be opened; beyond the limit
        // they are still read (so the socket is emptied) but dropped.
        if (m_answers >= m_options.answerLimit) {
            m_worker.Count(datagram, m_report, [](auto& entry) { ++entry.overLimit; });
            return;
        }
        ++m_answers;
        m_backlog.push_back(std::move(datagram));
    }

    // Reading comes first: a burst of answers must leave the socket buffers before they fill up,
    // while storing a record costs a database transaction. Stored records therefore lag behind
    // the reads until the sockets fall quiet.
    bool HasIdleWork() const override { return !m_backlog.empty(); }
    void DoIdleWork() override {
        m_worker.ReadAnswer(m_backlog.front(), m_previous, m_report);
        m_backlog.pop_front();
    }

    // Also a scan request arriving mid-window wakes the worker; it stays queued for later.
    bool Woken() override {
        m_worker.m_wake.Drain();
        return m_worker.StopRequested();
    }

private:
    DiscoveryWorker& m_worker;
    const DiscoveryOptions& m_options;
    const DeviceMap& m_previous;
    ScanReport& m_report;
    std::string m_sealed;
    std::size_t m_targetRequests = 0;
    // The target of each target request, in the order they were prepared.
    std::vector<std::size_t> m_targetOf;
    std::size_t m_target = 0;
    uint32_t m_offset = 0;
    int m_answers = 0;
    std::deque<Datagram> m_backlog;
};

bool DiscoveryWorker::Scan(const DeviceMap& previous) {
    m_storedThisScan.clear();
    m_added = 0;
    m_changed = 0;
    ScanReport report;
    ScanRounds rounds(*this, previous, report);
    if (DatagramRounds::Run(rounds.Setup(), rounds) == DatagramRounds::Outcome::Stopped) {
        return false;
    }
    if (!rounds.StoreTheRest() || StopRequested()) return false;

    report.limitReached = rounds.Answers() >= m_options.answerLimit;
    RecordScan(previous, rounds.Answers(), report);
    LogScanReport(report);
    m_host.ScanFinished(report);
    return true;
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
        DescribeScanRemoval(entry, device);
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
            if (const char* action = ScanStoreAction(before, record)) {
                ++(before == nullptr ? m_added : m_changed);
                DescribeScanStore(history.emplace_back(m_cache.Entry(action)), before, record);
            }
        }
        m_cache.StoreAnswer(storedBefore ? std::move(answer) : record, std::move(history));
    });
    m_host.RecordStored(record);
}

}  // namespace zelvar
