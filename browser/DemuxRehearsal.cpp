#include "browser/DemuxRehearsal.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <QIODevice>
#include <QSet>

#include "audio/AudioDebugLog.h"

namespace qln {

namespace {

// Every other file a format would open (segments, references) is refused.
int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// The demuxers of the films and sound a web address may hold that read
// only the bytes they are given. Not among them: those that open further
// addresses (dash, hls, concat, imf, sdp, vobsub, the image sequences),
// some with FFmpeg's own client and past every hook the rehearsal has.
constexpr const char* kSelfContainedFormats =
    "mov,matroska,mpegts,mpeg,flv,live_flv,avi,asf,ogg,nut,mxf,dv,rm,mpegvideo,m4v,h264,hevc,"
    "mp3,aac,flac,wav,w64,aiff,ac3,eac3,wv,ape,caf,amr";

// A protocol list that names none: a nested open that honours it (a list's
// entries, a session's streams) reaches no client.
constexpr const char* kNoProtocol = "none";

}  // namespace

DemuxRehearsal::DemuxRehearsal(Reader reader, qint64 size, const QByteArray& name)
    : reader_(std::move(reader)), size_(size), name_(name) {}

DemuxRehearsal::~DemuxRehearsal() {
    if (format_) avformat_close_input(&format_);
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

int DemuxRehearsal::readPacket(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<DemuxRehearsal*>(opaque);
    if (self->interrupted_) return AVERROR_EXIT;
    if (self->size_ >= 0 && self->pos_ >= self->size_) return AVERROR_EOF;
    const qint64 n = self->reader_(self->pos_, reinterpret_cast<char*>(buf), size);
    if (n == 0) return AVERROR_EOF;
    if (n < 0) return AVERROR(EIO);
    self->pos_ += n;
    self->bytesRead_ += n;
    return int(n);
}

int64_t DemuxRehearsal::seekTo(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<DemuxRehearsal*>(opaque);
    // As the back-end's device: no seeking in a source without a length.
    if (self->size_ < 0) return AVERROR(EINVAL);
    if (whence & AVSEEK_SIZE) return self->size_;
    whence &= ~AVSEEK_FORCE;
    if (whence == SEEK_CUR) offset += self->pos_;
    if (whence == SEEK_END) offset += self->size_;
    if (offset < 0 || offset > self->size_) return AVERROR(EINVAL);
    self->pos_ = offset;
    return offset;
}

bool DemuxRehearsal::readsOnlyItsInput(const char* formatName) {
    return formatName && av_match_list(formatName, kSelfContainedFormats, ',') > 0;
}

bool DemuxRehearsal::probe() {
    AudioDebugLog::quietFfmpeg();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (!buffer) return false;
    io_ = avio_alloc_context(buffer, kBufferBytes, 0, this, &DemuxRehearsal::readPacket, nullptr,
                             &DemuxRehearsal::seekTo);
    if (!io_) {
        av_free(buffer);
        return false;
    }
    // The format, as the back-end finds it: from the same bytes (which stay
    // in the read buffer for the open to find again) and the same name.
    const AVInputFormat* probed = nullptr;
    if (av_probe_input_buffer2(io_, &probed, name_.constData(), nullptr, 0, 0) < 0 || !probed) return false;
    if (!readsOnlyItsInput(probed->name)) {
        refusedFormat_ = QString::fromUtf8(probed->long_name ? probed->long_name : probed->name);
        return false;
    }
    return true;
}

QString DemuxRehearsal::refusalOfDevice(QIODevice& file, const QByteArray& name) {
    DemuxRehearsal rehearsal(
        [&file](qint64 pos, char* data, qint64 len) { return file.seek(pos) ? file.read(data, len) : qint64(-1); },
        file.size(), name);
    if (rehearsal.probe()) return QString();
    if (!rehearsal.refusedFormat().isEmpty())
        return QStringLiteral("This kind of address is not supported: ") + rehearsal.refusedFormat();
    return QStringLiteral("The file holds nothing the player can play");
}

bool DemuxRehearsal::open() {
    if (!probe()) return false;
    AVFormatContext* format = avformat_alloc_context();
    if (!format) return false;
    format->pb = io_;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = &refuseOpen;
    format->interrupt_callback.opaque = this;
    format->interrupt_callback.callback = [](void* opaque) {
        return static_cast<DemuxRehearsal*>(opaque)->interrupted_.load() ? 1 : 0;
    };
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", kNoProtocol, 0);
    av_dict_set(&options, "format_whitelist", kSelfContainedFormats, 0);
    const int opened = avformat_open_input(&format, name_.constData(), nullptr, &options);  // frees it on failure
    av_dict_free(&options);
    if (opened < 0) return false;
    format_ = format;
    return avformat_find_stream_info(format_, nullptr) >= 0;
}

void DemuxRehearsal::seek(qint64 ms) {
    if (!format_ || interrupted_) return;
    av_seek_frame(format_, -1, ms * AV_TIME_BASE / 1000, AVSEEK_FLAG_BACKWARD);
    // The back-end reads until a packet of a stream it plays has a time;
    // which streams it plays is its own affair: every one here.
    QSet<int> timed;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return;
    const qint64 from = bytesRead_;
    while (!interrupted_ && timed.size() < int(format_->nb_streams)) {
        if (av_read_frame(format_, packet) < 0) break;
        if (packet->pts != AV_NOPTS_VALUE) timed.insert(packet->stream_index);
        av_packet_unref(packet);
        if (bytesRead_ - from > kSeekReadBytes) break;
    }
    av_packet_free(&packet);
}

}  // namespace qln
