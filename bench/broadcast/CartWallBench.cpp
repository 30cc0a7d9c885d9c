// The cart wall's output callback per 256-frame block with 1, 8 and 32
// playing carts at gain 1 and 0.5 (the block lasts 5.8 ms at 44.1 kHz), and
// decoding a 60 s MP3 and FLAC cart next to the ffmpeg program doing the
// same conversion into /dev/null. Fixtures are made with the ffmpeg program
// in a temporary directory at start.
//
//   build/bench/broadcast/bench_cart_wall
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "broadcast/CartWall.h"
#include "support/BenchFfmpeg.h"

namespace {

using qln::bench::decodeWithFfmpegProgram;
using qln::bench::requireFixture;
using qln::bench::runFfmpeg;

struct Fixtures {
    QTemporaryDir dir;
    QString mp3, flac;
    Fixtures() {
        const QString wav = dir.filePath("source.wav");
        mp3 = dir.filePath("minute.mp3");
        flac = dir.filePath("minute.flac");
        qln::bench::writeMusicWav(wav, 60);
        requireFixture(runFfmpeg({"-y", "-i", wav, "-c:a", "libmp3lame", "-b:a", "192k", mp3}) &&
                       runFfmpeg({"-y", "-i", wav, "-c:a", "flac", flac}));
    }
};

const Fixtures& fixtures() {
    static Fixtures f;
    return f;
}

// args: playing carts, gain in per cent.
void BM_CartWallCallback(benchmark::State& state) {
    const int playing = int(state.range(0));
    const float gain = float(state.range(1)) / 100.0f;
    qln::CartWall wall(4, 8, 44100, 2);
    wall.setTickInterval(0);
    for (int i = 0; i < playing; ++i) {
        auto audio = std::make_shared<qln::CartAudio>();
        audio->samples.resize(size_t(44100) * 2 * 10);
        for (size_t n = 0; n < audio->samples.size(); ++n) audio->samples[n] = 0.1f * std::sin(0.01f * float(n + i));
        qln::CartButton* cart = wall.cartAt(i);
        cart->finishLoading(audio, "/carts/bench.wav", false);
        cart->volume = gain;
        cart->loop = true;
        cart->fire();
    }
    std::vector<float> out(256 * 2);
    for (auto _ : state) {
        wall.audioCallback(out.data(), 256);
        benchmark::DoNotOptimize(out.data());
    }
}

void decodeCart(benchmark::State& state, const QString& path) {
    size_t floats = 0;
    for (auto _ : state) {
        const auto audio = qln::CartButton::decodeFile(path.toStdString(), 44100, 2);
        if (!audio) {
            state.SkipWithError("decode failed");
            return;
        }
        floats = audio->samples.size();
    }
    state.counters["frames"] = double(floats / 2);
}

void BM_CartDecode_Mp3(benchmark::State& s) {
    decodeCart(s, fixtures().mp3);
}
void BM_FfmpegProgram_Mp3(benchmark::State& s) {
    decodeWithFfmpegProgram(s, fixtures().mp3);
}
void BM_CartDecode_Flac(benchmark::State& s) {
    decodeCart(s, fixtures().flac);
}
void BM_FfmpegProgram_Flac(benchmark::State& s) {
    decodeWithFfmpegProgram(s, fixtures().flac);
}

}  // namespace

BENCHMARK(BM_CartWallCallback)->ArgsProduct({{1, 8, 32}, {100, 50}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CartDecode_Mp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegProgram_Mp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CartDecode_Flac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegProgram_Flac)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The wall is a QObject with a timer: it wants an application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
