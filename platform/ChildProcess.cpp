/*
 * Runs a child process and gathers its output and error streams in memory as Qt's ready-read
 * signals arrive. The constructor sets up the channels and the process group, so sendOutputTo()
 * has to come before startProgram(). takeOutput() and errorText() first drain what no signal has
 * delivered yet.
 */
#include "platform/ChildProcess.h"

#include <unistd.h>

#include "platform/ProcessGroup.h"

namespace qln {

ChildProcess::ChildProcess(qint64 outputCap, QObject* parent) : QProcess(parent), outputCap_(outputCap) {
    setProcessChannelMode(QProcess::SeparateChannels);
    ProcessGroup::prepare(*this);
    if (outputCap_ >= 0) connect(this, &QProcess::readyReadStandardOutput, this, &ChildProcess::collectOutput);
    connect(this, &QProcess::readyReadStandardError, this, &ChildProcess::collectError);
}

void ChildProcess::sendOutputTo(int fd) {
    setStandardOutputFile(QProcess::nullDevice());
    // Replaces the set-up of the constructor with one that also does this.
    // In the forked child, after QProcess set up its channels: only
    // async-signal-safe calls. dup2 leaves the copy open across exec.
    ProcessGroup::prepare(*this, [fd] { ::dup2(fd, STDOUT_FILENO); });
}

void ChildProcess::startProgram(const QString& program, const QStringList& args) {
    start(program, args, QIODevice::ReadWrite);
}

void ChildProcess::collectOutput() {
    // Read even after an overflow, so that dropped output does not pile up in QProcess's own
    // buffer.
    const QByteArray chunk = readAllStandardOutput();
    if (overflowed_) return;
    // Reaching the cap exactly is allowed. With a cap of 100, 90 bytes held and 20 arriving, all
    // 110 are dropped.
    if (output_.size() + chunk.size() > outputCap_) {
        overflowed_ = true;
        output_.clear();
        emit outputOverflow();
        return;
    }
    output_ += chunk;
}

void ChildProcess::collectError() {
    error_ += readAllStandardError();
    if (error_.size() > kErrorTailBytes) error_.remove(0, error_.size() - kErrorTailBytes);
}

QByteArray ChildProcess::takeOutput() {
    if (outputCap_ >= 0) collectOutput();
    return std::exchange(output_, QByteArray());
}

QString ChildProcess::errorText() {
    collectError();
    return QString::fromUtf8(error_).trimmed();
}

QString ChildProcess::errorMessage(const QString& program, const QString& path, QProcess::ProcessError error,
                                   const QString& crashedText) {
    if (error == QProcess::FailedToStart)
        return program + QString::fromUtf8(" failed to start \u2014 check path: ") + path;
    if (error == QProcess::Crashed) return crashedText;
    return program + QString(" process error (code %1)").arg(int(error));
}

void ChildProcess::stop(QObject* owner, int waitMs) {
    disconnect(this, nullptr, owner, nullptr);
    ProcessGroup::killGroup(*this);
    // The wait can itself emit finished(), which is why the owner is disconnected first.
    waitForFinished(waitMs);
    deleteLater();
}

}  // namespace qln
