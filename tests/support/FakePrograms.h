#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace qln::test {

// What one fake program does when it runs, in this order: writes the files,
// runs `script`, prints `out` and then the bytes of `outFile` and then `outBytes` zero
// bytes to standard output, prints `err` to standard error, and ends as
// `ending` says.
struct FakeBehaviour {
    enum Ending { Exit, Crash, Hang };

    QList<QPair<QString, QByteArray>> files;  // (absolute path, contents)
    // Shell lines run next (by /bin/sh, the run's arguments in "$@"), for a
    // fake whose answer depends on its arguments; an exit there ends the run.
    QByteArray script;
    QByteArray out;
    QString outFile;
    qint64 outBytes = 0;
    QByteArray err;
    int exitCode = 0;
    // Exit: with exitCode. Crash: killed by SIGSEGV (no core file).
    // Hang: sleeps for an hour, as its own process (killing it ends it).
    Ending ending = Exit;

    // The common ones: prints `out` and exits 0; never ends; crashes.
    static FakeBehaviour printing(const QByteArray& out);
    static FakeBehaviour hanging();
    static FakeBehaviour crashing();
};

// A folder of small executables standing in for outside programs (yt-dlp,
// ffmpeg, ssh, ...), put first on PATH while the object lives. Each fake
// records the arguments of every run and then behaves as the test set it.
// A fake may be set again between runs; a run that running() already counts
// keeps the behaviour it started with (one not yet counted may read either).
//
// Tests should end with QCOMPARE(fakes.running(), 0): it counts the runs
// that are still alive. The destructor restores PATH and kills any hanging
// run that is left.
class FakePrograms {
public:
    explicit FakePrograms(const QString& folderName = "fake-programs");
    ~FakePrograms();
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    QString dir() const { return dir_; }
    // Writes (or rewrites) the fake `name`; returns its absolute path.
    QString add(const QString& name, const FakeBehaviour& behaviour);
    // A file called `name` that cannot be run (no execute permission).
    QString addNotExecutable(const QString& name);
    // PATH becomes this folder alone, so real programs of the same names are
    // not found (until the destructor restores it).
    void hideSystemPrograms();

    // The argument lists of the runs of `name` so far, oldest first.
    QList<QStringList> calls(const QString& name) const;
    // Runs of any fake that have not ended yet.
    int running() const;
    // Whether run `run` of any fake (from 0, in the order running() came to
    // count them) has not ended yet.
    bool isRunning(int run) const;

private:
    QList<qint64> pids() const;
    bool alive(qint64 pid) const;

    QString dir_;
    QByteArray savedPath_;
    int dataFiles_ = 0;
};

}  // namespace qln::test
