#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvar {

// Many request/answer exchanges at once from one thread over one non-blocking UDP socket: the
// same payload goes to every peer, then the answers are read as they come until the caller has
// all it waits for or the time is up. A send the socket cannot take yet waits for room while the
// answers keep being read, so a thousand peers need neither a thread nor a socket each.
struct DatagramExchange {
    std::vector<sockaddr_in> peers;
    std::string payload;
    // From the start of the exchange to its end at the latest.
    std::chrono::milliseconds wait{3000};
    // Bytes read of each datagram; the rest is lost.
    std::size_t maxDatagramBytes = 1024;
};

struct DatagramExchangeOutcome {
    // Empty when the socket could not be set up; nothing was sent then.
    std::string setupError;
    // When each peer's request went out; empty where the system refused it.
    std::vector<std::optional<std::chrono::steady_clock::time_point>> sentAt;
    // The system's text for the first refused send.
    std::string sendError;
    bool opened = false;
};

// Called for every datagram read, on the calling thread, with its sender and the time it was
// read; returns true once nothing more is awaited, which ends the exchange.
using DatagramHandler = std::function<bool(const sockaddr_in& source, std::string_view bytes,
                                           std::chrono::steady_clock::time_point received)>;

// Runs the exchange to its end, filling `outcome` in as it goes: the handler may read the send
// times. Safe on any thread; uses no state beyond its arguments.
void RunDatagramExchange(const DatagramExchange& exchange, DatagramExchangeOutcome& outcome,
                         const DatagramHandler& onDatagram);

}  // namespace zelvar
