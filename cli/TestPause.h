#pragma once

#include <string_view>

namespace zelvar::cli {

// A point where a test holds zelvar to act between two of its steps (change a file, kill the
// process) without guessing at times. Only when the environment variable ZELVAR_TEST_PAUSE_FD
// names an open socket: "POINT PID\n" goes to it, and zelvar waits for one byte back (or the
// other end to close). Without the variable nothing happens.
void PauseForTest(std::string_view point);

}  // namespace zelvar::cli
