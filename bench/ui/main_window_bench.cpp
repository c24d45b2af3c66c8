// The main window with 10,000 devices in cache.db, on the offscreen platform:
//   bench_main_window [--devices=N] [benchmark options]
// Start-up is timed from before the window is constructed to the first frame painted, with the
// cache load included; the memory figure is the process's resident set after that start-up.
// Works in a temporary folder; nothing is scanned.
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
#include "bench/ui/DeviceCacheFile.h"
#include "res/ResourceIds.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/CSymbolEdit.h"
#include "ui/widgets/ControlIds.h"

using namespace zelvar;
using zelvar::bench::WriteDeviceCache;

namespace {

int g_devices = 10000;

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
    if (!WriteDeviceCache(g_devices)) {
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
