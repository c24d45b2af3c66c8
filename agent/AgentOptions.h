#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvar {

// How zelvar-agent behaves; every field is set from the command line (agent/README.md).
struct AgentOptions {
    enum class AnswerKind { Oob, Network };
    // What a simulated device reports as an address: its own address, a given first address
    // (one more per device), or nothing (the member is left out).
    enum class AddressMode { Self, Given, None };

    uint16_t port = 0;                  // from the settings unless given
    std::optional<std::string> serial;  // the one device's serial number, when given
    std::string prefix = "ZVSIM";
    int count = 1;
    in_addr firstAddress{};  // device i answers at firstAddress + i
    std::string manufacturer = "Zelvar";
    std::string model = "ZV-100";
    std::string agentVersion = "2.0.1";
    AddressMode wiredMode = AddressMode::Self;
    in_addr wired{};
    AddressMode wirelessMode = AddressMode::None;
    in_addr wireless{};
    std::vector<std::string> omitted;  // top-level answer members to leave out
    AnswerKind kind = AnswerKind::Oob;

    // Envelope of every answer.
    bool wrongKey = false;
    bool pkcs7 = false;

    // Discovery answers.
    bool garbage = false;
    bool silent = false;
    bool twice = false;
    int delayMs = 0;
    std::optional<sockaddr_in> sendTo;

    // Power answers.
    std::optional<int> powerStatus;
    bool powerGarbage = false;
    bool powerSilent = false;
    bool powerTwice = false;
    int powerDelayMs = 0;
    bool powerInitiallyOn = true;

    std::string readyFile;
    bool verbose = false;
};

struct AgentOptionsResult {
    std::optional<AgentOptions> options;  // empty on error or for --help
    std::string error;                    // what was wrong, for stderr
    bool helpRequested = false;
};

// Parses argv[1..]; the port defaults to `defaultPort`.
AgentOptionsResult ParseAgentOptions(int argc, const char* const* argv, uint16_t defaultPort);

// The usage text printed by --help.
const char* AgentUsage();

}  // namespace zelvar
