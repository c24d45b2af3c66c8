/*
 * Sends a point's name and the process id to a descriptor taken from the environment, then blocks
 * until a byte or end of file comes back.
 */
#include "cli/TestPause.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace zelvar::cli {

void PauseForTest(std::string_view point) {
    const char* variable = std::getenv("ZELVAR_TEST_PAUSE_FD");
    if (variable == nullptr) return;
    const std::string_view text(variable);
    int fd = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
    // The whole text must be a number: "7x" leaves `end` short of the text and is ignored like an
    // unset variable.
    if (error != std::errc() || end != text.data() + text.size() || fd < 0) return;
    const std::string line = std::string(point) + " " + std::to_string(getpid()) + "\n";
    for (std::size_t at = 0; at < line.size();) {
        const ssize_t n = write(fd, line.data() + at, line.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
    char answer = 0;
    while (read(fd, &answer, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace zelvar::cli
