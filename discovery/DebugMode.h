#pragma once

#include <string_view>

namespace zelvar {

// The debug switch that the window and the command line share: ZELVAR_DEBUG set to "1" raises a
// scan's answer limit and earns a warning.
inline constexpr int kNormalAnswerLimit = 10;
inline constexpr int kDebugAnswerLimit = 999;
inline constexpr char kDebugVariable[] = "ZELVAR_DEBUG";
inline constexpr char16_t kDebugWarning[] =
    u"Debug mode is enabled. Please disable it in production!";

// Whether a value of the variable turns debug mode on: one that fits a buffer of 256 wide
// characters (1 to 255 UTF-16 units) and equals "1" without regard to case.
bool IsDebugValue(std::u16string_view value);

// The variable as this process's environment holds it (UTF-8).
bool DebugModeFromEnvironment();

}  // namespace zelvar
