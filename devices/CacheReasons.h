#pragma once

// Inside the device cache only: what a failed SQLite call or system call means for the caller.

#include <string>
#include <string_view>

#include "devices/CacheResult.h"
#include "devices/DeviceCache.h"

struct sqlite3;

namespace zelvar::cachedb {

// Writes a failure of the file at the path to the cache log, when that log is on.
void LogCache(const std::string& path, std::string_view what, std::string_view why);

CacheProblem ProblemOfErrno(int error);
// What a failed SQLite call means, from its (extended) result code and the system's error.
CacheResult ProblemOf(sqlite3* db, int rc);
// A failed row of a batch: what SQLite said about it.
CacheResult RowFailed(sqlite3* db);
// A failure that belongs to the row's values, not to the file.
bool IsRowProblem(int rc);

// Whether a file that could not be opened for writing may still be read: it may be one this user
// can only read.
bool MayReadInstead(const CacheResult& failed);

DeviceCache::WriteOutcome OutcomeOf(const CacheResult& result, std::string* why);

}  // namespace zelvar::cachedb
