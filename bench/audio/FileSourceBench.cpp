// How fast FileSource turns a three-minute file into engine PCM, next to the
// ffmpeg program doing the same conversion into /dev/null. Fixtures are made
// with the ffmpeg program in a temporary directory at start.
//
//   build/bench/audio/bench_file_source
#include <benchmark/benchmark.h>

#include <QDir>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "audio/FileSource.h"
#include "support/BenchFfmpeg.h"

namespace {

using qln::bench::decodeWithFfmpegProgram;
using qln::bench::requireFixture;
using qln::bench::runFfmpeg;

// Three minutes of two tones and a little noise, so the lossless coder has
// real work to do.
struct Fixtures {
    // Deletes the directory and its files when destroyed, so it has to live as long as the paths
    // below are used.
    QTemporaryDir dir;
    QString mp3, mp3At48k, flac;
    Fixtures() {
        const QString wav = dir.filePath("source.wav");
        mp3 = dir.filePath("three-minutes.mp3");
        mp3At48k = dir.filePath("three-minutes-48k.mp3");
        flac = dir.filePath("three-minutes.flac");
        qln::bench::writeMusicWav(wav, 180);
        // The chain of && stops at the first failed encode, and all three files must succeed for
        // the fixtures to count as made.
        requireFixture(runFfmpeg({"-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "192k", mp3}) &&
                       runFfmpeg({"-y", "-i", wav, "-ar", "48000", "-c:a", "libmp3lame", "-b:a", "192k", mp3At48k}) &&
                       runFfmpeg({"-y", "-i", wav, "-c:a", "flac", flac}));
    }
};

// Built on the first call and kept until the program exits. The benchmarks call it while passing
// the path, before their timing loop, so the encoding is not measured.
const Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// Each iteration opens the file, decodes it to the end and stops the source. Opening and stopping
// are part of the measured time.
void decodeWithFileSource(benchmark::State& state, const QString& path) {
    FileSource source(kEngineSampleRate, kEngineChannels);
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    source.endOfFileCallback = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        cv.notify_all();
    };
    size_t frames = 0;
    for (auto _ : state) {
        if (!source.open(path.toStdString())) {
            state.SkipWithError("open failed");
            return;
        }
        // Cleared before start(): a flag left over from the previous iteration would end the wait
        // below at once.
        ended = false;
        frames = 0;
        source.start([&](const float* samples, size_t n, int, int) {
            benchmark::DoNotOptimize(samples[0]);
            frames += n;
        });
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers an end of file that is signalled before the wait begins, as well as
        // spurious wakeups.
        cv.wait(lock, [&] { return ended; });
        // Released before stop(), so that a callback still needing the mutex is not held up by
        // this thread.
        lock.unlock();
        source.stop();
    }
    // Reset in every iteration, so this is the frame count of the last pass, not a sum.
    state.counters["frames"] = double(frames);
}

void BM_FileSource_Mp3(benchmark::State& s) {
    decodeWithFileSource(s, fixtures().mp3);
}
void BM_FfmpegProgram_Mp3(benchmark::State& s) {
    decodeWithFfmpegProgram(s, fixtures().mp3);
}
// A 48 kHz MP3 also goes through the rate converter.
void BM_FileSource_Mp3At48k(benchmark::State& s) {
    decodeWithFileSource(s, fixtures().mp3At48k);
}
void BM_FfmpegProgram_Mp3At48k(benchmark::State& s) {
    decodeWithFfmpegProgram(s, fixtures().mp3At48k);
}
void BM_FileSource_Flac(benchmark::State& s) {
    decodeWithFileSource(s, fixtures().flac);
}
void BM_FfmpegProgram_Flac(benchmark::State& s) {
    decodeWithFfmpegProgram(s, fixtures().flac);
}

}  // namespace

// Wall time is used because the main thread mostly waits here, and the ffmpeg runs work in another
// process; this thread's CPU time would miss that work.
BENCHMARK(BM_FileSource_Mp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegProgram_Mp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FileSource_Mp3At48k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegProgram_Mp3At48k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FileSource_Flac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegProgram_Flac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
