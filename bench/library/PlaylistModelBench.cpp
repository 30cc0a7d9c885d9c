// Table model and play list benchmarks.
//   build/bench/library/bench_playlist_model [--benchmark_filter=...]
// LibraryModel::refresh over 100,000 tracks is compared with the sqlite3
// program running the same query on the same file; appending 10,000 tracks to
// the PlaylistModel with copying the same records into a plain vector, alone
// and with a play queue following the model (shuffle off and on). Adding
// 2,000 tracks to a shuffled queue one append at a time (a play-order rebuild
// per track) and in one batch (one rebuild) is set against plain appends to a
// model that no queue follows.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <string>
#include <vector>

#include "library/LibraryModel.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/PlaylistQueue.h"
#include "support/BenchLibrary.h"

namespace {

using namespace qln::bench;

constexpr int kLibraryTracks = 100000;
constexpr int kPlaylistTracks = 10000;

// A library file of 100,000 tracks and a few artist reports, made once.
const std::string& libraryFile() {
    static const std::string path = [] {
        const std::string p = scratchDir() + "/library.db";
        fillLibrary(p, kLibraryTracks);
        qln::MediaLibrary lib(p);
        if (!lib.open()) std::abort();
        for (int a = 0; a < 50; ++a) {
            qln::ArtistIntelProfile profile;
            profile.artist_name = "Artist " + std::to_string(a * 37);
            lib.saveArtistIntel(profile);
        }
        return p;
    }();
    return path;
}

// What the model's refresh asks of the library, as the sqlite3 program runs it.
const char* const kRefreshQuery =
    "SELECT id, file_path, title, artist, album, genre, year, track_number, duration_ms, bitrate_kbps, "
    "sample_rate, channels, file_size, format, bpm, key_sig, rating, play_count, last_played, has_art, "
    "added_at, album_artist, composer, comment, label, isrc, copyright, encoder, language, lyrics, "
    "disc_number, compilation, file_mtime, autodj_weight, autodj_skip_count FROM tracks t "
    "ORDER BY artist, album, track_number; SELECT DISTINCT artist_name FROM artist_intel_profiles;";

double sqlite3ProgramMs() {
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        QProcess sqlite;
        sqlite.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        sqlite.start("sqlite3", {"-readonly", QString::fromStdString(libraryFile()), kRefreshQuery});
        if (!sqlite.waitForFinished(60000) || sqlite.exitCode() != 0) return 0.0;
        runs.push_back(timer.nsecsElapsed() / 1e6);
    }
    return medianOf(runs);
}

void BM_LibraryModelRefresh(benchmark::State& state) {
    qln::MediaLibrary lib(libraryFile());
    lib.open();
    qln::LibraryModel model(&lib);
    std::vector<double> runs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        model.refresh();
        runs.push_back(timer.nsecsElapsed() / 1e6);
        if (model.rowCount() != kLibraryTracks) state.SkipWithError("wrong row count");
    }
    const double ours = medianOf(runs);
    const double program = sqlite3ProgramMs();
    state.counters["median_ms"] = ours;
    state.counters["sqlite3_program_ms"] = program;
    if (program > 0) state.counters["vs_sqlite3_program"] = ours / program;
}
BENCHMARK(BM_LibraryModelRefresh)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<qln::TrackRecord> playlistTracks() {
    std::vector<qln::TrackRecord> tracks;
    for (int i = 0; i < kPlaylistTracks; ++i) {
        const qln::TrackTags tags = syntheticTrack(i, kLibraryTracks);
        qln::TrackRecord t;
        t.id = i + 1;
        t.file_path = tags.file_path;
        t.title = tags.title;
        t.artist = tags.artist;
        t.album = tags.album;
        t.duration_ms = tags.duration_ms;
        tracks.push_back(std::move(t));
    }
    return tracks;
}

double g_vectorCopyMs = 0.0;

void BM_VectorCopy(benchmark::State& state) {
    const auto tracks = playlistTracks();
    std::vector<double> runs;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::vector<qln::TrackRecord> copy;
        for (const auto& t : tracks) copy.push_back(t);
        benchmark::DoNotOptimize(copy.data());
        runs.push_back(timer.nsecsElapsed() / 1e6);
    }
    g_vectorCopyMs = medianOf(runs);
    state.counters["median_ms"] = g_vectorCopyMs;
}
BENCHMARK(BM_VectorCopy)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// state.range(0): 0 the model alone, 1 with a queue, 2 with a shuffled queue.
void BM_PlaylistAppend(benchmark::State& state) {
    const auto tracks = playlistTracks();
    std::vector<double> runs;
    for (auto _ : state) {
        qln::PlaylistModel model(nullptr);
        qln::PlaylistQueue queue;
        queue.setRandomSeed(1);
        if (state.range(0) > 0) queue.setModel(&model);
        if (state.range(0) > 1) queue.setShuffle(true);
        QElapsedTimer timer;
        timer.start();
        for (const auto& t : tracks) model.appendTrack(t);
        runs.push_back(timer.nsecsElapsed() / 1e6);
        if (model.rowCount() != kPlaylistTracks) state.SkipWithError("wrong row count");
    }
    const double ours = medianOf(runs);
    state.counters["median_ms"] = ours;
    if (g_vectorCopyMs > 0) state.counters["vs_vector_copy"] = ours / g_vectorCopyMs;
}
BENCHMARK(BM_PlaylistAppend)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kQueueTracks = 2000;

double g_plainAppendMs = 0.0;

// state.range(0): 0 plain appends, no queue; 1 appends one by one to a
// shuffled queue; 2 one batch append to a shuffled queue.
void BM_QueueAdd2000(benchmark::State& state) {
    auto tracks = playlistTracks();
    tracks.resize(kQueueTracks);
    std::vector<double> runs;
    for (auto _ : state) {
        qln::PlaylistModel model(nullptr);
        qln::PlaylistQueue queue;
        queue.setRandomSeed(1);
        if (state.range(0) > 0) {
            queue.setModel(&model);
            queue.setShuffle(true);
        }
        QElapsedTimer timer;
        timer.start();
        if (state.range(0) == 2) {
            model.appendTracks(tracks);
        } else {
            for (const auto& t : tracks) model.appendTrack(t);
        }
        runs.push_back(timer.nsecsElapsed() / 1e6);
        if (model.rowCount() != kQueueTracks || (state.range(0) > 0 && queue.order().size() != kQueueTracks))
            state.SkipWithError("wrong row count");
    }
    const double ours = medianOf(runs);
    state.counters["median_ms"] = ours;
    if (state.range(0) == 0) g_plainAppendMs = ours;
    if (g_plainAppendMs > 0) state.counters["vs_plain_append"] = ours / g_plainAppendMs;
}
BENCHMARK(BM_QueueAdd2000)->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
