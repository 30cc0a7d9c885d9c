// The chain as the output callback runs it: untouched samples by default, the
// order of its stages, the equaliser switches deciding which equaliser runs,
// and every parameter changed from one thread while another processes (run
// under ThreadSanitizer too): no race, no NaN.
#include <QtTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "DspTestSupport.h"
#include "audio/DspChain.h"
#include "support/TestMain.h"

using namespace qln::test::dsp;

namespace {

constexpr int kRate = 44100;

double toneGainDb(DspChain& chain, double freq) {
    std::vector<float> x = sine(freq, kRate, size_t(kRate), 2, 0.1f);
    chain.process(x.data(), x.size() / 2);
    return 20 * std::log10(toneAmplitude(x, 2, 0, freq, kRate, size_t(kRate / 2)) / 0.1);
}

}  // namespace

class DspChainTest : public QObject {
    Q_OBJECT
private slots:
    void defaultsLeaveSamplesUntouched();
    void stagesRunInOrder();
    void equaliserSwitchesDecideWhichRuns();
    void equaliserSwitchedOnStartsFromSilence();
    void parametersChangeWhileProcessing();
};

void DspChainTest::defaultsLeaveSamplesUntouched() {
    DspChain chain;
    chain.applyConfig(DspConfig{});
    std::vector<float> x = sine(997, kRate, 4096, 2, 0.8f);
    x[2] = -0.0f;
    x[4] = 1e-41f;  // denormal
    const std::vector<float> before = x;
    chain.process(x.data(), 4096);
    QVERIFY(std::memcmp(x.data(), before.data(), x.size() * sizeof(float)) == 0);

    // Every stage on but with nothing to do: equaliser bands at 0 dB.
    chain.eq10().setEnabled(true);
    chain.process(x.data(), 4096);
    QVERIFY(std::memcmp(x.data(), before.data(), x.size() * sizeof(float)) == 0);
    chain.eq31().setEnabled(true);
    chain.process(x.data(), 4096);
    QVERIFY(std::memcmp(x.data(), before.data(), x.size() * sizeof(float)) == 0);
}

void DspChainTest::stagesRunInOrder() {
    // A +20 dB boost before the AGC cannot pass its ceiling; after it, it would.
    DspChain chain;
    chain.applyConfig(DspConfig{});
    EqBand b = chain.eq10().bands()[5];
    b.freq_hz = 1000;
    b.gain_db = 20;
    chain.eq10().setBand(5, b);
    chain.eq10().setEnabled(true);
    AgcConfig agc;
    agc.enabled = true;
    agc.limiterDb = -3;
    chain.agc().setConfig(agc);
    std::vector<float> x = sine(1000, kRate, 8192, 2, 0.5f);
    chain.process(x.data(), 8192);
    QVERIFY(peak(x) <= float(std::pow(10.0, -3.0 / 20)) + 1e-6f);
    QVERIFY(chain.agc().levelDb() > 0.0f);  // the AGC saw the boosted signal
}

void DspChainTest::equaliserSwitchesDecideWhichRuns() {
    DspChain chain;
    chain.applyConfig(DspConfig{});
    chain.eq31().setGain(17, 12.0f);  // 1 kHz
    EqBand b = chain.eq10().bands()[5];
    b.freq_hz = 1000;
    b.gain_db = -6;
    chain.eq10().setBand(5, b);

    // Switching the 31-band on brings it into the signal path.
    chain.eq31().setEnabled(true);
    QCOMPARE(chain.eqMode(), 1);
    QVERIFY(std::fabs(toneGainDb(chain, 1000) - 12.0) < 0.05);

    // Switching the 10-band on takes over and switches the 31-band off.
    chain.eq10().setEnabled(true);
    QCOMPARE(chain.eqMode(), 0);
    QVERIFY(!chain.eq31().enabled());
    QVERIFY(std::fabs(toneGainDb(chain, 1000) - (-6.0)) < 0.05);

    // A whole set applied the way a dialog does it works the same way.
    Eq31Params p = chain.eq31().params();
    p.enabled = true;
    chain.eq31().apply(p);
    QCOMPARE(chain.eqMode(), 1);
    QVERIFY(!chain.eq10().enabled());
    QVERIFY(chain.config().eqEnabled);

    // Off: no equaliser runs at all.
    chain.eq31().setEnabled(false);
    QVERIFY(!chain.config().eqEnabled);
    QVERIFY(std::fabs(toneGainDb(chain, 1000)) < 0.001);

    // The start configuration selects by its mode.
    DspConfig cfg;
    cfg.eqEnabled = true;
    cfg.eqMode = 1;
    chain.applyConfig(cfg);
    QVERIFY(chain.eq31().enabled());
    QVERIFY(!chain.eq10().enabled());
    QVERIFY(std::fabs(toneGainDb(chain, 1000) - 12.0) < 0.05);
}

void DspChainTest::equaliserSwitchedOnStartsFromSilence() {
    DspChain chain;
    chain.applyConfig(DspConfig{});
    EqBand b = chain.eq10().bands()[2];
    b.gain_db = 12;
    chain.eq10().setBand(2, b);
    chain.eq31().setGain(13, 12.0f);
    for (int round = 0; round < 2; ++round) {
        // Each equaliser in turn rings with a tone, is switched off by the
        // other, and comes back: its first block of silence stays silent.
        chain.eq10().setEnabled(true);
        std::vector<float> tone = sine(400, kRate, 2048, 2, 0.5f);
        chain.process(tone.data(), 2048);
        chain.eq31().setEnabled(true);
        chain.process(tone.data(), 2048);
        chain.eq10().setEnabled(true);
        std::vector<float> silence(4096, 0.0f);
        chain.process(silence.data(), 2048);
        QCOMPARE(peak(silence), 0.0f);
        chain.eq31().setEnabled(true);
        silence.assign(4096, 0.0f);
        chain.process(silence.data(), 2048);
        QCOMPARE(peak(silence), 0.0f);
    }
}

void DspChainTest::parametersChangeWhileProcessing() {
    DspChain chain;
    chain.applyConfig(DspConfig{});
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0}, nonFinite{0};
    std::thread audio([&] {
        std::vector<float> block = sine(440, kRate, 256, 2, 0.9f);
        std::vector<float> work(block.size());
        while (!stop.load(std::memory_order_relaxed)) {
            work = block;
            chain.process(work.data(), 256);
            for (float v : work) {
                if (!std::isfinite(v)) nonFinite.fetch_add(1, std::memory_order_relaxed);
            }
            blocks.fetch_add(1, std::memory_order_relaxed);
        }
    });

    std::mt19937 rng(42);
    const float wild[] = {0.0f, -0.0f, 1e-30f, -1e6f, 1e6f, std::nanf(""), INFINITY, -INFINITY, 22050.0f, 96000.0f};
    const auto pick = [&](float lo, float hi) {
        if (rng() % 5 == 0) return wild[rng() % 10];
        return lo + (hi - lo) * float(rng() % 10000) / 10000.0f;
    };
    for (int i = 0; i < 2000; ++i) {
        switch (i % 6) {
            case 0: {
                Eq10Params p = chain.eq10().params();
                p.enabled = rng() % 2;
                for (EqBand& b : p.bands) {
                    b.type = int(rng() % 4);
                    b.freq_hz = pick(10, 20000);
                    b.gain_db = pick(-48, 48);
                    b.q = pick(0.1f, 10);
                }
                chain.eq10().apply(p);
                break;
            }
            case 1:
                chain.eq10().setBand(int(rng() % 10),
                                     EqBand{1, pick(20, 20000), pick(-20, 20), pick(0.1f, 5), true, "band"});
                break;
            case 2: {
                Eq31Params p = chain.eq31().params();
                p.enabled = rng() % 2;
                p.link = rng() % 2;
                for (auto& ch : p.gains) {
                    for (float& g : ch) g = pick(-15, 15);
                }
                chain.eq31().apply(p);
                chain.eq31().setChannelGain(int(rng() % 2), int(rng() % 31), pick(-15, 15));
                break;
            }
            case 3:
                chain.sonic().configure({pick(0, 10), pick(0, 10), pick(-12, 6), rng() % 2 == 0},
                                        rng() % 3 == 0 ? 48000 : kRate);
                break;
            case 4: {
                AgcConfig c;
                c.enabled = rng() % 2;
                c.inputGainDb = pick(-24, 24);
                c.gateThresholdDb = pick(-100, 0);
                c.thresholdDb = pick(-60, 0);
                c.ratio = pick(0, 20);
                c.attackMs = pick(0, 100);
                c.releaseMs = pick(0, 2000);
                c.kneeDb = pick(0, 24);
                c.makeupGainDb = pick(-12, 24);
                c.limiterDb = pick(-12, 0);
                chain.agc().setConfig(c);
                break;
            }
            default:
                chain.eq10().setSampleRate(rng() % 2 ? kRate : 48000);
                chain.eq31().setSampleRate(rng() % 2 ? kRate : 48000);
                chain.eq10().loadPreset("broadcast");
                chain.eq31().loadPreset("smiley_curve");
                break;
        }
        (void)chain.agc().gainReductionDb();
        (void)chain.agc().levelDb();
        if (i % 64 == 0) std::this_thread::yield();
    }
    // Let the audio side take the last sets.
    const long seen = blocks.load();
    while (blocks.load() < seen + 4) std::this_thread::yield();
    stop = true;
    audio.join();
    QCOMPARE(nonFinite.load(), 0L);
    QVERIFY(blocks.load() > 4);
}

QLN_TEST_MAIN(DspChainTest)
#include "DspChainTest.moc"
