#include "discovery/DeviceRefresh.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "common/Settings.h"
#include "common/Utf.h"
#include "platform/DatagramExchange.h"
#include "platform/UdpSocket.h"
#include "protocol/DiscoveryMessages.h"
#include "protocol/MessageSeal.h"

namespace zelvar {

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
    DatagramExchange exchange;
    exchange.wait = options.wait;
    SealMessage(options.key, BuildDiscoveryRequest(), exchange.payload, options.iv);

    std::map<std::string, std::size_t> peerOf;                   // address text to peer index
    std::vector<std::size_t> devicePeer(devices.size());         // device index to peer index
    std::map<std::u16string, std::vector<std::size_t>> waiting;  // serial number to devices
    for (std::size_t i = 0; i < devices.size(); ++i) {
        results[i].device = devices[i];
        const std::string address = ToUtf8(devices[i].ip);
        in_addr parsed{};
        if (!ParseIpv4Address(address, parsed)) {
            results[i].error = "no IPv4 address";
            continue;
        }
        auto [found, added] = peerOf.try_emplace(address, exchange.peers.size());
        if (added) {
            sockaddr_in peer{};
            peer.sin_family = AF_INET;
            peer.sin_port = htons(options.port);
            peer.sin_addr = parsed;
            exchange.peers.push_back(peer);
        }
        devicePeer[i] = found->second;
        waiting[devices[i].sn].push_back(i);
    }
    if (exchange.peers.empty()) return results;

    DatagramExchangeOutcome outcome;
    int ignored = 0;
    // Only the address a device was asked at speaks for it: another device (or anyone) could
    // otherwise re-point its record.
    auto take = [&](const DeviceInfo& record, std::size_t source,
                    std::chrono::steady_clock::time_point received) {
        const auto found = waiting.find(record.sn);
        if (found == waiting.end()) return;
        std::vector<std::size_t>& devicesOfSerial = found->second;
        const auto askedThere =
            std::stable_partition(devicesOfSerial.begin(), devicesOfSerial.end(),
                                  [&](std::size_t i) { return devicePeer[i] != source; });
        if (askedThere == devicesOfSerial.end()) {
            ++ignored;
            return;
        }
        for (auto it = askedThere; it != devicesOfSerial.end(); ++it) {
            const std::size_t i = *it;
            RefreshResult& result = results[i];
            const auto& sentAt = outcome.sentAt[devicePeer[i]];
            result.answered = true;
            result.ms =
                sentAt ? std::chrono::duration_cast<std::chrono::milliseconds>(received - *sentAt)
                             .count()
                       : 0;
            DeviceInfo updated = record;
            updated.tags = result.device.tags;
            CopyLastActivity(result.device, updated);
            result.device = std::move(updated);
        }
        devicesOfSerial.erase(askedThere, devicesOfSerial.end());
        if (devicesOfSerial.empty()) waiting.erase(found);
    };
    // The outcome's send times are filled in as the requests go out, before any answer.
    RunDatagramExchange(
        exchange, outcome,
        [&](const sockaddr_in& source, std::string_view bytes,
            std::chrono::steady_clock::time_point received) {
            char address[INET_ADDRSTRLEN] = "0.0.0.0";
            inet_ntop(AF_INET, &source.sin_addr, address, sizeof address);
            const auto peer = peerOf.find(address);
            if (peer == peerOf.end()) {
                ++ignored;
                return false;
            }
            // An answer's text ends at its first zero byte, as in a scan.
            const std::string text(bytes.data(), strnlen(bytes.data(), bytes.size()));
            std::string plaintext;
            OpenMessage(options.key, text, plaintext, options.iv);
            DiscoveryAnswer answer = ReadDiscoveryAnswer(plaintext, FromUtf8(address));
            if (answer.wired) take(*answer.wired, peer->second, received);
            if (answer.wireless) take(*answer.wireless, peer->second, received);
            return waiting.empty();
        });
    setupError = outcome.setupError;
    if (ignoredAnswers != nullptr) *ignoredAnswers = ignored;
    return results;
}

}  // namespace zelvar
