#include "audio/FileSource.h"

#include <mpg123.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

constexpr size_t kBlockFrames = 4096;
// A run of this many undecodable packets in a row means the rest of the file
// is garbage; stop there rather than spin through it.
constexpr int kMaxConsecutiveErrors = 64;
// How far short of its stated length a file may end before the log says so
// (estimated lengths of files without a length header are not exact).
constexpr int64_t kEarlyEndToleranceMs = 1000;

std::string avError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

std::string stemOf(const std::string& path) {
    std::string stem;
    try {
        stem = std::filesystem::path(path).stem().u8string();
    } catch (...) {
        return path;
    }
    return stem.empty() ? path : stem;
}

// Everything from the last dot anywhere in the path, lower-cased byte by byte:
// a dotted directory name with an extension-less file counts as the extension.
std::string extensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Containers differ in where they keep tags (FLAC and MP4 on the container,
// Ogg on the stream), so the stream's own tags fill what the container lacks.
std::string tagValue(const AVFormatContext* format, const AVStream* stream, const char* name) {
    for (const AVDictionary* dict : {static_cast<const AVDictionary*>(format->metadata),
                                     stream ? static_cast<const AVDictionary*>(stream->metadata) : nullptr}) {
        if (!dict) continue;
        if (const AVDictionaryEntry* e = av_dict_get(dict, name, nullptr, AV_DICT_IGNORE_SUFFIX)) return e->value;
    }
    return {};
}

int leadingYear(const std::string& date) {
    int year = 0;
    for (size_t i = 0; i < date.size() && i < 9 && std::isdigit(static_cast<unsigned char>(date[i])); ++i)
        year = year * 10 + (date[i] - '0');
    return year;
}

// Decoders report damaged data under many codes (invalid data, "patch
// welcome", even EINVAL); only running out of memory says the next packet
// will fail as well.
bool fatalDecodeError(int err) {
    return err == AVERROR(ENOMEM);
}

}  // namespace

FileSource::FileSource(int sampleRate, int channels) : AudioSource(sampleRate, channels) {
    static std::once_flag mpg123Init;
    std::call_once(mpg123Init, [] { mpg123_init(); });
}

FileSource::~FileSource() {
    stop();
    release();
}

void FileSource::release() {
    std::lock_guard<std::mutex> lock(decoderMutex_);
    if (mpg_) {
        mpg123_close(mpg_);
        mpg123_delete(mpg_);
        mpg_ = nullptr;
    }
    freeResampler();
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    streamIndex_ = -1;
    kind_ = None;
    inputEnded_ = false;
    seekTargetPts_ = INT64_MIN;
    consecutiveErrors_ = 0;
    convertWarned_ = false;
}

void FileSource::freeResampler() {
    swr_free(&resampler_);
    if (resamplerLayout_) {
        av_channel_layout_uninit(resamplerLayout_);
        delete resamplerLayout_;
        resamplerLayout_ = nullptr;
    }
    resamplerRate_ = 0;
    resamplerFormat_ = -1;
}

bool FileSource::open(const std::string& path) {
    stop();
    release();
    path_ = path;
    trackInfo = TrackInfo{};
    trackInfo.path = path;
    position.store(0);
    reachedEnd_.store(false);
    trackInfo.title = stemOf(path);

    // A FIFO or device would block the decoders' open; a directory only wastes
    // their probing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        std::fprintf(stderr, "[FileSource] Not a readable file: %s\n", path.c_str());
        std::fprintf(stderr, "[FileSource] Cannot open: %s\n", path.c_str());
        return false;
    }

    std::lock_guard<std::mutex> lock(decoderMutex_);
    if (extensionOf(path) == ".mp3" && openMpg123(path)) {
        kind_ = Mpg123;
        return true;
    }
    if (openFfmpeg(path)) {
        kind_ = Ffmpeg;
        return true;
    }
    std::fprintf(stderr, "[FileSource] Cannot open: %s\n", path.c_str());
    return false;
}

bool FileSource::openMpg123(const std::string& path) {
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
    // Reading the first frame tells whether mpg123 can really decode this
    // file; if not, FFmpeg gets its turn.
    if (mpg123_getformat(mh, &rate, &chans, &encoding) != MPG123_OK || rate <= 0 || chans != channels_ ||
        encoding != MPG123_ENC_FLOAT_32) {
        std::fprintf(stderr, "[FileSource] mpg123 cannot decode %s (%s), trying FFmpeg\n", path.c_str(),
                     mpg123_strerror(mh));
        mpg123_close(mh);
        mpg123_delete(mh);
        return false;
    }
    if (rate != sampleRate_) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels_);
        const bool ok = configureResampler(int(rate), AV_SAMPLE_FMT_FLT, layout);
        av_channel_layout_uninit(&layout);
        if (!ok) {
            std::fprintf(stderr, "[FileSource] Cannot convert %s from %ld Hz, trying FFmpeg\n", path.c_str(), rate);
            mpg123_close(mh);
            mpg123_delete(mh);
            return false;
        }
    }
    // Damage in the middle of a file must not end it: once the file is known
    // to be MPEG audio, resync over any amount of garbage (the default gives
    // up after 1 KiB, which only suits telling non-MPEG files apart at open).
    mpg123_param(mh, MPG123_RESYNC_LIMIT, -1, 0.0);
    mpg123_frameinfo frame{};
    trackInfo.sourceSampleRate = int(rate);
    trackInfo.sourceChannels = mpg123_info(mh, &frame) == MPG123_OK && frame.mode == MPG123_M_MONO ? 1 : 2;
    mpgRate_ = int(rate);
    const off_t length = mpg123_length(mh);
    if (length > 0) trackInfo.durationMs = int64_t(length) * 1000 / rate;
    mpg_ = mh;
    return true;
}

bool FileSource::openFfmpeg(const std::string& path) {
    AVFormatContext* format = nullptr;
    // The path is a local file, never a URL: "file:" keeps a name such as
    // "concat:a|b" or "http:x" literal, and the whitelist stops a playlist-like
    // container (HLS and friends) from reaching out to the network.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int err = avformat_open_input(&format, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (err < 0) {
        std::fprintf(stderr, "[FileSource] FFmpeg cannot open %s: %s\n", path.c_str(), avError(err).c_str());
        return false;
    }
    if ((err = avformat_find_stream_info(format, nullptr)) < 0) {
        std::fprintf(stderr, "[FileSource] No stream information in %s: %s\n", path.c_str(), avError(err).c_str());
        avformat_close_input(&format);
        return false;
    }
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        std::fprintf(stderr, "[FileSource] No audio stream in %s\n", path.c_str());
        avformat_close_input(&format);
        return false;
    }
    AVStream* stream = format->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (!codec || avcodec_parameters_to_context(codec, stream->codecpar) < 0 ||
        (err = avcodec_open2(codec, decoder, nullptr)) < 0) {
        std::fprintf(stderr, "[FileSource] No usable decoder for %s\n", path.c_str());
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        return false;
    }
    if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0) {
        std::fprintf(stderr, "[FileSource] Unusable audio format in %s (rate %d, channels %d)\n", path.c_str(),
                     codec->sample_rate, codec->ch_layout.nb_channels);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        return false;
    }

    format_ = format;
    codec_ = codec;
    streamIndex_ = index;
    const bool engineFormat = codec->sample_rate == sampleRate_ && codec->ch_layout.nb_channels == channels_ &&
                              codec->sample_fmt == AV_SAMPLE_FMT_FLT;
    // Frames in any other format must never pass as engine PCM, so a file whose
    // converter cannot be set up is refused here rather than played as noise.
    if (!engineFormat && !configureResampler(codec->sample_rate, codec->sample_fmt, codec->ch_layout)) {
        std::fprintf(stderr, "[FileSource] Cannot convert %s (%d Hz, %d channels) to the engine format\n", path.c_str(),
                     codec->sample_rate, codec->ch_layout.nb_channels);
        freeResampler();
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
        streamIndex_ = -1;
        return false;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();

    trackInfo.sourceSampleRate = codec->sample_rate;
    trackInfo.sourceChannels = codec->ch_layout.nb_channels;
    trackInfo.bitrateKbps = int(format->bit_rate / 1000);
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) trackInfo.durationMs = format->duration / 1000;
    trackInfo.title = tagValue(format, stream, "title");
    trackInfo.artist = tagValue(format, stream, "artist");
    trackInfo.album = tagValue(format, stream, "album");
    trackInfo.genre = tagValue(format, stream, "genre");
    trackInfo.year = leadingYear(tagValue(format, stream, "date"));
    if (trackInfo.title.empty()) trackInfo.title = stemOf(path);
    return true;
}

bool FileSource::configureResampler(int inRate, int inFormat, const AVChannelLayout& inLayout) {
    freeResampler();
    AVChannelLayout in{};
    if (inLayout.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_check(&inLayout) == 0)
        av_channel_layout_default(&in, inLayout.nb_channels);
    else if (av_channel_layout_copy(&in, &inLayout) < 0)
        return false;
    AVChannelLayout out{};
    av_channel_layout_default(&out, channels_ == 1 ? 1 : 2);

    int err = swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_FLT, sampleRate_, &in,
                                  static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr);
    if (err >= 0 && in.nb_channels == 1 && out.nb_channels == 2) {
        // A mono file plays at its own level on both sides, as mpg123 does it,
        // not 3 dB down as the default centre-to-stereo matrix would have it.
        const double matrix[2] = {1.0, 1.0};
        err = swr_set_matrix(resampler_, matrix, 1);
    }
    if (err >= 0) err = swr_init(resampler_);
    if (err < 0) {
        av_channel_layout_uninit(&in);
        freeResampler();
        return false;
    }
    resamplerLayout_ = new AVChannelLayout(in);  // takes over in's storage
    resamplerRate_ = inRate;
    resamplerFormat_ = inFormat;
    return true;
}

// A fresh converter forgets the samples from before a seek.
void FileSource::resetResampler() {
    if (!resampler_) return;
    AVChannelLayout layout{};
    av_channel_layout_copy(&layout, resamplerLayout_);
    configureResampler(resamplerRate_, resamplerFormat_, layout);
    av_channel_layout_uninit(&layout);
}

bool FileSource::frameNeedsNewResampler(const AVFrame* frame) const {
    if (!resampler_) {
        return !(frame->sample_rate == sampleRate_ && frame->ch_layout.nb_channels == channels_ &&
                 frame->format == AV_SAMPLE_FMT_FLT);
    }
    if (frame->sample_rate != resamplerRate_ || frame->format != resamplerFormat_) return true;
    if (frame->ch_layout.nb_channels != resamplerLayout_->nb_channels) return true;
    return frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC &&
           av_channel_layout_compare(&frame->ch_layout, resamplerLayout_) != 0;
}

bool FileSource::start(PcmCallback cb) {
    if (running_.load() || kind_ == None) return false;
    if (thread_.joinable()) thread_.join();  // ended by itself, not yet joined
    pcmCallback_ = std::move(cb);
    stopRequested_.store(false);
    running_.store(true);
    thread_ = std::thread(&FileSource::threadMain, this);
    return true;
}

void FileSource::stop() {
    stopRequested_.store(true);
    // Clearing running first releases a pcm callback that waits for room in a
    // full ring, so the join below cannot wait for space no one frees.
    running_.store(false);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // stop() from inside a callback: the loop ends on its own
        else
            thread_.join();
    }
}

bool FileSource::isRunning() const {
    return running_.load();
}

bool FileSource::seek(int64_t pos_ms) {
    if (pos_ms < 0) pos_ms = 0;
    std::lock_guard<std::mutex> lock(decoderMutex_);
    if (kind_ == Mpg123) {
        const off_t result = mpg123_seek(mpg_, off_t(pos_ms * mpgRate_ / 1000), SEEK_SET);
        if (result < 0) {
            std::fprintf(stderr, "[FileSource] Seek to %lld ms failed in %s: %s\n", static_cast<long long>(pos_ms),
                         path_.c_str(), mpg123_strerror(mpg_));
            return false;
        }
        resetResampler();
        position.store(pos_ms);
        reachedEnd_.store(false);
        return true;
    }
    if (kind_ == Ffmpeg) {
        const AVStream* stream = format_->streams[streamIndex_];
        int64_t target = pos_ms * 1000;
        if (format_->start_time != AV_NOPTS_VALUE) target += format_->start_time;
        const int err = av_seek_frame(format_, -1, target, AVSEEK_FLAG_BACKWARD);
        if (err < 0) {
            std::fprintf(stderr, "[FileSource] Seek to %lld ms failed in %s: %s\n", static_cast<long long>(pos_ms),
                         path_.c_str(), avError(err).c_str());
            return false;
        }
        avcodec_flush_buffers(codec_);
        resetResampler();
        inputEnded_ = false;
        consecutiveErrors_ = 0;
        // The container lands on a seek point at or before the target; what
        // decodes before the target is dropped so playback starts where asked.
        seekTargetPts_ = av_rescale_q(target, AVRational{1, AV_TIME_BASE}, stream->time_base);
        position.store(pos_ms);
        reachedEnd_.store(false);
        return true;
    }
    return false;
}

void FileSource::threadMain() {
    const bool reachedEnd = kind_ == Mpg123 ? runMpg123() : runFfmpeg();
    if (reachedEnd) {
        // A cut-off download or a damaged header ends without a decoding error;
        // say so, or the listener only hears the track stop short.
        const int64_t stated = trackInfo.durationMs;
        const int64_t reached = position.load();
        if (stated > 0 && stated - reached > kEarlyEndToleranceMs)
            std::fprintf(stderr, "[FileSource] %s ended at %lld ms of its stated %lld ms: the file is cut short or damaged\n",
                         path_.c_str(), static_cast<long long>(reached), static_cast<long long>(stated));
    }
    reachedEnd_.store(reachedEnd);
    running_.store(false);
    if (reachedEnd && endOfFileCallback) endOfFileCallback();
}

bool FileSource::runMpg123() {
    std::vector<float> decoded(size_t(channels_) * kBlockFrames);
    {
        std::lock_guard<std::mutex> lock(decoderMutex_);
        buffer_.assign(size_t(channels_) * kBlockFrames, 0.0f);
    }
    const size_t frameBytes = size_t(channels_) * sizeof(float);
    int errors = 0;
    while (!stopRequested_.load()) {
        size_t frames = 0;
        int result;
        bool unconvertible = false;
        {
            std::lock_guard<std::mutex> lock(decoderMutex_);
            size_t bytes = 0;
            result = mpg123_read(mpg_, decoded.data(), decoded.size() * sizeof(float), &bytes);
            const off_t offset = mpg123_tell(mpg_);
            if (bytes > 0 && offset >= 0) position.store(int64_t(offset) * 1000 / mpgRate_);
            frames = bytes / frameBytes;
            if (resampler_) {
                const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(decoded.data())};
                frames = frames > 0 ? resample(in, int(frames), mpgRate_) : 0;
                // The converter's delay line is the end of the file.
                if (result == MPG123_DONE || result == MPG123_ERR) frames = drainResampler(frames);
            } else if (frames > 0) {
                std::memcpy(buffer_.data(), decoded.data(), frames * frameBytes);
            }
            if (result == MPG123_NEW_FORMAT) frames = followMpg123Rate(frames);
            unconvertible = !resampler_ && mpgRate_ != sampleRate_;
        }
        if (frames > 0) pcmCallback_(buffer_.data(), frames, channels_, sampleRate_);
        if (unconvertible) {
            // Passing other-rate PCM on as engine PCM would play it at the wrong speed.
            std::fprintf(stderr, "[FileSource] Cannot convert %s from %d Hz, ending it\n", path_.c_str(), mpgRate_);
            return true;
        }
        if (result == MPG123_OK || result == MPG123_NEW_FORMAT) {
            errors = 0;
            continue;
        }
        if (result == MPG123_DONE) return true;
        if (result == MPG123_ERR) {
            std::lock_guard<std::mutex> lock(decoderMutex_);
            std::fprintf(stderr, "[FileSource] Decoding error, ending %s: %s\n", path_.c_str(), mpg123_strerror(mpg_));
            return true;
        }
        if (++errors > kMaxConsecutiveErrors) {
            std::fprintf(stderr, "[FileSource] Too many decoding errors, ending %s (last: %s)\n", path_.c_str(),
                         mpg123_plain_strerror(result));
            return true;
        }
    }
    return false;
}

// An MP3 may change its sample rate part-way (files joined end to end): from
// the next read on mpg123 decodes at the new rate, so the converter follows.
// What the old converter still holds is appended after the `already` frames
// in buffer_; returns the frames now in buffer_.
size_t FileSource::followMpg123Rate(size_t already) {
    long rate = 0;
    int chans = 0, encoding = 0;
    if (mpg123_getformat(mpg_, &rate, &chans, &encoding) != MPG123_OK || rate <= 0 || rate == mpgRate_) return already;
    already = drainResampler(already);
    freeResampler();
    mpgRate_ = int(rate);
    if (rate != sampleRate_) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels_);
        configureResampler(int(rate), AV_SAMPLE_FMT_FLT, layout);
        av_channel_layout_uninit(&layout);
    }
    return already;
}

bool FileSource::runFfmpeg() {
    {
        std::lock_guard<std::mutex> lock(decoderMutex_);
        if (!format_ || !codec_ || !packet_ || !frame_) return false;
        buffer_.assign(size_t(channels_) * kBlockFrames, 0.0f);
    }
    while (!stopRequested_.load()) {
        size_t frames = 0;
        const Step step = nextFfmpegBlock(frames);
        if (step == Step::Stopped) return false;
        if (frames > 0) pcmCallback_(buffer_.data(), frames, channels_, sampleRate_);
        if (step == Step::End) return true;
    }
    return false;
}

// Decodes until one block of engine PCM is in buffer_ (frames > 0), the file
// is exhausted, or a stop is requested. Holds the decoder lock throughout, and
// only for that long.
FileSource::Step FileSource::nextFfmpegBlock(size_t& frames) {
    std::lock_guard<std::mutex> lock(decoderMutex_);
    frames = 0;
    while (!stopRequested_.load()) {
        int err = avcodec_receive_frame(codec_, frame_);
        if (err == 0) {
            consecutiveErrors_ = 0;
            frames = convertFrame(frame_);
            av_frame_unref(frame_);
            if (frames > 0) return Step::Block;
            continue;
        }
        if (err == AVERROR_EOF) {
            // Decoder drained: the resampler's own delay line is the last of it.
            frames = drainResampler(0);
            return Step::End;
        }
        if (err == AVERROR(EAGAIN)) {
            if (inputEnded_) return Step::End;  // cannot happen with a conforming decoder
            err = av_read_frame(format_, packet_);
            if (err < 0) {
                if (err != AVERROR_EOF)
                    std::fprintf(stderr, "[FileSource] Read error, ending %s: %s\n", path_.c_str(),
                                 avError(err).c_str());
                // No more input: ask the decoder for what it still holds.
                avcodec_send_packet(codec_, nullptr);
                inputEnded_ = true;
                continue;
            }
            if (packet_->stream_index != streamIndex_) {
                av_packet_unref(packet_);
                continue;
            }
            err = avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
            if (err >= 0 || err == AVERROR(EAGAIN)) continue;
        }
        // A packet or frame that does not decode is skipped; the file goes on.
        if (fatalDecodeError(err) || ++consecutiveErrors_ > kMaxConsecutiveErrors) {
            std::fprintf(stderr, "[FileSource] Cannot decode further, ending %s: %s\n", path_.c_str(),
                         avError(err).c_str());
            return Step::End;
        }
        if (consecutiveErrors_ == 1)
            std::fprintf(stderr, "[FileSource] Skipping undecodable audio in %s: %s\n", path_.c_str(),
                         avError(err).c_str());
    }
    return Step::Stopped;
}

size_t FileSource::convertFrame(AVFrame* frame) {
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0) return 0;
    int skip = 0;
    if (seekTargetPts_ != INT64_MIN) {
        const int64_t pts = frame->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE) {
            const AVRational tb = format_->streams[streamIndex_]->time_base;
            const int64_t early = av_rescale_q(seekTargetPts_ - pts, tb, AVRational{1, frame->sample_rate});
            if (early >= frame->nb_samples) return 0;
            if (early > 0) skip = int(early);
        }
        seekTargetPts_ = INT64_MIN;
    }
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
        const AVStream* stream = format_->streams[streamIndex_];
        int64_t pts = frame->best_effort_timestamp;
        if (format_->start_time != AV_NOPTS_VALUE)
            pts -= av_rescale_q(format_->start_time, AVRational{1, AV_TIME_BASE}, stream->time_base);
        // The end of this frame's audio: decoding resumes there after a stop.
        const int64_t ms =
            av_rescale_q(pts, stream->time_base, AVRational{1, 1000}) + int64_t(frame->nb_samples) * 1000 / frame->sample_rate;
        position.store(ms < 0 ? 0 : ms);
    }

    // Some files change rate or layout mid-way (chained Ogg, broadcast
    // recordings): convert every frame from what it really holds.
    if (frameNeedsNewResampler(frame)) {
        if (!configureResampler(frame->sample_rate, frame->format, frame->ch_layout)) {
            if (!convertWarned_)
                std::fprintf(stderr, "[FileSource] Cannot convert audio of %s (%d Hz, %d channels), skipping it\n",
                             path_.c_str(), frame->sample_rate, frame->ch_layout.nb_channels);
            convertWarned_ = true;
            return 0;
        }
    }

    const int inSamples = frame->nb_samples - skip;
    if (!resampler_) {
        const size_t count = size_t(inSamples) * size_t(channels_);
        if (buffer_.size() < count) buffer_.resize(count);
        std::memcpy(buffer_.data(), reinterpret_cast<const float*>(frame->data[0]) + size_t(skip) * channels_,
                    count * sizeof(float));
        return size_t(inSamples);
    }

    const int inChannels = frame->ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
    const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
    const int planeCount = planar ? inChannels : 1;
    planes_.resize(size_t(planeCount));
    for (int p = 0; p < planeCount; ++p)
        planes_[size_t(p)] =
            frame->extended_data[p] + size_t(skip) * size_t(bytesPerSample) * (planar ? 1 : inChannels);

    return resample(planes_.data(), inSamples, frame->sample_rate);
}

// Converts into buffer_ (from its start), growing it when a block converts to
// more than it holds.
size_t FileSource::resample(const uint8_t** in, int inFrames, int inRate) {
    const int64_t out = av_rescale_rnd(swr_get_delay(resampler_, inRate) + inFrames, sampleRate_, inRate, AV_ROUND_UP);
    if (size_t(out) * size_t(channels_) > buffer_.size()) buffer_.resize(size_t(out) * size_t(channels_));
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(buffer_.data())};
    const int converted = swr_convert(resampler_, outPlanes, int(out), in, inFrames);
    return converted > 0 ? size_t(converted) : 0;
}

// Appends what the converter still holds after the `already` frames in
// buffer_; returns the frames now in buffer_.
size_t FileSource::drainResampler(size_t already) {
    if (!resampler_) return already;
    const int out = swr_get_out_samples(resampler_, 0);
    if (out <= 0) return already;
    const size_t need = (already + size_t(out)) * size_t(channels_);
    if (need > buffer_.size()) buffer_.resize(need);
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(buffer_.data() + already * size_t(channels_))};
    const int converted = swr_convert(resampler_, outPlanes, out, nullptr, 0);
    return already + (converted > 0 ? size_t(converted) : 0);
}
