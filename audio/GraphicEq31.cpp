/*
 * A 31-band equaliser made of peaking biquads run in series, with separate gains for two channels.
 * The setters change params_ and design_ on the controlling side, and publish() passes a copy of
 * design_ through shared_; process() picks it up and alone touches filters_, active_ and
 * clearedAt_. Filter memory is reset by raising a counter in design_, which process() compares
 * with the last value it acted on. A setter that changes a filter or the switch therefore has to
 * end in publish(), or the sound stays as it was.
 */
#include "audio/GraphicEq31.h"

#include <algorithm>
#include <cmath>

#include "audio/DspLimits.h"

namespace {

// Each row holds one gain in dB per band, in the order of frequencies(): "voice" gives -10 at 20
// Hz, 3 at 1000 Hz and -8 at 20000 Hz. The single 0 of "flat" leaves the remaining bands at zero
// too.
const Eq31Preset kPresets[] = {
    {"flat", "All bands at 0 dB", {0}},
    {"broadcast_fm",
     "FM broadcast standard: warm bass, gentle presence, bright top",
     {2, 2, 3, 3, 3, 3, 2, 2, 1, 1, 0, 0, -1, -1, 0, 0, 1, 1, 2, 2, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 0}},
    {"broadcast_am",
     "AM broadcast: reduced bass/treble, vocal-focused midrange",
     {-6, -5, -4, -3, -2, -1, 0, 1, 2, 2, 3, 3, 4, 4, 4, 4, 4, 3, 3, 2, 1, 0, -1, -2, -3, -4, -5, -6, -8, -10, -12}},
    {"voice",
     "Optimized for spoken word: cut rumble, boost vocal clarity",
     {-10, -9, -8, -7, -5, -3, -1, 1, 2, 3, 3, 4, 4, 4, 4, 4, 3, 3, 4, 4, 3, 2, 1, 0, -1, -2, -3, -4, -5, -6, -8}},
    {"music_warm",
     "Warm music: enhanced bass, smooth mids, gentle treble rolloff",
     {4, 4, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, -1, -1, -2, -2, -3, -3, -4}},
    {"music_bright",
     "Bright music: tight bass, forward presence, crisp highs",
     {1, 1, 2, 2, 2, 2, 1, 1, 0, 0, -1, -1, -1, 0, 0, 0, 1, 1, 2, 3, 3, 4, 4, 4, 4, 3, 3, 3, 2, 2, 1}},
    {"loudness",
     "Loudness contour: Fletcher-Munson compensation for low volumes",
     {8, 7, 6, 5, 4, 3, 2, 1, 0, 0, -1, -1, -1, -1, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5, 4, 3}},
    {"smiley_curve",
     "Classic V-shaped: boosted lows and highs, scooped mids",
     {6, 5, 5, 4, 4, 3, 3, 2, 1, 0, -1, -2, -2, -3, -3, -3, -3, -2, -2, -1, 0, 1, 2, 3, 3, 4, 4, 5, 5, 4, 3}},
};

// A default BiquadCoeffs stands for "no filtering", and process() relies on that to recognise
// bands it can skip.
BiquadCoeffs designSection(int band, float gainDb, int rate) {
    const float freq = GraphicEq31::frequencies()[size_t(band)];
    // A centre at or above what the rate can carry cannot be filtered; the
    // band then passes the signal unchanged rather than turning unstable.
    if (gainDb == 0.0f || freq >= dsp_limits::kMaxFreqFraction * float(rate)) return BiquadCoeffs();
    return BiquadCoeffs::peaking(freq, gainDb, GraphicEq31::kQ, rate);
}

}  // namespace

const std::array<float, GraphicEq31::kBands>& GraphicEq31::frequencies() {
    static const std::array<float, kBands> f = {20,   25,   31.5f, 40,   50,   63,    80,    100,   125,  160,  200,
                                                250,  315,  400,   500,  630,  800,   1000,  1250,  1600, 2000, 2500,
                                                3150, 4000, 5000,  6300, 8000, 10000, 12500, 16000, 20000};
    return f;
}

int GraphicEq31::presetCount() {
    return int(sizeof(kPresets) / sizeof(kPresets[0]));
}

const Eq31Preset* GraphicEq31::presets() {
    return kPresets;
}

// Both installGain() and responseDb() pass gains through here, so a drawn curve and the running
// filters obey the same limits.
float GraphicEq31::clampGain(float gainDb) {
    return dsp_limits::clampFinite(gainDb, -kMaxGainDb, kMaxGainDb, 0.0f);
}

// The bands run one after another, so their responses multiply and their decibels add: 3 dB from
// one band and 1 dB from its neighbour make 4 dB at freqHz. It designs its own sections and leaves
// the live filters alone.
double GraphicEq31::responseDb(const std::array<float, kBands>& gains, int rate, double freqHz) {
    rate = dsp_limits::sanitizeRate(rate);
    double db = 0.0;
    for (int b = 0; b < kBands; ++b) {
        const float g = clampGain(gains[size_t(b)]);
        if (g != 0.0f) db += designSection(b, g, rate).responseDb(freqHz, rate);
    }
    return db;
}

// Gives process() a first snapshot before any setter has run.
GraphicEq31::GraphicEq31() {
    publish();
}

// The same gain needs different coefficients at another rate, so every band is designed again from
// its stored gain. All filter memory is dropped, since it holds samples of the old rate.
void GraphicEq31::setSampleRate(int rate) {
    sampleRate_ = dsp_limits::sanitizeRate(rate);
    for (size_t ch = 0; ch < 2; ++ch) {
        for (size_t b = 0; b < size_t(kBands); ++b) {
            design_.coeffs[ch][b] = designSection(int(b), params_.gains[ch][b], sampleRate_);
            ++design_.clearCount[ch][b];
        }
    }
    publish();
}

// Limits the count to one or two: 0 becomes 1 and 6 becomes 2.
void GraphicEq31::setChannels(int n) {
    channels_ = n <= 0 ? 1 : n >= 3 ? 2 : n;
}

// The callback comes after publish(), and also when the stage was already on.
void GraphicEq31::setEnabled(bool on) {
    switchTo(on);
    publish();
    if (on && onSwitchedOn) onSwitchedOn();
}

// Compares with the old params_.enabled, so the counters have to be raised before it is
// overwritten. Publishing is left to the caller.
void GraphicEq31::switchTo(bool on) {
    // Switched on, the filters start from silence rather than from whatever
    // they held when the stage last ran.
    if (on && !params_.enabled) {
        for (auto& ch : design_.clearCount) {
            for (uint32_t& c : ch) ++c;
        }
    }
    params_.enabled = on;
}

// Changes no gains and needs no publish(): the link takes effect at the next setChannelGain().
void GraphicEq31::setLink(bool on) {
    params_.link = on;
}

// Stores the gain even when the band's centre is too high for the current rate, so setSampleRate()
// can bring it back later. Such a band designs to the same pass-through at every gain, so nothing
// is cleared. Publishing is left to the caller, which lets many bands change in one snapshot.
void GraphicEq31::installGain(int channel, int band, float gainDb) {
    const size_t ch = size_t(channel), b = size_t(band);
    const float g = clampGain(gainDb);
    params_.gains[ch][b] = g;
    const BiquadCoeffs c = designSection(band, g, sampleRate_);
    // An unchanged filter keeps its memory: clearing it would click.
    if (c == design_.coeffs[ch][b]) return;
    design_.coeffs[ch][b] = c;
    ++design_.clearCount[ch][b];
}

// Sets both channels whatever the link says and publishes once, so they change together.
void GraphicEq31::setGain(int band, float gainDb) {
    if (band < 0 || band >= kBands) return;
    installGain(0, band, gainDb);
    installGain(1, band, gainDb);
    publish();
}

void GraphicEq31::setChannelGain(int channel, int band, float gainDb) {
    if (channel < 0 || channel > 1 || band < 0 || band >= kBands) return;
    installGain(channel, band, gainDb);
    // 1 - channel is the other side: 0 gives 1 and 1 gives 0.
    if (params_.link) installGain(1 - channel, band, gainDb);
    publish();
}

float GraphicEq31::gain(int channel, int band) const {
    if (channel < 0 || channel > 1 || band < 0 || band >= kBands) return 0.0f;
    return params_.gains[size_t(channel)][size_t(band)];
}

// Each channel gets its own gains even with the link on, so a saved difference between them
// survives. The whole set goes out in one publish().
void GraphicEq31::apply(const Eq31Params& params) {
    switchTo(params.enabled);
    params_.link = params.link;
    for (int ch = 0; ch < 2; ++ch) {
        for (int b = 0; b < kBands; ++b) installGain(ch, b, params.gains[size_t(ch)][size_t(b)]);
    }
    publish();
    if (params.enabled && onSwitchedOn) onSwitchedOn();
}

// The key must match a preset name exactly. An unknown one returns false with nothing changed; a
// known one sets both channels and leaves the switch and the link as they are.
bool GraphicEq31::loadPreset(const std::string& key) {
    for (const Eq31Preset& p : kPresets) {
        if (key != p.name) continue;
        for (int b = 0; b < kBands; ++b) {
            installGain(0, b, p.gains[b]);
            installGain(1, b, p.gains[b]);
        }
        publish();
        return true;
    }
    return false;
}

void GraphicEq31::publish() {
    design_.enabled = params_.enabled;
    shared_.publish(design_);
}

// Filters interleaved samples in place. Buffers that are neither mono nor stereo pass through
// untouched.
void GraphicEq31::process(float* samples, size_t frames, int channels) {
    bool fresh = false;
    const Snapshot& s = shared_.read(fresh);
    // The snapshot is taken in before the enabled test, so the filters are up to date when the
    // stage comes on.
    if (fresh) {
        for (size_t ch = 0; ch < 2; ++ch) {
            for (size_t b = 0; b < size_t(kBands); ++b) {
                filters_[ch][b].setCoefficients(s.coeffs[ch][b]);
                active_[ch][b] = s.coeffs[ch][b] != BiquadCoeffs();
                // A counter outlasts snapshots that were replaced before being read: if two edits
                // take it from 4 to 6 between blocks, the difference is still seen and the filter
                // is cleared once.
                if (clearedAt_[ch][b] != s.clearCount[ch][b]) {
                    filters_[ch][b].clear();
                    clearedAt_[ch][b] = s.clearCount[ch][b];
                }
            }
        }
    }
    if (!s.enabled || (channels != 1 && channels != 2) || frames == 0 || samples == nullptr) return;
    for (size_t b = 0; b < size_t(kBands); ++b) {
        for (size_t ch = 0; ch < size_t(channels); ++ch) {
            if (!active_[ch][b]) continue;
            // A filter that went non-finite starts again from silence.
            if (!filters_[ch][b].hasFiniteState()) filters_[ch][b].clear();
            // Starting at samples + ch and stepping by channels visits one channel only: for
            // stereo, ch 1 covers samples 1, 3, 5 and so on.
            filters_[ch][b].run(samples + ch, frames, size_t(channels), 0);
        }
    }
}
