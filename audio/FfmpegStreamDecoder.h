#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "audio/StreamDecoder.h"

struct AVFormatContext;
struct AVIOContext;

namespace qln {

// AAC (ADTS), FLAC and Ogg (Vorbis, Opus, FLAC) streams through FFmpeg's
// demuxer and decoder on a decoder thread of their own, reading the stream's
// bytes from a byte queue that feed() fills. The queue is bounded: feed()
// waits while the decoder is that far behind (its callback blocks while the
// engine's ring is full), so the socket is not read and TCP holds the server
// back. When the decoder thread fails, it calls the failure handler at once
// and feed() reports it, so the connection ends instead of running on
// without sound. Titles reach the metadata handler when the packet they
// precede is read: the in-stream blocks added between feeds, and an Ogg
// stream's comment headers (the first, and each new chain the server starts
// when the title changes).
//
// Threads: as StreamDecoder; the callback runs on the decoder thread.
class FfmpegStreamDecoder : public StreamDecoder {
public:
    FfmpegStreamDecoder(StreamCodec codec, int sampleRate, int channels, PcmCallback callback,
                        const std::atomic<bool>* stop);
    ~FfmpegStreamDecoder() override;

    bool open() override;
    bool feed(const uint8_t* data, size_t size) override;
    void abort() override;
    bool hasFailed() const override;
    // Held until the decoder reads the first packet that follows it.
    void addMetadata(const IcyTrackMeta& meta) override;

    // The most bytes the queue holds before feed() waits.
    static constexpr size_t kQueueLimit = 256 * 1024;
    // Bytes queued and not yet read by the decoder (for tests).
    size_t queuedBytes() const;

private:
    static int readPacket(void* opaque, uint8_t* buffer, int size);
    static int interrupted(void* opaque);
    void run();
    void decodeLoop(AVFormatContext* format);
    // Decoder thread: hands on the blocks added before byte position `pos`.
    void releaseMetadataBefore(int64_t pos);
    // Decoder thread: the stream's own comments, at the start and whenever
    // the demuxer has read new ones.
    void reportComments(AVFormatContext* format, int index, bool first);

    const StreamCodec codec_;
    AVIOContext* io_ = nullptr;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<uint8_t> queue_;
    size_t readPos_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    // Bytes fed so far, and the metadata blocks waiting for their place in
    // the stream to be decoded.
    int64_t fedBytes_ = 0;
    std::deque<std::pair<int64_t, IcyTrackMeta>> pendingMeta_;
    std::string lastComment_;  // decoder thread only
};

}  // namespace qln
