// The Sonic and AGC dialogs driven through their controls offscreen: dial and
// slider positions to values and labels, presets, Reset, what Apply installs,
// and the AGC meters following the stage and painting their bars.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QDial>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

#include <algorithm>
#include <limits>
#include <vector>

#include "audio/Agc.h"
#include "audio/widgets/AgcDialog.h"
#include "audio/widgets/MeterBar.h"
#include "audio/widgets/SonicDialog.h"
#include "audio/SonicEnhancer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using qln::AgcDialog;
using qln::MeterBar;
using qln::SonicDialog;

namespace {

// Looks the control up by object name through the whole widget tree. A missing name or a wrong
// type ends the run through qFatal with the name printed, so callers can use the pointer without a
// null check.
template <typename T>
T* child(QWidget* parent, const QString& name) {
    T* w = parent->findChild<T*>(name);
    if (w == nullptr) qFatal("no child %s", qPrintable(name));
    return w;
}

QString text(QWidget* parent, const QString& name) {
    return child<QLabel>(parent, name)->text();
}

// The bar's painted extent in one column: the rows in a strong colour, unlike
// the greys of the background, the frame, the scale and the peak line.
int barPixels(const QImage& image, int column) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(column, y);
        // The spread between the strongest and weakest channel tells colour from grey: (90, 90,
        // 90) gives 0 and is skipped, (255, 0, 0) gives 255 and counts.
        const int hi = std::max({c.red(), c.green(), c.blue()}), lo = std::min({c.red(), c.green(), c.blue()});
        if (hi - lo > 80) ++n;
    }
    return n;
}

// The setting a slider edits, by the slider's name.
float field(const AgcConfig& c, const QString& slider) {
    // Keys are the object names without their "Slider" suffix, so a test row can build both the
    // control's name and its field from one string. "ceiling" is the one key whose field has
    // another name, limiterDb.
    const QMap<QString, float> fields = {{"inputGain", c.inputGainDb}, {"gateThreshold", c.gateThresholdDb},
                                         {"threshold", c.thresholdDb}, {"ratio", c.ratio},
                                         {"attack", c.attackMs},       {"release", c.releaseMs},
                                         {"knee", c.kneeDb},           {"makeupGain", c.makeupGainDb},
                                         {"ceiling", c.limiterDb}};
    // An unknown key gives NaN. Comparisons with NaN are false, so a misspelt slider name fails
    // the tolerance check in agcSliderToValue instead of passing by accident.
    return fields.value(slider, std::numeric_limits<float>::quiet_NaN());
}

// Exact float comparison, which suits values that were copied and not recomputed. A field left out
// here would go unnoticed by the Reset test, so a new member of AgcConfig has to be added to the
// list.
bool sameConfig(const AgcConfig& a, const AgcConfig& b) {
    return a.inputGainDb == b.inputGainDb && a.gateThresholdDb == b.gateThresholdDb && a.thresholdDb == b.thresholdDb &&
           a.ratio == b.ratio && a.attackMs == b.attackMs && a.releaseMs == b.releaseMs && a.kneeDb == b.kneeDb &&
           a.makeupGainDb == b.makeupGainDb && a.limiterDb == b.limiterDb && a.enabled == b.enabled;
}

}  // namespace

// Qt Test pairs a slot with the slot of the same name plus "_data" and runs it once per row. The
// tests build their own stage, dialog or meter, so nothing carries over from one row or test to
// the next.
class SonicAgcDialogTest : public QObject {
    Q_OBJECT
private slots:
    void sonicOpensOnTheStage();
    void sonicDialToLabel_data();
    void sonicDialToLabel();
    void sonicPresets();
    void sonicApply();

    void agcSliderToValue_data();
    void agcSliderToValue();
    void agcSignedDb_data();
    void agcSignedDb();
    void agcOpensOnTheStageAndResets();
    void agcApply();
    void agcMetersFollowTheStage();

    void meterLevels_data();
    void meterLevels();
    void meterPeakHolds40Ticks();
    void meterBarsPaintTheirFraction_data();
    void meterBarsPaintTheirFraction();
};

void SonicAgcDialogTest::sonicOpensOnTheStage() {
    SonicEnhancer sonic;
    // Three different values, so a dial wired to the wrong field shows up in the checks below.
    sonic.configure({2.5f, 8.0f, -3.5f, true}, 48000);
    SonicDialog d(&sonic, 48000);
    QCOMPARE(d.windowTitle(), QStringLiteral("Sonic Enhancer"));
    QCOMPARE(d.minimumSize(), QSize(520, 380));
    QVERIFY(child<QCheckBox>(&d, "enableCheck")->isChecked());
    // Dials hold whole tenths: 2.5 becomes 25, 8.0 becomes 80 and -3.5 becomes -35. The output
    // dial's limits of -120 and 60 are therefore -12.0 and 6.0 dB.
    QCOMPARE(child<QDial>(&d, "loContourDial")->value(), 25);
    QCOMPARE(child<QDial>(&d, "processDial")->value(), 80);
    QCOMPARE(child<QDial>(&d, "outputDial")->value(), -35);
    QCOMPARE(child<QDial>(&d, "outputDial")->minimum(), -120);
    QCOMPARE(child<QDial>(&d, "outputDial")->maximum(), 60);
    QCOMPARE(text(&d, "loContourValue"), QStringLiteral("2.5"));
    QCOMPARE(text(&d, "processValue"), QStringLiteral("8.0"));
    QCOMPARE(text(&d, "outputValue"), QStringLiteral("-3.5 dB"));
    auto* combo = child<QComboBox>(&d, "presetCombo");
    QCOMPARE(combo->count(), 7);
    // Opening on a configured stage selects no preset; the combo rests on entry 0.
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(combo->itemText(2), QStringLiteral("subtle_warmth"));
    QCOMPARE(combo->itemData(6, Qt::ToolTipRole).toString(), QStringLiteral("Maximum bass and presence impact"));
}

void SonicAgcDialogTest::sonicDialToLabel_data() {
    QTest::addColumn<QString>("dial");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::addColumn<float>("value");
    QTest::newRow("lo contour 0") << "loContour" << 0 << "0.0" << 0.0f;
    QTest::newRow("lo contour 10") << "loContour" << 100 << "10.0" << 10.0f;
    // 3.7 has no exact float form. QCOMPARE compares floats with a relative tolerance, so the last
    // bit of 37 / 10 does not matter.
    QTest::newRow("process 3.7") << "process" << 37 << "3.7" << 3.7f;
    QTest::newRow("output lowest") << "output" << -120 << "-12.0 dB" << -12.0f;
    QTest::newRow("output highest") << "output" << 60 << "6.0 dB" << 6.0f;
    // The smallest step below zero: the minus sign has to survive although the whole part is 0.
    QTest::newRow("output -0.1") << "output" << -1 << "-0.1 dB" << -0.1f;
}

void SonicAgcDialogTest::sonicDialToLabel() {
    QFETCH(QString, dial);
    QFETCH(int, position);
    QFETCH(QString, label);
    QFETCH(float, value);
    SonicEnhancer sonic;
    SonicDialog d(&sonic, 44100);
    auto* combo = child<QComboBox>(&d, "presetCombo");
    // A dial emits valueChanged only when its value changes, so a row should differ from the
    // position the dial opens at. Lo contour opens at 50, from the stage's default of 5.0, and
    // both of its rows move it.
    child<QDial>(&d, dial + "Dial")->setValue(position);
    QCOMPARE(text(&d, dial + "Value"), label);
    // Turning a dial by hand leaves the preset combo on entry 0.
    QCOMPARE(combo->currentIndex(), 0);
    d.onApply();
    const SonicConfig& c = sonic.config();
    // Any name other than "loContour" and "process" falls through to the output gain, so a row for
    // a further dial needs its own branch here.
    QCOMPARE(dial == "loContour" ? c.loContour : dial == "process" ? c.process : c.outputGain, value);
}

void SonicAgcDialogTest::sonicPresets() {
    SonicEnhancer sonic;
    SonicDialog d(&sonic, 44100);
    auto* combo = child<QComboBox>(&d, "presetCombo");
    combo->setCurrentIndex(4);  // "rock_pop"
    // The preset's 7.0, 7.0 and 1.5 dB arrive as tenths, and the labels below must have followed
    // without any dial being touched.
    QCOMPARE(child<QDial>(&d, "loContourDial")->value(), 70);
    QCOMPARE(child<QDial>(&d, "processDial")->value(), 70);
    QCOMPARE(child<QDial>(&d, "outputDial")->value(), 15);
    QCOMPARE(text(&d, "loContourValue"), QStringLiteral("7.0"));
    QCOMPARE(text(&d, "processValue"), QStringLiteral("7.0"));
    QCOMPARE(text(&d, "outputValue"), QStringLiteral("1.5 dB"));
    QVERIFY(child<QCheckBox>(&d, "enableCheck")->isChecked());
    // Because the combo springs back to 0, choosing the same preset twice in a row is a change of
    // index both times and fills the controls again.
    QCOMPARE(combo->currentIndex(), 0);  // a preset only fills the controls
    QVERIFY(!sonic.config().enabled);    // nothing is heard before Apply
    // The stage still has its default of 5.0 while the dial already stands at 70.
    QCOMPARE(sonic.config().loContour, 5.0f);

    combo->setCurrentIndex(1);  // "bypass"
    // A preset carries the enable flag too: "rock_pop" left the box checked and "bypass" clears
    // it.
    QVERIFY(!child<QCheckBox>(&d, "enableCheck")->isChecked());
    QCOMPARE(child<QDial>(&d, "loContourDial")->value(), 0);
}

void SonicAgcDialogTest::sonicApply() {
    SonicEnhancer sonic;
    // The stage starts enabled and at 44100 while the dialog is given 48000, so the checks after
    // Apply fail unless both the flag and the rate were really written.
    sonic.configure({5, 5, 0, true}, 44100);
    SonicDialog d(&sonic, 48000);
    QSignalSpy applied(&d, &SonicDialog::configApplied);
    child<QComboBox>(&d, "presetCombo")->setCurrentIndex(1);  // "bypass"
    child<QPushButton>(&d, "applyButton")->click();
    QCOMPARE(applied.count(), 1);
    QVERIFY(!sonic.config().enabled);
    QCOMPARE(sonic.config().process, 0.0f);
    QCOMPARE(sonic.sampleRate(), 48000);  // configured at the dialog's rate

    // The second round goes the other way, from bypass back to enabled, and calls the slot
    // directly instead of clicking. Either route must emit configApplied once, which takes the
    // count from 1 to 2.
    child<QCheckBox>(&d, "enableCheck")->setChecked(true);
    child<QDial>(&d, "outputDial")->setValue(-120);
    d.onApply();
    QCOMPARE(applied.count(), 2);
    QVERIFY(sonic.config().enabled);
    QCOMPARE(sonic.config().outputGain, -12.0f);
}

void SonicAgcDialogTest::agcSliderToValue_data() {
    QTest::addColumn<QString>("slider");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::addColumn<float>("value");
    // The gain slider counts tenths of a dB up from -24: position 240 is -24 + 24.0 = 0, shown
    // with a plus sign, and position 0 is the low end itself.
    QTest::newRow("input gain 240") << "inputGain" << 240 << "+0.0 dB" << 0.0f;
    QTest::newRow("input gain 0") << "inputGain" << 0 << "-24.0 dB" << -24.0f;
    QTest::newRow("gate 0") << "gateThreshold" << 0 << "-80.0 dB" << -80.0f;
    // Threshold counts tenths up from -60: 420 gives -60 + 42.0 = -18. The same scale puts -24 at
    // 360 in the Reset test.
    QTest::newRow("threshold 420") << "threshold" << 420 << "-18.0 dB" << -18.0f;
    QTest::newRow("ratio 40") << "ratio" << 40 << "4.0:1" << 4.0f;
    // 2.3 is not exact in binary, so on the way back a conversion that truncates could land on 22.
    // The reopened dialog must show 23 again.
    QTest::newRow("ratio 23") << "ratio" << 23 << "2.3:1" << 2.3f;
    QTest::newRow("attack 1") << "attack" << 1 << "0.1 ms" << 0.1f;
    QTest::newRow("attack 1000") << "attack" << 1000 << "100.0 ms" << 100.0f;
    // Release moves in whole milliseconds, unlike attack, where position 1 means 0.1 ms, and its
    // label has no decimal.
    QTest::newRow("release 200") << "release" << 200 << "200 ms" << 200.0f;
    QTest::newRow("release 2000") << "release" << 2000 << "2000 ms" << 2000.0f;
    QTest::newRow("knee 60") << "knee" << 60 << "6.0 dB" << 6.0f;
    QTest::newRow("makeup 360") << "makeupGain" << 360 << "+24.0 dB" << 24.0f;
    QTest::newRow("ceiling 110") << "ceiling" << 110 << "-1.0 dB" << -1.0f;
}

void SonicAgcDialogTest::agcSliderToValue() {
    QFETCH(QString, slider);
    QFETCH(int, position);
    QFETCH(QString, label);
    QFETCH(float, value);
    Agc agc;
    AgcDialog d(&agc);
    auto* s = child<QSlider>(&d, slider + "Slider");
    // QSlider stays silent when set to the value it already has. Ratio opens at 40, so the row for
    // 40 first goes to the minimum and then back; for other rows this call does the move and the
    // next one changes nothing. A row whose position were both the opening value and the minimum
    // would still fire no signal.
    s->setValue(position == s->value() ? s->minimum() : position);  // make sure valueChanged fires
    s->setValue(position);
    QCOMPARE(text(&d, slider + "Value"), label);
    // pendingConfig() is read before Apply, so this checks what the controls hold and not what the
    // stage received.
    QVERIFY(std::fabs(field(d.pendingConfig(), slider) - value) < 1e-5f);
    // And back: the stored value opens the slider at the same position.
    d.onApply();
    // A second dialog reads its positions from the stage, so the value has to be applied first.
    // This catches a slider whose two conversions do not undo each other.
    AgcDialog reopened(&agc);
    QCOMPARE(child<QSlider>(&reopened, slider + "Slider")->value(), position);
}

void SonicAgcDialogTest::agcSignedDb_data() {
    QTest::addColumn<float>("db");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0f << "+0.0 dB";
    // -0.0f carries a sign bit that ordinary number formatting would print as "-0.0".
    QTest::newRow("negative zero") << -0.0f << "+0.0 dB";
    // The sign has to be chosen after rounding to one decimal: -0.04 is negative, but what is
    // shown is zero and takes the plus.
    QTest::newRow("rounds to zero") << -0.04f << "+0.0 dB";
    QTest::newRow("-18") << -18.0f << "-18.0 dB";
    QTest::newRow("+24") << 24.0f << "+24.0 dB";
    QTest::newRow("-0.1") << -0.1f << "-0.1 dB";
}

void SonicAgcDialogTest::agcSignedDb() {
    QFETCH(float, db);
    QFETCH(QString, text);
    QCOMPARE(AgcDialog::formatSignedDb(db), text);
}

void SonicAgcDialogTest::agcOpensOnTheStageAndResets() {
    Agc agc;
    AgcConfig c;
    // Threshold, ratio and the enable flag are set away from their defaults of -18 dB, 4:1 and
    // off, so that Reset has something to undo.
    c.thresholdDb = -24;
    c.ratio = 6;
    c.releaseMs = 450;
    c.makeupGainDb = 3;
    c.enabled = true;
    agc.setConfig(c);
    AgcDialog d(&agc);
    QCOMPARE(d.windowTitle(), QStringLiteral("AGC / Compressor / Limiter"));
    QCOMPARE(d.minimumSize(), QSize(680, 500));
    QVERIFY(child<QCheckBox>(&d, "enableCheck")->isChecked());
    QCOMPARE(child<QSlider>(&d, "thresholdSlider")->value(), 360);
    QCOMPARE(child<QSlider>(&d, "ratioSlider")->value(), 60);
    QCOMPARE(text(&d, "releaseValue"), QStringLiteral("450 ms"));
    QCOMPARE(text(&d, "makeupGainValue"), QStringLiteral("+3.0 dB"));
    // The dialog is never shown here, so the label's width must hold without a layout pass.
    QCOMPARE(child<QLabel>(&d, "releaseValue")->width(), 64);

    child<QPushButton>(&d, "resetButton")->click();
    QVERIFY(!child<QCheckBox>(&d, "enableCheck")->isChecked());
    // Compares the whole set, which also covers the controls that have no check of their own
    // below.
    QVERIFY(sameConfig(d.pendingConfig(), AgcConfig()));
    QCOMPARE(child<QSlider>(&d, "thresholdSlider")->value(), 420);
    QCOMPARE(child<QSlider>(&d, "gateThresholdSlider")->value(), 200);
    QCOMPARE(text(&d, "ratioValue"), QStringLiteral("4.0:1"));
    QCOMPARE(text(&d, "ceilingValue"), QStringLiteral("-1.0 dB"));
    d.reject();  // Close after Reset
    // Reset changes the controls alone. Without an Apply the stage keeps the settings it had when
    // the dialog opened.
    QVERIFY(sameConfig(agc.config(), c));
}

void SonicAgcDialogTest::agcApply() {
    Agc agc;
    AgcDialog d(&agc);
    QSignalSpy applied(&d, &AgcDialog::configApplied);
    child<QCheckBox>(&d, "enableCheck")->setChecked(true);
    child<QSlider>(&d, "ratioSlider")->setValue(80);
    child<QSlider>(&d, "kneeSlider")->setValue(0);
    // Moving the controls has not reached the stage yet; the click below is what installs them.
    QVERIFY(!agc.config().enabled);
    child<QPushButton>(&d, "applyButton")->click();
    QCOMPARE(applied.count(), 1);
    QVERIFY(agc.config().enabled);
    QCOMPARE(agc.config().ratio, 8.0f);
    QCOMPARE(agc.config().kneeDb, 0.0f);
    // An untouched slider writes its opening value back unchanged, here the default of -18 dB.
    QCOMPARE(agc.config().thresholdDb, -18.0f);
    // Applying again without any edit still installs and still signals.
    d.onApply();
    QCOMPARE(applied.count(), 2);
}

void SonicAgcDialogTest::agcMetersFollowTheStage() {
    Agc agc;
    AgcConfig c;
    c.makeupGainDb = 4;
    c.attackMs = 0;  // the gain reaches its target at once
    c.enabled = true;
    agc.setConfig(c);
    // A constant full-scale block: level 0 dBFS, 13.5 dB reduction less the
    // 4 dB makeup, so 9.5 dB.
    std::vector<float> block(2048, 1.0f);
    // process() takes a frame count: 2048 interleaved samples in 2 channels are 1024 frames.
    agc.process(block.data(), block.size() / 2, 2);
    // With the default threshold of -18 dB and ratio of 4, a 0 dB level is 18 dB over and is cut
    // by 18 * (1 - 1/4) = 13.5 dB. The value reported is already net of the makeup gain and is
    // positive.
    QVERIFY(std::fabs(agc.gainReductionDb() - 9.5f) < 0.01f);

    AgcDialog d(&agc);
    auto* in = child<MeterBar>(&d, "meterIn");
    auto* gr = child<MeterBar>(&d, "meterGr");
    auto* out = child<MeterBar>(&d, "meterOut");
    QCOMPARE(in->kind(), int(MeterBar::Input));
    QCOMPARE(gr->kind(), int(MeterBar::GainReduction));
    QCOMPARE(out->kind(), int(MeterBar::Output));
    // The dialog's own 50 ms timer carries the stage's meters over.
    QVERIFY(qln::test::waitUntil([&] { return in->levelDb() == 0.0f; }));
    // No event loop runs between the wait and this line, so the tick that set the input meter must
    // have set this one as well. The meter holds reduction as a negative level, -9.5, hence the
    // plus.
    QVERIFY(std::fabs(gr->levelDb() + 9.5f) < 0.01f);
    QVERIFY(std::fabs(out->levelDb() - (0.0f + 4.0f - 9.5f)) < 0.01f);

    // Quieter audio: the meters follow on a later tick.
    std::vector<float> quiet(2048, 0.1f);
    agc.process(quiet.data(), quiet.size() / 2, 2);
    // An amplitude of 0.1 is 20 * log10(0.1) = -20 dB. The meter still shows the loud block until
    // the timer fires again, so this has to wait too.
    QVERIFY(qln::test::waitUntil([&] { return std::fabs(in->levelDb() + 20.0f) < 0.01f; }));
}

void SonicAgcDialogTest::meterLevels_data() {
    QTest::addColumn<float>("db");
    QTest::addColumn<float>("level");
    QTest::newRow("inside") << -12.5f << -12.5f;
    QTest::newRow("above 0 dB") << 6.0f << 0.0f;
    QTest::newRow("below -60 dB") << -100.0f << -60.0f;
    // NaN passes through a plain clamp, because both of its comparisons are false. The meter has
    // to catch it and show the bottom of the scale.
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << -60.0f;
}

void SonicAgcDialogTest::meterLevels() {
    QFETCH(float, db);
    QFETCH(float, level);
    MeterBar m(MeterBar::Input);
    QCOMPARE(m.sizeHint(), QSize(32, 180));
    QCOMPARE(m.minimumSizeHint(), QSize(28, 120));
    m.setLevel(db);
    QCOMPARE(m.levelDb(), level);
}

void SonicAgcDialogTest::meterPeakHolds40Ticks() {
    MeterBar m(MeterBar::Output);
    m.setLevel(-6.0f);
    QCOMPARE(m.peakDb(), -6.0f);
    QCOMPARE(m.peakHold(), 40);
    // One setLevel call is one tick. These 39 quieter ticks run the hold down from 40 without
    // reaching 0, and the peak must not move meanwhile. At the dialog's 50 ms timer the full hold
    // lasts about two seconds.
    for (int tick = 1; tick < 40; ++tick) {
        m.setLevel(-30.0f);
        QCOMPARE(m.peakDb(), -6.0f);
        QVERIFY(m.peakHold() > 0);
    }
    m.setLevel(-30.0f);  // the 40th tick after the peak: the line drops
    // When the hold runs out, the peak falls straight to the current level instead of sliding down
    // to it.
    QCOMPARE(m.peakHold(), 0);
    QCOMPARE(m.peakDb(), -30.0f);
    m.setLevel(-20.0f);  // any rise is a new peak
    QCOMPARE(m.peakDb(), -20.0f);
    QCOMPARE(m.peakHold(), 40);
}

void SonicAgcDialogTest::meterBarsPaintTheirFraction_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<float>("db");
    QTest::addColumn<double>("fraction");
    // Reduction fills by -db / 60, so 0 dB is empty and -20 dB is a third. The level kinds fill by
    // (db + 60) / 60, so 0 dB is full and -30 dB is half.
    QTest::newRow("no reduction: GR empty") << int(MeterBar::GainReduction) << 0.0f << 0.0;
    QTest::newRow("20 dB reduction: a third") << int(MeterBar::GainReduction) << -20.0f << 1.0 / 3.0;
    QTest::newRow("60 dB reduction: GR full") << int(MeterBar::GainReduction) << -60.0f << 1.0;
    // Levels outside the scale are clamped before painting: 3 dB draws like 0 dB, and -75 dB in
    // the next row draws like -60 dB.
    QTest::newRow("above 0 dB: full") << int(MeterBar::Input) << 3.0f << 1.0;
    QTest::newRow("below -60 dB: none") << int(MeterBar::Output) << -75.0f << 0.0;
    QTest::newRow("-30 dB: half") << int(MeterBar::Output) << -30.0f << 0.5;
}

void SonicAgcDialogTest::meterBarsPaintTheirFraction() {
    QFETCH(int, kind);
    QFETCH(float, db);
    QFETCH(double, fraction);
    MeterBar m(kind);
    m.resize(32, 184);  // H = 180
    m.setLevel(db);
    // grab() renders the widget into a pixmap without showing it, so no window has to appear.
    const QImage image = m.grab().toImage();
    const int column = 20;  // right of the scale's ticks and numbers
    // One row of slack covers rounding in the painting: a third of 180 is 60 rows, half is 90.
    QVERIFY2(std::abs(barPixels(image, column) - int(180 * fraction)) <= 1,
             qPrintable(QString::number(barPixels(image, column))));
    if (kind == MeterBar::GainReduction && fraction > 0) {
        QVERIFY(barPixels(image, column) > 0);
        // Row 4 lies inside a bar of 60 rows that starts at the top, but would be background if
        // the bar grew from the bottom. The 20 dB row is the one that tells the two apart, since a
        // full bar covers both ends.
        const QColor top = image.pixelColor(column, 4);
        QVERIFY(top.red() > 200);  // it hangs from the top
    }
}

QLN_TEST_MAIN(SonicAgcDialogTest)
#include "SonicAgcDialogTest.moc"
