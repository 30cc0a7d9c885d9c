#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/TrackInfo.h"

// One back-end that decodes a local audio file into interleaved 32-bit float
// PCM at the rate and channel count given at construction (the engine's
// 44.1 kHz stereo, or whatever a caller such as a cart wall needs), whatever
// the file's own format. Two back-ends exist: Mpg123Decoder (MPEG audio only)
// and FfmpegDecoder (every format FFmpeg knows). Every file is decoded to its
// last sample (decoder and converter are drained).
//
// Use: open(path, info); then decode() block by block until it returns End
// (or decodeAll() for the whole rest at once); seek() in between as needed.
// FileSource runs one on its decoder thread; a cart wall decodes a whole file
// with decodeAll(). To keep mpg123 to MPEG audio whatever a file is named,
// ask FfmpegDecoder::probeFormatName() first ("mp3" for MPEG audio).
//
// Threads: an object is used by one thread at a time; the caller serialises
// (FileSource holds its decoder lock around every call). Log lines go to
// stderr with the "[<component>] " prefix given at construction.
class AudioDecoder {
public:
    enum class Step {
        Block,     // frames() frames of PCM are in samples()
        End,       // the file has no more audio; samples() holds its last frames() frames, maybe 0
        Cancelled  // the cancel flag was raised; nothing was delivered
    };

    AudioDecoder(int sampleRate, int channels, std::string component);
    virtual ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Releases any open file and opens path, filling what the back-end knows
    // of info (info is not cleared first). False, with the reason logged, when
    // this back-end cannot decode the file.
    virtual bool open(const std::string& path, TrackInfo& info) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Moves decoding to posMs from the start of the file; audio before that
    // point is not delivered. False, logged, when the file cannot seek there.
    virtual bool seek(int64_t posMs) = 0;
    // Decodes the next block of PCM.
    virtual Step decode() = 0;

    const float* samples() const { return buffer_.data(); }
    size_t frames() const { return frames_; }
    // Milliseconds from the start of the file to the end of the audio decoded
    // so far: where decoding goes on.
    int64_t positionMs() const { return positionMs_; }
    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }

    // A long decode() (skipping audio before a seek target, or garbage) stops
    // early with Cancelled while *flag is true. The flag must outlive its use.
    void setCancelFlag(const std::atomic<bool>* flag) { cancel_ = flag; }

    // Decodes from the current point to the end of the file and appends the
    // PCM to out; false when nothing is open or the decode was cancelled.
    bool decodeAll(std::vector<float>& out);

protected:
    bool cancelled() const { return cancel_ && cancel_->load(std::memory_order_relaxed); }
    void log(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    const int sampleRate_;
    const int channels_;
    const std::string component_;
    std::string path_;
    std::vector<float> buffer_;
    size_t frames_ = 0;
    int64_t positionMs_ = 0;

private:
    const std::atomic<bool>* cancel_ = nullptr;
};
