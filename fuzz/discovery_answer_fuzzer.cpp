// What a scan does with one datagram from any peer on the LAN: open the sealed text and read it
// as a discovery answer. The same bytes are also read as an already opened plaintext, which
// reaches the JSON reading without the key, and sealed and opened again, which must give them
// back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/Settings.h"
#include "fuzz/FuzzCheck.h"
#include "protocol/DiscoveryMessages.h"
#include "protocol/MessageSeal.h"

namespace {

using zelvar::DiscoveryAnswer;
using zelvar::fuzz::Require;

// The worker reads at most this much of a datagram, and only up to its first zero byte.
constexpr std::size_t kMaxDatagram = 1024;
constexpr char16_t kSource[] = u"192.0.2.1";

void CheckAnswer(const DiscoveryAnswer& answer) {
    if (answer.wired) {
        Require(answer.wired->ip != u"192.168.0.100", "wired record at the skipped address");
        Require(answer.wired->tags.empty() && answer.wired->lastActivity.empty(),
                "an answer filled tags or last activity");
    }
    if (answer.wireless) {
        Require(answer.wireless->sn.ends_with(u"_WIFI"), "wireless serial without _WIFI");
        Require(answer.wireless->tags.empty() && answer.wireless->lastActivity.empty(),
                "an answer filled tags or last activity");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const zelvar::Settings settings;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string datagram(bytes.data(), strnlen(bytes.data(), std::min(size, kMaxDatagram)));
    std::string opened;
    zelvar::OpenMessage(settings.discoveryKey, datagram, opened, settings.discoveryIv);
    CheckAnswer(zelvar::ReadDiscoveryAnswer(opened, kSource));

    CheckAnswer(zelvar::ReadDiscoveryAnswer(bytes, kSource));

    std::string sealed;
    std::string reopened;
    Require(zelvar::SealMessage(settings.discoveryKey, bytes, sealed, settings.discoveryIv) == 0,
            "sealing failed");
    Require(zelvar::OpenMessage(settings.discoveryKey, sealed, reopened, settings.discoveryIv) == 0,
            "opening failed");
    Require(reopened == bytes.substr(0, bytes.find('\0')), "sealing and opening changed the text");
    return 0;
}
