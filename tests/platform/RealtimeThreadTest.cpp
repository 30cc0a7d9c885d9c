// The output thread's request for real-time scheduling: an ordinary thread
// is raised where the system allows it, and a thread that already runs
// real-time, as a sound server's client library or rtkit leaves it (often
// with reset-on-fork, which the kernel reports within the policy), keeps its
// policy and priority. Each case runs on a thread of its own, so the test's
// own threads stay ordinary.
#include <QtTest>

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/RealtimeThread.h"
#include "support/TestMain.h"

using namespace qln;

namespace {

struct Seen {
    bool set = true;  // the case's starting policy was granted
    QString refusal;
    bool result = false;
    int policy = -1;
    int priority = -1;
};

// On a new thread: sets `policy` at `priority` first (SCHED_OTHER: leaves it
// ordinary), asks for real-time at `asked`, and reports what the thread runs at.
Seen runOnThread(int policy, int priority, int asked) {
    Seen seen;
    std::thread t([&] {
        if (policy != SCHED_OTHER) {
            sched_param param{};
            param.sched_priority = priority;
            if (sched_setscheduler(0, policy, &param) != 0) {
                seen.set = false;
                seen.refusal = QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
        }
        seen.result = makeCurrentThreadRealtime(asked);
        seen.policy = sched_getscheduler(0);
        sched_param now{};
        sched_getparam(0, &now);
        seen.priority = now.sched_priority;
    });
    t.join();
    return seen;
}

}  // namespace

class RealtimeThreadTest : public QObject {
    Q_OBJECT
private slots:
    void alreadyRealtimeIsKept_data();
    void alreadyRealtimeIsKept();
    void ordinaryThreadIsRaised();
};

void RealtimeThreadTest::alreadyRealtimeIsKept_data() {
    QTest::addColumn<int>("policy");
    QTest::addColumn<int>("priority");
    QTest::newRow("FIFO 50") << int(SCHED_FIFO) << 50;
    QTest::newRow("FIFO 50, reset on fork") << int(SCHED_FIFO | SCHED_RESET_ON_FORK) << 50;
    QTest::newRow("RR 20") << int(SCHED_RR) << 20;
    QTest::newRow("RR 20, reset on fork") << int(SCHED_RR | SCHED_RESET_ON_FORK) << 20;
    // Below what is asked for: still left as it is.
    QTest::newRow("FIFO 1, reset on fork") << int(SCHED_FIFO | SCHED_RESET_ON_FORK) << 1;
}

void RealtimeThreadTest::alreadyRealtimeIsKept() {
    QFETCH(int, policy);
    QFETCH(int, priority);
    const Seen seen = runOnThread(policy, priority, 4);
    if (!seen.set) QSKIP(qPrintable("no real-time rights to set the thread up: " + seen.refusal));
    QVERIFY(seen.result);
    QCOMPARE(seen.policy, policy);
    QCOMPARE(seen.priority, priority);
}

void RealtimeThreadTest::ordinaryThreadIsRaised() {
    const Seen seen = runOnThread(SCHED_OTHER, 0, 4);
    if (!seen.result) {
        // Refused: the thread stays as it was.
        QCOMPARE(seen.policy, int(SCHED_OTHER));
        QSKIP("the system grants this user no real-time scheduling");
    }
    QCOMPARE(seen.policy, int(SCHED_FIFO | SCHED_RESET_ON_FORK));
    QCOMPARE(seen.priority, 4);
}

QLN_TEST_MAIN(RealtimeThreadTest)
#include "RealtimeThreadTest.moc"
