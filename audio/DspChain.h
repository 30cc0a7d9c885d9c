#pragma once

#include <atomic>
#include <cstddef>

#include "audio/DspConfig.h"

// The engine's effects processor, run in place by the audio callback over
// each block read from the ring, before the volume.
//
// Threads: applyConfig() and config() on the GUI thread; process() on the
// audio thread only. process() never allocates, locks or waits. The chain
// holds no processing stage yet, so every block passes through unchanged;
// a stage that is off costs nothing per sample.
class DspChain {
public:
    DspChain();

    void applyConfig(const DspConfig& cfg);
    const DspConfig& config() const { return config_; }

    // Processes `frames` interleaved frames of config().channels channels.
    void process(float* samples, size_t frames);

private:
    DspConfig config_;
    // What the audio thread sees of the configuration, published in one step.
    std::atomic<int> channels_{2};
};
