#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "agent/AgentOptions.h"
#include "agent/SimulatedDevice.h"
#include "common/Settings.h"
#include "protocol/PowerMessages.h"

namespace zelvar {

// The agent's sockets and its event loop. One socket on 0.0.0.0 at the discovery port hears
// the broadcast requests (SO_REUSEADDR, so several agents share the port); one socket per
// device, bound to the device's own address and the same port, receives the power requests
// sent to that device (a socket bound to the exact address wins over 0.0.0.0) and sends every
// answer of its device, so answers come from the device's address. Single-threaded: Open()
// and Run() are called on one thread, which alone touches the devices.
class AgentServer {
public:
    AgentServer(AgentOptions options, Settings settings);
    ~AgentServer();
    AgentServer(const AgentServer&) = delete;
    AgentServer& operator=(const AgentServer&) = delete;

    // Binds every socket and sends the --send-to datagrams; false with a reason on failure.
    bool Open(std::string& error);
    // Serves requests until `stopFd` becomes readable. Returns 0, or 1 when polling fails.
    int Run(int stopFd);

private:
    using Clock = std::chrono::steady_clock;

    struct PendingSend {
        Clock::time_point due;
        uint64_t order = 0;
        int fd = -1;
        sockaddr_in destination{};
        std::string payload;
        std::size_t powerDevice = 0;  // 1 + device index for a power answer, else 0
        std::string powerId;          // the request a power answer belongs to
        bool operator>(const PendingSend& other) const {
            return due != other.due ? due > other.due : order > other.order;
        }
    };

    void ReadSocket(std::size_t socketIndex);
    void OnDatagram(std::size_t socketIndex, const std::string& payload, const sockaddr_in& source);
    void AnswerDiscovery(std::size_t device, const sockaddr_in& source);
    void AnswerPower(std::size_t device, const PowerRequest& request, const sockaddr_in& source);
    int ApplyPowerCommand(SimulatedDevice& device, const PowerRequest& request) const;
    void Schedule(std::size_t device, const sockaddr_in& destination, std::string payload,
                  int delayMs, bool power);
    void SendDue();
    int MillisecondsToNextSend() const;
    std::string Garbage();
    void Log(const std::string& line) const;

    AgentOptions m_options;
    Settings m_settings;
    std::vector<SimulatedDevice> m_devices;
    int m_listenFd = -1;           // 0.0.0.0:port
    std::vector<int> m_deviceFds;  // one per device, same order
    std::priority_queue<PendingSend, std::vector<PendingSend>, std::greater<>> m_pending;
    uint64_t m_sendCounter = 0;
    std::mt19937 m_random;
};

}  // namespace zelvar
