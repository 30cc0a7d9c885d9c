#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioSource.h"

struct mpg123_handle_struct;
struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct AVChannelLayout;

// What the engine announces about the open file. Reset by every open().
struct TrackInfo {
    std::string path;
    std::string title;
    std::string artist;
    std::string album;
    std::string genre;
    int year = 0;
    int64_t durationMs = 0;
    int bitrateKbps = 0;
    int sourceSampleRate = 0;
    int sourceChannels = 0;
};

// Decodes one local file at a time into engine-format PCM on a thread of its
// own: mpg123 for ".mp3" paths, FFmpeg for everything else and for MP3s
// mpg123 will not take; libswresample converts rate, channels and sample
// format where the file differs from the engine. Every file is decoded to its
// last sample (decoder and converter are drained); damaged packets are
// skipped, and a file that cannot be decoded any further still ends through
// the end-of-file callback so that the next track plays.
//
// Threads: open(), start(), stop() and seek() are called from one controlling
// thread (the GUI thread). The decoder thread runs the pcm callback and the
// end-of-file callback. trackInfo is written only by open() while no decoder
// thread runs; position may be read from any thread. seek() may come while the
// decoder thread works: the decoder handles are guarded by a mutex that is
// never held while the pcm callback runs, so a seek takes effect even while
// the callback waits for room in the engine's ring.
class FileSource : public AudioSource {
public:
    FileSource(int sampleRate, int channels);
    ~FileSource() override;

    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Stops any decoding, releases the previous file and opens path. False
    // (with a "[FileSource] ..." line on stderr) when neither decoder takes it.
    bool open(const std::string& path);

    bool start(PcmCallback cb) override;
    // Joins the decoder thread. Called from the decoder thread's own callbacks
    // it only asks the thread to finish.
    void stop() override;
    bool isRunning() const override;
    // True once a decoding run has reached the end of the file, until the next
    // open() or seek(): a start() now would only report the end again.
    bool reachedEnd() const { return reachedEnd_.load(); }

    // Moves decoding to pos_ms from the start (audio before that point is not
    // delivered); position follows at once. False, with position unchanged,
    // when nothing is open or the file cannot seek there.
    bool seek(int64_t pos_ms);

    TrackInfo trackInfo;
    // Milliseconds of audio decoded so far (ahead of what is heard by what the
    // engine's ring holds).
    std::atomic<int64_t> position{0};
    // Runs on the decoder thread when a file has been decoded to its end (or
    // could not be decoded any further). Assigned once, before any start().
    std::function<void()> endOfFileCallback;

private:
    enum DecoderKind { None = 0, Mpg123 = 1, Ffmpeg = 2 };
    enum class Step { Block, End, Stopped };

    void release();
    bool openMpg123(const std::string& path);
    bool openFfmpeg(const std::string& path);
    bool configureResampler(int inRate, int inFormat, const AVChannelLayout& inLayout);
    void threadMain();
    bool runMpg123();
    size_t followMpg123Rate(size_t already);
    bool runFfmpeg();
    Step nextFfmpegBlock(size_t& frames);
    size_t convertFrame(AVFrame* frame);
    size_t resample(const uint8_t** in, int inFrames, int inRate);
    size_t drainResampler(size_t already);
    void resetResampler();
    bool frameNeedsNewResampler(const AVFrame* frame) const;
    void freeResampler();

    PcmCallback pcmCallback_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> reachedEnd_{false};

    // Guards every decoder handle and the decode state below against a seek
    // from the controlling thread.
    std::mutex decoderMutex_;
    mpg123_handle_struct* mpg_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int streamIndex_ = -1;
    int kind_ = None;
    int mpgRate_ = 0;  // the rate mpg123 decodes this file at

    // The input format the resampler was configured for.
    int resamplerRate_ = 0;
    int resamplerFormat_ = -1;
    AVChannelLayout* resamplerLayout_ = nullptr;
    bool inputEnded_ = false;            // the decoder has been told there is no more input
    int64_t seekTargetPts_ = INT64_MIN;  // drop decoded audio before this, in stream time base
    int consecutiveErrors_ = 0;
    bool convertWarned_ = false;
    std::vector<float> buffer_;
    std::vector<const uint8_t*> planes_;
};
