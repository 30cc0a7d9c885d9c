#include "browser/RtmpIoDevice.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "browser/RedactedUrl.h"
#include "platform/AppPaths.h"
#include "platform/ChildProcess.h"
#include "platform/TlsClientContext.h"

namespace qln {

namespace {

// What ffmpeg may open for the input: the stream protocols it pulls from
// and local files, nothing else (no concat, subfile, data or pipe tricks).
// Not rtmpts: ffmpeg hands its tunnel no TLS options, so it could not
// verify that server.
const char kProtocols[] =
    "file,http,https,tcp,tls,crypto,httpproxy,rtmp,rtmps,rtmpe,rtmpt,rtmpte,ffrtmpcrypt,ffrtmphttp";

// The addresses ffmpeg pulls from a server; anything else is a local file.
constexpr const char* kRemoteSchemes[] = {"rtmp://", "rtmps://", "rtmpe://", "http://", "https://", "tls://"};

constexpr qint64 kMaxLogBytes = 1024 * 1024;

// ffmpeg's TLS does not check the server unless asked. The options are given
// only to addresses that use TLS: ffmpeg refuses an option nothing used.
bool usesTls(const QString& streamUrl) {
    return streamUrl.startsWith(QLatin1String("rtmps://"), Qt::CaseInsensitive) ||
           streamUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
           streamUrl.startsWith(QLatin1String("tls://"), Qt::CaseInsensitive);
}

// ffmpeg logs in to an rtmp server that asks for it (Adobe's or Limelight's
// scheme) only with a user name and a password in the address, and then
// connects a second time, without the TLS options it spent on the first
// connection: it would not check that server's certificate. None of its
// options carries the check over, so such a login over rtmps is not made.
bool isUncheckedLogin(const QString& streamUrl) {
    if (!streamUrl.startsWith(QLatin1String("rtmps://"), Qt::CaseInsensitive)) return false;
    const QUrl url(streamUrl, QUrl::TolerantMode);
    return !url.userName().isEmpty() && !url.password().isEmpty();
}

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
    // A file on disk (a WebM) may name nothing but files: a playlist in it
    // would have ffmpeg fetch its segments unchecked.
    const bool remote = std::any_of(std::begin(kRemoteSchemes), std::end(kRemoteSchemes), [&](const char* scheme) {
        return streamUrl.startsWith(QLatin1String(scheme), Qt::CaseInsensitive);
    });
    QStringList args{"-loglevel", "error", "-protocol_whitelist", remote ? kProtocols : "file"};
    if (usesTls(streamUrl)) {
        // Verifies the certificate chain and the host name.
        args += QStringList{"-tls_verify", "1"};
        const QString bundle = TlsClientContext::caBundleFile();
        if (!bundle.isEmpty()) args += QStringList{"-ca_file", bundle};
    }
    args += QStringList{"-i",          streamUrl, "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                        "zerolatency", "-c:a",    "aac",  "-f",      "mpegts",  "pipe:1"};
    return args;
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
    const QString path = AppPaths::file("video_debug.log");
    // Three lines per stream opened: the older lines go to one kept copy.
    if (QFileInfo(path).size() >= kMaxLogBytes) {
        QFile::remove(path + ".1");
        QFile::rename(path, path + ".1");
    }
    QFile log(path);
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
    if (isUncheckedLogin(streamUrl_)) {
        std::fprintf(stderr, "[RtmpIoDevice] ERROR: rtmps login refused\n");
        emit ffmpegError(QString::fromLatin1(kUncheckedLoginText));
        return false;
    }
    {
        QMutexLocker lock(&mutex_);
        buffer_.clear();
        buffer_.reserve(reserveBytes_);
        readPos_ = 0;
        ended_ = false;
        start_ = TsProbeGauge();
        if (!pipe_.create(kPipeBytes)) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            lock.unlock();
            std::fprintf(stderr, "[RtmpIoDevice] ERROR: no pipe for ffmpeg: %s\n", reason.toUtf8().constData());
            emit ffmpegError("ffmpeg failed to start: " + reason);
            return false;
        }
    }
    process_ = new ChildProcess(-1, this);
    process_->sendOutputTo(pipe_.childEnd());
    connect(process_, &QProcess::finished, this, &RtmpIoDevice::onFfmpegFinished);
    connect(process_, &QProcess::errorOccurred, this, &RtmpIoDevice::onFfmpegError);
    process_->startProgram(ffmpegPath_, ffmpegArguments(streamUrl_));
    pipe_.closeChildEnd();  // forked by now: the pipe ends when ffmpeg's end does
    if (!process_->waitForStarted(startWaitMs_)) {
        stopProcess();
        closePipe();
        emit ffmpegError(QString("ffmpeg failed to start within %1 seconds").arg((startWaitMs_ + 999) / 1000));
        return false;
    }
    notifier_ = new QSocketNotifier(pipe_.fd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &RtmpIoDevice::onFfmpegReadyRead);
    // Unbuffered: read() comes straight to readData, without a second copy.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    emit ffmpegStarted();
    return true;
}

void RtmpIoDevice::onFfmpegReadyRead() {
    qint64 taken = 0;
    bool ended = false;
    {
        QMutexLocker lock(&mutex_);
        // All the pipe holds, a read at a time, each straight behind the
        // buffered bytes; the cap applies to each read.
        while (pipe_.isOpen() && taken < kDrainBytes) {
            const qint64 incoming = qMin(pipe_.pending(), kReadBytes);
            if (incoming <= 0) {
                ended = pipe_.drainedAndEnded();
                break;
            }
            const qint64 buffered = buffer_.size() - readPos_;
            const qint64 drop = bytesToDrop(buffered, incoming, maxBytes_);
            const qint64 fromBuffer = qMin(drop, buffered);
            readPos_ += fromBuffer;
            if (readPos_ == buffer_.size()) {
                buffer_.resize(0);  // keeps the allocation
                readPos_ = 0;
            } else if (readPos_ > 0 && buffer_.size() + incoming > buffer_.capacity()) {
                buffer_.remove(0, readPos_);
                readPos_ = 0;
            }
            const qsizetype at = buffer_.size();
            buffer_.resize(at + incoming);
            const qint64 n = pipe_.readSome(buffer_.data() + at, incoming);
            buffer_.resize(at + qMax<qint64>(0, n));
            if (n > 0) start_.feed(buffer_.constData() + at, n);
            if (n <= 0) {
                ended = n == 0;
                break;
            }
            // Dropped bytes of the chunk itself: the buffer held none then.
            readPos_ += qMin(drop - fromBuffer, n);
            taken += n;
        }
        if (ended) ended_ = true;  // no more bytes will come
        if (taken > 0 || ended) dataOrEnd_.wakeAll();
    }
    if (ended && notifier_) notifier_->setEnabled(false);
    if (taken > 0) emit readyRead();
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

bool RtmpIoDevice::holdsStreamStart() const {
    QMutexLocker lock(&mutex_);
    return start_.enough();
}

bool RtmpIoDevice::atEnd() const {
    QMutexLocker lock(&mutex_);
    if (readWaitMs_ == 0 || !isOpen()) {
        lock.unlock();
        return QIODevice::atEnd();
    }
    return ended_ && buffer_.size() == readPos_;
}

bool RtmpIoDevice::hasDataLocked() const {
    return buffer_.size() > readPos_ || pipe_.pending() > 0;
}

// Called with mutex_ not held. False when a waiting read found nothing: no
// more bytes will come, or none came in time. The back-end retries an empty
// read at once and for ever, so that read fails instead of answering 0.
bool RtmpIoDevice::waitForData() {
    QMutexLocker lock(&mutex_);
    if (readWaitMs_ == 0 || hasDataLocked()) return true;
    QDeadlineTimer deadline(readWaitMs_);
    if (QThread::currentThread() != thread()) {
        while (!ended_ && !hasDataLocked() && !deadline.hasExpired()) dataOrEnd_.wait(&mutex_, deadline);
        return hasDataLocked();
    }
    // Our own thread, the window's: it waits a moment in one go, counted
    // from its first wait since it last ran its events, for the back-end
    // may read again at once after a failed read.
    if (!guiBurst_) {
        guiBurst_ = true;
        guiDeadline_ = QDeadlineTimer(guiWaitMs_);
        QTimer::singleShot(0, this, [this] { guiBurst_ = false; });
    }
    if (guiDeadline_.deadline() < deadline.deadline()) deadline = guiDeadline_;
    // Nobody else takes ffmpeg's output in while we wait. The pipe closes
    // only on this thread, so it may be waited on unlocked.
    while (!ended_ && pipe_.isOpen() && !deadline.hasExpired()) {
        lock.unlock();
        pipe_.waitReadable(int(qMax<qint64>(1, deadline.remainingTime())));
        onFfmpegReadyRead();
        lock.relock();
        if (hasDataLocked()) return true;
    }
    return hasDataLocked();
}

qint64 RtmpIoDevice::readData(char* data, qint64 maxlen) {
    if (!waitForData()) return -1;
    QMutexLocker lock(&mutex_);
    qint64 n = qMin(maxlen, buffer_.size() - readPos_);
    if (n > 0) {
        std::memcpy(data, buffer_.constData() + readPos_, static_cast<size_t>(n));
        readPos_ += n;
    }
    if (readPos_ < buffer_.size()) return n;
    buffer_.resize(0);  // keeps the allocation
    readPos_ = 0;
    // Past the buffer, straight from the pipe: one copy, no notification.
    if (n < maxlen && pipe_.isOpen()) {
        const qint64 more = pipe_.readSome(data + n, maxlen - n);
        if (more > 0) n += more;
        if (more == 0) {
            ended_ = true;
            dataOrEnd_.wakeAll();
        }
    }
    return n;
}

qint64 RtmpIoDevice::writeData(const char*, qint64) {
    return -1;
}

qint64 RtmpIoDevice::bytesAvailable() const {
    QMutexLocker lock(&mutex_);
    return buffer_.size() - readPos_ + pipe_.pending() + QIODevice::bytesAvailable();
}

void RtmpIoDevice::onFfmpegFinished(int exitCode, QProcess::ExitStatus) {
    onFfmpegReadyRead();  // what is still in the pipe comes before the end
    interruptReads();
    QString reason = process_ ? RedactedUrl::inText(process_->errorText(), streamUrl_) : QString();
    std::fprintf(stderr, "[RtmpIoDevice] ffmpeg exited code=%d stderr=%s\n", exitCode, reason.toUtf8().constData());
    emit ffmpegExited(exitCode);
    if (reason.isEmpty()) reason = QStringLiteral("stream ended");
    // ffmpeg's own words ("Peer certificate failed verification") follow.
    if (reason.contains(QLatin1String("certificate"), Qt::CaseInsensitive))
        reason.prepend(QStringLiteral("the server's TLS certificate was refused: "));
    if (exitCode != 0) emit ffmpegError(QString("ffmpeg exited with code %1: ").arg(exitCode) + reason);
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

void RtmpIoDevice::closePipe() {
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    QMutexLocker lock(&mutex_);
    pipe_.close();
}

void RtmpIoDevice::close() {
    interruptReads();
    stopProcess();
    closePipe();
    {
        QMutexLocker lock(&mutex_);
        buffer_.clear();
        readPos_ = 0;
    }
    if (isOpen()) QIODevice::close();
}

}  // namespace qln
