/*
 * Turns an address into something the player can open, or into a failure text. classifyUrl() picks
 * the route: direct, HLS and pipe addresses are answered inside resolve(), while a video page
 * starts yt-dlp and is answered later from its signals or the timer. process_, timeoutTimer_ and
 * currentUrl_ belong to the one current run, and resolve() clears them before it begins another.
 * Handlers detach process_ before they emit an outcome, so a null process_ means that no run is
 * pending.
 */
#include "browser/VideoStreamResolver.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include "browser/RedactedUrl.h"
#include "browser/YtDlpJson.h"
#include "platform/ChildProcess.h"
#include "platform/ProgramSearch.h"

namespace qln {

namespace {

QString located(const QString& name) {
    // A program that is not found keeps its bare name, which startYtDlp() recognises by its not
    // being an absolute path.
    const QString path = ProgramSearch::find(name);
    return path.isEmpty() ? name : path;
}

const QRegularExpression& videoPagePattern() {
    // Not anchored, so a scheme or a subdomain in front of the host does not matter.
    static const QRegularExpression re(R"((?:youtube\.com/(?:watch|shorts|live|embed)|youtu\.be/|vimeo\.com/))",
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

}  // namespace

VideoStreamResolver::VideoStreamResolver(QObject* parent)
    : QObject(parent), ytDlpPath_(located("yt-dlp")), ffmpegPath_(located("ffmpeg")) {
    // Lets the record travel in queued signal connections.
    qRegisterMetaType<qln::ResolvedVideoSource>();
}

VideoStreamResolver::~VideoStreamResolver() {
    cleanup();
}

void VideoStreamResolver::setTimeLimits(int ytDlpMs, int stopWaitMs) {
    // Read when a run starts its timer; a timer already running keeps its interval.
    timeoutMs_ = ytDlpMs;
    stopWaitMs_ = stopWaitMs;
}

int VideoStreamResolver::classifyUrl(const QString& url) {
    if (url.isEmpty()) return Unsupported;
    // Tested first, since these schemes are neither web addresses nor local files and would be
    // turned away below.
    for (const char* scheme : {"rtmp://", "rtmps://", "rtmpe://"})
        if (url.startsWith(scheme, Qt::CaseInsensitive)) return FfmpegPipe;
    // Every other scheme (hls+http, crypto, tcp, udp, data, concat, subfile,
    // ...) is one the media back-end would open with its own client: only
    // web addresses, files and local paths are played.
    const bool web = YtDlpJson::isHttpUrl(url);
    const QString local = web ? QString() : localPath(url);
    if (!web && local.isEmpty()) return Unsupported;
    // A file is told by its own name: the folder it lies in says nothing of it.
    const QString routed = web ? url : QFileInfo(local).fileName();
    // The first match wins, so the order decides mixed cases: a file named live.webm.m3u8 goes to
    // Hls, not to the pipe. The tests look anywhere in the text, not just at the extension, so a
    // web address can match by its query too.
    if (videoPagePattern().match(routed).hasMatch()) return YtDlp;
    if (routed.contains("m3u8", Qt::CaseInsensitive)) return Hls;
    if (routed.contains("webm", Qt::CaseInsensitive)) return FfmpegPipe;
    return Direct;
}

// An empty result means that the text names no local file. A file: address is converted without
// checking that the file exists, while a plain path has to exist to be told from other text.
QString VideoStreamResolver::localPath(const QString& url) {
    // "file:/a", "file:///a" and "FILE:///a" alike.
    if (url.startsWith("file:", Qt::CaseInsensitive)) {
        const QUrl parsed(url);
        return parsed.isLocalFile() ? parsed.toLocalFile() : QString();
    }
    return QFileInfo::exists(url) ? url : QString();
}

void VideoStreamResolver::resolve(const QString& url) {
    // Has to come before the assignment, as it clears currentUrl_.
    cleanup();
    currentUrl_ = url.trimmed();
    switch (classifyUrl(currentUrl_)) {
        case Direct:
            emit resolving("Opening stream...");
            emitResolved(currentUrl_, Direct);
            break;
        case Hls:
            emit resolving("Opening HLS stream...");
            emitResolved(currentUrl_, Hls);
            break;
        case YtDlp:
            emit resolving("Resolving stream via yt-dlp...");
            startYtDlp(currentUrl_);
            break;
        case FfmpegPipe: {
            emit resolving(currentUrl_.contains("webm", Qt::CaseInsensitive) ? "Opening WebM stream via ffmpeg..."
                                                                             : "Connecting to RTMP stream...");
            ResolvedVideoSource source;
            source.kind = FfmpegPipe;
            // The address goes into pipeUrl and url stays unset: the player reads this source
            // through ffmpeg instead of opening it itself.
            source.pipeUrl = currentUrl_;
            source.isLive = true;
            emit resolved(source);
            break;
        }
        default:
            emit failed("Unsupported URL scheme: " + RedactedUrl::of(currentUrl_));
            break;
    }
}

void VideoStreamResolver::emitResolved(const QString& url, int kind) {
    ResolvedVideoSource source;
    source.kind = kind;
    source.url = url;
    // Taken from the route alone; the playlist is not read to find out whether it has an end.
    source.isLive = kind == Hls;
    emit resolved(source);
}

void VideoStreamResolver::startYtDlp(const QString& url) {
    // A bare name was not found at construction; it is never started, as it
    // could resolve against the working directory.
    if (!QDir::isAbsolutePath(ytDlpPath_) || !QFileInfo::exists(ytDlpPath_)) {
        emit failed("yt-dlp not found at: " + ytDlpPath_ + ". Install: sudo apt install yt-dlp");
        return;
    }
    process_ = new ChildProcess(kMaxOutputBytes, this);
    // Connected before the start, so that a start failing at once reaches onYtDlpError(), which
    // clears process_ for the check below.
    connect(process_, &QProcess::finished, this, &VideoStreamResolver::onYtDlpFinished);
    connect(process_, &QProcess::errorOccurred, this, &VideoStreamResolver::onYtDlpError);
    connect(process_, &ChildProcess::outputOverflow, this, [this] {
        stopTimer();
        stopChild();
        emit failed("yt-dlp printed too much output: stopped");
    });
    // The "--" ends the options, so an address beginning with a dash cannot be read as one. The
    // format asks for the best mp4 and falls back to the best of any type.
    process_->startProgram(ytDlpPath_, {"-j", "--no-playlist", "-f", "best[ext=mp4]/best", "--", url});
    if (!process_) return;  // the start failed at once and was reported
    timeoutTimer_ = new QTimer(this);
    timeoutTimer_->setSingleShot(true);
    connect(timeoutTimer_, &QTimer::timeout, this, &VideoStreamResolver::onYtDlpTimeout);
    timeoutTimer_->start(timeoutMs_);
}

void VideoStreamResolver::stopTimer() {
    if (!timeoutTimer_) return;
    timeoutTimer_->stop();
    // Deleted later, not here, because onYtDlpTimeout() gets here from this timer's own signal.
    timeoutTimer_->deleteLater();
    timeoutTimer_ = nullptr;
}

void VideoStreamResolver::stopChild() {
    if (!process_) return;
    process_->stop(this, stopWaitMs_);
    process_ = nullptr;
}

void VideoStreamResolver::onYtDlpFinished(int exitCode, QProcess::ExitStatus status) {
    stopTimer();
    // A crash is signalled as an error first and as finished after it; onYtDlpError() has then
    // reported it and cleared process_, so nothing is reported twice.
    if (!process_) return;
    // Detached before any signal goes out: a receiver may call resolve() again, and the new run's
    // process must not be mistaken for this one.
    ChildProcess* child = std::exchange(process_, nullptr);
    if (status == QProcess::CrashExit || exitCode != 0) {
        // yt-dlp may repeat the address in its error output, so the text is redacted before it is
        // shown.
        QString reason = RedactedUrl::inText(child->errorText(), currentUrl_);
        if (reason.isEmpty()) reason = "unknown error";
        child->deleteLater();
        emit failed(QString("yt-dlp failed (exit %1): ").arg(exitCode) + reason);
        return;
    }
    const QByteArray output = child->takeOutput();
    child->deleteLater();
    QJsonObject o;
    QString error;
    if (!YtDlpJson::parseObject(output, &o, &error)) {
        emit failed("yt-dlp JSON parse error: " + error);
        return;
    }
    QString media = YtDlpJson::text(o, "url");
    // A top-level address that is missing or not http(s) is replaced by one from the formats list;
    // if that yields none either, the run fails.
    if (!YtDlpJson::isHttpUrl(media)) media = YtDlpJson::lastFormatUrl(o.value("formats").toArray());
    if (media.isEmpty()) {
        emit failed("yt-dlp returned no playable URL for: " + RedactedUrl::of(currentUrl_));
        return;
    }
    ResolvedVideoSource source;
    source.kind = YtDlp;
    source.url = media;
    source.title = YtDlpJson::text(o, "title");
    source.thumbnailUrl = YtDlpJson::text(o, "thumbnail");
    source.isLive = o.value("is_live").toBool(false);
    emit resolved(source);
}

void VideoStreamResolver::onYtDlpError(QProcess::ProcessError error) {
    stopTimer();
    const QString message = ChildProcess::errorMessage("yt-dlp", ytDlpPath_, error, "yt-dlp crashed unexpectedly");
    // Clearing the pointer also makes the finished signal that follows a crash return early.
    if (process_) std::exchange(process_, nullptr)->deleteLater();
    emit failed(message);
}

void VideoStreamResolver::onYtDlpTimeout() {
    stopTimer();
    stopChild();
    // Rounds up to whole seconds: a limit of 1500 ms reads as 2, and one of 500 ms as 1 instead of
    // 0.
    emit failed(QString::fromUtf8("yt-dlp timed out after %1 seconds \u2014 check your connection")
                    .arg((timeoutMs_ + 999) / 1000));
}

// Drops the current run without emitting an outcome itself, and does nothing harmful when none is
// running: both stop functions return on a null pointer.
void VideoStreamResolver::cleanup() {
    stopTimer();
    stopChild();
    currentUrl_.clear();
}

}  // namespace qln
