#include "audio/Mpg123Decoder.h"

#include <mpg123.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>
#include <fstream>
#include <mutex>

#include "audio/Id3v2Walk.h"

namespace {
constexpr size_t kBlockFrames = 4096;
// A run of this many failed reads in a row means the rest of the file is
// garbage; stop there rather than spin through it.
constexpr int kMaxConsecutiveErrors = 64;

// mpg123 hands ID3v2 texts over converted to UTF-8; fill counts the closing zero.
std::string v2Text(const mpg123_string* s) {
    if (!s || !s->p || s->fill <= 1) return {};
    return std::string(s->p, strnlen(s->p, s->fill - 1));
}

// ID3v1 fields are fixed-width, padded with zeros or spaces, and in Latin-1
// (the only encoding the format knows).
std::string v1Text(const char* field, size_t width) {
    size_t n = strnlen(field, width);
    while (n > 0 && field[n - 1] == ' ') --n;
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

int leadingYear(const std::string& text) {
    int year = 0;
    for (size_t i = 0; i < text.size() && i < 4 && text[i] >= '0' && text[i] <= '9'; ++i)
        year = year * 10 + (text[i] - '0');
    return year;
}

// Title, artist, album, genre and year from the ID3v2 tag, each field the
// tag leaves empty from an ID3v1 tag in the file's last 128 bytes (read here:
// mpg123 only looks there on some paths).
void readId3(mpg123_handle* mh, const std::string& path, TrackInfo& info) {
    static_assert(sizeof(mpg123_id3v1) == 128, "the ID3v1 layout is the file's");
    std::string title, artist, album, genre, year;
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    if ((mpg123_meta_check(mh) & MPG123_ID3) && mpg123_id3(mh, &v1, &v2) == MPG123_OK && v2) {
        title = v2Text(v2->title);
        artist = v2Text(v2->artist);
        album = v2Text(v2->album);
        genre = v2Text(v2->genre);
        year = v2Text(v2->year);
        // ID3v2.4 dates the recording in TDRC, which the year above may not cover.
        for (size_t i = 0; year.empty() && v2->text && i < v2->texts; ++i)
            if (std::memcmp(v2->text[i].id, "TDRC", 4) == 0 || std::memcmp(v2->text[i].id, "TYER", 4) == 0)
                year = v2Text(&v2->text[i].text);
    }
    if (title.empty() || artist.empty() || album.empty() || year.empty()) {
        mpg123_id3v1 tag{};
        std::ifstream file(path, std::ios::binary);
        if (file.seekg(-128, std::ios::end) && file.read(reinterpret_cast<char*>(&tag), 128) &&
            std::memcmp(tag.tag, "TAG", 3) == 0) {
            if (title.empty()) title = v1Text(tag.title, sizeof tag.title);
            if (artist.empty()) artist = v1Text(tag.artist, sizeof tag.artist);
            if (album.empty()) album = v1Text(tag.album, sizeof tag.album);
            if (year.empty()) year = v1Text(tag.year, sizeof tag.year);
        }
    }
    if (!title.empty()) info.title = title;
    info.artist = artist;
    info.album = album;
    info.genre = genre;
    info.year = leadingYear(year);
}

// A tag larger than this is not read whole by the open: it holds a picture
// (or another object) that the track's text does not need.
constexpr uint32_t kWholeTagBytes = 256 * 1024;
// Of such a tag only the text frames are read, each up to this size and all
// of them up to kMaxTextBytes.
constexpr uint32_t kMaxTextFrameBytes = 64 * 1024;
constexpr size_t kMaxTextBytes = 1024 * 1024;

// mpg123 reads a file's ID3v2 tag whole to parse it, and a cover in it can
// be tens of megabytes: opening such a track would read them all on the
// caller's thread. For a tag larger than kWholeTagBytes this is a copy of it
// with its text frames only, read frame by frame; empty for a smaller tag, a
// file without one, or a tag whose frames cannot be walked without reading
// it all (Id3v2Walk), which mpg123 reads whole as before.
std::string textOfLargeTag(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const Id3v2Walk tag = Id3v2Walk::walk(file);
    if (tag.empty() || tag.end - 10 <= kWholeTagBytes) return {};
    std::string frames;
    for (const Id3v2Walk::Frame& frame : tag.frames) {
        if (frame.id[0] != 'T' || frame.size > kMaxTextFrameBytes || frames.size() + frame.size > kMaxTextBytes)
            continue;
        std::string bytes(size_t(frame.headerBytes + frame.size), '\0');
        if (!file.seekg(std::streamoff(frame.offset)) || !file.read(bytes.data(), std::streamsize(bytes.size()))) break;
        frames += bytes;
    }
    const uint32_t size = uint32_t(frames.size());
    std::string header(reinterpret_cast<const char*>(tag.header), sizeof tag.header);
    header[5] = char(header[5] & ~0x50);  // no extended header, no footer
    for (int i = 0; i < 4; ++i) header[6 + i] = char((size >> (21 - 7 * i)) & 0x7f);
    return header + frames;
}

// readId3 from a tag alone, fed to a handle of its own.
void readId3FromTag(const std::string& tag, const std::string& path, TrackInfo& info) {
    int err = MPG123_OK;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) return;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    if (mpg123_open_feed(mh) == MPG123_OK &&
        mpg123_feed(mh, reinterpret_cast<const unsigned char*>(tag.data()), tag.size()) == MPG123_OK) {
        long rate = 0;
        int chans = 0, encoding = 0;
        mpg123_getformat(mh, &rate, &chans, &encoding);  // parses the tag, then asks for audio
        readId3(mh, path, info);
    }
    mpg123_delete(mh);
}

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
    const std::string largeTagText = textOfLargeTag(path);
    if (!largeTagText.empty()) mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_SKIP_ID3V2, 0.0);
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
    const bool haveFrame = mpg123_info(mh, &frame) == MPG123_OK;
    info.sourceChannels = haveFrame && frame.mode == MPG123_M_MONO ? 1 : 2;
    if (haveFrame) info.bitrateKbps = frame.vbr == MPG123_ABR ? frame.abr_rate : frame.bitrate;
    if (largeTagText.empty())
        readId3(mh, path, info);
    else
        readId3FromTag(largeTagText, path, info);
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
        log("Seek to %lld ms failed in %s: %s", static_cast<long long>(posMs), path_.c_str(), mpg123_strerror(handle_));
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
    if (mpg123_getformat(handle_, &rate, &chans, &encoding) != MPG123_OK || rate <= 0 || rate == rate_) return already;
    already = converter_.drain(buffer_, already);
    rate_ = int(rate);
    configureFor(rate_);
    return already;
}
