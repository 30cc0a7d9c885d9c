#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

#include "browser/ResolvedVideoSource.h"

class QTimer;

namespace qln {

class ChildProcess;

// Turns the text of a video address into a ResolvedVideoSource for the video
// player. The form of the address decides (classifyUrl); only video pages
// (YouTube, Vimeo) go to yt-dlp, which answers the media address, title,
// thumbnail and live flag. One request at a time: a new resolve cancels the
// one in flight. Every request that is not cancelled ends in exactly one
// resolved or failed, after one resolving status text for a supported
// address.
//
// yt-dlp and ffmpeg are found once, at construction, beside the program or
// else on PATH, and kept as absolute paths; ffmpegPath() is what the player
// hands to the RTMP pipe device. Addresses in failure texts are redacted
// (stream keys and passwords left out).
//
// Threads: GUI thread only; cleanup and the time limit block for at most
// the stop wait (500 ms) while a killed yt-dlp ends.
class VideoStreamResolver : public QObject {
    Q_OBJECT
public:
    static constexpr int kYtDlpTimeoutMs = 20000;
    static constexpr int kStopWaitMs = 500;
    static constexpr qint64 kMaxOutputBytes = 32 * 1024 * 1024;

    explicit VideoStreamResolver(QObject* parent = nullptr);
    ~VideoStreamResolver() override;

    void resolve(const QString& url);
    static int classifyUrl(const QString& url);
    // The local file an address names ("file:" in any letter case and with
    // any number of slashes, or the path of an existing file), or empty.
    static QString localPath(const QString& url);
    void cleanup();

    QString ytDlpPath() const { return ytDlpPath_; }
    QString ffmpegPath() const { return ffmpegPath_; }
    // For tests: the yt-dlp time limit and the wait for a killed child.
    void setTimeLimits(int ytDlpMs, int stopWaitMs = kStopWaitMs);

signals:
    void resolving(QString statusMessage);
    void resolved(qln::ResolvedVideoSource source);
    void failed(QString errorMessage);

private slots:
    void onYtDlpFinished(int exitCode, QProcess::ExitStatus status);
    void onYtDlpError(QProcess::ProcessError error);
    void onYtDlpTimeout();

private:
    void emitResolved(const QString& url, int kind);
    void startYtDlp(const QString& url);
    void stopTimer();
    void stopChild();

    QString ytDlpPath_;
    QString ffmpegPath_;
    ChildProcess* process_ = nullptr;
    QTimer* timeoutTimer_ = nullptr;
    QString currentUrl_;
    int timeoutMs_ = kYtDlpTimeoutMs;
    int stopWaitMs_ = kStopWaitMs;
};

}  // namespace qln
