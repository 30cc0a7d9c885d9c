#pragma once

#include <memory>

#include "audio/AudioDecoder.h"
#include "audio/SampleConverter.h"

class CoverlessInput;

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// The FFmpeg back-end: every container and codec libavformat and libavcodec
// know, converted with a SampleConverter (also when a file changes rate or
// layout part-way, as chained Ogg does). Reads the tags. The open probes the
// audio alone (AudioStreamProbe): a cover or any other stream the file holds
// is never decoded, and a cover in a FLAC, MP3 or MP4 file is not even read
// (CoverlessInput). Only local files are
// opened: a path is never taken for a URL or a protocol, and a playlist-like
// container cannot reach out to the network. Damaged packets are skipped; a
// long run of them ends the file.
//
// Threads: as AudioDecoder.
class FfmpegDecoder : public AudioDecoder {
public:
    FfmpegDecoder(int sampleRate, int channels, std::string component);
    ~FfmpegDecoder() override;

    // Fills the source format, bit rate, duration and tags (title, artist,
    // album, genre, year); the title stays as it was when the file has none.
    bool open(const std::string& path, TrackInfo& info) override;
    void close() override;
    bool isOpen() const override { return codec_ != nullptr; }
    bool seek(int64_t posMs) override;
    Step decode() override;

    // FFmpeg's short name for the container found in the file's content
    // ("mp3" for MPEG audio, "wav", "flac", "ogg", ...), whatever the file is
    // called; empty when the content is not recognised or cannot be read.
    static std::string probeFormatName(const std::string& path);

private:
    size_t convertFrame(AVFrame* frame);

    std::unique_ptr<CoverlessInput> input_;  // what format_ reads through
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int streamIndex_ = -1;
    SampleConverter converter_;
    std::vector<const uint8_t*> planes_;
    bool inputEnded_ = false;            // the decoder has been told there is no more input
    int64_t seekTargetPts_ = INT64_MIN;  // drop decoded audio before this, in stream time base
    int consecutiveErrors_ = 0;
    bool convertWarned_ = false;
};
