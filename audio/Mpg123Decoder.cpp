#include "audio/Mpg123Decoder.h"

#include <mpg123.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>
#include <mutex>

namespace {
constexpr size_t kBlockFrames = 4096;
// A run of this many failed reads in a row means the rest of the file is
// garbage; stop there rather than spin through it.
constexpr int kMaxConsecutiveErrors = 64;
}  // namespace

Mpg123Decoder::Mpg123Decoder(int sampleRate, int channels, std::string component)
    : AudioDecoder(sampleRate, channels, std::move(component)), converter_(sampleRate, channels) {
    static std::once_flag init;
    std::call_once(init, [] { mpg123_init(); });
}

Mpg123Decoder::~Mpg123Decoder() {
    close();
}

void Mpg123Decoder::close() {
    if (handle_) {
        mpg123_close(handle_);
        mpg123_delete(handle_);
        handle_ = nullptr;
    }
    converter_.clear();
    rate_ = 0;
    frames_ = 0;
    positionMs_ = 0;
}

bool Mpg123Decoder::configureFor(int rate) {
    converter_.clear();
    if (rate == sampleRate_) return true;
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels_);
    const bool ok = converter_.configure(rate, AV_SAMPLE_FMT_FLT, layout);
    av_channel_layout_uninit(&layout);
    return ok;
}

bool Mpg123Decoder::open(const std::string& path, TrackInfo& info) {
    close();
    path_ = path;
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) return false;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    // mpg123 decodes at the file's own rate and libswresample converts:
    // mpg123's built-in rate conversion aliases badly (a 1 kHz tone from a
    // 48 kHz file comes out with about -26 dB of distortion). Channels are
    // mpg123's job: a mono file is duplicated onto both sides.
    mpg123_format_none(mh);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh, rates[i], channels_ == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(mh, path.c_str()) != MPG123_OK) {
        mpg123_delete(mh);
        return false;
    }
    long rate = 0;
    int chans = 0, encoding = 0;
    // Reading the first frame tells whether mpg123 can really decode this file.
    if (mpg123_getformat(mh, &rate, &chans, &encoding) != MPG123_OK || rate <= 0 || chans != channels_ ||
        encoding != MPG123_ENC_FLOAT_32) {
        log("mpg123 cannot decode %s (%s)", path.c_str(), mpg123_strerror(mh));
        mpg123_close(mh);
        mpg123_delete(mh);
        return false;
    }
    if (!configureFor(int(rate))) {
        log("Cannot convert %s from %ld Hz", path.c_str(), rate);
        mpg123_close(mh);
        mpg123_delete(mh);
        return false;
    }
    // Damage in the middle of a file must not end it: once the file is known
    // to be MPEG audio, resync over any amount of garbage (the default gives
    // up after 1 KiB, which only suits telling non-MPEG files apart at open).
    mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0.0);
    mpg123_frameinfo frame{};
    info.sourceSampleRate = int(rate);
    info.sourceChannels = mpg123_info(mh, &frame) == MPG123_OK && frame.mode == MPG123_M_MONO ? 1 : 2;
    rate_ = int(rate);
    const off_t length = mpg123_length(mh);
    if (length > 0) info.durationMs = int64_t(length) * 1000 / rate;
    handle_ = mh;
    raw_.assign(size_t(channels_) * kBlockFrames, 0.0f);
    if (buffer_.size() < raw_.size()) buffer_.assign(raw_.size(), 0.0f);
    return true;
}

bool Mpg123Decoder::seek(int64_t posMs) {
    if (!handle_) return false;
    if (posMs < 0) posMs = 0;
    if (mpg123_seek(handle_, off_t(posMs * rate_ / 1000), SEEK_SET) < 0) {
        log("Seek to %lld ms failed in %s: %s", static_cast<long long>(posMs), path_.c_str(),
            mpg123_strerror(handle_));
        return false;
    }
    converter_.reset();
    positionMs_ = posMs;
    return true;
}

AudioDecoder::Step Mpg123Decoder::decode() {
    frames_ = 0;
    if (!handle_) return Step::End;
    const size_t frameBytes = size_t(channels_) * sizeof(float);
    int errors = 0;
    while (!cancelled()) {
        size_t bytes = 0;
        const int result = mpg123_read(handle_, raw_.data(), raw_.size() * sizeof(float), &bytes);
        const off_t offset = mpg123_tell(handle_);
        if (bytes > 0 && offset >= 0) positionMs_ = int64_t(offset) * 1000 / rate_;
        size_t frames = bytes / frameBytes;
        if (converter_.isConfigured()) {
            const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(raw_.data())};
            frames = converter_.convert(in, int(frames), buffer_);
            // The converter's delay line is the end of the file.
            if (result == MPG123_DONE || result == MPG123_ERR) frames = converter_.drain(buffer_, frames);
        } else if (frames > 0) {
            std::memcpy(buffer_.data(), raw_.data(), frames * frameBytes);
        }
        if (result == MPG123_NEW_FORMAT) frames = followRateChange(frames);
        frames_ = frames;
        if (!converter_.isConfigured() && rate_ != sampleRate_) {
            // Passing other-rate PCM on as output PCM would play it at the wrong speed.
            log("Cannot convert %s from %d Hz, ending it", path_.c_str(), rate_);
            return Step::End;
        }
        if (result == MPG123_DONE) return Step::End;
        if (result == MPG123_ERR) {
            log("Decoding error, ending %s: %s", path_.c_str(), mpg123_strerror(handle_));
            return Step::End;
        }
        if (result == MPG123_OK || result == MPG123_NEW_FORMAT) {
            errors = 0;
        } else if (++errors > kMaxConsecutiveErrors) {
            log("Too many decoding errors, ending %s (last: %s)", path_.c_str(), mpg123_plain_strerror(result));
            return Step::End;
        }
        if (frames_ > 0) return Step::Block;
    }
    frames_ = 0;
    return Step::Cancelled;
}

// An MP3 may change its sample rate part-way: from the next read on mpg123
// decodes at the new rate, so the converter follows. What the old converter
// still holds is appended after the `already` frames in buffer_; returns the
// frames now in buffer_.
size_t Mpg123Decoder::followRateChange(size_t already) {
    long rate = 0;
    int chans = 0, encoding = 0;
    if (mpg123_getformat(handle_, &rate, &chans, &encoding) != MPG123_OK || rate <= 0 || rate == rate_)
        return already;
    already = converter_.drain(buffer_, already);
    rate_ = int(rate);
    configureFor(rate_);
    return already;
}
