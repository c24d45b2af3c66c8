/*
 * Carries out power commands through a library call supplied by the caller and turns what comes
 * back into a PowerResult. SendPowerCommand picks the credential, makes and times the call, lets
 * ClassifyPowerCall judge the result, then adds the time and address. OneAfterAnother gives that
 * single call the shape of a batch.
 */
#include "power/PowerLibrary.h"

#include <chrono>
#include <utility>

#include "common/Utf.h"

namespace zelvar {

namespace {

// The library's result codes that tell why without a detail (see zvbsdk.h).
constexpr int kResultTimeout = -4;

}  // namespace

// The reference points into `settings`, which must outlive its use.
const std::string& PowerCredentialFor(const DeviceInfo& device, const Settings& settings) {
    return IsImageVersion2(device) ? settings.powerCredentialV2 : settings.powerCredentialV1;
}

// Every other status passes: result 0 with status 2 is a success, result -4 with status 0 is not.
bool IsPowerCommandSuccess(int result, int status) {
    return result == 0 && status != 1 && status != 3;
}

PowerResult ClassifyPowerCall(int result, int status, const PowerLibraryDetail& detail) {
    PowerResult classified;
    classified.success = IsPowerCommandSuccess(result, status);
    // The status is stored only here, so a result without one means that the call returned
    // nonzero.
    if (result == 0) {
        classified.status = status;
        classified.reason = status == 1   ? PowerReason::Rejected
                            : status == 3 ? PowerReason::DeviceError
                                          : PowerReason::Ok;
        return classified;
    }
    using Outcome = PowerLibraryDetail::Outcome;
    switch (detail.outcome) {
        case Outcome::NoAnswer:
            classified.reason = PowerReason::NoAnswer;
            break;
        case Outcome::BadAnswer:
            classified.reason = PowerReason::BadAnswer;
            break;
        case Outcome::NotSent:
            classified.reason = PowerReason::SendFailed;
            classified.error = FromUtf8(detail.error);
            break;
        case Outcome::Answered:
        // Answered with a nonzero result is contradictory and is judged by the code alone, like no
        // detail: -4 becomes NoAnswer, -1 becomes SendFailed with the error "result -1".
        case Outcome::NotReported:
            // A failed call that gives no detail: only a time-out is known to have been sent.
            classified.reason =
                result == kResultTimeout ? PowerReason::NoAnswer : PowerReason::SendFailed;
            if (classified.reason == PowerReason::SendFailed) {
                classified.error = u"result " + FromUtf8(std::to_string(result));
            }
            break;
    }
    return classified;
}

PowerResult SendPowerCommand(const PowerLibraryCall& send, const DeviceInfo& device,
                             PowerAction action, const Settings& settings) {
    const std::string address = ToUtf8(device.ip);
    const std::string& credential = PowerCredentialFor(device, settings);
    // Starts at 0, so a call that returns 0 without setting a status counts as a success.
    int status = 0;
    char message[kPowerMessageBufferSize] = {};
    PowerLibraryDetail detail;
    const auto started = std::chrono::steady_clock::now();
    const int code = send(address.c_str(), static_cast<int>(action), &status, message,
                          kPowerMessageBufferSize, credential.c_str(), &detail);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    PowerResult result = ClassifyPowerCall(code, status, detail);
    // The cast drops fractions: a call of 0.9 ms is recorded as 0.
    result.elapsedMs =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    result.ip = device.ip;
    return result;
}

PowerBatchCall OneAfterAnother(PowerLibraryCall send, Settings settings) {
    // The returned function owns its copies of `send` and `settings`, so it may outlive the
    // arguments given here. An exception from `send` or `finished` leaves the remaining devices
    // unasked.
    return [send = std::move(send), settings = std::move(settings)](
               std::span<const DeviceInfo> devices, PowerAction action, int,
               const PowerBatchFinished& finished) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            finished(i, SendPowerCommand(send, devices[i], action, settings));
        }
    };
}

}  // namespace zelvar
