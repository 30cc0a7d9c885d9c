// The Bookmarks list's rebuild, which runs at every change of the stream
// favourites (each stream connection updates its favourite).
//   build/bench/ui/bench_bookmarks [--benchmark_filter=...]
// refreshBookmarksView over 2,000 favourites is compared with
// MediaLibrary::streamFavorites alone on the same library (target: at most
// 3 times as long, and under 50 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/PlayerEngine.h"
#include "library/MediaLibrary.h"
#include "support/BenchLibrary.h"
#include "support/BenchScratch.h"
#include "support/OffscreenBenchMain.h"
#include "ui/MainWindow.h"

namespace {

using namespace qln::bench;

// Times a bare read of the favourites, then the window's rebuild of its list, and reports the
// second as a multiple of the first. The read leaves its median in g_readMs, so it has to be
// registered ahead of the rebuild. Both work on favourites stored once, before the benchmarks
// start.
constexpr int kFavourites = 2000;
double g_readMs = 0;

void makeFavourites() {
    qln::MediaLibrary lib(scratchDir() + "/library.db");
    lib.open();
    // The index makes each URL distinct, so the later count check can expect exactly kFavourites.
    // Empty and filled values mix: i = 3 gets an empty third argument and 128, i = 2 gets "Jazz"
    // and 0.
    for (int i = 0; i < kFavourites; ++i)
        lib.addStreamFavorite("http://127.0.0.1:1/stream" + std::to_string(i), "Station " + std::to_string(i),
                              i % 3 ? "Jazz" : "", i % 2 ? 128 : 0);
}

void BM_StreamFavorites(benchmark::State& state) {
    qln::MediaLibrary lib(scratchDir() + "/library.db");
    lib.open();
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const auto all = lib.streamFavorites();
        times.push_back(t.nsecsElapsed() / 1e6);
        if (all.size() != size_t(kFavourites)) state.SkipWithError("wrong count");
    }
    g_readMs = medianOf(times);
    state.counters["median_ms"] = g_readMs;
}
BENCHMARK(BM_StreamFavorites)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefreshBookmarksView(benchmark::State& state) {
    // The engine is declared first so that it outlives the window holding its pointer.
    qln::PlayerEngine engine;
    qln::MainWindow window(&engine);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        window.refreshBookmarksView();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    const double ours = medianOf(times);
    state.counters["median_ms"] = ours;
    // g_readMs is still 0 when a filter left the read out, and then no ratio is reported. Medians
    // of 10 ms and 4 ms give 2.5.
    if (g_readMs > 0) state.counters["vs_read"] = ours / g_readMs;
}
BENCHMARK(BM_RefreshBookmarksView)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(argc, argv, [] {
        makeFavourites();
        return true;
    });
}
