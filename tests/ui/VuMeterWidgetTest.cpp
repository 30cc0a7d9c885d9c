// Level meter ballistics, driven tick by tick through the decay handler, and
// what the bars show.
#include <QPaintEvent>
#include <QScreen>
#include <QtTest>

#include <cmath>
#include <limits>

#include "support/TestMain.h"
#include "ui/VuMeterWidget.h"

using qln::VuMeterWidget;

class VuMeterWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void peakDecay_data();
    void peakDecay();
    void levelRaisesPeak();
    void levelsClamped_data();
    void levelsClamped();
    void hiddenMeterHoldsPeaks();
    void decayTimerIdlesAtRest();
    void barFillsToLevel();
    void levelRepaintsTheBarsOnly();
    void repaintsOnlyWhatMoved();

private:
    VuMeterWidget* meter = nullptr;
};

void VuMeterWidgetTest::init() {
    meter = new VuMeterWidget;
    meter->resize(meter->sizeHint());
    meter->show();
    QVERIFY(QTest::qWaitForWindowExposed(meter));
}

void VuMeterWidgetTest::cleanup() {
    delete meter;
    meter = nullptr;
}

void VuMeterWidgetTest::peakDecay_data() {
    QTest::addColumn<float>("peak");
    QTest::addColumn<float>("level");
    QTest::addColumn<int>("ticks");
    QTest::addColumn<float>("expected");
    QTest::newRow("-10 over -20, one tick") << -10.0f << -20.0f << 1 << -10.5f;
    QTest::newRow("-10 over -20, ten ticks") << -10.0f << -20.0f << 10 << -15.0f;
    QTest::newRow("-10 over -20 rests at -20 after 20") << -10.0f << -20.0f << 20 << -20.0f;
    QTest::newRow("and stays there") << -10.0f << -20.0f << 40 << -20.0f;
    QTest::newRow("inside the 0.1 dB dead band") << -19.95f << -20.0f << 5 << -19.95f;
    QTest::newRow("0.3 above falls once, to 0.2 below") << -19.7f << -20.0f << 5 << -20.2f;
    QTest::newRow("0.11 above falls once, to 0.39 below") << -19.89f << -20.0f << 5 << -20.39f;
    QTest::newRow("0 dB over silence reaches the floor") << 0.0f << -60.0f << 120 << -60.0f;
    QTest::newRow("no ticks") << -3.0f << -40.0f << 0 << -3.0f;
}

void VuMeterWidgetTest::peakDecay() {
    QFETCH(float, peak);
    QFETCH(float, level);
    QFETCH(int, ticks);
    QFETCH(float, expected);
    meter->setLevels(peak, -60.0f);
    meter->setLevels(level, -60.0f);
    QCOMPARE(meter->leftPeak(), peak);  // a lower level never lowers the peak
    QCOMPARE(meter->leftLevel(), level);
    for (int i = 0; i < ticks; ++i) meter->decayPeaks();
    QVERIFY2(qAbs(meter->leftPeak() - expected) < 1e-4f, qPrintable(QString::number(meter->leftPeak())));
    QCOMPARE(meter->rightPeak(), -60.0f);  // channels are independent
}

void VuMeterWidgetTest::levelRaisesPeak() {
    meter->setLevels(-30.0f, -6.0f);
    meter->setLevels(-40.0f, -12.0f);
    for (int i = 0; i < 4; ++i) meter->decayPeaks();
    QCOMPARE(meter->leftPeak(), -32.0f);
    QCOMPARE(meter->rightPeak(), -8.0f);
    meter->setLevels(-25.0f, -9.0f);
    QCOMPARE(meter->leftPeak(), -25.0f);
    QCOMPARE(meter->rightPeak(), -8.0f);
    meter->decayPeaks();
    QCOMPARE(meter->leftPeak(), -25.0f);
    QCOMPARE(meter->rightPeak(), -8.5f);
}

void VuMeterWidgetTest::levelsClamped_data() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::addColumn<float>("left");
    QTest::addColumn<float>("right");
    QTest::addColumn<float>("storedLeft");
    QTest::addColumn<float>("storedRight");
    QTest::newRow("over the top and under the floor") << 3.0f << -80.0f << 0.0f << -60.0f;
    QTest::newRow("in range") << -0.5f << -59.5f << -0.5f << -59.5f;
    QTest::newRow("not a number reads as silence") << nan << -nan << -60.0f << -60.0f;
    QTest::newRow("infinities") << inf << -inf << 0.0f << -60.0f;
}

void VuMeterWidgetTest::levelsClamped() {
    QFETCH(float, left);
    QFETCH(float, right);
    QFETCH(float, storedLeft);
    QFETCH(float, storedRight);
    meter->setLevels(left, right);
    QCOMPARE(meter->leftLevel(), storedLeft);
    QCOMPARE(meter->rightLevel(), storedRight);
    QCOMPARE(meter->leftPeak(), storedLeft);
    QCOMPARE(meter->rightPeak(), storedRight);
    for (int i = 0; i < 3; ++i) meter->decayPeaks();
    QVERIFY(meter->leftPeak() >= -60.5f && meter->leftPeak() <= 0.0f);
    meter->grab();  // paints without tripping over the stored values
}

void VuMeterWidgetTest::hiddenMeterHoldsPeaks() {
    meter->setLevels(-10.0f, -10.0f);
    meter->setLevels(-20.0f, -20.0f);
    meter->hide();
    for (int i = 0; i < 10; ++i) meter->decayPeaks();
    QCOMPARE(meter->leftPeak(), -10.0f);
    QCOMPARE(meter->rightPeak(), -10.0f);
    meter->show();
    meter->decayPeaks();
    QCOMPARE(meter->leftPeak(), -10.5f);
    QCOMPARE(meter->rightPeak(), -10.5f);
}

// The decay timer runs only while a peak has somewhere to fall and the meter
// is shown.
void VuMeterWidgetTest::decayTimerIdlesAtRest() {
    QVERIFY(!meter->isDecaying());
    meter->setLevels(-10.0f, -10.0f);
    QVERIFY(!meter->isDecaying());  // the peaks stand at the levels
    meter->setLevels(-20.0f, -20.0f);
    QVERIFY(meter->isDecaying());
    for (int i = 0; i < 20; ++i) meter->decayPeaks();
    QVERIFY(meter->isDecaying());
    meter->decayPeaks();  // nothing left to fall
    QVERIFY(!meter->isDecaying());

    meter->hide();
    meter->setLevels(-5.0f, -5.0f);
    meter->setLevels(-30.0f, -30.0f);
    QVERIFY(!meter->isDecaying());
    meter->show();
    QVERIFY(meter->isDecaying());
}

// The level bar is drawn from the left to its level on the fixed colour scale;
// the rest of the bar shows the track.
void VuMeterWidgetTest::barFillsToLevel() {
    meter->setLevels(-30.0f, -60.0f);
    const QImage img = meter->grab().toImage();
    const int barWidth = meter->width() - 30;
    const int barHeight = (meter->height() - 17) / 2;
    const int y = 2 + barHeight / 2;
    const QColor track = QColor(15, 23, 42).lighter(140);
    const QColor filled = img.pixelColor(24 + barWidth / 4 + 3, y);     // a quarter of the scale: green
    const QColor empty = img.pixelColor(24 + 3 * barWidth / 4 + 3, y);  // past the level
    QVERIFY2(filled.green() > 150 && filled.red() < 60, qPrintable(filled.name()));
    QCOMPARE(empty.rgb(), track.rgb());
    const QColor rightBar = img.pixelColor(24 + barWidth / 4 + 3, barHeight + 6 + barHeight / 2);
    QCOMPARE(rightBar.rgb(), track.rgb());
}

// Levels come 50 times a second: each repaints the bars alone, never the
// channel letters or the scale with its text.
void VuMeterWidgetTest::levelRepaintsTheBarsOnly() {
    struct PaintRects : QObject {
        QList<QRect> rects;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) rects << static_cast<QPaintEvent*>(e)->rect();
            return false;
        }
    } seen;
    QTest::qWait(50);  // the first full paint is over
    meter->installEventFilter(&seen);
    const int barHeight = (meter->height() - 17) / 2;
    for (float level : {-30.0f, -12.0f, -40.0f}) {
        seen.rects.clear();
        meter->setLevels(level, level);
        QTRY_VERIFY(!seen.rects.isEmpty());
        for (const QRect& r : seen.rects) {
            // The bars, the peak markers' reach (a pixel left, a row below)
            // and the ticks in that row.
            QVERIFY2(r.left() >= 23 && r.bottom() <= 2 * barHeight + 6,
                     qPrintable(QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
        }
    }
    meter->removeEventFilter(&seen);
}

// A level that moves no pixel repaints nothing; one that does repaints the
// stretch between the old and the new fill and where the peak markers stood
// and stand; and what the screen shows after many such partial repaints is
// what a whole paint draws.
void VuMeterWidgetTest::repaintsOnlyWhatMoved() {
    struct PaintRegions : QObject {
        QRegion painted;
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                painted += static_cast<QPaintEvent*>(e)->region();
                ++count;
            }
            return false;
        }
    } seen;
    meter->setLevels(-20.0f, -20.0f);
    QTest::qWait(50);
    meter->installEventFilter(&seen);
    const auto settle = [&] {
        seen.painted = QRegion();
        seen.count = 0;
        QTest::qWait(30);
    };

    settle();
    meter->setLevels(-20.001f, -20.0f);
    QTest::qWait(30);
    QCOMPARE(seen.count, 0);

    settle();
    meter->setLevels(-21.0f, -20.0f);  // the left fill falls a few pixels below its peak
    QTRY_VERIFY(seen.count > 0);
    const QRect left = seen.painted.boundingRect();
    const int barWidth = meter->width() - 30;
    QVERIFY2(left.width() < barWidth / 20, qPrintable(QString::number(left.width())));
    QVERIFY(left.left() >= 24 + int(barWidth * 39 / 60.0f) - 3);
    QVERIFY(left.bottom() < (meter->height() - 17) / 2 + 6);  // the right bar is left alone

    for (int i = 0; i < 40; ++i) {
        const float l = -30.0f + 25.0f * std::sin(i * 0.7f), r = -35.0f + 20.0f * std::cos(i * 1.3f);
        meter->setLevels(l, r);
        if (i % 3 == 0) meter->decayPeaks();
        QTest::qWait(5);
    }
    QTest::qWait(50);
    meter->removeEventFilter(&seen);
    const QImage shown = meter->screen()->grabWindow(meter->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage whole = meter->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), whole.size());
    QRegion differ;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (shown.pixel(x, y) != whole.pixel(x, y)) differ += QRect(x, y, 1, 1);
    const QRect bounds = differ.boundingRect();
    QVERIFY2(differ.isEmpty(), qPrintable(QString("stale pixels within %1,%2 %3x%4")
                                              .arg(bounds.x())
                                              .arg(bounds.y())
                                              .arg(bounds.width())
                                              .arg(bounds.height())));
}

QLN_TEST_MAIN(VuMeterWidgetTest)
#include "VuMeterWidgetTest.moc"
