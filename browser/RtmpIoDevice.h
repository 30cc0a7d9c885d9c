#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QIODevice>
#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include "browser/ChildOutputPipe.h"
#include "browser/TsProbeGauge.h"

class QSocketNotifier;

namespace qln {

class ChildProcess;

// A sequential, read-only device over an ffmpeg child that pulls an RTMP or
// WebM stream and writes it re-encoded (H.264, AAC) as an MPEG transport
// stream on its standard output. The video player hands the device to its
// media player as the source. Opening starts ffmpeg; what it writes is
// buffered and handed out by read(), which answers 0 (not an end) while
// nothing is waiting. ffmpeg's failures and its exit become signals.
//
// ffmpeg's standard output is a pipe of the device's own (ChildOutputPipe),
// not QProcess's: a notifier drains it into the buffer with reads of up to
// a megabyte, and a read that finds the buffer empty takes what the pipe
// holds straight into the caller's memory.
//
// The buffer is bounded: when a chunk would take it past the cap the older
// half of it is dropped, in whole 188-byte transport packets, so a reader
// that fell behind skips ahead in step with the packets. Reads take from a
// read offset, not from the front of the array.
//
// ffmpeg gets a protocol whitelist (network protocols and files), so the
// address text cannot make it open anything else, and for a TLS address
// (rtmps, https, tls) it verifies the server's certificate and host name
// against the system's CA bundle; a refused certificate is reported as such.
// An rtmps address with a user name and password is refused before ffmpeg
// starts: the login it makes connects again without that check. Stream
// keys and passwords are left out of the log file (video_debug.log, kept
// under 1 MiB with one older copy), stderr lines and error texts.
//
// Threads: created, opened and closed on the GUI thread, where ffmpeg's
// signals arrive; read() and bytesAvailable() may also be called from a
// media back-end's own thread (the buffer has a lock). On the device's own
// thread a read waits for ffmpeg at most kGuiWaitMs in all until that
// thread next runs its events, whatever the read wait. open() waits for
// ffmpeg's program to be started (its exec, before any network) and close()
// for the killed ffmpeg's end; neither waits on the stream's server.
class RtmpIoDevice : public QIODevice {
    Q_OBJECT
public:
    static constexpr qint64 kPacketBytes = 188;
    static constexpr qint64 kReserveBytes = 0x400000;
    static constexpr qint64 kMaxBufferBytes = 0x800000;
    static constexpr int kStartWaitMs = 5000;
    static constexpr int kStopWaitMs = 1000;
    // The most a read on the device's own thread (the window's) waits in
    // one go, as for a web video file.
    static constexpr int kGuiWaitMs = 120;
    // ffmpeg's output pipe: 1 MiB (the usual limit for a user) instead of
    // 64 KiB, so a fast stream wakes the device a sixteenth as often.
    static constexpr int kPipeBytes = 1024 * 1024;
    // The most one read from the pipe takes into the buffer, and the most
    // one notification drains (more waits for the next one).
    static constexpr qint64 kReadBytes = 1024 * 1024;
    static constexpr qint64 kDrainBytes = 4 * kReadBytes;
    // Why an rtmps address with a user name and password is not opened.
    static constexpr const char* kUncheckedLoginText =
        "a login to an rtmps server (user name and password in the address) is refused: ffmpeg would make the "
        "login's second connection without checking the server's TLS certificate";

    RtmpIoDevice(const QString& streamUrl, const QString& ffmpegPath, QObject* parent = nullptr);
    ~RtmpIoDevice() override;

    bool isSequential() const override { return true; }
    // Starts ffmpeg and opens read-only whatever `mode` asks; false (after
    // ffmpegError) when ffmpeg did not start. A device is opened once.
    bool open(OpenMode mode) override;
    void close() override;
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

    // Waiting reads, for a media back-end that takes a read of nothing (or
    // a device with nothing buffered) as the end of the stream, as Qt's
    // FFmpeg one does. With a wait set, atEnd() is false until ffmpeg has
    // ended and the buffer is drained, and a read of an empty buffer waits
    // for ffmpeg's next bytes for at most waitMs: on the back-end's thread
    // on the buffer's condition, on the device's own thread (the media
    // player's first probe, inside setSourceDevice) by waiting on ffmpeg's
    // pipe itself, and there for at most kGuiWaitMs counted from the first
    // such wait since the thread last ran its events. A waiting read that
    // finds nothing fails (-1) instead of answering 0. 0 (the default):
    // reads answer at once.
    void setReadWait(int waitMs);
    // Ends every waiting read now and lets no later read wait: the owner
    // calls it before stopping a media player that may be inside read().
    void interruptReads();
    // True once the buffer has received all that the media back-end reads
    // of the stream's start to open it (see TsProbeGauge): handed over
    // then, the device keeps the back-end's opening from waiting.
    bool holdsStreamStart() const;

    // ffmpeg's argument list for a stream address.
    static QStringList ffmpegArguments(const QString& streamUrl);
    // How many bytes to drop from the front of `buffered` and then `incoming`
    // before appending `incoming` under `cap`: none while they fit, else half
    // of the buffered bytes rounded down to whole transport packets, and as
    // many more whole packets as the cap still needs.
    static qint64 bytesToDrop(qint64 buffered, qint64 incoming, qint64 cap);

    // For tests and benchmarks.
    void setTimeLimits(int startWaitMs, int stopWaitMs);
    void setBufferLimits(qint64 reserveBytes, qint64 maxBytes);
    void setGuiWait(int waitMs) { guiWaitMs_ = waitMs; }

signals:
    void ffmpegStarted();
    void ffmpegError(QString message);
    void ffmpegExited(int exitCode);

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char* data, qint64 len) override;

private slots:
    void onFfmpegReadyRead();
    void onFfmpegFinished(int exitCode, QProcess::ExitStatus status);
    void onFfmpegError(QProcess::ProcessError error);

private:
    void logOpening(bool ffmpegExists) const;
    void stopProcess();
    void closePipe();
    bool waitForData();
    // With mutex_ held: bytes in the buffer or in the pipe.
    bool hasDataLocked() const;

    QString streamUrl_;
    QString ffmpegPath_;
    ChildProcess* process_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;  // on pipe_, while ffmpeg may write
    mutable QMutex mutex_;
    ChildOutputPipe pipe_;      // with mutex_ (but waits on the device's own thread)
    QWaitCondition dataOrEnd_;  // with mutex_: new bytes, ffmpeg's end, an interrupt
    bool ended_ = false;        // with mutex_: no more bytes will come
    int readWaitMs_ = 0;
    TsProbeGauge start_;  // with mutex_: what has come of the stream's start
    // Own thread only: the running wait of the window's thread.
    int guiWaitMs_ = kGuiWaitMs;
    bool guiBurst_ = false;
    QDeadlineTimer guiDeadline_;
    QByteArray buffer_;  // bytes before readPos_ were read already
    qint64 readPos_ = 0;
    qint64 reserveBytes_ = kReserveBytes;
    qint64 maxBytes_ = kMaxBufferBytes;
    int startWaitMs_ = kStartWaitMs;
    int stopWaitMs_ = kStopWaitMs;
};

}  // namespace qln
