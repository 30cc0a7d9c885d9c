#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>

struct AVFormatContext;
struct AVIOContext;
class QIODevice;

namespace qln {

// Opens a media file, and seeks in it, the way Qt's FFmpeg media back-end
// does when it is handed a device (Qt 6.4: the same library, a 32 KiB read
// buffer, the format found from the bytes and the source's name, then the
// stream information; a seek goes back to the key frame at or before the
// time and reads on to a timed packet), through a reader it is given. Whoever
// gives the reader so learns, byte for byte, what the back-end will read when
// it does the same on the window's thread, and can hold it beforehand.
//
// It reaches no file or server itself, and opens only formats that read
// nothing but the bytes they are given: a manifest or a list that names
// further addresses (DASH, ffconcat, HLS, image sequences), which the
// back-end would fetch itself with its own client, is refused before its
// demuxer runs. The back-end finds the same format from the same bytes, so
// a file the rehearsal opens is one the back-end reads alone. Whatever
// opens a format still tries is refused too: its own opens, every protocol,
// and any wait once interrupted.
//
// Threads: open() and seek() block on the reader; call them on a thread of
// their own, one at a time. interrupt() from any thread ends them.
class DemuxRehearsal {
public:
    // Reads up to `len` bytes at `pos`: how many (0 at the end), or negative
    // when they cannot be had.
    using Reader = std::function<qint64(qint64 pos, char* data, qint64 len)>;

    // The back-end's read buffer.
    static constexpr int kBufferBytes = 32768;
    // A seek reads on until every stream has given a timed packet, or this
    // much has been read (a back-end that plays only some streams stops at
    // the first of those).
    static constexpr qint64 kSeekReadBytes = 8 * 1024 * 1024;

    // `size`: the file's length; -1 for a source read only from start to
    // end (no seeks). `name`: the address the back-end is given with it.
    DemuxRehearsal(Reader reader, qint64 size, const QByteArray& name);
    ~DemuxRehearsal();
    DemuxRehearsal(const DemuxRehearsal&) = delete;
    DemuxRehearsal& operator=(const DemuxRehearsal&) = delete;

    // Opens as the back-end does; false when the back-end will not open it
    // either, or when its format is one that reads further addresses
    // (refusedFormat() then names it).
    bool open();
    // The name of the format open() refused, or empty.
    QString refusedFormat() const { return refusedFormat_; }
    // Whether a demuxer of this name (FFmpeg's short names) reads only the
    // bytes it is given.
    static bool readsOnlyItsInput(const char* formatName);
    // Why the back-end must not be handed the open local file `file` with
    // the name `name`: the format its bytes and name show is one that names
    // further addresses, or none it knows. Empty when it reads only itself.
    static QString refusalOfDevice(QIODevice& file, const QByteArray& name);
    // Seeks to `ms` as the back-end does (after open()).
    void seek(qint64 ms);
    // Any thread.
    void interrupt() { interrupted_ = true; }

private:
    // Finds the format as the back-end does: false when there is none, or
    // one that reads further addresses.
    bool probe();
    static int readPacket(void* opaque, uint8_t* buf, int size);
    static int64_t seekTo(void* opaque, int64_t offset, int whence);

    Reader reader_;
    qint64 size_;
    QByteArray name_;
    qint64 pos_ = 0;
    qint64 bytesRead_ = 0;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    QString refusedFormat_;
    std::atomic<bool> interrupted_{false};
};

}  // namespace qln
