#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/IcyTrackMeta.h"

namespace qln {

// Takes the in-stream metadata blocks out of an ICY byte stream: metaint
// audio bytes, a length byte L, L x 16 bytes of metadata, and so on. State
// carries over from one feed to the next, so a block split across reads is
// put together. With metaint 0 every byte is audio.
//
// Threads: one at a time (the stream reader's IO thread).
class IcyMetaSplitter {
public:
    using MetaHandler = std::function<void(const IcyTrackMeta&)>;

    explicit IcyMetaSplitter(int metaint) : metaint_(metaint), bytesUntilMeta_(metaint) {}

    // Appends the audio bytes of data to audio and calls onMeta for each
    // complete block with a non-empty title. Returns the audio bytes appended.
    size_t feed(const uint8_t* data, size_t size, std::vector<uint8_t>& audio, const MetaHandler& onMeta);

private:
    int metaint_;
    int bytesUntilMeta_;
    bool collecting_ = false;
    size_t expected_ = 0;
    std::string block_;
};

}  // namespace qln
