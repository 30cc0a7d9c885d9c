// What a listener hears on a device with a real clock: the private
// PulseAudio daemon of the tests (a null sink reached through ALSA's pulse
// plug-in, its monitor read back). Every figure is read off the monitor's
// recording, in milliseconds per iteration (manual time):
//
//   BM_CartFireToSound        a cart fired on the wall (its stream running)
//   BM_EnginePlayToSound      the engine's Play on a stopped output
//   BM_EngineTrackChangeSilence
//                             silence between two tracks, the second played
//                             from the first's endOfTrack as the window does
//   BM_EnginePauseToSilence, BM_EngineResumeToSound, BM_EngineSeekToSound
//
// The cart's fire-to-sound is the reference: the engine's Play should come
// within about its figure, a track change should add no silence.
//
//   build/bench/broadcast/bench_real_time_output
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "audio/PlayerEngine.h"
#include "broadcast/CartWall.h"
#include "support/BenchFfmpeg.h"
#include "support/PulseDevice.h"
#include "support/TestEnvironment.h"

namespace {

using qln::PlayerEngine;
using qln::PlayerState;
using qln::test::PulseDevice;
namespace heard = qln::test::heard;

PulseDevice* g_device = nullptr;

double msOf(qint64 frames) {
    return double(frames) * 1000.0 / PulseDevice::kRate;
}

// Reads the monitor and runs events until pred holds (or 10 s pass).
bool recordUntil(const std::function<bool()>& pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        g_device->poll();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool recordFor(int ms) {
    const qint64 until = g_device->poll() + qint64(ms) * PulseDevice::kRate / 1000;
    return recordUntil([&] { return g_device->frames() >= until; });
}

// Milliseconds from frame `from` to the first sound after it; -1 if none.
double soundAfter(qint64 from) {
    if (!recordUntil([&] { return heard::firstSound(g_device->samples(), from) >= 0; })) return -1;
    return msOf(heard::firstSound(g_device->samples(), from) - from);
}

struct Files {
    QTemporaryDir dir;
    QString first, second, late;
    Files() {
        first = dir.filePath("first.wav");
        second = dir.filePath("second.wav");
        late = dir.filePath("late.wav");
        qln::bench::requireFixture(
            qln::bench::runFfmpeg(
                {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", first}) &&
            qln::bench::runFfmpeg(
                {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=1", "-ac", "2", second}) &&
            // Silent for two seconds, then the tone: a seek to 2 s is heard.
            qln::bench::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=4", "-af",
                                   "volume=volume=0:enable='lt(t,2)'", "-ac", "2", late}));
    }
};

const Files& files() {
    static Files f;
    return f;
}

// A fresh recording each time: one left unread while a fixture was made has
// lost audio to its full pipe.
bool restartRecording(benchmark::State& state) {
    if (g_device->record()) return true;
    state.SkipWithError(qPrintable(g_device->error()));
    return false;
}

void report(benchmark::State& state, double ms) {
    if (ms < 0) {
        state.SkipWithError("no sound");
        return;
    }
    state.SetIterationTime(ms / 1000.0);
}

void BM_CartFireToSound(benchmark::State& state) {
    // The engine initialises PortAudio for the wall, as in the program.
    PlayerEngine engine;
    qln::CartWall wall(1, 1, 44100, 2);
    auto audio = std::make_shared<qln::CartAudio>();
    audio->samples.resize(size_t(44100) * 2 / 2);
    for (size_t n = 0; n < audio->samples.size(); ++n) audio->samples[n] = 0.3f * std::sin(0.06f * float(n / 2));
    wall.cartAt(0)->finishLoading(audio, "/carts/bench.wav", false);
    // The wall opens its stream at the first fire and keeps it running.
    wall.fire(0);
    recordFor(700);
    for (auto _ : state) {
        if (!restartRecording(state)) return;
        const qint64 atFire = g_device->poll();
        wall.fire(0);
        report(state, soundAfter(atFire));
        recordFor(700);
    }
}

void BM_EnginePlayToSound(benchmark::State& state) {
    // The fixtures are made before the clock runs: their first use makes
    // them with the ffmpeg program.
    const QString first = files().first;
    PlayerEngine engine;
    for (auto _ : state) {
        if (!restartRecording(state)) return;
        const qint64 atPlay = g_device->poll();
        engine.playFile(first);
        const double ms = soundAfter(atPlay);
        // Each one apart: the first Play starts the device's stream for the
        // first time since it was opened.
        std::fprintf(stderr, "Play to sound: %.1f ms\n", ms);
        report(state, ms);
        engine.stop();
    }
}

void BM_EngineTrackChangeSilence(benchmark::State& state) {
    PlayerEngine engine;
    bool followed = false;
    QObject::connect(&engine, &PlayerEngine::endOfTrack, [&] {
        if (!followed) engine.playFile(files().second);
        followed = true;
    });
    for (auto _ : state) {
        if (!restartRecording(state)) return;
        followed = false;
        const qint64 atPlay = g_device->poll();
        engine.playFile(files().first);
        if (!recordUntil([&] { return followed && engine.state() == PlayerState::Stopped; }) || !recordFor(300)) {
            state.SkipWithError("the tracks did not end");
            return;
        }
        const heard::Gap gap = heard::longestGap(g_device->samples(), atPlay);
        state.SetIterationTime(msOf(gap.length) / 1000.0);
    }
}

// args: 0 pause to silence, 1 resume to sound, 2 seek to sound.
void BM_EngineTransport(benchmark::State& state) {
    const int which = int(state.range(0));
    PlayerEngine engine;
    for (auto _ : state) {
        if (!restartRecording(state)) return;
        const QVector<float>& s = g_device->samples();
        engine.playFile(which == 2 ? files().late : files().first);
        recordFor(300);
        const qint64 at = g_device->poll();
        double ms = -1;
        if (which == 2) {
            engine.seek(2000);
            ms = soundAfter(at);
        } else {
            engine.pause();
            recordFor(300);
            if (which == 0) {
                ms = msOf(heard::lastSound(s) - at);
            } else {
                const qint64 atResume = g_device->poll();
                engine.play();
                ms = soundAfter(atResume);
            }
        }
        engine.stop();
        report(state, ms);
    }
}

}  // namespace

BENCHMARK(BM_CartFireToSound)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePlayToSound)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineTrackChangeSilence)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineTransport)
    ->ArgName("pause0_resume1_seek2")
    ->DenseRange(0, 2)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qln::test::TestEnvironment::setUp();
    // Before anything opens PortAudio or ALSA: both read their configuration once.
    PulseDevice device;
    if (!device.start()) {
        std::fprintf(stderr, "no real-time device: %s\n", qPrintable(device.error()));
        return 1;
    }
    g_device = &device;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
