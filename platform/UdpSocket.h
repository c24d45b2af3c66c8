#pragma once

#include <netinet/in.h>

#include <string>

namespace zelvar {

// UDP socket set-up for discovery, libzvbsdk and the agent. Reading and sending stay with the
// callers; these functions only open, configure and close. Safe on any thread.

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

struct UdpSocketSetup {
    bool broadcast = false;     // may send to 255.255.255.255; a refusal fails the set-up
    bool reuseAddress = false;  // several processes may bind one port; a refusal is ignored
    bool nonBlocking = false;
    // 0 keeps the system's size. Otherwise asked for beyond the system's cap where the process
    // may, else up to the cap; a refusal is ignored.
    int receiveBufferBytes = 0;
};

// A socket bound to `local` (port 0: any free port). kNoSocket on failure, with `error` naming
// the step and the system's text, e.g. "bind 127.0.0.9:0: Cannot assign requested address".
SocketHandle OpenUdpSocket(const sockaddr_in& local, const UdpSocketSetup& setup,
                           std::string& error);
// A socket connected to `peer`: the system drops datagrams from any other source before they
// are read, and reports an ICMP error of that peer (ECONNREFUSED, ...) on the next send or read.
// kNoSocket on failure, with `error` as above and errno kept.
SocketHandle OpenConnectedUdpSocket(const sockaddr_in& peer, std::string& error,
                                    bool nonBlocking = false);
void CloseSocket(SocketHandle socket);

// Dotted decimal text to an address; false for anything else.
bool ParseIpv4Address(const std::string& text, in_addr& address);
// The system's text for the error of the last failed socket call on this thread.
std::string LastSocketErrorText();

}  // namespace zelvar
