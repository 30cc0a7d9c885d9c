// The stream bookmark manager over 5,000 favourites, against the library
// calls it stands on: filling the "All Bookmarks" view against
// MediaLibrary::streamFavorites alone, one search keystroke against
// MediaLibrary::searchStreamFavorites alone (targets: 2 or less), and
// importing a 5,000-line M3U file against MediaLibrary::addStreamFavorite of
// the same records in a loop (target: 1.5 or less). "vs_library" is the
// action's median over its reference's median; "min_vs_library" compares the
// fastest runs, the steadier figure on a busy machine.
//   build/bench/browser/bench_stream_bookmarks
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browser/BookmarkM3u.h"
#include "browser/widgets/StreamBookmarkManager.h"
#include "library/MediaLibrary.h"
#include "platform/widgets/Prompts.h"
#include "support/BenchLibrary.h"
#include "support/BenchScratch.h"
#include "support/OffscreenBenchMain.h"

namespace {

using namespace qln::bench;

constexpr int kFavorites = 5000;

// Values depend only on the index, so the fixture, the add loop and the import file all start from
// the same records. The mount number keeps every URL distinct even though host names repeat after
// 97 records: records 0 and 97 share stream0 but differ in /mount0 and /mount97.
std::vector<qln::StreamFavorite> makeFavorites() {
    std::vector<qln::StreamFavorite> out;
    const char* genres[] = {"Rock", "Jazz", "News", "Classical", "Pop", "Dance"};
    for (int i = 0; i < kFavorites; ++i) {
        qln::StreamFavorite f;
        f.url = "http://stream" + std::to_string(i % 97) + ".example.com:8000/mount" + std::to_string(i);
        f.name = "Station " + std::to_string(i);
        f.genre = genres[i % 6];
        f.bitrate_kbps = 64 + (i % 4) * 64;
        f.tags = "tag" + std::to_string(i % 50) + ", live";
        f.category_id = i % 7;
        out.push_back(f);
    }
    return out;
}

// Fastest and median runs of each case, by name, for the ratios.
std::map<std::string, std::vector<double>> g_times;

// Stores the runs under `name` so that a later case can use them as its reference, which means a
// reference case has to run before the case compared with it. With no reference, or one that has
// not run (filtered out, for instance), the two ratio counters are left out. `times` must not be
// empty, because the minimum is dereferenced.
void record(benchmark::State& state, const std::string& name, std::vector<double> times,
            const std::string& reference = std::string()) {
    g_times[name] = times;
    state.counters["median_ms"] = medianOf(times);
    state.counters["min_ms"] = *std::min_element(times.begin(), times.end());
    const auto ref = g_times.find(reference);
    if (ref == g_times.end()) return;
    // A median of 6 ms against a reference median of 4 ms gives 1.5.
    state.counters["vs_library"] = medianOf(times) / medianOf(ref->second);
    state.counters["min_vs_library"] =
        *std::min_element(times.begin(), times.end()) / *std::min_element(ref->second.begin(), ref->second.end());
}

// Runs the action once and returns milliseconds, so 2,500,000 ns becomes 2.5. Keeping each run's
// own figure is what makes the median and minimum possible.
template <typename Action>
double timed(Action&& action) {
    QElapsedTimer t;
    t.start();
    action();
    return t.nsecsElapsed() / 1e6;
}

std::unique_ptr<qln::MediaLibrary> openLibrary(const std::string& name) {
    const std::string path = scratchDir() + "/" + name + ".db";
    // A database left by an earlier iteration or run would still hold its favourites, so each
    // library starts from a removed file.
    QFile::remove(QString::fromStdString(path));
    auto library = std::make_unique<qln::MediaLibrary>(path);
    library->open();
    return library;
}

// Answers the import's file dialog; message boxes are skipped.
class FixedPrompts : public qln::Prompts {
public:
    QString path;
    // Returns the preset path whatever the title or filter, so `path` has to be set before the
    // import button is clicked.
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return path; }
    void information(QWidget*, const QString&, const QString&) override {}
};

// The library is declared before the manager, which is given a raw pointer to it, so destruction
// in reverse order ends the manager first. The three widget pointers are looked up by object name
// inside the manager and are not owned here.
struct Fixture {
    std::unique_ptr<qln::MediaLibrary> library = openLibrary("favorites");
    std::unique_ptr<qln::StreamBookmarkManager> manager;
    QListWidget* categories = nullptr;
    QLineEdit* search = nullptr;
    QTableView* table = nullptr;

    Fixture() {
        for (const qln::StreamFavorite& f : makeFavorites()) library->addStreamFavorite(f);
        manager = std::make_unique<qln::StreamBookmarkManager>(library.get());
        categories = manager->findChild<QListWidget*>("categoryList");
        search = manager->findChild<QLineEdit*>("searchEdit");
        table = manager->findChild<QTableView*>("table");
    }
};

Fixture* g_fixture = nullptr;
// Built on first use, since widgets need the QApplication to exist, and then shared by the cases
// that view or search favourites. Each such case must therefore leave it usable for the next.
Fixture& fixture() {
    if (!g_fixture) g_fixture = new Fixture;
    return *g_fixture;
}

void BM_LibraryStreamFavorites(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<double> times;
    for (auto _ : state) times.push_back(timed([&] { benchmark::DoNotOptimize(f.library->streamFavorites()); }));
    record(state, "favorites", times);
}
BENCHMARK(BM_LibraryStreamFavorites)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AllBookmarksView(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        // QListWidget signals a change only when the current row differs, so without moving away
        // first, later iterations would time a selection that does nothing.
        f.categories->setCurrentRow(4);  // an empty category
        state.ResumeTiming();
        times.push_back(timed([&] { f.categories->setCurrentRow(0); }));
        if (f.table->model()->rowCount() != kFavorites) state.SkipWithError("wrong row count");
    }
    record(state, "allView", times, "favorites");
}
BENCHMARK(BM_AllBookmarksView)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibrarySearch(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<double> times;
    for (auto _ : state)
        times.push_back(timed([&] { benchmark::DoNotOptimize(f.library->searchStreamFavorites("tag1")); }));
    record(state, "search", times);
}
BENCHMARK(BM_LibrarySearch)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchKeystroke(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        // QLineEdit emits textChanged only for a different text, so the field goes back to "tag"
        // before each timed step to "tag1".
        f.search->setText("tag");
        state.ResumeTiming();
        times.push_back(timed([&] { f.search->setText("tag1"); }));
        if (f.table->model()->rowCount() != 200) state.SkipWithError("wrong row count");
    }
    // The fixture is shared, so the filter must not stay behind for a case that runs later.
    f.search->clear();
    record(state, "keystroke", times, "search");
}
BENCHMARK(BM_SearchKeystroke)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LibraryAddLoop(benchmark::State& state) {
    // The round trip through M3U gives this loop the records the import will read, including
    // whatever the format changes. It happens once, outside the timing.
    const std::vector<qln::StreamFavorite> records = qln::BookmarkM3u::parse(qln::BookmarkM3u::write(makeFavorites()));
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        auto library = openLibrary("loop");
        state.ResumeTiming();
        times.push_back(timed([&] {
            for (const qln::StreamFavorite& r : records) library->addStreamFavorite(r);
        }));
    }
    record(state, "addLoop", times);
}
BENCHMARK(BM_LibraryAddLoop)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ImportM3u(benchmark::State& state) {
    FixedPrompts prompts;
    prompts.path = QString::fromStdString(scratchDir() + "/import.m3u");
    {
        // The inner scope closes the file, which flushes it to disk before any import reads it.
        QFile file(prompts.path);
        file.open(QIODevice::WriteOnly);
        file.write(qln::BookmarkM3u::write(makeFavorites()));
    }
    // `prompts` is a local, so the previous object is put back before this function returns.
    qln::Prompts* previous = qln::Prompts::install(&prompts);
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        auto library = openLibrary("import");
        qln::StreamBookmarkManager manager(library.get());
        QPushButton* import = nullptr;
        // The button is found by its caption, which must match exactly; otherwise `import` stays
        // null at the click.
        for (auto* button : manager.findChildren<QPushButton*>())
            if (button->text() == "Import M3U") import = button;
        state.ResumeTiming();
        times.push_back(timed([&] { import->click(); }));
        // Read straight after the click, so the import has to finish within it.
        if (library->streamFavorites().size() != size_t(kFavorites)) state.SkipWithError("wrong count");
    }
    qln::Prompts::install(previous);
    record(state, "import", times, "addLoop");
}
BENCHMARK(BM_ImportM3u)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The callback deletes the shared fixture; the pointer is still null if no case used it, and
    // deleting null does nothing.
    return qln::bench::runOffscreenBenchmarks(argc, argv, {}, [] { delete g_fixture; });
}
