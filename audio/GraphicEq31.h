#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "audio/Biquad.h"
#include "audio/TripleBuffer.h"

// One preset of the 31-band equaliser.
struct Eq31Preset {
    const char* name;
    const char* description;
    float gains[31];
};

// What a dialog reads and applies as a whole: the switch, the link flag and
// the gains of both channels (channel, band).
struct Eq31Params {
    bool enabled = false;
    bool link = true;
    std::array<std::array<float, 31>, 2> gains{};
};

// The 31-band graphic equaliser: peaking sections with Q 4.318 at the ISO
// third-octave centres, with a gain of -15..+15 dB per band and channel.
//
// Threads: everything but process() is for the GUI thread, which keeps the
// gains, designs the coefficients and publishes them to the audio thread as
// one snapshot. process() runs on the audio thread only, owns the filter
// memory and never allocates, locks or waits.
class GraphicEq31 {
public:
    static constexpr int kBands = 31;
    static constexpr float kQ = 4.318f;
    static constexpr float kMaxGainDb = 15.0f;
    static const std::array<float, kBands>& frequencies();  // eq31Frequencies

    GraphicEq31();
    GraphicEq31(const GraphicEq31&) = delete;
    GraphicEq31& operator=(const GraphicEq31&) = delete;

    static int presetCount();
    static const Eq31Preset* presets();
    // A gain held to -15..+15 dB; NaN becomes 0.
    static float clampGain(float gainDb);
    // The response in dB at freqHz of one channel's gains at `rate`, as
    // process() would give it.
    static double responseDb(const std::array<float, kBands>& gains, int rate, double freqHz);

    int sampleRate() const { return sampleRate_; }
    void setSampleRate(int rate);  // 0 or less means 44,100; clears every section
    int channels() const { return channels_; }
    void setChannels(int n);  // held to 1..2
    bool enabled() const { return params_.enabled; }
    void setEnabled(bool on);
    bool link() const { return params_.link; }
    void setLink(bool on);
    const Eq31Params& params() const { return params_; }

    // Band 0..30: both channels get the (clamped) gain.
    void setGain(int band, float gainDb);
    // Channel 0..1, band 0..30; with link on the other channel follows.
    void setChannelGain(int channel, int band, float gainDb);
    // 0 for a channel or band out of range.
    float gain(int channel, int band) const;
    // Installs switch, link and all 62 gains in one step.
    void apply(const Eq31Params& params);
    bool loadPreset(const std::string& key);

    // Called on the GUI thread whenever the stage is switched on.
    std::function<void()> onSwitchedOn;

    // Audio thread: the block in place, `channels` 1 or 2 (others untouched).
    void process(float* samples, size_t frames, int channels);

private:
    struct Snapshot {
        bool enabled = false;
        std::array<std::array<BiquadCoeffs, kBands>, 2> coeffs{};
        std::array<std::array<uint32_t, kBands>, 2> clearCount{};
    };
    void switchTo(bool on);
    void installGain(int channel, int band, float gainDb);
    void publish();

    // GUI thread.
    int sampleRate_ = 44100;
    int channels_ = 2;
    Eq31Params params_;
    Snapshot design_;
    TripleBuffer<Snapshot> shared_;
    // Audio thread.
    std::array<std::array<Biquad, kBands>, 2> filters_{};
    std::array<std::array<uint32_t, kBands>, 2> clearedAt_{};
    std::array<std::array<bool, kBands>, 2> active_{};
};
