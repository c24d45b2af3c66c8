#pragma once

#include <chrono>
#include <cstdlib>

namespace zelvar::test {

// Upper bounds of the documented time limits: the limit plus a margin for a loaded two-core
// machine (ctest -j2). The sanitizer builds run the same code several times slower, so
// scripts/run-sanitizers.sh sets ZELVAR_TEST_TIME_SCALE, which multiplies the margins. The limits
// themselves are not scaled: the code under test keeps them by the same clock. Unset, unreadable
// or below 1, the scale is 1.
inline double TimeScale() {
    const char* text = std::getenv("ZELVAR_TEST_TIME_SCALE");
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    return end != text && scale > 1.0 ? scale : 1.0;
}

// `limit` plus `margin` times the scale.
inline std::chrono::milliseconds LimitWithMargin(std::chrono::milliseconds limit,
                                                 std::chrono::milliseconds margin) {
    return limit + std::chrono::milliseconds(
                       static_cast<long long>(static_cast<double>(margin.count()) * TimeScale()));
}

// Milliseconds as a plain number, for messages.
template <typename Rep, typename Period>
long long Millis(std::chrono::duration<Rep, Period> d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace zelvar::test
