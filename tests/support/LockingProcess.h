#pragma once

#include <sys/types.h>

#include <filesystem>

namespace zelvar::test {

// Another process that holds a database file open, or locked, until this object goes.
class LockingProcess {
public:
    enum class Kind {
        // An SQLite connection inside BEGIN EXCLUSIVE, with an uncommitted row of its own.
        SqliteWriteTransaction,
        // A plain write lock over the whole file, as any program may take it.
        WholeFileLock,
        // An SQLite connection left open after a read, as a database browser leaves it.
        IdleReader,
    };

    LockingProcess(const std::filesystem::path& db, Kind kind);
    ~LockingProcess();
    LockingProcess(const LockingProcess&) = delete;
    LockingProcess& operator=(const LockingProcess&) = delete;

    // True once the other process holds the file.
    bool Locked() const { return m_locked; }

private:
    pid_t m_child = -1;
    int m_release = -1;
    bool m_locked = false;
};

}  // namespace zelvar::test
