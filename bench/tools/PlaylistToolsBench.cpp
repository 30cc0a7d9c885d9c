// Playlist panel and editor benchmarks, each beside the reference it is
// measured against, on one library file of 20,000 tracks holding 500
// playlists of 200 entries and one of 5,000:
// - the panel's refresh, against the sqlite3 program counting the entries of
//   every playlist with one grouped query;
// - opening the editor on the 5,000-entry playlist, against the library read
//   of its tracks (playlistTracks) alone;
// - saving that playlist from the editor, against the sqlite3 program
//   deleting and inserting the same 5,000 entries in one transaction.
//   build/bench/tools/bench_playlist_tools [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProcess>

#include <cstdlib>
#include <memory>
#include <string>

#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "platform/widgets/Prompts.h"
#include "support/BenchFfmpeg.h"
#include "support/BenchLibrary.h"
#include "support/BenchScratch.h"
#include "support/OffscreenBenchMain.h"
#include "tools/PlaylistEditorDialog.h"
#include "tools/PlaylistLibraryWidget.h"

namespace {

using qln::MediaLibrary;

constexpr int kTracks = 20000;
constexpr int kPlaylists = 500;
constexpr int kEntries = 200;
constexpr int kBigEntries = 5000;

// Lets a save report its result without a dialog that would hold up the run.
class SilentPrompts : public qln::Prompts {
public:
    void information(QWidget*, const QString&, const QString&) override {}
};

struct Library {
    std::string path;
    std::unique_ptr<MediaLibrary> library;
    // Id of the 5,000-entry playlist that the editor, read and rewrite benchmarks share.
    int64_t big = 0;
};

// Built on the first call, which each benchmark makes before its timed loop. Google Benchmark may
// call a benchmark function several times, so the static keeps the costly fill to one.
Library& library() {
    static Library* made = [] {
        auto* l = new Library;
        l->path = qln::bench::scratchDir() + "/playlists.db";
        qln::bench::fillLibrary(l->path, kTracks);
        // fillLibrary() has closed its own MediaLibrary by now; this one stays open for the whole
        // run.
        l->library = std::make_unique<MediaLibrary>(l->path);
        qln::bench::requireFixture(l->library->open());
        MediaLibrary& lib = *l->library;
        for (int p = 0; p < kPlaylists; ++p) {
            // Lives for one pass of the loop, so each playlist is a batch of its own.
            qln::LibraryTransaction batch(lib);
            const int64_t id = lib.createPlaylist("Playlist " + std::to_string(p), "");
            // The + 1 shifts the range to ids 1 to 20000. Playlist 2, entry 3 gets 74 + 33 + 1 =
            // track 108.
            for (int i = 0; i < kEntries; ++i) lib.addTrackToPlaylist(id, (p * 37 + i * 11) % kTracks + 1, i);
        }
        qln::LibraryTransaction batch(lib);
        l->big = lib.createPlaylist("Big", "");
        // 7 shares no factor with 20000, so the 5,000 entries are all different tracks even after
        // wrapping: entry 3000 gives 21000 % 20000 + 1 = 1001.
        for (int i = 0; i < kBigEntries; ++i) lib.addTrackToPlaylist(l->big, (i * 7) % kTracks + 1, i);
        return l;
    }();
    return *made;
}

// Feeds the script through standard input, so the time includes starting the program as well as
// the SQL.
void runSqlite3(benchmark::State& state, const std::string& path, const QByteArray& script) {
    QProcess sqlite;
    sqlite.start("sqlite3", {QString::fromStdString(path)});
    sqlite.write(script);
    // The end of input is what makes sqlite3 quit; without it the endless wait below would never
    // return.
    sqlite.closeWriteChannel();
    sqlite.waitForFinished(-1);
    if (sqlite.exitCode() != 0) state.SkipWithError("sqlite3 failed");
    benchmark::DoNotOptimize(sqlite.readAllStandardOutput());
}

void BM_PanelRefresh(benchmark::State& state) {
    Library& l = library();
    qln::PlaylistLibraryWidget panel(l.library.get());
    for (auto _ : state) panel.refresh();
}
BENCHMARK(BM_PanelRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3ProgramCounts(benchmark::State& state) {
    Library& l = library();
    for (auto _ : state)
        runSqlite3(state, l.path, "SELECT playlist_id, COUNT(*) FROM playlist_tracks GROUP BY playlist_id;\n");
}
// Real time matters here: the work is done in a child process, which this process's CPU time would
// miss.
BENCHMARK(BM_Sqlite3ProgramCounts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EditorOpen(benchmark::State& state) {
    Library& l = library();
    for (auto _ : state) {
        // A new dialog per iteration, since loading the entries is part of what is timed.
        auto dialog = std::make_unique<qln::PlaylistEditorDialog>(l.big, "Big", l.library.get());
        benchmark::DoNotOptimize(dialog->totalMs());
        // Closing the editor is not opening it.
        state.PauseTiming();
        dialog.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EditorOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlaylistTracksRead(benchmark::State& state) {
    Library& l = library();
    for (auto _ : state) benchmark::DoNotOptimize(l.library->playlistTracks(l.big));
}
BENCHMARK(BM_PlaylistTracksRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Saves the unchanged playlist again and again from one dialog, opened outside the timed loop.
void BM_EditorSave(benchmark::State& state) {
    Library& l = library();
    SilentPrompts prompts;
    qln::Prompts* previous = qln::Prompts::install(&prompts);
    qln::PlaylistEditorDialog dialog(l.big, "Big", l.library.get());
    for (auto _ : state) dialog.onSaveToLibrary();
    // Checked once, untimed: repeated saves must neither lose entries nor add them twice.
    if (l.library->playlistTracks(l.big).size() != size_t(kBigEntries)) state.SkipWithError("wrong entry count");
    // prompts is a local object, so the earlier one has to be back in place before it goes away.
    qln::Prompts::install(previous);
}
BENCHMARK(BM_EditorSave)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3ProgramRewrite(benchmark::State& state) {
    Library& l = library();
    const QByteArray id = QByteArray::number(qint64(l.big));
    // Deleting first makes the script repeatable. Each run leaves the same tracks and positions
    // that library() created, so the editor benchmarks find 5,000 entries in whatever order they
    // run.
    QByteArray script = "BEGIN;\nDELETE FROM playlist_tracks WHERE playlist_id=" + id + ";\n";
    for (int i = 0; i < kBigEntries; ++i)
        script += "INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES (" + id + ", " +
                  QByteArray::number((i * 7) % kTracks + 1) + ", " + QByteArray::number(i) + ");\n";
    script += "COMMIT;\n";
    for (auto _ : state) runSqlite3(state, l.path, script);
}
BENCHMARK(BM_Sqlite3ProgramRewrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Passes no prepare step, because library() makes the fixture on first use, when the scratch
// directory and the application are already set up.
int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(argc, argv);
}
