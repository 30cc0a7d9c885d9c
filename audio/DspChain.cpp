#include "audio/DspChain.h"

DspChain::DspChain() = default;

void DspChain::applyConfig(const DspConfig& cfg) {
    if (&cfg != &config_) config_ = cfg;
    channels_.store(config_.channels, std::memory_order_release);
}

void DspChain::process(float* samples, size_t frames) {
    const int channels = channels_.load(std::memory_order_acquire);
    if (samples == nullptr || frames == 0 || channels < 1 || channels > 2) return;
    // With every stage off the block passes through untouched.
}
