// Main window benchmarks.
//   build/bench/ui/bench_main_window [--benchmark_filter=...]
// Constructing and showing the window on a library of 100,000 tracks is
// compared with the same on an empty library (target: at most 1.25 times as
// long, and at most 40 MB more memory while the window stands: no view shows
// the library yet, so nothing reads it whole), and with LibraryModel::refresh
// alone on the same file. The same window with the plug-in host loading the
// crossfader (copied into the application's Plugins folder and enabled) is
// compared with LibraryModel::refresh too, and with the window before.
// Closing the window with the worker pool's lanes idle and the crossfader
// loaded is compared with the limit the close may wait (3000 ms per lane):
// idle lanes must end at once, and unloading waits on nothing.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/PlayerEngine.h"
#include "library/LibraryModel.h"
#include "library/MediaLibrary.h"
#include "platform/WorkerPool.h"
#include "support/BenchLibrary.h"
#include "support/OffscreenBenchMain.h"
#include "ui/MainWindow.h"

namespace {

using namespace qln::bench;

constexpr int kLibraryTracks = 100000;

// The application directory's library.db with 100,000 tracks.
void makeLibrary() {
    fillLibrary(scratchDir() + "/library.db", kLibraryTracks);
    QDir().mkpath(QString::fromStdString(scratchDir() + "/empty"));
}

qln::PlayerEngine& engine() {
    static qln::PlayerEngine e;
    return e;
}

double g_refreshMs = 0;
double g_windowMs = 0;
double g_emptyMs = 0;
double g_emptyGrowthMb = 0;

// The process's resident memory in MB, after returning what the allocator
// holds free.
double residentMb() {
    malloc_trim(0);
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long pages = 0, resident = 0;
    const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return read == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Builds and shows the window on the library in home; returns the median
// time and sets growthMb to the largest memory growth while a window stood.
double constructShow(benchmark::State& state, const std::string& home, double& growthMb) {
    setenv("QUILLON_HOME", home.c_str(), 1);
    std::vector<double> times;
    growthMb = 0;
    for (auto _ : state) {
        QSettings("Vardex", "Quillon").clear();
        const double before = residentMb();
        QElapsedTimer t;
        t.start();
        {
            qln::MainWindow window(&engine());
            window.show();
            if (!QTest::qWaitForWindowExposed(&window)) state.SkipWithError("window not shown");
            QApplication::processEvents();
            times.push_back(t.nsecsElapsed() / 1e6);
            growthMb = std::max(growthMb, residentMb() - before);
        }
    }
    setenv("QUILLON_HOME", scratchDir().c_str(), 1);
    return medianOf(times);
}

void BM_WindowEmptyLibrary(benchmark::State& state) {
    g_emptyMs = constructShow(state, scratchDir() + "/empty", g_emptyGrowthMb);
    state.counters["median_ms"] = g_emptyMs;
    state.counters["growth_mb"] = g_emptyGrowthMb;
}
BENCHMARK(BM_WindowEmptyLibrary)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    double growthMb = 0;
    const double ours = constructShow(state, scratchDir(), growthMb);
    state.counters["median_ms"] = ours;
    state.counters["growth_mb"] = growthMb;
    if (g_refreshMs > 0) state.counters["vs_refresh"] = ours / g_refreshMs;
    if (g_emptyMs > 0) state.counters["vs_empty"] = ours / g_emptyMs;
    state.counters["extra_mb_vs_empty"] = growthMb - g_emptyGrowthMb;
    g_windowMs = ours;
}
BENCHMARK(BM_WindowConstructShow)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// The crossfader in the scratch directory's Plugins folder, enabled in its
// plugin_state.json: every window from here on loads it.
bool enableCrossfader() {
    const QString dir = QString::fromStdString(scratchDir()) + "/Plugins";
    const QString library = dir + "/dsp_qn7crossfader.so";
    const QFile::Permissions trusted = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QDir().mkpath(dir);
    QFile::setPermissions(dir, trusted);
    if (!QFile::exists(library) && !QFile::copy(QLN_CROSSFADER_LIBRARY, library)) return false;
    QFile::setPermissions(library, trusted);
    QFile state(QString::fromStdString(scratchDir()) + "/plugin_state.json");
    if (!state.open(QIODevice::WriteOnly)) return false;
    state.write(QString(R"({"plugins":[{"enabled":true,"path":"%1"}]})").arg(library).toUtf8());
    return true;
}

void BM_WindowConstructShowCrossfader(benchmark::State& state) {
    if (!enableCrossfader()) state.SkipWithError("crossfader not installed");
    double growthMb = 0;
    const double ours = constructShow(state, scratchDir(), growthMb);
    state.counters["median_ms"] = ours;
    state.counters["growth_mb"] = growthMb;
    if (g_refreshMs > 0) state.counters["vs_refresh"] = ours / g_refreshMs;
    if (g_windowMs > 0) state.counters["vs_without_plugins"] = ours / g_windowMs;
}
BENCHMARK(BM_WindowConstructShowCrossfader)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Once per process: the pool's lanes cannot start again after a close.
void BM_CloseIdleLanes(benchmark::State& state) {
    qln::WorkerPool::instance();  // all seven lanes running, none busy
    if (!enableCrossfader()) state.SkipWithError("crossfader not installed");
    for (auto _ : state) {
        auto window = std::make_unique<qln::MainWindow>(&engine());
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) state.SkipWithError("window not shown");
        QElapsedTimer t;
        t.start();
        // As the program ends: the close, then the window (and with it the
        // plug-ins) gone.
        window->close();
        window.reset();
        const double ms = t.nsecsElapsed() / 1e6;
        state.counters["close_ms"] = ms;
        state.counters["vs_wait_limit"] = ms / (qln::WorkerPool::kLaneCount * qln::WorkerPool::kShutdownWaitMs);
    }
}
BENCHMARK(BM_CloseIdleLanes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(argc, argv, [] {
        makeLibrary();
        return true;
    });
}
