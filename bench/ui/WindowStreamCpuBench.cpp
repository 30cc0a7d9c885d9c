// The whole program's CPU while it plays internet radio with its window
// shown, against the ffmpeg program playing the same mount.
//   build/bench/ui/bench_window_stream_cpu
// A real server on loopback (Debian's icecast2, fed in real time with a
// 128 kbit/s MP3 by the ffmpeg program) and a sound device with a real clock
// (a private pulseaudio daemon with a null sink, reached through ALSA as on
// a desktop). The window is built and shown offscreen and plays the stream;
// at the same time `ffmpeg -i URL -f pulse` plays the same mount for as long.
// Counters: the process's CPU seconds (every thread), the GUI thread's own,
// ffmpeg's, and ratio = ours / ffmpeg (target: at most 1.5).
// QLN_BENCH_STREAM_SECONDS shortens the 60 s.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>

#include "MusicWebFixtures.h"
#include "audio/PlayerEngine.h"
#include "support/BenchFfmpeg.h"
#include "support/IcecastServer.h"
#include "support/PulseDevice.h"
#include "support/TestEnvironment.h"
#include "ui/MainWindow.h"

namespace {

using namespace qln::bench;
using qln::test::IcecastServer;

int streamSeconds() {
    const int s = qEnvironmentVariableIntValue("QLN_BENCH_STREAM_SECONDS");
    return s > 0 ? s : 60;
}

std::unique_ptr<IcecastServer> g_server;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_WindowStreamCpu(benchmark::State& state) {
    const QString url = g_server->url("/mp3");
    const int seconds = streamSeconds();
    qln::PlayerEngine engine;
    double ours = 0, gui = 0, theirs = 0;
    for (auto _ : state) {
        qln::MainWindow window(&engine);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            state.SkipWithError("window not shown");
            return;
        }
        const pid_t ffmpeg = spawnFfmpegStreamDecode(url, seconds, {"-f", "pulse", "reference"});
        const double before = processCpuSeconds();
        const double guiBefore = threadCpuSeconds();
        engine.loadStream(url);
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        ours += processCpuSeconds() - before;
        gui += threadCpuSeconds() - guiBefore;
        const bool playing = engine.state() == qln::PlayerState::Playing;
        engine.stop();
        double ffmpegCpu = 0;
        if (!waitForFfmpeg(ffmpeg, ffmpegCpu) || !playing) {
            state.SkipWithError("the window or the ffmpeg program did not play the stream through");
            return;
        }
        theirs += ffmpegCpu;
    }
    state.counters["quillon_cpu_s"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
    state.counters["gui_thread_cpu_s"] = benchmark::Counter(gui, benchmark::Counter::kAvgIterations);
    state.counters["ffmpeg_cpu_s"] = benchmark::Counter(theirs, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_WindowStreamCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qln::test::TestEnvironment::setUp();
    // Before anything opens PortAudio or ALSA.
    qln::test::PulseDevice device;
    if (!device.start()) {
        std::fprintf(stderr, "cannot start the private pulseaudio: %s\n", qPrintable(device.error()));
        return 1;
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The intel panel looks up the stream's titles: on a closed loopback port.
    qln::test::pointMusicServicesNowhere();
    g_server = std::make_unique<IcecastServer>();
    if (!g_server->start() || !g_server->addSource({"/mp3", IcecastServer::Codec::Mp3, 1000, 128})) {
        std::fprintf(stderr, "cannot start the loopback icecast2: %s\n", qPrintable(g_server->error()));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_server.reset();
    return 0;
}
