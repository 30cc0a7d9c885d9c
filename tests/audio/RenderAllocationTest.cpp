// The audio callback must never allocate: this binary links the allocation
// counter, then drives the render callback through the configurations the
// output can run in.
#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio/AudioSink.h"
#include "audio/DspChain.h"
#include "audio/RingBuffer.h"
#include "support/AllocationCounter.h"
#include "support/TestMain.h"

class RenderAllocationTest : public QObject {
    Q_OBJECT
private slots:
    void counterSeesAllocations();
    void renderNeverAllocates_data();
    void renderNeverAllocates();
};

void RenderAllocationTest::counterSeesAllocations() {
    if (!qln::test::allocationCountingAvailable()) QSKIP("the sanitizer owns the allocator in this build");
    qln::test::startCountingAllocations();
    // Through volatile pointers, so the compiler cannot elide the pairs.
    std::vector<float>* volatile v = new std::vector<float>(100);
    void* volatile raw = std::malloc(16);
    const long seen = qln::test::stopCountingAllocations();
    std::free(raw);
    delete v;
    QVERIFY(seen >= 3);
}

void RenderAllocationTest::renderNeverAllocates_data() {
    QTest::addColumn<int>("deviceRate");
    QTest::addColumn<int>("deviceChannels");
    QTest::addColumn<float>("volume");
    QTest::newRow("device format, unit gain") << 44100 << 2 << 1.0f;
    QTest::newRow("device format, volume") << 44100 << 2 << 0.5f;
    QTest::newRow("48 kHz device") << 48000 << 2 << 0.8f;
    QTest::newRow("mono device") << 44100 << 1 << 0.8f;
    QTest::newRow("22.05 kHz mono device") << 22050 << 1 << 1.0f;
}

void RenderAllocationTest::renderNeverAllocates() {
    if (!qln::test::allocationCountingAvailable()) QSKIP("the sanitizer owns the allocator in this build");
    QFETCH(int, deviceRate);
    QFETCH(int, deviceChannels);
    QFETCH(float, volume);
    RingBuffer ring(2);
    DspChain dsp;
    dsp.applyConfig(DspConfig{});
    AudioSink sink(&ring, -1, 44100, 2, 1024);
    QVERIFY(sink.prepareOutput(deviceRate, deviceChannels));
    sink.setDsp(&dsp);
    sink.setVolume(volume);
    double tapSum = 0;
    size_t tapFrames = 0;
    sink.setTap([&](const float* s, size_t frames, int channels) {
        tapSum += s[0];
        tapFrames += frames * size_t(channels) / 2;
    });
    std::vector<float> source(44100 * 2), out(2048 * 2);
    for (size_t i = 0; i < source.size(); ++i) source[i] = 0.5f * float(std::sin(double(i) * 0.07));

    long allocations = 0;
    uint64_t seq = 0;
    float l, r;
    for (int round = 0; round < 200; ++round) {
        // Full blocks, a short block (underrun) and an empty ring in turn.
        const size_t frames = round % 3 == 0 ? 300 : round % 3 == 1 ? 1024 : 0;
        ring.write(source.data(), frames * 2);
        qln::test::startCountingAllocations();
        sink.render(out.data(), 1024);
        allocations += qln::test::stopCountingAllocations();
        sink.takeLevels(seq, l, r);
    }
    QCOMPARE(allocations, 0L);
    QVERIFY(tapFrames > 0);
    QVERIFY(seq > 0);
}

QLN_TEST_MAIN(RenderAllocationTest)
#include "RenderAllocationTest.moc"
