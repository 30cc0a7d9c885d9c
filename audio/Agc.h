#pragma once

#include <atomic>
#include <cstddef>

#include "audio/TripleBuffer.h"

// The automatic gain control's settings.
struct AgcConfig {
    float inputGainDb = 0.0f;
    float gateThresholdDb = -60.0f;  // dBFS
    float thresholdDb = -18.0f;      // dBFS
    float ratio = 4.0f;              // x:1
    float attackMs = 10.0f;
    float releaseMs = 200.0f;
    float kneeDb = 6.0f;  // full width
    float makeupGainDb = 0.0f;
    float limiterDb = -1.0f;  // dBFS
    bool enabled = false;
};

// The automatic gain control: a per-frame peak compressor with input gain, a
// gate, a soft knee, makeup gain, a cap that keeps peaks at the limiter
// level, smoothed gain and a final clip at the ceiling. One level and one gain
// serve both channels. The gate follows the level's envelope (the stage's
// attack and release), not each sample: a quiet tone passes whole instead of
// losing every sample near its zero crossings, and hiss below the gate's
// threshold is silenced once the envelope has fallen there.
//
// Threads: config(), setConfig(), setEnabled() and setSampleRate() on the GUI
// thread, which derives the coefficients and publishes them as one snapshot;
// process() on the audio thread only (it owns the smoothed gain). The two
// meters are written by process() and may be read on any thread.
class Agc {
public:
    Agc();
    Agc(const Agc&) = delete;
    Agc& operator=(const Agc&) = delete;

    // cfg held to safe ranges: input gain -24..+24 dB, gate -120..0 dBFS,
    // threshold -60..0 dBFS, ratio 1..20, attack 0..1000 ms, release
    // 0..10000 ms, knee 0..24 dB, makeup -12..+24 dB, limiter -12..0 dBFS. A
    // NaN or infinite value takes its default.
    static AgcConfig clampConfig(const AgcConfig& cfg);

    const AgcConfig& config() const { return config_; }
    // Installs all ten fields (clamped) and the coefficients derived from them.
    void setConfig(const AgcConfig& cfg);
    void setEnabled(bool on);
    int sampleRate() const { return sampleRate_; }
    void setSampleRate(int rate);  // 0 or less means 44,100

    // Meters of the last processed block: the gain reduction in dB and the
    // peak after input gain in dBFS (-100 for silence).
    float gainReductionDb() const { return gainReductionDb_.load(std::memory_order_relaxed); }
    float levelDb() const { return levelDb_.load(std::memory_order_relaxed); }

    // Audio thread: the block in place, `channels` 1 or 2 (others untouched).
    void process(float* samples, size_t frames, int channels);

private:
    struct Snapshot {
        AgcConfig config;
        float attackCoeff = 1.0f;
        float releaseCoeff = 1.0f;
        float makeupLinear = 1.0f;
        float inputLinear = 1.0f;
        float ceilingLinear = 1.0f;
        float gateLinear = 0.0f;
    };
    void updateCoefficients();

    // GUI thread.
    AgcConfig config_;
    int sampleRate_ = 44100;
    TripleBuffer<Snapshot> shared_;
    // Audio thread.
    float gain_ = 1.0f;
    float envelope_ = 0.0f;
    // Written by the audio thread, read anywhere.
    std::atomic<float> gainReductionDb_{0.0f};
    std::atomic<float> levelDb_{-100.0f};
};
