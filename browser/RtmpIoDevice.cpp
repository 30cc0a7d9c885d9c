#include "browser/RtmpIoDevice.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <cstring>

#include "browser/ChildProcess.h"
#include "browser/RedactedUrl.h"
#include "platform/AppPaths.h"

namespace qln {

namespace {

// What ffmpeg may open for the input: the stream protocols it pulls from
// and local files, nothing else (no concat, subfile, data or pipe tricks).
const char kProtocols[] =
    "file,http,https,tcp,tls,crypto,httpproxy,rtmp,rtmps,rtmpe,rtmpt,rtmpte,rtmpts,ffrtmpcrypt,ffrtmphttp";

}  // namespace

RtmpIoDevice::RtmpIoDevice(const QString& streamUrl, const QString& ffmpegPath, QObject* parent)
    : QIODevice(parent), streamUrl_(streamUrl), ffmpegPath_(ffmpegPath) {}

RtmpIoDevice::~RtmpIoDevice() {
    RtmpIoDevice::close();
}

void RtmpIoDevice::setTimeLimits(int startWaitMs, int stopWaitMs) {
    startWaitMs_ = startWaitMs;
    stopWaitMs_ = stopWaitMs;
}

void RtmpIoDevice::setBufferLimits(qint64 reserveBytes, qint64 maxBytes) {
    reserveBytes_ = reserveBytes;
    maxBytes_ = maxBytes;
}

QStringList RtmpIoDevice::ffmpegArguments(const QString& streamUrl) {
    return {"-loglevel", "error", "-protocol_whitelist", kProtocols, "-i",  streamUrl, "-c:v",   "libx264", "-preset",
            "ultrafast", "-tune", "zerolatency",         "-c:a",     "aac", "-f",      "mpegts", "pipe:1"};
}

qint64 RtmpIoDevice::bytesToDrop(qint64 buffered, qint64 incoming, qint64 cap) {
    if (buffered + incoming <= cap) return 0;
    qint64 drop = buffered / 2 / kPacketBytes * kPacketBytes;
    // A chunk larger than the room half the buffer leaves (a big pipe read
    // at once) costs further whole packets, its own oldest among them.
    const qint64 excess = buffered + incoming - drop - cap;
    if (excess > 0) drop += (excess + kPacketBytes - 1) / kPacketBytes * kPacketBytes;
    return qMin(drop, buffered + incoming);
}

void RtmpIoDevice::logOpening(bool ffmpegExists) const {
    QFile log(AppPaths::file("video_debug.log"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return;
    QTextStream out(&log);
    out << "[RtmpIoDevice] ffmpeg path: " << ffmpegPath_ << "\n"
        << "[RtmpIoDevice] stream URL: " << RedactedUrl::of(streamUrl_) << "\n"
        << "[RtmpIoDevice] ffmpeg exists: " << (ffmpegExists ? "YES" : "NO") << "\n";
}

bool RtmpIoDevice::open(OpenMode) {
    if (isOpen() || process_) return false;
    // Only an absolute path: a bare name would be looked up in the working directory.
    const bool exists = QDir::isAbsolutePath(ffmpegPath_) && QFileInfo::exists(ffmpegPath_);
    logOpening(exists);
    if (!exists) {
        std::fprintf(stderr, "[RtmpIoDevice] ERROR: ffmpeg not found at: %s\n", ffmpegPath_.toUtf8().constData());
        emit ffmpegError("ffmpeg not found at: " + ffmpegPath_);
        return false;
    }
    {
        QMutexLocker lock(&mutex_);
        buffer_.clear();
        buffer_.reserve(reserveBytes_);
        readPos_ = 0;
        ended_ = false;
    }
    process_ = new ChildProcess(-1, this);
    process_->setOutputPipeBytes(kPipeBytes);
    connect(process_, &QProcess::readyReadStandardOutput, this, &RtmpIoDevice::onFfmpegReadyRead);
    connect(process_, &QProcess::finished, this, &RtmpIoDevice::onFfmpegFinished);
    connect(process_, &QProcess::errorOccurred, this, &RtmpIoDevice::onFfmpegError);
    process_->startProgram(ffmpegPath_, ffmpegArguments(streamUrl_));
    if (!process_->waitForStarted(startWaitMs_)) {
        stopProcess();
        emit ffmpegError(QString("ffmpeg failed to start within %1 seconds").arg((startWaitMs_ + 999) / 1000));
        return false;
    }
    // Unbuffered: read() comes straight to readData, without a second copy.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    emit ffmpegStarted();
    return true;
}

void RtmpIoDevice::onFfmpegReadyRead() {
    if (!process_) return;
    // Standard output is the read channel: its bytes go from QProcess's
    // buffer straight behind ours, with no chunk copied in between. All of
    // them are taken, so nothing waits outside the cap.
    const qint64 incoming = process_->bytesAvailable();
    if (incoming <= 0) return;
    {
        QMutexLocker lock(&mutex_);
        const qint64 buffered = buffer_.size() - readPos_;
        const qint64 drop = bytesToDrop(buffered, incoming, maxBytes_);
        const qint64 fromBuffer = qMin(drop, buffered);
        readPos_ += fromBuffer;
        if (drop > fromBuffer) process_->skip(drop - fromBuffer);
        const qint64 keep = incoming - (drop - fromBuffer);
        if (readPos_ > 0 && buffer_.size() + keep > buffer_.capacity()) {
            buffer_.remove(0, readPos_);
            readPos_ = 0;
        }
        const qsizetype at = buffer_.size();
        buffer_.resize(at + keep);
        const qint64 n = keep > 0 ? process_->read(buffer_.data() + at, keep) : 0;
        buffer_.resize(at + qMax<qint64>(0, n));
        dataOrEnd_.wakeAll();
    }
    emit readyRead();
}

void RtmpIoDevice::setReadWait(int waitMs) {
    QMutexLocker lock(&mutex_);
    readWaitMs_ = qMax(0, waitMs);
}

void RtmpIoDevice::interruptReads() {
    QMutexLocker lock(&mutex_);
    ended_ = true;
    dataOrEnd_.wakeAll();
}

bool RtmpIoDevice::atEnd() const {
    QMutexLocker lock(&mutex_);
    if (readWaitMs_ == 0 || !isOpen()) {
        lock.unlock();
        return QIODevice::atEnd();
    }
    return ended_ && buffer_.size() == readPos_;
}

// Called with mutex_ not held. False when a waiting read found nothing: no
// more bytes will come, or none came in time. The back-end retries an empty
// read at once and for ever, so that read fails instead of answering 0.
bool RtmpIoDevice::waitForData() {
    QMutexLocker lock(&mutex_);
    if (readWaitMs_ == 0 || buffer_.size() > readPos_) return true;
    QDeadlineTimer deadline(readWaitMs_);
    if (QThread::currentThread() != thread()) {
        while (!ended_ && buffer_.size() == readPos_ && !deadline.hasExpired()) dataOrEnd_.wait(&mutex_, deadline);
        return buffer_.size() > readPos_;
    }
    // Our own thread: nobody else delivers ffmpeg's output while we wait.
    while (!ended_ && !deadline.hasExpired()) {
        lock.unlock();
        if (!process_ || process_->state() == QProcess::NotRunning) return false;
        process_->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        lock.relock();
        if (buffer_.size() > readPos_) return true;
    }
    return buffer_.size() > readPos_;
}

qint64 RtmpIoDevice::readData(char* data, qint64 maxlen) {
    if (!waitForData()) return -1;
    QMutexLocker lock(&mutex_);
    const qint64 n = qMin(maxlen, buffer_.size() - readPos_);
    if (n <= 0) return 0;
    std::memcpy(data, buffer_.constData() + readPos_, static_cast<size_t>(n));
    readPos_ += n;
    if (readPos_ == buffer_.size()) {
        buffer_.resize(0);  // keeps the allocation
        readPos_ = 0;
    }
    return n;
}

qint64 RtmpIoDevice::writeData(const char*, qint64) {
    return -1;
}

qint64 RtmpIoDevice::bytesAvailable() const {
    QMutexLocker lock(&mutex_);
    return buffer_.size() - readPos_ + QIODevice::bytesAvailable();
}

void RtmpIoDevice::onFfmpegFinished(int exitCode, QProcess::ExitStatus) {
    onFfmpegReadyRead();  // what is still in the pipe comes before the end
    interruptReads();
    const QString reason = process_ ? RedactedUrl::inText(process_->errorText(), streamUrl_) : QString();
    std::fprintf(stderr, "[RtmpIoDevice] ffmpeg exited code=%d stderr=%s\n", exitCode, reason.toUtf8().constData());
    emit ffmpegExited(exitCode);
    if (exitCode != 0)
        emit ffmpegError(QString("ffmpeg exited with code %1: ").arg(exitCode) +
                         (reason.isEmpty() ? QString("stream ended") : reason));
}

void RtmpIoDevice::onFfmpegError(QProcess::ProcessError error) {
    std::fprintf(stderr, "[RtmpIoDevice] ffmpeg process error: %d\n", int(error));
    emit ffmpegError(ChildProcess::errorMessage("ffmpeg", ffmpegPath_, error, "ffmpeg process crashed"));
}

void RtmpIoDevice::stopProcess() {
    if (!process_) return;
    process_->stop(this, stopWaitMs_);
    process_ = nullptr;
}

void RtmpIoDevice::close() {
    interruptReads();
    stopProcess();
    {
        QMutexLocker lock(&mutex_);
        buffer_.clear();
        readPos_ = 0;
    }
    if (isOpen()) QIODevice::close();
}

}  // namespace qln
