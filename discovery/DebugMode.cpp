#include "discovery/DebugMode.h"

#include <cstdlib>

#include "common/Utf.h"

namespace zelvar {

bool IsDebugValue(std::u16string_view value) {
    // "1" has no other case and fits the buffer, so both rules come down to equality.
    return value == u"1";
}

bool DebugModeFromEnvironment() {
    const char* value = std::getenv(kDebugVariable);
    return value != nullptr && IsDebugValue(FromUtf8(value));
}

}  // namespace zelvar
