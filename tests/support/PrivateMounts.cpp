/*
 * Wraps the Linux mount calls with which a test makes a path read-only or a file system full. The
 * process has to leave the shared mount namespace first, since later mounts would otherwise show
 * up outside it. Each function reports failure through its result.
 */
#include "tests/support/PrivateMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace zelvar::test {

namespace {

// Tries a real write. Only EROFS counts as a refusal, since an open that fails with, say, EACCES
// tells nothing about the mount. In a folder the probe is a new file, removed again if it could be
// made.
bool WritesRefused(const std::filesystem::path& target) {
    std::filesystem::path probe = target;
    int fd = -1;
    if (std::filesystem::is_directory(target)) {
        probe /= "write-probe";
        fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    } else {
        fd = open(probe.c_str(), O_WRONLY | O_CLOEXEC);
    }
    if (fd < 0) return errno == EROFS;
    close(fd);
    if (probe != target) unlink(probe.c_str());
    return false;
}

}  // namespace

bool EnterPrivateMounts() {
    // A new namespace can still pass mounts back to the one it was copied from, so the whole tree
    // is made private as well.
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool BindReadOnly(const std::filesystem::path& target) {
    const char* path = target.c_str();
    // Linux ignores MS_RDONLY while a bind mount is being made, so a second call remounts it
    // read-only.
    return mount(path, path, nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0 &&
           WritesRefused(target);
}

bool MountTmpfs(const std::filesystem::path& folder, std::uint64_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    return mount("zelvar-fault-tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                 options.c_str()) == 0;
}

bool Unmount(const std::filesystem::path& target) { return umount2(target.c_str(), 0) == 0; }

bool FillFileSystem(const std::filesystem::path& filler) {
    const int fd = open(filler.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 'F');
    bool full = false;
    for (;;) {
        const ssize_t written = write(fd, block.data(), block.size());
        if (written < 0) {
            // Only a full disk is the wanted end; another error gives false.
            full = errno == ENOSPC;
            break;
        }
        if (written == 0) break;
    }
    // A last partial block may still fit: fill byte by byte.
    while (full && write(fd, block.data(), 1) == 1) {
    }
    close(fd);
    return full;
}

}  // namespace zelvar::test
