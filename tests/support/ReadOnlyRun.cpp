/*
 * Runs a test body in a forked child for which one path is read-only, and carries the body's text
 * back through a pipe. The parent notes the permission bits before the fork, since the child may
 * change them on disk, and restores them once the child has ended. The child's exit code separates
 * a target that could not be made read-only from a body that ran.
 */
#include "tests/support/ReadOnlyRun.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace zelvar::test {

namespace {

constexpr int kCannot = 77;

// Target and, for a folder, every file in it, with their permission bits.
std::vector<std::pair<std::filesystem::path, mode_t>> Modes(const std::filesystem::path& target) {
    std::vector<std::pair<std::filesystem::path, mode_t>> modes;
    std::vector<std::filesystem::path> paths{target};
    if (std::filesystem::is_directory(target)) {
        for (const auto& entry : std::filesystem::directory_iterator(target)) {
            paths.push_back(entry.path());
        }
    }
    for (const auto& path : paths) {
        struct stat st {};
        // A path that stat cannot reach is left out, so a missing target gives an empty list and
        // RunWithReadOnly stops before it forks.
        if (stat(path.c_str(), &st) == 0) {
            modes.emplace_back(path, st.st_mode & 07777);
        }
    }
    return modes;
}

bool MakeReadOnly(const std::filesystem::path& target,
                  const std::vector<std::pair<std::filesystem::path, mode_t>>& modes) {
    const char* path = target.c_str();
    if (geteuid() == 0) {
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(path, path, nullptr, MS_BIND, nullptr) == 0 &&
               mount(nullptr, path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    bool done = true;
    for (const auto& [entry, mode] : modes) {
        // Clears the write bits of owner, group and others: 0644 becomes 0444, 0755 becomes 0555.
        // chmod stands before `&& done` so that it still runs for the remaining entries after a
        // failure.
        done = chmod(entry.c_str(), mode & ~0222) == 0 && done;
    }
    return done;
}

// Whatever made target read-only must hold for this process, or the test proves nothing.
bool WritesRefused(const std::filesystem::path& target) {
    int fd = -1;
    std::filesystem::path probe;
    if (std::filesystem::is_directory(target)) {
        probe = target / "probe";
        fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    } else {
        fd = open(target.c_str(), O_WRONLY);
    }
    if (fd < 0) {
        return true;
    }
    close(fd);
    if (!probe.empty()) {
        unlink(probe.c_str());
    }
    return false;
}

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so each turn carries on from `done`.
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::optional<std::string> RunWithReadOnly(const std::filesystem::path& target,
                                           const std::function<std::string()>& body) {
    const auto modes = Modes(target);
    if (modes.empty()) {
        return std::nullopt;
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        if (!MakeReadOnly(target, modes) || !WritesRefused(target)) {
            // _exit skips the exit handlers and stdio buffers inherited from the parent, which
            // would otherwise run or be flushed a second time.
            _exit(kCannot);
        }
        WriteAll(pipeFds[1], body());
        _exit(0);
    }
    // The parent's copy of the write end must be closed before reading, or read would never see
    // the end of the data.
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n = 0;
    // The pipe is drained before waitpid: a child with more text than the pipe holds would block
    // in write and never exit. After a failed fork the loop is skipped.
    while (child > 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    const bool waited = child > 0 && waitpid(child, &status, 0) == child;
    for (const auto& [entry, mode] : modes) {
        chmod(entry.c_str(), mode);
    }
    if (waited && WIFEXITED(status) && WEXITSTATUS(status) == kCannot) {
        return std::nullopt;
    }
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::string("<child failed>");
    }
    return output;
}

}  // namespace zelvar::test
