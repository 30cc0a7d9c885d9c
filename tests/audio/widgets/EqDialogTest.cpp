// The two equaliser dialogs driven through their controls offscreen: slider
// to value to label, presets, Reset and Flat, the channel and link choices of
// the 31-band dialog, what Apply installs in the stage, and the response
// curve painted and compared with the stage's measured response.
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>

#include <cmath>

#include "DspTestSupport.h"
#include "audio/widgets/Eq31Dialog.h"
#include "audio/widgets/EqCurveWidget.h"
#include "audio/widgets/EqDialog.h"
#include "audio/GraphicEq31.h"
#include "audio/ParametricEq.h"
#include "support/TestMain.h"

using qln::Eq31Dialog;
using qln::EqCurveWidget;
using qln::EqDialog;
using namespace qln::test::dsp;

namespace {

// Each dialog test prepares a stage, opens a dialog on it and works the child widgets by object
// name, so the dialog's own signal handling runs. Three places are then compared: the widgets, the
// dialog's working copy read through bands() or gain(), and the stage. Controls change the working
// copy at once, while the stage changes on Apply. The stage has to be set up before the dialog is
// constructed, since the dialog takes its starting values from it. This one rate serves the
// dialog, the test tones and their analysis, which must agree for the measured gains to mean
// anything.
constexpr int kRate = 44100;

// Looks through all descendants for the type and object name together. A missing widget ends the
// whole test program with its name in the message, so callers can use the result without a null
// check.
template <typename T>
T* child(QWidget* parent, const QString& name) {
    T* w = parent->findChild<T*>(name);
    if (w == nullptr) qFatal("no child %s", qPrintable(name));
    return w;
}

// Bands count from 0. Both dialogs name their sliders and value labels alike, which is why these
// helpers take a plain QWidget.
QSlider* slider(QWidget* d, int band) {
    return child<QSlider>(d, QStringLiteral("bandSlider%1").arg(band));
}

QString valueText(QWidget* d, int band) {
    return child<QLabel>(d, QStringLiteral("bandValue%1").arg(band))->text();
}

// The gain through the stage in dB at freqHz, measured with a sine tone on
// the left channel once the filters have settled.
double measuredDb(ParametricEq& eq, double freqHz) {
    const float amplitude = 0.1f;
    std::vector<float> x = sine(freqHz, kRate, size_t(kRate), 2, amplitude);
    eq.process(x.data(), x.size() / 2, 2);
    // The ratio of output to input amplitude in decibels: 0.2 out for 0.1 in would be 6.02 dB. The
    // stage is the real one and keeps its filter memory between calls, hence a full second of tone
    // for each frequency.
    return 20 * std::log10(toneAmplitude(x, 2, 0, freqHz, kRate, size_t(kRate / 2)) / amplitude);
}

// The row the curve is drawn at in one column: the centroid of the pixels in
// the curve's colour, weighted by how strongly they show it.
double curveRow(const QImage& image, int column) {
    double sum = 0, weight = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(column, y);
        // A pure curve pixel weighs 200 and an edge pixel blended with the background less, which
        // places the line between rows: weights 200 at row 40 and 100 at row 41 give 40.33. The
        // threshold of 40 drops the background, which would otherwise pull the centroid towards
        // the middle.
        const double w = c.green() - c.red();  // the curve is (0, 200, 180); the rest is grey-blue
        if (w > 40) {
            sum += w * y;
            weight += w;
        }
    }
    return weight > 0 ? sum / weight : -1;
}

}  // namespace

// The eq10 slots drive EqDialog on a ParametricEq, the eq31 slots drive Eq31Dialog on a
// GraphicEq31. Every slot builds its own stage and dialog, so they can run in any order.
class EqDialogTest : public QObject {
    Q_OBJECT
private slots:
    void eq10OpensOnTheStage();
    void eq10SliderToValue_data();
    void eq10SliderToValue();
    void eq10PresetRestoresDefaultBands();
    void eq10ResetOnlyZeroesGains();
    void eq10ApplyInstallsTheCopy();
    void eq10CurveIsTheStageResponse();

    void eq31FrequencyLabels_data();
    void eq31FrequencyLabels();
    void eq31SliderToLabel_data();
    void eq31SliderToLabel();
    void eq31ChannelsAndLink_data();
    void eq31ChannelsAndLink();
    void eq31LinkCopiesLeftAtOnce();
    void eq31ViewedChannel();
    void eq31PresetAndFlat();
};

void EqDialogTest::eq10OpensOnTheStage() {
    ParametricEq eq;
    eq.setEnabled(true);
    // A band is replaced whole, so the test copies the current one and changes a single field;
    // frequency, Q and label stay as they were.
    EqBand b = eq.bands()[3];
    b.gain_db = -2.3f;
    eq.setBand(3, b);
    EqDialog d(&eq, kRate);
    QCOMPARE(d.windowTitle(), QStringLiteral("10-Band Parametric EQ"));
    QCOMPARE(d.minimumWidth(), 650);
    QVERIFY(child<QCheckBox>(&d, "enableCheck")->isChecked());
    auto* combo = child<QComboBox>(&d, "presetCombo");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    // The order matters to the tests below, which choose presets by index. Entry 0 is the
    // placeholder for hand-set gains, so "Broadcast" is index 5.
    QCOMPARE(items,
             QStringList({"(Custom)", "Flat", "Classic Rock", "Country", "Modern Rock", "Broadcast", "Spoken Word"}));
    QCOMPARE(slider(&d, 3)->minimum(), -480);
    QCOMPARE(slider(&d, 3)->maximum(), 480);
    // As a float -2.3 is about -2.29999995, so ten times that lies just short of -23 and cutting
    // off the fraction would give -22.
    QCOMPARE(slider(&d, 3)->value(), -23);  // nearest step, not truncated
    QCOMPARE(valueText(&d, 3), QStringLiteral("-2.3"));
    QCOMPARE(valueText(&d, 0), QStringLiteral("0.0"));
    bool labelled = false;
    for (QLabel* l : d.findChildren<QLabel*>()) labelled |= l->text() == QLatin1String("High Shelf 16kHz");
    QVERIFY(labelled);
}

// One slider step is 0.1 dB, so 480 steps make 48 dB. The -1 row checks that the minus sign
// survives when the whole part of the number is zero.
void EqDialogTest::eq10SliderToValue_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<float>("gain");
    QTest::addColumn<QString>("label");
    QTest::newRow("bottom") << -480 << -48.0f << "-48.0";
    QTest::newRow("-0.1") << -1 << -0.1f << "-0.1";
    QTest::newRow("zero") << 0 << 0.0f << "0.0";
    QTest::newRow("2.5") << 25 << 2.5f << "2.5";
    QTest::newRow("top") << 480 << 48.0f << "48.0";
}

void EqDialogTest::eq10SliderToValue() {
    QFETCH(int, position);
    QFETCH(float, gain);
    QFETCH(QString, label);
    ParametricEq eq;
    EqBand b = eq.bands()[6];
    b.gain_db = 7.0f;
    eq.setBand(6, b);
    EqDialog d(&eq, kRate);
    auto* combo = child<QComboBox>(&d, "presetCombo");
    // A preset is chosen first so that the return to index 0 can be seen. QSlider signals only a
    // changed value: a row whose position equalled the preset's gain for band 6 would leave the
    // combo at 5.
    combo->setCurrentIndex(5);
    slider(&d, 6)->setValue(position);
    QCOMPARE(d.bands()[6].gain_db, gain);
    QCOMPARE(valueText(&d, 6), label);
    QCOMPARE(combo->currentIndex(), 0);     // back to "(Custom)"
    QCOMPARE(d.bands()[5].gain_db, 1.5f);   // the preset's gains stay
    QCOMPARE(eq.bands()[6].gain_db, 7.0f);  // nothing reaches the stage before Apply
}

void EqDialogTest::eq10PresetRestoresDefaultBands() {
    ParametricEq eq;
    EqBand b = eq.bands()[4];
    b.freq_hz = 2200;
    b.q = 3.0f;
    b.gain_db = 1.0f;
    eq.setBand(4, b);
    const Eq10Params before = eq.params();
    EqDialog d(&eq, kRate);
    // Moves the working copy away from the stage before the preset is chosen, so the preset has an
    // edited gain to replace as well as the unusual frequency and Q.
    slider(&d, 4)->setValue(-60);
    child<QComboBox>(&d, "presetCombo")->setCurrentIndex(5);  // "Broadcast"
    QCOMPARE(child<QComboBox>(&d, "presetCombo")->currentIndex(), 5);
    std::array<float, 10> gains{};
    QVERIFY(ParametricEq::presetGains("broadcast", gains));
    for (size_t i = 0; i < 10; ++i) {
        // The expected band is the default one with the preset's gain put in. Comparing whole
        // bands shows up a leftover 2200 Hz or Q of 3 that a comparison of gains would miss.
        EqBand want = ParametricEq::defaultBands()[i];
        want.gain_db = gains[i];
        QCOMPARE(d.bands()[i], want);
        QCOMPARE(slider(&d, int(i))->value(), int(std::lround(gains[i] * 10)));
    }
    QCOMPARE(valueText(&d, 4), QStringLiteral("0.5"));
    QCOMPARE(eq.params().bands, before.bands);
    // Index 0 changes nothing.
    child<QComboBox>(&d, "presetCombo")->setCurrentIndex(0);
    // The gains of "Broadcast" are still there, 3 dB on band 0: choosing the placeholder neither
    // clears them nor brings back the stage's values.
    QCOMPARE(d.bands()[0].gain_db, 3.0f);
}

void EqDialogTest::eq10ResetOnlyZeroesGains() {
    ParametricEq eq;
    EqBand b = eq.bands()[2];
    b.freq_hz = 470;
    b.q = 2.5f;
    b.gain_db = -6;
    b.enabled = false;
    eq.setBand(2, b);
    EqDialog d(&eq, kRate);
    // One slider sits on the band with its own frequency, Q and disabled state, the other on a
    // default band; Reset has to zero both without touching the rest.
    slider(&d, 2)->setValue(45);
    slider(&d, 7)->setValue(-33);
    child<QPushButton>(&d, "resetButton")->click();
    QCOMPARE(d.bands()[2].freq_hz, 470.0f);
    QCOMPARE(d.bands()[2].q, 2.5f);
    QCOMPARE(d.bands()[2].enabled, false);
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(d.bands()[size_t(i)].gain_db, 0.0f);
        QCOMPARE(slider(&d, i)->value(), 0);
        QCOMPARE(valueText(&d, i), QStringLiteral("0.0"));
    }
    auto* combo = child<QComboBox>(&d, "presetCombo");
    combo->setCurrentIndex(3);
    d.onReset();
    // Reset also moves the sliders, yet unlike a move by hand it does not put the combo back to
    // "(Custom)". "Country" stays selected over gains that are all zero.
    QCOMPARE(combo->currentIndex(), 3);  // the combo keeps its index
    QCOMPARE(d.bands()[1].gain_db, 0.0f);
    QCOMPARE(eq.bands()[2].gain_db, -6.0f);
}

void EqDialogTest::eq10ApplyInstallsTheCopy() {
    ParametricEq eq;
    EqDialog d(&eq, kRate);
    // The spy records only signals sent after it exists, so it is made before the first Apply.
    QSignalSpy applied(&d, &EqDialog::configApplied);
    child<QCheckBox>(&d, "enableCheck")->setChecked(true);
    QVERIFY(!eq.enabled());
    slider(&d, 0)->setValue(35);
    slider(&d, 9)->setValue(-120);
    child<QPushButton>(&d, "applyButton")->click();
    QCOMPARE(applied.count(), 1);
    QVERIFY(eq.enabled());
    QCOMPARE(eq.bands()[0].gain_db, 3.5f);
    QCOMPARE(eq.bands()[9].gain_db, -12.0f);
    QCOMPARE(eq.bands()[9].label, std::string("High Shelf 16kHz"));
    child<QCheckBox>(&d, "enableCheck")->setChecked(false);
    d.onApply();
    QCOMPARE(applied.count(), 2);
    QVERIFY(!eq.enabled());
}

void EqDialogTest::eq10CurveIsTheStageResponse() {
    ParametricEq eq;
    EqDialog d(&eq, kRate);
    // The measurement goes through the stage itself, so the stage must be switched on as well as
    // given the gains, and Apply has to come before the first tone.
    child<QCheckBox>(&d, "enableCheck")->setChecked(true);
    slider(&d, 0)->setValue(60);   // low shelf 80 Hz +6
    slider(&d, 3)->setValue(-90);  // 800 Hz -9
    slider(&d, 6)->setValue(45);   // 5 kHz +4.5
    slider(&d, 9)->setValue(300);  // high shelf 16 kHz +30: beyond the drawn +18
    d.onApply();

    // The dialog's curve, painted at a known size outside the dialog's layout.
    const EqCurveWidget* shown = child<EqCurveWidget>(&d, "curve");
    QCOMPARE(shown->sampleRate(), kRate);
    EqCurveWidget painted;
    painted.setBands(shown->bands(), shown->sampleRate());
    // With 501 columns the last one is 500, so the ends of the picture fall on 20 Hz and 20 kHz,
    // as checked at the end of the test.
    painted.resize(501, 150);
    const EqCurveWidget* curve = &painted;
    const QImage image = painted.grab().toImage();
    // grab() scales with the device pixel ratio. The columns and rows used below are only valid if
    // one image pixel is one widget pixel.
    QCOMPARE(image.width(), 501);
    for (int column : {0, 100, 200, 300, 380, 500}) {
        const double f = EqCurveWidget::frequencyAt(column, 501);
        const double drawn = curve->responseDb(f);
        const double measured = measuredDb(eq, f);
        QVERIFY2(std::fabs(drawn - measured) < 0.05,
                 qPrintable(QStringLiteral("%1 Hz: curve %2 dB, stage %3 dB").arg(f).arg(drawn).arg(measured)));
        // responseDb is not limited, so it can be compared with the stage even at +30 dB. The
        // painted line stops at the edge of the scale, so the expected row uses the value clamped
        // to 18.
        const int want = EqCurveWidget::rowFor(std::clamp(drawn, -18.0, 18.0), 150);
        const double row = curveRow(image, column);
        // A row is 36 dB / 150 = 0.24 dB, so the tolerance of 1.5 rows is 0.36 dB. It covers
        // rounding to whole rows and the width of the line; the numeric check above is the strict
        // one.
        QVERIFY2(std::fabs(row - want) <= 1.5,
                 qPrintable(QStringLiteral("column %1: drawn at %2, expected %3").arg(column).arg(row).arg(want)));
    }
    QCOMPARE(EqCurveWidget::frequencyAt(0, 501), 20.0);
    QVERIFY(std::fabs(EqCurveWidget::frequencyAt(500, 501) - 20000.0) < 1e-6);
    QCOMPARE(EqCurveWidget::rowFor(18, 150), 0);
    // The height spans +18 to -18 dB from the top down. -6 dB is 24 dB below the top, and 24 / 36
    // of 150 rows is 100.
    QCOMPARE(EqCurveWidget::rowFor(-6, 150), 100);
}

void EqDialogTest::eq31FrequencyLabels_data() {
    QTest::addColumn<int>("band");
    QTest::addColumn<QString>("label");
    const char* const want[] = {"20",    "25",  "31.5", "40",   "50",  "63",  "80",    "100",   "125",  "160", "200",
                                "250",   "315", "400",  "500",  "630", "800", "1k",    "1.25k", "1.6k", "2k",  "2.5k",
                                "3.15k", "4k",  "5k",   "6.3k", "8k",  "10k", "12.5k", "16k",   "20k"};
    // The labels stand in band order, so the position in the table is the band number, and each
    // label also names its row. From 1000 Hz on they use k without trailing zeros, as in 1k and
    // 1.25k.
    for (int b = 0; b < GraphicEq31::kBands; ++b) QTest::newRow(want[b]) << b << QString::fromUtf8(want[b]);
}

void EqDialogTest::eq31FrequencyLabels() {
    QFETCH(int, band);
    QFETCH(QString, label);
    QCOMPARE(Eq31Dialog::frequencyLabel(GraphicEq31::frequencies()[size_t(band)]), label);
}

void EqDialogTest::eq31SliderToLabel_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<float>("gain");
    QTest::addColumn<QString>("label");
    QTest::newRow("bottom") << -150 << -15.0f << "-15.0";
    // Zero is written without a decimal here, while the 10-band dialog shows "0.0".
    QTest::newRow("zero") << 0 << 0.0f << "0";
    QTest::newRow("0.5") << 5 << 0.5f << "0.5";
    QTest::newRow("top") << 150 << 15.0f << "15.0";
}

void EqDialogTest::eq31SliderToLabel() {
    QFETCH(int, position);
    QFETCH(float, gain);
    QFETCH(QString, label);
    GraphicEq31 eq;
    eq.setGain(12, 3.0f);
    Eq31Dialog d(&eq);
    QCOMPARE(d.windowTitle(), QStringLiteral("31-Band Graphic EQ"));
    QCOMPARE(d.minimumSize(), QSize(900, 500));
    QCOMPARE(d.size(), QSize(1200, 580));
    QCOMPARE(slider(&d, 12)->value(), 30);
    QCOMPARE(valueText(&d, 12), QStringLiteral("3.0"));
    auto* combo = child<QComboBox>(&d, "presetCombo");
    QCOMPARE(combo->count(), 9);
    QCOMPARE(combo->itemText(1), QStringLiteral("flat"));
    QCOMPARE(combo->itemText(8), QStringLiteral("smiley_curve"));
    combo->setCurrentIndex(2);
    slider(&d, 12)->setValue(position);
    QCOMPARE(d.gain(0, 12), gain);
    // The dialog opens with both channels in view, so one slider move writes to left and right
    // alike.
    QCOMPARE(d.gain(1, 12), gain);
    QCOMPARE(valueText(&d, 12), label);
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(eq.gain(0, 12), 3.0f);
}

void EqDialogTest::eq31ChannelsAndLink_data() {
    // The stage starts at left 1 dB, right 2 dB on band 4 (link off); one
    // slider move to +6 dB, then Apply.
    QTest::addColumn<QString>("view");
    // The link outranks the view. With "right, linked" the slider is moved in the right channel's
    // view, yet left goes from 1 to 6 dB too; unlinked, left stays at 1.
    QTest::addColumn<bool>("link");
    QTest::addColumn<float>("copyLeft");
    QTest::addColumn<float>("copyRight");
    QTest::addColumn<float>("stageLeft");
    QTest::addColumn<float>("stageRight");
    QTest::newRow("both, unlinked") << "bothRadio" << false << 6.0f << 6.0f << 6.0f << 6.0f;
    QTest::newRow("left, unlinked") << "leftRadio" << false << 6.0f << 2.0f << 6.0f << 2.0f;
    QTest::newRow("right, unlinked") << "rightRadio" << false << 1.0f << 6.0f << 1.0f << 6.0f;
    QTest::newRow("right, linked") << "rightRadio" << true << 6.0f << 6.0f << 6.0f << 6.0f;
    QTest::newRow("left, linked") << "leftRadio" << true << 6.0f << 6.0f << 6.0f << 6.0f;
}

void EqDialogTest::eq31ChannelsAndLink() {
    QFETCH(QString, view);
    QFETCH(bool, link);
    QFETCH(float, copyLeft);
    QFETCH(float, copyRight);
    QFETCH(float, stageLeft);
    QFETCH(float, stageRight);
    GraphicEq31 eq;
    eq.setLink(false);
    eq.setChannelGain(0, 4, 1.0f);
    eq.setChannelGain(1, 4, 2.0f);
    eq.setChannelGain(1, 20, -5.0f);  // another band where the channels differ
    Eq31Dialog d(&eq);
    QVERIFY(!child<QCheckBox>(&d, "linkCheck")->isChecked());
    child<QRadioButton>(&d, view)->setChecked(true);
    // The link is set before the slider moves because checking it copies left over right at once.
    // The 6 dB edit then comes last and is what both channels end up with.
    child<QCheckBox>(&d, "linkCheck")->setChecked(link);
    child<QCheckBox>(&d, "enableCheck")->setChecked(true);
    slider(&d, 4)->setValue(60);
    QCOMPARE(d.gain(0, 4), copyLeft);
    QCOMPARE(d.gain(1, 4), copyRight);
    QSignalSpy applied(&d, &Eq31Dialog::configApplied);
    child<QPushButton>(&d, "applyButton")->click();
    QCOMPARE(applied.count(), 1);
    QVERIFY(eq.enabled());
    QCOMPARE(eq.link(), link);
    QCOMPARE(eq.gain(0, 4), stageLeft);
    QCOMPARE(eq.gain(1, 4), stageRight);
    // Band 20 was not touched: separate channels keep their own gain; linked
    // or edited as both, the right channel takes the left gain.
    const bool separate = !link && view != QLatin1String("bothRadio");
    // Left was never set on band 20 and is 0 dB, so 0 is what replaces the -5 when the channels
    // are not kept separate.
    QCOMPARE(eq.gain(1, 20), separate ? -5.0f : 0.0f);
}

void EqDialogTest::eq31LinkCopiesLeftAtOnce() {
    GraphicEq31 eq;
    eq.setLink(false);
    eq.setChannelGain(0, 7, 4.0f);
    eq.setChannelGain(1, 7, -4.0f);
    Eq31Dialog d(&eq);
    // The right view is chosen so that the copy and the slider can be told apart: after linking,
    // the right gain is 4 dB while its slider still stands at -40.
    child<QRadioButton>(&d, "rightRadio")->setChecked(true);
    QCOMPARE(slider(&d, 7)->value(), -40);
    child<QCheckBox>(&d, "linkCheck")->setChecked(true);
    QCOMPARE(d.gain(1, 7), 4.0f);           // before any Apply
    QCOMPARE(slider(&d, 7)->value(), -40);  // the sliders are not reloaded
    QCOMPARE(eq.gain(1, 7), -4.0f);
    child<QCheckBox>(&d, "linkCheck")->setChecked(false);
    QCOMPARE(d.gain(1, 7), 4.0f);  // unchecking changes nothing
}

void EqDialogTest::eq31ViewedChannel() {
    GraphicEq31 eq;
    eq.setLink(false);
    eq.setChannelGain(0, 0, -7.5f);
    eq.setChannelGain(1, 0, 12.0f);
    Eq31Dialog d(&eq);
    QCOMPARE(slider(&d, 0)->value(), -75);
    QCOMPARE(valueText(&d, 0), QStringLiteral("-7.5"));
    child<QRadioButton>(&d, "rightRadio")->setChecked(true);
    QCOMPARE(slider(&d, 0)->value(), 120);
    QCOMPARE(valueText(&d, 0), QStringLiteral("12.0"));
    // Loading 120 into the slider changes its value just as a drag would. If that counted as an
    // edit, the 12 dB of the right channel could end up in the left one.
    QCOMPARE(d.gain(0, 0), -7.5f);  // switching the view edits nothing
    child<QRadioButton>(&d, "bothRadio")->setChecked(true);
    // A single slider cannot show two gains, so the view of both channels shows the left one.
    QCOMPARE(slider(&d, 0)->value(), -75);
}

void EqDialogTest::eq31PresetAndFlat() {
    GraphicEq31 eq;
    eq.setLink(false);
    eq.setChannelGain(1, 0, -2.0f);
    Eq31Dialog d(&eq);
    auto* combo = child<QComboBox>(&d, "presetCombo");
    // With the link off, the view decides which channels a preset reaches; here it is left alone,
    // and the -2 dB on the right has to survive.
    child<QRadioButton>(&d, "leftRadio")->setChecked(true);
    combo->setCurrentIndex(7);  // "loudness"
    QCOMPARE(combo->currentIndex(), 7);
    QCOMPARE(d.gain(0, 0), 8.0f);
    QCOMPARE(d.gain(0, 30), 3.0f);
    QCOMPARE(d.gain(1, 0), -2.0f);  // unlinked: the right channel stays
    QCOMPARE(slider(&d, 0)->value(), 80);
    QCOMPARE(valueText(&d, 10), QStringLiteral("-1.0"));
    QCOMPARE(valueText(&d, 8), QStringLiteral("0"));

    // Flat reaches further than the preset did: it clears the right channel too, although only the
    // left is in view, and it puts the combo back to index 0.
    child<QPushButton>(&d, "flatButton")->click();
    QCOMPARE(combo->currentIndex(), 0);
    for (int b = 0; b < GraphicEq31::kBands; ++b) {
        QCOMPARE(d.gain(0, b), 0.0f);
        QCOMPARE(d.gain(1, b), 0.0f);
        QCOMPARE(slider(&d, b)->value(), 0);
        QCOMPARE(valueText(&d, b), QStringLiteral("0"));
    }
    QCOMPARE(eq.gain(1, 0), -2.0f);  // the stage waits for Apply
}

QLN_TEST_MAIN(EqDialogTest)
#include "EqDialogTest.moc"
