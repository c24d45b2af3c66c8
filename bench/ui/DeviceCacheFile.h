/*
 * Builds the SQLite database the window benchmarks load at start-up, inserting every row through
 * one reused prepared statement. The file name is relative, so callers set the working folder
 * first.
 */
#pragma once
// cache.db in the working folder with `count` devices: serials ZV000000, ZV000000_WIFI, ...,
// tags "site<i%7>;rack<i%41>;", a last activity time on every third row.
#include <sqlite3.h>

#include <cstdio>

namespace zelvar::bench {

// Writes the devices in one transaction, with the program's own table statement.
inline bool WriteDeviceCache(int count) {
    sqlite3* db = nullptr;
    if (sqlite3_open("cache.db", &db) != SQLITE_OK) return false;
    // The trailing BEGIN stays open until the COMMIT below; without it each insert would be its
    // own transaction, with its own disk sync.
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS DEVICEINFO(SN CHAR(50) PRIMARY KEY NOT NULL,IP "
                 "CHAR(20) NOT NULL,MANUFACTURER TEXT,MODEL TEXT,AGENTVER CHAR(40),TAGS "
                 "CHAR(150),LASTACTIVITY INT);BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT OR REPLACE INTO DEVICEINFO(SN,IP,MANUFACTURER,MODEL,AGENTVER,TAGS,"
                       "LASTACTIVITY) VALUES(?,?,?,?,?,?,?)",
                       -1, &insert, nullptr);
    for (int i = 0; i < count; ++i) {
        char sn[32], ip[32], tags[64];
        // Two rows share each number: i = 6 gives ZV000003, i = 7 ZV000003_WIFI, so no key repeats
        // and no row replaces another.
        std::snprintf(sn, sizeof sn, "ZV%06d%s", i / 2, i % 2 ? "_WIFI" : "");
        // The low 24 bits of i fill three octets: i = 70000 gives 10.1.17.112.
        std::snprintf(ip, sizeof ip, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255);
        std::snprintf(tags, sizeof tags, "site%d;rack%d;", i % 7, i % 41);
        sqlite3_bind_text(insert, 1, sn, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, ip, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, "Zelvar", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, "ZV-100", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, "2.0.1", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, tags, -1, SQLITE_TRANSIENT);
        // Bindings survive sqlite3_reset, so without the explicit null row 1 would keep row 0's
        // time.
        if (i % 3 == 0)
            sqlite3_bind_int64(insert, 7, 1700000000 + i);
        else
            sqlite3_bind_null(insert, 7);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    // Finalized before the close, because sqlite3_close refuses a connection with live statements.
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

}  // namespace zelvar::bench
