#pragma once

#include <string>
#include <vector>

#include "agent/AgentOptions.h"
#include "agent/SimulatedDevice.h"

namespace zelvar {

// The devices the options describe: serial numbers, addresses and the reported addresses.
std::vector<SimulatedDevice> MakeSimulatedDevices(const AgentOptions& options);

// The unformatted JSON answer to get-config for one device, of the kind the options ask for.
std::string BuildConfigAnswer(const AgentOptions& options, const SimulatedDevice& device);

// The text sealed for the wire: with the discovery key (or a different one for --wrong-key)
// and zero padding (or PKCS#7 padding for --pkcs7). The key and IV are never logged.
std::string SealAnswer(const AgentOptions& options, const std::string& key, const std::string& iv,
                       const std::string& json);

// The dotted-decimal text of an address.
std::string AddressText(const in_addr& address);

}  // namespace zelvar
