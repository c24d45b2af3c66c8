/*
 * Turns the parsed options into simulated devices, and one device's data into the bytes it sends.
 * MakeSimulatedDevices fixes serials and addresses up front; BuildConfigAnswer then writes the
 * JSON for one of those devices, and SealAnswer pads and seals that text or any other JSON given
 * to it. Nothing is kept between calls, so everything an answer depends on comes in through the
 * arguments.
 */
#include "agent/AgentAnswers.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>

#include <algorithm>

#include "common/JsonPtr.h"
#include "protocol/MessageSeal.h"

namespace zelvar {
namespace {

in_addr Offset(const in_addr& first, int index) {
    in_addr address{};
    address.s_addr = htonl(ntohl(first.s_addr) + static_cast<uint32_t>(index));
    return address;
}

std::string SerialFor(const AgentOptions& options, int index) {
    // A given serial is the same for every index, which is why ParseAgentOptions refuses it with a
    // count above 1.
    if (options.serial) return *options.serial;
    // At least four digits, more when the count needs them, so serials sort like their index.
    const std::size_t width = std::max<std::size_t>(4, std::to_string(options.count).size());
    // With a count of 12000 the width is 5, so index 6 gives "00007". The subtraction below cannot
    // wrap, because index + 1 is at most count and so never has more digits than width.
    std::string number = std::to_string(index + 1);
    number.insert(0, width - number.size(), '0');
    return options.prefix + number;
}

bool Omitted(const AgentOptions& options, const char* member) {
    return std::find(options.omitted.begin(), options.omitted.end(), member) !=
           options.omitted.end();
}

}  // namespace

std::string AddressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::vector<SimulatedDevice> MakeSimulatedDevices(const AgentOptions& options) {
    std::vector<SimulatedDevice> devices(static_cast<std::size_t>(options.count));
    for (int i = 0; i < options.count; ++i) {
        SimulatedDevice& device = devices[static_cast<std::size_t>(i)];
        device.serial = SerialFor(options, i);
        device.address = Offset(options.firstAddress, i);
        switch (options.wiredMode) {
            case AgentOptions::AddressMode::Self:
                device.wired = device.address;
                break;
            case AgentOptions::AddressMode::Given:
                device.wired = Offset(options.wired, i);
                break;
            case AgentOptions::AddressMode::None:
                break;
        }
        if (options.wirelessMode == AgentOptions::AddressMode::Given) {
            device.wireless = Offset(options.wireless, i);
        }
        device.powerOn = options.powerInitiallyOn;
    }
    return devices;
}

std::string BuildConfigAnswer(const AgentOptions& options, const SimulatedDevice& device) {
    const bool oob = options.kind == AgentOptions::AnswerKind::Oob;
    JsonPtr root(cJSON_CreateObject());
    if (!root) return {};
    cJSON_AddStringToObject(root.get(), "action", oob ? "oob-config" : "network-config");
    const std::pair<const char*, const std::string*> texts[] = {
        {"oobSN", &device.serial},
        {"manufacturer", &options.manufacturer},
        {"model", &options.model},
        {"agentversion", &options.agentVersion},
    };
    for (const auto& [name, value] : texts) {
        if (!Omitted(options, name)) cJSON_AddStringToObject(root.get(), name, value->c_str());
    }
    // The new object is attached to root, so detail and network belong to that tree and must not
    // be deleted on their own.
    cJSON* detail = cJSON_AddObjectToObject(root.get(), oob ? "config" : "status");
    if (detail == nullptr) return {};
    cJSON_AddStringToObject(detail, "agentMode", oob ? "oob" : "network");
    // Network is added even when neither address is set; the answer then carries an empty object.
    cJSON* network = cJSON_AddObjectToObject(detail, "Network");
    if (network == nullptr) return {};
    if (device.wired) {
        cJSON_AddStringToObject(network, "IPaddress", AddressText(*device.wired).c_str());
    }
    if (device.wireless) {
        cJSON_AddStringToObject(network, "WirelessIPaddress",
                                AddressText(*device.wireless).c_str());
    }
    char* printed = cJSON_PrintUnformatted(root.get());
    if (printed == nullptr) return {};
    std::string text(printed);
    cJSON_free(printed);
    return text;
}

std::string SealAnswer(const AgentOptions& options, const std::string& key, const std::string& iv,
                       const std::string& json) {
    // An empty key seals like one of '*' only; only the first 16 bytes count, so changing the
    // first one always gives another key.
    std::string sealKey = key.empty() ? std::string(1, '*') : key;
    if (options.wrongKey) sealKey[0] = static_cast<char>(sealKey[0] ^ 0x01);
    std::string plaintext = json;
    if (options.pkcs7) {
        // With a length that is already a whole number of blocks, sealing adds no zero bytes,
        // so this is exactly PKCS#7.
        const std::size_t pad = 16 - plaintext.size() % 16;
        // 20 bytes get 12 bytes of value 12, while 32 bytes get a whole extra block of 16.
        plaintext.append(pad, static_cast<char>(pad));
    }
    std::string sealed;
    SealMessage(sealKey, plaintext, sealed, iv);
    return sealed;
}

}  // namespace zelvar
