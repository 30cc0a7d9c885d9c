// The on-air lamp: its look for every status (and for values that are not
// one), read back from its pixels, and a blink that runs only while on air.
#include <QImage>
#include <QTimer>
#include <QtTest>

#include "broadcast/widgets/OnAirIndicator.h"
#include "support/TestMain.h"

using namespace qln;

namespace {

bool near(const QColor& a, const QColor& b, int tolerance = 6) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

// Pixels of the text area (right of the dot) in the given colour.
int textPixels(const QImage& img, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 26; x < img.width() - 4; ++x) n += near(img.pixelColor(x, y), colour, 12) ? 1 : 0;
    return n;
}

struct Pixels {
    QColor background;  // right of the text, clear of the rounded corners
    QColor dot;         // the dot's centre
    QImage image;
};

Pixels read(OnAirIndicator& lamp) {
    const QImage img = lamp.grab().toImage();
    return {img.pixelColor(img.width() - 6, img.height() / 2), img.pixelColor(14, img.height() / 2), img};
}

void blink(OnAirIndicator& lamp) {
    auto* timer = lamp.findChild<QTimer*>();
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 500);
    QVERIFY(QMetaObject::invokeMethod(timer, "timeout"));
}

}  // namespace

class OnAirIndicatorTest : public QObject {
    Q_OBJECT
private slots:
    void lookPerStatus_data();
    void lookPerStatus();
    void blinksOnlyWhileOnAir();
};

void OnAirIndicatorTest::lookPerStatus_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("dot");
    QTest::addColumn<QColor>("text");
    const QColor offBg(64, 64, 64), offDot(96, 96, 96), offText(144, 144, 144);
    QTest::newRow("Off") << 0 << offBg << offDot << offText;
    QTest::newRow("Connecting") << 1 << QColor(128, 128, 0) << QColor(255, 255, 0) << QColor(Qt::white);
    QTest::newRow("OnAir") << 2 << QColor(204, 0, 0) << QColor(255, 51, 51) << QColor(Qt::white);
    QTest::newRow("ConnectionLost") << 3 << QColor(128, 64, 0) << QColor(255, 128, 0) << QColor(Qt::white);
    QTest::newRow("4 is no status") << 4 << offBg << offDot << offText;
    QTest::newRow("-1 is no status") << -1 << offBg << offDot << offText;
    QTest::newRow("255 is no status") << 255 << offBg << offDot << offText;
}

void OnAirIndicatorTest::lookPerStatus() {
    QFETCH(int, status);
    QFETCH(QColor, background);
    QFETCH(QColor, dot);
    QFETCH(QColor, text);
    OnAirIndicator lamp;
    QCOMPARE(lamp.size(), QSize(100, 24));
    QCOMPARE(lamp.sizeHint(), QSize(100, 24));
    QCOMPARE(lamp.toolTip(), QString("Broadcaster Status"));
    lamp.setStatus(static_cast<OnAirStatus>(status));
    const Pixels px = read(lamp);
    QVERIFY2(near(px.background, background), qPrintable(px.background.name()));
    QVERIFY2(near(px.dot, dot), qPrintable(px.dot.name()));
    QVERIFY2(textPixels(px.image, text) > 10, "the word is drawn in the status's text colour");
    QVERIFY(!lamp.isBlinking() || status == int(OnAirStatus::OnAir));
}

void OnAirIndicatorTest::blinksOnlyWhileOnAir() {
    OnAirIndicator lamp;
    QVERIFY(!lamp.isBlinking());  // a new lamp is off air and steady
    QVERIFY(lamp.isBright());

    lamp.setStatus(OnAirStatus::OnAir);
    QVERIFY(lamp.isBlinking());
    blink(lamp);
    QVERIFY(!lamp.isBright());
    Pixels px = read(lamp);
    QVERIFY2(near(px.background, QColor(96, 0, 0)), qPrintable(px.background.name()));
    QVERIFY2(near(px.dot, QColor(128, 0, 0)), qPrintable(px.dot.name()));
    QVERIFY(textPixels(px.image, Qt::white) > 10);
    blink(lamp);
    QVERIFY(lamp.isBright());
    QVERIFY(near(read(lamp).background, QColor(204, 0, 0)));

    // A second OnAir in the dark phase starts over, bright.
    blink(lamp);
    QVERIFY(!lamp.isBright());
    lamp.setStatus(OnAirStatus::OnAir);
    QVERIFY(lamp.isBright());
    QVERIFY(lamp.isBlinking());
    QVERIFY(near(read(lamp).background, QColor(204, 0, 0)));

    // Every other status, even from the dark phase, is steady and bright.
    for (OnAirStatus other :
         {OnAirStatus::Connecting, OnAirStatus::ConnectionLost, OnAirStatus::Off, static_cast<OnAirStatus>(9)}) {
        lamp.setStatus(OnAirStatus::OnAir);
        blink(lamp);
        lamp.setStatus(other);
        QVERIFY(!lamp.isBlinking());
        QVERIFY(lamp.isBright());
    }
    QVERIFY(near(read(lamp).background, QColor(64, 64, 64)));
}

QLN_TEST_MAIN(OnAirIndicatorTest)
#include "OnAirIndicatorTest.moc"
