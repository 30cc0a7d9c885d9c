/*
 * Runs a ten-band equaliser as a chain of filters, each band working in place on the output of the
 * one before. Setters clamp a band, design its coefficients into design_ and publish that as a
 * whole; process() takes the newest snapshot at the start of a block and loads it into the
 * filters. Filter memory belongs to the audio side, so the GUI side asks for a clear by raising a
 * band's counter. Nothing a setter changes is heard until publish() runs.
 */
#include "audio/ParametricEq.h"

#include <algorithm>
#include <cmath>

#include "audio/DspLimits.h"

namespace {

// Gain stays at EqBand's own 0, so a band built here is skipped until it is given one.
EqBand makeBand(int type, float freq, float q, const char* label) {
    EqBand b;
    b.type = type;
    b.freq_hz = freq;
    b.q = q;
    b.label = label;
    return b;
}

struct Eq10Preset {
    const char* key;
    std::array<float, ParametricEq::kBands> gains;
};

// Gains in dB by band index: with the default bands, classic_rock puts 4.5 on the 80 Hz shelf and
// 1.5 on the 16 kHz one. presetKeys() names the entries one by one, so a new preset must be added
// there too.
const std::array<Eq10Preset, 6> kPresets = {{
    {"flat", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"classic_rock", {4.5f, 2.5f, 0, -1.5f, 2, 4.5f, 3, 2, 2.5f, 1.5f}},
    {"country", {2.5f, 3.5f, 2, -1, 2.5f, 3.5f, 2.5f, 2, 1.5f, 1}},
    {"modern_rock", {5, 1.5f, -1, -2, 3, 5, 3.5f, 2.5f, 2, 1.5f}},
    {"broadcast", {3, 1.5f, 0, -1, 0.5f, 1.5f, 2, 2.5f, 2, 1.5f}},
    {"spoken_word", {-8, 2, 3.5f, 3, 4, 3, -1.5f, -2.5f, -3, -2}},
}};

bool isActive(const EqBand& b) {
    return b.enabled && b.gain_db != 0.0f && b.type >= 0 && b.type <= 2;
}

}  // namespace

const std::array<EqBand, ParametricEq::kBands>& ParametricEq::defaultBands() {
    static const std::array<EqBand, kBands> bands = {
        makeBand(0, 80, 0.707f, "Low Shelf 80Hz"), makeBand(1, 150, 1.0f, "150 Hz"),
        makeBand(1, 400, 1.0f, "400 Hz"),          makeBand(1, 800, 1.0f, "800 Hz"),
        makeBand(1, 1500, 1.2f, "1.5 kHz"),        makeBand(1, 3000, 1.2f, "3 kHz"),
        makeBand(1, 5000, 1.2f, "5 kHz"),          makeBand(1, 8000, 1.2f, "8 kHz"),
        makeBand(1, 12000, 1.2f, "12 kHz"),        makeBand(2, 16000, 0.707f, "High Shelf 16kHz"),
    };
    return bands;
}

const std::array<const char*, 6>& ParametricEq::presetKeys() {
    static const std::array<const char*, 6> keys = {kPresets[0].key, kPresets[1].key, kPresets[2].key,
                                                    kPresets[3].key, kPresets[4].key, kPresets[5].key};
    return keys;
}

bool ParametricEq::presetGains(const std::string& key, std::array<float, kBands>& gains) {
    for (const Eq10Preset& p : kPresets) {
        if (key == p.key) {
            gains = p.gains;
            return true;
        }
    }
    return false;
}

EqBand ParametricEq::clampBand(const EqBand& band, const EqBand& fallback, int rate) {
    using dsp_limits::clampFinite;
    rate = dsp_limits::sanitizeRate(rate);
    EqBand b = band;
    // The ceiling moves with the rate: at 22,050 Hz a 16 kHz band is pulled below 11,025 Hz.
    const float maxFreq = dsp_limits::kMaxFreqFraction * float(rate);
    b.freq_hz = clampFinite(b.freq_hz, kMinFreqHz, maxFreq, fallback.freq_hz);
    b.gain_db = clampFinite(b.gain_db, -kMaxGainDb, kMaxGainDb, std::isfinite(fallback.gain_db) ? fallback.gain_db : 0);
    const bool shelf = b.type == 0 || b.type == 2;
    // The type decides the range: a q of 1.2 stays 1.2 on a peak but becomes 1 on a shelf.
    b.q = clampFinite(b.q, shelf ? kMinSlope : kMinQ, shelf ? kMaxSlope : kMaxQ, fallback.q);
    return b;
}

BiquadCoeffs ParametricEq::designBand(const EqBand& band, int rate) {
    if (!isActive(band)) return BiquadCoeffs();
    rate = dsp_limits::sanitizeRate(rate);
    const EqBand b = clampBand(band, EqBand(), rate);
    switch (b.type) {
        case 0:
            return BiquadCoeffs::lowShelf(b.freq_hz, b.gain_db, b.q, rate);
        case 1:
            return BiquadCoeffs::peaking(b.freq_hz, b.gain_db, b.q, rate);
        // Only type 2 gets here, since isActive() has turned away unknown types.
        default:
            return BiquadCoeffs::highShelf(b.freq_hz, b.gain_db, b.q, rate);
    }
}

double ParametricEq::responseDb(const std::array<EqBand, kBands>& bands, int rate, double freqHz) {
    double db = 0.0;
    for (const EqBand& b : bands) {
        // The bands run in series, so their gains multiply and their dB values add.
        if (isActive(b)) db += designBand(b, rate).responseDb(freqHz, dsp_limits::sanitizeRate(rate));
    }
    return db;
}

ParametricEq::ParametricEq() {
    params_.bands = defaultBands();
    for (size_t i = 0; i < size_t(kBands); ++i) {
        design_.coeffs[i] = designBand(params_.bands[i], sampleRate_);
        design_.active[i] = isActive(params_.bands[i]);
    }
    // Gives process() a valid design even if no setter is ever called.
    publish();
}

void ParametricEq::setSampleRate(int rate) {
    sampleRate_ = dsp_limits::sanitizeRate(rate);
    for (int i = 0; i < kBands; ++i) {
        const size_t n = size_t(i);
        // The clamped band replaces the stored one, so a frequency lowered for a low rate stays
        // lowered when the rate rises again.
        params_.bands[n] = clampBand(params_.bands[n], params_.bands[n], sampleRate_);
        design_.coeffs[n] = designBand(params_.bands[n], sampleRate_);
        design_.active[n] = isActive(params_.bands[n]);
        ++design_.clearCount[n];
    }
    publish();
}

void ParametricEq::setEnabled(bool on) {
    switchTo(on);
    publish();
    if (on && onSwitchedOn) onSwitchedOn();
}

void ParametricEq::switchTo(bool on) {
    // Switched on, the filters start from silence rather than from whatever
    // they held when the stage last ran.
    if (on && !params_.enabled) {
        // Only the change from off to on clears; switching on a running stage leaves its sound
        // unbroken.
        for (uint32_t& c : design_.clearCount) ++c;
    }
    params_.enabled = on;
}

// Returns whether the filter changed. The parameters are stored either way, so a new label is kept
// even on false. The caller checks the index and publishes.
bool ParametricEq::installBand(int index, const EqBand& band) {
    const size_t n = size_t(index);
    params_.bands[n] = clampBand(band, params_.bands[n], sampleRate_);
    const BiquadCoeffs c = designBand(params_.bands[n], sampleRate_);
    const bool active = isActive(params_.bands[n]);
    // A band whose filter stays the same keeps its memory: clearing it would
    // put a click into audio that is not meant to change.
    if (c == design_.coeffs[n] && active == design_.active[n]) return false;
    design_.coeffs[n] = c;
    design_.active[n] = active;
    ++design_.clearCount[n];
    return true;
}

void ParametricEq::setBand(int index, const EqBand& band) {
    if (index < 0 || index >= kBands) return;
    if (installBand(index, band)) publish();
}

void ParametricEq::apply(const Eq10Params& params) {
    switchTo(params.enabled);
    // Results are ignored because the switch may have changed too; one publish() then delivers
    // everything in the same block.
    for (int i = 0; i < kBands; ++i) installBand(i, params.bands[size_t(i)]);
    publish();
    if (params.enabled && onSwitchedOn) onSwitchedOn();
}

bool ParametricEq::loadPreset(const std::string& key) {
    std::array<float, kBands> gains{};
    if (!presetGains(key, gains)) return false;
    for (int i = 0; i < kBands; ++i) {
        // Starts from the current band, so a preset keeps the user's frequencies, Q, types and
        // band switches.
        EqBand b = params_.bands[size_t(i)];
        b.gain_db = gains[size_t(i)];
        installBand(i, b);
    }
    publish();
    return true;
}

void ParametricEq::publish() {
    design_.enabled = params_.enabled;
    shared_.publish(design_);
}

void ParametricEq::process(float* samples, size_t frames, int channels) {
    bool fresh = false;
    const Snapshot& s = shared_.read(fresh);
    if (fresh) {
        // Done before the early return below, so changes made while the stage is off still reach
        // the filters.
        for (size_t i = 0; i < size_t(kBands); ++i) {
            filters_[i].setCoefficients(s.coeffs[i]);
            // A counter rather than a flag: if several snapshots are published between two blocks,
            // the latest still differs from the count last seen, and the clear is not lost.
            if (clearedAt_[i] != s.clearCount[i]) {
                filters_[i].clear();
                clearedAt_[i] = s.clearCount[i];
            }
        }
    }
    if (!s.enabled || (channels != 1 && channels != 2) || frames == 0 || samples == nullptr) return;
    for (size_t i = 0; i < size_t(kBands); ++i) {
        if (!s.active[i]) continue;
        // A filter that went non-finite (a NaN or an overflow in the last
        // block) starts again from silence rather than stay NaN for good.
        if (!filters_[i].hasFiniteState()) filters_[i].clear();
        filters_[i].run(samples, frames, size_t(channels), 0);
        // Stereo is interleaved: the right channel starts one sample in and steps by 2.
        if (channels == 2) filters_[i].run(samples + 1, frames, 2, 1);
    }
}
