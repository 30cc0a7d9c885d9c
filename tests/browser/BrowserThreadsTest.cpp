#include <QThread>

#include <atomic>
#include <thread>

#include "browser/PoolJob.h"
#include "browser/YpDatabase.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using namespace qln;
using namespace qln::test;

namespace {

// A list whose every station carries its generation, so a read can tell a
// whole list from a mixture.
QList<YpStation> generation(int gen, int size) {
    QList<YpStation> list;
    for (int i = 0; i < size; ++i) {
        YpStation s;
        s.name = QString("Station %1").arg(i, 5, 10, QChar('0'));
        s.url = QString("http://s.test/%1").arg(i);
        s.genre = QString("gen%1").arg(gen);
        s.bitrate = 128;
        list.append(s);
    }
    return list;
}

}  // namespace

class BrowserThreadsTest : public QObject {
    Q_OBJECT
private slots:
    void readsNeverSeeAPartialReplacement();
    void completionRunsOnTheContextThreadUnlessItIsGone();
    void droppedJobsReleaseTheirWaiters();  // last: shuts the pool down
};

void BrowserThreadsTest::readsNeverSeeAPartialReplacement() {
    YpDatabase db;
    QVERIFY(db.open(TestEnvironment::makeDir("threads") + "/ypdb.db"));
    QVERIFY(db.replaceStations(generation(0, 300), "xiph"));
    QList<PoolJob> jobs;
    for (int gen = 1; gen <= 20; ++gen) {
        const int size = gen % 2 ? 700 : 300;
        jobs.append(PoolJob::post(WorkerLane::General,
                                  [&db, list = generation(gen, size)] { db.replaceStations(list, "xiph"); }));
    }
    int reads = 0;
    int lastGen = 0;
    while (!jobs.last().isFinished()) {
        const QList<YpStation> list = db.loadStations("xiph");
        ++reads;
        QVERIFY(!list.isEmpty());
        const QString genre = list.first().genre;
        const int gen = genre.mid(3).toInt();
        QCOMPARE(list.size(), gen == 0 || gen % 2 == 0 ? 300 : 700);
        for (const YpStation& s : list) QCOMPARE(s.genre, genre);
        // Replacements land in the order they were queued.
        QVERIFY(gen >= lastGen);
        lastGen = gen;
    }
    for (const PoolJob& job : jobs) {
        QVERIFY(job.wait(10000));
        QVERIFY(job.hasRun());
    }
    QCOMPARE(db.loadStations("xiph").first().genre, QString("gen20"));
    QVERIFY(reads > 0);
}

void BrowserThreadsTest::completionRunsOnTheContextThreadUnlessItIsGone() {
    QObject context;
    QThread* doneOn = nullptr;
    std::atomic<QThread*> ranOn{nullptr};
    PoolJob job = PoolJob::post(
        WorkerLane::General, [&] { ranOn = QThread::currentThread(); }, &context,
        [&] { doneOn = QThread::currentThread(); });
    QVERIFY(job.wait(5000));
    QVERIFY(waitUntil([&] { return doneOn != nullptr; }));
    QCOMPARE(doneOn, QThread::currentThread());
    QVERIFY(ranOn.load() != QThread::currentThread());

    std::atomic<bool> release{false};
    bool lateDone = false;
    auto* gone = new QObject;
    PoolJob slow = PoolJob::post(
        WorkerLane::General,
        [&] {
            while (!release) QThread::usleep(100);
        },
        gone, [&] { lateDone = true; });
    delete gone;
    release = true;
    QVERIFY(slow.wait(5000));
    QTest::qWait(50);
    QVERIFY(!lateDone);
}

void BrowserThreadsTest::droppedJobsReleaseTheirWaiters() {
    std::atomic<bool> started{false}, release{false};
    PoolJob busy = PoolJob::post(WorkerLane::General, [&] {
        started = true;
        while (!release) QThread::usleep(100);
    });
    std::atomic<bool> queuedRan{false};
    PoolJob queued = PoolJob::post(WorkerLane::General, [&] { queuedRan = true; });
    QVERIFY(waitUntil([&] { return started.load(); }));
    QVERIFY(!queued.wait(50));

    // Released well after shutdown has stopped the lane (a slower build takes
    // longer to stop the lanes before it), so the queued job can only be
    // dropped, never run: by the stopped lane if the release comes within
    // shutdown's wait (up to 3 s), else with the lane's queue after it.
    std::thread releaser([&] {
        QThread::msleep(scaledMs(1000));
        release = true;
    });
    WorkerPool::instance().shutdown();
    releaser.join();
    QVERIFY(busy.wait(0));
    QVERIFY(busy.hasRun());
    // The queued job will never run: its waiter is released, not left hanging.
    QVERIFY(queued.wait(1000));
    QVERIFY(!queued.hasRun());
    QVERIFY(!queuedRan);
    // Posted after the pool stopped: finished at once, never run.
    PoolJob late = PoolJob::post(WorkerLane::General, [] {});
    QVERIFY(late.wait(0));
    QVERIFY(!late.hasRun());
}

QLN_TEST_MAIN(BrowserThreadsTest)
#include "BrowserThreadsTest.moc"
