// Main window benchmarks.
//   build/bench/ui/bench_main_window [--benchmark_filter=...]
// Constructing and showing the window on a library of 100,000 tracks is
// compared with LibraryModel::refresh alone on the same file (the window
// fills its library table before it shows). Closing the window with the
// worker pool's lanes idle is compared with the limit the close may wait
// (3000 ms per lane): idle lanes must end at once.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/PlayerEngine.h"
#include "library/LibraryModel.h"
#include "library/MediaLibrary.h"
#include "platform/WorkerPool.h"
#include "support/BenchLibrary.h"
#include "ui/MainWindow.h"

namespace {

using namespace qln::bench;

constexpr int kLibraryTracks = 100000;

// The application directory's library.db with 100,000 tracks.
void makeLibrary() {
    fillLibrary(scratchDir() + "/library.db", kLibraryTracks);
}

qln::PlayerEngine& engine() {
    static qln::PlayerEngine e;
    return e;
}

double g_refreshMs = 0;

void BM_LibraryModelRefresh(benchmark::State& state) {
    qln::MediaLibrary lib(scratchDir() + "/library.db");
    lib.open();
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        qln::LibraryModel model(&lib);
        model.refresh();
        times.push_back(t.nsecsElapsed() / 1e6);
        if (model.rowCount() != kLibraryTracks) state.SkipWithError("wrong row count");
    }
    g_refreshMs = medianOf(times);
    state.counters["median_ms"] = g_refreshMs;
}
BENCHMARK(BM_LibraryModelRefresh)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowConstructShow(benchmark::State& state) {
    std::vector<double> times;
    for (auto _ : state) {
        QSettings("Vardex", "Quillon").clear();
        QElapsedTimer t;
        t.start();
        {
            qln::MainWindow window(&engine());
            window.show();
            if (!QTest::qWaitForWindowExposed(&window)) state.SkipWithError("window not shown");
            QApplication::processEvents();
            times.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    const double ours = medianOf(times);
    state.counters["median_ms"] = ours;
    if (g_refreshMs > 0) state.counters["vs_refresh"] = ours / g_refreshMs;
}
BENCHMARK(BM_WindowConstructShow)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Once per process: the pool's lanes cannot start again after a close.
void BM_CloseIdleLanes(benchmark::State& state) {
    qln::WorkerPool::instance();  // all seven lanes running, none busy
    for (auto _ : state) {
        qln::MainWindow window(&engine());
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) state.SkipWithError("window not shown");
        QElapsedTimer t;
        t.start();
        window.close();
        const double ms = t.nsecsElapsed() / 1e6;
        state.counters["close_ms"] = ms;
        state.counters["vs_wait_limit"] = ms / (qln::WorkerPool::kLaneCount * qln::WorkerPool::kShutdownWaitMs);
    }
}
BENCHMARK(BM_CloseIdleLanes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window's library, layout store and state files stay in the scratch
    // directory.
    useScratchAppDirectory();
    QApplication app(argc, argv);
    makeLibrary();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
