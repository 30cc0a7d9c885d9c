// Waiting reads of the ffmpeg pipe device, as the media back-end makes them
// from its own thread while ffmpeg's bytes arrive on the device's thread.
// Also run under ThreadSanitizer.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <atomic>
#include <thread>

#include "browser/RtmpIoDevice.h"
#include "support/FakePrograms.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using qln::RtmpIoDevice;
using qln::test::FakeBehaviour;
using qln::test::FakePrograms;
using qln::test::waitUntil;

namespace {

FakeBehaviour printingThen(qint64 bytes, FakeBehaviour::Ending ending) {
    FakeBehaviour b;
    b.outBytes = bytes;
    b.ending = ending;
    return b;
}

}  // namespace

class RtmpIoDeviceWaitTest : public QObject {
    Q_OBJECT
private slots:
    void backEndThreadWaitsForEveryByte() {
        FakePrograms fakes;
        constexpr qint64 kBytes = 3 * 1024 * 1024;
        RtmpIoDevice d("rtmp://host/live/key", fakes.add("ffmpeg", printingThen(kBytes, FakeBehaviour::Hang)));
        d.setReadWait(10000);
        QVERIFY(d.open(QIODevice::ReadOnly));
        std::atomic<qint64> got{0};
        std::atomic<bool> failed{false};
        std::thread reader([&] {
            QByteArray chunk(32768, Qt::Uninitialized);
            while (got < kBytes) {
                const qint64 n = d.read(chunk.data(), chunk.size());
                if (n <= 0) {  // an empty read would end the back-end's stream
                    failed = true;
                    return;
                }
                got += n;
            }
        });
        const bool done = waitUntil([&] { return got >= kBytes || failed; }, 20000);
        if (!done) d.interruptReads();
        reader.join();
        QVERIFY(done);
        QVERIFY(!failed);
        QCOMPARE(got.load(), kBytes);
        QVERIFY(!d.atEnd());  // ffmpeg still runs: more may come

        // Stopping lets a waiting reader go at once, with a failed read.
        QElapsedTimer waited;
        qint64 last = 0;
        std::thread late([&] {
            char byte;
            waited.start();
            last = d.read(&byte, 1);
        });
        QTest::qWait(100);
        d.interruptReads();
        late.join();
        QCOMPARE(last, qint64(-1));
        QVERIFY(waited.elapsed() < 5000);
        d.close();
        QCOMPARE(fakes.running(), 0);
    }

    void ownThreadPumpsFfmpegsOutput() {
        FakePrograms fakes;
        RtmpIoDevice d("rtmp://host/live/key", fakes.add("ffmpeg", printingThen(4096, FakeBehaviour::Exit)));
        d.setReadWait(10000);
        d.setGuiWait(10000);  // a slow machine may start the fake late
        QVERIFY(d.open(QIODevice::ReadOnly));
        // No event loop has run: the read itself takes ffmpeg's bytes in.
        QByteArray all;
        while (all.size() < 4096) {
            const QByteArray more = d.read(100000);
            if (more.isEmpty()) break;  // never an empty read while ffmpeg runs
            all += more;
        }
        QCOMPARE(all.size(), 4096);
        QVERIFY(waitUntil([&] { return d.atEnd(); }));
        QCOMPARE(d.read(1), QByteArray());  // ended and drained: no wait
    }

    // A quiet ffmpeg fails a waiting read once the wait is over. On the
    // device's own thread (the window's) that is a moment, however long the
    // read wait, and reads that follow before the thread runs its events
    // again share that moment instead of each waiting anew.
    void quietFfmpegFailsTheReadAfterTheWait() {
        FakePrograms fakes;
        RtmpIoDevice d("rtmp://host/live/key", fakes.add("ffmpeg", FakeBehaviour::hanging()));
        d.setReadWait(5000);
        QVERIFY(d.open(QIODevice::ReadOnly));
        QVERIFY(!d.atEnd());
        QElapsedTimer t;
        t.start();
        char byte;
        QCOMPARE(d.read(&byte, 1), qint64(-1));
        const qint64 first = t.elapsed();
        QVERIFY2(first >= RtmpIoDevice::kGuiWaitMs - 20 && first < qln::test::scaledMs(1000),
                 qPrintable(QString::number(first)));
        t.restart();
        for (int i = 0; i < 5; ++i) QCOMPARE(d.read(&byte, 1), qint64(-1));
        QVERIFY2(t.elapsed() < qln::test::scaledMs(100), qPrintable(QString::number(t.elapsed())));
        QCoreApplication::processEvents();
        t.restart();
        QCOMPARE(d.read(&byte, 1), qint64(-1));
        QVERIFY2(t.elapsed() >= RtmpIoDevice::kGuiWaitMs - 20, qPrintable(QString::number(t.elapsed())));

        // The back-end's thread waits the whole read wait.
        d.setReadWait(400);
        qint64 other = 0;
        qint64 got = 0;
        std::thread reader([&] {
            QElapsedTimer w;
            w.start();
            char b;
            got = d.read(&b, 1);
            other = w.elapsed();
        });
        reader.join();
        QCOMPARE(got, qint64(-1));
        QVERIFY2(other >= 350, qPrintable(QString::number(other)));

        // Without a wait the device answers 0 at once, as before.
        RtmpIoDevice plain("rtmp://host/live/key", fakes.add("ffmpeg", FakeBehaviour::hanging()));
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QCOMPARE(plain.read(&byte, 1), qint64(0));
        d.close();
        plain.close();
        QCOMPARE(fakes.running(), 0);
    }
};

QLN_TEST_MAIN(RtmpIoDeviceWaitTest)
#include "RtmpIoDeviceWaitTest.moc"
