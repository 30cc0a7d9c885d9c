#include <signal.h>

#include <QFile>
#include <QProcess>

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
    return s.mid(s.lastIndexOf(')') + 2, 1) != "Z";
}

}  // namespace

class ProcessGroupTest : public QObject {
    Q_OBJECT
private slots:
    void killingTheChildKillsWhatItStarted();
    void killingAChildThatEndedIsHarmless();
};

void ProcessGroupTest::killingTheChildKillsWhatItStarted() {
    QProcess p;
    ProcessGroup::leadOwnGroup(p);
    // The shell starts a grandchild, as yt-dlp starts ffmpeg.
    p.start("/bin/sh", {"-c", "sleep 3599 & echo $!; wait"});
    QVERIFY(p.waitForReadyRead(10000));
    const qint64 grandchild = p.readLine().trimmed().toLongLong();
    QVERIFY(grandchild > 0 && running(grandchild));
    ProcessGroup::killGroup(p);
    QVERIFY(p.waitForFinished(5000));
    QVERIFY(qln::test::waitUntil([&] { return !running(grandchild); }));
}

void ProcessGroupTest::killingAChildThatEndedIsHarmless() {
    QProcess p;
    ProcessGroup::leadOwnGroup(p);
    p.start("/bin/true");
    QVERIFY(p.waitForFinished(5000));
    ProcessGroup::killGroup(p);
    QCOMPARE(p.exitCode(), 0);
}

QLN_TEST_MAIN(ProcessGroupTest)
#include "ProcessGroupTest.moc"
