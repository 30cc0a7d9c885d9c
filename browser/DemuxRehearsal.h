#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <functional>

struct AVFormatContext;
struct AVIOContext;

namespace qln {

// Opens a media file, and seeks in it, the way Qt's FFmpeg media back-end
// does when it is handed a device (Qt 6.4: the same library, a 32 KiB read
// buffer, the format found from the bytes and the source's name, then the
// stream information; a seek goes back to the key frame at or before the
// time and reads on to a timed packet), through a reader it is given. Whoever
// gives the reader so learns, byte for byte, what the back-end will read when
// it does the same on the window's thread, and can hold it beforehand.
//
// It reaches no file or server itself: a format that would open others (a
// playlist's segments, a film's external references) is refused them.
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

    // Opens as the back-end does; false when the back-end will not open it either.
    bool open();
    // Seeks to `ms` as the back-end does (after open()).
    void seek(qint64 ms);
    void interrupt() { interrupted_ = true; }

private:
    static int readPacket(void* opaque, uint8_t* buf, int size);
    static int64_t seekTo(void* opaque, int64_t offset, int whence);

    Reader reader_;
    qint64 size_;
    QByteArray name_;
    qint64 pos_ = 0;
    qint64 bytesRead_ = 0;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    std::atomic<bool> interrupted_{false};
};

}  // namespace qln
