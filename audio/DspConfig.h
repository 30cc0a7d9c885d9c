#pragma once

#include <string>

// The effects chain's start-up configuration. Every stage is off by default.
struct DspConfig {
    bool eqEnabled = false;  // the equaliser selected by eqMode is on
    bool agcEnabled = false;
    bool sonicEnabled = false;
    int sampleRate = 44100;  // of the PCM the chain processes
    int channels = 2;        // every stage runs with this count
    std::string eq10Preset;  // loaded by applyConfig when not empty
    int eqMode = 0;          // 0: 10-band equaliser, 1: 31-band equaliser
    std::string eq31Preset;  // loaded by applyConfig when not empty
};
