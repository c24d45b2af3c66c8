/*
 * Runs the simulated devices on one poll loop that alternates between sending what is due and
 * reading what has arrived. A datagram passes from ReadSocket to OnDatagram, which hands it to
 * AnswerDiscovery or AnswerPower; these queue finished payloads through Schedule, and SendDue
 * sends them later, so a delayed answer never holds up reading. Socket index 0 is the shared
 * listening socket and index i + 1 belongs to device i. Open must succeed before Run, which builds
 * its poll list from the descriptors Open stored.
 */
#include "agent/AgentServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agent/AgentAnswers.h"
#include "agent/AgentRequest.h"
#include "platform/UdpSocket.h"

namespace zelvar {
namespace {

// Requests are small (a get-config is 64 bytes); anything larger than an answer may be is
// dropped unread.
constexpr std::size_t kMaxDatagram = 1024;
// Datagrams read from one socket before the others get their turn.
constexpr int kReadsPerTurn = 64;

std::string EndpointText(const sockaddr_in& endpoint) {
    return AddressText(endpoint.sin_addr) + ':' + std::to_string(ntohs(endpoint.sin_port));
}

int OpenAgentSocket(const in_addr& address, uint16_t port, std::string& error) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(port);
    UdpSocketSetup setup;
    setup.reuseAddress = true;
    // ReadSocket reads until recvfrom fails, so a blocking socket would stall the whole loop once
    // it was drained.
    setup.nonBlocking = true;
    return OpenUdpSocket(local, setup, error);
}

// One agent may simulate thousands of devices, each with its own socket.
void RaiseDescriptorLimit(std::size_t needed) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed) return;
    // Raises only the soft limit, and no further than the hard one: needing 5064 under a hard
    // limit of 4096 gives 4096. A shortfall then shows up in Open as a socket that cannot be
    // opened.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > needed
                         ? static_cast<rlim_t>(needed)
                         : limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

const char* CommandName(int command) {
    // The numbers match the cases in ApplyPowerCommand and have to change together with them.
    switch (command) {
        case 0:
            return "switch";
        case 1:
            return "off";
        case 2:
            return "reset";
        default:
            return "unknown";
    }
}

}  // namespace

// The devices are built from m_options, not from the moved-from parameter, so m_options must stay
// declared before m_devices. No socket is opened yet.
AgentServer::AgentServer(AgentOptions options, Settings settings)
    : m_options(std::move(options)),
      m_settings(std::move(settings)),
      m_devices(MakeSimulatedDevices(m_options)),
      m_random(std::random_device{}()) {}

AgentServer::~AgentServer() {
    CloseSocket(m_listenFd);
    // After a failed Open this list holds just the device sockets opened up to then, so they are
    // closed here as well.
    for (const int fd : m_deviceFds) CloseSocket(fd);
}

bool AgentServer::Open(std::string& error) {
    // The extra 64 leaves room for the listening socket and for descriptors the process already
    // holds.
    RaiseDescriptorLimit(m_devices.size() + 64);
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    m_listenFd = OpenAgentSocket(any, m_options.port, error);
    if (m_listenFd < 0) return false;
    m_deviceFds.reserve(m_devices.size());
    for (const SimulatedDevice& device : m_devices) {
        const int fd = OpenAgentSocket(device.address, m_options.port, error);
        if (fd < 0) return false;
        m_deviceFds.push_back(fd);
    }
    // These go straight out instead of through Schedule, so --delay, --twice and --silent do not
    // affect them. They need the device sockets, which is why they come after the binding loop.
    if (m_options.sendTo) {
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            const std::string payload =
                m_options.garbage
                    ? Garbage()
                    : SealAnswer(m_options, m_settings.discoveryKey, m_settings.discoveryIv,
                                 BuildConfigAnswer(m_options, m_devices[i]));
            sendto(m_deviceFds[i], payload.data(), payload.size(), 0,
                   reinterpret_cast<const sockaddr*>(&*m_options.sendTo), sizeof *m_options.sendTo);
        }
        Log("sent " + std::to_string(m_devices.size()) + " unasked answer(s) to " +
            EndpointText(*m_options.sendTo));
    }
    return true;
}

int AgentServer::Run(int stopFd) {
    std::vector<pollfd> entries;
    // The order of entries fixes the index arithmetic below: entry 0 is the stop descriptor, entry
    // 1 the listening socket (socket index 0), and entry 2 the first device (socket index 1).
    entries.push_back({stopFd, POLLIN, 0});
    entries.push_back({m_listenFd, POLLIN, 0});
    for (const int fd : m_deviceFds) entries.push_back({fd, POLLIN, 0});

    for (;;) {
        // Comes before the timeout is worked out, so that poll waits for the earliest answer still
        // queued. An answer queued with no delay while reading goes out on the next pass.
        SendDue();
        const int ready = poll(entries.data(), entries.size(), MillisecondsToNextSend());
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::perror("zelvar-agent: poll");
            return 1;
        }
        // Checked before the sockets; answers still queued at this point are not sent.
        if (entries[0].revents != 0) return 0;
        for (std::size_t i = 1; i < entries.size(); ++i) {
            // Error events count too, because recvfrom collects the pending socket error. Looking
            // at POLLIN alone would let such an error wake poll again and again.
            if (entries[i].revents != 0) ReadSocket(i - 1);
        }
    }
}

void AgentServer::ReadSocket(std::size_t socketIndex) {
    const int fd = socketIndex == 0 ? m_listenFd : m_deviceFds[socketIndex - 1];
    char buffer[kMaxDatagram + 1];
    // Datagrams left over after the last turn are not lost: poll reports the socket as readable
    // again on the next pass.
    for (int n = 0; n < kReadsPerTurn; ++n) {
        sockaddr_in source{};
        socklen_t sourceLength = sizeof source;
        // With MSG_TRUNC the result is the datagram's real length, even when the buffer holds only
        // part of it.
        const ssize_t length = recvfrom(fd, buffer, sizeof buffer, MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&source), &sourceLength);
        if (length < 0) return;  // drained (or an ICMP error, which leaves nothing to read)
        if (sourceLength != sizeof source || source.sin_family != AF_INET) continue;
        // Must come before the string is built below: for a datagram of 5000 bytes length is 5000,
        // far past the end of buffer.
        if (static_cast<std::size_t>(length) > kMaxDatagram) {
            Log("dropped a datagram of " + std::to_string(length) + " bytes from " +
                EndpointText(source));
            continue;
        }
        OnDatagram(socketIndex, std::string(buffer, static_cast<std::size_t>(length)), source);
    }
}

void AgentServer::OnDatagram(std::size_t socketIndex, const std::string& payload,
                             const sockaddr_in& source) {
    const AgentRequest request = ReadAgentRequest(m_settings, payload);

    if (request.kind == AgentRequest::Kind::GetConfig) {
        // A request on the shared socket is answered by every device, each from its own socket;
        // one sent to a device's address is answered by that device alone.
        if (socketIndex == 0) {
            Log("get-config from " + EndpointText(source) + ": " +
                (m_options.silent ? std::string("silent")
                                  : std::to_string(m_devices.size()) + " device(s) answer"));
            for (std::size_t i = 0; i < m_devices.size(); ++i) AnswerDiscovery(i, source);
        } else {
            Log("get-config for " + m_devices[socketIndex - 1].serial + " from " +
                EndpointText(source) + (m_options.silent ? ": silent" : ""));
            AnswerDiscovery(socketIndex - 1, source);
        }
        return;
    }
    if (request.kind == AgentRequest::Kind::Power) {
        if (!request.power) {
            Log("dropped a power request without a usable id from " + EndpointText(source));
        } else if (socketIndex == 0) {
            // Sent to an address where none of our devices listens.
            Log("dropped a power request for no device of ours from " + EndpointText(source));
        } else {
            AnswerPower(socketIndex - 1, *request.power, source);
        }
        return;
    }
    Log("dropped an unreadable datagram of " + std::to_string(payload.size()) + " bytes from " +
        EndpointText(source));
}

void AgentServer::AnswerDiscovery(std::size_t device, const sockaddr_in& source) {
    if (m_options.silent) return;
    const int copies = m_options.twice ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
        // Built anew for each copy, so with --garbage the two copies differ, unlike the copies of
        // a power answer.
        std::string payload =
            m_options.garbage
                ? Garbage()
                : SealAnswer(m_options, m_settings.discoveryKey, m_settings.discoveryIv,
                             BuildConfigAnswer(m_options, m_devices[device]));
        Schedule(device, source, std::move(payload), m_options.delayMs, false);
    }
}

// Returns the status to report and changes powerOn where the command takes effect. The credential
// is checked before the command, so a wrong credential with command 9 gives 1, not 3, and
// --power-status counts only once both have passed.
int AgentServer::ApplyPowerCommand(SimulatedDevice& device, const PowerRequest& request) const {
    const std::string& required = m_options.agentVersion.empty() ? m_settings.powerCredentialV1
                                                                 : m_settings.powerCredentialV2;
    if (request.credential != required) return 1;
    if (request.command < 0 || request.command > 2) return 3;
    const int status = m_options.powerStatus.value_or(0);
    // Any other forced status, such as 7, is reported but still lets the command change the state.
    if (status == 1 || status == 3) return status;  // refused or failed: the state stays
    switch (request.command) {
        case 0:
            device.powerOn = !device.powerOn;
            break;
        case 1:
            device.powerOn = false;
            break;
        case 2:
            device.powerOn = true;
            break;
    }
    return status;
}

void AgentServer::AnswerPower(std::size_t index, const PowerRequest& request,
                              const sockaddr_in& source) {
    SimulatedDevice& device = m_devices[index];
    const std::string who = device.serial + " at " + AddressText(device.address);

    // Only the latest id is remembered for each device, and the id alone decides: a repeat with
    // another command does not act. A repeat is answered only once the first answer has left. With
    // --power-delay 500, one arriving after 200 ms is ignored, while one after 700 ms gets the
    // same bytes without delay.
    if (request.id == device.lastRequestId) {
        // A retransmission: answer again what was answered, but act only once.
        if (device.lastAnswerSent && !device.lastAnswerPayload.empty()) {
            Log("power repeat for " + who + " from " + EndpointText(source) + ": answered again");
            const int copies = m_options.powerTwice ? 2 : 1;
            for (int copy = 0; copy < copies; ++copy) {
                Schedule(index, source, device.lastAnswerPayload, 0, false);
            }
        } else {
            Log("power repeat for " + who + " from " + EndpointText(source) + ": ignored");
        }
        return;
    }

    const int status = ApplyPowerCommand(device, request);
    PowerAnswer answer;
    answer.id = request.id;
    answer.status = status;
    answer.power = device.powerOn ? "on" : "off";
    // Must be set before Schedule, which copies this id into the queued answer. Clearing the
    // payload keeps a later repeat from being given the answer to an earlier request.
    device.lastRequestId = request.id;
    device.lastAnswerSent = false;
    device.lastAnswerPayload.clear();

    Log(std::string("power ") + CommandName(request.command) + " for " + who + " from " +
        EndpointText(source) + ": status " + std::to_string(status) + ", power " + answer.power +
        (m_options.powerSilent ? " (silent)" : ""));
    // The command has already taken effect and its id is stored, so a silent device still changes
    // state once and ignores repeats.
    if (m_options.powerSilent) return;

    // Kept so that copies and repeats carry the same bytes, even random ones.
    device.lastAnswerPayload = m_options.powerGarbage
                                   ? Garbage()
                                   : SealAnswer(m_options, m_settings.discoveryKey,
                                                m_settings.discoveryIv, BuildPowerAnswer(answer));
    const int copies = m_options.powerTwice ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
        Schedule(index, source, device.lastAnswerPayload, m_options.powerDelayMs, true);
    }
}

void AgentServer::Schedule(std::size_t device, const sockaddr_in& destination, std::string payload,
                           int delayMs, bool power) {
    PendingSend send;
    send.due = Clock::now() + std::chrono::milliseconds(delayMs);
    // std::priority_queue gives no order among equals, so this counter makes answers due at the
    // same moment leave in the order they were queued.
    send.order = m_sendCounter++;
    send.fd = m_deviceFds[device];
    send.destination = destination;
    send.payload = std::move(payload);
    // Shifted by one so that 0 can mean "not a power answer" while device 0 is stored as 1.
    send.powerDevice = power ? device + 1 : 0;
    if (power) send.powerId = m_devices[device].lastRequestId;
    m_pending.push(std::move(send));
}

void AgentServer::SendDue() {
    // Read once, so the loop ends even if more answers fall due while it is sending.
    const Clock::time_point now = Clock::now();
    while (!m_pending.empty() && m_pending.top().due <= now) {
        // The reference is into the queue and dies with pop, which therefore comes last.
        const PendingSend& send = m_pending.top();
        sendto(send.fd, send.payload.data(), send.payload.size(), 0,
               reinterpret_cast<const sockaddr*>(&send.destination), sizeof send.destination);
        if (send.powerDevice != 0) {
            SimulatedDevice& device = m_devices[send.powerDevice - 1];
            // If a newer request has replaced the id while this answer waited, the answer still
            // goes out but must not mark the newer one as answered.
            if (device.lastRequestId == send.powerId) device.lastAnswerSent = true;
        }
        m_pending.pop();
    }
}

int AgentServer::MillisecondsToNextSend() const {
    if (m_pending.empty()) return -1;
    // Rounded up: with 0.4 ms left, rounding down would give 0 and make poll spin until the answer
    // is due. An overdue answer gives 0, and the -1 above lets poll wait without a limit.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(m_pending.top().due - Clock::now());
    return wait.count() < 0 ? 0 : static_cast<int>(wait.count());
}

std::string AgentServer::Garbage() {
    std::string bytes(48, '\0');
    // Keeps the low 8 bits of each draw. Drawing advances m_random, so this method cannot be
    // const.
    for (char& c : bytes) c = static_cast<char>(m_random() & 0xff);
    return bytes;
}

void AgentServer::Log(const std::string& line) const {
    if (m_options.verbose) std::fprintf(stderr, "zelvar-agent: %s\n", line.c_str());
}

}  // namespace zelvar
