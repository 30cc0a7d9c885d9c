// The track change with the track intel panel and the AI ticker.
//   build/bench/ui/bench_main_window_intel [--benchmark_filter=...]
// A library track replaces another in the engine; timed is the GUI thread's
// whole handling of the engine's track change (deck, the window's slot with
// panel, ticker and cover, the queue view and the on-air hand-off), and then
// the longest single pass of the event loop while the panel's cue card and
// the ticker's four segments stream in from a scripted chat server on
// loopback (target: under 16 ms). Compared with the same track change with
// AI back-end 0 (target: at most 2 times as long). The music look-ups go to a
// closed loopback port in both.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/PlayerEngine.h"
#include "intel/AiService.h"
#include "intel/MusicWebConfig.h"
#include "intel/widgets/AiTickerWidget.h"
#include "library/MediaLibrary.h"
#include "library/TrackTags.h"
#include "support/BenchFfmpeg.h"
#include "support/BenchScratch.h"
#include "support/OffscreenBenchMain.h"
#include "support/ScriptedChatServer.h"
#include "ui/MainWindow.h"

namespace {

using namespace qln;
using namespace qln::bench;

double g_plainMs = 0;

struct Result {
    double changeMs = 0;       // median GUI-thread time of one track change
    double stallMs = 0;        // longest event-loop pass while answers streamed, after the first change
    double medianStallMs = 0;  // the median over the changes of each one's longest pass
};

int headerCount(const AiTickerWidget* ticker) {
    int n = 0;
    for (const TickerSegment& s : ticker->tickerSegments()) n += s.isHeader;
    return n;
}

Result trackChanges(benchmark::State& state, bool ai) {
    const std::string home = scratchDir() + (ai ? "/ai" : "/plain");
    QDir().mkpath(QString::fromStdString(home));
    setenv("QUILLON_HOME", home.c_str(), 1);
    QSettings("Vardex", "Quillon").clear();
    const QString dir = QString::fromStdString(home);
    std::vector<QString> files;
    {
        MediaLibrary library((home + "/library.db"));
        library.open();
        library.setSetting("ai/backend", ai ? "2" : "0");
        library.setSetting("ai/anthropic_key", "sk-bench");
        for (int i = 0; i < 2; ++i) {
            const QString path = dir + QString("/tone%1.wav").arg(i);
            writeMusicWav(path, 1);
            TrackTags tags;
            tags.file_path = path.toStdString();
            tags.title = "Bench Song " + std::to_string(i);
            tags.artist = "Bench Artist " + std::to_string(i);
            tags.album = "Bench";
            tags.format = "wav";
            library.addTrack(tags);
            files.push_back(path);
        }
    }
    qln::test::ScriptedChatServer chat(qln::test::ChatWire::Anthropic);
    chat.setConcurrent(true);
    PlayerEngine engine;
    QElapsedTimer change;
    std::vector<double> changes;
    // The first receiver of the engine's track change starts the clock, the
    // last one stops it: everything the GUI thread does for it lies between.
    QObject::connect(&engine, &PlayerEngine::trackChanged, [&] { change.start(); });
    auto window = std::make_unique<MainWindow>(&engine);
    QObject::connect(&engine, &PlayerEngine::trackChanged, [&] { changes.push_back(change.nsecsElapsed() / 1e6); });
    auto* service = window->findChild<AiService*>();
    auto* ticker = window->findChild<AiTickerWidget*>();
    service->setServiceBaseUrls(chat.baseUrl(), chat.baseUrl());
    Result r;
    std::vector<double> stalls;
    size_t i = 0;
    for (auto _ : state) {
        double worst = 0;
        const int before = chat.requestCount();
        engine.loadFile(files[i++ % files.size()]);
        // What streams in after the change: the cue card and four ticker
        // segments with AI, the failing look-ups without.
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 5000) {
            QElapsedTimer pass;
            pass.start();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            worst = std::max(worst, pass.nsecsElapsed() / 1e6);
            if (!ai && wait.elapsed() > 300) break;
            if (ai && chat.requestCount() - before >= 5 && headerCount(ticker) == 4 &&
                !ticker->text().contains(QStringLiteral("…")) && wait.elapsed() > 150)
                break;
        }
        // The first change also lays out and styles the panel's sections
        // for the first time.
        if (i > 1) r.stallMs = std::max(r.stallMs, worst);
        stalls.push_back(worst);
    }
    window.reset();
    std::sort(stalls.begin(), stalls.end());
    r.medianStallMs = stalls.empty() ? 0 : stalls[stalls.size() / 2];
    std::sort(changes.begin(), changes.end());
    r.changeMs = changes.empty() ? 0 : changes[changes.size() / 2];
    return r;
}

void BM_TrackChangePlain(benchmark::State& state) {
    const Result r = trackChanges(state, false);
    g_plainMs = r.changeMs;
    state.counters["change_ms"] = r.changeMs;
    state.counters["worst_stall_ms"] = r.stallMs;
    state.counters["median_stall_ms"] = r.medianStallMs;
}
BENCHMARK(BM_TrackChangePlain)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrackChangeWithAi(benchmark::State& state) {
    const Result r = trackChanges(state, true);
    state.counters["change_ms"] = r.changeMs;
    state.counters["worst_stall_ms"] = r.stallMs;
    state.counters["median_stall_ms"] = r.medianStallMs;
    if (g_plainMs > 0) state.counters["vs_plain"] = r.changeMs / g_plainMs;
}
BENCHMARK(BM_TrackChangeWithAi)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return qln::bench::runOffscreenBenchmarks(argc, argv, [] {
        // The panel's look-ups go to a closed loopback port, never the public services.
        MusicWebConfig web;
        web.musicBrainz = web.wikipedia = web.coverArtArchive = web.lyrics = web.itunes = web.deezer =
            QStringLiteral("http://127.0.0.1:1");
        MusicWebConfig::setCurrent(web);
        return true;
    });
}
