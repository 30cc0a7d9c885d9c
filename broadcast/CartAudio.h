#pragma once

#include <cstdint>
#include <vector>

namespace qln {

// One cart's decoded audio: the whole file as interleaved 32-bit float PCM.
// Never changed once published to a cart, so the output callback can read it
// without a lock while the GUI thread replaces it by pointer exchange.
struct CartAudio {
    std::vector<float> samples;
    int sampleRate = 44100;
    int channels = 2;

    uint64_t frames() const { return channels > 0 ? samples.size() / size_t(channels) : 0; }
};

}  // namespace qln
