#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "browser/YtTrackInfo.h"

class QTimer;

namespace qln {

class ChildProcess;

// Turns a YouTube page address (a video, a playlist or a channel) into
// playable audio by running yt-dlp: resolves one track to its stream
// address, lists a playlist's entries, or downloads one track as an MP3 into
// a folder. A resolve and a download may run side by side, each with its own
// child and time limit; a new resolve cancels everything, a new download
// only the running download. Each job ends in exactly one result signal
// unless it is cancelled, which reports nothing.
//
// yt-dlp is found once, at construction: beside the program, else on PATH.
// Addresses go after "--", so one that starts with '-' is never taken for
// an option.
//
// Threads: GUI thread only. Stopping a child blocks for at most the stop
// wait (500 ms) per child.
class YtAudioResolver : public QObject {
    Q_OBJECT
public:
    static constexpr int kResolveTimeoutMs = 30000;
    static constexpr int kDownloadTimeoutMs = 300000;
    static constexpr int kStopWaitMs = 500;
    // The most standard output a resolve keeps (a long playlist's listing
    // fits many times over); more fails the job.
    static constexpr qint64 kMaxOutputBytes = 32 * 1024 * 1024;

    explicit YtAudioResolver(QObject* parent = nullptr);
    ~YtAudioResolver() override;

    void resolveTrack(const QString& url);
    void resolvePlaylist(const QString& url);
    void download(const QString& url, const QString& targetDir);
    void cancel();
    void cancelDownload();

    static bool isPlaylistUrl(const QString& url);
    static bool isYouTubeUrl(const QString& url);

    // The program started: an absolute path, or the bare name when none was found.
    QString ytDlpPath() const { return ytDlpPath_; }
    // For tests: the time limits and the wait for a killed child.
    void setTimeLimits(int resolveMs, int downloadMs, int stopWaitMs = kStopWaitMs);

signals:
    void resolving(QString statusMessage);
    void trackResolved(qln::YtTrackInfo track);
    void playlistResolved(QString playlistTitle, QList<qln::YtTrackInfo> tracks);
    void failed(QString errorMessage);
    void downloadFinished(QString local_path, qln::YtTrackInfo info);
    void downloadFailed(QString errorMessage);

private slots:
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);
    void onProcessError(QProcess::ProcessError error);
    void onTimeout();
    void onDownloadFinished(int exitCode, QProcess::ExitStatus status);

private:
    void onDownloadError();
    void onDownloadTimeout();
    void onOutputOverflow();
    void startProcess(const QStringList& args);
    void stopResolveTimer();
    void stopResolveChild();
    void stopDownloadChild();
    void finishTrack(const QByteArray& output);
    void finishPlaylist(const QByteArray& output);
    QString findDownloadedFile(const QString& output) const;
    bool isFreshDownload(const QString& path) const;
    QStringList downloadArguments(const QString& url, const QString& targetDir) const;

    QString ytDlpPath_;
    ChildProcess* resolveProcess_ = nullptr;
    ChildProcess* downloadProcess_ = nullptr;
    // One time limit per child: a download must not re-arm or cancel a
    // resolve's limit, nor the other way round.
    QTimer* timer_ = nullptr;
    QTimer* downloadTimer_ = nullptr;
    int requestKind_ = 0;
    QString currentUrl_;
    // The download's own address: a resolve started meanwhile must not change it.
    QString downloadUrl_;
    QString downloadDir_;
    QDateTime downloadStarted_;
    int resolveTimeoutMs_ = kResolveTimeoutMs;
    int downloadTimeoutMs_ = kDownloadTimeoutMs;
    int stopWaitMs_ = kStopWaitMs;
};

}  // namespace qln
