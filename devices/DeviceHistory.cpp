#include "devices/DeviceHistory.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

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
constexpr const char* kHasTable =
    "SELECT 1 FROM sqlite_schema WHERE type='table' AND name='HISTORY'";
constexpr const char* kColumns =
    "SELECT ID,TIME,USER,HOST,PROGRAM,VERSION,ACTION,SN,IP,OUTCOME,REASON,DETAIL,MS FROM HISTORY";

// Entries deleted per write beyond twice those written: retention catches up with a lowered
// setting within a few writes, and no single write takes long.
constexpr int64_t kPruneStep = 64;

constexpr int64_t kMsPerDay = 86400000;

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;
using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

CacheResult Problem(sqlite3* db, int rc) {
    const std::string detail = std::string("history: ") + sqlite3_errmsg(db);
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
        default:
            return CacheResult::Fail(CacheProblem::Failed, detail);
    }
}

Statement Prepare(sqlite3* db, const std::string& sql, int& rc) {
    sqlite3_stmt* raw = nullptr;
    rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
    return Statement(raw, &sqlite3_finalize);
}

void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
    sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (bytes == nullptr) return {};
    return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

CacheResult Run(sqlite3* db, sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) return Problem(db, rc);
    return CacheResult::Ok();
}

CacheResult Prune(sqlite3* db, const HistoryRetention& retention, int64_t step) {
    int rc = SQLITE_OK;
    if (retention.days > 0) {
        Statement byAge = Prepare(db, kPruneByAge, rc);
        if (rc != SQLITE_OK) return Problem(db, rc);
        sqlite3_bind_int64(byAge.get(), 1, NowMs() - int64_t(retention.days) * kMsPerDay);
        sqlite3_bind_int64(byAge.get(), 2, step);
        if (CacheResult pruned = Run(db, byAge.get()); !pruned) return pruned;
    }
    if (retention.max > 0) {
        Statement byCount = Prepare(db, kPruneByCount, rc);
        if (rc != SQLITE_OK) return Problem(db, rc);
        sqlite3_bind_int64(byCount.get(), 1, retention.max);
        sqlite3_bind_int64(byCount.get(), 2, step);
        if (CacheResult pruned = Run(db, byCount.get()); !pruned) return pruned;
    }
    return CacheResult::Ok();
}

// A read-only connection that runs nothing the file could bring along (views, triggers).
CacheResult OpenForReading(const std::string& path, Connection& db) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        const int error = errno;
        return CacheResult::Fail(error == ENOENT || error == ENOTDIR ? CacheProblem::Missing
                                 : error == EACCES                   ? CacheProblem::NoPermission
                                                                     : CacheProblem::Failed,
                                 std::strerror(error));
    }
    if (S_ISDIR(info.st_mode)) return CacheResult::Fail(CacheProblem::Folder);
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    db = Connection(raw, &sqlite3_close);
    if (rc != SQLITE_OK) return Problem(db.get(), rc);
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_busy_timeout(raw, static_cast<int>(DeviceCache::kDefaultBusyTimeout.count()));
    return CacheResult::Ok();
}

CacheResult CheckVersion(sqlite3* db) {
    int rc = SQLITE_OK;
    Statement stmt = Prepare(db, "PRAGMA user_version", rc);
    if (rc != SQLITE_OK) return Problem(db, rc);
    rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_ROW) return Problem(db, rc);
    const int version = sqlite3_column_int(stmt.get(), 0);
    if (version > DeviceCache::kSchemaVersion) {
        return CacheResult::Fail(CacheProblem::TooNew,
                                 "schema version " + std::to_string(version) +
                                     ", this release knows " +
                                     std::to_string(DeviceCache::kSchemaVersion));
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
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        author.user = found->pw_name;
    } else {
        author.user = std::to_string(geteuid());
    }
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0) author.host = host;
    return author;
}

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

CacheResult WriteHistory(sqlite3* db, std::span<const HistoryEntry> entries,
                         const HistoryRetention& retention) {
    if (entries.empty()) return CacheResult::Ok();
    char* error = nullptr;
    int rc = sqlite3_exec(db, kCreateHistory, nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK) return Problem(db, rc);
    Statement insert = Prepare(db, kInsert, rc);
    if (rc != SQLITE_OK) return Problem(db, rc);
    sqlite3_stmt* stmt = insert.get();
    for (const HistoryEntry& entry : entries) {
        sqlite3_reset(stmt);
        sqlite3_bind_int64(stmt, 1, entry.timeMs);
        BindText(stmt, 2, entry.user);
        BindText(stmt, 3, entry.host);
        BindText(stmt, 4, entry.program);
        BindText(stmt, 5, entry.version);
        BindText(stmt, 6, entry.action);
        BindText(stmt, 7, entry.sn);
        BindText(stmt, 8, entry.ip);
        BindText(stmt, 9, entry.outcome);
        BindText(stmt, 10, entry.reason);
        BindText(stmt, 11, entry.detail);
        if (entry.durationMs) {
            sqlite3_bind_int64(stmt, 12, *entry.durationMs);
        } else {
            sqlite3_bind_null(stmt, 12);
        }
        if (CacheResult inserted = Run(db, stmt); !inserted) return inserted;
    }
    return Prune(db, retention, kPruneStep + 2 * static_cast<int64_t>(entries.size()));
}

CacheResult ReadHistory(const std::string& path, const HistoryFilter& filter,
                        const std::function<bool(const HistoryEntry&)>& visit) {
    Connection db(nullptr, &sqlite3_close);
    if (CacheResult opened = OpenForReading(path, db); !opened) return opened;
    if (CacheResult version = CheckVersion(db.get()); !version) return version;
    int rc = SQLITE_OK;
    {
        Statement has = Prepare(db.get(), kHasTable, rc);
        if (rc != SQLITE_OK) return Problem(db.get(), rc);
        rc = sqlite3_step(has.get());
        if (rc == SQLITE_DONE) return CacheResult::Ok();
        if (rc != SQLITE_ROW) return Problem(db.get(), rc);
    }
    // Fixed fragments only; every value is bound.
    std::string sql = kColumns;
    sql += " WHERE 1";
    if (filter.sn) sql += " AND SN=?1";
    if (filter.sinceMs) sql += " AND TIME>=?2";
    if (filter.untilMs) sql += " AND TIME<?3";
    if (filter.action) sql += " AND ACTION=?4";
    if (filter.user) sql += " AND USER=?5";
    sql += " ORDER BY TIME DESC,ID DESC";
    if (filter.limit > 0) sql += " LIMIT ?6";
    Statement stmt = Prepare(db.get(), sql, rc);
    if (rc != SQLITE_OK) return Problem(db.get(), rc);
    sqlite3_stmt* s = stmt.get();
    if (filter.sn) BindText(s, 1, *filter.sn);
    if (filter.sinceMs) sqlite3_bind_int64(s, 2, *filter.sinceMs);
    if (filter.untilMs) sqlite3_bind_int64(s, 3, *filter.untilMs);
    if (filter.action) BindText(s, 4, *filter.action);
    if (filter.user) BindText(s, 5, *filter.user);
    if (filter.limit > 0) sqlite3_bind_int64(s, 6, filter.limit);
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
        entry.durationMs.reset();
        if (sqlite3_column_type(s, 12) != SQLITE_NULL)
            entry.durationMs = sqlite3_column_int64(s, 12);
        if (!visit(entry)) return CacheResult::Ok();
    }
    if (rc != SQLITE_DONE) return Problem(db.get(), rc);
    return CacheResult::Ok();
}

}  // namespace zelvar
