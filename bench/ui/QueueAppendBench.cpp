// Adding 2,000 library tracks to the queue, by a drop, by importing a
// playlist file and by loading a saved library playlist, against one refresh
// of the queue view over the same 2,000 rows. The batch append rebuilds the play order and the view once per
// action; "vs_refresh" is the action's median over the refresh's median
// (the target is 2 or less). "per_track" appends one track at a time, as
// the queue did before the batch append, for comparison.
//   build/bench/ui/bench_queue_append
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/PlayerEngine.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "platform/widgets/Prompts.h"
#include "support/BenchLibrary.h"
#include "support/OffscreenBenchMain.h"
#include "ui/MainWindow.h"

namespace {

using namespace qln::bench;

constexpr int kTracks = 2000;
double g_refreshMs = 0;
double g_refreshMinMs = 0;

// The median and the fastest run of a case, each also over the refresh's:
// on a busy machine other work only ever adds time, so the fastest runs
// are the steadier comparison.
void report(benchmark::State& state, const std::vector<double>& times) {
    const double median = medianOf(times);
    const double fastest = times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
    state.counters["median_ms"] = median;
    state.counters["min_ms"] = fastest;
    if (g_refreshMs > 0) state.counters["vs_refresh"] = median / g_refreshMs;
    if (g_refreshMinMs > 0) state.counters["min_vs_refresh"] = fastest / g_refreshMinMs;
}

// Answers every open-file dialog with one path.
class FixedPrompts : public qln::Prompts {
public:
    QString path;
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return path; }
};

struct Fixture {
    qln::PlayerEngine engine;
    qln::MainWindow window{&engine};
    qln::PlaylistModel* model = window.findChild<qln::PlaylistModel*>();
    qln::MediaLibrary* library = window.findChild<qln::MediaLibrary*>();
    QByteArray ids;
    QString playlist = QString::fromStdString(scratchDir() + "/queue.m3u");
    std::vector<qln::TrackRecord> tracks;
    // The same tracks as a saved library playlist.
    int64_t savedPlaylist = -1;

    Fixture() {
        QFile file(playlist);
        file.open(QIODevice::WriteOnly);
        for (int id = 1; id <= kTracks; ++id) {
            ids += QByteArray::number(id) + '\n';
            tracks.push_back(library->trackById(id));
            file.write(QByteArray::fromStdString(tracks.back().file_path) + '\n');
        }
        qln::LibraryTransaction batch(*library);
        savedPlaylist = library->createPlaylist("Saved", "");
        for (int i = 0; i < kTracks; ++i) library->addTrackToPlaylist(savedPlaylist, tracks[size_t(i)].id, i);
    }
};

// Made on first use, deleted before the application object goes.
Fixture* g_fixture = nullptr;
Fixture& fixture() {
    if (!g_fixture) g_fixture = new Fixture;
    return *g_fixture;
}

template <typename Action>
double median(benchmark::State& state, Action&& action) {
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        fixture().model->clear();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        action();
        times.push_back(t.nsecsElapsed() / 1e6);
        if (fixture().model->rowCount() != kTracks) state.SkipWithError("wrong row count");
    }
    report(state, times);
    const double ms = medianOf(times);
    return ms;
}

void BM_RefreshQueueView(benchmark::State& state) {
    Fixture& f = fixture();
    f.model->clear();
    f.model->appendTracks(f.tracks);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        f.window.refreshQueueView();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    g_refreshMs = medianOf(times);
    g_refreshMinMs = *std::min_element(times.begin(), times.end());
    report(state, times);
}
BENCHMARK(BM_RefreshQueueView)->Iterations(25)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DropTracks(benchmark::State& state) {
    median(state, [] { fixture().window.addDroppedTrackIdsToQueue(fixture().ids); });
}
BENCHMARK(BM_DropTracks)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportPlaylist(benchmark::State& state) {
    FixedPrompts prompts;
    prompts.path = fixture().playlist;
    qln::Prompts* previous = qln::Prompts::install(&prompts);
    median(state, [] { fixture().window.onImportPlaylist(); });
    qln::Prompts::install(previous);
}
BENCHMARK(BM_ImportPlaylist)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadSavedPlaylist(benchmark::State& state) {
    median(state, [] { fixture().window.onPlaylistLibraryLoad(fixture().savedPlaylist, QStringLiteral("Saved")); });
}
BENCHMARK(BM_LoadSavedPlaylist)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library look-ups alone, the part of a drop (by id) and of an import
// (by path) that does not touch the views: how much of the action is the
// query. The queue reads only its own fields; the whole records, as it read
// them before, for comparison.
template <typename Lookup>
void lookupOnly(benchmark::State& state, Lookup&& lookup) {
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(lookup());
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    report(state, times);
}

std::vector<int64_t> trackIds() {
    std::vector<int64_t> ids;
    for (const qln::TrackRecord& t : fixture().tracks) ids.push_back(t.id);
    return ids;
}

std::vector<std::string> trackPaths() {
    std::vector<std::string> paths;
    for (const qln::TrackRecord& t : fixture().tracks) paths.push_back(t.file_path);
    return paths;
}

void BM_LookupOnly(benchmark::State& state) {
    const std::vector<int64_t> ids = trackIds();
    lookupOnly(state, [&] { return fixture().library->queueFieldsByIds(ids); });
}
BENCHMARK(BM_LookupOnly)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LookupByPathOnly(benchmark::State& state) {
    const std::vector<std::string> paths = trackPaths();
    lookupOnly(state, [&] { return fixture().library->queueFieldsByPaths(paths); });
}
BENCHMARK(BM_LookupByPathOnly)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeRecordLookup(benchmark::State& state) {
    const std::vector<int64_t> ids = trackIds();
    lookupOnly(state, [&] { return fixture().library->tracksByIds(ids); });
}
BENCHMARK(BM_WholeRecordLookup)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeRecordLookupByPath(benchmark::State& state) {
    const std::vector<std::string> paths = trackPaths();
    lookupOnly(state, [&] { return fixture().library->tracksByPaths(paths); });
}
BENCHMARK(BM_WholeRecordLookupByPath)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PerTrackAppend(benchmark::State& state) {
    median(state, [] {
        for (const qln::TrackRecord& t : fixture().tracks) fixture().model->appendTrack(t);
    });
}
BENCHMARK(BM_PerTrackAppend)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(
        argc, argv,
        [] {
            fillLibrary(scratchDir() + "/library.db", kTracks);
            return true;
        },
        [] { delete g_fixture; });
}
