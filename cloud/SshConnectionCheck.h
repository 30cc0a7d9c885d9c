#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include "cloud/SftpConnection.h"

namespace qln {

class ChildProcess;

// One run of the SFTP connection test: the system's ssh client (through
// sshpass for a password login) logs in with CloudSyncScanner's test
// arguments and runs an echo of a marker, which must come back.
//
// The test runs in the event loop and never blocks its thread: finished()
// reports once, also for a test refused before anything is started (then in
// the next pass of the event loop). What ssh prints is read as it comes and
// not kept: standard output is only searched for the marker, and only the
// last ChildProcess::kErrorTailBytes of standard error are kept for the
// message. cancel() or destroying the check ends a running ssh.
//
// Threads: the thread that owns it (the GUI thread).
class SshConnectionCheck : public QObject {
    Q_OBJECT
public:
    // The longest the test waits for ssh.
    static constexpr int kTimeoutMs = 12000;

    explicit SshConnectionCheck(QObject* parent = nullptr);
    ~SshConnectionCheck() override;

    // Starts a test, ending one still running without a report. Only host,
    // port, username, authType, keyPath and password are read.
    void start(const SftpConnection& connection, int timeoutMs = kTimeoutMs);
    bool isRunning() const { return running_; }
    // Ends a running test; finished() does not come.
    void cancel();

signals:
    // Empty on success, else what failed.
    void finished(const QString& result);

private:
    void finishLater(const QString& result);
    void onOutput();
    void onExit(int exitCode, QProcess::ExitStatus status);
    void onError(QProcess::ProcessError error);
    void report(const QString& result);
    void stopChild();

    ChildProcess* child_ = nullptr;
    QTimer timer_;
    QString host_;
    QString program_;
    QByteArray outputTail_;  // the end of the last chunk, for a marker cut in two
    bool markerSeen_ = false;
    bool running_ = false;
    quint64 run_ = 0;
};

}  // namespace qln
