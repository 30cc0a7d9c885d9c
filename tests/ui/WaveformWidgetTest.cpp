// The waveform view on its own: pixel-to-time, wheel zoom, the view start
// following the playhead, clicks and turns (also over the overlay), markers.
#include <QtTest/qtestspontaneevent.h>
#include <QApplication>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

#include "support/TestMain.h"
#include "ui/WaveformWidget.h"

using namespace qln;

namespace {

// As the window system delivers a turn: a spontaneous event straight to the
// application's notify (sendEvent would mark it as sent by the program), so
// Qt passes it on to the parent when the widget under the mouse ignores it.
void turnWheel(QWidget* target, int times, bool away) {
    // A new event is built for each turn, so the accepted flag left by one delivery cannot affect
    // the next. The delta of 120 is one notch of an ordinary wheel, positive when turned away from
    // the user.
    for (int i = 0; i < times; ++i) {
        const QPointF at(10, 10);
        QWheelEvent ev(at, target->mapToGlobal(at), QPoint(), QPoint(0, away ? 120 : -120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        // Despite the class name this works on any QEvent; it only sets the spontaneous flag.
        QSpontaneKeyEvent::setSpontaneous(&ev);
        qApp->notify(target, &ev);
    }
}

}  // namespace

// Each test makes its own view on the stack and sizes it first, mostly to 300 pixels wide, because
// times are worked out from x as a share of the width. Only the overlay test shows the view.
class WaveformWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void xToMs_data();
    void xToMs();
    void wheelZoom();
    void viewFollowsPlayhead();
    void zoomingOutKeepsViewInsideItem();
    void clicksSeekAndSetCues();
    void overlayCoversViewAndPassesInputOn();
};

// x = 150 is the middle of the 300 pixels. At zoom 2 from 0.25 that is 0.25 + 0.5 / 2 = 0.5 of the
// item, or 100,000 ms. Without a duration the result is 0 at any zoom.
void WaveformWidgetTest::xToMs_data() {
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QList<qint64>>("positions");  // played first, to move the view
    QTest::addColumn<qint64>("expected");
    QTest::newRow("zoom 1") << qint64(200000) << 1.0f << QList<qint64>{} << qint64(100000);
    // 180,000 moves the start to 0.5 (clamped), 75,000 back to 0.375 - 0.125.
    QTest::newRow("zoom 2 from 0.25") << qint64(200000) << 2.0f << QList<qint64>{180000, 75000} << qint64(100000);
    QTest::newRow("no duration") << qint64(0) << 1.0f << QList<qint64>{} << qint64(0);
    QTest::newRow("no duration, zoomed") << qint64(0) << 4.0f << QList<qint64>{5000} << qint64(0);
}

void WaveformWidgetTest::xToMs() {
    QFETCH(qint64, duration);
    QFETCH(float, zoom);
    QFETCH(QList<qint64>, positions);
    QFETCH(qint64, expected);
    WaveformWidget view;
    view.resize(300, 48);
    view.setDuration(duration);
    view.setZoom(zoom);
    for (qint64 p : positions) view.setPosition(p);
    // Zoom 1 from 0 gives the same 100,000 ms at the middle, so this check proves that the
    // positions really moved the view.
    if (zoom == 2.0f) QCOMPARE(view.viewStartFraction(), 0.25f);
    QCOMPARE(view.xToMs(150), expected);
    QSignalSpy seeks(&view, &WaveformWidget::seekRequested);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(150, 20));
    // A click seeks even without a duration, in which case it asks for 0.
    QCOMPARE(seeks.size(), 1);
    QCOMPARE(seeks.first().first().value<int64_t>(), expected);
}

void WaveformWidgetTest::wheelZoom() {
    WaveformWidget view;
    view.resize(300, 48);
    turnWheel(&view, 10, true);
    // Each turn away multiplies the zoom by 1.2, and 1.2 to the tenth is 6.19. Ten more would pass
    // 32, so twenty surely reach the upper limit.
    QCOMPARE(qRound(view.zoomLevel() * 100), 619);
    turnWheel(&view, 20, true);
    QCOMPARE(view.zoomLevel(), 32.0f);
    // A turn back multiplies by 0.8, so from 32 it takes 16 turns to fall below 1, where the zoom
    // is held.
    turnWheel(&view, 40, false);
    QCOMPARE(view.zoomLevel(), 1.0f);
}

void WaveformWidgetTest::viewFollowsPlayhead() {
    WaveformWidget view;
    view.resize(300, 48);
    view.setDuration(200000);
    view.setPosition(190000);
    QCOMPARE(view.viewStartFraction(), 0.0f);  // never at zoom 1

    view.setZoom(4);
    view.setPosition(20000);  // 10 %: inside the view, nothing moves
    QCOMPARE(view.viewStartFraction(), 0.0f);
    // At zoom 4 the view spans 0.25, so 0.3 lies past its end. The view moves to put the playhead
    // a quarter of the way in: 0.3 - 0.25 / 4 = 0.2375.
    view.setPosition(60000);  // 30 %
    QCOMPARE(view.viewStartFraction(), 0.2375f);
    view.setPosition(198000);  // 99 %: held at 1 - 0.25
    QCOMPARE(view.viewStartFraction(), 0.75f);
    // Jumping back behind the view would give 0 - 0.0625, which is held at 0.
    view.setPosition(0);
    QCOMPARE(view.viewStartFraction(), 0.0f);
}

void WaveformWidgetTest::zoomingOutKeepsViewInsideItem() {
    WaveformWidget view;
    view.resize(300, 48);
    view.setDuration(200000);
    view.setZoom(4);
    view.setPosition(198000);
    QCOMPARE(view.viewStartFraction(), 0.75f);
    // 4 * 0.8 is 3.2, so the latest start drops from 0.75 to 0.6875 and the view has to be pulled
    // back.
    turnWheel(&view, 1, false);  // zoom 3.2: the view may start at 1 - 1 / 3.2 at most
    QCOMPARE(view.viewStartFraction(), 1.0f - 1.0f / 3.2f);
    turnWheel(&view, 10, false);
    QCOMPARE(view.zoomLevel(), 1.0f);
    QCOMPARE(view.viewStartFraction(), 0.0f);
    // Had the start stayed at 0.75 at zoom 1, the right edge would lie far beyond the end of the
    // item.
    QVERIFY(view.xToMs(299) <= 200000);
    QCOMPARE(view.xToMs(150), qint64(100000));
}

void WaveformWidgetTest::clicksSeekAndSetCues() {
    WaveformWidget view;
    view.resize(300, 48);
    view.setDuration(200000);
    QSignalSpy seeks(&view, &WaveformWidget::seekRequested);
    QSignalSpy cues(&view, &WaveformWidget::cuePointSet);
    // 30 of 300 pixels is a tenth, or 20,000 ms, and 270 is nine tenths, or 180,000 ms. The middle
    // click must add to neither count.
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(30, 20));
    QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(270, 20));
    QTest::mouseClick(&view, Qt::MiddleButton, {}, QPoint(100, 20));
    QCOMPARE(seeks.size(), 1);
    QCOMPARE(seeks.first().first().value<int64_t>(), int64_t(20000));
    QCOMPARE(cues.size(), 1);
    QCOMPARE(cues.first().first().value<int64_t>(), int64_t(180000));

    // Markers keep the order in which they were added, not time order: the one at 5,000 ms stays
    // second.
    view.addCueMarker({180000, "CUE", Qt::yellow});
    view.addCueMarker({5000, "In", Qt::green});
    QCOMPARE(view.markers().size(), 2);
    QCOMPARE(view.markers().at(1).label, QString("In"));
    view.clearCueMarkers();
    QVERIFY(view.markers().isEmpty());
}

void WaveformWidgetTest::overlayCoversViewAndPassesInputOn() {
    WaveformWidget view;
    view.resize(300, 48);
    view.setDuration(200000);
    // Allocated on the heap because the view becomes its parent and so deletes it.
    auto* overlay = new QWidget;  // a plain widget: handles no input itself
    view.setOverlayWidget(overlay);
    view.show();
    QCOMPARE(overlay->parentWidget(), &view);
    QCOMPARE(overlay->geometry(), view.rect());
    QVERIFY(overlay->isVisible());
    // The overlay has to follow later resizes too, not just take the size the view had when it was
    // set.
    view.resize(500, 60);
    QCOMPARE(overlay->geometry(), QRect(0, 0, 500, 60));

    QSignalSpy seeks(&view, &WaveformWidget::seekRequested);
    QSignalSpy cues(&view, &WaveformWidget::cuePointSet);
    // The overlay starts at the view's origin, so x is the same in both: 250 of 500 pixels is
    // 100,000 ms and 125 is 50,000 ms.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(250, 30));
    QTest::mouseClick(overlay, Qt::RightButton, {}, QPoint(125, 30));
    QCOMPARE(seeks.size(), 1);
    QCOMPARE(seeks.first().first().value<int64_t>(), int64_t(100000));
    QCOMPARE(cues.size(), 1);
    QCOMPARE(cues.first().first().value<int64_t>(), int64_t(50000));
    // The wheel reaches the view only by passing through the overlay, so two turns must give the
    // same 1.44 as turning over the view itself.
    turnWheel(overlay, 2, true);
    QCOMPARE(view.zoomLevel(), 1.2f * 1.2f);
}

QLN_TEST_MAIN(WaveformWidgetTest)
#include "WaveformWidgetTest.moc"
