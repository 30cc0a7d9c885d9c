/*
 * Starts real processes and checks how they end: a group kill must reach grandchildren and leave a
 * finished child's result alone, and a child must not outlive an owner that crashes. Another case
 * checks the directory a child starts in. Processes that are not direct children cannot be waited
 * for through QProcess, so their state is polled in /proc by pid.
 */
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include "platform/AppPaths.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessGroup.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using qln::ProcessGroup;

namespace {

// Alive and not a zombie.
bool running(qint64 pid) {
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray s = stat.readAll();
    // The line reads like "42 (sleep) S 1 ...", and the name in brackets may itself hold spaces or
    // brackets. Searching for the last bracket and skipping two characters therefore lands on the
    // state letter.
    return s.mid(s.lastIndexOf(')') + 2, 1) != "Z";
}

}  // namespace

class ProcessGroupTest : public QObject {
    Q_OBJECT
private slots:
    void killingTheChildKillsWhatItStarted();
    void killingAChildThatEndedIsHarmless();
    void childStartsInTheApplicationDirectory();
    void childEndsWhenTheProgramDies();
};

void ProcessGroupTest::killingTheChildKillsWhatItStarted() {
    QProcess p;
    ProcessGroup::prepare(p);
    // The shell starts a grandchild, as yt-dlp starts ffmpeg.
    p.start("/bin/sh", {"-c", "sleep 3599 & echo $!; wait"});
    // The shell prints the pid of its background job and then waits, so once a line arrives the
    // grandchild exists and both processes are alive.
    QVERIFY(p.waitForReadyRead(10000));
    const qint64 grandchild = p.readLine().trimmed().toLongLong();
    QVERIFY(grandchild > 0 && running(grandchild));
    ProcessGroup::killGroup(p);
    QVERIFY(p.waitForFinished(5000));
    // The finished shell says nothing about the grandchild, whose death is seen only through its
    // pid.
    QVERIFY(qln::test::waitUntil([&] { return !running(grandchild); }));
}

void ProcessGroupTest::killingAChildThatEndedIsHarmless() {
    QProcess p;
    ProcessGroup::prepare(p);
    p.start("/bin/true");
    QVERIFY(p.waitForFinished(5000));
    // QProcess reports pid 0 once the child has ended, and a signal sent to group 0 would hit the
    // test's own group.
    ProcessGroup::killGroup(p);
    QCOMPARE(p.exitCode(), 0);
}

void ProcessGroupTest::childStartsInTheApplicationDirectory() {
    // Never in the folder the program was started from, where a program
    // could find a configuration (yt-dlp.conf) someone left there.
    const QString started = qln::test::TestEnvironment::makeDir("started-here");
    const QString saved = QDir::currentPath();
    QDir::setCurrent(started);
    qln::ChildProcess child(1024, nullptr);
    child.startProgram("/bin/pwd", {});
    QVERIFY(child.waitForFinished(10000));
    QDir::setCurrent(saved);
    QCOMPARE(QString::fromUtf8(child.takeOutput()).trimmed(), qln::AppPaths::appDir());
}

void ProcessGroupTest::childEndsWhenTheProgramDies() {
    QProcess owner;
    owner.start(CHILD_OWNER, {});
    QVERIFY(owner.waitForFinished(20000));
    QCOMPARE(owner.exitStatus(), QProcess::CrashExit);
    const qint64 child = owner.readAllStandardOutput().trimmed().toLongLong();
    QVERIFY(child > 0);
    // Set up only after the pid is known to be positive, since kill() treats zero and negative
    // values as groups. It runs even when the check below fails and returns, so no child is left
    // behind.
    const auto noOrphan = qScopeGuard([child] {
        if (running(child)) ::kill(pid_t(child), SIGKILL);
    });
    QVERIFY(qln::test::waitUntil([&] { return !running(child); }));
}

QLN_TEST_MAIN(ProcessGroupTest)
#include "ProcessGroupTest.moc"
