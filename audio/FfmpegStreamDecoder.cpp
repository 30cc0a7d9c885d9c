/*
 * Turns a pushed byte stream into PCM on a thread of its own. feed() appends to queue_, and
 * libavformat, running on the thread that open() starts, pulls the bytes back out through
 * readPacket(); decodeLoop() then sends packets to the codec and frames to deliver(). The queue,
 * the pending metadata and the eof_ and failed_ flags are shared under mutex_, and cond_ wakes the
 * other side when bytes move or a flag is set. open() has to come before feed(), or nothing drains
 * the queue.
 */
#include "audio/FfmpegStreamDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "audio/AudioDebugLog.h"
#include "audio/AudioStreamProbe.h"

namespace qln {

namespace {
constexpr int kIoBufferSize = 32768;
// The read position moves the unread bytes to the front once it has passed
// this far, so a typical read costs one copy.
constexpr size_t kCompactAfter = 256 * 1024;
// Enough to recognise the stream without holding up the start.
constexpr int64_t kProbeSize = 32768;

// The demuxer is named up front instead of being guessed from the first bytes. Opus has no case of
// its own and falls to "ogg", the container it arrives in.
const char* formatFor(StreamCodec codec) {
    switch (codec) {
        case StreamCodec::Aac:
            return "aac";
        case StreamCodec::Flac:
            return "flac";
        default:
            return "ogg";
    }
}
}  // namespace

FfmpegStreamDecoder::FfmpegStreamDecoder(StreamCodec codec, int sampleRate, int channels, PcmCallback callback,
                                         const std::atomic<bool>* stop)
    : StreamDecoder(sampleRate, channels, std::move(callback), stop), codec_(codec) {}

// Setting eof_ wakes a waiting readPacket(), but bytes already queued are still handed out first.
// The join therefore lasts until they are decoded, unless the stop flag is up as well.
FfmpegStreamDecoder::~FfmpegStreamDecoder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        eof_ = true;
    }
    cond_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Only after the join, because run() reads through io_ until it returns. The buffer is freed
    // by way of io_->buffer since libavformat may have replaced the one open() allocated.
    if (io_) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

// Call it once per object: assigning to a thread_ that is still joinable terminates the program.
// True means only that the thread has started; a stream that cannot be recognised shows up later,
// through failed_ and the failure handler.
bool FfmpegStreamDecoder::open() {
    AudioDebugLog::quietFfmpeg();
    fprintf(stderr, "[IcyStreamReader] Using %s decoder\n",
            codec_ == StreamCodec::Ogg || codec_ == StreamCodec::Opus ? "Ogg AVIO" : "avcodec");
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return false;
    // The 0 makes the context read-only, and the null write and seek callbacks make it
    // forward-only, as a live stream is. From here the context owns the buffer, so only the
    // failure branch below frees it directly.
    io_ = avio_alloc_context(buffer, kIoBufferSize, 0, this, &FfmpegStreamDecoder::readPacket, nullptr, nullptr);
    if (!io_) {
        av_free(buffer);
        return false;
    }
    // Together with the compaction in feed() this keeps the vector at one allocation: unread bytes
    // never exceed kQueueLimit, so they fit once the read ones are removed.
    queue_.reserve(kQueueLimit);
    thread_ = std::thread([this] { run(); });
    return true;
}

size_t FfmpegStreamDecoder::queuedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size() - readPos_;
}

bool FfmpegStreamDecoder::feed(const uint8_t* data, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (size > 0) {
        // The predicate is looked at only when cond_ is notified. Raising the stop flag wakes
        // nobody by itself, so a waiting thread also needs abort().
        cond_.wait(lock, [&] { return failed_ || eof_ || stopRequested() || queue_.size() - readPos_ < kQueueLimit; });
        if (failed_) return false;
        // The bytes still left are dropped, yet the answer is true: an end or a stop is not a
        // decoder failure.
        if (eof_ || stopRequested()) return true;
        // With 250,000 bytes held, 200,000 of them read, and 20,000 arriving, the sum of 270,000
        // passes a capacity of 262,144. The 50,000 unread bytes move to the front and the new ones
        // fit behind them.
        if (readPos_ > 0 && queue_.size() + size > queue_.capacity()) {
            queue_.erase(queue_.begin(), queue_.begin() + long(readPos_));
            readPos_ = 0;
        }
        // Takes only what fits under the limit: with 260,000 bytes unread, 2,144 of an incoming
        // 5,000 go in and the other 2,856 wait for the next round.
        const size_t take = std::min(size, kQueueLimit - (queue_.size() - readPos_));
        queue_.insert(queue_.end(), data, data + take);
        fedBytes_ += int64_t(take);
        data += take;
        size -= take;
        cond_.notify_all();
    }
    return !failed_;
}

// Stamps the block with the number of bytes fed before it, so it must be called between the feed()
// calls it separates. After 16,000 bytes the stamp is 16,000.
void FfmpegStreamDecoder::addMetadata(const IcyTrackMeta& meta) {
    std::lock_guard<std::mutex> lock(mutex_);
    pendingMeta_.emplace_back(fedBytes_, meta);
}

// A block stamped 16,000 stays for a packet at 15,900 and goes out for one at 16,000. The lock is
// retaken for each block and is not held while the handler runs, so the handler may call back into
// this object.
void FfmpegStreamDecoder::releaseMetadataBefore(int64_t pos) {
    while (true) {
        IcyTrackMeta meta;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pendingMeta_.empty() || pendingMeta_.front().first > pos) return;
            meta = std::move(pendingMeta_.front().second);
            pendingMeta_.pop_front();
        }
        if (metadataHandler_) metadataHandler_(meta);
    }
}

// With first set it reports whatever the headers held, falling back on the container's tags; later
// calls act only when the demuxer flags an update, and look at the stream's tags alone.
void FfmpegStreamDecoder::reportComments(AVFormatContext* format, int index, bool first) {
    AVStream* stream = format->streams[index];
    const bool updated = (stream->event_flags | format->event_flags) & AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
    // The demuxer only raises these flags. Left set, they would make every following packet look
    // like a new comment header.
    stream->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
    format->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
    if (!updated && !first) return;
    const auto value = [&](const char* key) -> std::string {
        const AVDictionaryEntry* e = av_dict_get(stream->metadata, key, nullptr, 0);
        if (!e && first) e = av_dict_get(format->metadata, key, nullptr, 0);
        return e && e->value ? std::string(e->value) : std::string();
    };
    const std::string title = value("title"), artist = value("artist");
    // The Opus parser adds each new link's comments to what the stream
    // already holds ("Song 1;Song 2"), where the Vorbis one replaces them:
    // emptied once read, every new comment header reads as itself.
    av_dict_free(&stream->metadata);
    if (title.empty() && artist.empty()) return;
    // Shaped as an in-stream StreamTitle, so both kinds of stream reach the
    // window the same way.
    std::string line = artist.empty() ? title : title.empty() ? artist : artist + " - " + title;
    // A repeated header with the same artist and title is not announced twice.
    if (line == lastComment_) return;
    lastComment_ = line;
    IcyTrackMeta meta;
    meta.title = std::move(line);
    if (metadataHandler_) metadataHandler_(meta);
}

// Wakes both sides without joining, so the caller does not wait for the decoder.
void FfmpegStreamDecoder::abort() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        eof_ = true;
    }
    cond_.notify_all();
}

// Blocks until there is at least one byte, then returns what is there, up to size; a short read is
// normal for libavformat. The end is reported at once on a stop, but after eof_ only when the
// queue is empty.
int FfmpegStreamDecoder::readPacket(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<FfmpegStreamDecoder*>(opaque);
    std::unique_lock<std::mutex> lock(self->mutex_);
    self->cond_.wait(lock,
                     [self] { return self->queue_.size() > self->readPos_ || self->eof_ || self->stopRequested(); });
    const size_t unread = self->queue_.size() - self->readPos_;
    if (self->stopRequested() || unread == 0) return AVERROR_EOF;
    const size_t n = std::min(size_t(size), unread);
    std::memcpy(buffer, self->queue_.data() + self->readPos_, n);
    self->readPos_ += n;
    if (self->readPos_ >= kCompactAfter) {
        self->queue_.erase(self->queue_.begin(), self->queue_.begin() + long(self->readPos_));
        self->readPos_ = 0;
    }
    self->cond_.notify_all();
    return int(n);
}

// libavformat polls this during its own longer operations and gives up when it returns nonzero.
int FfmpegStreamDecoder::interrupted(void* opaque) {
    auto* self = static_cast<FfmpegStreamDecoder*>(opaque);
    return self->stopRequested() ? 1 : 0;
}

void FfmpegStreamDecoder::run() {
    AVFormatContext* format = avformat_alloc_context();
    if (!format) {
        fprintf(stderr, "[IcyStreamReader] Failed to allocate AVFormatContext\n");
    } else {
        // The custom I/O flag leaves io_ alone when the format context is closed; the destructor
        // frees it.
        format->pb = io_;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->probesize = kProbeSize;
        format->interrupt_callback.callback = &FfmpegStreamDecoder::interrupted;
        format->interrupt_callback.opaque = this;
        const AVInputFormat* input = av_find_input_format(formatFor(codec_));
        const int err = avformat_open_input(&format, nullptr, input, nullptr);
        if (err < 0) {
            char text[128] = {0};
            av_strerror(err, text, sizeof text);
            fprintf(stderr, "[IcyStreamReader] avformat_open_input failed: %s\n", text);
            format = nullptr;  // freed by the failed open
        } else {
            decodeLoop(format);
            avformat_close_input(&format);
        }
    }
    // Whatever ended decoding, feed() must not wait for it any more. A stop
    // or the end of input is no failure.
    bool failed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Decoding that ended while input was still expected is a failure, for example when no
        // audio stream was found. Setting failed_ and notifying under one lock means a feed()
        // waiting on a full queue cannot miss it.
        failed = failed_ = !eof_ && !stopRequested();
        cond_.notify_all();
    }
    // Outside the lock: the handler wakes the feeding side, which may be
    // taking its own lock to abort this decoder.
    if (failed && failureHandler_) failureHandler_();
}

bool FfmpegStreamDecoder::hasFailed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

// Returning early from any setup step leaves run() to decide whether that counts as a failure. The
// caller keeps ownership of format; the codec context, packet and frame are freed here.
void FfmpegStreamDecoder::decodeLoop(AVFormatContext* format) {
    if (AudioStreamProbe::findStreamInfo(format) < 0) {
        fprintf(stderr, "[IcyStreamReader] avformat_find_stream_info failed\n");
        return;
    }
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0) {
        fprintf(stderr, "[IcyStreamReader] No audio stream in Ogg container\n");
        return;
    }
    if (!decoder) {
        fprintf(stderr, "[IcyStreamReader] No decoder for codec id %d\n",
                int(format->streams[index]->codecpar->codec_id));
        return;
    }
    fprintf(stderr, "[IcyStreamReader] Stream codec: %s\n", decoder->long_name ? decoder->long_name : decoder->name);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    if (!context || avcodec_parameters_to_context(context, format->streams[index]->codecpar) < 0 ||
        avcodec_open2(context, decoder, nullptr) < 0) {
        avcodec_free_context(&context);
        fprintf(stderr, "[IcyStreamReader] avcodec_open2 failed\n");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = packet && frame;
    // Reported before the first packet is read, so the opening title comes ahead of any sound.
    reportComments(format, index, true);
    while (ok && !stopRequested()) {
        const int err = av_read_frame(format, packet);
        if (err == AVERROR(EAGAIN)) continue;
        if (err < 0) break;
        // Everything before this packet has been delivered: metadata that
        // came before it in the stream belongs here.
        releaseMetadataBefore(packet->pos >= 0 ? packet->pos : avio_tell(format->pb));
        reportComments(format, index, false);
        if (packet->stream_index != index) {
            av_packet_unref(packet);
            continue;
        }
        const int sent = avcodec_send_packet(context, packet);
        // The codec holds its own reference to what it accepted, so the packet can be emptied for
        // the next read.
        av_packet_unref(packet);
        // A packet that does not decode is skipped.
        if (sent < 0 && sent != AVERROR(EAGAIN)) continue;
        // One packet can give no frame or several, so frames are taken until the codec has none
        // ready. When deliver() returns false, ok ends both loops.
        while (ok && !stopRequested() && avcodec_receive_frame(context, frame) >= 0) {
            ok = deliver(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples, frame->sample_rate,
                         frame->format, frame->ch_layout);
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}

}  // namespace qln
