#pragma once

#include <string>
#include <vector>

namespace zelvar {

// Every IPv4 address of the machine's interfaces in dotted decimal, in the order the system
// lists them: loopback included, duplicates kept. Empty when the list cannot be read.
// Safe on any thread; the window calls it once at start-up.
std::vector<std::u16string> EnumerateLocalAddresses();

}  // namespace zelvar
