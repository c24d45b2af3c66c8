#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "common/Settings.h"
#include "platform/datagram/DatagramRounds.h"
#include "zvbsdk/zvbsdk.h"

namespace zelvar {

// What a call's options come to: the key, IV and port of the agents, and the timing.
struct PowerLink {
    Settings settings;  // only the discovery key, IV and port are used
    std::chrono::milliseconds limit{ZVB_TIME_LIMIT_MS};
    std::chrono::milliseconds resendAfter{ZVB_RESEND_AFTER_MS};
};

// How one command ended, with the short text of the plain call.
struct PowerCommandOutcome {
    int result = ZVB_ERROR_INTERNAL;
    int status = -1;
    int reason = ZVB_REASON_NOT_SENT;
    int elapsedMs = 0;
    std::string error;
    std::string message;
};

// Many power commands at once, from one thread, through the datagram engine (DatagramRounds).
// Each request is sent at once and again every `resendAfter` until an answer is accepted or
// `limit` has passed since its own first send. Each request in flight has a non-blocking socket
// connected to its device, so the system drops datagrams from any other peer and reports that
// device's ICMP errors to that request alone; the source is checked again on every read. The
// single call is a batch of one, so both give the same outcome for a device.
class PowerBatch {
public:
    using Finished = std::function<void(std::size_t index, const PowerCommandOutcome& outcome)>;

    PowerBatch(const PowerLink& link, int inFlight);

    // Calls `finished` once for every request, on this thread, as each ends; every socket is
    // closed again when it returns, also when it throws. A peer that floods its socket holds
    // neither its own request past its limit nor the others: each ready socket is read a few
    // datagrams at a time, between the timers. When anything throws (`finished` included), the
    // batch stops sending, every request not reported yet is reported once as stopped
    // (ZVB_ERROR_INTERNAL, reason NOT_SENT, or NO_ANSWER when it was on the wire; exceptions of
    // these reports are dropped), and the first exception goes on. `send` replaces the system's
    // send (tests).
    void Run(std::span<const zvb_power_request> requests, const Finished& finished,
             const DatagramRounds::SendFunction& send = {}) const;

private:
    const PowerLink m_link;
    const int m_inFlight;
};

}  // namespace zelvar
