// The silence a listener hears when a track that plays in the main window is
// replaced by another, on each road a user or the automation takes, against
// the engine alone; and what the window's cover cache holds per cover.
//   build/bench/ui/bench_window_skip
// The window is built and shown offscreen over the real engine, on a sound
// device with a real clock: the tests' private PulseAudio daemon with a null
// sink, its monitor read back. Every track is a 20 s tone in FLAC carrying a
// 1400 x 1400 JPEG cover (about 400 KB) and has a path of its own, so each
// skip meets a cover the window has not shown yet (Previous goes back to one
// it has). Each figure is the longest silence around a skip, from the old
// track's last sound to the new one's first, in ms (manual time, 12 skips a
// road):
//
//   BM_EngineSkip            the engine alone: playFile over a playing track
//   BM_WindowSkip/road       0 a click on Next, 1 Previous to a track whose
//                            cover is cached, 2 a queue row double-clicked,
//                            3 a playlist row double-clicked, 4 a library
//                            row double-clicked, 5 Next with AutoDJ on, 6 a
//                            scheduled playlist change (a hard cut)
//   BM_CoverCache            covers asked for as the window asks (150 px):
//                            resident memory per cover, what the cache holds
//                            per cover and in all against its budget, the
//                            cost of a cold cover and of a disk copy read
//                            back by the next run
//
// At the end a table gives each road's min / median / max with the load
// average. Nothing else should run on the machine for figures to compare.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MusicWebFixtures.h"
#include "audio/PlayerEngine.h"
#include "broadcast/EventScheduler.h"
#include "library/AlbumArtCache.h"
#include "library/AutoDjEngine.h"
#include "library/LibraryModel.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "platform/AppPaths.h"
#include "support/BenchFfmpeg.h"
#include "support/Fixtures.h"
#include "support/PulseDevice.h"
#include "support/TestEnvironment.h"
#include "tools/LibraryBrowserWidget.h"
#include "ui/ChromeButton.h"
#include "ui/MainWindow.h"
#include "ui/QueueListWidget.h"
#include "ui/TransportBar.h"

namespace {

using qln::PlayerEngine;
using qln::PlayerState;
using qln::test::PulseDevice;
namespace heard = qln::test::heard;

constexpr int kSkips = 12;
constexpr int kTrackSeconds = 20;

PulseDevice* g_device = nullptr;
// Each road's skips, in ms, for the table at the end.
std::map<std::string, std::vector<double>> g_skips;

// The covered tone and a fresh path to it for every track: hard links, so
// the cache knows each as a file of its own.
struct Covered {
    QTemporaryDir dir;
    QString master;
    QString cover;
    int made = 0;
    Covered() {
        cover = qln::test::Fixtures::coverJpeg(dir.path(), "cover.jpg", 1400);
        master = dir.filePath("master.flac");
        qln::bench::requireFixture(
            !cover.isEmpty() &&
            qln::bench::runFfmpeg({"-f", "lavfi", "-i",
                                   QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(kTrackSeconds), "-i",
                                   cover, "-map", "0:a", "-map", "1:v", "-ac", "2", "-c:a", "flac", "-c:v", "copy",
                                   "-disposition:v", "attached_pic", master}));
    }
    QString fresh() {
        const QString path = dir.filePath(QString("t%1.flac").arg(++made, 4, 10, QChar('0')));
        if (::link(QFile::encodeName(master).constData(), QFile::encodeName(path).constData()) != 0 &&
            !QFile::copy(master, path))
            qln::bench::requireFixture(false);
        return path;
    }
};

Covered& covered() {
    static Covered c;
    return c;
}

// Reads the monitor and runs events until pred holds (or 10 s pass).
bool recordUntil(const std::function<bool()>& pred) {
    return g_device->recordUntil(pred);
}

bool recordFor(int ms) {
    return g_device->recordFor(ms);
}

double msOf(qint64 frames) {
    return double(frames) * 1000.0 / PulseDevice::kRate;
}

// With a track playing: records half a second of it, replaces it, and
// gives the longest silence from just before the replacement to a second
// after it, in ms; -1 with the reason in `error` when it was not heard
// through.
double skipSilence(const std::function<void()>& replace, QString& error) {
    if (!g_device->record()) {
        error = g_device->error();
        return -1;
    }
    recordFor(500);
    const qint64 at = g_device->poll();
    if (heard::lastSound(g_device->samples()) < at - PulseDevice::kRate / 10) {
        error = "the track was not playing before the skip";
        return -1;
    }
    replace();
    recordFor(1000);
    // From a little before the call: the monitor is read late.
    const qint64 from = std::max<qint64>(0, at - PulseDevice::kRate / 10);
    const qint64 to = std::min<qint64>(g_device->frames(), at + PulseDevice::kRate);
    const QVector<float> around = g_device->samples().mid(int(from * 2), int((to - from) * 2));
    if (heard::lastSound(around) < (to - from) - PulseDevice::kRate / 10) {
        error = "the next track was not heard";
        return -1;
    }
    return msOf(heard::longestGap(around).length);
}

void report(benchmark::State& state, const std::string& road, double ms, const QString& error) {
    if (ms < 0) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    g_skips[road].push_back(ms);
    state.SetIterationTime(ms / 1000.0);
}

void BM_EngineSkip(benchmark::State& state) {
    PlayerEngine engine;
    const QString first = covered().fresh();
    engine.playFile(first);
    recordFor(300);
    for (auto _ : state) {
        const QString next = covered().fresh();
        QString error;
        const double ms = skipSilence([&] { engine.playFile(next); }, error);
        report(state, "engine alone, playFile", ms, error);
    }
    engine.stop();
}

// A home of its own for each road, with a library of `tracks` fresh tracks.
QStringList freshHomeWithTracks(const QString& name, int tracks) {
    qputenv("QUILLON_HOME", QFile::encodeName(qln::test::TestEnvironment::makeDir("homes/" + name)));
    qln::MediaLibrary library(qln::AppPaths::file("library.db").toStdString());
    if (!library.open()) qFatal("cannot open the benchmark's library");
    QStringList paths;
    for (int i = 0; i < tracks; ++i) {
        paths << covered().fresh();
        qln::TrackTags tags;
        tags.file_path = paths.last().toStdString();
        tags.format = "flac";
        tags.file_size = QFileInfo(paths.last()).size();
        tags.title = QString("Tone %1").arg(i).toStdString();
        tags.artist = QString("Artist %1").arg(i).toStdString();
        tags.duration_ms = kTrackSeconds * 1000;
        tags.sample_rate = 44100;
        tags.channels = 2;
        library.addTrack(tags);
    }
    return paths;
}

// args: the road (see the top).
void BM_WindowSkip(benchmark::State& state) {
    static const char* const kRoads[] = {"window, a click on Next",          "window, Previous (cover cached)",
                                         "window, queue double-click",       "window, playlist double-click",
                                         "window, library row double-click", "window, AutoDJ on, then Next",
                                         "window, scheduled hard cut"};
    const int road = int(state.range(0));
    qln::test::pointMusicServicesNowhere();
    // Every skip to a track not played yet: twice as many as needed, for
    // AutoDJ's picks.
    const QStringList tracks = freshHomeWithTracks(QString("road-%1").arg(road), 2 * kSkips + 2);
    PlayerEngine engine;
    qln::MainWindow window(&engine);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("window not shown");
        return;
    }
    auto* library = window.findChild<qln::MediaLibrary*>();
    auto* model = window.findChild<qln::PlaylistModel*>();
    auto* transport = window.findChild<qln::TransportBar*>();
    auto* queueList = window.findChild<qln::QueueListWidget*>();
    auto* browser = window.findChild<qln::LibraryBrowserWidget*>();
    auto* scheduler = window.findChild<qln::EventScheduler*>();
    auto* autoDj = window.findChild<qln::AutoDjEngine*>();
    QTableView* playlistTable = nullptr;
    for (auto* view : window.findChildren<QTableView*>())
        if (view->model() == model) playlistTable = view;
    if (!library || !model || !transport || !queueList || !browser || !scheduler || !autoDj || !playlistTable) {
        state.SkipWithError("the window lacks a part");
        return;
    }
    for (const QString& path : tracks) model->appendTrack(library->trackByPath(path.toStdString()));
    if (road == 5) {
        window.onToggleAutoDj();
    } else {
        QTest::mouseClick(transport->playButton, Qt::LeftButton);
    }
    if (!recordUntil([&] { return engine.state() == PlayerState::Playing; })) {
        state.SkipWithError("nothing played");
        return;
    }
    int row = 0;
    for (auto _ : state) {
        // The skip to measure, once the track before has been heard.
        std::function<void()> skip;
        switch (road) {
            case 0:
                skip = [&] { QTest::mouseClick(transport->nextButton, Qt::LeftButton); };
                break;
            case 1:
                // Forward to a new track (not measured), then back.
                QTest::mouseClick(transport->nextButton, Qt::LeftButton);
                recordFor(500);
                skip = [&] { QTest::mouseClick(transport->prevButton, Qt::LeftButton); };
                break;
            case 2:
                ++row;
                skip = [&] { emit queueList->itemDoubleClicked(queueList->item(row)); };
                break;
            case 3:
                ++row;
                skip = [&] { emit playlistTable->doubleClicked(model->index(row, 0)); };
                break;
            case 4: {
                // The library row of the next fresh track.
                ++row;
                auto* proxy = qobject_cast<QSortFilterProxyModel*>(browser->tableView()->model());
                auto* source = proxy ? qobject_cast<qln::LibraryModel*>(proxy->sourceModel()) : nullptr;
                if (source && !source->isLoaded()) source->refresh();
                QModelIndex index;
                for (int r = 0; source && r < proxy->rowCount() && !index.isValid(); ++r)
                    if (source->trackAt(proxy->mapToSource(proxy->index(r, 0)).row()).file_path ==
                        tracks.value(row).toStdString())
                        index = proxy->index(r, 0);
                if (!index.isValid()) {
                    state.SkipWithError("no library row for the track");
                    return;
                }
                skip = [&browser, index] { emit browser->trackDoubleClicked(index); };
                break;
            }
            case 5:
                skip = [&] { QTest::mouseClick(transport->nextButton, Qt::LeftButton); };
                break;
            default: {
                const QString list = qln::test::Fixtures::writeBytes(
                    qln::AppPaths::appDir(), QString("hour%1.m3u").arg(++row), (covered().fresh() + "\n").toUtf8());
                skip = [&scheduler, list] { emit scheduler->playlistChangeRequested(list); };
                break;
            }
        }
        QString error;
        const double ms = skipSilence(skip, error);
        report(state, kRoads[road], ms, error);
        if (ms < 0) break;
    }
    if (autoDj->isEnabled()) window.onToggleAutoDj();
    engine.stop();
}

double residentMb() {
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Forty covers, each new, asked for at the size the window shows them.
void BM_CoverCache(benchmark::State& state) {
    constexpr int kCovers = 40;
    for (auto _ : state) {
        const QString dir = qln::test::TestEnvironment::makeDir(QString("art_cache-%1").arg(covered().made));
        QStringList paths;
        for (int i = 0; i < kCovers; ++i) paths << covered().fresh();
        std::vector<double> cold, disk;
        double before = 0, after = 0;
        size_t held = 0, entries = 0;
        {
            qln::AlbumArtCache cache(dir.toStdString());
            before = residentMb();
            for (const QString& path : paths) {
                QElapsedTimer t;
                t.start();
                benchmark::DoNotOptimize(cache.pixmapFor(path.toStdString(), 150));
                cold.push_back(double(t.nsecsElapsed()) / 1e6);
            }
            after = residentMb();
            held = cache.memoryBytes();
            entries = cache.memoryEntries();
        }
        // The next run: the disk copies, memory empty.
        qln::AlbumArtCache next(dir.toStdString());
        for (const QString& path : paths) {
            QElapsedTimer t;
            t.start();
            benchmark::DoNotOptimize(next.pixmapFor(path.toStdString(), 150));
            disk.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        const double mb = 1024.0 * 1024.0;
        std::fprintf(stderr,
                     "\nCover cache, %d covers of %lld KB (1400 x 1400 JPEG) asked for at 150 px:\n"
                     "  resident memory %.1f -> %.1f MB: %.2f MB per cover\n"
                     "  held: %zu pictures, %.1f MB (%.2f MB each; budget %.0f MB, at most %zu pictures)\n"
                     "  cold cover: median %.1f ms, max %.1f ms; disk copy in a new run: median %.1f ms, max %.1f "
                     "ms\n",
                     kCovers, QFileInfo(covered().cover).size() / 1024, before, after, (after - before) / kCovers,
                     entries, double(held) / mb, entries ? double(held) / mb / double(entries) : 0.0,
                     double(qln::AlbumArtCache::kMemoryBudget) / mb, qln::AlbumArtCache::kMaxEntries, median(cold),
                     *std::max_element(cold.begin(), cold.end()), median(disk),
                     *std::max_element(disk.begin(), disk.end()));
        state.counters["rss_mb_per_cover"] = (after - before) / kCovers;
        state.counters["held_mb"] = double(held) / mb;
        state.counters["cold_median_ms"] = median(cold);
        state.counters["cold_max_ms"] = *std::max_element(cold.begin(), cold.end());
        state.counters["disk_median_ms"] = median(disk);
        state.SetIterationTime(median(cold) / 1000.0);
    }
}

void printTable() {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::fprintf(stderr,
                 "\nSilence heard when a track is replaced (min / median / max ms, %d skips a road; load "
                 "average %.2f %.2f %.2f):\n",
                 kSkips, load[0], load[1], load[2]);
    for (const auto& [road, skips] : g_skips) {
        if (skips.empty()) continue;
        std::fprintf(stderr, "  %-36s %6.1f / %6.1f / %6.1f\n", road.c_str(),
                     *std::min_element(skips.begin(), skips.end()), median(skips),
                     *std::max_element(skips.begin(), skips.end()));
    }
}

}  // namespace

BENCHMARK(BM_EngineSkip)->Iterations(kSkips)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowSkip)
    ->ArgName("next0_prev1_queue2_playlist3_library4_autodj5_scheduled6")
    ->DenseRange(0, 6)
    ->Iterations(kSkips)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoverCache)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qln::test::TestEnvironment::setUp();
    // Before anything opens PortAudio or ALSA: both read their configuration once.
    PulseDevice device;
    if (!device.start()) {
        std::fprintf(stderr, "no real-time device: %s\n", qPrintable(device.error()));
        return 1;
    }
    g_device = &device;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();
    return 0;
}
