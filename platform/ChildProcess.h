#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace qln {

// One outside program (yt-dlp, ffmpeg, ssh) run by the resolvers, the pipe
// device and the SFTP test, set up as ProcessGroup says: started in the
// application directory, leading a process group of its own (stopping it
// also stops what it started, yt-dlp's ffmpeg), killed when the program
// dies. Standard output is collected as it arrives up to a cap (or left to
// the owner), and only the last kErrorTailBytes of standard error are kept,
// so a chatty or runaway child cannot grow memory without bound.
//
// Threads: the thread that owns it (the GUI thread).
class ChildProcess : public QProcess {
    Q_OBJECT
public:
    static constexpr qint64 kErrorTailBytes = 64 * 1024;
    // outputCap: the most standard output kept; past it outputOverflow is
    // emitted once and the rest is dropped. A negative cap collects nothing:
    // the owner reads standard output itself.
    ChildProcess(qint64 outputCap, QObject* parent);

    // Before the start: the child's standard output is `fd` (the write end
    // of a pipe the owner made and reads itself, see ChildOutputPipe)
    // instead of a pipe of QProcess's; readyReadStandardOutput never comes.
    void sendOutputTo(int fd);
    // Starts `program` (an absolute path) with `args`, read-write.
    void startProgram(const QString& program, const QStringList& args);
    // What was collected of standard output, the unread rest included.
    QByteArray takeOutput();
    // The kept tail of standard error, decoded as UTF-8 and trimmed.
    QString errorText();

    // The text for a process error of `program` started from `path`:
    // "<program> failed to start — check path: <path>", `crashedText`, or
    // "<program> process error (code N)".
    static QString errorMessage(const QString& program, const QString& path, QProcess::ProcessError error,
                                const QString& crashedText);

    // The way every owner stops its child: disconnect everything from
    // `owner`, kill the group, wait for the end for at most waitMs, release
    // with deleteLater. Late signals of the child never reach the owner.
    void stop(QObject* owner, int waitMs);

signals:
    void outputOverflow();

private:
    void collectOutput();
    void collectError();

    qint64 outputCap_;
    QByteArray output_;
    QByteArray error_;
    bool overflowed_ = false;
};

}  // namespace qln
