// The crossfader's widget: layout, slots, pointer input, what it paints, and
// how the plug-in hands it out and takes it back.

#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QWheelEvent>

#include <memory>

#include "plugins/PluginInterface.h"
#include "plugins/crossfader/CrossfaderState.h"
#include "plugins/crossfader/CrossfaderWidget.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qn7xf;

namespace {

// Sends a vertical turn of `delta`, where 120 is one notch of an ordinary wheel and positive means
// up. The event is handled before the function returns, so callers can check the position at once.
void sendWheel(QWidget* w, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPointF at(w->width() / 2.0, 60);
    QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(w, &event);
}

// A hidden widget gets its resize event only when shown.
void showAt(QWidget& w, const QSize& size) {
    w.resize(size);
    w.show();
}

void showAt(QWidget& w, int width, int height) {
    showAt(w, QSize(width, height));
}

// Paints into an image of the widget's own size, so widget coordinates serve directly as pixel
// coordinates.
QImage render(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    w.render(&image);
    return image;
}

// A loose range and not one exact colour, so shading and smoothed edges still match. It overlaps
// with isOrange() for greens from 121 to 139, so a pixel can satisfy both.
bool isGold(QRgb c) {
    return qRed(c) > 200 && qGreen(c) > 120 && qBlue(c) < 150;
}
bool isOrange(QRgb c) {
    return qRed(c) > 200 && qGreen(c) > 60 && qGreen(c) < 140 && qBlue(c) < 60;
}

}  // namespace

// Exercises the widget in two ways. Up to levelBars() the tests build it directly, show it at a
// fixed size and check geometry, signals and painted pixels. The rest obtain it from
// qln_plugin_create_ui(), where it is tied to the shared plug-in state, and check who may delete
// it and when parameter changes reach it. That state lasts across tests, so some of them put
// reverse mode back at the end.
class CrossfaderWidgetTest : public QObject {
    Q_OBJECT

private slots:
    // Where shutdown writes its settings file.
    void initTestCase() { state().configDir = qln::test::TestEnvironment::makeDir("widget").toStdString(); }
    void sizes();
    void layout_data();
    void layout();
    void slotRules();
    void selectorClicks();
    void dragFollowsPointer();
    void doubleClickCentres();
    void wheel();
    void paintsShownPosition();
    void levelBars();

    void createUiIsSingleton();
    void paramsReachWidgetQueued();
    void parentDeletingWidgetIsNoDoubleDelete();
};

void CrossfaderWidgetTest::sizes() {
    CrossfaderWidget w;
    QCOMPARE(w.sizeHint(), QSize(620, 400));
    QCOMPARE(w.minimumSizeHint(), QSize(480, 320));
    QCOMPARE(w.minimumSize(), QSize(480, 320));
    // With tracking on, the widget also gets moves without a pressed button, so it has to tell a
    // drag from mere hovering.
    QVERIFY(w.hasMouseTracking());
    QVERIFY(w.testAttribute(Qt::WA_OpaquePaintEvent));
    QCOMPARE(w.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    // A widget built directly starts at the same defaults as the plug-in itself.
    QCOMPARE(w.position(), 0.5f);
    QCOMPARE(w.curve(), int32_t(ConstantPower));
}

// The graph is the part that grows: its width is the window's less 32 and its height the window's
// less 174, so 400 gives 226. The selector stays 26 high and starts 38 above the bottom edge. The
// second level bar starts 5 right of the middle, 315 for a width of 620, and ends 16 before the
// right edge.
void CrossfaderWidgetTest::layout_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRectF>("graph");
    QTest::addColumn<QRectF>("selector");
    QTest::addColumn<QRectF>("levelB");
    QTest::newRow("default") << QSize(620, 400) << QRectF(16, 130, 588, 226) << QRectF(16, 362, 588, 26)
                             << QRectF(315, 97, 289, 24);
    QTest::newRow("minimum") << QSize(480, 320) << QRectF(16, 130, 448, 146) << QRectF(16, 282, 448, 26)
                             << QRectF(245, 97, 219, 24);
    QTest::newRow("tall") << QSize(700, 600) << QRectF(16, 130, 668, 426) << QRectF(16, 562, 668, 26)
                          << QRectF(355, 97, 329, 24);
}

void CrossfaderWidgetTest::layout() {
    QFETCH(QSize, size);
    QFETCH(QRectF, graph);
    QFETCH(QRectF, selector);
    QFETCH(QRectF, levelB);
    CrossfaderWidget w;
    showAt(w, size);
    QCOMPARE(w.graphRect(), graph);
    QCOMPARE(w.selectorRect(), selector);
    QCOMPARE(w.levelRectB(), levelB);
    // The track is inset by 30 on both sides, whatever the height.
    QCOMPARE(w.trackRect(), QRectF(30, 61, size.width() - 60, 12));
    QCOMPARE(w.travelEnd(), float(size.width() - 30));
}

void CrossfaderWidgetTest::slotRules() {
    CrossfaderWidget w;
    QSignalSpy position(&w, &CrossfaderWidget::positionChanged);
    QSignalSpy curve(&w, &CrossfaderWidget::curveChanged);

    w.setPosition(0.5f);
    // A difference of about 1e-7 counts as no change and must not emit a signal.
    w.setPosition(0.5000001f);
    QCOMPARE(position.size(), 0);
    w.setPosition(1.2f);
    QCOMPARE(w.position(), 1.0f);
    // takeFirst() also empties the spy, so the next check sees only new signals.
    QCOMPARE(position.takeFirst().at(0).toFloat(), 1.0f);
    // Setting the Qt property has to go through the same slot, signal included.
    w.setProperty("position", 0.25f);
    QCOMPARE(position.takeFirst().at(0).toFloat(), 0.25f);

    w.setCurve(1);
    // Curves outside 0 to 8 are ignored, not clamped: neither the value nor a signal may change.
    w.setCurve(9);
    w.setCurve(-1);
    QCOMPARE(curve.size(), 0);
    w.setCurve(HardCut);
    QCOMPARE(w.curve(), int32_t(HardCut));
    QCOMPARE(curve.takeFirst().at(0).toInt(), int(HardCut));

    // Reverse mode re-announces the unchanged position.
    w.setReversed(false);
    QCOMPARE(position.size(), 0);
    // What is shown flips although the position does not, so listeners have to be told again.
    w.setReversed(true);
    QCOMPARE(w.position(), 0.25f);
    QCOMPARE(position.takeFirst().at(0).toFloat(), 0.25f);

    w.resetCenter();
    QCOMPARE(w.position(), 0.5f);
}

void CrossfaderWidgetTest::selectorClicks() {
    CrossfaderWidget w;
    showAt(w, 620, 400);
    QSignalSpy curve(&w, &CrossfaderWidget::curveChanged);
    QSignalSpy position(&w, &CrossfaderWidget::positionChanged);
    const QRectF s = w.selectorRect();
    // Nine equal buttons across the selector: at a width of 588 each is about 65.3 wide, so button
    // 1 has its centre at x = 114. The row 375 lies inside the selector, which spans 362 to 388.
    const auto buttonCentre = [&](int i) { return QPoint(int(s.left() + s.width() / 9 * (i + 0.5)), 375); };

    QTest::mouseClick(&w, Qt::LeftButton, {}, buttonCentre(1));              // the current curve
    // The right edge itself computes to index 9, one past the last button, and must be ignored.
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(int(s.right()), 375));  // index 9
    QTest::mouseClick(&w, Qt::RightButton, {}, buttonCentre(4));
    QCOMPARE(curve.size(), 0);
    QTest::mouseClick(&w, Qt::LeftButton, {}, buttonCentre(8));
    QCOMPARE(curve.size(), 1);
    QCOMPARE(w.curve(), int32_t(PioneerStyle));
    // A click on the selector must not be taken for a press on the fader.
    QCOMPARE(position.size(), 0);
    QVERIFY(!w.dragging());
}

void CrossfaderWidgetTest::dragFollowsPointer() {
    for (bool reversed : {false, true}) {
        CrossfaderWidget w;
        showAt(w, 620, 400);
        w.setReversed(reversed);
        // Turns a place on the travel, 0 at the left and 1 at the right, into a pixel column. It
        // speaks of what is shown, so in reverse mode it is 1 minus the position.
        const auto xAt = [&](float q) { return int(w.travelStart() + (w.travelEnd() - w.travelStart()) * q); };

        QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(xAt(0.25f), 67));
        QVERIFY(w.dragging());
        QCOMPARE(w.cursor().shape(), Qt::SizeHorCursor);
        // Pressing a quarter of the way along jumps there at once; in reverse mode that place
        // means 1 - 0.25 = 0.75.
        QCOMPARE(w.position(), reversed ? 0.75f : 0.25f);
        // The cap follows the pointer in either mode.
        QVERIFY(std::fabs(w.capX() - xAt(0.25f)) < 1.0f);
        // 40 pixels beyond the end: the position stops at the limit while the drag goes on.
        QTest::mouseMove(&w, QPoint(xAt(1.0f) + 40, 67));
        QCOMPARE(w.position(), reversed ? 0.0f : 1.0f);
        QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(xAt(1.0f), 67));
        QVERIFY(!w.dragging());
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
        // Moves without a drag change nothing.
        QTest::mouseMove(&w, QPoint(xAt(0.5f), 67));
        QCOMPARE(w.position(), reversed ? 0.0f : 1.0f);
        // Other buttons neither press nor release.
        QTest::mousePress(&w, Qt::RightButton, {}, QPoint(xAt(0.5f), 67));
        QVERIFY(!w.dragging());
    }
}

void CrossfaderWidgetTest::doubleClickCentres() {
    CrossfaderWidget w;
    showAt(w, 620, 400);
    // Starts off centre, so that the reset is visible.
    w.setPosition(0.1f);
    QTest::mouseDClick(&w, Qt::LeftButton, {}, QPoint(100, 67));
    QCOMPARE(w.position(), 0.5f);
}

void CrossfaderWidgetTest::wheel() {
    CrossfaderWidget w;
    showAt(w, 620, 400);
    QSignalSpy position(&w, &CrossfaderWidget::positionChanged);
    sendWheel(&w, 120);  // up: towards deck A
    // One notch moves the position by 0.02, from 0.5 to 0.48.
    QVERIFY(std::fabs(w.position() - 0.48f) < 1e-6f);
    sendWheel(&w, -120, Qt::ShiftModifier);
    // With Shift the step is a tenth of that: 0.48 + 0.002.
    QVERIFY(std::fabs(w.position() - 0.482f) < 1e-6f);
    QCOMPARE(position.size(), 2);

    w.setPosition(0.0f);
    position.clear();
    sendWheel(&w, 120);
    QCOMPARE(w.position(), 0.0f);
    // At the end of the travel nothing changes, so nothing is announced.
    QCOMPARE(position.size(), 0);

    // In reverse mode the wheel moves the shown cap the same way.
    w.setReversed(true);
    // Switching the mode has just announced the position again; that signal is dropped here.
    position.clear();
    sendWheel(&w, -120);
    // Position 0 is shown at the right end in reverse mode, so scrolling down, which moves the cap
    // right, has no room left.
    QCOMPARE(w.position(), 0.0f);
    sendWheel(&w, 120);
    // Scrolling up moves the cap left, which now raises the position.
    QVERIFY(std::fabs(w.position() - 0.02f) < 1e-6f);
}

void CrossfaderWidgetTest::paintsShownPosition() {
    CrossfaderWidget w;
    showAt(w, 620, 400);
    w.setPosition(0.2f);
    const auto xAt = [&](float q) { return int(w.travelStart() + (w.travelEnd() - w.travelStart()) * q); };
    const int badge = w.width() - 66;

    QImage image = render(w);
    // Row 54 lies above the track, which starts at 61, so gold found here belongs to the cap.
    QVERIFY(isGold(image.pixel(xAt(0.2f), 54)));
    QVERIFY(!isGold(image.pixel(xAt(0.8f), 54)));
    QVERIFY(!isOrange(image.pixel(badge, 12)));

    w.setReversed(true);
    image = render(w);
    // The cap has moved to the mirrored place, although the position is still 0.2.
    QVERIFY(isGold(image.pixel(xAt(0.8f), 54)));
    QVERIFY(!isGold(image.pixel(xAt(0.2f), 54)));
    QVERIFY(isOrange(image.pixel(badge, 12)));  // the "HAMSTER" badge
    QCOMPARE(w.position(), 0.2f);
}

void CrossfaderWidgetTest::levelBars() {
    QCOMPARE(CrossfaderWidget::levelText(1.0f), QString("0.0 dB"));
    // Zero gain has no finite level in decibels and needs a text of its own.
    QCOMPARE(CrossfaderWidget::levelText(0.0f), QString::fromUtf8("-\xE2\x88\x9E dB"));
    // 20 * log10(0.7071) is about -3.01, shown with one decimal.
    QCOMPARE(CrossfaderWidget::levelText(curveGains(0.5f, ConstantPower).first), QString("-3.0 dB"));

    // Position 0 on Linear: bar A full, bar B empty; constant power at the
    // centre fills both to -3 dB, 95 % of the scale.
    CrossfaderWidget w;
    showAt(w, 620, 400);
    w.setCurve(Linear);
    w.setPosition(0.0f);
    const QRectF a = w.levelRectA(), b = w.levelRectB();
    const int y = int(a.center().y()) + 8;
    // Column at fraction `f` of a bar, leaving out one pixel of border on either side.
    const auto nearEnd = [&](const QRectF& r, double f) { return int(r.left() + 1 + (r.width() - 2) * f); };
    QImage image = render(w);
    QVERIFY(qBlue(image.pixel(nearEnd(a, 0.9), y)) > 150);
    // An empty bar shows its plain background colour, so an exact comparison works.
    QCOMPARE(image.pixel(nearEnd(b, 0.5), y), QColor(8, 18, 36).rgb());

    w.setCurve(ConstantPower);
    w.setPosition(0.5f);
    image = render(w);
    QVERIFY(qBlue(image.pixel(nearEnd(a, 0.9), y)) > 150);
    // 0.98 lies just past the fill that ends at 95 %, while 0.9 above is still inside it.
    QCOMPARE(image.pixel(nearEnd(a, 0.98), y), QColor(8, 18, 36).rgb());
    QVERIFY(qRed(image.pixel(nearEnd(b, 0.9), y)) > 150);
}

void CrossfaderWidgetTest::createUiIsSingleton() {
    // Values other than the defaults, set before the widget exists, show that it takes over the
    // state when created.
    state().position = 0.3f;
    state().curve = int32_t(SCurve);
    state().reversed = true;
    QWidget parent;
    QWidget* ui = qln_plugin_create_ui(&parent);
    auto* w = qobject_cast<CrossfaderWidget*>(ui);
    QVERIFY(w);
    QCOMPARE(ui->parentWidget(), &parent);
    // A second request returns the existing widget and does not make another.
    QCOMPARE(qln_plugin_create_ui(&parent), ui);
    QCOMPARE(w->position(), 0.3f);
    QCOMPARE(w->curve(), int32_t(SCurve));
    QVERIFY(w->reversed());

    // The widget writes the shared state directly.
    w->setPosition(0.9f);
    w->setCurve(Exponential);
    QCOMPARE(state().position.load(), 0.9f);
    QCOMPARE(state().curve.load(), int32_t(Exponential));

    QPointer<QWidget> guard(ui);
    qln_plugin_destroy_ui(ui);
    QVERIFY(!guard);
    // The state must forget the widget, or the next create call would hand out a deleted one.
    QVERIFY(!state().widget);
    // Null is accepted and does nothing.
    qln_plugin_destroy_ui(nullptr);
    // The state outlives this test; left on, reverse mode would spoil the check for "not yet
    // reversed" in the next one.
    state().reversed = false;
}

void CrossfaderWidgetTest::paramsReachWidgetQueued() {
    QWidget* ui = qln_plugin_create_ui(nullptr);
    auto* w = qobject_cast<CrossfaderWidget*>(ui);
    qln_plugin_set_param("position", 0.1);
    qln_plugin_set_param("curve", 6);
    qln_plugin_set_param("reversed", 1);
    // The setter updates the state at once but reaches the widget through the event loop, so it
    // need not touch the widget from the calling thread.
    QVERIFY(!w->reversed());  // not before the event loop runs
    QCoreApplication::processEvents();
    QCOMPARE(w->position(), 0.1f);
    QCOMPARE(w->curve(), int32_t(TransformCut));
    QVERIFY(w->reversed());

    // A call still queued when the widget goes does nothing.
    qln_plugin_set_param("position", 0.7);
    qln_plugin_destroy_ui(ui);
    // The call queued for the deleted widget must be dropped here and not run on freed memory.
    QCoreApplication::processEvents();
    // The value itself arrived in the state at once, independent of the widget.
    QCOMPARE(qln_plugin_get_param("position"), double(0.7f));
    qln_plugin_set_param("reversed", 0);
}

void CrossfaderWidgetTest::parentDeletingWidgetIsNoDoubleDelete() {
    auto parent = std::make_unique<QWidget>();
    QWidget* ui = qln_plugin_create_ui(parent.get());
    parent.reset();  // the settings window goes first, taking its child
    // The plug-in must notice a deletion it did not carry out itself.
    QVERIFY(!state().widget);
    // The pointer is stale by now: it may be compared with the widget on record, but not followed.
    qln_plugin_destroy_ui(ui);  // must not delete it again
    qln_plugin_shutdown();

    // A fresh widget can be made afterwards.
    QWidget* again = qln_plugin_create_ui(nullptr);
    QVERIFY(again);
    QPointer<QWidget> guard(again);
    // Shutdown without a destroy call first: the plug-in still owns this widget, which has no
    // parent to delete it.
    qln_plugin_shutdown();  // deletes the widget it handed out
    QVERIFY(!guard);
    QVERIFY(!state().widget);
}

QLN_TEST_MAIN(CrossfaderWidgetTest)
#include "CrossfaderWidgetTest.moc"
