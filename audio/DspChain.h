#pragma once

#include <atomic>
#include <cstddef>

#include "audio/Agc.h"
#include "audio/DspConfig.h"
#include "audio/GraphicEq31.h"
#include "audio/ParametricEq.h"
#include "audio/SonicEnhancer.h"

// The engine's effects processor, run in place by the audio callback over
// each block read from the ring, before the volume: one equaliser (the
// 10-band or the 31-band, by the equaliser mode), then the Sonic enhancer,
// then the AGC.
//
// Threads: applyConfig(), config() and every stage's setters and getters on
// the GUI thread; process() on the audio thread only. Each stage publishes
// whole parameter sets to the callback in one atomic step, so the callback
// never sees a half-written stage, and nothing it reads is freed or resized;
// process() never allocates, locks or waits.
//
// The equaliser mode follows the two equaliser switches: switching either on,
// by any path (settings, dialog, menu), brings it into the signal path and
// switches the other one off, so the flag a menu shows is the one that runs.
class DspChain {
public:
    DspChain();
    DspChain(const DspChain&) = delete;
    DspChain& operator=(const DspChain&) = delete;

    void applyConfig(const DspConfig& cfg);
    // The configuration with the switches as the stages hold them now.
    DspConfig config() const;
    int sampleRate() const { return config_.sampleRate; }
    int eqMode() const { return config_.eqMode; }

    // Processes `frames` interleaved frames of config().channels channels.
    void process(float* samples, size_t frames);

    // The stages, for their dialogs and settings (GUI thread).
    ParametricEq& eq10() { return eq10_; }
    const ParametricEq& eq10() const { return eq10_; }
    GraphicEq31& eq31() { return eq31_; }
    const GraphicEq31& eq31() const { return eq31_; }
    SonicEnhancer& sonic() { return sonic_; }
    const SonicEnhancer& sonic() const { return sonic_; }
    Agc& agc() { return agc_; }
    const Agc& agc() const { return agc_; }

private:
    void selectEq(int mode);

    DspConfig config_;
    ParametricEq eq10_;
    GraphicEq31 eq31_;
    SonicEnhancer sonic_;
    Agc agc_;
    // What the audio thread sees of the configuration.
    std::atomic<int> channels_{2};
    std::atomic<int> eqMode_{0};
};
