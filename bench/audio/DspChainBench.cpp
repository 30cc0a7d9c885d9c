// The DSP chain's cost for one 1,024-frame stereo block (23.2 ms of audio at
// 44.1 kHz) with every stage on and every equaliser band away from 0 dB, on
// music-like input and after a long stretch of silence (when filter tails
// would decay into denormals).
//
// Reported counter "block_pct" is the chain's time in percent of the block's
// duration; the target is at most 2.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio/DspChain.h"

namespace {

constexpr size_t kFrames = 1024;
constexpr double kBlockSeconds = double(kFrames) / 44100.0;

void everyStageOn(DspChain& chain, bool graphicEq) {
    chain.applyConfig(DspConfig{});
    Eq10Params p = chain.eq10().params();
    for (size_t b = 0; b < p.bands.size(); ++b) p.bands[b].gain_db = b % 2 ? 3.5f : -2.5f;
    chain.eq10().apply(p);
    Eq31Params g = chain.eq31().params();
    g.link = false;
    for (size_t ch = 0; ch < 2; ++ch) {
        for (size_t b = 0; b < g.gains[ch].size(); ++b) g.gains[ch][b] = (b + ch) % 2 ? 4.0f : -3.0f;
    }
    chain.eq31().apply(g);
    if (graphicEq) {
        chain.eq31().setEnabled(true);
    } else {
        chain.eq10().setEnabled(true);
    }
    chain.sonic().configure({7.0f, 7.0f, 1.5f, true}, 44100);
    AgcConfig agc;
    agc.enabled = true;
    agc.inputGainDb = 3.0f;
    chain.agc().setConfig(agc);
}

std::vector<float> music() {
    std::vector<float> v(kFrames * 2 * 64);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    for (size_t n = 0; n < v.size() / 2; ++n) {
        const double t = double(n) / 44100.0;
        const float s = float(0.3 * std::sin(2 * M_PI * 110 * t) + 0.2 * std::sin(2 * M_PI * 1870 * t));
        v[2 * n] = s + noise(rng);
        v[2 * n + 1] = 0.8f * s + noise(rng);
    }
    return v;
}

void run(benchmark::State& state, bool graphicEq, bool afterSilence) {
    DspChain chain;
    everyStageOn(chain, graphicEq);
    const std::vector<float> source = afterSilence ? std::vector<float>(kFrames * 2 * 64, 0.0f) : music();
    std::vector<float> block(kFrames * 2);
    if (afterSilence) {
        // Music, then ten seconds of silence: every filter rings down.
        const std::vector<float> m = music();
        for (size_t i = 0; i + block.size() <= m.size(); i += block.size()) {
            std::copy(m.begin() + long(i), m.begin() + long(i + block.size()), block.begin());
            chain.process(block.data(), kFrames);
        }
        for (int i = 0; i < 430; ++i) {
            std::fill(block.begin(), block.end(), 0.0f);
            chain.process(block.data(), kFrames);
        }
    }
    size_t at = 0;
    for (auto _ : state) {
        std::copy(source.begin() + long(at), source.begin() + long(at + block.size()), block.begin());
        at = (at + block.size()) % source.size();
        chain.process(block.data(), kFrames);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.counters["block_pct"] = benchmark::Counter(kBlockSeconds / 100.0 * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Chain_Eq10SonicAgc(benchmark::State& state) {
    run(state, false, false);
}
void BM_Chain_Eq31SonicAgc(benchmark::State& state) {
    run(state, true, false);
}
void BM_Chain_Eq10SonicAgc_AfterSilence(benchmark::State& state) {
    run(state, false, true);
}
void BM_Chain_Eq31SonicAgc_AfterSilence(benchmark::State& state) {
    run(state, true, true);
}

}  // namespace

BENCHMARK(BM_Chain_Eq10SonicAgc);
BENCHMARK(BM_Chain_Eq31SonicAgc);
BENCHMARK(BM_Chain_Eq10SonicAgc_AfterSilence);
BENCHMARK(BM_Chain_Eq31SonicAgc_AfterSilence);
BENCHMARK_MAIN();
