/*
 * Evens out loudness one frame at a time, in place. The setters change the GUI thread's settings
 * and end in updateCoefficients(), which turns decibels and milliseconds into plain factors and
 * publishes them together. process() reads one such snapshot per block, so a change takes effect
 * between blocks and not within one. The envelope and the gain carry over from block to block,
 * which keeps the level free of jumps at block edges.
 */
#include "audio/Agc.h"

#include <algorithm>
#include <cmath>

#include "audio/DspLimits.h"

AgcConfig Agc::clampConfig(const AgcConfig& cfg) {
    using dsp_limits::clampFinite;
    const AgcConfig d;
    AgcConfig c = cfg;
    c.inputGainDb = clampFinite(c.inputGainDb, -24.0f, 24.0f, d.inputGainDb);
    c.gateThresholdDb = clampFinite(c.gateThresholdDb, -120.0f, 0.0f, d.gateThresholdDb);
    c.thresholdDb = clampFinite(c.thresholdDb, -60.0f, 0.0f, d.thresholdDb);
    // Below 1:1 the gain computer would divide by zero or expand.
    c.ratio = clampFinite(c.ratio, 1.0f, 20.0f, d.ratio);
    c.attackMs = clampFinite(c.attackMs, 0.0f, 1000.0f, d.attackMs);
    c.releaseMs = clampFinite(c.releaseMs, 0.0f, 10000.0f, d.releaseMs);
    c.kneeDb = clampFinite(c.kneeDb, 0.0f, 24.0f, d.kneeDb);
    c.makeupGainDb = clampFinite(c.makeupGainDb, -12.0f, 24.0f, d.makeupGainDb);
    c.limiterDb = clampFinite(c.limiterDb, -12.0f, 0.0f, d.limiterDb);
    return c;
}

Agc::Agc() {
    updateCoefficients();
}

void Agc::setConfig(const AgcConfig& cfg) {
    config_ = clampConfig(cfg);
    updateCoefficients();
}

void Agc::setEnabled(bool on) {
    config_.enabled = on;
    updateCoefficients();
}

void Agc::setSampleRate(int rate) {
    sampleRate_ = dsp_limits::sanitizeRate(rate);
    updateCoefficients();
}

void Agc::updateCoefficients() {
    Snapshot s;
    s.config = config_;
    // The share of the remaining distance covered per frame. 10 ms at 44,100 Hz is 441 frames,
    // giving about 0.005; after those 441 frames e^-2.2, or 11 %, of a step is left. A time of 0
    // gives 1, an immediate jump.
    const auto smoothing = [this](float ms) {
        if (ms <= 0.0f || sampleRate_ <= 0) return 1.0f;
        return 1.0f - std::exp(-2.2f / (ms * float(sampleRate_) / 1000.0f));
    };
    s.attackCoeff = smoothing(config_.attackMs);
    s.releaseCoeff = smoothing(config_.releaseMs);
    s.makeupLinear = std::pow(10.0f, config_.makeupGainDb / 20.0f);
    s.inputLinear = std::pow(10.0f, config_.inputGainDb / 20.0f);
    s.ceilingLinear = std::pow(10.0f, config_.limiterDb / 20.0f);
    s.gateLinear = std::pow(10.0f, config_.gateThresholdDb / 20.0f);
    shared_.publish(s);
}

void Agc::process(float* samples, size_t frames, int channels) {
    bool fresh = false;
    const Snapshot& s = shared_.read(fresh);
    const AgcConfig& c = s.config;
    if (!c.enabled || (channels != 1 && channels != 2) || frames == 0 || samples == nullptr) return;

    // A NaN that reached the smoothed gain would silence every later block.
    if (!std::isfinite(gain_)) gain_ = 1.0f;
    const size_t n = size_t(channels);
    const float T = c.thresholdDb, W = c.kneeDb, h = W > 0.0f ? W / 2.0f : 0.0f;
    const float slope = 1.0f / c.ratio - 1.0f;  // negative: the cut per dB above threshold
    float gain = gain_;
    float envelope = envelope_;
    float blockPeak = 0.0f;
    for (size_t f = 0; f < frames; ++f) {
        float* frame = samples + f * n;
        if (s.inputLinear != 1.0f) {
            for (size_t ch = 0; ch < n; ++ch) frame[ch] *= s.inputLinear;
        }
        float d = 0.0f;
        for (size_t ch = 0; ch < n; ++ch) d = std::max(d, std::fabs(frame[ch]));
        blockPeak = std::max(blockPeak, d);
        envelope += (d - envelope) * (d > envelope ? s.attackCoeff : s.releaseCoeff);
        // A gated frame skips the gain update, so the gain stays where it was until the gate opens
        // again.
        if (envelope < s.gateLinear) {
            for (size_t ch = 0; ch < n; ++ch) frame[ch] = 0.0f;
            continue;
        }
        const float L = d > 1e-9f ? 20.0f * std::log10(d) : -100.0f;
        float target;
        if (d < 1e-9f) {
            target = s.makeupLinear;
        } else {
            // With the default settings a peak at -6 dBFS is 12 dB over the threshold, so G is
            // -0.75 * 12 = -9 dB. In the knee the cut grows as a square: 0.56 dB at -18 dBFS and
            // 2.25 dB at -15, where it meets the straight line.
            float G = c.makeupGainDb;
            if (W > 0.0f && L > T - h && L < T + h) {
                const float over = L - T + h;
                G += slope * over * over / (2.0f * W);
            } else if (L >= T + h) {
                G += slope * (L - T);
            }
            // Lowers the gain so that the peak lands on the limiter level: at -24 dBFS with 24 dB
            // of makeup and a limiter at -1, G becomes 23.
            if (G + L > c.limiterDb) G = c.limiterDb - L;
            target = std::pow(10.0f, G / 20.0f);
        }
        // A falling gain uses the attack time and a rising one the release time. The gain
        // therefore lags behind a sudden peak, and the clamp below holds that peak to the ceiling
        // meanwhile.
        gain += (target - gain) * (gain > target ? s.attackCoeff : s.releaseCoeff);
        for (size_t ch = 0; ch < n; ++ch) frame[ch] = std::clamp(frame[ch] * gain, -s.ceilingLinear, s.ceilingLinear);
    }
    gain_ = gain;
    envelope_ = envelope;
    // Taken from the block's last gain: 0.5 reads as about 6 dB, and a gain above 1 reads as
    // negative. The small addend keeps the logarithm finite at zero.
    gainReductionDb_.store(-20.0f * std::log10(gain + 1e-9f), std::memory_order_relaxed);
    levelDb_.store(blockPeak > 1e-9f ? 20.0f * std::log10(blockPeak) : -100.0f, std::memory_order_relaxed);
}
