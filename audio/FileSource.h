#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/AudioSource.h"
#include "audio/TrackInfo.h"

class AudioDecoder;
class FfmpegDecoder;
class Mpg123Decoder;

// Decodes one local file at a time into engine-format PCM on a thread of its
// own: the mpg123 back-end for ".mp3" paths, the FFmpeg back-end for
// everything else and for MP3s mpg123 will not take (see AudioDecoder). Every
// file is decoded to its last sample; damaged packets are skipped, and a file
// that cannot be decoded any further still ends through the end-of-file
// callback so that the next track plays.
//
// Threads: open(), start(), stop() and seek() are called from one controlling
// thread (the GUI thread). The decoder thread runs the pcm callback and the
// end-of-file callback. trackInfo is written only by open() while no decoder
// thread runs; position may be read from any thread. seek() may come while the
// decoder thread works: the decoder back-ends are guarded by a mutex that is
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
    // Milliseconds of audio decoded and handed on so far (ahead of what is
    // heard by what the engine's ring holds). A block counts once the pcm
    // callback has taken it, so a reader that loads this before the ring's
    // fill never finds it ahead of the ring.
    std::atomic<int64_t> position{0};
    // Runs on the decoder thread when a file has been decoded to its end (or
    // could not be decoded any further). Assigned once, before any start().
    std::function<void()> endOfFileCallback;

private:
    void release();
    void threadMain();
    bool run();

    PcmCallback pcmCallback_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> reachedEnd_{false};

    // Guards both back-ends and the choice between them against a seek from
    // the controlling thread.
    std::mutex decoderMutex_;
    uint64_t seeks_ = 0;  // under decoderMutex_: a block decoded before a seek does not move position
    std::unique_ptr<Mpg123Decoder> mpg123_;
    std::unique_ptr<FfmpegDecoder> ffmpeg_;
    AudioDecoder* decoder_ = nullptr;  // the back-end holding the open file; null when none
};
