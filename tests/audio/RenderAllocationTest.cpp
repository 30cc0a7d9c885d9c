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

// Feeds a sine through a ring into a sink and counts heap allocations during the processing calls
// alone. Building the chain, preparing the output and filling the ring happen before counting
// starts, so those steps may allocate. Counts add up over many rounds and must come to exactly
// zero. A first test proves the counter notices allocations, since a blind counter would let the
// others pass. Every test skips itself where counting is unavailable.
class RenderAllocationTest : public QObject {
    Q_OBJECT
private slots:
    void counterSeesAllocations();
    void renderNeverAllocates_data();
    void renderNeverAllocates();
    void dspChainAndItsParameterChangesNeverAllocate_data();
    void dspChainAndItsParameterChangesNeverAllocate();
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
    // At least three: the vector object, its storage for 100 floats and the 16-byte malloc.
    // Counting stops before both are freed.
    QVERIFY(seen >= 3);
}

// The source stays 44100 Hz stereo, so the rows differ in gain, rate and channel count; the last
// changes rate and channels together.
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
        // Counts in stereo frames: 1024 mono frames add 512. Plain arithmetic keeps the tap itself
        // from allocating.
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
    // No round is left out as a warm-up, so a buffer allocated lazily by the first render fails
    // too.
    QCOMPARE(allocations, 0L);
    // A render that did nothing would also allocate nothing; the tap and the level sequence show
    // that audio went through.
    QVERIFY(tapFrames > 0);
    QVERIFY(seq > 0);
}

void RenderAllocationTest::dspChainAndItsParameterChangesNeverAllocate_data() {
    QTest::addColumn<bool>("graphicEq");
    QTest::newRow("10-band equaliser") << false;
    QTest::newRow("31-band equaliser") << true;
}

void RenderAllocationTest::dspChainAndItsParameterChangesNeverAllocate() {
    if (!qln::test::allocationCountingAvailable()) QSKIP("the sanitizer owns the allocator in this build");
    QFETCH(bool, graphicEq);
    RingBuffer ring(2);
    DspChain dsp;
    dsp.applyConfig(DspConfig{});
    AudioSink sink(&ring, -1, 44100, 2, 1024);
    QVERIFY(sink.prepareOutput(44100, 2));
    sink.setDsp(&dsp);
    std::vector<float> source(44100 * 2), out(1024 * 2);
    for (size_t i = 0; i < source.size(); ++i) source[i] = 0.5f * float(std::sin(double(i) * 0.07));

    long allocations = 0;
    for (int round = 0; round < 120; ++round) {
        // A new parameter set for every stage before each block (on this
        // thread, not counted); the callback then picks them all up.
        Eq10Params eq10 = dsp.eq10().params();
        // Exactly one equaliser is enabled per data row, though both receive new gains every
        // round.
        eq10.enabled = !graphicEq;
        // Gains run from -6.5 to 5.5 dB and are never 0; round 12, band 3 gives 15 % 13 - 6.5 =
        // -4.5.
        for (size_t b = 0; b < eq10.bands.size(); ++b) eq10.bands[b].gain_db = float((round + int(b)) % 13) - 6.5f;
        dsp.eq10().apply(eq10);
        Eq31Params eq31 = dsp.eq31().params();
        eq31.enabled = graphicEq;
        for (auto& ch : eq31.gains) {
            for (size_t b = 0; b < ch.size(); ++b) ch[b] = float((round * 3 + int(b)) % 9) - 4.5f;
        }
        dsp.eq31().apply(eq31);
        // The rate alternates along with the strengths, so consecutive rounds never pass the same
        // settings; round 7 passes 7, 2 and 48000.
        dsp.sonic().configure({float(round % 10), float((round + 5) % 10), -1.0f, true}, round % 2 ? 48000 : 44100);
        AgcConfig agc;
        agc.enabled = true;
        agc.ratio = float(2 + round % 5);
        dsp.agc().setConfig(agc);

        // Every fourth round supplies 300 of the 1024 frames asked for, so parameter changes also
        // meet an underrun.
        ring.write(source.data(), round % 4 == 0 ? 300 * 2 : 1024 * 2);
        qln::test::startCountingAllocations();
        sink.render(out.data(), 1024);
        // Runs the chain directly on the rendered block, inside the counted span, so its own
        // allocations show whatever path render takes.
        dsp.process(out.data(), 1024);
        allocations += qln::test::stopCountingAllocations();
    }
    QCOMPARE(allocations, 0L);
    // Looks at the block left by the last of the 120 rounds, where NaN or infinity would mean the
    // changing parameters had upset the processing.
    for (float v : out) QVERIFY(std::isfinite(v));
}

QLN_TEST_MAIN(RenderAllocationTest)
#include "RenderAllocationTest.moc"
