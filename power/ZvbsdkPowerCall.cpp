/*
 * Adapts libzvbsdk's C interface to the program's own power calls. ZvbsdkPowerCall returns a
 * function that sends to one device and copies the outcome into the caller's out-parameters.
 * ZvbsdkPowerBatch returns one that sends to many, where OnRequestEnded classifies each outcome
 * and passes it to the caller's callback. Both returned functions keep the settings alive
 * themselves, because the options hold only pointers into them.
 */
#include "power/ZvbsdkPowerCall.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Utf.h"

namespace zelvar {

namespace {

PowerLibraryDetail::Outcome OutcomeOf(int reason) {
    switch (reason) {
        case ZVB_REASON_ANSWERED:
            return PowerLibraryDetail::Outcome::Answered;
        case ZVB_REASON_NO_ANSWER:
            return PowerLibraryDetail::Outcome::NoAnswer;
        case ZVB_REASON_BAD_ANSWER:
            return PowerLibraryDetail::Outcome::BadAnswer;
        case ZVB_REASON_NOT_SENT:
            return PowerLibraryDetail::Outcome::NotSent;
        // A reason the switch does not list is treated as not reported, never as an answer.
        default:
            return PowerLibraryDetail::Outcome::NotReported;
    }
}

// What the batch reported for one device, as the single call's classification sees it.
PowerResult ResultOf(const zvb_power_outcome& outcome, const DeviceInfo& device) {
    PowerLibraryDetail detail;
    detail.outcome = OutcomeOf(outcome.reason);
    detail.error = outcome.error;
    PowerResult result = ClassifyPowerCall(outcome.result, outcome.status, detail);
    // Time and address are filled in after classification, which is not given them.
    result.elapsedMs = outcome.elapsed_ms;
    result.ip = device.ip;
    return result;
}

// Travels through the library as the untyped context. It only refers to the devices and the
// callback, so all of them must live until the batch call returns.
struct BatchProgress {
    std::span<const DeviceInfo> devices;
    const PowerBatchFinished* finished;
    // The first exception of `finished`: it goes on once the library has returned.
    std::exception_ptr failure;
};

// The index counts requests, which are built in the order of the devices, so it also finds the
// device.
void OnRequestEnded(void* context, size_t index, const zvb_power_outcome* outcome) {
    auto* progress = static_cast<BatchProgress*>(context);
    try {
        (*progress->finished)(index, ResultOf(*outcome, progress->devices[index]));
    } catch (...) {
        // Further requests may be reported after the first failure and throw as well; the first
        // exception is the one kept.
        if (!progress->failure) progress->failure = std::current_exception();
        throw;  // the library stops the batch and reports the rest
    }
}

}  // namespace

zvb_options ZvbsdkOptions(const Settings& settings) {
    zvb_options options;
    // Must precede the assignments, so that fields not set here keep the library's defaults.
    zvb_options_init(&options);
    options.discovery_key = settings.discoveryKey.c_str();
    options.discovery_iv = settings.discoveryIv.c_str();
    options.port = settings.discoveryPort;
    return options;
}

PowerLibraryCall ZvbsdkPowerCall(Settings settings) {
    // Shared, so copies of the call (the worker keeps one) borrow one set of texts.
    auto kept = std::make_shared<const Settings>(std::move(settings));
    return [kept](const char* address, int action, int* status, char* message, int messageSize,
                  const char* credential, PowerLibraryDetail* detail) {
        const zvb_options options = ZvbsdkOptions(*kept);
        zvb_power_outcome outcome{};
        const int code = zvb_power_send(&options, address, action, credential, &outcome);
        if (status != nullptr) *status = outcome.status;
        if (message != nullptr && messageSize > 0) {
            const std::string_view text(outcome.error);
            // One byte is held back for the terminator: a messageSize of 8 takes at most 7 bytes
            // of text, and longer text is cut.
            const std::size_t length = std::min(text.size(), std::size_t(messageSize - 1));
            std::copy_n(text.data(), length, message);
            message[length] = '\0';
        }
        if (detail != nullptr) {
            detail->outcome = OutcomeOf(outcome.reason);
            detail->error = outcome.error;
        }
        return code;
    };
}

PowerBatchCall ZvbsdkPowerBatch(Settings settings) {
    return [settings = std::move(settings)](std::span<const DeviceInfo> devices, PowerAction action,
                                            int inFlight, const PowerBatchFinished& finished) {
        std::vector<std::string> addresses;
        std::vector<zvb_power_request> requests;
        // The reservation is needed for correctness, not only speed. Each request points into a
        // string of this vector, and a reallocation could move short strings and leave those
        // pointers dangling.
        addresses.reserve(devices.size());
        requests.reserve(devices.size());
        for (const DeviceInfo& device : devices) {
            addresses.push_back(ToUtf8(device.ip));
            requests.push_back({addresses.back().c_str(), static_cast<int>(action),
                                PowerCredentialFor(device, settings).c_str()});
        }
        // The library writes here, one slot per request; the results are used through the
        // callback, not read from this array afterwards.
        std::vector<zvb_power_outcome> outcomes(devices.size());
        const zvb_options options = ZvbsdkOptions(settings);
        BatchProgress progress{devices, &finished, nullptr};
        const int code = zvb_power_send_batch(&options, requests.data(), requests.size(), inFlight,
                                              outcomes.data(), &OnRequestEnded, &progress);
        // Rethrown before the return code is examined, so a callback that failed is not called
        // again from below.
        if (progress.failure) std::rethrow_exception(progress.failure);
        if (code == ZVB_ERROR_ARGUMENT) {
            // The library refused the whole batch (settings it cannot use): every device failed.
            zvb_power_outcome refused{};
            refused.result = code;
            refused.status = -1;
            refused.reason = ZVB_REASON_NOT_SENT;
            const std::string text = "the library refused the settings";
            // std::string::copy writes no terminator. The zeroed struct and the byte held back
            // supply it.
            text.copy(refused.error, sizeof refused.error - 1);
            for (std::size_t i = 0; i < devices.size(); ++i) {
                finished(i, ResultOf(refused, devices[i]));
            }
        }
    };
}

}  // namespace zelvar
