// Speed of the device cache: 1,000 stores queued on the cache writer, as the program makes them
// (until every row is in cache.db itself); 1,000 single-record stores, each on its own connection
// and in its own transaction and folded into the file; one transaction writing the same rows;
// and a load of 10,000 rows.
//   bench_device_cache [--benchmark_filter=...]
// Runs in a temporary folder (TMPDIR), which should sit on the disk the program will use.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Utf.h"
#include "devices/CacheWriter.h"
#include "devices/DeviceCache.h"

namespace zelvar::test {
namespace {

constexpr const char* kInsert =
    "INSERT OR REPLACE INTO DEVICEINFO(SN,IP,MANUFACTURER,MODEL,AGENTVER,LASTACTIVITY,TAGS) "
    "VALUES(?,?,?,?,?,?,?);";

std::filesystem::path FreshFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelvar-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        abort();
    }
    return pattern;
}

std::vector<DeviceInfo> Devices(int count) {
    std::vector<DeviceInfo> devices;
    for (int i = 0; i < count; ++i) {
        DeviceInfo d;
        d.sn = u"ZV" + FromUtf8(std::to_string(100000 + i));
        d.ip = u"10.20." + FromUtf8(std::to_string(i / 250)) + u"." +
               FromUtf8(std::to_string(i % 250 + 1));
        d.agentVersion = u"2.4.1";
        d.model = u"ZX-400";
        d.manufacturer = u"Zelvar";
        d.tags = u"rack" + FromUtf8(std::to_string(i % 40)) + u";floor2;";
        d.lastActivity = u"2023-05-17 14:03:59";
        devices.push_back(std::move(d));
    }
    return devices;
}

// The same rows as the cache writes them, on one connection and in one transaction, after
// firstSql.
void InsertInOneTransaction(const std::string& path, const std::vector<DeviceInfo>& devices,
                            const char* firstSql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db, firstSql, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &stmt, nullptr);
    for (const DeviceInfo& d : devices) {
        const std::string texts[] = {ToUtf8(d.sn),           ToUtf8(d.ip),
                                     ToUtf8(d.manufacturer), ToUtf8(d.model),
                                     ToUtf8(d.agentVersion), ToUtf8(d.tags)};
        for (int i = 0; i < 5; ++i) {
            sqlite3_bind_text(stmt, i + 1, texts[i].data(), static_cast<int>(texts[i].size()),
                              SQLITE_TRANSIENT);
        }
        sqlite3_bind_int64(stmt, 6, 1684332239);
        sqlite3_bind_text(stmt, 7, texts[5].data(), static_cast<int>(texts[5].size()),
                          SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

template <class Work>
void TimeInFreshCache(benchmark::State& state, Work&& work) {
    for (auto _ : state) {
        const auto folder = FreshFolder();
        const DeviceCache cache((folder / "cache.db").string());
        DeviceMap none;
        cache.Load(none);  // creates the table, as the program's start does
        const auto start = std::chrono::steady_clock::now();
        work(cache);
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        std::filesystem::remove_all(folder);
    }
}

// Timed until the writer is idle: every row written and the log folded into the file.
void BM_Store1000ThroughWriter(benchmark::State& state) {
    const auto devices = Devices(1000);
    TimeInFreshCache(state, [&](const DeviceCache& cache) {
        CacheWriter writer(cache);
        for (const DeviceInfo& d : devices) {
            writer.Store(d);
        }
        writer.WaitIdle();
    });
}
BENCHMARK(BM_Store1000ThroughWriter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Store1000EachOwnConnection(benchmark::State& state) {
    const auto devices = Devices(1000);
    TimeInFreshCache(state, [&](const DeviceCache& cache) {
        for (const DeviceInfo& d : devices) {
            cache.Store(d);
        }
    });
}
BENCHMARK(BM_Store1000EachOwnConnection)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_Insert1000OneTransaction(benchmark::State& state) {
    const auto devices = Devices(1000);
    TimeInFreshCache(state, [&](const DeviceCache& cache) {
        InsertInOneTransaction(cache.Path(), devices, "");
    });
}
BENCHMARK(BM_Insert1000OneTransaction)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// For comparison: the stores as SQLite does them by default (rollback journal, full sync), one
// connection and one transaction per record.
void BM_Store1000RollbackJournalFullSync(benchmark::State& state) {
    const auto devices = Devices(1000);
    for (auto _ : state) {
        const auto folder = FreshFolder();
        const std::string path = (folder / "plain.db").string();
        InsertInOneTransaction(path, {},
                               "CREATE TABLE DEVICEINFO(SN CHAR(50) PRIMARY KEY NOT NULL,IP "
                               "CHAR(20) NOT NULL,MANUFACTURER TEXT,MODEL TEXT,AGENTVER "
                               "CHAR(40),TAGS CHAR(150),LASTACTIVITY INT);");
        const auto start = std::chrono::steady_clock::now();
        for (const DeviceInfo& d : devices) {
            InsertInOneTransaction(path, {d}, "");
        }
        const auto stop = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
        std::filesystem::remove_all(folder);
    }
}
BENCHMARK(BM_Store1000RollbackJournalFullSync)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_Load10000(benchmark::State& state) {
    const auto folder = FreshFolder();
    const DeviceCache cache((folder / "cache.db").string());
    DeviceMap none;
    cache.Load(none);
    InsertInOneTransaction(cache.Path(), Devices(10000), "");
    for (auto _ : state) {
        DeviceMap devices;
        int refills = 0;
        cache.Load(devices, [&] { ++refills; });
        if (devices.Count() != 10000 || refills != 1) {
            state.SkipWithError("the load did not give 10,000 devices");
        }
        benchmark::DoNotOptimize(devices);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Load10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelvar::test

BENCHMARK_MAIN();
