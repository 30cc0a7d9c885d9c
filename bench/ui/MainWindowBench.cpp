// Main window benchmarks.
//   build/bench/ui/bench_main_window [--benchmark_filter=...]
// Constructing and showing the window on a library of 100,000 tracks is
// compared with LibraryModel::refresh alone on the same file (the window
// fills its library table before it shows). Closing the window with the
// worker pool's lanes idle is compared with the limit the close may wait
// (3000 ms per lane): idle lanes must end at once.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/PlayerEngine.h"
#include "library/LibraryModel.h"
#include "library/MediaLibrary.h"
#include "platform/WorkerPool.h"
#include "ui/MainWindow.h"

namespace {

constexpr int kLibraryTracks = 100000;

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

QTemporaryDir& scratch() {
    static QTemporaryDir dir(QDir::tempPath() + "/quillon-bench-XXXXXX");
    return dir;
}

qln::TrackTags makeTrack(int i) {
    qln::TrackTags t;
    t.artist = "Artist " + std::to_string(i / 40);
    t.album = "Album " + std::to_string(i / 10);
    t.title = "Title " + std::to_string(i * 7919 % kLibraryTracks);
    t.genre = i % 2 ? "Rock" : "Jazz";
    t.file_path = "/home/dj/Music/" + t.artist + "/" + t.album + "/" + std::to_string(i) + ".mp3";
    t.format = "mp3";
    t.track_number = i % 10 + 1;
    t.year = 1960 + i % 60;
    t.duration_ms = 120000 + (i * 7919) % 240000;
    t.bitrate_kbps = 320;
    return t;
}

// The application directory's library.db with 100,000 tracks, made once.
void makeLibrary() {
    qln::MediaLibrary lib(QDir(scratch().path()).filePath("library.db").toStdString());
    if (!lib.open()) std::abort();
    for (int i = 0; i < kLibraryTracks; i += 1000) {
        lib.beginTransaction();
        for (int j = i; j < i + 1000; ++j) lib.addTrack(makeTrack(j));
        lib.commitTransaction();
    }
}

qln::PlayerEngine& engine() {
    static qln::PlayerEngine e;
    return e;
}

double g_refreshMs = 0;

void BM_LibraryModelRefresh(benchmark::State& state) {
    qln::MediaLibrary lib(QDir(scratch().path()).filePath("library.db").toStdString());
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
        QTest::qWaitForWindowExposed(&window);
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
    if (!scratch().isValid()) return 1;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The window's library, layout store and state files stay in the scratch
    // directory.
    setenv("QUILLON_HOME", scratch().path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", QDir(scratch().path()).filePath("config").toLocal8Bit().constData(), 1);
    QApplication app(argc, argv);
    makeLibrary();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
