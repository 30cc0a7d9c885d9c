// Internet radio from a real server on loopback (Debian's icecast2, fed in
// real time by the ffmpeg program with a 128 kbit/s MP3 and an Ogg Vorbis
// mount):
//  - BM_StreamCpu: process CPU time (user + system) of the stream reader
//    receiving and decoding 60 s of a mount into 44.1 kHz stereo float, and
//    of the ffmpeg program decoding the same URL for 60 s to f32le into
//    /dev/null. Both listen to the mount at once, so they get the same bytes
//    in the same minute; counters give both times and their ratio.
//  - BM_TimeToFirstSamples: wall time from PlayerEngine::loadStream to the
//    first sound at the file-backed test device (as the tests use it), and
//    to the server's response head (headers_ms), the part the server takes.
// QLN_BENCH_STREAM_SECONDS shortens the 60 s for trial runs.
//
//   build/bench/audio/bench_icy_stream
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "audio/IcyStreamReader.h"
#include "audio/PlayerEngine.h"
#include "support/AlsaCapture.h"
#include "support/BenchFfmpeg.h"
#include "support/IcecastServer.h"
#include "support/TestEnvironment.h"

namespace {

using namespace qln::bench;
using qln::test::IcecastServer;

int streamSeconds() {
    const int s = qEnvironmentVariableIntValue("QLN_BENCH_STREAM_SECONDS");
    return s > 0 ? s : 60;
}

// Started in main, ended before the program exits (it ends its children).
std::unique_ptr<IcecastServer> g_server;

IcecastServer& server() {
    return *g_server;
}

void BM_StreamCpu(benchmark::State& state, const char* mount) {
    const QString url = server().url(mount);
    const int seconds = streamSeconds();
    const qint64 target = qint64(seconds) * 44100;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        std::atomic<qint64> frames{0};
        qln::IcyStreamReader reader;
        if (!reader.open(url.toStdString())) {
            state.SkipWithError("bad URL");
            return;
        }
        const pid_t ffmpeg = spawnFfmpegStreamDecode(url, seconds);
        const double before = processCpuSeconds();
        reader.start([&](const float*, size_t n, int, int) { frames += qint64(n); });
        while (frames.load() < target && reader.isRunning()) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        reader.stop();
        ours += processCpuSeconds() - before;
        double ffmpegCpu = 0;
        if (!waitForFfmpeg(ffmpeg, ffmpegCpu) || frames.load() < target) {
            state.SkipWithError("the reader or the ffmpeg program did not play the stream through");
            return;
        }
        theirs += ffmpegCpu;
    }
    state.counters["quillon_cpu_s"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
    state.counters["ffmpeg_cpu_s"] = benchmark::Counter(theirs, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK_CAPTURE(BM_StreamCpu, mp3_128k, "/mp3")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StreamCpu, ogg_vorbis_128k, "/vorbis")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_TimeToFirstSamples(benchmark::State& state) {
    const QString url = server().url("/mp3");
    qln::PlayerEngine engine;
    QElapsedTimer clock;
    double headersAt = -1, headersTotal = 0;
    // How much of the wait is the server's: it answers a new listener after a while.
    QObject::connect(&engine, &qln::PlayerEngine::streamHeadersReceived, [&] {
        if (headersAt < 0) headersAt = double(clock.nsecsElapsed()) / 1e6;
    });
    for (auto _ : state) {
        const qint64 mark = qln::test::AlsaCapture::mark();
        headersAt = -1;
        clock.start();
        engine.loadStream(url);
        bool heard = false;
        while (!heard && clock.elapsed() < 15000) {
            QCoreApplication::processEvents();
            heard = qln::test::audibleFrames(qln::test::AlsaCapture::samplesSince(mark), 2) > 0;
            if (!heard) QThread::usleep(500);
        }
        const double elapsed = double(clock.nsecsElapsed()) / 1e9;
        engine.stop();
        if (!heard) {
            state.SkipWithError("no sound within 15 s");
            return;
        }
        state.SetIterationTime(elapsed);
        headersTotal += headersAt;
    }
    state.counters["headers_ms"] = benchmark::Counter(headersTotal, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TimeToFirstSamples)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qln::test::TestEnvironment::setUp();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    g_server = std::make_unique<IcecastServer>();
    if (!g_server->start() || !g_server->addSource({"/mp3", IcecastServer::Codec::Mp3, 1000, 128}) ||
        !g_server->addSource({"/vorbis", IcecastServer::Codec::Vorbis, 1000, 128})) {
        std::fprintf(stderr, "cannot start the loopback icecast2: %s\n", qPrintable(g_server->error()));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_server.reset();
    return 0;
}
