// A search keystroke in the main window with 100,000 devices in cache.db, on the offscreen
// platform, timed from the key event sent to the search box until the event loop has nothing left
// to do: the filter, the list's layout and the paint of the window are all inside. Goal: every
// keystroke under 50 ms (the median of its repetitions, so that another program's burst on the
// machine does not decide); exits with 1 when one misses it or a keystroke did not repaint the
// list.
//   bench_search_keystroke [--devices=N] [--keys] [benchmark options]
// --keys prints every keystroke.
// Kinds: narrowing (typing "rack12" into the empty box), widening (Backspace from "rack12" back to
// the empty box) and clearing ("rack12" selected and deleted at once: every row back).
#include <benchmark/benchmark.h>
#include <time.h>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/CKavelUtilityDlg.h"
#include "bench/ui/DeviceCacheFile.h"
#include "res/ResourceIds.h"
#include "ui/widgets/CCheckListCtrl.h"
#include "ui/widgets/CSymbolEdit.h"
#include "ui/widgets/ControlIds.h"

using namespace zelvar;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoalMs = 50;
constexpr char kTyped[] = "rack12";

int g_devices = 100000;
bool g_verbose = false;
bool g_unpainted = false;

// The repetitions of one keystroke (its kind and the text it leaves): key to idle, key to the
// return of the box's key handler (the filter and the model), the UI thread's processor time.
struct Times {
    std::vector<double> total, handler, cpu;
    int rows = 0;
};
std::map<std::string, std::map<std::string, Times>> g_times;  // kind -> text left -> times

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Counts the paint events of the list's viewport.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Runs everything the event loop has ready (posted events, due timers, paints) until a pass
// finds nothing to do.
void ProcessUntilIdle() {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    while (dispatcher->processEvents(QEventLoop::AllEvents)) {
    }
}

struct Window {
    std::unique_ptr<CKavelUtilityDlg> dialog;
    CSymbolEdit* search = nullptr;
    CCheckListCtrl* list = nullptr;
    PaintCounter counter;
};

// The window as a user has it: shown at its own size, the search box focused.
Window& TheWindow() {
    static const std::unique_ptr<Window> window = [] {
        auto w = std::make_unique<Window>();
        w->dialog = std::make_unique<CKavelUtilityDlg>();
        w->dialog->OnInitDialog();
        w->dialog->showNormal();
        w->dialog->activateWindow();
        if (!QTest::qWaitForWindowExposed(w->dialog.get())) std::fprintf(stderr, "not exposed\n");
        w->search = FindControl<CSymbolEdit>(w->dialog.get(), IDC_SEARCH);
        w->list = w->dialog->DeviceList();
        w->search->setFocus(Qt::MouseFocusReason);
        ProcessUntilIdle();
        return w;
    }();
    return *window;
}

// Sets the box's text without timing it, and lets the window settle.
void Prepare(Window& w, const QString& text) {
    w.search->setText(text);
    w.search->end(false);
    ProcessUntilIdle();
}

// One timed keystroke; the list must have been painted at its end.
void TimedKey(benchmark::State& state, Window& w, const std::string& kind, Qt::Key key) {
    w.list->viewport()->installEventFilter(&w.counter);
    const int paintsBefore = w.counter.paints;
    const double cpuBefore = ThreadCpuMs();
    const auto start = Clock::now();
    QTest::keyClick(w.search, key, Qt::NoModifier);
    const auto handled = Clock::now();
    ProcessUntilIdle();
    const auto end = Clock::now();
    const double cpu = ThreadCpuMs() - cpuBefore;
    w.list->viewport()->removeEventFilter(&w.counter);
    if (w.counter.paints == paintsBefore) g_unpainted = true;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    Times& times = g_times[kind][w.search->text().toStdString()];
    times.total.push_back(Ms(end - start));
    times.handler.push_back(Ms(handled - start));
    times.cpu.push_back(cpu);
    times.rows = w.list->GetItemCount();
    if (g_verbose) {
        std::printf("%-9s %-7s %7.1f ms (handler %6.1f, cpu %6.1f) %6d rows\n", kind.c_str(),
                    qPrintable(w.search->text()), Ms(end - start), Ms(handled - start), cpu,
                    w.list->GetItemCount());
    }
}

Qt::Key KeyOf(char c) {
    if (c >= 'a' && c <= 'z') return static_cast<Qt::Key>(Qt::Key_A + (c - 'a'));
    return static_cast<Qt::Key>(Qt::Key_0 + (c - '0'));
}

void BM_Narrowing(benchmark::State& state) {
    Window& w = TheWindow();
    Prepare(w, {});
    for (auto _ : state) {
        const qsizetype typed = w.search->text().size();
        if (typed == qsizetype(sizeof kTyped - 1)) {
            state.PauseTiming();
            Prepare(w, {});
            state.ResumeTiming();
        }
        TimedKey(state, w, "narrowing", KeyOf(kTyped[w.search->text().size()]));
    }
    state.counters["rows"] = w.list->GetItemCount();
}
BENCHMARK(BM_Narrowing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_Widening(benchmark::State& state) {
    Window& w = TheWindow();
    Prepare(w, QString::fromLatin1(kTyped));
    for (auto _ : state) {
        if (w.search->text().isEmpty()) {
            state.PauseTiming();
            Prepare(w, QString::fromLatin1(kTyped));
            state.ResumeTiming();
        }
        TimedKey(state, w, "widening", Qt::Key_Backspace);
    }
    state.counters["rows"] = w.list->GetItemCount();
}
BENCHMARK(BM_Widening)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_Clearing(benchmark::State& state) {
    Window& w = TheWindow();
    for (auto _ : state) {
        state.PauseTiming();
        Prepare(w, QString::fromLatin1(kTyped));
        w.search->selectAll();
        state.ResumeTiming();
        TimedKey(state, w, "clearing", Qt::Key_Backspace);
    }
    state.counters["rows"] = w.list->GetItemCount();
}
BENCHMARK(BM_Clearing)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--devices=", 10) == 0) g_devices = std::atoi(argv[i] + 10);
        if (std::strcmp(argv[i], "--keys") == 0) g_verbose = true;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) return 1;
    if (!bench::WriteDeviceCache(g_devices)) {
        std::fprintf(stderr, "cannot write cache.db\n");
        return 1;
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    int exitCode = 0;
    if (TheWindow().list->GetItemCount() == 0 && g_devices > 0) {
        std::printf("the cache was not loaded\n");
        exitCode = 1;
    }
    if (g_unpainted) {
        std::printf("a keystroke ended without a paint of the list\n");
        exitCode = 1;
    }
    std::printf(
        "\n%d devices; keystroke from the key to the painted list, in ms: median of the "
        "key to idle, of the key handler alone and of the UI thread's processor time, "
        "over the repetitions of each keystroke\n",
        g_devices);
    for (const auto& [kind, keys] : g_times) {
        for (const auto& [text, times] : keys) {
            const double median = Median(times.total);
            const bool met = median < kGoalMs;
            std::printf(
                "%-9s to \"%s\"%*s %6.1f  handler %6.1f  cpu %6.1f  (%zu keys, %6d rows; "
                "goal: under %.0f%s)\n",
                kind.c_str(), text.c_str(), static_cast<int>(6 - text.size()), "", median,
                Median(times.handler), Median(times.cpu), times.total.size(), times.rows, kGoalMs,
                met ? "" : ", MISSED");
            if (!met) exitCode = 1;
        }
    }
    TheWindow().dialog.reset();
    return exitCode;
}
