#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/Biquad.h"
#include "audio/TripleBuffer.h"

// The enhancer's three amounts and its switch.
struct SonicConfig {
    float loContour = 5.0f;   // 0..10
    float process = 5.0f;     // 0..10
    float outputGain = 0.0f;  // dB, -12..+6
    bool enabled = false;
};

struct SonicPreset {
    const char* name;
    const char* description;
    SonicConfig config;
};

// A circular delay whose storage is fixed at construction, large enough for
// every rate the stages accept, so reconfiguring never resizes it.
struct DelayLine {
    static constexpr size_t kCapacity = 512;
    std::array<float, kCapacity> buffer{};
    size_t length = 17;  // delay + 17 after configuration
    size_t writeIndex = 0;
    size_t delay = 0;

    void reset(size_t delaySamples);
    float push(float x) {
        buffer[writeIndex] = x;
        const float out = buffer[(writeIndex + length - delay) % length];
        writeIndex = (writeIndex + 1) % length;
        return out;
    }
};

// The Sonic enhancer: splits each channel at 150 Hz and 1200 Hz with
// Linkwitz-Riley crossovers, delays the low band 2.5 ms and the mid band
// 0.5 ms against the high band, lifts the low band with an 80 Hz shelf ("lo
// contour") and the high band with a 3 kHz shelf ("process") and a soft
// saturator, and sums the three with an output gain.
//
// Threads: config(), configure() and the delay queries on the GUI thread,
// which designs everything and publishes it as one snapshot; process() on the
// audio thread only, which owns the filter memory and the delay buffers and
// never allocates, locks or waits.
class SonicEnhancer {
public:
    static constexpr int kMaxDelayRate = 192000;

    SonicEnhancer();
    SonicEnhancer(const SonicEnhancer&) = delete;
    SonicEnhancer& operator=(const SonicEnhancer&) = delete;

    static int presetCount();
    static const SonicPreset* presets();
    // cfg held to its ranges (lo contour and process 0..10, output -12..+6
    // dB); a NaN or infinite amount takes its default.
    static SonicConfig clampConfig(const SonicConfig& cfg);

    const SonicConfig& config() const { return config_; }
    int sampleRate() const { return sampleRate_; }
    // The one way to change the enhancer: all four fields, clamped, at `rate`
    // (0 or less means 44,100 Hz). The crossovers and delays start from
    // silence; the shelves keep their memory.
    void configure(const SonicConfig& cfg, int rate);
    // The delays the last configure() set, in samples.
    size_t lowDelaySamples() const { return design_.lowDelay; }
    size_t midDelaySamples() const { return design_.midDelay; }

    // Audio thread: the block in place, `channels` 1 or 2 (others untouched).
    void process(float* samples, size_t frames, int channels);

private:
    struct Snapshot {
        bool enabled = false;
        float process = 0.0f;
        float outputLinear = 1.0f;
        BiquadCoeffs lowPass, highPass150, lowPass1200, highPass1200;
        BiquadCoeffs loShelf, hiShelf;
        size_t lowDelay = 0, midDelay = 0;
        uint32_t resetCount = 0;
    };

    // GUI thread.
    SonicConfig config_;
    int sampleRate_ = 44100;
    Snapshot design_;
    TripleBuffer<Snapshot> shared_;
    // Audio thread. Crossover sections per channel: 150 Hz low-pass twice,
    // 150 Hz high-pass twice, 1200 Hz low-pass twice, 1200 Hz high-pass twice.
    std::array<std::array<Biquad, 8>, 2> crossover_{};
    std::array<DelayLine, 2> lowDelay_{};
    std::array<DelayLine, 2> midDelay_{};
    std::array<Biquad, 2> loShelf_{};
    std::array<Biquad, 2> hiShelf_{};
    uint32_t resetAt_ = 0;
};
