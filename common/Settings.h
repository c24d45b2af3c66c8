#pragma once

#include <cstdint>
#include <string>

namespace zelvar {

// Keys, credentials and the discovery port. The defaults are the values the device agents ship
// with; each can be replaced through the environment (ZELVAR_DISCOVERY_KEY, ZELVAR_DISCOVERY_IV,
// ZELVAR_DISCOVERY_PORT, ZELVAR_POWER_CREDENTIAL_V1, ZELVAR_POWER_CREDENTIAL_V2). None of these
// values is ever logged, shown or stored.
struct Settings {
    std::string discoveryKey = "K7PX2MWQ9RTL4VHN";
    std::string discoveryIv = "Z3CJ8YFE5UGB1SDQ";
    uint16_t discoveryPort = 16888;
    std::string powerCredentialV1 = "5d2e8c41-7a9b-4f03-b6e2-19c4a8d0f357";
    std::string powerCredentialV2 = "e8a1f6c2-3b4d-4e95-8c07-6f2d91b5a4e8";

    // The defaults overridden by whatever the environment sets. A port that is not a number from
    // 1 to 65535 keeps the default.
    static Settings FromEnvironment();
};

}  // namespace zelvar
