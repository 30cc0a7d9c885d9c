// The cart slot button on its own: what each state paints (read back from a
// grab), the remaining-time bar's length and colour either side of one half
// and one fifth, and which callback each mouse and drag event reaches.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QtTest>

#include "broadcast/widgets/CartSlotWidget.h"
#include "support/TestMain.h"

using namespace qln;

// Renders a single slot button without a wall and reads the picture back pixel by pixel, then
// sends it events and records which callback runs. The painting cases set the slot's public
// fields, grab an image, then compare single pixels through at() or count text pixels through
// pixelsNear(). Their sample points follow from the slot's size, 100 by 80 except for the long
// name, so a change of size or layout moves them. The event cases put lambdas on the callback
// members and check what those recorded.
class CartSlotWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void paintsEachState_data();
    void paintsEachState();
    void barFollowsTimeLeft_data();
    void barFollowsTimeLeft();
    void emptySlotShowsNumberOnly();
    void longNameStaysInItsArea();
    void pressesReachTheirCallback();
    void dragAndDrop();
};

namespace {

constexpr int kW = 100, kH = 80;
const QColor kBlue(0x15, 0x65, 0xC0);

// grab() renders the widget without showing it, and each call paints afresh, so a case can change
// a field and paint the same slot again.
QImage paint(CartSlotWidget& slot) {
    slot.resize(kW, kH);
    return slot.grab().toImage();
}

// As "#rrggbb": what a pixel holds, whatever precision the colour was made in.
QString at(const QImage& image, int x, int y) {
    return image.pixelColor(x, y).name();
}

// Pixels in the rectangle close to `colour` (text is antialiased).
int pixelsNear(const QImage& image, const QRect& area, const QColor& colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Close means the three channel differences add up to less than 60. Against (255, 221,
            // 0), a pixel of (245, 192, 0) is 10 + 29 + 0 = 39 away and counts, while (144, 255,
            // 144) is 289 away and does not.
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                60)
                ++n;
        }
    return n;
}

}  // namespace

void CartSlotWidgetTest::paintsEachState_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("blink");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("strip");
    QTest::addColumn<QColor>("bar");  // invalid: no bar
    QTest::addColumn<QColor>("border");
    QTest::addColumn<QString>("badge");
    const QColor none;
    const QColor idle(20, 30, 48), active(30, 58, 95);
    QTest::newRow("empty") << 0 << false << QColor(15, 23, 42) << QColor(30, 58, 95) << none << idle << "";
    // Blink is on here, yet the colours expected are steady ones: a loaded slot does not react to
    // it.
    QTest::newRow("loaded") << 1 << true << kBlue.darker(280) << kBlue.darker(120) << none << idle << "";
    QTest::newRow("cued") << 2 << false << QColor(74, 58, 0) << QColor(255, 204, 0) << QColor(245, 192, 0) << idle
                          << "CUE";
    QTest::newRow("playing, blink off") << 3 << false << kBlue.darker(200) << kBlue << QColor(26, 160, 69) << active
                                        << "";
    QTest::newRow("playing, blink on") << 3 << true << kBlue.darker(160) << kBlue.lighter(130) << QColor(26, 160, 69)
                                       << active << "ON";
}

void CartSlotWidgetTest::paintsEachState() {
    QFETCH(int, state);
    QFETCH(bool, blink);
    QFETCH(QColor, background);
    QFETCH(QColor, strip);
    QFETCH(QColor, bar);
    QFETCH(QColor, border);
    QFETCH(QString, badge);
    CartSlotWidget slot(4);
    slot.state = state;
    slot.blink = blink;
    slot.color = kBlue;
    slot.label = "ID";
    slot.timeText = "0:09";
    const QImage image = paint(slot);

    QCOMPARE(at(image, kW - 8, 40), background.name());
    QCOMPARE(at(image, 3, 40), strip.name());
    QCOMPARE(at(image, 0, 0), border.name());
    QCOMPARE(at(image, kW - 1, 40), border.name());
    if (bar.isValid()) {
        // The case never sets progress, so a cued or playing slot is expected to show a full bar,
        // read near both ends at x 8 and x 97.
        QCOMPARE(at(image, 8, kH - 3), bar.name());
        QCOMPARE(at(image, kW - 3, kH - 3), bar.name());
    } else {
        QCOMPARE(at(image, 20, kH - 3), background.name());
    }
    // Covers x 70 to 94 and y 2 to 13. It must stay clear of the cued slot's strip and bar, whose
    // yellows are within the tolerance of the CUE colour and would be counted as badge text.
    const QRect badgeArea(kW - 30, 2, 25, 12);
    const int cue = pixelsNear(image, badgeArea, QColor(255, 221, 0));
    const int on = pixelsNear(image, badgeArea, QColor(144, 255, 144));
    // Comparing two truth values also checks that the badge is absent in each row that does not
    // name it.
    QCOMPARE(cue > 0, badge == "CUE");
    QCOMPARE(on > 0, badge == "ON");
}

void CartSlotWidgetTest::barFollowsTimeLeft_data() {
    QTest::addColumn<float>("progress");
    QTest::addColumn<QColor>("colour");
    const QColor green(26, 160, 69), amber(229, 140, 0), red(204, 32, 32);
    QTest::newRow("start") << 0.0f << green;
    QTest::newRow("52 % left") << 0.48f << green;
    QTest::newRow("48 % left") << 0.52f << amber;
    QTest::newRow("21 % left") << 0.79f << amber;
    QTest::newRow("19 % left") << 0.81f << red;
    QTest::newRow("below 0 clamps") << -0.5f << green;
}

void CartSlotWidgetTest::barFollowsTimeLeft() {
    QFETCH(float, progress);
    QFETCH(QColor, colour);
    CartSlotWidget slot(0);
    slot.state = 3;
    slot.color = kBlue;
    slot.progress = progress;
    const QImage image = paint(slot);
    const float left = 1.0f - std::clamp(progress, 0.0f, 1.0f);
    // The bar starts at x 7, so a full one is 93 pixels long. With progress 0.48, 93 * 0.52 =
    // 48.36 is cut to 48: x 54 is the last bar pixel and x 55 is background again.
    const int width = int(float(kW - 7) * left);
    const int y = kH - 3;
    QCOMPARE(at(image, 7, y), colour.name());
    QCOMPARE(at(image, std::min(7 + width - 1, kW - 2), y), colour.name());  // the border takes the last column
    if (7 + width < kW - 1) QCOMPARE(at(image, 7 + width, y), kBlue.darker(200).name());

    // At the end nothing is left of it.
    slot.progress = 1.0f;
    QCOMPARE(at(paint(slot), 8, y), kBlue.darker(200).name());
}

void CartSlotWidgetTest::emptySlotShowsNumberOnly() {
    const QColor text(71, 85, 105);
    CartSlotWidget empty(11);
    empty.timeText = "1:00";  // not shown while empty
    empty.label = "stale";
    const QImage image = paint(empty);
    QVERIFY(pixelsNear(image, QRect(11, 2, 22, 12), text) > 0);         // "12"
    QVERIFY(pixelsNear(image, QRect(11, 20, kW - 15, 40), text) > 10);  // "Cart 12 (empty)"
    // Rows 57 to 72 are where a loaded slot writes its time in this grey; the loaded slot below is
    // checked for the opposite in the same area.
    QCOMPARE(pixelsNear(image, QRect(11, kH - 23, kW - 15, 16), QColor(176, 176, 176)), 0);
    QCOMPARE(pixelsNear(image, QRect(11, 0, kW - 15, kH), Qt::white), 0);

    // A loaded slot with an empty label: number, time and strip, no name.
    CartSlotWidget loaded(11);
    loaded.state = 1;
    loaded.color = kBlue;
    loaded.timeText = "2:05";
    const QImage shown = paint(loaded);
    QVERIFY(pixelsNear(shown, QRect(11, kH - 23, kW - 15, 16), QColor(176, 176, 176)) > 0);
    // Rows 12 to 60 overlap the time row, but its grey is 3 * 79 = 237 away from white and so is
    // not mistaken for a name.
    QCOMPARE(pixelsNear(shown, QRect(11, 12, kW - 15, kH - 31), Qt::white), 0);
    QCOMPARE(at(shown, 3, 40), kBlue.darker(120).name());
}

void CartSlotWidgetTest::longNameStaysInItsArea() {
    CartSlotWidget slot(0);
    slot.state = 1;
    slot.color = kBlue;
    slot.label = QString("Station Identification Extended Version With Strings ").repeated(4);
    slot.resize(80, 72);
    const QImage image = slot.grab().toImage();
    // The same margins as above at a smaller size: 80 - 15 = 65 wide and 72 - 31 = 41 high.
    const QRect nameArea(11, 12, 65, 41);
    QVERIFY(pixelsNear(image, nameArea, Qt::white) > 20);
    // Nothing of the name outside its area (the time row is empty here).
    QCOMPARE(pixelsNear(image, QRect(11, 12 + 41, 65, 72 - 53 - 1), Qt::white), 0);
}

void CartSlotWidgetTest::pressesReachTheirCallback() {
    QWidget window;
    auto* slot = new CartSlotWidget(0, &window);
    // Placed at (10, 10), so a click at (40, 40) in the window lands on the slot at (30, 30).
    slot->setGeometry(10, 10, kW, kH);
    int clicks = 0, menus = 0;
    QPoint menuAt;
    slot->onClick = [&] { ++clicks; };
    slot->onContextMenu = [&](const QPoint& pos) {
        ++menus;
        menuAt = pos;
    };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Through the window system, as a real click arrives, so Qt synthesises
    // the context-menu event from the right press.
    QTest::mouseClick(window.windowHandle(), Qt::RightButton, {}, QPoint(40, 40));
    // The right press must not count as a click too, or opening the menu of a cart would also fire
    // it.
    QCOMPARE(clicks, 0);
    QCOMPARE(menus, 1);
    QCOMPARE(menuAt, window.mapToGlobal(QPoint(40, 40)));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(40, 40));
    QCOMPARE(clicks, 1);
    QCOMPARE(menus, 1);
    QTest::mouseClick(window.windowHandle(), Qt::MiddleButton, {}, QPoint(40, 40));
    QCOMPARE(clicks, 1);
    // Without callbacks nothing breaks.
    slot->onClick = nullptr;
    slot->onContextMenu = nullptr;
    QTest::mouseClick(window.windowHandle(), Qt::RightButton, {}, QPoint(40, 40));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(40, 40));
}

void CartSlotWidgetTest::dragAndDrop() {
    CartSlotWidget slot(0);
    QStringList dropped;
    slot.onDrop = [&](const QString& path) { dropped << path; };
    auto enter = [&](QMimeData* data) {
        // The event only borrows the mime data, so the caller's object has to outlive both events.
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&slot, &event);
        return event.isAccepted();
    };
    auto drop = [&](QMimeData* data) {
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&slot, &event);
    };

    QMimeData text;
    text.setText("/music/jingle.mp3");
    QVERIFY(!enter(&text));
    // Sent although the enter was refused: the drop handler must turn plain text away by itself,
    // even text that looks like a path.
    drop(&text);
    QVERIFY(dropped.isEmpty());

    QMimeData files;
    // fromLocalFile() keeps # as part of the name; parsed as URL text it would start a fragment
    // and cut the path short.
    files.setUrls({QUrl::fromLocalFile("/music/a b#ü.mp3"), QUrl::fromLocalFile("/music/second.mp3")});
    QVERIFY(enter(&files));
    drop(&files);
    QCOMPARE(dropped, QStringList{"/music/a b#ü.mp3"});

    QMimeData web;
    web.setUrls({QUrl("https://example.com/jingle.mp3")});
    QVERIFY(enter(&web));  // URLs are offered; only a local file loads
    drop(&web);
    // The web URL does reach onDrop, but with an empty path, so whoever sets the callback has to
    // cope with one. The extra parentheses stop the macro from splitting the list at its comma.
    QCOMPARE(dropped, (QStringList{"/music/a b#ü.mp3", ""}));
}

QLN_TEST_MAIN(CartSlotWidgetTest)
#include "CartSlotWidgetTest.moc"
