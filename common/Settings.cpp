#include "common/Settings.h"

#include <cstdlib>
#include <string_view>

namespace zelvar {

namespace {

void Override(std::string& value, const char* name) {
    if (const char* text = std::getenv(name)) {
        value = text;
    }
}

bool ParsePort(std::string_view text, uint16_t& port) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

Settings Settings::FromEnvironment() {
    Settings settings;
    Override(settings.discoveryKey, "ZELVAR_DISCOVERY_KEY");
    Override(settings.discoveryIv, "ZELVAR_DISCOVERY_IV");
    Override(settings.powerCredentialV1, "ZELVAR_POWER_CREDENTIAL_V1");
    Override(settings.powerCredentialV2, "ZELVAR_POWER_CREDENTIAL_V2");
    if (const char* port = std::getenv("ZELVAR_DISCOVERY_PORT")) {
        ParsePort(port, settings.discoveryPort);
    }
    return settings;
}

}  // namespace zelvar
