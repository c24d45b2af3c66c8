#pragma once

#include <string>

namespace zelvar {

// Why an operation on the device cache did not do its work.
enum class CacheProblem {
    None,
    Missing,       // no such file (a reader never creates one), or no such folder
    Folder,        // the path names a folder
    NotADatabase,  // the file is not an SQLite database, or DEVICEINFO is not a table
    Busy,          // another connection held the file for the whole busy timeout
    NoPermission,  // the file or its folder cannot be read or written by this user
    Full,          // the disk or the file system is full
    Damaged,       // the database file is corrupt
    TooNew,        // written by a newer release whose schema this one does not know
    TimeLimit,     // a read took longer than its time limit
    Failed,        // anything else; the detail says what
};

// The outcome of one cache operation: true when it did its work. On failure the problem says why
// in a form a program can act on, the detail what SQLite or the system said.
struct CacheResult {
    CacheProblem problem = CacheProblem::None;
    std::string detail;

    static CacheResult Ok() { return {}; }
    static CacheResult Fail(CacheProblem problem, std::string detail = {}) {
        return {problem, std::move(detail)};
    }

    explicit operator bool() const { return problem == CacheProblem::None; }
    // The reason in words for a person: "no such file", "not a database", ...; with the detail
    // when it adds something.
    std::string Reason() const;
};

}  // namespace zelvar
