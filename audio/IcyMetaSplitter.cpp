/*
 * Splits an ICY byte stream with a small state machine that counts down audio bytes, reads a
 * length byte and gathers the block, keeping its place between calls so that reads may be cut
 * anywhere.
 */
#include "audio/IcyMetaSplitter.h"

#include <algorithm>

#include "audio/IcyProtocol.h"

namespace qln {

size_t IcyMetaSplitter::feed(const uint8_t* data, size_t size, std::vector<uint8_t>& audio, const MetaHandler& onMeta) {
    if (metaint_ <= 0) {
        audio.insert(audio.end(), data, data + size);
        return size;
    }
    size_t audioBytes = 0;
    size_t i = 0;
    while (i < size) {
        if (collecting_) {
            const size_t take = std::min(expected_ - block_.size(), size - i);
            block_.append(reinterpret_cast<const char*>(data + i), take);
            i += take;
            if (block_.size() == expected_) {
                const IcyTrackMeta meta = IcyProtocol::parseMetadata(block_);
                // Runs inside feed, when audio already holds the bytes before this block and none
                // after it; the caller can take audio.size() as the block's place.
                if (!meta.title.empty() && onMeta) onMeta(meta);
                collecting_ = false;
                bytesUntilMeta_ = metaint_;
            }
        } else if (bytesUntilMeta_ > 0) {
            // A run of audio bytes, copied at once.
            const size_t take = std::min(size_t(bytesUntilMeta_), size - i);
            audio.insert(audio.end(), data + i, data + i + take);
            audioBytes += take;
            bytesUntilMeta_ -= int(take);
            i += take;
        } else {
            // A length byte of 3 announces 48 bytes, 255 the maximum of 4,080, and 0 no block.
            const size_t length = data[i++];
            if (length > 0) {
                block_.clear();
                expected_ = length * 16;
                block_.reserve(expected_);
                collecting_ = true;
            } else {
                bytesUntilMeta_ = metaint_;
            }
        }
    }
    return audioBytes;
}

}  // namespace qln
