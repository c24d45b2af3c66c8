/*
 * Turns the command line into an AgentOptions, an error text or a help request, and holds the
 * usage text. ParseAgentOptions walks the arguments from left to right and fills a local
 * AgentOptions that starts from the defaults, so a repeated value option replaces the earlier
 * value, except --omit, which adds to a list. The small Parse helpers each check one value and
 * report only success or failure; their caller words the message. The first bad argument ends the
 * parse, and the options reach the result only after the checks that span several of them.
 */
#include "agent/AgentOptions.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace zelvar {
namespace {

// Upper bound of --count; it also keeps index + 1 and the padded serial width small.
constexpr int kMaxDevices = 100000;
// Ten minutes, the limit of both --delay and --power-delay. It keeps the wait that the server
// hands to poll well within an int.
constexpr int kMaxDelayMs = 600000;

// The defaults and limits quoted here are plain text, so a change to an initialiser in
// AgentOptions or to an accepted value has to be repeated here.
const char kUsage[] =
    "usage: zelvar-agent [options]\n"
    "Simulates one or many device agents: answers discovery requests (get-config) and power\n"
    "requests. Run it only inside scripts/netns-run.sh.\n"
    "\n"
    "Devices:\n"
    "  --serial SN              serial number of the one device (default ZVSIM0001)\n"
    "  --prefix P --count N     N devices, serials P0001, P0002, ... (default prefix ZVSIM)\n"
    "  --address A.B.C.D        address of the first device; device i is at A.B.C.D + i\n"
    "                           (default 127.0.0.1)\n"
    "  --manufacturer TEXT      (default Zelvar)\n"
    "  --model TEXT             (default ZV-100)\n"
    "  --agent-version TEXT     (default 2.0.1; an empty text makes image v1 devices)\n"
    "  --wired self|none|ADDR   reported IPaddress: the device's own address (default), left\n"
    "                           out, or ADDR for the first device and one more per device\n"
    "  --wireless none|ADDR     reported WirelessIPaddress (default none), ADDR as for --wired\n"
    "  --omit NAME              leave out oobSN, manufacturer, model or agentversion\n"
    "  --kind oob|network       oob-config (details under config, default) or network-config\n"
    "                           (details under status)\n"
    "Answers (both kinds):\n"
    "  --wrong-key              seal answers with a key other than the discovery key\n"
    "  --pkcs7                  pad answers PKCS#7-style instead of with zero bytes\n"
    "Discovery answers:\n"
    "  --garbage                answer with random bytes\n"
    "  --silent                 read requests but never answer\n"
    "  --twice                  answer every request twice\n"
    "  --delay MS               wait MS milliseconds before answering\n"
    "  --send-to A.B.C.D:PORT   at start, send each device's answer once, unasked, to there\n"
    "Power answers:\n"
    "  --power-status N         answer every well-formed request with status N\n"
    "  --power-garbage          answer with random bytes\n"
    "  --power-silent           never answer\n"
    "  --power-twice            answer every request twice\n"
    "  --power-delay MS         wait MS milliseconds before answering\n"
    "  --power-state on|off     power state the devices start in (default on)\n"
    "Running:\n"
    "  --port N                 discovery port (default ZELVAR_DISCOVERY_PORT or 16888)\n"
    "  --ready-file PATH        write \"ready\" to PATH instead of stdout once listening\n"
    "  --verbose                one line per request and answer on stderr\n"
    "  --help                   this text\n";

// Accepts text only if all of it is a number from min to max, and leaves value untouched
// otherwise. std::from_chars skips no spaces and takes no plus sign, so " 5" and "+5" fail.
template <typename T>
bool ParseNumber(std::string_view text, T min, T max, T& value) {
    T parsed{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Empty text and numbers too large for T set error. "12x" parses as 12 but stops at the x, so
    // the comparison of end with the end of the text refuses it.
    if (error != std::errc() || end != text.data() + text.size() || parsed < min || parsed > max) {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseAddress(const std::string& text, in_addr& address) {
    // inet_pton gives 1 only for a complete dotted quad, so host names and short forms such as
    // "10.1" are refused.
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Reads a keyword or an address. The address is meant to be used only when mode becomes Given, and
// mode changes only on success.
bool ParseAddressMode(const std::string& text, bool allowSelf, AgentOptions::AddressMode& mode,
                      in_addr& address) {
    if (text == "none") {
        mode = AgentOptions::AddressMode::None;
        return true;
    }
    if (allowSelf && text == "self") {
        mode = AgentOptions::AddressMode::Self;
        return true;
    }
    // With allowSelf false, "self" gets this far too and fails as an address, which gives
    // --wireless its error.
    if (!ParseAddress(text, address)) return false;
    mode = AgentOptions::AddressMode::Given;
    return true;
}

bool ParseEndpoint(const std::string& text, sockaddr_in& endpoint) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    uint16_t port = 0;
    if (!ParseNumber<uint16_t>(std::string_view(text).substr(colon + 1), 1, 65535, port)) {
        return false;
    }
    // Written before the address is checked, so endpoint holds a usable value only when the
    // function returns true.
    endpoint = {};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    return ParseAddress(text.substr(0, colon), endpoint.sin_addr);
}

}  // namespace

const char* AgentUsage() { return kUsage; }

AgentOptionsResult ParseAgentOptions(int argc, const char* const* argv, uint16_t defaultPort) {
    AgentOptionsResult result;
    AgentOptions options;
    options.port = defaultPort;
    options.firstAddress.s_addr = htonl(INADDR_LOOPBACK);
    bool countGiven = false;

    // Returns a copy of result whose options are still empty, so a caller can tell failure from
    // success by that member alone.
    auto fail = [&](std::string error) {
        result.error = std::move(error);
        return result;
    };

    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        const std::string value = hasValue ? argv[i + 1] : std::string();
        // Moves i past the value only when called, so the order of the branches below matters.
        // Flags are tested before the call and never use up the next argument; every branch after
        // it can rely on value. For "--twice --port 9000", --twice leaves i alone, while --port
        // steps onto 9000 and the loop then steps past it. A new flag belongs before that call, a
        // new value option after it.
        auto takesValue = [&] { return hasValue ? (++i, true) : false; };

        // Ends the parse at once, so arguments after it are not checked, but an error in an
        // earlier one has already been returned.
        if (option == "--help" || option == "-h") {
            result.helpRequested = true;
            return result;
        } else if (option == "--wrong-key") {
            options.wrongKey = true;
        } else if (option == "--pkcs7") {
            options.pkcs7 = true;
        } else if (option == "--garbage") {
            options.garbage = true;
        } else if (option == "--silent") {
            options.silent = true;
        } else if (option == "--twice") {
            options.twice = true;
        } else if (option == "--power-garbage") {
            options.powerGarbage = true;
        } else if (option == "--power-silent") {
            options.powerSilent = true;
        } else if (option == "--power-twice") {
            options.powerTwice = true;
        } else if (option == "--verbose") {
            options.verbose = true;
        } else if (!takesValue()) {
            // Reached when the last argument is not a known flag. It may be a value option without
            // its value or an unknown name, hence the joint wording; an unknown name with
            // something after it ends in the last branch instead.
            return fail(option.rfind("--", 0) == 0 ? "missing value or unknown option: " + option
                                                   : "unexpected argument: " + option);
        } else if (option == "--port") {
            if (!ParseNumber<uint16_t>(value, 1, 65535, options.port)) {
                return fail("--port needs a number from 1 to 65535");
            }
        } else if (option == "--serial") {
            options.serial = value;
        } else if (option == "--prefix") {
            options.prefix = value;
        } else if (option == "--count") {
            if (!ParseNumber(value, 1, kMaxDevices, options.count)) {
                return fail("--count needs a number from 1 to " + std::to_string(kMaxDevices));
            }
            countGiven = true;
        } else if (option == "--address") {
            if (!ParseAddress(value, options.firstAddress)) {
                return fail("--address needs a dotted-decimal IPv4 address");
            }
        } else if (option == "--manufacturer") {
            options.manufacturer = value;
        } else if (option == "--model") {
            options.model = value;
        } else if (option == "--agent-version") {
            // Empty text is accepted on purpose of the usage text: ApplyPowerCommand then expects
            // the V1 credential.
            options.agentVersion = value;
        } else if (option == "--wired") {
            if (!ParseAddressMode(value, true, options.wiredMode, options.wired)) {
                return fail("--wired needs self, none or an IPv4 address");
            }
        } else if (option == "--wireless") {
            if (!ParseAddressMode(value, false, options.wirelessMode, options.wireless)) {
                return fail("--wireless needs none or an IPv4 address");
            }
        } else if (option == "--omit") {
            static constexpr std::string_view kOmittable[] = {"oobSN", "manufacturer", "model",
                                                              "agentversion"};
            // The spelling must match the member names in BuildConfigAnswer exactly, because
            // Omitted compares the stored text with them.
            if (std::find(std::begin(kOmittable), std::end(kOmittable), value) ==
                std::end(kOmittable)) {
                return fail("--omit takes oobSN, manufacturer, model or agentversion");
            }
            options.omitted.push_back(value);
        } else if (option == "--kind") {
            if (value == "oob") {
                options.kind = AgentOptions::AnswerKind::Oob;
            } else if (value == "network") {
                options.kind = AgentOptions::AnswerKind::Network;
            } else {
                return fail("--kind takes oob or network");
            }
        } else if (option == "--delay") {
            if (!ParseNumber(value, 0, kMaxDelayMs, options.delayMs)) {
                return fail("--delay needs milliseconds from 0 to " + std::to_string(kMaxDelayMs));
            }
        } else if (option == "--power-delay") {
            if (!ParseNumber(value, 0, kMaxDelayMs, options.powerDelayMs)) {
                return fail("--power-delay needs milliseconds from 0 to " +
                            std::to_string(kMaxDelayMs));
            }
        } else if (option == "--send-to") {
            sockaddr_in endpoint{};
            if (!ParseEndpoint(value, endpoint)) return fail("--send-to needs A.B.C.D:PORT");
            options.sendTo = endpoint;
        } else if (option == "--power-status") {
            int status = 0;
            // The minimum is written as a subtraction because 2147483648 does not fit an int, and
            // its negation would have a wider type than the other arguments.
            if (!ParseNumber(value, -2147483647 - 1, 2147483647, status)) {
                return fail("--power-status needs a whole number");
            }
            options.powerStatus = status;
        } else if (option == "--power-state") {
            if (value == "on" || value == "off") {
                options.powerInitiallyOn = value == "on";
            } else {
                return fail("--power-state takes on or off");
            }
        } else if (option == "--ready-file") {
            options.readyFile = value;
        } else {
            return fail("unknown option: " + option);
        }
    }

    if (options.serial && countGiven && options.count != 1) {
        return fail("--serial names one device; use --prefix with --count");
    }
    const uint64_t last = uint64_t{ntohl(options.firstAddress.s_addr)} + options.count - 1;
    if (last > 0xffffffffu) return fail("--address + --count runs past 255.255.255.255");
    // Set only here, after every check, so a result with options is a complete one.
    result.options = std::move(options);
    return result;
}

}  // namespace zelvar
