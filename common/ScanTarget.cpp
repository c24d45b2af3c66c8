/*
 * Turns a written IPv4 address or CIDR range into a first address and a count, and an address back
 * into text. Addresses are converted to host byte order at once, so that masks and counting work
 * as plain arithmetic.
 */
#include "common/ScanTarget.h"

#include <arpa/inet.h>

#include <charconv>

namespace zelvar {

std::optional<ScanTarget> ParseScanTarget(std::string_view text, std::string& error) {
    const std::size_t slash = text.find('/');
    const std::string address(text.substr(0, slash));
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        error = "'" + std::string(text) + "' is not an IPv4 address or A.B.C.D/N range";
        return std::nullopt;
    }
    ScanTarget target;
    target.text = std::string(text);
    target.first = ntohl(parsed.s_addr);
    if (slash == std::string_view::npos) return target;

    const std::string_view bits = text.substr(slash + 1);
    int prefix = -1;
    const auto [end, failure] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    // from_chars stops at the first character that does not fit, so "24x" is caught by `end`
    // alone.
    if (bits.empty() || failure != std::errc() || end != bits.data() + bits.size() || prefix < 0 ||
        prefix > 32) {
        error = "'" + std::string(text) + "' has no prefix length from 0 to 32 after the '/'";
        return std::nullopt;
    }
    // 64 bits, because a /0 holds 2^32 addresses, one more than 32 bits can count.
    const uint64_t size = uint64_t{1} << (32 - prefix);
    if (size > kMaxRangeAddresses) {
        error = "'" + std::string(text) + "' holds " + std::to_string(size) +
                " addresses; a range may hold at most " + std::to_string(kMaxRangeAddresses) +
                " (/20): split it";
        return std::nullopt;
    }
    const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
    target.range = true;
    target.first &= mask;
    target.count = static_cast<uint32_t>(size);
    if (size > 2) {
        target.first += 1;
        target.count -= 2;
    }
    return target;
}

std::string Ipv4Text(uint32_t address) {
    in_addr value{};
    value.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

}  // namespace zelvar
