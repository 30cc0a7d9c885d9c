// The crossfader's blend.
//   build/bench/plugins/bench_crossfader_blend
// One 1,024-frame stereo block per iteration, for each curve, set against a
// plain constant-gain mix of the same buffers. A block lasts 23.2 ms at
// 44,100 Hz; every curve should take well under 1 % of that. The long-stretch
// case runs the blend after the smoothed position has sat at 0 for a long
// time with smoothing 0.999: it should cost no more than the fresh one
// (no denormal slowdown).
#include <benchmark/benchmark.h>

#include <vector>

#include "plugins/PluginInterface.h"
#include "plugins/crossfader/CrossfaderState.h"

namespace {

constexpr int kFrames = 1024;
constexpr int kChannels = 2;

struct Buffers {
    std::vector<float> a = std::vector<float>(kFrames * kChannels, 0.25f);
    std::vector<float> b = std::vector<float>(kFrames * kChannels, -0.5f);
    std::vector<float> out = std::vector<float>(kFrames * kChannels);
};

void BM_ConstantGainMix(benchmark::State& st) {
    Buffers buf;
    const float gA = 0.7f, gB = 0.3f;
    for (auto _ : st) {
        for (size_t i = 0; i < buf.out.size(); ++i) buf.out[i] = gA * buf.a[i] + gB * buf.b[i];
        benchmark::DoNotOptimize(buf.out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConstantGainMix);

void BM_Blend(benchmark::State& st) {
    Buffers buf;
    qn7xf::state().curve = int32_t(st.range(0));
    qn7xf::state().smoothing = 0.85f;
    float position = 0.0f;
    for (auto _ : st) {
        // The fader keeps moving, so the curve is evaluated at fresh points.
        position = position > 0.99f ? 0.0f : position + 0.01f;
        qln_plugin_crossfader_blend(buf.a.data(), buf.b.data(), buf.out.data(), kFrames, kChannels, position);
        benchmark::DoNotOptimize(buf.out.data());
    }
}
BENCHMARK(BM_Blend)->DenseRange(0, 8);

void blendAtRest(benchmark::State& st, int warmBlocks) {
    Buffers buf;
    qn7xf::state().curve = 4;  // LogTaper: pow() is where denormals would hurt
    qn7xf::state().smoothing = 0.999f;
    qn7xf::state().smoothedPosition = 1.0f;
    for (int i = 0; i < warmBlocks; ++i)
        qln_plugin_crossfader_blend(buf.a.data(), buf.b.data(), buf.out.data(), kFrames, kChannels, 0.0f);
    for (auto _ : st) {
        qln_plugin_crossfader_blend(buf.a.data(), buf.b.data(), buf.out.data(), kFrames, kChannels, 0.0f);
        benchmark::DoNotOptimize(buf.out.data());
    }
}

void BM_BlendFresh(benchmark::State& st) {
    blendAtRest(st, 0);
}
BENCHMARK(BM_BlendFresh);

// 200 blocks: the smoothed position has long passed the denormal range.
void BM_BlendAfterLongStretch(benchmark::State& st) {
    blendAtRest(st, 200);
}
BENCHMARK(BM_BlendAfterLongStretch);

}  // namespace

BENCHMARK_MAIN();
