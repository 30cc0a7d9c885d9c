// The spectrum analyser's costs:
// - computeBands for one 1,024-sample block; counter "refresh_pct" is its time
//   in percent of the 80 ms refresh interval.
// - pushSamples of one 1,024-frame stereo block on the audio thread; counter
//   "block_pct" is its time in percent of the block's 23.2 ms. The plain copy
//   loop of the same 2,048 samples is the reference it is compared with.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "ui/SpectrumWidget.h"

namespace {

using qln::SpectrumWidget;

constexpr size_t kFrames = 1024;
constexpr double kBlockSeconds = double(kFrames) / 44100.0;
constexpr double kRefreshSeconds = SpectrumWidget::kRefreshIntervalMs / 1000.0;

std::vector<float> stereoBlock() {
    std::vector<float> s(kFrames * 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * float(std::sin(double(i) * 0.0712));
    return s;
}

benchmark::Counter shareOf(double seconds, benchmark::State& state) {
    return benchmark::Counter(seconds / 100.0 * double(state.iterations()),
                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ComputeBands(benchmark::State& state) {
    SpectrumWidget::Block block;
    for (size_t i = 0; i < block.size(); ++i) block[i] = 0.5f * float(std::sin(double(i) * 0.31));
    for (auto _ : state) {
        auto bands = SpectrumWidget::computeBands(block);
        benchmark::DoNotOptimize(bands);
    }
    state.counters["refresh_pct"] = shareOf(kRefreshSeconds, state);
}

void BM_PushSamplesStereo(benchmark::State& state) {
    SpectrumWidget widget;
    const std::vector<float> in = stereoBlock();
    for (auto _ : state) {
        widget.pushSamples(in.data(), kFrames, 2);
        benchmark::ClobberMemory();
    }
    state.counters["block_pct"] = shareOf(kBlockSeconds, state);
}

void BM_PlainCopyStereo(benchmark::State& state) {
    const std::vector<float> in = stereoBlock();
    std::vector<float> out(in.size());
    for (auto _ : state) {
        const float* src = in.data();
        float* dst = out.data();
        benchmark::DoNotOptimize(src);
        for (size_t i = 0; i < in.size(); ++i) dst[i] = src[i];
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    state.counters["block_pct"] = shareOf(kBlockSeconds, state);
}

}  // namespace

BENCHMARK(BM_ComputeBands);
BENCHMARK(BM_PushSamplesStereo);
BENCHMARK(BM_PlainCopyStereo);

int main(int argc, char** argv) {
    // The widget needs an application object, not a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
