/*
 * Sorts failures of SQLite and of the system into CacheProblem values, then turns those into words
 * or decisions. ProblemOf goes by the result code and asks ProblemOfErrno where that code only
 * says that opening or I/O failed. The CacheResult it builds feeds Reason for people, and
 * MayReadInstead and OutcomeOf for the program. RowFailed reads the error the connection still
 * holds, so it has to run before another call on that connection replaces it.
 */
#include "devices/CacheReasons.h"

#include <sqlite3.h>

#include <cerrno>

#include "common/Log.h"

namespace zelvar {

// The detail follows the fixed words in brackets: Full with the detail "disk full" gives "no space
// left on the disk (disk full)". None and Folder drop the detail, and Failed uses it alone, having
// no better words of its own.
std::string CacheResult::Reason() const {
    const char* words = "";
    switch (problem) {
        case CacheProblem::None:
            return "done";
        case CacheProblem::Missing:
            words = "no such file";
            break;
        case CacheProblem::Folder:
            return "is a folder";
        case CacheProblem::NotADatabase:
            words = "not a device cache";
            break;
        case CacheProblem::Busy:
            words = "busy: another program holds it locked";
            break;
        case CacheProblem::NoPermission:
            words = "permission denied";
            break;
        case CacheProblem::Full:
            words = "no space left on the disk";
            break;
        case CacheProblem::Damaged:
            words = "the file is damaged";
            break;
        case CacheProblem::TooNew:
            words = "written by a newer release";
            break;
        case CacheProblem::TimeLimit:
            words = "reading took too long";
            break;
        case CacheProblem::Failed:
            return detail.empty() ? "failed" : detail;
    }
    return detail.empty() ? words : std::string(words) + " (" + detail + ")";
}

namespace cachedb {

void LogCache(const std::string& path, std::string_view what, std::string_view why) {
    if (LogEnabled(LogCategory::Cache)) {
        WriteLog(LogCategory::Cache,
                 "cache " + LogField(path) + ": " + std::string(what) + ": " + LogField(why));
    }
}

CacheProblem ProblemOfErrno(int error) {
    switch (error) {
        case ENOENT:
        // ENOTDIR means that a part of the path used as a folder is something else, so nothing can
        // exist below it.
        case ENOTDIR:
            return CacheProblem::Missing;
        case EISDIR:
            return CacheProblem::Folder;
        case EACCES:
        case EPERM:
        case EROFS:
            return CacheProblem::NoPermission;
        case ENOSPC:
        case EDQUOT:
            return CacheProblem::Full;
        default:
            return CacheProblem::Failed;
    }
}

CacheResult ProblemOf(sqlite3* db, int rc) {
    // Without a connection there is only the general text for the code and no system error. A
    // failed open then ends as Failed, since ProblemOfErrno(0) takes its default branch.
    std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int systemError = db != nullptr ? sqlite3_system_errno(db) : 0;
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xFF is 5, SQLITE_BUSY. One case thus covers all the variants.
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return CacheResult::Fail(CacheProblem::Busy, detail);
        case SQLITE_NOTADB:
            return CacheResult::Fail(CacheProblem::NotADatabase, detail);
        case SQLITE_CORRUPT:
            return CacheResult::Fail(CacheProblem::Damaged, detail);
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_READONLY:
            return CacheResult::Fail(CacheProblem::NoPermission, detail);
        case SQLITE_FULL:
            return CacheResult::Fail(CacheProblem::Full, detail);
        case SQLITE_INTERRUPT:
            return CacheResult::Fail(CacheProblem::TimeLimit, detail);
        case SQLITE_CANTOPEN:
        case SQLITE_IOERR: {
            const CacheProblem problem = ProblemOfErrno(systemError);
            if (problem != CacheProblem::Failed) return CacheResult::Fail(problem, detail);
            return CacheResult::Fail(CacheProblem::Failed, detail);
        }
        default:
            return CacheResult::Fail(CacheProblem::Failed, detail);
    }
}

// These codes concern the bound values or parameters of one statement, so the next row may still
// succeed. ApplyOn uses this to choose between dropping one operation and failing the batch.
bool IsRowProblem(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_CONSTRAINT:
        case SQLITE_TOOBIG:
        case SQLITE_MISMATCH:
        case SQLITE_RANGE:
            return true;
        default:
            return false;
    }
}

CacheResult RowFailed(sqlite3* db) {
    const int rc = sqlite3_extended_errcode(db);
    // These three codes are no errors, and SQLite's message for them would not explain a failure,
    // so a fixed text is given.
    return rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW
               ? CacheResult::Fail(CacheProblem::Failed, "a value could not be written")
               : ProblemOf(db, rc);
}

bool MayReadInstead(const CacheResult& failed) {
    return failed.problem == CacheProblem::NoPermission ||
           failed.problem == CacheProblem::Missing || failed.problem == CacheProblem::Failed;
}

// `why` may be null and is left untouched on success. Busy stays apart from Failed, so that a
// caller can tell a held lock from other trouble.
DeviceCache::WriteOutcome OutcomeOf(const CacheResult& result, std::string* why) {
    if (result) return DeviceCache::WriteOutcome::Written;
    if (why != nullptr) *why = result.Reason();
    return result.problem == CacheProblem::Busy ? DeviceCache::WriteOutcome::Busy
                                                : DeviceCache::WriteOutcome::Failed;
}

}  // namespace cachedb

}  // namespace zelvar
