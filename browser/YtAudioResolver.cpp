/*
 * Runs yt-dlp as a child process to look up a track or a playlist, or to download a track as an
 * audio file. A lookup and a download each have their own process, timer and time limit, and each
 * holds at most one child. requestKind_ tells a finished lookup how to read its output: 1 for a
 * track, 2 for a playlist, 0 for none. Handlers take the child out of its member before they emit
 * a result or failure, so a connected slot can start the next request at once.
 */
#include "browser/YtAudioResolver.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include "browser/RedactedUrl.h"
#include "browser/YtDlpJson.h"
#include "platform/ChildProcess.h"
#include "platform/ProgramSearch.h"
#include "platform/TrackCountText.h"

namespace qln {

namespace {

const char kProgram[] = "yt-dlp";
const char kWatchUrl[] = "https://www.youtube.com/watch?v=%1";
// File times may be coarser than the clock; a file written in the first
// moments of the download must still count as written since it began.
constexpr qint64 kFileTimeSlackMs = 2000;
// Download output is a path and a few warnings.
constexpr qint64 kMaxDownloadOutputBytes = 1024 * 1024;

// Rounds up, so a short limit never reads as 0 seconds: 1500 ms gives 2499 / 1000 = 2.
int seconds(int ms) {
    return (ms + 999) / 1000;
}

QString tooMuchOutput() {
    return "yt-dlp printed too much output: stopped";
}

}  // namespace

YtAudioResolver::YtAudioResolver(QObject* parent) : QObject(parent) {
    // Registered so that signals carrying these types can also be delivered through queued
    // connections.
    qRegisterMetaType<qln::YtTrackInfo>();
    qRegisterMetaType<QList<qln::YtTrackInfo>>();
    ytDlpPath_ = ProgramSearch::find(kProgram);
    // The bare name marks "not found": startProcess() and download() refuse a path that is not
    // absolute. The search is made once, so a yt-dlp installed later is not noticed by this
    // object.
    if (ytDlpPath_.isEmpty()) ytDlpPath_ = kProgram;
}

YtAudioResolver::~YtAudioResolver() {
    cancel();
}

void YtAudioResolver::setTimeLimits(int resolveMs, int downloadMs, int stopWaitMs) {
    resolveTimeoutMs_ = resolveMs;
    downloadTimeoutMs_ = downloadMs;
    stopWaitMs_ = stopWaitMs;
}

// Matches anywhere in the address, so a watch page that also carries a list parameter counts as a
// playlist.
bool YtAudioResolver::isPlaylistUrl(const QString& url) {
    return url.contains("list=", Qt::CaseInsensitive);
}

// A plain text search, not a host check: "m.youtube.com/watch" passes because it contains
// "youtube.com/watch".
bool YtAudioResolver::isYouTubeUrl(const QString& url) {
    const QString u = url.toLower();
    return u.contains("music.youtube.com") || u.contains("youtube.com/watch") || u.contains("youtu.be/");
}

void YtAudioResolver::stopResolveTimer() {
    if (!timer_) return;
    timer_->stop();
    // Deferred deletion, because onTimeout() gets here from inside this timer's own signal.
    timer_->deleteLater();
    timer_ = nullptr;
}

void YtAudioResolver::stopResolveChild() {
    if (!resolveProcess_) return;
    resolveProcess_->stop(this, stopWaitMs_);
    resolveProcess_ = nullptr;
}

// The timer is stopped but kept, since download() uses the same one again. The lookup's timer is
// made anew for each request instead.
void YtAudioResolver::stopDownloadChild() {
    if (downloadTimer_) downloadTimer_->stop();
    if (!downloadProcess_) return;
    downloadProcess_->stop(this, stopWaitMs_);
    downloadProcess_ = nullptr;
}

// Ends both the lookup and the download. As each new lookup calls this first, it also stops a
// running download; download() in turn leaves a running lookup alone.
void YtAudioResolver::cancel() {
    stopResolveTimer();
    stopResolveChild();
    stopDownloadChild();
    requestKind_ = 0;
    currentUrl_.clear();
}

void YtAudioResolver::cancelDownload() {
    stopDownloadChild();
}

void YtAudioResolver::resolveTrack(const QString& url) {
    cancel();
    // Set after cancel(), which resets both the kind and the address.
    requestKind_ = 1;
    currentUrl_ = url.trimmed();
    emit resolving("Resolving audio via yt-dlp...");
    // "--" ends the options, so an address that begins with a dash is not taken for one.
    // "--no-playlist" keeps a watch address with a list parameter to its single track.
    startProcess({"-j", "--no-playlist", "-f", "bestaudio/best", "--", currentUrl_});
}

void YtAudioResolver::resolvePlaylist(const QString& url) {
    cancel();
    requestKind_ = 2;
    currentUrl_ = url.trimmed();
    emit resolving("Fetching playlist from YouTube Music...");
    // The flat listing names the entries without resolving each one, so the tracks come back with
    // page addresses and no audioUrl. "-J" prints the whole playlist as one JSON object, which
    // finishPlaylist() relies on.
    startProcess({"--flat-playlist", "-J", "--", currentUrl_});
}

void YtAudioResolver::startProcess(const QStringList& args) {
    if (!QDir::isAbsolutePath(ytDlpPath_)) {
        // Not found at construction: a bare name is never started, as it
        // could resolve against the working directory.
        onProcessError(QProcess::FailedToStart);
        return;
    }
    // The program was found at construction but may have been removed since.
    if (!QFileInfo::exists(ytDlpPath_)) {
        requestKind_ = 0;
        emit failed("yt-dlp not found at: " + ytDlpPath_);
        return;
    }
    resolveProcess_ = new ChildProcess(kMaxOutputBytes, this);
    // Connected before the start, because a start that fails at once reports through
    // onProcessError() while startProgram() is still running. That handler clears resolveProcess_,
    // which is what the check after the start looks at.
    connect(resolveProcess_, &QProcess::finished, this, &YtAudioResolver::onProcessFinished);
    connect(resolveProcess_, &QProcess::errorOccurred, this, &YtAudioResolver::onProcessError);
    connect(resolveProcess_, &ChildProcess::outputOverflow, this, &YtAudioResolver::onOutputOverflow);
    resolveProcess_->startProgram(ytDlpPath_, args);
    if (!resolveProcess_) return;  // the start failed at once and was reported
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &YtAudioResolver::onTimeout);
    timer_->start(resolveTimeoutMs_);
}

void YtAudioResolver::onProcessFinished(int exitCode, QProcess::ExitStatus status) {
    stopResolveTimer();
    // A null pointer means the outcome was already dealt with. After a crash QProcess raises
    // errorOccurred before finished, so onProcessError() has reported it and this call must not
    // report it again.
    if (!resolveProcess_) return;
    ChildProcess* child = std::exchange(resolveProcess_, nullptr);
    if (status == QProcess::CrashExit || exitCode != 0) {
        QString text = child->errorText();
        if (text.isEmpty()) text = "unknown error";
        child->deleteLater();
        requestKind_ = 0;
        // yt-dlp quotes the addresses it was given and found, query and all.
        emit failed(QString("yt-dlp failed (exit %1): ").arg(exitCode) +
                    RedactedUrl::inText(text, currentUrl_, RedactedUrl::LastSegment::Shown));
        return;
    }
    const QByteArray output = child->takeOutput();
    child->deleteLater();
    // Kept in a local and reset before the result goes out. A slot that starts a playlist lookup
    // from trackResolved() changes requestKind_, but not the test for kind 2 below.
    const int kind = std::exchange(requestKind_, 0);
    if (kind == 1) finishTrack(output);
    if (kind == 2) finishPlaylist(output);
}

// Picks the audio address in three steps: the top-level "url" if it is an http address, then a
// format without video, then any format. With none of them the lookup fails.
void YtAudioResolver::finishTrack(const QByteArray& output) {
    QJsonObject o;
    QString error;
    if (!YtDlpJson::parseObject(output, &o, &error)) {
        emit failed("yt-dlp JSON parse error: " + error);
        return;
    }
    QString audio = YtDlpJson::text(o, "url");
    if (!YtDlpJson::isHttpUrl(audio)) {
        const QJsonArray formats = o.value("formats").toArray();
        audio = YtDlpJson::lastFormatUrl(formats, [](const QJsonObject& f) {
            // A missing codec counts as no video, like "none". Given an audio format followed by
            // one with vcodec "vp9", this pass skips the second; the pass without a filter could
            // take it.
            const QString vcodec = YtDlpJson::text(f, "vcodec");
            return vcodec.isEmpty() || vcodec == "none";
        });
        if (audio.isEmpty()) audio = YtDlpJson::lastFormatUrl(formats);
    }
    if (audio.isEmpty()) {
        emit failed("yt-dlp returned no audio URL for: " +
                    RedactedUrl::of(currentUrl_, RedactedUrl::LastSegment::Shown));
        return;
    }
    YtTrackInfo track;
    track.videoId = YtDlpJson::text(o, "id");
    track.audioUrl = audio;
    track.pageUrl = currentUrl_;
    track.title = YtDlpJson::text(o, "track");
    // Music metadata comes first; "title" and, below, "uploader" stand in when "track" or "artist"
    // is empty.
    if (track.title.isEmpty()) track.title = YtDlpJson::text(o, "title");
    track.artist = YtDlpJson::text(o, "artist");
    if (track.artist.isEmpty()) track.artist = YtDlpJson::text(o, "uploader");
    track.album = YtDlpJson::text(o, "album");
    track.durationSecs = YtDlpJson::wholeSeconds(o.value("duration"));
    const QString vcodec = YtDlpJson::text(o, "vcodec");
    track.hasVideo = !vcodec.isEmpty() && vcodec != "none";
    emit trackResolved(track);
}

void YtAudioResolver::finishPlaylist(const QByteArray& output) {
    QJsonObject o;
    QString error;
    if (!YtDlpJson::parseObject(output, &o, &error)) {
        emit failed("Playlist JSON parse error: " + error);
        return;
    }
    const QJsonArray entries = o.value("entries").toArray();
    // Also the case when "entries" is missing or is not an array, as toArray() then gives an empty
    // one.
    if (entries.isEmpty()) {
        emit failed("Playlist is empty or could not be parsed");
        return;
    }
    const QString playlistTitle = YtDlpJson::text(o, "title");
    QList<YtTrackInfo> tracks;
    tracks.reserve(entries.size());
    for (const QJsonValue& value : entries) {
        const QJsonObject e = value.toObject();
        YtTrackInfo t;
        t.videoId = YtDlpJson::text(e, "id");
        t.pageUrl = YtDlpJson::text(e, "url");
        // An entry with an id but no address gets its page built from the id: "abc" yields a watch
        // address ending in "v=abc".
        if (t.pageUrl.isEmpty() && !t.videoId.isEmpty()) t.pageUrl = QString(kWatchUrl).arg(t.videoId);
        t.title = YtDlpJson::text(e, "title");
        t.artist = YtDlpJson::text(e, "uploader");
        t.durationSecs = YtDlpJson::wholeSeconds(e.value("duration"));
        tracks << t;
    }
    emit resolving(QString("Found %1 in \"%2\"").arg(trackCountText(tracks.size()), playlistTitle));
    emit playlistResolved(playlistTitle, tracks);
}

// Also called directly by startProcess() when there is no program to start, so resolveProcess_ may
// be null here. Clearing it makes a finished signal that follows the error return at its guard,
// and the failure is reported once.
void YtAudioResolver::onProcessError(QProcess::ProcessError error) {
    stopResolveTimer();
    const QString message = ChildProcess::errorMessage("yt-dlp", ytDlpPath_, error, "yt-dlp crashed unexpectedly");
    if (resolveProcess_) std::exchange(resolveProcess_, nullptr)->deleteLater();
    requestKind_ = 0;
    emit failed(message);
}

void YtAudioResolver::onOutputOverflow() {
    stopResolveTimer();
    // The child is still running, so it has to be stopped, not just released. This comes before
    // the signal: a lookup started by a slot of failed() would otherwise be the one stopped.
    stopResolveChild();
    requestKind_ = 0;
    emit failed(tooMuchOutput());
}

void YtAudioResolver::onTimeout() {
    stopResolveTimer();
    stopResolveChild();
    requestKind_ = 0;
    emit failed(QString("yt-dlp timed out after %1 seconds").arg(seconds(resolveTimeoutMs_)));
}

// Builds a command line whose results the rest of the class reads back. The printed path, taken
// after the file has been converted and moved, feeds findDownloadedFile(). The " - " in the output
// name is where onDownloadFinished() splits artist from title, so the two must change together.
QStringList YtAudioResolver::downloadArguments(const QString& url, const QString& targetDir) const {
    QStringList args;
    // Debian's yt-dlp finds Debian's ffmpeg on PATH; name a folder only when
    // an ffmpeg really lies beside the program.
    const QString ffmpeg = ProgramSearch::besideProgram("ffmpeg");
    if (!ffmpeg.isEmpty()) args << "--ffmpeg-location" << QFileInfo(ffmpeg).absolutePath();
    // The folder is part of yt-dlp's output template, where '%' starts a field.
    QString dir = targetDir;
    // A folder "/music/100% hits" is passed as "/music/100%% hits", which yt-dlp turns back into a
    // single percent sign.
    dir.replace('%', "%%");
    // --no-mtime: the file's time is when it was written, which is how the
    // finished download is told from older files.
    args << "-f"
         << "bestaudio/best"
         << "--extract-audio"
         << "--audio-format"
         << "mp3"
         << "--embed-metadata"
         << "--embed-thumbnail"
         << "--no-playlist"
         << "--no-mtime"
         << "--print"
         << "after_move:filepath"
         << "-o" << dir + "/%(artist,uploader)s - %(title)s.%(ext)s"
         << "--" << url;
    return args;
}

// Replaces a running download without a signal for the old one. The folder, address and start time
// are stored because the finish handlers judge and describe the file by them.
void YtAudioResolver::download(const QString& url, const QString& targetDir) {
    stopDownloadChild();
    downloadDir_ = targetDir;
    downloadUrl_ = url.trimmed();
    // mkpath() also succeeds when the folder already exists.
    if (!QDir().mkpath(targetDir)) {
        emit downloadFailed("Cannot create the download folder: " + targetDir);
        return;
    }
    if (!QDir::isAbsolutePath(ytDlpPath_) || !QFileInfo::exists(ytDlpPath_)) {
        onDownloadError();
        return;
    }
    // Taken before the process starts, so nothing this download writes can be older than it, apart
    // from coarse file times.
    downloadStarted_ = QDateTime::currentDateTimeUtc();
    downloadProcess_ = new ChildProcess(kMaxDownloadOutputBytes, this);
    connect(downloadProcess_, &QProcess::finished, this, &YtAudioResolver::onDownloadFinished);
    connect(downloadProcess_, &QProcess::errorOccurred, this, &YtAudioResolver::onDownloadError);
    connect(downloadProcess_, &ChildProcess::outputOverflow, this, [this] {
        stopDownloadChild();
        emit downloadFailed(tooMuchOutput());
    });
    downloadProcess_->startProgram(ytDlpPath_, downloadArguments(downloadUrl_, targetDir));
    // Null when the start failed at once: onDownloadError() has reported it, and a timer started
    // now would report a second failure.
    if (!downloadProcess_) return;
    // Made and connected once, then restarted for each download; connecting again each time would
    // report one timeout several times.
    if (!downloadTimer_) {
        downloadTimer_ = new QTimer(this);
        downloadTimer_->setSingleShot(true);
        connect(downloadTimer_, &QTimer::timeout, this, &YtAudioResolver::onDownloadTimeout);
    }
    downloadTimer_->start(downloadTimeoutMs_);
}

void YtAudioResolver::onDownloadFinished(int exitCode, QProcess::ExitStatus status) {
    if (downloadTimer_) downloadTimer_->stop();
    if (!downloadProcess_) return;
    ChildProcess* child = std::exchange(downloadProcess_, nullptr);
    if (status == QProcess::CrashExit || exitCode != 0) {
        QString text = child->errorText();
        if (text.isEmpty()) text = "unknown error";
        child->deleteLater();
        emit downloadFailed(QString("yt-dlp download failed (exit %1): ").arg(exitCode) + text);
        return;
    }
    const QString output = QString::fromUtf8(child->takeOutput()).trimmed();
    child->deleteLater();
    const QString path = findDownloadedFile(output);
    if (path.isEmpty()) {
        emit downloadFailed("Download completed but file not found in: " + downloadDir_);
        return;
    }
    YtTrackInfo info;
    info.audioUrl = path;
    info.pageUrl = downloadUrl_;
    const QString base = QFileInfo(path).completeBaseName();
    const int sep = base.indexOf(" - ");
    // Splits at the first separator: "A - B - C" gives artist "A" and title "B - C". A name that
    // begins with the separator has no artist, so it becomes the title whole.
    if (sep >= 1) {
        info.artist = base.left(sep);
        info.title = base.mid(sep + 3);
    } else {
        info.title = base;
    }
    emit downloadFinished(path, info);
}

// Accepts a path if it is an existing file, lies under the download folder and was written since
// the download began. A warning line that names no file fails the first test.
bool YtAudioResolver::isFreshDownload(const QString& path) const {
    const QFileInfo file(path);
    if (!file.isFile()) return false;
    const QString dir = QFileInfo(downloadDir_).canonicalFilePath();
    // Canonical paths resolve links, so a link in the folder that points outside it is refused.
    // The added slash keeps "/music2/a.mp3" from passing as part of "/music".
    if (dir.isEmpty() || !file.canonicalFilePath().startsWith(dir + "/")) return false;
    // With a start at 10:00:05.300 the bound is 10:00:03.300, so a file time cut to 10:00:05.000
    // still counts.
    return file.lastModified().toUTC() >= downloadStarted_.addMSecs(-kFileTimeSlackMs);
}

QString YtAudioResolver::findDownloadedFile(const QString& output) const {
    // yt-dlp prints the path last; other lines are warnings. Only a file it
    // wrote into the folder during this download counts, never some other
    // existing file a line happens to name.
    const QStringList lines = output.split('\n', Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty() && isFreshDownload(line)) return QFileInfo(line).absoluteFilePath();
    }
    // Used when no printed line names a fresh file. The list is sorted newest first, so testing
    // the first file is enough: if it is too old, the rest are too. An empty result makes
    // onDownloadFinished() report a failure.
    const QFileInfoList files =
        QDir(downloadDir_)
            .entryInfoList({"*.mp3", "*.m4a", "*.opus", "*.ogg", "*.webm", "*.weba"}, QDir::Files, QDir::Time);
    if (!files.isEmpty() && isFreshDownload(files.first().absoluteFilePath())) return files.first().absoluteFilePath();
    return {};
}

// Also called by download() before any child exists, hence the null checks. A child is deleted
// later because its own signal may be running.
void YtAudioResolver::onDownloadError() {
    if (downloadTimer_) downloadTimer_->stop();
    if (downloadProcess_) std::exchange(downloadProcess_, nullptr)->deleteLater();
    emit downloadFailed("yt-dlp download process error");
}

void YtAudioResolver::onDownloadTimeout() {
    // Stopped before the report, so a download that a slot of downloadFailed() starts is left
    // running.
    stopDownloadChild();
    emit downloadFailed("Download timed out after 5 minutes");
}

}  // namespace qln
