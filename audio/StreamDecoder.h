#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/AudioSource.h"
#include "audio/IcyProtocol.h"
#include "audio/IcyTrackMeta.h"
#include "audio/SampleConverter.h"

struct AVChannelLayout;

namespace qln {

// Decodes the audio bytes of one stream connection into interleaved 32-bit
// float PCM at a fixed rate and channel count and hands it to a PcmCallback.
// Two kinds exist: Mp3StreamDecoder (mpg123 in feed mode, decodes within
// feed()) and FfmpegStreamDecoder (a demuxer and decoder on a thread of their
// own, reading from a bounded byte queue: AAC, FLAC, Ogg Vorbis/Opus/FLAC).
// PCM in any other format than the one asked for is never delivered: a
// decoder that cannot convert fails instead.
//
// Threads: open(), feed() and the destructor from one thread (the reader's IO
// thread); abort() from any thread. The callback runs on the feeding thread
// (MP3) or on the decoder's own thread.
class StreamDecoder {
public:
    StreamDecoder(int sampleRate, int channels, PcmCallback callback, const std::atomic<bool>* stop);
    virtual ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // The decoder for a codec (Unknown is taken as MP3); null for none.
    static std::unique_ptr<StreamDecoder> create(StreamCodec codec, int sampleRate, int channels, PcmCallback callback,
                                                 const std::atomic<bool>* stop);

    virtual bool open() = 0;
    // Takes the next audio bytes. False when the decoder can go no further
    // (the connection should end); may wait while a decoder thread is behind.
    virtual bool feed(const uint8_t* data, size_t size) = 0;
    // Any thread: a decoder thread waiting for bytes, or feed() waiting for
    // room, returns at once.
    virtual void abort() {}
    // Any thread: the decoder has given up (a decoder thread of its own can
    // fail between two feeds).
    virtual bool hasFailed() const { return false; }
    // Before open(): called once, on the decoder's own thread, when that
    // thread gives up, so the feeding side need not wait for its next feed
    // (the server may have gone quiet) to learn of it.
    void setFailureHandler(std::function<void()> handler) { failureHandler_ = std::move(handler); }
    // Before open(): where titles go once the audio before them has been
    // decoded and delivered; called on the thread that runs the callback.
    // The titles come from the in-stream metadata the feeding side adds, and
    // from the stream's own comments (Ogg).
    void setMetadataHandler(std::function<void(const IcyTrackMeta&)> handler) { metadataHandler_ = std::move(handler); }
    // The feeding thread: a metadata block that follows the bytes fed so far.
    // Decoding in feed() itself, the base class hands it on at once.
    virtual void addMetadata(const IcyTrackMeta& meta);

protected:
    bool stopRequested() const { return stop_->load(std::memory_order_relaxed); }
    // Converts frames of PCM (one pointer per plane) from its own format and
    // delivers them; false when they cannot be converted.
    bool deliver(const uint8_t** planes, int frames, int rate, int format, const AVChannelLayout& layout);

    const int sampleRate_;
    const int channels_;
    const PcmCallback callback_;
    const std::atomic<bool>* stop_;
    std::function<void()> failureHandler_;
    std::function<void(const IcyTrackMeta&)> metadataHandler_;

private:
    SampleConverter converter_;
    std::vector<float> out_;
};

}  // namespace qln
