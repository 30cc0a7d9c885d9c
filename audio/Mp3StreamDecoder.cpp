/*
 * Turns blocks of MP3 bytes into float PCM by pushing them into an mpg123 handle and reading until
 * it asks for more. open() must succeed first: it fixes the sample format and channel count by
 * which feed() later turns byte counts into frames. The handle keeps an incomplete MP3 frame
 * between calls, so blocks may be cut anywhere. Samples go out through deliver() with their rate,
 * before feed() returns.
 */
#include "audio/Mp3StreamDecoder.h"

#include <mpg123.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cstdio>
#include <mutex>

#include "audio/AudioDebugLog.h"

namespace qln {

namespace {
constexpr size_t kReadFrames = 8192;
constexpr size_t kStatFrames = 44100;
}  // namespace

Mp3StreamDecoder::~Mp3StreamDecoder() {
    if (handle_) {
        mpg123_close(handle_);
        mpg123_delete(handle_);
    }
}

bool Mp3StreamDecoder::open() {
    static std::once_flag init;
    std::call_once(init, [] { mpg123_init(); });
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) {
        fprintf(stderr, "[IcyStreamReader] mpg123_new failed: %d\n", err);
        return false;
    }
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // A stream joined mid-frame or with a damaged stretch resynchronises
    // however far the next frame is.
    mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0.0);
    // Clears mpg123's default formats so that it can only output 32-bit float in the chosen
    // layout. feed() relies on this when it sizes frames and names the sample format.
    mpg123_format_none(mh);
    const long rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    const int layout = channels_ == 1 ? MPG123_MONO : MPG123_STEREO;
    for (long rate : rates) mpg123_format(mh, rate, layout, MPG123_ENC_FLOAT_32);
    if (mpg123_open_feed(mh) != MPG123_OK) {
        fprintf(stderr, "[IcyStreamReader] mpg123_open_feed failed\n");
        mpg123_delete(mh);
        return false;
    }
    streamChannels_ = channels_ == 1 ? 1 : 2;
    rate_ = sampleRate_;
    // Set only once nothing can fail any more: after a failed open() it is still null, and feed()
    // returns false.
    handle_ = mh;
    raw_.assign(size_t(streamChannels_) * kReadFrames, 0.0f);
    fprintf(stderr, "[IcyStreamReader] mpg123 decoder ready (target %d Hz %s)\n", sampleRate_,
            streamChannels_ == 2 ? "stereo" : "mono");
    return true;
}

bool Mp3StreamDecoder::feed(const uint8_t* data, size_t size) {
    if (!handle_) return false;
    int result = mpg123_feed(handle_, data, size);
    if (result != MPG123_OK) {
        fprintf(stderr, "[IcyStreamReader] mpg123_feed error: %d (%s)\n", result, mpg123_plain_strerror(result));
        // A block mpg123 refuses is dropped without ending the stream; false is kept for a missing
        // handle or a failed deliver().
        return true;
    }
    size_t delivered = 0;
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, streamChannels_);
    bool ok = true;
    // One block can hold more audio than raw_ takes, 8192 frames per read, so reading goes on
    // until mpg123 runs dry or a stop is requested.
    while (!stopRequested()) {
        size_t bytes = 0;
        result = mpg123_read(handle_, raw_.data(), raw_.size() * sizeof(float), &bytes);
        if (result == MPG123_NEW_FORMAT) {
            int chans = 0, encoding = 0;
            mpg123_getformat(handle_, &rate_, &chans, &encoding);
            fprintf(stderr, "[IcyStreamReader] mpg123 NEW_FORMAT: %ld Hz, %d ch, enc=0x%x\n", rate_, chans, encoding);
        }
        // In stereo a frame is 2 * 4 bytes, so a full read of 65536 bytes is 8192 frames. They are
        // delivered before the result is examined, since a read that ends in NEED_MORE can still
        // carry samples.
        const int frames = int(bytes / (size_t(streamChannels_) * sizeof(float)));
        if (frames > 0) {
            const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(raw_.data())};
            if (!deliver(planes, frames, int(rate_), AV_SAMPLE_FMT_FLT, layout)) {
                ok = false;
                break;
            }
            delivered += size_t(frames);
        }
        if (result == MPG123_NEED_MORE) break;
        if (result == MPG123_ERR) {
            fprintf(stderr, "[IcyStreamReader] mpg123_read error: %s\n", mpg123_strerror(handle_));
            break;
        }
        // Any other result without data ends the loop, which could otherwise spin on it.
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT && bytes == 0) break;
    }
    av_channel_layout_uninit(&layout);

    if (delivered == 0) {
        statFrames_ = statBytes_ = 0;
        return ok;
    }
    statFrames_ += delivered;
    statBytes_ += size;
    if (statFrames_ >= kStatFrames) {
        // A line per second of audio: for whoever debugs the stream.
        if (AudioDebugLog::enabled())
            fprintf(stderr, "[IcyStreamReader] mpg123: %zu bytes → %zu frames (%ld Hz, %d ch) [cum: %zu frames]\n",
                    statBytes_, statFrames_, rate_, streamChannels_, statFrames_);
        // Cleared whether or not the line was printed. With 1152 frames per block the threshold is
        // met at the 39th block, at 44928 frames.
        statFrames_ = statBytes_ = 0;
    }
    return ok;
}

}  // namespace qln
