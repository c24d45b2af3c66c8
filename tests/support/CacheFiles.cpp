/*
 * Prepares, inspects and compares device caches for tests at three levels: raw file bytes, SQL
 * rows and in-memory maps. The SQL helpers each open their own connection and close it before they
 * return, so nothing stays open or locked between calls. StoreInCache goes through DeviceCache
 * instead, loading once before it writes. Failures come back as values, false or an "<error>" row,
 * for the test to check.
 */
#include "tests/support/CacheFiles.h"

#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "common/Utf.h"
#include "devices/DeviceCache.h"

namespace zelvar::test {

void StoreInCache(std::initializer_list<DeviceInfo> devices) {
    const DeviceCache cache;
    DeviceMap created;
    cache.Load(created);  // the table exists from the first load on
    for (const DeviceInfo& device : devices) {
        cache.Store(device);
    }
}

namespace {

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

// A missing database is created rather than refused, so a query on it meets an empty schema, not a
// missing file.
Connection Open(const std::filesystem::path& db) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually hands back a handle even when opening fails, and that handle must be closed
    // too, so it is owned whatever the outcome.
    Connection connection(raw, &sqlite3_close);
    // Waits up to 5000 ms for a lock held by another connection, such as a cache writer still at
    // work, before giving up as busy.
    sqlite3_busy_timeout(raw, 5000);
    return connection;
}

}  // namespace

std::string ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::map<std::string, std::string> FolderDigest(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with("-shm")) {
            const std::string bytes = ReadBytes(entry.path());
            // std::hash promises equal results only within one run of the program, so compare
            // digests taken by the same process and never store them.
            files[name] = std::to_string(bytes.size()) + " bytes, hash " +
                          std::to_string(std::hash<std::string>{}(bytes));
        }
    }
    return files;
}

bool ExecSql(const std::filesystem::path& db, const std::string& sql) {
    const Connection connection = Open(db);
    char* error = nullptr;
    // Stops at the first failing statement; those before it stay applied unless the SQL opens a
    // transaction itself.
    const int rc = sqlite3_exec(connection.get(), sql.c_str(), nullptr, nullptr, &error);
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

SqlRows QuerySql(const std::filesystem::path& db, const std::string& sql,
                 const std::vector<std::string>& params) {
    const Connection connection = Open(db);
    sqlite3_stmt* stmt = nullptr;
    SqlRows rows;
    if (sqlite3_prepare_v2(connection.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return {{"<error>"}};
    }
    for (size_t i = 0; i < params.size(); ++i) {
        // SQLite counts parameters from 1, so params[0] fills the first placeholder. The text is
        // not copied, which holds because params outlives the statement.
        sqlite3_bind_text64(stmt, static_cast<int>(i + 1), params[i].data(), params[i].size(),
                            SQLITE_STATIC, SQLITE_UTF8);
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
            // The byte count is asked for after the text, so it measures the converted UTF-8: an
            // integer 42 gives "42" with length 2. Passing the length keeps embedded zero bytes.
            row.push_back(text == nullptr ? std::string("<null>")
                                          : std::string(text, static_cast<size_t>(
                                                                  sqlite3_column_bytes(stmt, c))));
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
}

std::vector<std::u16string> Serials(const DeviceMap& devices) {
    std::vector<std::u16string> serials;
    for (const auto& [sn, record] : devices) {
        serials.push_back(sn);
    }
    return serials;
}

// The first pass finds missing and changed records, the second only those absent from expected, so
// a changed one is listed once. With A and B expected, and a changed B and a new C actual, the
// result is A, B, C.
std::vector<std::string> Differences(const DeviceMap& expected, const DeviceMap& actual) {
    std::vector<std::string> serials;
    for (const auto& [sn, record] : expected) {
        const DeviceInfo* other = actual.Find(sn);
        if (other == nullptr || *other != record) {
            serials.push_back(ToUtf8(sn));
        }
    }
    for (const auto& [sn, record] : actual) {
        if (expected.Find(sn) == nullptr) {
            serials.push_back(ToUtf8(sn));
        }
    }
    return serials;
}

}  // namespace zelvar::test

namespace zelvar {

void PrintTo(const DeviceInfo& device, std::ostream* out) {
    *out << "{sn \"" << ToUtf8(device.sn) << "\", tags \"" << ToUtf8(device.tags) << "\", ip \""
         << ToUtf8(device.ip) << "\", agentVersion \"" << ToUtf8(device.agentVersion)
         << "\", model \"" << ToUtf8(device.model) << "\", manufacturer \""
         << ToUtf8(device.manufacturer) << "\", lastActivity \"" << ToUtf8(device.lastActivity)
         << "\"}";
}

}  // namespace zelvar
