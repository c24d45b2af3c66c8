/*
 * Counts how often SQLite opens a main database file by registering a file layer of its own as the
 * default. Each call is forwarded to the previous default layer, kept in g_inner, and only opens
 * are looked at on the way. The constructor installs the layer and resets the count; the
 * destructor puts the previous default back. The state is global to the process, hence the limit
 * to one object.
 */
#include "tests/support/CountedOpens.h"

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>

namespace zelvar::test {
namespace {

std::atomic<int> g_opens{0};
sqlite3_vfs g_counting{};
// Null while no CountedOpens lives, which is also how the constructor detects a second one.
sqlite3_vfs* g_inner = nullptr;

int CountingOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                 int* outFlags) {
    // Counted before the open is tried, so failed attempts count too.
    if ((flags & SQLITE_OPEN_MAIN_DB) != 0) ++g_opens;
    // The inner layer fills `file` with its own methods, so later reads and writes bypass this
    // layer.
    return g_inner->xOpen(g_inner, name, file, flags, outFlags);
}

// The layer below answers every other call itself: they get its own structure.
int CountingDelete(sqlite3_vfs*, const char* name, int syncDir) {
    return g_inner->xDelete(g_inner, name, syncDir);
}
int CountingAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
    return g_inner->xAccess(g_inner, name, flags, result);
}
int CountingFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_inner->xFullPathname(g_inner, name, size, out);
}
int CountingRandomness(sqlite3_vfs*, int size, char* out) {
    return g_inner->xRandomness(g_inner, size, out);
}
int CountingSleep(sqlite3_vfs*, int microseconds) { return g_inner->xSleep(g_inner, microseconds); }
int CountingCurrentTime(sqlite3_vfs*, double* now) { return g_inner->xCurrentTime(g_inner, now); }
int CountingGetLastError(sqlite3_vfs*, int size, char* out) {
    return g_inner->xGetLastError != nullptr ? g_inner->xGetLastError(g_inner, size, out) : 0;
}
int CountingCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) {
    return g_inner->xCurrentTimeInt64(g_inner, now);
}

}  // namespace

CountedOpens::CountedOpens() {
    if (g_inner != nullptr) throw std::logic_error("one CountedOpens at a time");
    sqlite3_initialize();
    g_inner = sqlite3_vfs_find(nullptr);
    if (g_inner == nullptr) throw std::runtime_error("no SQLite file layer");
    g_counting = sqlite3_vfs{};
    // SQLite looks at xCurrentTimeInt64 only from version 2 on.
    g_counting.iVersion = 2;
    // SQLite allocates the file object by this size, and the inner layer builds its own structure
    // in it.
    g_counting.szOsFile = g_inner->szOsFile;
    g_counting.mxPathname = g_inner->mxPathname;
    g_counting.zName = "zelvar-counted-opens";
    g_counting.xOpen = &CountingOpen;
    g_counting.xDelete = &CountingDelete;
    g_counting.xAccess = &CountingAccess;
    g_counting.xFullPathname = &CountingFullPathname;
    g_counting.xRandomness = &CountingRandomness;
    g_counting.xSleep = &CountingSleep;
    g_counting.xCurrentTime = &CountingCurrentTime;
    g_counting.xGetLastError = &CountingGetLastError;
    g_counting.xCurrentTimeInt64 = &CountingCurrentTimeInt64;
    g_opens = 0;
    sqlite3_vfs_register(&g_counting, 1);
}

// Close connections opened through this layer first: their later calls would still go through
// g_inner, which is null from here on.
CountedOpens::~CountedOpens() {
    sqlite3_vfs_unregister(&g_counting);
    sqlite3_vfs_register(g_inner, 1);
    g_inner = nullptr;
}

int CountedOpens::Count() const { return g_opens; }

}  // namespace zelvar::test
