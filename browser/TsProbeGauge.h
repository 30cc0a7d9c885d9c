#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

namespace qln {

// Tells when the start of an MPEG transport stream holds all that the media
// back-end reads of it while it opens the stream (FFmpeg's probe for the
// stream's codecs and frame rate), so that a device handed over then is
// never asked on the opening thread for bytes it does not have yet.
//
// Measured with Qt's FFmpeg back-end on the streams ffmpeg makes for the
// pipe device (H.264 and AAC, 1 to 60 frames a second, 15 kB/s to 45 MB/s),
// the probe reads the program tables and then:
// - up to the 24th start of a packet (PES) of each video stream: the 20
//   frames it times for the frame rate and the ones its parser looks ahead;
// - up to the first packet of an audio stream, when there is no video;
// - but no further than 7 s of one stream's time stamps (a stream of one
//   frame a second stops there, at its 8th picture), or about 6.1 MB of
//   the stream (its cap of 5,000,000 bytes of packets, met first at tens of
//   megabytes a second).
// Each limit here has a margin over the measured one: kVideoStarts and
// kOtherStarts packet starts of every stream, kSpanTicks of one stream's
// time, or kEnoughBytes in all, whichever comes first.
//
// Bytes from a peer: every length is checked, a lost sync is found again,
// and tables that do not parse are ignored (the byte limit still ends it).
// One thread at a time.
class TsProbeGauge {
public:
    static constexpr int kPacketBytes = 188;
    static constexpr int kVideoStarts = 30;
    static constexpr int kOtherStarts = 3;
    static constexpr qint64 kSpanTicks = 8 * 90000;  // 8 s at the 90 kHz clock
    static constexpr qint64 kEnoughBytes = 6 * 1024 * 1024 + 512 * 1024;

    // Takes the next bytes of the stream, in any pieces.
    void feed(const char* data, qint64 len);
    // True once enough has come; stays true.
    bool enough() const { return enough_; }
    qint64 bytesSeen() const { return bytes_; }

private:
    struct Stream {
        int pid = -1;
        bool video = false;
        int starts = 0;
        qint64 firstPts = -1;
        qint64 lastPts = -1;
    };
    void takePacket(const uchar* p);
    void readProgramTable(const uchar* payload, int len);
    void readStreamTable(const uchar* payload, int len);
    void countStart(Stream& s, const uchar* payload, int len);
    bool streamsDone() const;

    QByteArray partial_;  // the start of a packet cut off by the last piece
    qint64 bytes_ = 0;
    int pmtPid_ = -1;
    bool haveStreams_ = false;
    QList<Stream> streams_;
    bool enough_ = false;
};

}  // namespace qln
