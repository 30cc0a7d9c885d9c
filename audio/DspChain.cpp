/*
 * Runs one equaliser, the enhancer and the AGC in series over each block. Settings go into config_
 * and on to the stages; process() takes only the mode and channel count from them, through
 * atomics. An equaliser switched on calls back into selectEq().
 */
#include "audio/DspChain.h"

#include "audio/DenormalGuard.h"

DspChain::DspChain() {
    eq10_.onSwitchedOn = [this] { selectEq(0); };
    eq31_.onSwitchedOn = [this] { selectEq(1); };
}

void DspChain::selectEq(int mode) {
    config_.eqMode = mode;
    // Published before the other equaliser goes off, so a block starting in between already runs
    // the new one.
    eqMode_.store(mode, std::memory_order_release);
    // Only one equaliser runs; the other one's switch goes off with it.
    if (mode == 0 && eq31_.enabled()) eq31_.setEnabled(false);
    if (mode == 1 && eq10_.enabled()) eq10_.setEnabled(false);
}

DspConfig DspChain::config() const {
    DspConfig c = config_;
    // The stages' switches can change without applyConfig(), which leaves the flags in config_
    // stale.
    c.eqEnabled = eq10_.enabled() || eq31_.enabled();
    c.sonicEnabled = sonic_.config().enabled;
    c.agcEnabled = agc_.config().enabled;
    return c;
}

void DspChain::applyConfig(const DspConfig& cfg) {
    if (&cfg != &config_) config_ = cfg;
    // A copy, because switching an equaliser on can rewrite config_.eqMode through selectEq()
    // midway.
    const DspConfig c = config_;
    // Any mode but 1 becomes 0: 7 selects the 10-band.
    config_.eqMode = c.eqMode == 1 ? 1 : 0;
    eqMode_.store(config_.eqMode, std::memory_order_release);
    channels_.store(c.channels, std::memory_order_release);

    eq10_.setSampleRate(c.sampleRate);
    eq10_.setEnabled(c.eqEnabled && config_.eqMode == 0);
    if (!c.eq10Preset.empty()) eq10_.loadPreset(c.eq10Preset);

    eq31_.setSampleRate(c.sampleRate);
    eq31_.setChannels(c.channels);
    eq31_.setEnabled(c.eqEnabled && config_.eqMode == 1);
    if (!c.eq31Preset.empty()) eq31_.loadPreset(c.eq31Preset);

    // Through configure, at the chain's rate, so the enhancer is never
    // switched on with filters designed for another rate.
    SonicConfig sc = sonic_.config();
    sc.enabled = c.sonicEnabled;
    sonic_.configure(sc, c.sampleRate);

    agc_.setSampleRate(c.sampleRate);
    agc_.setEnabled(c.agcEnabled);
}

void DspChain::process(float* samples, size_t frames) {
    if (samples == nullptr || frames == 0) return;
    const DenormalGuard denormals;
    // Read once, so every stage handles this block with the same channel count.
    const int channels = channels_.load(std::memory_order_acquire);
    if (eqMode_.load(std::memory_order_acquire) == 1) {
        eq31_.process(samples, frames, channels);
    } else {
        eq10_.process(samples, frames, channels);
    }
    sonic_.process(samples, frames, channels);
    agc_.process(samples, frames, channels);
}
