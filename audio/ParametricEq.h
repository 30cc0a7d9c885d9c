#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "audio/Biquad.h"
#include "audio/TripleBuffer.h"

// One band of the 10-band equaliser.
struct EqBand {
    int type = 1;          // 0 low shelf, 1 peaking, 2 high shelf; other values pass the signal unchanged
    float freq_hz = 1000;  // shelf corner or peak centre
    float gain_db = 0;     // exactly 0 skips the band
    float q = 1.0f;        // Q of a peaking band, slope S of a shelf
    bool enabled = true;
    std::string label;

    bool operator==(const EqBand& o) const {
        return type == o.type && freq_hz == o.freq_hz && gain_db == o.gain_db && q == o.q && enabled == o.enabled &&
               label == o.label;
    }
};

// What a dialog reads and applies as a whole: the switch and the ten bands.
struct Eq10Params {
    bool enabled = false;
    std::array<EqBand, 10> bands;
};

// The 10-band parametric equaliser: ten Cookbook sections (a low shelf,
// eight peaks and a high shelf by default) run in place over the block.
//
// Threads: everything but process() is for the GUI thread, which keeps the
// parameters, designs the coefficients and publishes them to the audio thread
// as one snapshot (TripleBuffer). process() runs on the audio thread only; it
// owns the filter memory and never allocates, locks or waits. Setters hold
// the values to safe ranges (clampBand) and clear the memory of each band
// whose filter they change.
class ParametricEq {
public:
    static constexpr int kBands = 10;
    static constexpr float kMinFreqHz = 10.0f;
    static constexpr float kMaxGainDb = 48.0f;
    static constexpr float kMinQ = 0.05f, kMaxQ = 40.0f;
    static constexpr float kMinSlope = 0.05f, kMaxSlope = 1.0f;

    ParametricEq();
    ParametricEq(const ParametricEq&) = delete;
    ParametricEq& operator=(const ParametricEq&) = delete;

    static const std::array<EqBand, kBands>& defaultBands();
    // The six preset keys, in the order loadPreset() searches them.
    static const std::array<const char*, 6>& presetKeys();
    // A preset's ten gains; false for an unknown key (case-sensitive, whole).
    static bool presetGains(const std::string& key, std::array<float, kBands>& gains);

    // `band` held to safe ranges at `rate`: frequency 10 Hz to just below
    // Nyquist, gain +-48 dB, Q 0.05..40, shelf slope 0.05..1 (above 1 the
    // shelf formula breaks down at large gains). A NaN or infinite field
    // takes `fallback`'s value.
    static EqBand clampBand(const EqBand& band, const EqBand& fallback, int rate);
    // The coefficients the stage runs for `band` at `rate` (the identity for a
    // band that is skipped).
    static BiquadCoeffs designBand(const EqBand& band, int rate);
    // The response in dB at freqHz that these bands give at `rate`, as
    // process() would: the sum over enabled bands with a gain and a known type.
    static double responseDb(const std::array<EqBand, kBands>& bands, int rate, double freqHz);

    int sampleRate() const { return sampleRate_; }
    // A rate of 0 or less means 44,100 Hz; recomputes and clears every band.
    void setSampleRate(int rate);
    bool enabled() const { return params_.enabled; }
    void setEnabled(bool on);
    const std::array<EqBand, kBands>& bands() const { return params_.bands; }
    const Eq10Params& params() const { return params_; }
    // Index 0..9, else ignored. The label is kept as given.
    void setBand(int index, const EqBand& band);
    // Installs the switch and all ten bands in one step.
    void apply(const Eq10Params& params);
    // Sets the ten gains of a preset; false and no change for an unknown key.
    bool loadPreset(const std::string& key);

    // Called on the GUI thread whenever the stage is switched on, so the
    // chain can bring it into the signal path.
    std::function<void()> onSwitchedOn;

    // Audio thread: the block in place, `channels` 1 or 2 (others untouched).
    void process(float* samples, size_t frames, int channels);

private:
    struct Snapshot {
        bool enabled = false;
        std::array<BiquadCoeffs, kBands> coeffs{};
        std::array<bool, kBands> active{};
        std::array<uint32_t, kBands> clearCount{};
    };
    void switchTo(bool on);
    bool installBand(int index, const EqBand& band);
    void publish();

    // GUI thread.
    int sampleRate_ = 44100;
    Eq10Params params_;
    Snapshot design_;
    TripleBuffer<Snapshot> shared_;
    // Audio thread.
    std::array<Biquad, kBands> filters_{};
    std::array<uint32_t, kBands> clearedAt_{};
};
