#include "audio/FfmpegDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
}

#include <cctype>
#include <cstring>
#include <filesystem>

#include "audio/AudioDebugLog.h"
#include "audio/AudioStreamProbe.h"
#include "audio/CoverlessInput.h"

namespace {

constexpr size_t kBlockFrames = 4096;
// A run of this many undecodable packets in a row means the rest of the file
// is garbage; stop there rather than spin through it.
constexpr int kMaxConsecutiveErrors = 64;

std::string avError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

// The path is a local file, never a URL: it is read through `input`, which
// keeps its covers out of the demuxer's sight, "file:" keeps a name such as
// "concat:a|b" or "http:x" literal for the format's guess, and the whitelist
// stops a playlist-like container (HLS and friends) from reaching out to the
// network.
int openLocalInput(AVFormatContext** format, CoverlessInput& input, const std::string& path) {
    if (!input.open(path)) return AVERROR(EIO);
    *format = avformat_alloc_context();
    if (!*format) return AVERROR(ENOMEM);
    (*format)->pb = input.context();
    (*format)->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int err = avformat_open_input(format, ("file:" + path).c_str(), nullptr, &options);  // frees it on failure
    av_dict_free(&options);
    return err;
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

FfmpegDecoder::FfmpegDecoder(int sampleRate, int channels, std::string component)
    : AudioDecoder(sampleRate, channels, std::move(component)), converter_(sampleRate, channels) {
    qln::AudioDebugLog::quietFfmpeg();
}

FfmpegDecoder::~FfmpegDecoder() {
    close();
}

void FfmpegDecoder::close() {
    converter_.clear();
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
    input_.reset();  // after the format, which reads through it
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    streamIndex_ = -1;
    inputEnded_ = false;
    seekTargetPts_ = INT64_MIN;
    consecutiveErrors_ = 0;
    convertWarned_ = false;
    frames_ = 0;
    positionMs_ = 0;
}

std::string FfmpegDecoder::probeFormatName(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    AVFormatContext* format = nullptr;
    CoverlessInput input;
    if (openLocalInput(&format, input, path) < 0) return {};
    std::string name = format->iformat && format->iformat->name ? format->iformat->name : "";
    avformat_close_input(&format);
    return name;
}

bool FfmpegDecoder::open(const std::string& path, TrackInfo& info) {
    close();
    path_ = path;
    AVFormatContext* format = nullptr;
    auto input = std::make_unique<CoverlessInput>();
    int err = openLocalInput(&format, *input, path);
    if (err < 0) {
        log("FFmpeg cannot open %s: %s", path.c_str(), avError(err).c_str());
        return false;
    }
    if ((err = AudioStreamProbe::findStreamInfo(format)) < 0) {
        log("No stream information in %s: %s", path.c_str(), avError(err).c_str());
        avformat_close_input(&format);
        return false;
    }
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) {
        log("No audio stream in %s", path.c_str());
        avformat_close_input(&format);
        return false;
    }
    AVStream* stream = format->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (!codec || avcodec_parameters_to_context(codec, stream->codecpar) < 0 ||
        (err = avcodec_open2(codec, decoder, nullptr)) < 0) {
        log("No usable decoder for %s", path.c_str());
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        return false;
    }
    if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0) {
        log("Unusable audio format in %s (rate %d, channels %d)", path.c_str(), codec->sample_rate,
            codec->ch_layout.nb_channels);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        return false;
    }
    // Frames in any other format must never pass as output PCM, so a file whose
    // converter cannot be set up is refused here rather than played as noise.
    if (converter_.needsConfigure(codec->sample_rate, codec->sample_fmt, codec->ch_layout) &&
        !converter_.configure(codec->sample_rate, codec->sample_fmt, codec->ch_layout)) {
        log("Cannot convert %s (%d Hz, %d channels) to the engine format", path.c_str(), codec->sample_rate,
            codec->ch_layout.nb_channels);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        return false;
    }
    input_ = std::move(input);
    format_ = format;
    codec_ = codec;
    streamIndex_ = index;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    buffer_.assign(size_t(channels_) * kBlockFrames, 0.0f);

    info.sourceSampleRate = codec->sample_rate;
    info.sourceChannels = codec->ch_layout.nb_channels;
    info.bitrateKbps = int(format->bit_rate / 1000);
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) info.durationMs = format->duration / 1000;
    const std::string title = tagValue(format, stream, "title");
    if (!title.empty()) info.title = title;
    info.artist = tagValue(format, stream, "artist");
    info.album = tagValue(format, stream, "album");
    info.genre = tagValue(format, stream, "genre");
    info.year = leadingYear(tagValue(format, stream, "date"));
    return true;
}

bool FfmpegDecoder::seek(int64_t posMs) {
    if (!codec_) return false;
    if (posMs < 0) posMs = 0;
    const AVStream* stream = format_->streams[streamIndex_];
    int64_t target = posMs * 1000;
    if (format_->start_time != AV_NOPTS_VALUE) target += format_->start_time;
    const int err = av_seek_frame(format_, -1, target, AVSEEK_FLAG_BACKWARD);
    if (err < 0) {
        log("Seek to %lld ms failed in %s: %s", static_cast<long long>(posMs), path_.c_str(), avError(err).c_str());
        return false;
    }
    avcodec_flush_buffers(codec_);
    converter_.reset();
    inputEnded_ = false;
    consecutiveErrors_ = 0;
    // The container lands on a seek point at or before the target; what
    // decodes before the target is dropped so playback starts where asked.
    seekTargetPts_ = av_rescale_q(target, AVRational{1, AV_TIME_BASE}, stream->time_base);
    positionMs_ = posMs;
    return true;
}

AudioDecoder::Step FfmpegDecoder::decode() {
    frames_ = 0;
    if (!codec_ || !packet_ || !frame_) return Step::End;
    while (!cancelled()) {
        int err = avcodec_receive_frame(codec_, frame_);
        if (err == 0) {
            consecutiveErrors_ = 0;
            frames_ = convertFrame(frame_);
            av_frame_unref(frame_);
            if (frames_ > 0) return Step::Block;
            continue;
        }
        if (err == AVERROR_EOF) {
            // Decoder drained: the converter's own delay line is the last of it.
            frames_ = converter_.drain(buffer_, 0);
            return Step::End;
        }
        if (err == AVERROR(EAGAIN)) {
            if (inputEnded_) return Step::End;  // cannot happen with a conforming decoder
            err = av_read_frame(format_, packet_);
            if (err < 0) {
                if (err != AVERROR_EOF) log("Read error, ending %s: %s", path_.c_str(), avError(err).c_str());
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
            log("Cannot decode further, ending %s: %s", path_.c_str(), avError(err).c_str());
            return Step::End;
        }
        if (consecutiveErrors_ == 1) log("Skipping undecodable audio in %s: %s", path_.c_str(), avError(err).c_str());
    }
    frames_ = 0;
    return Step::Cancelled;
}

size_t FfmpegDecoder::convertFrame(AVFrame* frame) {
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
        const int64_t ms = av_rescale_q(pts, stream->time_base, AVRational{1, 1000}) +
                           int64_t(frame->nb_samples) * 1000 / frame->sample_rate;
        positionMs_ = ms < 0 ? 0 : ms;
    }

    // Some files change rate or layout mid-way (chained Ogg, broadcast
    // recordings): convert every frame from what it really holds.
    if (converter_.needsConfigure(frame->sample_rate, frame->format, frame->ch_layout) &&
        !converter_.configure(frame->sample_rate, frame->format, frame->ch_layout)) {
        if (!convertWarned_)
            log("Cannot convert audio of %s (%d Hz, %d channels), skipping it", path_.c_str(), frame->sample_rate,
                frame->ch_layout.nb_channels);
        convertWarned_ = true;
        return 0;
    }

    const int inSamples = frame->nb_samples - skip;
    if (!converter_.isConfigured()) {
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
    return converter_.convert(planes_.data(), inSamples, buffer_);
}
