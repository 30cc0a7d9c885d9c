// Every DSP dialog opened on a configured chain: Apply without touching a
// control leaves every parameter exactly as it was (values off the controls'
// steps and beyond their ranges included), and closing without Apply leaves
// the stages alone whatever was moved.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QPushButton>
#include <QSlider>

#include <functional>
#include <memory>

#include "audio/widgets/AgcDialog.h"
#include "audio/DspChain.h"
#include "audio/widgets/Eq31Dialog.h"
#include "audio/widgets/EqDialog.h"
#include "audio/widgets/SonicDialog.h"
#include "support/TestMain.h"

using namespace qln;

namespace {

// A chain set up as a user's stored settings might leave it: values between
// the controls' steps, an AGC release and gate beyond the sliders' ranges, a
// custom band frequency and Q, a disabled band.
void configure(DspChain& chain) {
    std::array<EqBand, 10> bands = chain.eq10().bands();
    bands[0].gain_db = 2.34f;
    bands[3].gain_db = -7.77f;
    bands[3].freq_hz = 730.0f;
    bands[3].q = 2.2f;
    bands[8].gain_db = 5.0f;
    bands[8].enabled = false;
    for (int i = 0; i < 10; ++i) chain.eq10().setBand(i, bands[size_t(i)]);
    chain.eq10().setEnabled(true);

    chain.eq31().setGain(0, 1.27f);
    chain.eq31().setGain(15, -14.96f);
    chain.eq31().setGain(30, 3.0f);

    chain.sonic().configure({2.35f, 7.3f, -4.44f, true}, chain.sampleRate());

    AgcConfig agc;
    agc.inputGainDb = 1.23f;
    agc.gateThresholdDb = -100.0f;
    agc.thresholdDb = -17.77f;
    agc.ratio = 2.3f;
    agc.attackMs = 0.05f;
    agc.releaseMs = 5000.0f;
    agc.kneeDb = 3.3f;
    agc.makeupGainDb = 2.22f;
    agc.limiterDb = -0.55f;
    agc.enabled = true;
    chain.agc().setConfig(agc);
}

// Everything the four dialogs can change, compared exactly.
struct ChainState {
    Eq10Params eq10;
    Eq31Params eq31;
    SonicConfig sonic;
    AgcConfig agc;
    int eqMode;

    explicit ChainState(const DspChain& c)
        : eq10(c.eq10().params()),
          eq31(c.eq31().params()),
          sonic(c.sonic().config()),
          agc(c.agc().config()),
          eqMode(c.eqMode()) {}
};

void verifyUnchanged(const ChainState& before, const DspChain& chain) {
    const ChainState now(chain);
    QCOMPARE(now.eq10.enabled, before.eq10.enabled);
    for (size_t i = 0; i < 10; ++i) QCOMPARE(now.eq10.bands[i], before.eq10.bands[i]);
    QCOMPARE(now.eq31.enabled, before.eq31.enabled);
    QCOMPARE(now.eq31.link, before.eq31.link);
    QCOMPARE(now.eq31.gains, before.eq31.gains);
    QCOMPARE(now.sonic.loContour, before.sonic.loContour);
    QCOMPARE(now.sonic.process, before.sonic.process);
    QCOMPARE(now.sonic.outputGain, before.sonic.outputGain);
    QCOMPARE(now.sonic.enabled, before.sonic.enabled);
    const AgcConfig &a = now.agc, &b = before.agc;
    QCOMPARE(a.inputGainDb, b.inputGainDb);
    QCOMPARE(a.gateThresholdDb, b.gateThresholdDb);
    QCOMPARE(a.thresholdDb, b.thresholdDb);
    QCOMPARE(a.ratio, b.ratio);
    QCOMPARE(a.attackMs, b.attackMs);
    QCOMPARE(a.releaseMs, b.releaseMs);
    QCOMPARE(a.kneeDb, b.kneeDb);
    QCOMPARE(a.makeupGainDb, b.makeupGainDb);
    QCOMPARE(a.limiterDb, b.limiterDb);
    QCOMPARE(a.enabled, b.enabled);
    QCOMPARE(now.eqMode, before.eqMode);
}

using Opener = std::function<QDialog*(DspChain&)>;

// Configures the chain and shows a dialog on it.
std::unique_ptr<QDialog> openConfigured(DspChain& chain, const Opener& open) {
    configure(chain);
    std::unique_ptr<QDialog> d(open(chain));
    d->show();
    return d;
}

}  // namespace

class DspDialogsApplyTest : public QObject {
    Q_OBJECT
private slots:
    void applyChangesNothing_data();
    void applyChangesNothing();
    void closeWithoutApplyChangesNothing_data();
    void closeWithoutApplyChangesNothing();
    void movingOneAgcSliderKeepsTheOthers();

private:
    void dialogs();
};

Q_DECLARE_METATYPE(Opener)

void DspDialogsApplyTest::dialogs() {
    QTest::addColumn<Opener>("open");
    QTest::newRow("10-band") << Opener([](DspChain& c) -> QDialog* { return new EqDialog(&c.eq10(), c.sampleRate()); });
    QTest::newRow("31-band") << Opener([](DspChain& c) -> QDialog* { return new Eq31Dialog(&c.eq31()); });
    QTest::newRow("Sonic") << Opener(
        [](DspChain& c) -> QDialog* { return new SonicDialog(&c.sonic(), c.sampleRate()); });
    QTest::newRow("AGC") << Opener([](DspChain& c) -> QDialog* { return new AgcDialog(&c.agc()); });
}

void DspDialogsApplyTest::applyChangesNothing_data() {
    dialogs();
}

void DspDialogsApplyTest::applyChangesNothing() {
    QFETCH(Opener, open);
    DspChain chain;
    std::unique_ptr<QDialog> d = openConfigured(chain, open);
    const ChainState before(chain);
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    d->findChild<QPushButton*>("applyButton")->click();
    verifyUnchanged(before, chain);
    // A second Apply, and one from a dialog reopened on the applied values.
    d->findChild<QPushButton*>("applyButton")->click();
    std::unique_ptr<QDialog> again(open(chain));
    again->findChild<QPushButton*>("applyButton")->click();
    verifyUnchanged(before, chain);
}

void DspDialogsApplyTest::closeWithoutApplyChangesNothing_data() {
    dialogs();
}

void DspDialogsApplyTest::closeWithoutApplyChangesNothing() {
    QFETCH(Opener, open);
    DspChain chain;
    std::unique_ptr<QDialog> d = openConfigured(chain, open);
    const ChainState before(chain);
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    // Move everything there is to move.
    for (QCheckBox* box : d->findChildren<QCheckBox*>()) box->toggle();
    for (QSlider* s : d->findChildren<QSlider*>()) s->setValue(s->minimum());
    for (QDial* dial : d->findChildren<QDial*>()) dial->setValue(dial->maximum());
    if (auto* combo = d->findChild<QComboBox*>("presetCombo")) combo->setCurrentIndex(combo->count() - 1);
    if (auto* reset = d->findChild<QPushButton*>("resetButton")) reset->click();
    if (auto* flat = d->findChild<QPushButton*>("flatButton")) flat->click();
    d->findChild<QPushButton*>("closeButton")->click();
    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Rejected));
    verifyUnchanged(before, chain);
    d.reset();
    verifyUnchanged(before, chain);
}

void DspDialogsApplyTest::movingOneAgcSliderKeepsTheOthers() {
    DspChain chain;
    configure(chain);
    const AgcConfig before = chain.agc().config();
    AgcDialog d(&chain.agc());
    d.findChild<QSlider*>("kneeSlider")->setValue(90);
    d.onApply();
    const AgcConfig& now = chain.agc().config();
    QCOMPARE(now.kneeDb, 9.0f);
    QCOMPARE(now.ratio, before.ratio);
    QCOMPARE(now.releaseMs, 5000.0f);         // beyond the slider's 2000 ms
    QCOMPARE(now.gateThresholdDb, -100.0f);   // below the slider's -80 dB
    QCOMPARE(now.attackMs, before.attackMs);  // below the slider's 0.1 ms
    QCOMPARE(now.thresholdDb, before.thresholdDb);
}

QLN_TEST_MAIN(DspDialogsApplyTest)
#include "DspDialogsApplyTest.moc"
