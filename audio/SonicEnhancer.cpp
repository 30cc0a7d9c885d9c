/*
 * Splits each channel into three bands, delays the lower two, shapes the low and high ones and
 * sums them in place. configure() turns the user's amounts into coefficients, delays and gains and
 * publishes them as one snapshot; process() picks up the newest snapshot at the start of a block
 * and loads it into filters that it alone touches. A running reset count in the snapshot tells
 * process() when to silence the crossovers and delay lines.
 */
#include "audio/SonicEnhancer.h"

#include <algorithm>
#include <cmath>

#include "audio/DspLimits.h"

namespace {

// Amounts are lo contour, process and output gain in dB, then the switch. Every preset but bypass
// has process above 0.5, so each of those also runs the saturator.
const SonicPreset kPresets[] = {
    {"bypass", "All processing disabled", {0, 0, 0, false}},
    {"subtle_warmth", "Gentle bass warmth and high-frequency clarity", {3, 3, 0, true}},
    {"broadcast_standard", "Balanced broadcast enhancement", {5, 5, 0, true}},
    {"rock_pop", "Aggressive enhancement for rock and pop music", {7, 7, 1.5f, true}},
    {"voice_clarity", "Optimized for speech intelligibility", {2, 8, 0, true}},
    {"maximum_impact", "Maximum bass and presence impact", {10, 10, 3, true}},
};

constexpr size_t kDelayPad = 17;

}  // namespace

// At 192,000 Hz the low band's delay is 480 samples, and 480 + 17 = 497 fits in the 512 slots.
static_assert(size_t(SonicEnhancer::kMaxDelayRate * 0.0025f) + kDelayPad <= DelayLine::kCapacity,
              "the delay lines must hold 2.5 ms at the highest rate");

void DelayLine::reset(size_t delaySamples) {
    // Capping the delay at 495 keeps length within the buffer, whatever is asked for. Length stays
    // above the delay, so push() never wraps onto the wrong sample.
    delay = std::min(delaySamples, kCapacity - kDelayPad);
    length = delay + kDelayPad;
    std::fill(buffer.begin(), buffer.begin() + long(length), 0.0f);
    writeIndex = 0;
}

int SonicEnhancer::presetCount() {
    return int(sizeof(kPresets) / sizeof(kPresets[0]));
}

const SonicPreset* SonicEnhancer::presets() {
    return kPresets;
}

SonicConfig SonicEnhancer::clampConfig(const SonicConfig& cfg) {
    using dsp_limits::clampFinite;
    const SonicConfig defaults;
    SonicConfig c = cfg;
    c.loContour = clampFinite(c.loContour, 0.0f, 10.0f, defaults.loContour);
    c.process = clampFinite(c.process, 0.0f, 10.0f, defaults.process);
    c.outputGain = clampFinite(c.outputGain, -12.0f, 6.0f, defaults.outputGain);
    return c;
}

SonicEnhancer::SonicEnhancer() {
    // Designed from the start, so that switching it on by any path never
    // runs the identity crossovers (which would triple every sample).
    configure(SonicConfig(), dsp_limits::kDefaultRate);
}

void SonicEnhancer::configure(const SonicConfig& cfg, int rate) {
    config_ = clampConfig(cfg);
    sampleRate_ = dsp_limits::sanitizeRate(rate);
    const float sr = float(sampleRate_);

    Snapshot s;
    s.enabled = config_.enabled;
    s.process = config_.process;
    // Decibels to a linear factor: 0 dB gives 1.0, +6 dB about 2.0 and -12 dB about 0.25.
    s.outputLinear = std::pow(10.0f, config_.outputGain / 20.0f);
    // Truncated to whole samples: at 44,100 Hz, 110.25 becomes 110 here and 22.05 becomes 22 for
    // the mid band.
    s.lowDelay = size_t(sr * 0.0025f);
    s.midDelay = size_t(sr * 0.0005f);
    s.lowPass = BiquadCoeffs::butterworthLowPass(150.0f, sampleRate_);
    s.highPass150 = BiquadCoeffs::butterworthHighPass(150.0f, sampleRate_);
    s.lowPass1200 = BiquadCoeffs::butterworthLowPass(1200.0f, sampleRate_);
    s.highPass1200 = BiquadCoeffs::butterworthHighPass(1200.0f, sampleRate_);
    // A lift under 0.01 dB is left out.
    const float loGain = 1.2f * config_.loContour, hiGain = 1.2f * config_.process;
    // Each step of an amount is worth 1.2 dB, so the default 5 lifts by 6 dB and the top value 10
    // by 12 dB.
    s.loShelf = loGain < 0.01f ? BiquadCoeffs() : BiquadCoeffs::lowShelf(80.0f, loGain, 0.707f, sampleRate_);
    s.hiShelf = hiGain < 0.01f ? BiquadCoeffs() : BiquadCoeffs::highShelf(3000.0f, hiGain, 0.707f, sampleRate_);
    // A count rather than a flag: if process() misses one snapshot, the next still carries a
    // number different from resetAt_.
    s.resetCount = design_.resetCount + 1;
    design_ = s;
    shared_.publish(design_);
}

void SonicEnhancer::process(float* samples, size_t frames, int channels) {
    bool fresh = false;
    const Snapshot& s = shared_.read(fresh);
    // Loaded before the early return below, and for both channels even when the block is mono, so
    // the filters match the snapshot once the enhancer is switched on or the channel count
    // changes.
    if (fresh) {
        const bool reset = resetAt_ != s.resetCount;
        resetAt_ = s.resetCount;
        for (size_t ch = 0; ch < 2; ++ch) {
            auto& x = crossover_[ch];
            for (int i = 0; i < 2; ++i) {
                x[size_t(i)].setCoefficients(s.lowPass);
                x[size_t(2 + i)].setCoefficients(s.highPass150);
                x[size_t(4 + i)].setCoefficients(s.lowPass1200);
                x[size_t(6 + i)].setCoefficients(s.highPass1200);
            }
            loShelf_[ch].setCoefficients(s.loShelf);
            hiShelf_[ch].setCoefficients(s.hiShelf);
            if (reset) {
                for (Biquad& b : x) b.clear();
                lowDelay_[ch].reset(s.lowDelay);
                midDelay_[ch].reset(s.midDelay);
            }
        }
    }
    if (!s.enabled || (channels != 1 && channels != 2) || frames == 0 || samples == nullptr) return;
    // A NaN or an overflow in an earlier block would stay in the filters for
    // good: the channel starts again from silence.
    for (size_t ch = 0; ch < size_t(channels); ++ch) {
        bool finite = loShelf_[ch].hasFiniteState() && hiShelf_[ch].hasFiniteState();
        for (const Biquad& b : crossover_[ch]) finite = finite && b.hasFiniteState();
        if (finite) continue;
        for (Biquad& b : crossover_[ch]) b.clear();
        loShelf_[ch].clear();
        hiShelf_[ch].clear();
        // The delay lines may already hold samples that came out of the bad filters, so they are
        // emptied too.
        lowDelay_[ch].reset(s.lowDelay);
        midDelay_[ch].reset(s.midDelay);
    }

    const bool saturate = s.process > 0.5f;
    // Drive into the saturator: process 5 gives 1.75, process 10 gives 2.5.
    const float k = 1.0f + 0.15f * s.process;
    const float gain = s.outputLinear;
    for (size_t f = 0; f < frames; ++f) {
        for (size_t ch = 0; ch < size_t(channels); ++ch) {
            float& sample = samples[f * size_t(channels) + ch];
            auto& x = crossover_[ch];
            const float in = sample;
            // The same Butterworth section run twice makes one Linkwitz-Riley slope. The part
            // above 150 Hz is split again at 1200 Hz, so each band comes from its own pair of
            // sections.
            const float low = x[1].step(x[0].step(in, 0), 0);
            const float rest = x[3].step(x[2].step(in, 0), 0);
            const float mid = x[5].step(x[4].step(rest, 0), 0);
            const float high = x[7].step(x[6].step(rest, 0), 0);
            const float lowD = lowDelay_[ch].push(low);
            const float midD = midDelay_[ch].push(mid);
            const float lowOut = loShelf_[ch].step(lowD, 0);
            float highOut = hiShelf_[ch].step(high, 0);
            if (saturate) {
                float v = highOut * k;
                // The curve below approximates tanh and reaches exactly 1 at v = 3 (3 x 36 / 108),
                // so the clamp joins it without a step.
                if (v > 3.0f) {
                    v = 1.0f;
                } else if (v < -3.0f) {
                    v = -1.0f;
                } else {
                    v = v * (v * v + 27.0f) / (9.0f * v * v + 27.0f);
                }
                // Undoing the drive leaves quiet samples nearly unchanged and limits loud ones to
                // 1/k. With k = 1.75, an input of 1.0 becomes v = 1.75, then about 0.964, and
                // leaves as about 0.551.
                highOut = v / k;
            }
            sample = (lowOut + midD + highOut) * gain;
        }
    }
}
