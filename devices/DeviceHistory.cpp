/*
 * Appends entries about device actions to the HISTORY table of an SQLite database and reads them
 * back. A caller starts from HistoryAuthor::Entry, lets the describing functions fill in the
 * device's part, and hands a batch to WriteHistory. That creates the table if needed, inserts
 * through one reused statement and then prunes a bounded number of old rows, all on the caller's
 * connection. ReadHistory instead opens its own session on a path, builds a query from the filter
 * and passes row after row to the visitor.
 */
#include "devices/DeviceHistory.h"

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <memory>

#include "common/Utf.h"
#include "devices/CacheConnection.h"
#include "devices/CacheReasons.h"
#include "devices/DeviceCache.h"

namespace zelvar {

namespace {

// Older releases check only DEVICEINFO and PRAGMA user_version, both left alone: the table is
// added without a new schema version, so that they still open the file.
constexpr const char* kCreateHistory =
    "CREATE TABLE IF NOT EXISTS HISTORY(ID INTEGER PRIMARY KEY,TIME INT NOT NULL,USER TEXT,"
    "HOST TEXT,PROGRAM TEXT,VERSION TEXT,ACTION TEXT NOT NULL,SN TEXT,IP TEXT,OUTCOME TEXT,"
    "REASON TEXT,DETAIL TEXT,MS INT);"
    "CREATE INDEX IF NOT EXISTS HISTORY_SN ON HISTORY(SN,TIME);"
    "CREATE INDEX IF NOT EXISTS HISTORY_TIME ON HISTORY(TIME);";
// ID is left out, so SQLite numbers the row itself. The column order is that of the bind indexes 1
// to 12 in WriteHistory.
constexpr const char* kInsert =
    "INSERT INTO HISTORY(TIME,USER,HOST,PROGRAM,VERSION,ACTION,SN,IP,OUTCOME,REASON,DETAIL,MS) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?);";
// The oldest entries first, a step at a time, each by its index.
constexpr const char* kPruneByAge =
    "DELETE FROM HISTORY WHERE ID IN (SELECT ID FROM HISTORY WHERE TIME<?1 ORDER BY TIME "
    "LIMIT ?2);";
// Entry numbers only grow (the oldest go first), so the newest `max` numbers hold at most `max`
// entries, without counting the table.
constexpr const char* kPruneByCount =
    "DELETE FROM HISTORY WHERE ID IN (SELECT ID FROM HISTORY WHERE ID<=(SELECT MAX(ID) FROM "
    "HISTORY)-?1 ORDER BY ID LIMIT ?2);";
// Lets ReadHistory tell a file without the table from a query that failed.
constexpr const char* kHasTable =
    "SELECT 1 FROM sqlite_schema WHERE type='table' AND name='HISTORY'";
// ReadHistory reads these by position, 0 to 12, so a column added or moved here must be changed
// there too.
constexpr const char* kColumns =
    "SELECT ID,TIME,USER,HOST,PROGRAM,VERSION,ACTION,SN,IP,OUTCOME,REASON,DETAIL,MS FROM HISTORY";

// Entries deleted per write beyond twice those written: retention catches up with a lowered
// setting within a few writes, and no single write takes long.
constexpr int64_t kPruneStep = 64;

constexpr int64_t kMsPerDay = 86400000;

using cachedb::BindText;
using cachedb::Statement;

// What SQLite said, marked as the history's.
CacheResult Problem(sqlite3* db, int rc) {
    CacheResult result = cachedb::ProblemOf(db, rc);
    result.detail = "history: " + result.detail;
    return result;
}

// Why the last call on the connection failed, marked as the history's.
CacheResult LastProblem(sqlite3* db) { return Problem(db, sqlite3_extended_errcode(db)); }

// Copies the bytes, because SQLite's own buffer for a column lasts only until the statement steps
// on, is reset or finalized.
std::string ColumnText(sqlite3_stmt* stmt, int column) {
    return std::string(cachedb::ColumnBytes(stmt, column));
}

// Wall-clock time: after the clock is set back, a later entry can carry a smaller time than an
// earlier one.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// For statements that return no rows: any result but SQLITE_DONE is a problem. The statement is
// left stepped, so whoever runs it again must reset it first.
CacheResult Run(sqlite3* db, sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) return Problem(db, rc);
    return CacheResult::Ok();
}

// The two limits work independently, and zero or less switches one off. Each may delete up to
// `step` rows, so one call removes at most twice that.
CacheResult Prune(sqlite3* db, const HistoryRetention& retention, int64_t step) {
    if (retention.days > 0) {
        const Statement byAge = cachedb::Prepare(db, kPruneByAge);
        if (!byAge) return LastProblem(db);
        // With 365 days the cutoff lies 31,536,000,000 ms before now; an entry exactly at the
        // cutoff stays.
        sqlite3_bind_int64(byAge.get(), 1, NowMs() - int64_t(retention.days) * kMsPerDay);
        sqlite3_bind_int64(byAge.get(), 2, step);
        if (CacheResult pruned = Run(db, byAge.get()); !pruned) return pruned;
    }
    if (retention.max > 0) {
        const Statement byCount = cachedb::Prepare(db, kPruneByCount);
        if (!byCount) return LastProblem(db);
        // With a highest ID of 1500 and a max of 1000, IDs up to 500 may go. Gaps in the numbers
        // only mean that fewer than max remain.
        sqlite3_bind_int64(byCount.get(), 1, retention.max);
        sqlite3_bind_int64(byCount.get(), 2, step);
        if (CacheResult pruned = Run(db, byCount.get()); !pruned) return pruned;
    }
    return CacheResult::Ok();
}

}  // namespace

HistoryAuthor HistoryAuthor::ThisProcess(std::string program, std::string version) {
    HistoryAuthor author;
    author.program = std::move(program);
    author.version = std::move(version);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with a null result, so both are checked. On either failure,
    // a buffer too small included, the numeric ID stands in for the name.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        // The name points into `buffer`, so it is copied while that still lives.
        author.user = found->pw_name;
    } else {
        author.user = std::to_string(geteuid());
    }
    char host[HOST_NAME_MAX + 1] = {};
    // The last byte is held back and stays zero, so the name is terminated even if it was cut off.
    // On failure the host stays empty.
    if (gethostname(host, sizeof host - 1) == 0) author.host = host;
    return author;
}

// Copies the author's texts, so one author can serve many entries. The time is that of this call,
// not of the later write.
HistoryEntry HistoryAuthor::Entry(std::string action) const {
    HistoryEntry entry;
    entry.timeMs = NowMs();
    entry.user = user;
    entry.host = host;
    entry.program = program;
    entry.version = version;
    entry.action = std::move(action);
    return entry;
}

const char* ScanStoreAction(const DeviceInfo* before, const DeviceInfo& after) {
    if (before == nullptr) return HistoryAction::kScanAdded;
    // Tags and last activity are not compared: a difference in them alone gives no entry.
    const bool changed = before->ip != after.ip || before->model != after.model ||
                         before->manufacturer != after.manufacturer ||
                         before->agentVersion != after.agentVersion;
    return changed ? HistoryAction::kScanChanged : nullptr;
}

void DescribeScanStore(HistoryEntry& entry, const DeviceInfo* before, const DeviceInfo& after) {
    entry.sn = ToUtf8(after.sn);
    entry.ip = ToUtf8(after.ip);
    entry.outcome = "ok";
    if (before != nullptr) {
        // The order is address, model, manufacturer, agent version. Empty texts still leave their
        // spaces, so the detail cannot be split reliably at blanks.
        entry.detail = "was " + ToUtf8(before->ip) + " " + ToUtf8(before->model) + " " +
                       ToUtf8(before->manufacturer) + " " + ToUtf8(before->agentVersion);
    }
}

void DescribeScanRemoval(HistoryEntry& entry, const DeviceInfo& removed) {
    entry.sn = ToUtf8(removed.sn);
    entry.ip = ToUtf8(removed.ip);
    entry.outcome = "ok";
    entry.reason = "not heard";
}

std::string TagChangeDetail(std::u16string_view before, std::u16string_view after) {
    const auto quoted = [](std::u16string_view text) {
        std::string out = "\"";
        for (const char c : ToUtf8(text)) {
            // Tags a"b come out as "a\"b", so the closing quote stays recognisable. Going byte by
            // byte is sound, as UTF-8 uses no byte below 0x80 inside a longer character.
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        return out + "\"";
    };
    return "old " + quoted(before) + " new " + quoted(after);
}

CacheResult WriteHistory(sqlite3* db, std::span<const HistoryEntry> entries,
                         const HistoryRetention& retention) {
    // Without entries nothing is touched: no table is created and no old entry pruned.
    if (entries.empty()) return CacheResult::Ok();
    if (CacheResult created = cachedb::Exec(db, kCreateHistory); !created) {
        created.detail = "history: " + created.detail;
        return created;
    }
    // Has to follow the creation above, since SQLite cannot prepare an insert into a table that
    // does not exist.
    const Statement insert = cachedb::Prepare(db, kInsert);
    if (!insert) return LastProblem(db);
    sqlite3_stmt* stmt = insert.get();
    for (const HistoryEntry& entry : entries) {
        // Run leaves the statement stepped, and SQLite refuses new bindings until it is reset.
        sqlite3_reset(stmt);
        // A text too long for the file is refused here rather than stored as nothing.
        const bool bound = sqlite3_bind_int64(stmt, 1, entry.timeMs) == SQLITE_OK &&
                           BindText(stmt, 2, entry.user) && BindText(stmt, 3, entry.host) &&
                           BindText(stmt, 4, entry.program) && BindText(stmt, 5, entry.version) &&
                           BindText(stmt, 6, entry.action) && BindText(stmt, 7, entry.sn) &&
                           BindText(stmt, 8, entry.ip) && BindText(stmt, 9, entry.outcome) &&
                           BindText(stmt, 10, entry.reason) && BindText(stmt, 11, entry.detail) &&
                           (entry.durationMs ? sqlite3_bind_int64(stmt, 12, *entry.durationMs)
                                             : sqlite3_bind_null(stmt, 12)) == SQLITE_OK;
        // The chain stops at the first binding that fails, so the connection's last error is still
        // that one's.
        if (!bound) return LastProblem(db);
        if (CacheResult inserted = Run(db, stmt); !inserted) return inserted;
    }
    // One entry gives a step of 66, ten entries 84, for each of the two limits.
    return Prune(db, retention, kPruneStep + 2 * static_cast<int64_t>(entries.size()));
}

CacheResult ReadHistory(const std::string& path, const HistoryFilter& filter,
                        const std::function<bool(const HistoryEntry&)>& visit) {
    // Opened and checked as every reader of the cache does (read-only, views and triggers off,
    // a newer schema refused).
    cachedb::Session session;
    bool devices = false;
    if (CacheResult opened =
            cachedb::OpenForReading(path, DeviceCache::kDefaultBusyTimeout, session, devices);
        !opened) {
        return opened;
    }
    const cachedb::Connection& db = session.db;
    // The entries go to a caller who takes the time it takes.
    cachedb::NoTimeLimit(db.get());
    int rc = SQLITE_OK;
    {
        // Scoped so that this probe is finalized before the main query is prepared.
        const Statement has = cachedb::Prepare(db.get(), kHasTable);
        if (!has) return LastProblem(db.get());
        rc = sqlite3_step(has.get());
        if (rc == SQLITE_DONE) return CacheResult::Ok();
        if (rc != SQLITE_ROW) return Problem(db.get(), rc);
    }
    // Fixed fragments only; every value is bound.
    std::string sql = kColumns;
    // Always true, so that each condition below can start with AND whichever others are present.
    sql += " WHERE 1";
    // The numbers are fixed, so a parameter keeps its index when others are left out: with only an
    // action and a limit, the query holds ?4 and ?6.
    if (filter.sn) sql += " AND SN=?1";
    if (filter.sinceMs) sql += " AND TIME>=?2";
    if (filter.untilMs) sql += " AND TIME<?3";
    if (filter.action) sql += " AND ACTION=?4";
    if (filter.user) sql += " AND USER=?5";
    // The ID settles the order of entries written in the same millisecond.
    sql += " ORDER BY TIME DESC,ID DESC";
    if (filter.limit > 0) sql += " LIMIT ?6";
    const Statement stmt = cachedb::Prepare(db.get(), sql.c_str());
    if (!stmt) return LastProblem(db.get());
    sqlite3_stmt* s = stmt.get();
    // Binds under the same conditions that added the parameters; an index beyond the highest one
    // in the query would be out of range.
    if (filter.sn) BindText(s, 1, *filter.sn);
    if (filter.sinceMs) sqlite3_bind_int64(s, 2, *filter.sinceMs);
    if (filter.untilMs) sqlite3_bind_int64(s, 3, *filter.untilMs);
    if (filter.action) BindText(s, 4, *filter.action);
    if (filter.user) BindText(s, 5, *filter.user);
    if (filter.limit > 0) sqlite3_bind_int64(s, 6, filter.limit);
    // One object is refilled for every row, so a visitor must copy what it wants to keep.
    HistoryEntry entry;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        entry.id = sqlite3_column_int64(s, 0);
        entry.timeMs = sqlite3_column_int64(s, 1);
        entry.user = ColumnText(s, 2);
        entry.host = ColumnText(s, 3);
        entry.program = ColumnText(s, 4);
        entry.version = ColumnText(s, 5);
        entry.action = ColumnText(s, 6);
        entry.sn = ColumnText(s, 7);
        entry.ip = ColumnText(s, 8);
        entry.outcome = ColumnText(s, 9);
        entry.reason = ColumnText(s, 10);
        entry.detail = ColumnText(s, 11);
        // Otherwise a row without a duration would show the one of the row before it.
        entry.durationMs.reset();
        if (sqlite3_column_type(s, 12) != SQLITE_NULL)
            entry.durationMs = sqlite3_column_int64(s, 12);
        // Stopping early counts as success.
        if (!visit(entry)) return CacheResult::Ok();
    }
    // An error can come after some rows were already visited; those are not taken back.
    if (rc != SQLITE_DONE) return Problem(db.get(), rc);
    return CacheResult::Ok();
}

}  // namespace zelvar
