// Loading a cache.db that anything may have written: rows of any bytes and types, tables of
// other shapes, and files of any bytes (the input form is in CacheInput.h). Whatever loads must
// load the same again after it is stored into a fresh cache, as the program does at every change.

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/Utf.h"
#include "devices/DeviceCache.h"
#include "devices/DeviceMap.h"
#include "fuzz/CacheInput.h"
#include "fuzz/FuzzCheck.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvar::fuzz;

// Stays empty until LLVMFuzzerInitialize has made the folder; from then on the inputs of this
// process share it, one after another.
fs::path g_folder;

// Runs from atexit, where an exception would end the process, hence the overload that reports
// through an error code.
void RemoveFolder() {
    std::error_code ignored;
    if (!g_folder.empty()) fs::remove_all(g_folder, ignored);
}

// The side files go with the database: SQLite would take a journal or WAL left by the previous
// input for part of the new file, and a finding would then depend on more than its own input.
// Names that do not exist just make unlink fail.
void RemoveDatabase(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        unlink((path + suffix).c_str());
    }
}

// Reads the input front to back and gives zeros once it is used up. As type byte 0 means Null,
// this is what fills a row cut short with NULLs. The bytes are borrowed and must outlive the
// reader.
class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Done() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    // Lowest byte first, the order AppendValue writes: 2A followed by seven zero bytes gives 42.
    uint64_t Number() {
        uint64_t value = 0;
        for (int i = 0; i < 8; ++i) value |= uint64_t{Byte()} << (8 * i);
        return value;
    }
    std::string Bytes() {
        const std::size_t wanted = Byte();
        // Worked out after the length byte was consumed, so it covers the data alone. A length
        // byte of 200 with 5 bytes left gives 5, and the position never passes the end.
        const std::size_t length = std::min(wanted, m_size - std::min(m_at, m_size));
        std::string bytes(reinterpret_cast<const char*>(m_data + m_at), length);
        m_at += length;
        return bytes;
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Returns null for Missing, which the caller takes as the sign to write no rows.
const char* CreateStatement(TableShape shape) {
    switch (shape) {
        case TableShape::Program:
            return "CREATE TABLE DEVICEINFO(SN CHAR(50) PRIMARY KEY NOT NULL,IP CHAR(20) NOT "
                   "NULL,MANUFACTURER TEXT,MODEL TEXT,AGENTVER CHAR(40),TAGS CHAR(150),"
                   "LASTACTIVITY INT);";
        case TableShape::Untyped:
            return "CREATE TABLE DEVICEINFO(SN,IP,MANUFACTURER,MODEL,AGENTVER,TAGS,LASTACTIVITY);";
        case TableShape::Reordered:
            return "CREATE TABLE DEVICEINFO(LASTACTIVITY REAL,TAGS BLOB,EXTRA TEXT,AGENTVER "
                   "NUMERIC,MODEL INT,MANUFACTURER TEXT,IP TEXT,SN TEXT UNIQUE);";
        // Rows go into ROWS, since a plain view takes no inserts. Seen through the view, the MODEL
        // values are a second SN and the activity a second IP, and no column is called MODEL.
        case TableShape::View:
            return "CREATE TABLE ROWS(SN,IP,MANUFACTURER,MODEL,AGENTVER,TAGS,LASTACTIVITY);"
                   "CREATE VIEW DEVICEINFO AS SELECT SN,IP,MODEL AS SN,MANUFACTURER,AGENTVER,"
                   "TAGS,LASTACTIVITY,LASTACTIVITY AS IP FROM ROWS;";
        case TableShape::Missing:
            break;
    }
    return nullptr;
}

// Parameter indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is
// needed because the caller's value is gone before the statement is stepped.
void BindValue(sqlite3_stmt* stmt, int index, const CacheValue& value) {
    switch (value.type) {
        case ValueType::Null:
            sqlite3_bind_null(stmt, index);
            break;
        case ValueType::Integer:
            sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(value.number));
            break;
        case ValueType::Real: {
            // The bits are copied, not converted, so infinities and NaNs can be reached too;
            // SQLite binds a NaN as NULL.
            double real = 0;
            static_assert(sizeof real == sizeof value.number);
            std::memcpy(&real, &value.number, sizeof real);
            sqlite3_bind_double(stmt, index, real);
            break;
        }
        case ValueType::Utf8Text:
            sqlite3_bind_text64(stmt, index, value.bytes.data(), value.bytes.size(),
                                SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        case ValueType::Utf16Text:
            // Rounded down to whole 16-bit units: 5 bytes are bound as 4.
            sqlite3_bind_text64(stmt, index, value.bytes.data(), value.bytes.size() / 2 * 2,
                                SQLITE_TRANSIENT, SQLITE_UTF16LE);
            break;
        case ValueType::Blob:
            sqlite3_bind_blob64(stmt, index, value.bytes.data(), value.bytes.size(),
                                SQLITE_TRANSIENT);
            break;
    }
}

// Builds the file from the input; failing statements are left out, as another writer's might be.
void WriteDatabase(const std::string& path, const uint8_t* data, std::size_t size) {
    Reader input(data, size);
    // The remainder keeps any byte a valid shape: 7 % 5 is 2, Reordered.
    const auto shape = static_cast<TableShape>(input.Byte() % kShapes);
    const bool utf16 = (input.Byte() & 1) != 0;

    sqlite3* raw = nullptr;
    if (sqlite3_open(path.c_str(), &raw) != SQLITE_OK) {
        // A failed open can still hand back a handle, and it has to be closed as well.
        sqlite3_close(raw);
        return;
    }
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    // Must come before the first table, as the encoding of a database is fixed once it has
    // content.
    if (utf16) sqlite3_exec(db.get(), "PRAGMA encoding='UTF-16le';", nullptr, nullptr, nullptr);
    const char* create = CreateStatement(shape);
    if (create == nullptr) {
        // Some content is needed for SQLite to write a real database file; the load then finds one
        // without DEVICEINFO.
        sqlite3_exec(db.get(), "CREATE TABLE OTHER(X);", nullptr, nullptr, nullptr);
        return;
    }
    sqlite3_exec(db.get(), create, nullptr, nullptr, nullptr);
    const char* table = shape == TableShape::View ? "ROWS" : "DEVICEINFO";
    const std::string insert = std::string("INSERT INTO ") + table +
                               "(SN,IP,MANUFACTURER,MODEL,AGENTVER,TAGS,LASTACTIVITY) "
                               "VALUES(?,?,?,?,?,?,?);";
    sqlite3_stmt* rawStmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), insert.c_str(), -1, &rawStmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(rawStmt);
        return;
    }
    // Declared after the database so that it is finalized first; sqlite3_close refuses while a
    // statement is still open.
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(rawStmt,
                                                                          &sqlite3_finalize);
    // One transaction for all rows spares a commit to disk per row, which would slow down each
    // run.
    sqlite3_exec(db.get(), "BEGIN;", nullptr, nullptr, nullptr);
    for (int row = 0; row < kMaxRows && !input.Done(); ++row) {
        for (int column = 1; column <= kColumns; ++column) {
            CacheValue value;
            value.type = static_cast<ValueType>(input.Byte() % kValueTypes);
            if (value.type == ValueType::Integer || value.type == ValueType::Real) {
                value.number = input.Number();
            } else if (value.type != ValueType::Null) {
                value.bytes = input.Bytes();
            }
            BindValue(stmt.get(), column, value);
        }
        // A row that breaks a constraint, such as a repeated SN in the Program shape, fails here
        // alone: the rows before it stay, and the reset readies the statement for the next.
        sqlite3_step(stmt.get());
        sqlite3_reset(stmt.get());
    }
    sqlite3_exec(db.get(), "COMMIT;", nullptr, nullptr, nullptr);
}

void Print(const char* what, const zelvar::DeviceMap& devices) {
    std::fprintf(stderr, "%s:\n", what);
    for (const auto& [sn, r] : devices) {
        std::fprintf(stderr, "  [%s] [%s] [%s] [%s] [%s] [%s] [%s]\n", zelvar::ToUtf8(r.sn).c_str(),
                     zelvar::ToUtf8(r.ip).c_str(), zelvar::ToUtf8(r.manufacturer).c_str(),
                     zelvar::ToUtf8(r.model).c_str(), zelvar::ToUtf8(r.agentVersion).c_str(),
                     zelvar::ToUtf8(r.tags).c_str(), zelvar::ToUtf8(r.lastActivity).c_str());
    }
}

bool WriteFile(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(data, 1, size, file) == size;
    // The close comes first so that it happens after a short write too, and its result counts
    // because buffered bytes may fail to reach the disk only then.
    return std::fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Times load in the zone the tests use.
    setenv("TZ", "UTC", 1);
    tzset();
    // A modifiable string, as mkdtemp writes the chosen name over the X characters.
    std::string pattern = (fs::temp_directory_path() / "zelvar-cache-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    g_folder = pattern;
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = (g_folder / "cache.db").string();
    const std::string again = (g_folder / "again.db").string();
    RemoveDatabase(path);
    RemoveDatabase(again);

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The header view is 16 bytes long with its closing zero, so the text without that zero still
    // goes to the builder.
    if (bytes.starts_with(kSqliteHeader)) {
        Require(WriteFile(path, data, size), "cannot write the file");
    } else {
        WriteDatabase(path, data, size);
    }

    zelvar::DeviceMap loaded;
    int calls = 0;
    zelvar::DeviceCache(path).Load(loaded, [&] { ++calls; });
    // The callback has to come once for a load that brought records, however many, and not at all
    // for an empty one.
    Require(calls == (loaded.Empty() ? 0 : 1), "the load callback does not match the rows");
    if (loaded.Empty()) return 0;

    // As at start-up: the load makes the table that stores write into.
    const zelvar::DeviceCache fresh(again);
    zelvar::DeviceMap none;
    fresh.Load(none);
    for (const auto& [sn, record] : loaded) {
        Require(sn == record.sn, "a record under another serial number");
        fresh.Store(record);
    }
    zelvar::DeviceMap reloaded;
    fresh.Load(reloaded);
    // Printed before the check, because Require aborts and the two maps would be lost.
    if (!(reloaded == loaded)) {
        Print("loaded", loaded);
        Print("stored and loaded again", reloaded);
    }
    Require(reloaded == loaded, "stored records load differently");
    return 0;
}
