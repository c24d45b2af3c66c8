/*
 * Runs a set of power commands over UDP and reports one outcome per request. PowerBatch::Run
 * configures DatagramRounds and gives it a PowerRounds, whose callbacks do the work: Prepare
 * checks and seals a request, Answer judges what comes back, and Finished turns the ending into an
 * outcome. They share one PowerRequestState per request, found by its index in the span. Outcomes
 * leave through Report, which also marks the request, so that after an exception ReportTheRest can
 * tell which ones are still owed.
 */
#include "zvbsdk/PowerBatch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/UdpSocket.h"
#include "platform/datagram/DatagramRounds.h"
#include "protocol/MessageSeal.h"
#include "protocol/PowerDatagramJudgement.h"
#include "protocol/PowerMessages.h"

namespace zelvar {

namespace {

using Clock = std::chrono::steady_clock;

// Longer credentials are refused rather than sent; a real one is 36 characters.
constexpr std::size_t kMaxCredentialLength = 256;

std::string SystemErrorText(int error) {
    char buffer[ZVB_ERROR_TEXT_SIZE] = {};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return text != nullptr ? std::string(text) : std::string();
}

// A unicast IPv4 address in dotted decimal; no name lookup, no other notation.
bool ParseDeviceAddress(const char* text, in_addr& address) {
    if (inet_pton(AF_INET, text, &address) != 1) return false;
    const uint32_t host = ntohl(address.s_addr);
    return host != INADDR_ANY && host != INADDR_BROADCAST && !IN_MULTICAST(host);
}

// Sixteen random bytes become 32 lowercase hex digits, high half first: 0xa7 gives "a7". When the
// generator fails, `id` is left as it was.
bool MakeRequestId(std::string& id) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    id.clear();
    for (const unsigned char b : bytes) {
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 0x0f]);
    }
    return true;
}

int MillisecondsSince(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A request that never went on the wire: the library's own text is both message and error.
PowerCommandOutcome Refused(int result, const char* text, Clock::time_point started) {
    // The status keeps its default of -1, as no device has answered.
    PowerCommandOutcome outcome;
    outcome.result = result;
    outcome.reason = ZVB_REASON_NOT_SENT;
    outcome.error = text;
    outcome.message = text;
    outcome.elapsedMs = MillisecondsSince(started);
    return outcome;
}

// What each request of a batch is: its device, its id, and what was dropped on its socket.
struct PowerRequestState {
    Ipv4Endpoint device;
    std::string id;
    bool droppedUnreadable = false;
    bool droppedOversized = false;
    // Stays -1 until Answer accepts a datagram and stores the device's status here.
    int status = -1;
    // Read only by ReportTheRest, to tell a request that may have reached its device from one that
    // never left.
    bool onWire = false;
    bool reported = false;
};

// Power commands through the datagram engine: a socket of its own per request, resends, and the
// reasons of the library.
class PowerRounds : public DatagramRounds::Caller {
public:
    // The link and the callback are held by reference and the requests as a span, so all three
    // must outlive this object. The states are sized once, one for each request.
    PowerRounds(const PowerLink& link, std::span<const zvb_power_request> requests,
                const PowerBatch::Finished& finished)
        : m_link(link), m_requests(requests), m_finished(finished), m_states(requests.size()) {}

    // Fills `out` and returns true, or reports the refusal itself and returns false. The null
    // check has to come first, because strlen and the address parser read through these pointers.
    bool Prepare(std::size_t index, DatagramRounds::Request& out) override {
        const Clock::time_point started = Clock::now();
        const zvb_power_request& request = m_requests[index];
        if (request.address == nullptr || request.credential == nullptr) {
            return Refuse(index, ZVB_ERROR_ARGUMENT, "bad argument", started);
        }
        if (request.action < 0 || request.action > 2) {
            return Refuse(index, ZVB_ERROR_ARGUMENT, "bad action", started);
        }
        // Exactly 256 characters still pass; 257 are refused.
        if (std::strlen(request.credential) > kMaxCredentialLength) {
            return Refuse(index, ZVB_ERROR_ARGUMENT, "bad credential", started);
        }
        sockaddr_in device{};
        device.sin_family = AF_INET;
        if (!ParseDeviceAddress(request.address, device.sin_addr)) {
            return Refuse(index, ZVB_ERROR_ADDRESS, "bad address", started);
        }
        device.sin_port = htons(m_link.settings.discoveryPort);

        PowerRequest message;
        if (!MakeRequestId(message.id)) {
            return Refuse(index, ZVB_ERROR_INTERNAL, "no random id", started);
        }
        // Wall-clock time, because it goes to another machine; the steady clock used for elapsed
        // times means nothing outside this one.
        message.epoch = static_cast<int64_t>(std::time(nullptr));
        message.address = request.address;
        message.command = request.action;
        message.credential = request.credential;
        const std::string json = BuildPowerRequest(message);
        // An empty text counts as a failed build and is never sealed.
        if (json.empty() || SealMessage(m_link.settings.discoveryKey, json, out.payload,
                                        m_link.settings.discoveryIv) != 0) {
            return Refuse(index, ZVB_ERROR_INTERNAL, "cannot seal request", started);
        }
        out.to = device;
        out.socket = DatagramRounds::kOwnSocket;
        PowerRequestState& state = m_states[index];
        // Address and port stay in network order, the same order Answer takes them from a
        // datagram's source, so the two compare without conversion. The id is moved out only here,
        // after BuildPowerRequest has read the message.
        state.device = {device.sin_addr.s_addr, device.sin_port};
        state.id = std::move(message.id);
        return true;
    }

    // Returns true only for the accepted answer. Other datagrams at most leave a flag, which
    // Finished looks at if the request times out.
    bool Answer(std::size_t index, const DatagramRounds::Datagram& datagram) override {
        PowerRequestState& state = m_states[index];
        const Ipv4Endpoint from =
            datagram.source.sin_family == AF_INET
                ? Ipv4Endpoint{datagram.source.sin_addr.s_addr, datagram.source.sin_port}
                : Ipv4Endpoint{};
        const PowerDatagramJudgement judged = JudgePowerDatagram(
            m_link.settings, state.device, from, datagram.size, datagram.bytes, state.id);
        switch (judged.verdict) {
            case PowerDatagramVerdict::Answer:
                // Kept in the state because the outcome is not built until Finished.
                state.status = judged.status;
                return true;
            case PowerDatagramVerdict::Unreadable:
                // The flag is never cleared, but an answer accepted later still wins: the Answered
                // case in Finished ignores it.
                state.droppedUnreadable = true;
                break;
            case PowerDatagramVerdict::Oversized:
                state.droppedOversized = true;
                break;
            case PowerDatagramVerdict::OtherRequest:
            case PowerDatagramVerdict::OtherSource:
                break;
        }
        return false;
    }

    void Finished(std::size_t index, const DatagramRounds::Ended& ended) override {
        const PowerRequestState& state = m_states[index];
        PowerCommandOutcome outcome;
        switch (ended.ending) {
            case DatagramRounds::Ending::Answered:
                outcome.result = ZVB_OK;
                outcome.status = state.status;
                outcome.reason = ZVB_REASON_ANSWERED;
                outcome.message = "status " + std::to_string(outcome.status);
                break;
            case DatagramRounds::Ending::TimedOut:
            case DatagramRounds::Ending::Sent:
                // The order of the tests below sets the reason: a dropped datagram outweighs a
                // socket error. With both, the reason is BAD_ANSWER and the error text stays
                // empty.
                outcome.result = ZVB_ERROR_TIMEOUT;
                outcome.message = "timeout";
                // A readable answer to another request (a late one) is no sign of a bad device.
                if (state.droppedUnreadable || state.droppedOversized) {
                    outcome.reason = ZVB_REASON_BAD_ANSWER;
                } else if (ended.error != 0) {
                    outcome.reason = ZVB_REASON_NOT_SENT;
                    outcome.error = SystemErrorText(ended.error);
                } else {
                    outcome.reason = ZVB_REASON_NO_ANSWER;
                }
                break;
            case DatagramRounds::Ending::NotSent:
            case DatagramRounds::Ending::Failed:
                // The reason keeps its default, ZVB_REASON_NOT_SENT. An error number of 0 has no
                // system text, so the fixed one stands in.
                outcome.result = ZVB_ERROR_NETWORK;
                outcome.message = "network error";
                outcome.error =
                    ended.error != 0 ? SystemErrorText(ended.error) : std::string("network error");
                break;
        }
        outcome.elapsedMs = MillisecondsSince(ended.started);
        // Swapping with an empty string gives the memory back, whereas clear() would keep the
        // capacity until the batch ends.
        std::string().swap(m_states[index].id);  // ten thousand ids add up
        Report(index, outcome);
    }

    // After an exception: every request not reported yet is, as stopped; the reports' own
    // exceptions are dropped.
    void ReportTheRest() {
        for (std::size_t index = 0; index < m_states.size(); ++index) {
            if (m_states[index].reported) continue;
            PowerCommandOutcome outcome;
            outcome.result = ZVB_ERROR_INTERNAL;
            outcome.reason = m_states[index].onWire ? ZVB_REASON_NO_ANSWER : ZVB_REASON_NOT_SENT;
            outcome.error = outcome.message = "batch stopped";
            // The try sits inside the loop so that a report that throws does not cost the
            // remaining requests theirs.
            try {
                Report(index, outcome);
            } catch (...) {
            }
        }
    }

    void WentOut(std::size_t index) override { m_states[index].onWire = true; }

private:
    // Returns false so that Prepare can report and leave in one statement.
    bool Refuse(std::size_t index, int result, const char* text, Clock::time_point started) {
        Report(index, Refused(result, text, started));
        return false;
    }

    void Report(std::size_t index, const PowerCommandOutcome& outcome) {
        // Marked before the callback runs: if the callback throws, ReportTheRest must not report
        // this request a second time.
        m_states[index].reported = true;
        if (m_finished) m_finished(index, outcome);
    }

    const PowerLink& m_link;
    std::span<const zvb_power_request> m_requests;
    const PowerBatch::Finished& m_finished;
    std::vector<PowerRequestState> m_states;
};

}  // namespace

// The link is copied, so the caller's may go away before Run. An `inFlight` of 0 or less becomes
// 1.
PowerBatch::PowerBatch(const PowerLink& link, int inFlight)
    : m_link(link), m_inFlight(std::max(1, inFlight)) {}

void PowerBatch::Run(std::span<const zvb_power_request> requests, const Finished& finished,
                     const DatagramRounds::SendFunction& send) const {
    // Declared outside the try block so that the handler can still reach the states.
    PowerRounds rounds(m_link, requests, finished);
    DatagramRounds::Setup setup;
    setup.count = requests.size();
    setup.inFlight = m_inFlight;
    setup.limit = m_link.limit;
    setup.resendAfter = m_link.resendAfter;
    setup.readBytes = kMaxPowerDatagram + 1;  // one more, so that an oversized one shows
    // An empty `send` leaves the sender that Setup came with.
    if (send) setup.send = send;
    try {
        DatagramRounds::Run(setup, rounds);
    } catch (...) {
        // The outstanding reports go out before the rethrow, so the caller has an outcome for
        // every request by the time it sees the exception. ReportTheRest swallows what the
        // callbacks throw, and the bare throw passes on the first exception.
        rounds.ReportTheRest();
        throw;
    }
}

}  // namespace zelvar
