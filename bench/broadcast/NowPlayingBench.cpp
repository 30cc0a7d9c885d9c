// The per-track cost of the now-playing path.
//
//   build/bench/broadcast/bench_now_playing
//
// ExportTrack/SaveFile: exportTrack with all six formats and a full history of
// 100 (each file written to a temporary and renamed into place, the log
// appended). ExportTrack/PlainFile: the same bytes written in place with
// QFile, truncating, as the reference.
// TrackChangeGuiTime: GUI-thread time of OnAirState::onTrackChanged on air,
// exports off, against an encoder and a callout target that accept the push
// and the callout and never answer.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <string>

#include "broadcast/BroadcasterLink.h"
#include "broadcast/MetadataExporter.h"
#include "broadcast/OnAirState.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

using namespace qln;
using namespace qln::test;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kFiles[] = {"now_playing.txt", "playback.log",     "now_playing.m3u",
                              "now_playing.pls", "now_playing.xspf", "now_playing.m3u8"};

NowPlayingInfo trackNumber(int i) {
    NowPlayingInfo t;
    t.artist = "Artist & Band " + std::to_string(i);
    t.title = "A Rather Long Song Title <" + std::to_string(i) + ">";
    t.album = "Album " + std::to_string(i % 7);
    t.genre = "Pop";
    t.duration_sec = 180 + i % 60;
    return t;
}

// Fills the exporter's history to its limit in dir, all formats on.
void fill(MetadataExporter& exporter, const QString& dir) {
    BroadcasterConfig c;
    c.export_txt = c.export_log = c.export_m3u = c.export_pls = c.export_xspf = c.export_m3u8 = true;
    c.export_dir = dir.toStdString();
    exporter.configure(c);
    for (int i = 0; i < MetadataExporter::kHistoryLimit; ++i) exporter.exportTrack(trackNumber(i));
}

void ExportTrackSaveFile(benchmark::State& state) {
    QTemporaryDir dir;
    MetadataExporter exporter;
    fill(exporter, dir.path());
    int i = MetadataExporter::kHistoryLimit;
    for (auto _ : state) exporter.exportTrack(trackNumber(i++));
}
BENCHMARK(ExportTrackSaveFile)->Unit(benchmark::kMicrosecond);

void ExportTrackPlainFile(benchmark::State& state) {
    QTemporaryDir dir;
    MetadataExporter exporter;
    fill(exporter, dir.path());
    const NowPlayingInfo track = trackNumber(0);
    const std::string logLine = MetadataExporter::logLine(track, QTime(12, 0, 0));
    const std::string files[] = {MetadataExporter::textFile(track),
                                 logLine,
                                 exporter.m3uFile(false),
                                 exporter.plsFile(),
                                 exporter.xspfFile(),
                                 exporter.m3uFile(true)};
    for (auto _ : state) {
        for (int f = 0; f < 6; ++f) {
            QFile file(dir.path() + "/" + kFiles[f]);
            if (!file.open(f == 1 ? QIODevice::WriteOnly | QIODevice::Append
                                  : QIODevice::WriteOnly | QIODevice::Truncate))
                state.SkipWithError("cannot write");
            file.write(files[f].data(), qint64(files[f].size()));
        }
    }
}
BENCHMARK(ExportTrackPlainFile)->Unit(benchmark::kMicrosecond);

void TrackChangeGuiTime(benchmark::State& state) {
    // Answers the status check; holds the push and the callout unanswered.
    LoopbackServer encoder([](LoopbackConnection& c) {
        const QByteArray head = c.readHead();
        if (head.startsWith("GET /api/v1/status")) {
            c.write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        } else {
            c.waitForPeerClose(20000);
        }
    });
    BroadcasterLink link;
    link.setLimits({5000, 50, 15000});  // the unanswered waits are the lane's, not the GUI thread's
    MetadataExporter exporter;
    OnAirState onAir(&link, &exporter, nullptr);
    BroadcasterConfig c;
    c.enabled = true;
    c.port = encoder.port();
    c.callout_url = "http://127.0.0.1:" + std::to_string(encoder.port()) + "/cb?t=$songtitle";
    onAir.applySettings(c);
    while (onAir.status() != OnAirStatus::OnAir) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    int i = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        onAir.onTrackChanged(trackNumber(i++));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        QCoreApplication::processEvents();
    }
    link.stop();
}
BENCHMARK(TrackChangeGuiTime)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    TestEnvironment::setUp();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
