/*
 * Forks a child that takes the lock and then sleeps on a pipe, since a lock held by the test's own
 * process would not conflict with its own file locks. One pipe carries the child's '1' or '0' back
 * to the constructor, which blocks until it arrives; the other stays open as long as the object
 * lives, and closing it ends the child.
 */
#include "tests/support/LockingProcess.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zelvar::test {

namespace {

bool TakeLock(const std::filesystem::path& db, LockingProcess::Kind kind) {
    if (kind == LockingProcess::Kind::WholeFileLock) {
        const int fd = open(db.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;  // to the end of the file and beyond
        // F_SETLK does not wait, so a lock held elsewhere makes this fail at once. The descriptor
        // stays open on purpose: closing it would drop the lock.
        return fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
    }
    const char* sql = kind == LockingProcess::Kind::IdleReader
                          ? "SELECT COUNT(*) FROM DEVICEINFO;"
                          : "BEGIN EXCLUSIVE; INSERT OR REPLACE INTO DEVICEINFO(SN,IP) "
                            "VALUES('uncommitted','0.0.0.0');";
    sqlite3* connection = nullptr;  // left open: the process ends without committing
    return sqlite3_open_v2(db.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
           sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

LockingProcess::LockingProcess(const std::filesystem::path& db, Kind kind) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0) {
        return;
    }
    if (pipe(release) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    m_child = fork();
    if (m_child == 0) {
        close(ready[0]);
        // While the child kept its own copy of this write end, its read below would never see the
        // end of the pipe.
        close(release[1]);
        const char answer = TakeLock(db, kind) ? '1' : '0';
        (void)!write(ready[1], &answer, 1);
        char ignored;
        (void)!read(release[0], &ignored, 1);  // returns when the parent lets go or dies
        // Skips the exit handlers and buffered output that fork copied from the parent.
        _exit(0);
    }
    // With this copy closed, a child that dies before answering makes the read return 0, and
    // m_locked stays false instead of the constructor hanging.
    close(ready[1]);
    close(release[0]);
    m_release = release[1];
    char answer = '0';
    m_locked = m_child > 0 && read(ready[0], &answer, 1) == 1 && answer == '1';
    close(ready[0]);
}

LockingProcess::~LockingProcess() {
    if (m_release >= 0) {
        // Must come before waitpid, because the child exits only when this end closes.
        close(m_release);
    }
    if (m_child > 0) {
        int status = 0;
        waitpid(m_child, &status, 0);
    }
}

}  // namespace zelvar::test
