#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <atomic>

struct AVDictionary;
struct AVFormatContext;
struct AVIOContext;

namespace qln {

// Opens an HLS address as the media back-end does (FFmpeg's own HLS reader
// and HTTP client: the stream opened, then its information probed, with the
// back-end's defaults), to learn whether the back-end's open would read
// past the last segment of a live playlist. There the back-end, which opens
// on the window's thread, would sleep until the playlist's reload interval
// has passed, and again after every reload that brings nothing new. The
// rehearsal stops as soon as it wants more than such a last segment: its
// reading of that segment closed, or its open of it refused.
//
// It is meant for the HLS relay's own address: it opens nothing but HTTP
// (and the decryption of a segment fetched so) and no file.
//
// Threads: run() blocks; call it on a thread of its own. interrupt() from
// any thread ends it.
class HlsOpenRehearsal {
public:
    enum class Outcome { Opened, ReachedEnd, Failed };

    // `endParts`: the last segment of each live playlist served, each as its
    // address's path, "|" and its byte range ("a-b") or nothing.
    HlsOpenRehearsal(const QByteArray& url, const QSet<QByteArray>& endParts);
    HlsOpenRehearsal(const HlsOpenRehearsal&) = delete;
    HlsOpenRehearsal& operator=(const HlsOpenRehearsal&) = delete;

    Outcome run();
    void interrupt() { interrupted_ = true; }

    // A segment's part as endParts names it: the path of `url` (the scheme
    // and server left out, a "crypto+" too) and the range in `options`.
    static QByteArray partOf(const char* url, AVDictionary* options);

private:
    static int openHook(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
    static int closeHook(AVFormatContext* s, AVIOContext* pb);

    QByteArray url_;
    QSet<QByteArray> endParts_;
    QHash<AVIOContext*, QByteArray> open_;  // what each open input reads
    int (*defaultOpen_)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
    int (*defaultClose_)(AVFormatContext*, AVIOContext*) = nullptr;
    bool probing_ = false;
    std::atomic<bool> reachedEnd_{false};
    std::atomic<bool> interrupted_{false};
};

}  // namespace qln
