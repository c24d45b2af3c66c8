/*
 * Asks a list of known devices for their current data, one UDP request per distinct address, and
 * merges what they answer into copies of their records. RefreshDevices fills the results first,
 * then registers each device with RefreshRounds, which groups devices by address into peers and
 * also indexes them by serial number. It then opens one socket and lets DatagramRounds drive the
 * exchange through RefreshRounds' callbacks. An answer is opened, parsed and matched on both
 * sender and serial number before it replaces a result. The results vector is shared by reference,
 * so callbacks write straight into what is returned.
 */
#include "discovery/DeviceRefresh.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>

#include "common/Settings.h"
#include "common/Utf.h"
#include "platform/UdpSocket.h"
#include "platform/datagram/DatagramRounds.h"
#include "protocol/DiscoveryMessages.h"
#include "protocol/MessageSeal.h"

namespace zelvar {

namespace {

using Clock = DatagramRounds::Clock;

// One request per distinct address; an answer from there counts for the devices asked there
// whose serial number it names.
class RefreshRounds : public DatagramRounds::Caller {
public:
    // Keeps references only, so the options and the results must outlive this object.
    RefreshRounds(const RefreshOptions& options, std::vector<RefreshResult>& results)
        : m_options(options), m_results(results) {
        SealMessage(options.key, BuildDiscoveryRequest(), m_payload, options.iv);
    }

    // False when the device has no address to ask.
    bool Add(std::size_t device) {
        const std::string address = ToUtf8(m_results[device].device.ip);
        in_addr parsed{};
        // Leaves before any table is touched, so a device without a usable address takes no peer
        // and no request.
        if (!ParseIpv4Address(address, parsed)) return false;
        // The new index is the size of m_peers before the push below, which keeps m_peers and
        // m_pending in step. Devices 0, 1 and 2 at addresses A, B and A give peers A=0 and B=1,
        // with pending lists {0, 2} and {1}.
        auto [found, added] = m_peerOf.try_emplace(address, m_peers.size());
        if (added) {
            sockaddr_in peer{};
            peer.sin_family = AF_INET;
            peer.sin_port = htons(m_options.port);
            peer.sin_addr = parsed;
            m_peers.push_back(peer);
            m_pending.emplace_back();
        }
        m_pending[found->second].push_back(device);
        // One entry per device, so a serial number listed twice at one address has its peer here
        // twice.
        m_waiting[m_results[device].device.sn].push_back(found->second);
        return true;
    }

    std::size_t Peers() const { return m_peers.size(); }
    int Ignored() const { return m_ignored; }

    bool Prepare(std::size_t index, DatagramRounds::Request& request) override {
        request.to = m_peers[index];
        request.payload = m_payload;
        // Index into the engine's socket list, which RefreshDevices fills with a single socket.
        request.socket = 0;
        return true;
    }

    bool Answer(std::size_t index, const DatagramRounds::Datagram& datagram) override {
        char address[INET_ADDRSTRLEN] = "0.0.0.0";
        inet_ntop(AF_INET, &datagram.source.sin_addr, address, sizeof address);
        const DiscoveryAnswer answer = Read(datagram, address);
        // One datagram can carry both records, which have separate serial numbers, and so settle
        // two devices at once.
        if (answer.wired) Take(*answer.wired, index, datagram);
        if (answer.wireless) Take(*answer.wireless, index, datagram);
        // True only when no device asked at this peer is left; until then further answers from it
        // are still matched.
        return m_pending[index].empty();
    }

    // From an address nobody was asked at, or whose devices have all answered: there it counts
    // only when it names a device asked elsewhere.
    void Heard(const DatagramRounds::Datagram& datagram) override {
        char address[INET_ADDRSTRLEN] = "0.0.0.0";
        inet_ntop(AF_INET, &datagram.source.sin_addr, address, sizeof address);
        if (m_peerOf.count(address) == 0) {
            ++m_ignored;
            return;
        }
        const DiscoveryAnswer answer = Read(datagram, address);
        // Counts per record, so one datagram can add two. A repeat from a device that has already
        // answered adds nothing, because Take has removed its serial number.
        for (const std::optional<DeviceInfo>* record : {&answer.wired, &answer.wireless}) {
            if (*record && m_waiting.count((*record)->sn) != 0) ++m_ignored;
        }
    }

    // A request the system never took: its devices say why.
    void Finished(std::size_t index, const DatagramRounds::Ended& ended) override {
        // With no send error there is no reason to give: a device that was asked but stayed silent
        // ends with answered false and an empty error.
        if (ended.sent || ended.error == 0) return;
        for (const std::size_t device : m_pending[index]) {
            m_results[device].error = std::system_category().message(ended.error);
        }
    }

private:
    DiscoveryAnswer Read(const DatagramRounds::Datagram& datagram, const char* address) const {
        // An answer's text ends at its first zero byte, as in a scan.
        const std::string text(datagram.bytes.data(),
                               strnlen(datagram.bytes.data(), datagram.bytes.size()));
        std::string plaintext;
        OpenMessage(m_options.key, text, plaintext, m_options.iv);
        return ReadDiscoveryAnswer(plaintext, FromUtf8(address));
    }

    // Only the address a device was asked at speaks for it: another device (or anyone) could
    // otherwise re-point its record.
    void Take(const DeviceInfo& record, std::size_t peer,
              const DatagramRounds::Datagram& datagram) {
        const auto found = m_waiting.find(record.sn);
        // Nobody waits for this serial number any more, as with a second copy of an answer: the
        // first one stands.
        if (found == m_waiting.end()) return;
        std::vector<std::size_t>& peers = found->second;
        const auto there = std::find(peers.begin(), peers.end(), peer);
        if (there == peers.end()) {
            ++m_ignored;
            return;
        }
        // Removes every entry of this peer, since the loop below settles all its devices with this
        // serial number. The emptied map entry must go too, as Heard takes its presence to mean
        // that someone still waits. After that erase, `peers` is dangling.
        peers.erase(std::remove(peers.begin(), peers.end(), peer), peers.end());
        if (peers.empty()) m_waiting.erase(found);
        std::vector<std::size_t>& pending = m_pending[peer];
        for (auto it = pending.begin(); it != pending.end();) {
            RefreshResult& result = m_results[*it];
            if (result.device.sn != record.sn) {
                ++it;
                continue;
            }
            result.answered = true;
            // Counted from the first send and cut to whole milliseconds: 12.9 ms gives 12.
            result.ms = datagram.firstSent ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 datagram.received - *datagram.firstSent)
                                                 .count()
                                           : 0;
            // An answer replaces the whole record, so tags and last activity have to be copied
            // from the old one before it is overwritten.
            DeviceInfo updated = record;
            updated.tags = result.device.tags;
            CopyLastActivity(result.device, updated);
            result.device = std::move(updated);
            it = pending.erase(it);
        }
    }

    const RefreshOptions& m_options;
    std::vector<RefreshResult>& m_results;
    std::string m_payload;
    std::map<std::string, std::size_t> m_peerOf;  // address text to peer index
    std::vector<sockaddr_in> m_peers;
    std::vector<std::vector<std::size_t>> m_pending;  // peer index to its devices not answered
    // Serial number to the peers it was asked at and has not answered from.
    std::map<std::u16string, std::vector<std::size_t>> m_waiting;
    int m_ignored = 0;
};

// Room for a burst of answers from every peer at once.
constexpr int kReceiveBuffer = 8 * 1024 * 1024;

}  // namespace

RefreshOptions RefreshOptions::FromSettings(const Settings& settings,
                                            std::chrono::milliseconds wait) {
    RefreshOptions options;
    options.key = settings.discoveryKey;
    options.iv = settings.discoveryIv;
    options.port = settings.discoveryPort;
    options.wait = wait;
    return options;
}

std::vector<RefreshResult> RefreshDevices(const std::vector<DeviceInfo>& devices,
                                          const RefreshOptions& options, std::string& setupError,
                                          int* ignoredAnswers) {
    std::vector<RefreshResult> results(devices.size());
    RefreshRounds rounds(options, results);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Must come before Add, which reads the address and serial number from the results.
        results[i].device = devices[i];
        if (!rounds.Add(i)) results[i].error = "no IPv4 address";
    }
    // Set before the early returns, so the caller reads 0 when nothing was asked or no socket
    // opened.
    if (ignoredAnswers != nullptr) *ignoredAnswers = 0;
    if (rounds.Peers() == 0) return results;

    // Address and port stay zero: the system picks a free port and the local address that routes
    // to each peer.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    UdpSocketSetup socketSetup;
    socketSetup.nonBlocking = true;
    socketSetup.receiveBufferBytes = kReceiveBuffer;
    const SocketHandle fd = OpenUdpSocket(local, socketSetup, setupError);
    // The devices come back unanswered with their records unchanged; this failure is not written
    // into their own errors.
    if (fd == kNoSocket) return results;
    DatagramRounds::Setup setup;
    setup.count = rounds.Peers();
    setup.sockets = {fd};
    setup.limit = options.wait;
    // An empty function must not overwrite the engine's own default.
    if (options.send) setup.send = options.send;
    // The socket is closed by hand, so an exception from the engine or a callback has to pass
    // through here before it goes on to the caller.
    try {
        DatagramRounds::Run(setup, rounds);
    } catch (...) {
        CloseSocket(fd);
        throw;
    }
    CloseSocket(fd);
    if (ignoredAnswers != nullptr) *ignoredAnswers = rounds.Ignored();
    return results;
}

}  // namespace zelvar
