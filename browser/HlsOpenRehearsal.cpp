#include "browser/HlsOpenRehearsal.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "audio/AudioDebugLog.h"

namespace qln {

HlsOpenRehearsal::HlsOpenRehearsal(const QByteArray& url, const QSet<QByteArray>& endParts)
    : url_(url), endParts_(endParts) {}

QByteArray HlsOpenRehearsal::partOf(const char* url, AVDictionary* options) {
    QByteArray path(url);
    const qsizetype scheme = path.indexOf("://");
    const qsizetype slash = scheme < 0 ? -1 : path.indexOf('/', scheme + 3);
    path = slash < 0 ? QByteArray() : path.mid(slash);
    // The reader asks for a segment's byte range by these two options.
    const AVDictionaryEntry* offset = av_dict_get(options, "offset", nullptr, 0);
    const AVDictionaryEntry* end = av_dict_get(options, "end_offset", nullptr, 0);
    QByteArray range;
    if (offset && end) {
        const qint64 from = QByteArray(offset->value).toLongLong();
        const qint64 to = QByteArray(end->value).toLongLong();
        if (to > from) range = QByteArray::number(from) + "-" + QByteArray::number(to - 1);
    }
    return path + "|" + range;
}

int HlsOpenRehearsal::openHook(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                               AVDictionary** options) {
    auto* self = static_cast<HlsOpenRehearsal*>(s->opaque);
    const QByteArray part = partOf(url, options ? *options : nullptr);
    const int opened = self->defaultOpen_(s, pb, url, flags, options);
    if (opened < 0) {
        // The reader skips a segment it cannot open, to the next one.
        if (self->probing_ && self->endParts_.contains(part)) self->reachedEnd_ = true;
        return opened;
    }
    self->open_.insert(*pb, part);
    return opened;
}

int HlsOpenRehearsal::closeHook(AVFormatContext* s, AVIOContext* pb) {
    auto* self = static_cast<HlsOpenRehearsal*>(s->opaque);
    // A segment is closed when the reader wants what follows it.
    const QByteArray part = self->open_.take(pb);
    if (self->probing_ && self->endParts_.contains(part)) self->reachedEnd_ = true;
    return self->defaultClose_(s, pb);
}

HlsOpenRehearsal::Outcome HlsOpenRehearsal::run() {
    AudioDebugLog::quietFfmpeg();
    AVFormatContext* format = avformat_alloc_context();
    if (!format) return Outcome::Failed;
    format->opaque = this;
    defaultOpen_ = format->io_open;
    defaultClose_ = format->io_close2;
    format->io_open = &HlsOpenRehearsal::openHook;
    format->io_close2 = &HlsOpenRehearsal::closeHook;
    format->interrupt_callback.opaque = this;
    format->interrupt_callback.callback = [](void* opaque) {
        const auto* self = static_cast<HlsOpenRehearsal*>(opaque);
        return self->interrupted_.load() || self->reachedEnd_.load() ? 1 : 0;
    };
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "http,tcp,crypto", 0);
    // One connection a segment, so that each segment's end is seen closing;
    // what is read is the same.
    av_dict_set(&options, "http_persistent", "0", 0);
    probing_ = true;
    const int opened = avformat_open_input(&format, url_.constData(), nullptr, &options);  // frees it on failure
    av_dict_free(&options);
    if (opened < 0) {
        probing_ = false;
        return reachedEnd_ ? Outcome::ReachedEnd : Outcome::Failed;
    }
    const int probed = avformat_find_stream_info(format, nullptr);
    probing_ = false;
    const Outcome outcome = reachedEnd_ ? Outcome::ReachedEnd : probed >= 0 ? Outcome::Opened : Outcome::Failed;
    avformat_close_input(&format);
    return outcome;
}

}  // namespace qln
