// Media browser benchmarks.
//   build/bench/browser/bench_media_browser [--benchmark_filter=...]
// 1. rebuildCategoryNodes over 10,000 stations with 800 genre words, against
//    splitting the same genre texts into a word set (target: under 100 ms).
// 2. showStationList of 10,000 stations until the first 80 cards stand in the
//    page, against load() of the same HTML from a file (target: at most 1.5x).
//    The reference view has the size of the widget's web view (counter
//    view_width on both sides), so both pages wrap alike.
// 3. One filter keystroke over those stations, timed inside the page, against
//    the page's own first build (load event end).
// 5. showPodcastShow of a 5,000-episode show until its table stands, against
//    load() of the same HTML from a file (target: at most 1.5x).
// 6. buildYouTubePage for 2,000 saved entries, against joining their fields
//    into one string (both read the entries from the library first; target:
//    at most 3x and under 100 ms).
// 7. refreshYouTubeEntries over 2,000 favourites, against
//    MediaLibrary::streamFavorites alone (target: at most 2x).
// 4. Constructing the widget, against a bare QWidget with the same tree and
//    toolbar: what the browser costs the window's start.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSet>
#include <QSignalSpy>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>

#include "browser/AppUrlScheme.h"
#include "browser/widgets/MediaBrowserPage.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "library/MediaLibrary.h"
#include "support/BenchScratch.h"
#include "support/BenchTiming.h"

namespace {

using namespace qln::bench;

QList<qln::YpStation> stations(int count, int words) {
    QList<qln::YpStation> list;
    for (int i = 0; i < count; ++i) {
        qln::YpStation s;
        s.name = QString("Station %1").arg(i);
        s.url = QString("http://s%1.test:8000/live").arg(i);
        s.genre = QString("g%1 g%2 rock").arg(i % words).arg((i * 7) % words);
        s.codec = i % 2 ? "MP3" : "AAC";
        s.bitrate = 32 + i % 300;
        s.nowPlaying = QString("Artist %1 - Song").arg(i);
        list << s;
    }
    return list;
}

double g_wordSetMs = 0;

void BM_GenreWordSet(benchmark::State& state) {
    const auto list = stations(10000, 800);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QSet<QString> words;
        for (const auto& s : list) {
            for (const QString& w : s.genre.split(' ', Qt::SkipEmptyParts)) words.insert(w);
        }
        benchmark::DoNotOptimize(words);
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    g_wordSetMs = median(times);
    state.counters["median_ms"] = g_wordSetMs;
}
BENCHMARK(BM_GenreWordSet)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RebuildCategoryNodes(benchmark::State& state) {
    qln::MediaBrowserWidget w(nullptr);
    qln::DirectoryEntry entry = w.directoryEntries().first();
    entry.stations = stations(10000, 800);
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        w.rebuildCategoryNodes(entry);
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    const double ours = median(times);
    state.counters["median_ms"] = ours;
    if (g_wordSetMs > 0) state.counters["vs_word_set"] = ours / g_wordSetMs;
    if (ours >= 100) state.SkipWithError("over 100 ms");
}
BENCHMARK(BM_RebuildCategoryNodes)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

QVariant evaluate(QWebEnginePage* page, const QString& script) {
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    while (!done) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return result;
}

// Waits for the page's load and then for `count` elements of `selector`, the
// last of them laid out.
bool waitForElements(QWebEnginePage* page, QSignalSpy& loaded, const char* selector = ".card", int count = 80) {
    if (loaded.isEmpty() && !loaded.wait(60000)) return false;
    const QString script = QString(
                               "(() => { const all = document.querySelectorAll('%1'); "
                               "return all.length && all[all.length - 1].offsetHeight > 0 ? all.length : -1; })()")
                               .arg(selector);
    for (int i = 0; i < 2000; ++i) {
        if (evaluate(page, script).toInt() == count) return true;
    }
    return false;
}

// Where the page's last load spent its time, from its navigation timing:
// the body received, the document parsed, the load event over (ms from the
// start of the navigation).
void countNavigation(benchmark::State& state, QWebEnginePage* page) {
    const QVariantList t = evaluate(page,
                                    "(() => { const n = performance.getEntriesByType('navigation')[0]; "
                                    "return [n.responseEnd, n.domInteractive, n.loadEventEnd]; })()")
                               .toList();
    if (t.size() != 3) return;
    state.counters["response_end_ms"] = t[0].toDouble();
    state.counters["dom_interactive_ms"] = t[1].toDouble();
    state.counters["load_end_ms"] = t[2].toDouble();
}

// The size of the widget's web view when the widget is 900 x 600: the
// reference loads into a view of the same size, so that both pages wrap and
// lay out alike.
QSize widgetPageSize() {
    static const QSize size = [] {
        qln::MediaBrowserWidget w(nullptr);
        w.resize(900, 600);
        w.show();
        w.showStationList(stations(3, 3), "size");
        QSignalSpy loaded(w.page(), &QWebEnginePage::loadFinished);
        loaded.wait(60000);
        return w.pageView()->size();
    }();
    return size;
}

// Loads the page from a new file each round, as the widget loads each page
// at a new address, and times it until `count` elements of `selector` stand.
double timeFileLoads(benchmark::State& state, const QString& html, const char* name, const char* selector, int count) {
    const QString path = QString::fromStdString(scratchDir()) + "/" + name;
    QWebEngineView view;
    view.resize(widgetPageSize());
    view.show();
    state.counters["view_width"] = view.width();
    std::vector<double> times;
    int round = 0;
    for (auto _ : state) {
        QFile file(path + QString::number(++round) + ".html");
        file.open(QIODevice::WriteOnly);
        file.write(html.toUtf8());
        file.close();
        QSignalSpy loaded(view.page(), &QWebEnginePage::loadFinished);
        QElapsedTimer t;
        t.start();
        view.load(QUrl::fromLocalFile(file.fileName()));
        if (!waitForElements(view.page(), loaded, selector, count)) state.SkipWithError("page did not load");
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    countNavigation(state, view.page());
    return median(times);
}

// Shows a page in a shown widget (its view made beforehand) each round and
// times it until `count` elements of `selector` stand; `after` runs after
// each round, outside the timing.
double timeWidgetLoads(benchmark::State& state, qln::MediaBrowserWidget& w, const std::function<void()>& show,
                       const char* selector, int count, const std::function<void()>& after = {}) {
    w.resize(900, 600);
    w.show();
    w.showStationList(stations(3, 3), "warm");
    QSignalSpy first(w.page(), &QWebEnginePage::loadFinished);
    first.wait(60000);
    state.counters["view_width"] = w.pageView()->width();
    std::vector<double> times;
    for (auto _ : state) {
        QSignalSpy loaded(w.page(), &QWebEnginePage::loadFinished);
        QElapsedTimer t;
        t.start();
        show();
        if (!waitForElements(w.page(), loaded, selector, count)) state.SkipWithError("page did not load");
        times.push_back(t.nsecsElapsed() / 1e6);
        if (after) after();
    }
    countNavigation(state, w.page());
    return median(times);
}

double g_fileLoadMs = 0;

void BM_LoadPageFromFile(benchmark::State& state) {
    qln::MediaBrowserWidget builder(nullptr);
    g_fileLoadMs =
        timeFileLoads(state, builder.buildStationPage(stations(10000, 800), "Stations"), "stations", ".card", 80);
    state.counters["median_ms"] = g_fileLoadMs;
}
BENCHMARK(BM_LoadPageFromFile)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShowStationList(benchmark::State& state) {
    const auto list = stations(10000, 800);
    qln::MediaBrowserWidget w(nullptr);
    double filterMs = 0, firstBuildMs = 0;
    const double ours = timeWidgetLoads(
        state, w, [&] { w.showStationList(list, "Stations"); }, ".card", 80,
        [&] {
            filterMs = evaluate(w.page(),
                                "const s = document.getElementById('search'); s.value = 'g1'; const t0 = "
                                "performance.now(); s.dispatchEvent(new Event('input')); performance.now() - t0")
                           .toDouble();
            firstBuildMs = evaluate(w.page(), "performance.getEntriesByType('navigation')[0].loadEventEnd").toDouble();
        });
    state.counters["median_ms"] = ours;
    if (g_fileLoadMs > 0) state.counters["vs_file_load"] = ours / g_fileLoadMs;
    state.counters["filter_ms"] = filterMs;
    state.counters["first_build_ms"] = firstBuildMs;
    if (firstBuildMs > 0) state.counters["filter_vs_first_build"] = filterMs / firstBuildMs;
}
BENCHMARK(BM_ShowStationList)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildStationPage(benchmark::State& state) {
    const auto list = stations(10000, 800);
    qln::MediaBrowserWidget w(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(w.buildStationPage(list, "Stations").toUtf8());
}
BENCHMARK(BM_BuildStationPage)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

qln::PodcastShow bigShow() {
    qln::PodcastShow show;
    show.feedUrl = show.title = "http://f.test/big";
    for (int i = 0; i < 5000; ++i) {
        qln::PodcastEpisode ep;
        ep.title = QString("Episode %1 of a long running show").arg(i);
        ep.description = QString(200, 'd');
        ep.enclosureUrl = QString("http://e.test/episodes/%1/audio.mp3").arg(i);
        ep.guid = ep.enclosureUrl;
        ep.pubDate = "Mon, 02 Jan 2024 10:00:00 GMT";
        ep.durationSecs = i;
        show.episodes << ep;
    }
    return show;
}

double g_showFileMs = 0;

void BM_LoadShowFromFile(benchmark::State& state) {
    qln::MediaBrowserWidget builder(nullptr);
    g_showFileMs = timeFileLoads(state, builder.buildShowPage(bigShow()), "show", "tbody tr", 5000);
    state.counters["median_ms"] = g_showFileMs;
}
BENCHMARK(BM_LoadShowFromFile)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShowPodcastShow(benchmark::State& state) {
    const qln::PodcastShow show = bigShow();
    qln::MediaBrowserWidget w(nullptr);
    const double ours = timeWidgetLoads(
        state, w, [&] { w.showPodcastShow(show); }, "tbody tr", 5000);
    state.counters["median_ms"] = ours;
    if (g_showFileMs > 0) state.counters["vs_file_load"] = ours / g_showFileMs;
}
BENCHMARK(BM_ShowPodcastShow)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

qln::MediaLibrary& savedLibrary() {
    static qln::MediaLibrary* library = [] {
        auto* lib = new qln::MediaLibrary(scratchDir() + "/saved.db");
        lib->open();
        for (int i = 0; i < 2000; ++i) {
            const char* kind = i % 4 == 0 ? "YouTube-Playlist" : "YouTube";
            lib->addStreamFavorite("https://youtu.be/" + QString("%1").arg(i, 11, 10, QChar('a')).toStdString(),
                                   "Saved video number " + std::to_string(i), kind, 0);
        }
        return lib;
    }();
    return *library;
}

double g_joinMs = 0;

// Reads the entries as the page does, then joins their fields.
void BM_JoinSavedFields(benchmark::State& state) {
    savedLibrary();
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const std::vector<qln::StreamFavorite> favorites = savedLibrary().streamFavorites();
        QString joined;
        for (const auto& f : favorites) {
            joined += QString::fromStdString(f.name) + QString::fromStdString(f.url) + QString::fromStdString(f.genre);
        }
        benchmark::DoNotOptimize(joined);
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    g_joinMs = median(times);
    state.counters["median_ms"] = g_joinMs;
}
BENCHMARK(BM_JoinSavedFields)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildYouTubePage(benchmark::State& state) {
    qln::MediaBrowserWidget w(&savedLibrary());
    const std::vector<qln::StreamFavorite> favorites = savedLibrary().streamFavorites();
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(w.buildYouTubePage());
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    const double ours = median(times);
    state.counters["median_ms"] = ours;
    if (g_joinMs > 0) state.counters["vs_join"] = ours / g_joinMs;
    if (ours >= 100) state.SkipWithError("over 100 ms");
}
BENCHMARK(BM_BuildYouTubePage)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

double g_favoritesMs = 0;

void BM_StreamFavorites(benchmark::State& state) {
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(savedLibrary().streamFavorites());
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    g_favoritesMs = median(times);
    state.counters["median_ms"] = g_favoritesMs;
}
BENCHMARK(BM_StreamFavorites)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefreshYouTubeEntries(benchmark::State& state) {
    qln::MediaBrowserWidget w(&savedLibrary());
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        w.refreshYouTubeEntries();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    const double ours = median(times);
    state.counters["median_ms"] = ours;
    if (g_favoritesMs > 0) state.counters["vs_stream_favorites"] = ours / g_favoritesMs;
}
BENCHMARK(BM_RefreshYouTubeEntries)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

double g_bareMs = 0;

void BM_BareWidget(benchmark::State& state) {
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        {
            QWidget w;
            auto* layout = new QVBoxLayout(&w);
            auto* bar = new QToolBar(&w);
            bar->addAction("Refresh");
            bar->addWidget(new QComboBox(bar));
            bar->addAction("Pop Out");
            bar->addWidget(new QLabel("Internet Radio", bar));
            layout->addWidget(bar);
            auto* tree = new QTreeWidget(&w);
            for (const char* top : {"Internet Radio", "Podcasts", "YouTube", "My Favorites"}) {
                auto* item = new QTreeWidgetItem(tree, QStringList{top});
                for (int i = 0; i < 4; ++i) new QTreeWidgetItem(item, QStringList{QString::number(i)});
            }
            layout->addWidget(tree);
            layout->addWidget(new QLabel("welcome", &w));
        }
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    g_bareMs = median(times);
    state.counters["median_ms"] = g_bareMs;
}
BENCHMARK(BM_BareWidget)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConstructWidget(benchmark::State& state) {
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        { qln::MediaBrowserWidget w(nullptr); }
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    const double ours = median(times);
    state.counters["median_ms"] = ours;
    if (g_bareMs > 0) state.counters["vs_bare_widget"] = ours / g_bareMs;
}
BENCHMARK(BM_ConstructWidget)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    useScratchAppDirectory();
    if (geteuid() == 0) setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox", 0);
    qln::registerAppUrlScheme();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
