/*
 * Gives each power reason two texts: a fixed name for the history and the log, and an English
 * sentence for people. Neither switch has a default, so a compiler that warns about unhandled
 * enumerators can point out a new reason; the returns after them serve values outside the enum.
 */
#include "power/PowerReason.h"

#include <string>

namespace zelvar {

std::string_view PowerReasonName(PowerReason reason) {
    switch (reason) {
        case PowerReason::Ok:
            return "ok";
        case PowerReason::NoAnswer:
            return "no-answer";
        case PowerReason::Rejected:
            return "rejected";
        case PowerReason::DeviceError:
            return "device-error";
        case PowerReason::BadAnswer:
            return "bad-answer";
        case PowerReason::SendFailed:
            return "send-failed";
        case PowerReason::UnknownDevice:
            return "unknown-device";
    }
    return "unknown";
}

std::u16string PowerReasonWords(PowerReason reason, int status, std::u16string_view error) {
    switch (reason) {
        case PowerReason::Ok:
            return u"The device carried out the command";
        case PowerReason::NoAnswer:
            // The 3 s is plain text, not read from a setting, so it has to be changed by hand
            // along with the time limit.
            return u"No answer within 3 s";
        case PowerReason::Rejected:
            return u"The device refused the credential (check the image version)";
        case PowerReason::DeviceError: {
            // The number holds only ASCII digits and perhaps a minus sign, so widening it
            // character by character gives correct UTF-16.
            const std::string number = std::to_string(status);
            return u"The device reported an error (status " +
                   std::u16string(number.begin(), number.end()) + u")";
        }
        case PowerReason::BadAnswer:
            return u"The device sent an answer that could not be read";
        case PowerReason::SendFailed:
            return u"The request could not be sent: " + std::u16string(error);
        case PowerReason::UnknownDevice:
            return u"The device is no longer known";
    }
    return {};
}

}  // namespace zelvar
