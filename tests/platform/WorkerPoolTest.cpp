#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <memory>

#include "platform/WorkerPool.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using namespace qln;
using qln::test::waitUntil;

class WorkerPoolTest : public QObject {
    Q_OBJECT
private slots:
    void lanesRunOnTheirNamedThreads();
    void tasksOnOneLaneRunInOrderOneAtATime();
    void differentLanesOverlap();
    void outOfRangeLanesAreDropped();
    void shutdownDropsQueuedAndLaterTasks();  // last: the pool does not restart
};

void WorkerPoolTest::lanesRunOnTheirNamedThreads() {
    const QStringList expected{"qln-spectrum", "qln-waveform", "qln-ai", "qln-scanner",
                               "qln-video",    "qln-encoder",  "qln-general"};
    QMutex mutex;
    QStringList names(7);
    std::atomic<int> done{0};
    for (int i = 0; i < 7; ++i) {
        WorkerPool::instance().post(WorkerLane(i), [&, i] {
            {
                QMutexLocker lock(&mutex);
                names[i] = QThread::currentThread()->objectName();
            }
            ++done;  // after the unlock: the mutex dies with this test function
        });
    }
    QVERIFY(waitUntil([&] { return done == 7; }));
    QCOMPARE(names, expected);
}

void WorkerPoolTest::tasksOnOneLaneRunInOrderOneAtATime() {
    std::vector<int> order;  // touched only on the lane's thread until done
    std::atomic<int> active{0}, maxActive{0}, done{0};
    constexpr int kTasks = 200;
    for (int i = 0; i < kTasks; ++i) {
        WorkerPool::instance().post(WorkerLane::General, [&, i] {
            const int now = ++active;
            maxActive = std::max(maxActive.load(), now);
            if (i % 50 == 0) QThread::usleep(500);
            order.push_back(i);
            --active;
            ++done;
        });
    }
    QVERIFY(waitUntil([&] { return done == kTasks; }));
    QCOMPARE(maxActive.load(), 1);
    for (int i = 0; i < kTasks; ++i) QCOMPARE(order[size_t(i)], i);
}

void WorkerPoolTest::differentLanesOverlap() {
    // Each task waits for the other: only parallel lanes let both finish.
    std::atomic<int> arrived{0}, done{0};
    auto task = [&] {
        ++arrived;
        QElapsedTimer t;
        t.start();
        while (arrived < 2 && t.elapsed() < 5000) QThread::usleep(100);
        if (arrived >= 2) ++done;
    };
    WorkerPool::instance().post(WorkerLane::Ai, task);
    WorkerPool::instance().post(WorkerLane::Video, task);
    QVERIFY(waitUntil([&] { return done == 2; }, 6000));
}

void WorkerPoolTest::outOfRangeLanesAreDropped() {
    std::atomic<int> ran{0};
    WorkerPool::instance().post(WorkerLane(7), [&] { ++ran; });
    WorkerPool::instance().post(WorkerLane(-1), [&] { ++ran; });
    WorkerPool::instance().post(WorkerLane(1000), [&] { ++ran; });
    std::atomic<bool> fence{false};
    WorkerPool::instance().post(WorkerLane::General, [&] { fence = true; });
    QVERIFY(waitUntil([&] { return fence.load(); }));
    QCOMPARE(ran.load(), 0);
}

void WorkerPoolTest::shutdownDropsQueuedAndLaterTasks() {
    std::atomic<bool> started{false}, release{false};
    std::atomic<int> queuedRan{0};
    WorkerPool::instance().post(WorkerLane::Scanner, [&] {
        started = true;
        while (!release) QThread::usleep(100);
    });
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> heldByQueued = held;
    WorkerPool::instance().post(WorkerLane::Scanner, [&, held = std::move(held)] { ++queuedRan; });
    QVERIFY(waitUntil([&] { return started.load(); }));

    // Let the busy task finish shortly after shutdown starts waiting for it.
    std::thread releaser([&] {
        QThread::msleep(100);
        release = true;
    });
    QElapsedTimer timer;
    timer.start();
    WorkerPool::instance().shutdown();
    releaser.join();
    // Idle lanes stop at once; only the busy one was waited for.
    QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(queuedRan.load(), 0);
    // The dropped task is destroyed by shutdown, not kept until exit: whatever
    // it holds (a waiter's flag) is released now.
    QVERIFY(heldByQueued.expired());

    std::atomic<int> lateRan{0};
    for (int i = 0; i < 7; ++i) WorkerPool::instance().post(WorkerLane(i), [&] { ++lateRan; });
    QTest::qWait(100);
    QCOMPARE(lateRan.load(), 0);
}

QLN_TEST_MAIN(WorkerPoolTest)
#include "WorkerPoolTest.moc"
