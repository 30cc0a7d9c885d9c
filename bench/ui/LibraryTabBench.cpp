// The Library tab's actions on the real window over a library of 10,000
// tracks, each beside the reference it is measured against ("vs_reference":
// the action's median over the reference's; the target is 2 or less):
// - "Remove from Library", a rating and an AutoDJ weight on all 10,000 rows
//   selected, against the sqlite3 program making the same changes in one
//   transaction on the same file;
// - "⊕  Add to Queue" of 2,000 selected rows, against one refresh of the
//   queue view over the same 2,000 rows;
// - building the context menu with 1,000 playlists and 1,000 categories,
//   against the two library reads it makes (and, for the record, building,
//   showing and closing it).
//   build/bench/ui/bench_library_tab
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QMenu>
#include <QProcess>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "audio/PlayerEngine.h"
#include "library/LibraryModel.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "platform/widgets/Prompts.h"
#include "support/BenchLibrary.h"
#include "support/OffscreenBenchMain.h"
#include "tools/LibraryBrowserWidget.h"
#include "ui/MainWindow.h"

namespace {

using namespace qln::bench;

constexpr int kTracks = 10000;
constexpr int kQueued = 2000;
constexpr int kLists = 1000;

// Every question answered Yes.
class YesPrompts : public qln::Prompts {
public:
    QMessageBox::StandardButton question(QWidget*, const QString&, const QString&, QMessageBox::StandardButtons,
                                         QMessageBox::StandardButton) override {
        return QMessageBox::Yes;
    }
};

struct Fixture {
    qln::PlayerEngine engine;
    qln::MainWindow window{&engine};
    qln::MediaLibrary* library = window.findChild<qln::MediaLibrary*>();
    qln::LibraryModel* model = window.findChild<qln::LibraryModel*>();
    qln::PlaylistModel* queue = window.findChild<qln::PlaylistModel*>();
    QTableView* table = window.findChild<qln::LibraryBrowserWidget*>()->tableView();

    // The library back at its 10,000 tracks, the table reloaded, and the
    // first `rows` rows selected.
    void prepare(int rows) {
        const int missing = kTracks - library->trackCount();
        if (missing > 0) {
            qln::LibraryTransaction batch(*library);
            for (int i = 0; i < missing; ++i) library->addTrack(syntheticTrack(i, kTracks));
        }
        model->refresh();
        QAbstractItemModel* proxy = table->model();
        table->selectionModel()->select(
            QItemSelection(proxy->index(0, 0), proxy->index(std::min(rows, proxy->rowCount()) - 1, 0)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    std::vector<int64_t> ids() const {
        std::vector<int64_t> out;
        for (int row = 0; row < model->rowCount(); ++row) out.push_back(model->trackIdAt(row));
        return out;
    }
};

Fixture* g_fixture = nullptr;
Fixture& fixture() {
    if (!g_fixture) g_fixture = new Fixture;
    return *g_fixture;
}

// Reference medians by name, for the ratios of the actions measured after.
std::map<std::string, double> g_reference;

void timeRuns(benchmark::State& state, const std::function<void()>& setUp, const std::function<void()>& action,
              const std::string& reference, const std::string& name = std::string()) {
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        setUp();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        action();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double median = medianOf(times);
    state.counters["median_ms"] = median;
    if (!name.empty()) g_reference[name] = median;
    if (!reference.empty() && g_reference[reference] > 0)
        state.counters["vs_reference"] = median / g_reference[reference];
}

// The sqlite3 program running the statement for every track id in one
// transaction on the library file.
void sqliteProgram(benchmark::State& state, const char* statement, const std::string& name) {
    Fixture& f = fixture();
    QByteArray script;
    timeRuns(
        state,
        [&] {
            f.prepare(kTracks);
            script = "BEGIN;\n";
            for (int64_t id : f.ids()) script += QByteArray(statement).replace("?", QByteArray::number(qint64(id)));
            script += "COMMIT;\n";
        },
        [&] {
            QProcess sqlite;
            sqlite.start("sqlite3", {QString::fromStdString(f.library->path())});
            sqlite.write(script);
            sqlite.closeWriteChannel();
            sqlite.waitForFinished(-1);
            if (sqlite.exitCode() != 0) state.SkipWithError("sqlite3 failed");
        },
        std::string(), name);
}

void BM_Sqlite3Remove(benchmark::State& state) {
    sqliteProgram(state, "DELETE FROM tracks WHERE id=?;\n", "remove");
}
BENCHMARK(BM_Sqlite3Remove)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RemoveFromLibrary(benchmark::State& state) {
    Fixture& f = fixture();
    YesPrompts yes;
    qln::Prompts* previous = qln::Prompts::install(&yes);
    timeRuns(
        state, [&] { f.prepare(kTracks); }, [&] { f.window.onRemoveFromLibrary(); }, "remove");
    if (f.library->trackCount() != 0) state.SkipWithError("tracks left");
    qln::Prompts::install(previous);
}
BENCHMARK(BM_RemoveFromLibrary)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3Rating(benchmark::State& state) {
    sqliteProgram(state, "UPDATE tracks SET rating=4 WHERE id=?;\n", "rating");
}
BENCHMARK(BM_Sqlite3Rating)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetRating(benchmark::State& state) {
    Fixture& f = fixture();
    int rating = 0;
    timeRuns(
        state, [&] { f.prepare(kTracks); }, [&] { f.window.onSetRating(++rating % 5 + 1); }, "rating");
}
BENCHMARK(BM_SetRating)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3Weight(benchmark::State& state) {
    sqliteProgram(state, "UPDATE tracks SET autodj_weight=75 WHERE id=?;\n", "weight");
}
BENCHMARK(BM_Sqlite3Weight)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetWeight(benchmark::State& state) {
    Fixture& f = fixture();
    int weight = 0;
    timeRuns(
        state, [&] { f.prepare(kTracks); }, [&] { f.window.setSelectionAutoDjWeight(weight++ % 2 ? 75 : 25); },
        "weight");
}
BENCHMARK(BM_SetWeight)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefreshQueueView(benchmark::State& state) {
    Fixture& f = fixture();
    timeRuns(
        state,
        [&] {
            f.prepare(kQueued);
            f.queue->clear();
            f.window.addLibrarySelectionToQueue();
        },
        [&] { f.window.refreshQueueView(); }, std::string(), "queue");
}
BENCHMARK(BM_RefreshQueueView)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddToQueue(benchmark::State& state) {
    Fixture& f = fixture();
    timeRuns(
        state,
        [&] {
            f.prepare(kQueued);
            f.queue->clear();
        },
        [&] { f.window.addLibrarySelectionToQueue(); }, "queue");
    if (f.queue->rowCount() != kQueued) state.SkipWithError("wrong row count");
}
BENCHMARK(BM_AddToQueue)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

void fillListsAndCategories() {
    qln::MediaLibrary& library = *fixture().library;
    if (library.playlists().size() >= size_t(kLists)) return;
    qln::LibraryTransaction batch(library);
    for (int i = 0; i < kLists; ++i) {
        library.createPlaylist("Playlist " + std::to_string(i), "");
        library.addLibraryCategory("Category " + std::to_string(i), "Custom", "#336699", 0);
    }
}

void BM_MenuReads(benchmark::State& state) {
    fillListsAndCategories();
    qln::MediaLibrary& library = *fixture().library;
    timeRuns(
        state, [] {},
        [&] {
            benchmark::DoNotOptimize(library.playlists());
            benchmark::DoNotOptimize(library.libraryCategories());
        },
        std::string(), "menu");
}
BENCHMARK(BM_MenuReads)->Iterations(25)->Unit(benchmark::kMillisecond)->UseRealTime();

// The menu as the request builds it (and drops it again), against the
// reads; then built, shown and closed at once (its own event loop's first
// pass closes it), for the whole wait of a right-click.
void BM_ContextMenu(benchmark::State& state) {
    fillListsAndCategories();
    Fixture& f = fixture();
    f.prepare(1);
    timeRuns(
        state, [] {}, [&] { benchmark::DoNotOptimize(f.window.buildLibraryContextMenu()); }, "menu");
}
BENCHMARK(BM_ContextMenu)->Iterations(25)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContextMenuShown(benchmark::State& state) {
    fillListsAndCategories();
    Fixture& f = fixture();
    f.prepare(1);
    timeRuns(
        state, [] {},
        [&] {
            QTimer::singleShot(0, [] {
                if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
            });
            f.window.onLibraryContextMenu(QPoint(4, 4));
        },
        "menu");
}
BENCHMARK(BM_ContextMenuShown)->Iterations(25)->Unit(benchmark::kMillisecond)->UseRealTime();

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
