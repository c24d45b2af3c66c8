/*
 * Decides whether an export may go to a target, and writes it there piece by piece. ExportRefusal
 * only looks and changes nothing; ExportFile does not call it, so it has to be asked before Open.
 * Open picks one of two routes, and an empty m_temporary marks the direct one for Commit and the
 * destructor. On the other route the bytes gather in a temporary file that Commit renames over the
 * target. The first write error is kept in m_error until Commit reports it.
 */
#include "cli/ExportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zelvar::cli {

namespace {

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

// pread takes its own offset, so the position of the descriptor, which may be stdout, does not
// move. A file shorter than 16 bytes ends the loop with 0 and a pipe with an error; both count as
// no database.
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
    // O_NONBLOCK keeps the open from hanging should a pipe have taken the name since the caller's
    // stat.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const bool sqlite = StartsAsSqlite(fd);
    close(fd);
    return sqlite;
}

// stdout is mostly opened write-only (> and >> alike), so its own descriptor cannot be read: the
// file behind it is opened again for reading, checked to be the same file.
bool StdoutStartsAsSqlite(const struct stat& out) {
    if (StartsAsSqlite(STDOUT_FILENO)) {
        return true;
    }
    const int fd = open("/proc/self/fd/1", O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat again {};
    const bool sqlite = fstat(fd, &again) == 0 && SameFile(again, out) && StartsAsSqlite(fd);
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
                // A write of 0 bytes sets no errno. ExportFile::Write stores errno in m_error,
                // where 0 means no failure, so a real code is needed here.
                errno = EIO;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string Because(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A -wal or -shm file the cache has not made yet is still its own: SQLite would read it.
bool NamesCacheFile(const std::string& target, const std::string& cachePath) {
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
    // Names are compared first, as this also catches a file that does not exist yet; the device
    // and inode check below needs an existing file but sees through hard links.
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
        (target == "-" ? StdoutStartsAsSqlite(file) : IsSqliteFile(target))) {
        return "is a SQLite database; export does not write over one";
    }
    return "";
}

ExportFile::~ExportFile() {
    if (m_fd >= 0) close(m_fd);
    // m_temporary is set only once mkstemp has made the file and cleared once the rename is done,
    // so this removes just what was left uncommitted.
    if (!m_temporary.empty()) unlink(m_temporary.c_str());
}

bool ExportFile::Open(const std::string& target, std::string& problem) {
    struct stat file {};
    if (stat(target.c_str(), &file) == 0 && !S_ISREG(file.st_mode)) {
        // A device such as /dev/null, or a pipe, takes the bytes as they come.
        m_fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (m_fd < 0) {
            problem = Because("cannot open it");
            return false;
        }
        return true;
    }
    // A link is followed: the file it names gets the export, the link stays.
    std::error_code error;
    std::filesystem::path real = target;
    if (std::filesystem::is_symlink(real, error) && std::filesystem::exists(real, error)) {
        real = std::filesystem::canonical(real, error);
    }
    const std::filesystem::path folder =
        real.has_parent_path() ? real.parent_path() : std::filesystem::path(".");
    // rename works only within one file system, hence the target's own folder: data/list.csv gets
    // data/.list.csv.zelvar- and six characters chosen by mkstemp.
    std::string temporary = (folder / ("." + real.filename().string() + ".zelvar-XXXXXX")).string();
    m_fd = mkstemp(temporary.data());
    if (m_fd < 0) {
        problem = Because("cannot make a file in its folder");
        return false;
    }
    m_temporary = temporary;
    m_real = real.string();
    // The new file gets the old one's permissions, or those a new file would get.
    struct stat old {};
    if (stat(real.c_str(), &old) == 0) {
        m_mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        m_mode = 0666 & ~mask;
    }
    return true;
}

bool ExportFile::Write(std::string_view bytes) {
    // After a failure later pieces are dropped, so the first error is the one kept.
    if (m_error == 0 && !WriteAll(m_fd, bytes)) m_error = errno;
    return m_error == 0;
}

bool ExportFile::Commit(std::string& problem) {
    bool done = m_error == 0;
    if (!done) {
        // Calls since the failed write may have changed errno, which Because reads.
        errno = m_error;
        problem = Because("cannot write it");
    } else if (!m_temporary.empty() && (fchmod(m_fd, m_mode) != 0 || fsync(m_fd) != 0)) {
        problem = Because("cannot write it");
        done = false;
    }
    const int closed = close(m_fd);
    // Keeps the destructor from closing a number that may by then belong to another file.
    m_fd = -1;
    if (closed != 0 && done) {
        problem = Because("cannot close it");
        done = false;
    }
    if (done && !m_temporary.empty()) {
        if (rename(m_temporary.c_str(), m_real.c_str()) != 0) {
            problem = Because("cannot put it in place");
            done = false;
        } else {
            m_temporary.clear();
        }
    }
    return done;
}

bool WriteExportFile(const std::string& target, std::string_view bytes, std::string& problem) {
    ExportFile file;
    return file.Open(target, problem) && file.Write(bytes) && file.Commit(problem);
}

}  // namespace zelvar::cli
