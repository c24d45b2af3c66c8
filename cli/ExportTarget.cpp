/*
 * Checks a target and writes a whole export to it in one call. WriteExportFile sends a device or
 * pipe to WriteDirectly and a regular or missing file to WriteThroughTemporary, which leaves the
 * old file alone until a complete copy can be renamed over it. Both writers close their descriptor
 * before they return and put the reason for a failure, built from errno, in problem. The writing
 * side does not call ExportRefusal, so it has to be asked beforehand.
 */
#include "cli/ExportTarget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zelvar::cli {

namespace {

// The length is given because the header ends in a NUL that counts: built from the literal alone,
// the view would stop at 15 bytes instead of 16.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};
constexpr char kCacheRefusal[] = "is the cache in use; export writes a copy elsewhere";

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsCacheFile(const struct stat& target, const std::string& cachePath) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        struct stat file {};
        if (stat((cachePath + suffix).c_str(), &file) == 0 && SameFile(file, target)) {
            return true;
        }
    }
    return false;
}

bool StartsAsSqlite(int fd) {
    char head[kSqliteHeader.size()];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return std::string_view(head, sizeof head) == kSqliteHeader;
}

bool IsSqliteFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const bool sqlite = StartsAsSqlite(fd);
    close(fd);
    return sqlite;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads errno, so it has to run before any call that may change it; the writers below build the
// message right after the failing call.
std::string Because(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool WriteDirectly(const std::string& target, std::string_view bytes, std::string& problem) {
    const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        problem = Because("cannot open it");
        return false;
    }
    const bool written = WriteAll(fd, bytes);
    if (!written) {
        problem = Because("cannot write it");
    }
    // close stands first so that it runs even after a failed write, whose message then stays in
    // place.
    if (close(fd) != 0 && written) {
        problem = Because("cannot close it");
        return false;
    }
    return written;
}

bool WriteThroughTemporary(const std::string& target, std::string_view bytes,
                           std::string& problem) {
    // A link is followed: the file it names gets the export, the link stays.
    std::error_code error;
    std::filesystem::path real = target;
    // Only a link to something that exists is resolved. A dangling one keeps its own path, so the
    // rename replaces the link itself.
    if (std::filesystem::is_symlink(real, error) && std::filesystem::exists(real, error)) {
        real = std::filesystem::canonical(real, error);
    }
    const std::filesystem::path folder =
        real.has_parent_path() ? real.parent_path() : std::filesystem::path(".");
    std::string temporary = (folder / ("." + real.filename().string() + ".zelvar-XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        problem = Because("cannot make a file in its folder");
        return false;
    }
    // The new file gets the old one's permissions, or those a new file would get.
    mode_t mode = 0;
    struct stat old {};
    if (stat(real.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        // umask can be read only by setting it, so it is set and put straight back. With a mask of
        // 022 the mode is 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool done = WriteAll(fd, bytes);
    if (!done) {
        problem = Because("cannot write it");
    } else if (fchmod(fd, mode) != 0 || fsync(fd) != 0) {
        problem = Because("cannot write it");
        done = false;
    }
    if (close(fd) != 0 && done) {
        problem = Because("cannot close it");
        done = false;
    }
    // done is tested first, so a copy that failed in writing, syncing or closing never replaces
    // the target.
    if (done && rename(temporary.c_str(), real.c_str()) != 0) {
        problem = Because("cannot put it in place");
        done = false;
    }
    if (!done) {
        unlink(temporary.c_str());
    }
    return done;
}

// A -wal or -shm file the cache has not made yet is still its own: SQLite would read it.
bool NamesCacheFile(const std::string& target, const std::string& cachePath) {
    // weakly_canonical resolves the part of a path that exists and tidies the rest, so a name can
    // be compared before its file is made: /data/old/../site.db-wal matches the cache
    // /data/site.db if /data/old is a plain folder. An error on either side counts as no match.
    std::error_code error;
    const std::filesystem::path path = std::filesystem::weakly_canonical(target, error);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code cacheError;
        if (!error && path == std::filesystem::weakly_canonical(cachePath + suffix, cacheError) &&
            !cacheError) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string ExportRefusal(const std::string& target, const std::string& cachePath) {
    if (target != "-" && NamesCacheFile(target, cachePath)) {
        return kCacheRefusal;
    }
    struct stat file {};
    const bool exists =
        target == "-" ? fstat(STDOUT_FILENO, &file) == 0 : stat(target.c_str(), &file) == 0;
    if (!exists) {
        return "";
    }
    if (IsCacheFile(file, cachePath)) {
        return kCacheRefusal;
    }
    if (S_ISDIR(file.st_mode)) {
        return "is a folder";
    }
    if (S_ISREG(file.st_mode) &&
        (target == "-" ? StartsAsSqlite(STDOUT_FILENO) : IsSqliteFile(target))) {
        return "is a SQLite database; export does not write over one";
    }
    return "";
}

// A target of "-" has no special meaning here, unlike in ExportRefusal: it would be a file of that
// name.
bool WriteExportFile(const std::string& target, std::string_view bytes, std::string& problem) {
    struct stat file {};
    if (stat(target.c_str(), &file) == 0 && !S_ISREG(file.st_mode)) {
        return WriteDirectly(target, bytes, problem);
    }
    return WriteThroughTemporary(target, bytes, problem);
}

}  // namespace zelvar::cli
