// The ring between a decoder and the audio callback: every sample arrives
// once and in order across threads, and a flush drops exactly what was
// written before it, whether the consumer is running or not.
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "audio/RingBuffer.h"
#include "support/TestMain.h"

class RingBufferTest : public QObject {
    Q_OBJECT
private slots:
    void wrapsAroundAndKeepsOrder();
    void concurrentTransferLosesNothing();
    void flushWhileConsumerStoppedIsImmediate();
    void flushWhileConsumerRunsDropsOnlyOldAudio();
};

void RingBufferTest::wrapsAroundAndKeepsOrder() {
    RingBuffer ring(2);
    QCOMPARE(ring.capacity(), int64_t(352800));
    std::vector<float> block(100000), out(100000);
    float next = 0, expect = 0;
    for (int round = 0; round < 10; ++round) {  // 1,000,000 samples through a 352,800 ring
        for (float& v : block) v = next++;
        QCOMPARE(ring.write(block.data(), block.size()), block.size());
        QCOMPARE(ring.read(out.data(), out.size()), out.size());
        for (float v : out) QCOMPARE(v, expect++);
    }
    // A full ring takes nothing more.
    std::vector<float> big(size_t(ring.capacity()) + 10, 1.0f);
    QCOMPARE(ring.write(big.data(), big.size()), size_t(ring.capacity()));
    QCOMPARE(ring.freeSamples(), int64_t(0));
    QCOMPARE(ring.write(big.data(), 2), size_t(0));
}

void RingBufferTest::concurrentTransferLosesNothing() {
    RingBuffer ring(2);
    constexpr size_t kTotal = 4'000'000;
    std::atomic<bool> failed{false};
    std::thread producer([&] {
        std::vector<float> block(777 * 2);
        size_t sent = 0;
        while (sent < kTotal) {
            const size_t n = std::min(block.size(), kTotal - sent);
            for (size_t i = 0; i < n; ++i) block[i] = float(sent + i);
            size_t done = 0;
            while (done < n) {
                done += ring.write(block.data() + done, n - done);
                if (done < n) std::this_thread::yield();
            }
            sent += n;
        }
    });
    std::vector<float> out(1024 * 2);
    size_t got = 0;
    while (got < kTotal && !failed) {
        const size_t n = ring.read(out.data(), out.size());
        for (size_t i = 0; i < n; ++i)
            if (out[i] != float(got + i)) failed = true;
        got += n;
        if (n == 0) std::this_thread::yield();
    }
    producer.join();
    QVERIFY(!failed);
    QCOMPARE(got, kTotal);
}

void RingBufferTest::flushWhileConsumerStoppedIsImmediate() {
    RingBuffer ring(2);
    std::vector<float> a(1000, 1.0f), b(500, 2.0f), out(2000);
    ring.write(a.data(), a.size());
    ring.requestFlush();
    QCOMPARE(ring.available(), int64_t(0));  // the pending flush already counts
    ring.honourFlush();
    QCOMPARE(ring.freeSamples(), ring.capacity());
    ring.write(b.data(), b.size());
    QCOMPARE(ring.read(out.data(), out.size()), b.size());
    QCOMPARE(out[0], 2.0f);
}

void RingBufferTest::flushWhileConsumerRunsDropsOnlyOldAudio() {
    // The consumer keeps reading on its own thread; the control thread stops
    // the producer, flushes and starts a new producer with different values.
    // After the first new value the consumer must never see an old one.
    RingBuffer ring(2);
    std::atomic<bool> stopConsumer{false}, sawOldAfterNew{false}, sawNew{false};
    std::thread consumer([&] {
        std::vector<float> out(256);
        while (!stopConsumer) {
            const size_t n = ring.read(out.data(), out.size());
            for (size_t i = 0; i < n; ++i) {
                if (out[i] == 2.0f)
                    sawNew = true;
                else if (sawNew)
                    sawOldAfterNew = true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::vector<float> oldBlock(4096, 1.0f), newBlock(4096, 2.0f);
    for (int i = 0; i < 50; ++i) ring.write(oldBlock.data(), oldBlock.size());  // producer 1, then stopped
    ring.requestFlush();
    for (int i = 0; i < 20; ++i) {  // producer 2
        size_t done = 0;
        while (done < newBlock.size()) done += ring.write(newBlock.data() + done, newBlock.size() - done);
    }
    QTRY_VERIFY_WITH_TIMEOUT(ring.available() == 0, 5000);
    stopConsumer = true;
    consumer.join();
    QVERIFY(sawNew);
    QVERIFY(!sawOldAfterNew);
}

QLN_TEST_MAIN(RingBufferTest)
#include "RingBufferTest.moc"
