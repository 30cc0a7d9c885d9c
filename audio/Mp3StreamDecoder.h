#pragma once

#include "audio/StreamDecoder.h"

struct mpg123_handle_struct;

namespace qln {

// MP3 streams through mpg123 in feed mode: every fed block is decoded at
// once, on the feeding thread, at the stream's own rate and converted to the
// output rate (also when the rate changes part-way). A mono stream is
// delivered on both channels. Keeps its own statistics for the periodic log.
//
// Threads: as StreamDecoder.
class Mp3StreamDecoder : public StreamDecoder {
public:
    using StreamDecoder::StreamDecoder;
    ~Mp3StreamDecoder() override;

    bool open() override;
    bool feed(const uint8_t* data, size_t size) override;

private:
    mpg123_handle_struct* handle_ = nullptr;
    long rate_ = 0;
    int streamChannels_ = 2;
    std::vector<float> raw_;
    size_t statFrames_ = 0;
    size_t statBytes_ = 0;
};

}  // namespace qln
