/*
 * Tests an SFTP login by running ssh with a remote echo of a marker and reporting the outcome once
 * through the finished signal, where an empty text means success. start first checks the login
 * details and finds the programs; a refusal there is posted to the event loop, while a started
 * child is followed through its output, exit and error signals and a timer. All outcomes meet in
 * report, which ends the run before it emits. A run number, raised by cancel, keeps a posted
 * result of an earlier run from being delivered.
 */
#include "cloud/SshConnectionCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include "cloud/CloudSyncScanner.h"
#include "platform/ChildProcess.h"
#include "platform/ProgramSearch.h"

namespace qln {

namespace {
const QByteArray kMarker = QByteArrayLiteral("__quillon_ok__");
// A killed ssh ends at once; this only bounds a child that does not.
constexpr int kStopWaitMs = 1000;
}  // namespace

SshConnectionCheck::SshConnectionCheck(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { report(QStringLiteral("Timeout connecting to ") + host_); });
}

SshConnectionCheck::~SshConnectionCheck() {
    cancel();
}

// Ends the current run without emitting finished. Raising the run number makes a result still
// waiting in the event queue stale.
void SshConnectionCheck::cancel() {
    ++run_;
    running_ = false;
    timer_.stop();
    stopChild();
}

void SshConnectionCheck::stopChild() {
    if (!child_) return;
    // The member is cleared before the stop, so a signal of the child that arrives meanwhile finds
    // null and its handler returns.
    std::exchange(child_, nullptr)->stop(this, kStopWaitMs);
}

// Posts the result so that finished is emitted after start has returned. If start is called again
// before the post is handled, say run 4 has become run 5, the post still carries 4 and is dropped.
void SshConnectionCheck::finishLater(const QString& result) {
    running_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, run = run_, result] {
            if (run == run_ && running_) report(result);
        },
        Qt::QueuedConnection);
}

void SshConnectionCheck::start(const SftpConnection& connection, int timeoutMs) {
    cancel();
    host_ = connection.host;
    markerSeen_ = false;
    outputTail_.clear();
    if (!SftpConnection::isSafeLoginPart(connection.host)) {
        finishLater(QStringLiteral(
            "Invalid host name: it must not be empty, begin with \"-\" or hold spaces or control characters."));
        return;
    }
    if (!SftpConnection::isSafeLoginPart(connection.username)) {
        finishLater(QStringLiteral(
            "Invalid user name: it must not be empty, begin with \"-\" or hold spaces or control characters."));
        return;
    }
    if (connection.authType != Password && !connection.keyPath.isEmpty()) {
        // ssh drops a key file it cannot read and tries its default keys
        // instead: the test would stand for a login other than the one given.
        QString path = connection.keyPath;
        // mid(1) keeps the slash, so "~/k" becomes the home folder plus "/k". Only this check uses
        // the expanded path; ssh is given the path as stored.
        if (path.startsWith(QLatin1String("~/"))) path = QDir::homePath() + path.mid(1);
        const QFileInfo key(path);
        if (!key.isFile() || !key.isReadable()) {
            finishLater(QStringLiteral("The key file cannot be read: %1").arg(connection.keyPath));
            return;
        }
    }
    // The echo follows the destination, so ssh runs it on the server: the marker comes back only
    // if the login let a command run.
    const QStringList args = CloudSyncScanner::sshTestArguments(connection) << "echo " + QString::fromLatin1(kMarker);
    const QString ssh = ProgramSearch::inPath(QStringLiteral("ssh"));
    if (ssh.isEmpty()) {
        finishLater(QStringLiteral("Could not start ssh: no ssh client was found on PATH."));
        return;
    }

    program_ = ssh;
    QStringList programArgs = args;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (connection.authType == Password && !connection.password.isEmpty()) {
        const QString sshpass = ProgramSearch::inPath(QStringLiteral("sshpass"));
        if (sshpass.isEmpty()) {
            finishLater(QStringLiteral("Password auth requires sshpass. Consider using SSH key auth instead."));
            return;
        }
        // The password travels in the environment only, never on the command line.
        env.insert(QStringLiteral("SSHPASS"), connection.password);
        program_ = sshpass;
        programArgs = QStringList{QStringLiteral("-e"), ssh} + args;
    }

    // Standard output is searched here as it arrives, never collected.
    child_ = new ChildProcess(-1, this);
    child_->setStandardInputFile(QProcess::nullDevice());
    child_->setProcessEnvironment(env);
    connect(child_, &QProcess::readyReadStandardOutput, this, &SshConnectionCheck::onOutput);
    connect(child_, &QProcess::finished, this, &SshConnectionCheck::onExit);
    connect(child_, &QProcess::errorOccurred, this, &SshConnectionCheck::onError);
    // Set before the start, since a failure to start may be reported from within startProgram; a
    // timer started after that would fire for a run already over.
    running_ = true;
    timer_.start(timeoutMs);
    child_->startProgram(program_, programArgs);
}

void SshConnectionCheck::onOutput() {
    if (!child_) return;
    const QByteArray chunk = outputTail_ + child_->readAllStandardOutput();
    if (chunk.contains(kMarker)) markerSeen_ = true;
    // The marker has 14 bytes, so the last 13 are kept: if one read ends in "__quillon" and the
    // next begins with "_ok__", the joined text still holds it.
    outputTail_ = chunk.right(kMarker.size() - 1);
}

void SshConnectionCheck::onExit(int exitCode, QProcess::ExitStatus status) {
    if (!child_) return;
    // Takes in what is still unread, so a marker that arrived just before the exit counts.
    onOutput();
    if (status == QProcess::NormalExit && exitCode == 0) {
        report(markerSeen_ ? QString() : QStringLiteral("Unexpected response from server"));
        return;
    }
    const QString err = child_->errorText();
    if (!err.isEmpty()) {
        report(err);
    } else if (status != QProcess::NormalExit) {
        report(QStringLiteral("The connection test ended abnormally (%1 crashed).").arg(program_));
    } else {
        report(QStringLiteral("The connection test failed: %1 exited with status %2 and no message.")
                   .arg(QFileInfo(program_).fileName(), QString::number(exitCode)));
    }
}

void SshConnectionCheck::onError(QProcess::ProcessError error) {
    // A crash is reported by the exit that follows it.
    if (error != QProcess::FailedToStart || !child_) return;
    // A program that never started sends no finished signal, so this is where that case is
    // reported.
    report(QStringLiteral("Could not start %1: %2").arg(program_, child_->errorString()));
}

void SshConnectionCheck::report(const QString& result) {
    running_ = false;
    timer_.stop();
    stopChild();
    // Emitted last, with the run closed and the child released, so a slot may call start again at
    // once.
    emit finished(result);
}

}  // namespace qln
