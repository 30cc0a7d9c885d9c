// Queuing a cached YouTube playlist's folder of 500 MP3s (tags read, one
// batch append, one refresh of the queue view) against reading the same 500
// files' tags alone; "vs_tags" is the queuing's median over the tag reading's
// (the target is 1.5 or less).
//   build/bench/ui/bench_cached_folder
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <vector>

#include "library/AutoDjEngine.h"
#include "library/PlaylistModel.h"
#include "library/TagIO.h"
#include "library/TrackTags.h"
#include "support/BenchLibrary.h"
#include "support/BenchScratch.h"
#include "support/OffscreenBenchMain.h"
#include "ui/MainWindow.h"

namespace {

using namespace qln::bench;

constexpr int kFiles = 500;
double g_tagsMs = 0;

QString folder() {
    return QString::fromStdString(scratchDir()) + "/YouTubeCache/Bench";
}

// One short MP3 made by ffmpeg, copied under 500 names as yt-dlp names them.
bool makeFolder() {
    QDir().mkpath(folder());
    const QString first = folder() + "/source.mp3";
    if (QProcess::execute("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=1", "-ac", "2", first}) != 0)
        return false;
    for (int i = 0; i < kFiles; ++i)
        if (!QFile::copy(first, folder() + QString("/Artist %1 - Song %1.mp3").arg(i, 3, 10, QChar('0')))) return false;
    return QFile::remove(first);
}

QStringList files() {
    QStringList paths;
    for (const QFileInfo& f : QDir(folder()).entryInfoList({"*.mp3"}, QDir::Files, QDir::Name))
        paths << f.absoluteFilePath();
    return paths;
}

void BM_TagsAlone(benchmark::State& state) {
    const QStringList paths = files();
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        qln::TagIO io;
        for (const QString& path : paths) {
            qln::TrackTags tags;
            bool fromName = false;
            benchmark::DoNotOptimize(io.readTags(path.toStdString(), tags, false, &fromName));
        }
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    g_tagsMs = medianOf(times);
    state.counters["median_ms"] = g_tagsMs;
    state.counters["files"] = paths.size();
}
BENCHMARK(BM_TagsAlone)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueueCachedFolder(benchmark::State& state) {
    // No engine: nothing plays, the queue and its view do all the work.
    qln::MainWindow window(nullptr);
    auto* model = window.findChild<qln::PlaylistModel*>();
    auto* autoDj = window.findChild<qln::AutoDjEngine*>();
    const QStringList patterns = {"*.mp3", "*.m4a", "*.opus", "*.ogg", "*.webm", "*.weba"};
    std::vector<double> times;
    int queued = 0;
    for (auto _ : state) {
        state.PauseTiming();
        model->clear();
        autoDj->setEnabled(false);
        QApplication::processEvents();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        queued = window.queueCachedFolder(folder(), patterns);
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    const double median = medianOf(times);
    state.counters["median_ms"] = median;
    state.counters["files"] = queued;
    if (g_tagsMs > 0) state.counters["vs_tags"] = median / g_tagsMs;
}
BENCHMARK(BM_QueueCachedFolder)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(argc, argv, [] {
        if (makeFolder()) return true;
        fprintf(stderr, "could not make the MP3 folder with ffmpeg\n");
        return false;
    });
}
