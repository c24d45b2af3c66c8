// The main window with 10,000 devices in cache.db, on the offscreen platform:
//   bench_main_window [--devices=N] [benchmark options]
// Start-up is timed from before the window is constructed to the first frame painted, with the
// cache load included; the memory figure is the process's resident set after that start-up.
// Works in a temporary folder; nothing is scanned.
#include <sqlite3.h>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/CKavelUtilityDlg.h"
#include "res/ResourceIds.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/CSymbolEdit.h"
#include "ui/widgets/ControlIds.h"

using namespace zelvar;

namespace {

int g_devices = 10000;

// Writes the devices in one transaction, with the program's own table statement.
bool WriteCache(int count) {
    sqlite3* db = nullptr;
    if (sqlite3_open("cache.db", &db) != SQLITE_OK) return false;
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
        std::snprintf(sn, sizeof sn, "ZV%06d%s", i / 2, i % 2 ? "_WIFI" : "");
        std::snprintf(ip, sizeof ip, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255);
        std::snprintf(tags, sizeof tags, "site%d;rack%d;", i % 7, i % 41);
        sqlite3_bind_text(insert, 1, sn, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, ip, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, "Zelvar", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, "ZV-100", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 5, "2.0.1", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, tags, -1, SQLITE_TRANSIENT);
        if (i % 3 == 0)
            sqlite3_bind_int64(insert, 7, 1700000000 + i);
        else
            sqlite3_bind_null(insert, 7);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

double ResidentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

std::unique_ptr<CKavelUtilityDlg> StartWindow() {
    auto window = std::make_unique<CKavelUtilityDlg>();
    window->OnInitDialog();
    window->showNormal();
    window->grab();  // the first frame, all controls painted
    return window;
}

void BM_StartUpToReadyWindow(benchmark::State& state) {
    double rss = 0;
    for (auto _ : state) {
        auto window = StartWindow();
        benchmark::DoNotOptimize(window->DeviceList()->GetItemCount());
        state.PauseTiming();
        if (window->DeviceList()->GetItemCount() != g_devices)
            state.SkipWithError("cache not loaded");
        rss = std::max(rss, ResidentMegabytes());
        window.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["rss_MB"] = rss;
}
BENCHMARK(BM_StartUpToReadyWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RefillDeviceList(benchmark::State& state) {
    auto window = StartWindow();
    for (auto _ : state) {
        window->RefillDeviceList();
        window->DeviceList()->viewport()->repaint();
    }
    state.counters["rows"] = window->DeviceList()->GetItemCount();
}
BENCHMARK(BM_RefillDeviceList)->Unit(benchmark::kMillisecond);

// One keystroke that changes the search text; `matches` of the two texts is the larger one.
void BM_SearchKeystroke(benchmark::State& state, const char* first, const char* second) {
    auto window = StartWindow();
    const QString texts[2] = {QString::fromLatin1(first), QString::fromLatin1(second)};
    int i = 0;
    for (auto _ : state) {
        FindControl<CSymbolEdit>(&*window, IDC_SEARCH)->setText(texts[i ^= 1]);
        window->DeviceList()->viewport()->repaint();
    }
    state.counters["rows"] = window->DeviceList()->GetItemCount();
}
BENCHMARK_CAPTURE(BM_SearchKeystroke, every_device, "", "Z")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchKeystroke, by_tag, "rack1", "rack1;")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchKeystroke, one_serial, "ZV00123", "ZV001234")
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--devices=", 10) == 0) g_devices = std::atoi(argv[i] + 10);
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) return 1;
    if (!WriteCache(g_devices)) {
        std::fprintf(stderr, "cannot write cache.db\n");
        return 1;
    }
    const auto appStart = std::chrono::steady_clock::now();
    QApplication app(argc, argv);
    const double appMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - appStart)
            .count();
    std::printf("QApplication set-up: %.1f ms; %d devices in cache.db\n", appMs, g_devices);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
