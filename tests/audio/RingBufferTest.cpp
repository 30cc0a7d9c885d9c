// The ring between a decoder and the audio callback: every sample arrives
// once and in order across threads, a flush drops exactly what was written
// before it, whether the consumer is running or not, and a cut plays its lead
// of the old audio whole before the new. A rewind takes the consumer back
// over what it read, within the replay reserve the producer leaves alone and
// never into audio a flush dropped.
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
    void cutPlaysItsLeadThenTheNewAudio();
    void cutWhileConsumerRunsKeepsOrder();
    void rewindReplaysWithinTheReserve();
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

void RingBufferTest::cutPlaysItsLeadThenTheNewAudio() {
    RingBuffer ring(1);
    std::vector<float> old(1000), fresh(500, -1.0f), out(1000);
    for (size_t i = 0; i < old.size(); ++i) old[i] = float(i);
    ring.write(old.data(), old.size());
    QCOMPARE(ring.read(out.data(), 100), size_t(100));
    QCOMPARE(ring.requestCut(200), uint64_t(300));
    QCOMPARE(ring.available(), int64_t(200));  // the lead only
    // The new producer writes behind the old audio while the lead plays.
    QCOMPARE(ring.write(fresh.data(), fresh.size()), fresh.size());
    QCOMPARE(ring.available(), int64_t(700));
    QCOMPARE(ring.read(out.data(), 150), size_t(150));
    QCOMPARE(out[0], 100.0f);
    QCOMPARE(out[149], 249.0f);
    // One block crosses the cut: the rest of the lead, then the new audio.
    QCOMPARE(ring.read(out.data(), 1000), size_t(550));
    QCOMPARE(out[49], 299.0f);
    QCOMPARE(out[50], -1.0f);
    QCOMPARE(out[549], -1.0f);
    QCOMPARE(ring.freeSamples(), ring.capacity());

    // A flush while a cut's lead still plays drops the lead too; a cut on a
    // pending cut keeps no more than the lead that one spared.
    ring.write(old.data(), old.size());
    ring.requestCut(300);
    QCOMPARE(ring.requestCut(5000), ring.readCount() + 300);
    ring.requestFlush();
    QCOMPARE(ring.available(), int64_t(0));
    QCOMPARE(ring.read(out.data(), 10), size_t(0));
    // A lead longer than what is queued keeps it all.
    ring.write(old.data(), 40);
    QCOMPARE(ring.requestCut(100), ring.readCount() + 40);
    QCOMPARE(ring.read(out.data(), 100), size_t(40));
    QCOMPARE(out[39], 39.0f);

    // A cut that waits for the new audio: the old plays on past the lead
    // until the new producer has written what the cut asked for, then the
    // rest of the old is dropped at once.
    RingBuffer waiting(1);
    waiting.write(old.data(), old.size());
    QCOMPARE(waiting.requestCut(100, 300), uint64_t(100));
    waiting.write(fresh.data(), 200);
    QCOMPARE(waiting.read(out.data(), 150), size_t(150));
    QCOMPARE(out[149], 149.0f);
    waiting.write(fresh.data(), 100);
    QCOMPARE(waiting.available(), int64_t(300));
    QCOMPARE(waiting.read(out.data(), 1000), size_t(300));
    QCOMPARE(out[0], -1.0f);
}

void RingBufferTest::cutWhileConsumerRunsKeepsOrder() {
    // Old audio counts up from 0, new audio from -1 down: the consumer hears
    // old samples without a hole, then new ones without a hole, and never an
    // old one after a new one.
    RingBuffer ring(2);
    constexpr int64_t kLead = 4096;
    std::atomic<bool> stopConsumer{false}, disorder{false};
    std::atomic<int64_t> newHeard{0};
    std::thread consumer([&] {
        std::vector<float> out(256);
        float lastOld = -1, lastNew = 0;
        while (!stopConsumer) {
            const size_t n = ring.read(out.data(), out.size());
            for (size_t i = 0; i < n; ++i) {
                const float v = out[i];
                if (v >= 0) {
                    if (lastNew < 0 || v != lastOld + 1) disorder = true;
                    lastOld = v;
                } else {
                    if (v != lastNew - 1) disorder = true;
                    lastNew = v;
                    ++newHeard;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::vector<float> block(4096);
    float next = 0;
    for (int i = 0; i < 60; ++i) {  // producer 1: more than the ring takes at once
        for (float& v : block) v = next++;
        size_t done = 0;
        while (done < block.size()) done += ring.write(block.data() + done, block.size() - done);
    }
    const uint64_t cutAt = ring.requestCut(kLead);
    QVERIFY(cutAt <= ring.readCount() + kLead);
    next = -1;
    for (int i = 0; i < 20; ++i) {  // producer 2
        for (float& v : block) v = next--;
        size_t done = 0;
        while (done < block.size()) done += ring.write(block.data() + done, block.size() - done);
    }
    QTRY_VERIFY_WITH_TIMEOUT(ring.available() == 0, 5000);
    stopConsumer = true;
    consumer.join();
    QVERIFY(!disorder);
    QCOMPARE(newHeard.load(), int64_t(20 * 4096));
}


void RingBufferTest::rewindReplaysWithinTheReserve() {
    RingBuffer ring(1);
    ring.setReplayReserve(1000);
    QCOMPARE(ring.freeSamples(), ring.capacity() - 1000);
    std::vector<float> in(size_t(ring.capacity()) + 5000), out(5000);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(i);
    // The producer fills what it may; the consumer reads 3000.
    QCOMPARE(ring.write(in.data(), size_t(ring.capacity())), size_t(ring.capacity() - 1000));
    QCOMPARE(ring.read(out.data(), 3000), size_t(3000));
    // The producer never writes over the reserve behind the consumer.
    QCOMPARE(ring.write(in.data() + ring.writeCount(), 5000), size_t(3000));
    QCOMPARE(ring.freeSamples(), int64_t(0));

    ring.rewindTo(2500);
    QCOMPARE(ring.readCount(), uint64_t(2500));
    QCOMPARE(ring.read(out.data(), 10), size_t(10));
    for (int i = 0; i < 10; ++i) QCOMPARE(out[size_t(i)], float(2500 + i));
    // Further back than what is still there (the producer wrote the
    // reserve's worth past the first rewind's): to its edge. Ahead: no move.
    ring.rewindTo(0);
    QCOMPARE(ring.readCount(), uint64_t(2000));
    ring.rewindTo(2400);
    QCOMPARE(ring.readCount(), uint64_t(2000));
    QCOMPARE(ring.read(out.data(), 10), size_t(10));
    QCOMPARE(out[0], 2000.0f);

    // Not back into what a flush dropped.
    ring.requestFlush();
    ring.honourFlush();
    const uint64_t flushedTo = ring.readCount();
    std::vector<float> more(500, 7.0f);
    QCOMPARE(ring.write(more.data(), more.size()), size_t(500));
    QCOMPARE(ring.read(out.data(), 300), size_t(300));
    ring.rewindTo(flushedTo - 100);
    QCOMPARE(ring.readCount(), flushedTo);
    QCOMPARE(ring.read(out.data(), 500), size_t(500));
    for (int i = 0; i < 500; ++i) QCOMPARE(out[size_t(i)], 7.0f);
}

QLN_TEST_MAIN(RingBufferTest)
#include "RingBufferTest.moc"
