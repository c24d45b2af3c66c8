#include "zvbsdk/zvbsdk.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/Settings.h"
#include "zvbsdk/PowerBatch.h"

// The header's macro serves callers; the library defines the 1.0 function of that name.
#undef zvb_options_init

namespace {

using namespace zelvar;

void WriteText(char* buffer, std::size_t size, std::string_view text) {
    if (buffer == nullptr || size == 0) return;
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

void WriteOutcome(const PowerCommandOutcome& from, zvb_power_outcome& to) {
    to.result = from.result;
    to.status = from.status;
    to.reason = from.reason;
    to.elapsed_ms = from.elapsedMs;
    WriteText(to.error, sizeof to.error, from.error);
}

PowerCommandOutcome InternalError() {
    PowerCommandOutcome outcome;
    outcome.error = "internal error";
    outcome.message = "internal error";
    return outcome;
}

// The structure as the 1.0 header declared it, frozen: zvb_options_init fills exactly this.
struct OptionsOf10 {
    size_t size;
    const char* discovery_key;
    const char* discovery_iv;
    int port;
    int time_limit_ms;
    int resend_after_ms;
};
static_assert(offsetof(OptionsOf10, resend_after_ms) == offsetof(zvb_options, resend_after_ms) &&
                  sizeof(OptionsOf10) <= sizeof(zvb_options),
              "zvb_options may only grow at its end");

// True when the caller's structure reaches to the end of `member`. A member added after 1.0 must
// also ask for the caller's size to reach past sizeof(OptionsOf10): on some ABIs a new member
// starts inside the padding at the end of the older structure, which an older caller never set.
#define ZVB_KNOWS(options, member) \
    ((options)->size >= offsetof(zvb_options, member) + sizeof((options)->member))

// The link the options ask for; nothing when an option is out of range.
std::optional<PowerLink> LinkOf(const zvb_options* options) {
    PowerLink link;  // the built-in key, IV and port: the environment is the caller's business
    if (options == nullptr) return link;
    if (options->size < sizeof options->size) return std::nullopt;
    // Any length: the sealing cuts or extends the key and turns an IV of another length than
    // 16 into the all-zero IV, as discovery does, so a key that scans also powers.
    if (ZVB_KNOWS(options, discovery_key) && options->discovery_key != nullptr) {
        link.settings.discoveryKey = options->discovery_key;
    }
    if (ZVB_KNOWS(options, discovery_iv) && options->discovery_iv != nullptr) {
        link.settings.discoveryIv = options->discovery_iv;
    }
    if (ZVB_KNOWS(options, port) && options->port != 0) {
        if (options->port < 1 || options->port > 65535) return std::nullopt;
        link.settings.discoveryPort = static_cast<uint16_t>(options->port);
    }
    if (ZVB_KNOWS(options, time_limit_ms) && options->time_limit_ms != 0) {
        if (options->time_limit_ms < 0) return std::nullopt;
        link.limit = std::chrono::milliseconds(options->time_limit_ms);
    }
    if (ZVB_KNOWS(options, resend_after_ms) && options->resend_after_ms != 0) {
        if (options->resend_after_ms < 0) return std::nullopt;
        link.resendAfter = std::chrono::milliseconds(options->resend_after_ms);
    }
    return link;
}

// One command through a batch of one: the single calls and the batch share every step.
PowerCommandOutcome SendOne(const PowerLink& link, const char* address, int action,
                            const char* credential) {
    PowerCommandOutcome outcome = InternalError();
    const zvb_power_request request{address, action, credential};
    PowerBatch(link, 1).Run(
        std::span(&request, 1),
        [&](std::size_t, const PowerCommandOutcome& ended) { outcome = ended; });
    return outcome;
}

int SendCommand(const char* address, int action, int* status, char* message, int messageSize,
                const char* credential, zvb_power_result* detail) {
    const auto started = std::chrono::steady_clock::now();
    PowerCommandOutcome outcome;
    if (status == nullptr || message == nullptr || messageSize < 0) {
        outcome.result = ZVB_ERROR_ARGUMENT;
        outcome.error = outcome.message = "bad argument";
    } else {
        try {
            PowerLink link;
            link.settings = Settings::FromEnvironment();
            outcome = SendOne(link, address, action, credential);
        } catch (...) {
            // No exception may cross the C boundary.
            outcome = InternalError();
        }
    }
    if (status != nullptr) *status = outcome.result == ZVB_OK ? outcome.status : -1;
    WriteText(message, messageSize > 0 ? static_cast<std::size_t>(messageSize) : 0,
              outcome.message);
    if (detail != nullptr) {
        detail->reason = outcome.reason;
        detail->status = outcome.result == ZVB_OK ? outcome.status : -1;
        detail->elapsed_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started)
                                                  .count());
        WriteText(detail->error, sizeof detail->error, outcome.error);
    }
    return outcome.result;
}

}  // namespace

extern "C" ZVB_API int zvb_power_control_send_command(const char* address, int action, int* status,
                                                      char* message, int messageSize,
                                                      const char* credential) {
    return SendCommand(address, action, status, message, messageSize, credential, nullptr);
}

extern "C" ZVB_API int zvb_power_control_send_command_detailed(const char* address, int action,
                                                               int* status, char* message,
                                                               int messageSize,
                                                               const char* credential,
                                                               zvb_power_result* result) {
    return SendCommand(address, action, status, message, messageSize, credential, result);
}

extern "C" ZVB_API void zvb_options_init_sized(zvb_options* options, size_t size) {
    if (options == nullptr || size < sizeof options->size) return;
    // The caller's bytes only: a structure from an older header ends before ours.
    std::memset(options, 0, size);
    options->size = size;
    if (ZVB_KNOWS(options, port)) options->port = Settings{}.discoveryPort;
    if (ZVB_KNOWS(options, time_limit_ms)) options->time_limit_ms = ZVB_TIME_LIMIT_MS;
    if (ZVB_KNOWS(options, resend_after_ms)) options->resend_after_ms = ZVB_RESEND_AFTER_MS;
}

// Programs built against the 1.0 header call this with the 1.0 structure, whatever ours became.
extern "C" ZVB_API void zvb_options_init(zvb_options* options) {
    zvb_options_init_sized(options, sizeof(OptionsOf10));
}

extern "C" ZVB_API int zvb_power_send(const zvb_options* options, const char* address, int action,
                                      const char* credential, zvb_power_outcome* outcome) {
    PowerCommandOutcome ended;
    try {
        const std::optional<PowerLink> link = LinkOf(options);
        if (!link) {
            ended.result = ZVB_ERROR_ARGUMENT;
            ended.error = ended.message = "bad options";
        } else {
            ended = SendOne(*link, address, action, credential);
        }
    } catch (...) {
        ended = InternalError();
    }
    if (outcome != nullptr) WriteOutcome(ended, *outcome);
    return ended.result;
}

extern "C" ZVB_API int zvb_power_send_batch(const zvb_options* options,
                                            const zvb_power_request* requests, size_t count,
                                            int in_flight, zvb_power_outcome* outcomes,
                                            zvb_power_progress progress, void* context) {
    if ((count > 0 && (requests == nullptr || outcomes == nullptr)) || in_flight < 1) {
        return ZVB_ERROR_ARGUMENT;
    }
    std::optional<PowerLink> link;
    try {
        link = LinkOf(options);
    } catch (...) {
        return ZVB_ERROR_INTERNAL;
    }
    if (!link) return ZVB_ERROR_ARGUMENT;
    bool callbackThrew = false;
    try {
        PowerBatch(*link, in_flight)
            .Run(std::span(requests, count),
                 [&](std::size_t index, const PowerCommandOutcome& outcome) {
                     WriteOutcome(outcome, outcomes[index]);
                     if (progress == nullptr) return;
                     try {
                         progress(context, index, &outcomes[index]);
                     } catch (...) {
                         callbackThrew = true;
                         throw;
                     }
                 });
    } catch (...) {
        // The batch has stopped and reported every request that had not ended; no exception
        // may cross the C boundary.
        return callbackThrew ? ZVB_ERROR_CALLBACK : ZVB_ERROR_INTERNAL;
    }
    return ZVB_OK;
}
