// The audio callback's own cost for one 1,024-frame block (23.2 ms of audio
// at 44.1 kHz), with every DSP stage off. The render function is called
// directly with a ring that holds audio, as PortAudio would call it.
//
// Reported counter "block_pct" is the callback's time in percent of the
// block's duration; the target is below 1.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "audio/AudioSink.h"
#include "audio/DspChain.h"
#include "audio/RingBuffer.h"

namespace {

constexpr size_t kFrames = 1024;
constexpr double kBlockSeconds = double(kFrames) / 44100.0;

struct Setup {
    RingBuffer ring{2};
    AudioSink sink{&ring, -1, 44100, 2, int(kFrames)};
    DspChain dsp;
    std::vector<float> source;
    std::vector<float> out;
    double tapSum = 0;

    Setup(int deviceRate, int deviceChannels, float volume, bool tap) {
        DspConfig cfg;
        dsp.applyConfig(cfg);
        sink.setDsp(&dsp);
        sink.setVolume(volume);
        sink.prepareOutput(deviceRate, deviceChannels);
        if (tap) sink.setTap([this](const float* s, size_t frames, int ch) { tapSum += s[(frames - 1) * size_t(ch)]; });
        source.resize(size_t(ring.capacity()));
        for (size_t i = 0; i < source.size(); ++i) source[i] = 0.5f * float(std::sin(double(i) * 0.0712));
        out.resize(kFrames * 2);
    }
    void refill() { ring.write(source.data(), size_t(ring.freeSamples())); }
};

void run(benchmark::State& state, int deviceRate, int deviceChannels, float volume, bool tap) {
    Setup s(deviceRate, deviceChannels, volume, tap);
    s.refill();
    for (auto _ : state) {
        // Refills happen once per ~170 blocks; their cost is the producer's.
        if (s.ring.available() < int64_t(kFrames * 4)) {
            state.PauseTiming();
            s.refill();
            state.ResumeTiming();
        }
        s.sink.render(s.out.data(), kFrames);
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    state.counters["block_pct"] = benchmark::Counter(kBlockSeconds / 100.0 * double(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_RenderBlock_UnitGain(benchmark::State& state) {
    run(state, 44100, 2, 1.0f, false);
}
void BM_RenderBlock_VolumeTap(benchmark::State& state) {
    run(state, 44100, 2, 0.7f, true);
}
void BM_RenderBlock_Resample48kMono(benchmark::State& state) {
    run(state, 48000, 1, 0.7f, true);
}

}  // namespace

BENCHMARK(BM_RenderBlock_UnitGain);
BENCHMARK(BM_RenderBlock_VolumeTap);
BENCHMARK(BM_RenderBlock_Resample48kMono);
BENCHMARK_MAIN();
