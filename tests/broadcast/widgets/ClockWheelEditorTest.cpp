// The clock-wheel dial: which minute a press picks, what the context menu
// does to that minute, and what is painted (checked on the pixels).
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <memory>

#include "broadcast/ClockWheel.h"
#include "broadcast/widgets/ClockWheelEditor.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/TestMain.h"

using qln::ClockWheel;
using qln::ClockWheelEditor;
using qln::ClockWheelSlot;
using qln::test::ModalDriver;
using qln::test::ScriptedPrompts;

namespace {

// A 400 x 400 editor: centre (200, 200), dial radius 190, wedges from radius
// 155 to 176.
constexpr int kSize = 400;
constexpr int kCentre = kSize / 2;
const QRgb kFace = qRgb(30, 30, 30);

QPoint wedgeMiddle(int minute) {
    const double a = (6.0 * (minute + 0.5) - 90.0) * M_PI / 180.0;
    return QPoint(kCentre + qRound(std::cos(a) * 165.5), kCentre + qRound(std::sin(a) * 165.5));
}

// Colours compared as 8-bit RGB: QColor keeps 16 bits a channel, and
// lighter() works in HSV.
QRgb pixel(ClockWheelEditor& editor, const QPoint& at) {
    // grab() paints the widget anew on each call, so the pixel reflects the state at that moment.
    // The alpha byte is forced to opaque because qRgb() values carry 255 there and the comparison
    // covers all 32 bits.
    return editor.grab().toImage().pixel(at) | 0xFF000000;
}

QRgb categoryColour(int category) {
    // Gets the same opaque alpha as pixel(), so that the two can be compared directly.
    return QRgb(qln::clockWheelCategoryColor(category)) | 0xFF000000;
}

QRgb lighter(QRgb colour) {
    // The expected colour of a selected wedge: 150 multiplies the HSV value by 1.5, so grey 0x40
    // (64) becomes 96.
    return QColor(colour).lighter(150).rgb();
}

// `text` drawn the way the dial draws its centre lines, on the dial's face.
QImage faceWithText(const QFont& base, const QRect& rect, int pointSize, int weight, const QString& text) {
    // Draws on a full-size canvas and crops afterwards, so the text falls on the same pixel
    // positions as in the dial. Drawing straight into an image of the rectangle's size could shift
    // the antialiased glyph edges. With an empty text the result is plain face colour, which tests
    // use to show that nothing is written there.
    QImage image(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(kFace));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font(base);
    font.setPointSize(pointSize);
    font.setWeight(QFont::Weight(weight));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, text);
    // Painting has to be finished before the image is copied.
    painter.end();
    return image.copy(rect);
}

bool sameRgb(const QImage& a, const QImage& b) {
    // Checked first, since the loops use the size of `a` to read pixels from `b`.
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            // Alpha is left out, because the grabbed image and the hand-painted one need not share
            // a pixel format.
            if (qRgb(qRed(a.pixel(x, y)), qGreen(a.pixel(x, y)), qBlue(a.pixel(x, y))) !=
                qRgb(qRed(b.pixel(x, y)), qGreen(b.pixel(x, y)), qBlue(b.pixel(x, y)))) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Drives a real, shown editor with mouse clicks and then looks at three results: the selected
// minute, the wheel's data and the grabbed pixels. The editor works on the fixture's own wheel
// through the pointer given to setWheel(), so a test can compare `wheel` directly after a menu
// action. Menus and prompts block inside the click, which is why their scripted answers are set up
// before it.
class ClockWheelEditorTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    // Qt Test runs a slot once for each row of its _data partner, with init() before each run, so
    // no selection or edit carries over between rows.
    void pressPicksTheMinuteInItsDirection_data();
    void pressPicksTheMinuteInItsDirection();
    void withoutWheelOnlyTheFace();
    void contextMenuEditsThePressedMinute_data();
    void contextMenuEditsThePressedMinute();
    void emptyMinuteIsDrawnOnlyWhileSelected();
    void centreTexts_data();
    void centreTexts();

private:
    // Declared before the editor and so destroyed after it: the editor may still hold a pointer to
    // this wheel.
    ClockWheel wheel{"Drive"};
    std::unique_ptr<ClockWheelEditor> editor;
};

void ClockWheelEditorTest::init() {
    // Assigned in place, so the address stays valid for the previous editor, which lives until the
    // next line replaces it.
    wheel = ClockWheel("Drive");
    editor = std::make_unique<ClockWheelEditor>();
    editor->resize(kSize, kSize);
    editor->show();
    // Clicks and grabs need a window that is really on screen. If this check fails, Qt Test skips
    // the test function.
    QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
}

void ClockWheelEditorTest::pressPicksTheMinuteInItsDirection_data() {
    // Offsets are from the centre, with y downwards. The minute is the clockwise angle from
    // straight up, divided by 6 and rounded down.
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<int>("minute");
    QTest::newRow("right of the centre") << QPoint(60, 0) << 15;
    QTest::newRow("straight below") << QPoint(0, 60) << 30;
    // About 359 degrees, and 359 / 6 rounds down to 59: the angle must wrap round and not turn
    // negative.
    QTest::newRow("up and slightly left") << QPoint(-1, -60) << 59;
    QTest::newRow("straight up") << QPoint(0, -60) << 0;
    QTest::newRow("left") << QPoint(-60, 0) << 45;
    // 135 degrees / 6 = 22.5, so minute 22. The point is about 281 from the centre, well past the
    // dial radius of 190, yet it still counts.
    QTest::newRow("corner, outside the dial") << QPoint(199, 199) << 22;
    QTest::newRow("next to the centre") << QPoint(0, 1) << 30;
}

void ClockWheelEditorTest::pressPicksTheMinuteInItsDirection() {
    QFETCH(QPoint, offset);
    QFETCH(int, minute);
    editor->setWheel(&wheel);
    QCOMPARE(editor->selectedMinute(), -1);
    QTest::mouseClick(editor.get(), Qt::LeftButton, {}, QPoint(kCentre, kCentre) + offset);
    QCOMPARE(editor->selectedMinute(), minute);

    // Setting a wheel drops the selection even when it is the same wheel, so the right click below
    // has to select the minute by itself.
    editor->setWheel(&wheel);
    QCOMPARE(editor->selectedMinute(), -1);
    ModalDriver closeMenu("");
    QTest::mouseClick(editor.get(), Qt::RightButton, {}, QPoint(kCentre, kCentre) + offset);
    QVERIFY(closeMenu.done());
    QCOMPARE(editor->selectedMinute(), minute);

    // This click points at minute 0, but the middle button must leave the selection alone: after
    // the corner row it stays 22.
    QTest::mouseClick(editor.get(), Qt::MiddleButton, {}, QPoint(kCentre, kCentre) + QPoint(0, -60));
    QCOMPARE(editor->selectedMinute(), minute);
}

void ClockWheelEditorTest::withoutWheelOnlyTheFace() {
    // A point in the bottom left corner, outside the dial, where the legend shows the Music
    // colour.
    const QPoint legendMusic(15, kSize - 15);
    wheel.slotForMinute(7).category = qln::Music;
    editor->setWheel(&wheel);
    QCOMPARE(pixel(*editor, legendMusic), categoryColour(qln::Music));
    QCOMPARE(pixel(*editor, wedgeMiddle(7)), categoryColour(qln::Music));

    editor->setWheel(nullptr);
    QCOMPARE(pixel(*editor, wedgeMiddle(7)), kFace);
    // Only a difference is asked for, because this point lies outside the dial and need not have
    // the face colour.
    QVERIFY(pixel(*editor, legendMusic) != categoryColour(qln::Music));
    const QImage withoutWheel = editor->grab().toImage();
    // Only the face: the centre holds no text.
    const QRect centre(kCentre - 60, kCentre - 30, 120, 80);
    // The rectangle spans the heights of the four centre lines checked in centreTexts(). Size and
    // weight have no effect here, as the text is empty.
    QVERIFY(sameRgb(withoutWheel.copy(centre), faceWithText(editor->font(), centre, 9, 400, QString())));

    // With a wheel these clicks would select minutes 0 and 15. Without one no menu may open, so
    // the driver must still be waiting after the events are processed.
    ModalDriver menu("Music");
    QTest::mouseClick(editor.get(), Qt::RightButton, {}, QPoint(kCentre, kCentre - 60));
    QTest::mouseClick(editor.get(), Qt::LeftButton, {}, QPoint(kCentre + 60, kCentre));
    QCoreApplication::processEvents();
    QVERIFY(!menu.done());
    QCOMPARE(editor->selectedMinute(), -1);
}

void ClockWheelEditorTest::contextMenuEditsThePressedMinute_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QVariant>("answer");  // for "Set Playlist...": text, or invalid to cancel
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("modified");

    // The category numbers follow the menu order, from Empty = 0 over Jingle = 2 to Custom = 7.
    QTest::newRow("category") << "Jingle" << QVariant() << 2 << "a.m3u"
                              << "Top" << 1;
    QTest::newRow("last category") << "Custom" << QVariant() << 7 << "a.m3u"
                                   << "Top" << 1;
    QTest::newRow("Empty clears playlist and label") << "Empty" << QVariant() << 0 << ""
                                                     << "" << 1;
    QTest::newRow("menu closed") << "" << QVariant() << 1 << "a.m3u"
                                 << "Top" << 0;
    QTest::newRow("playlist set") << "Set Playlist..." << QVariant("news ü.m3u") << 1 << "news ü.m3u"
                                  << "Top" << 1;
    // An empty answer is still an answer: it clears the playlist and counts as a change. The next
    // row cancels instead, which leaves the wheel as it was and sends no signal.
    QTest::newRow("playlist emptied") << "Set Playlist..." << QVariant("") << 1 << ""
                                      << "Top" << 1;
    QTest::newRow("playlist cancelled") << "Set Playlist..." << QVariant() << 1 << "a.m3u"
                                        << "Top" << 0;
}

void ClockWheelEditorTest::contextMenuEditsThePressedMinute() {
    QFETCH(QString, entry);
    QFETCH(QVariant, answer);
    QFETCH(int, category);
    QFETCH(QString, playlist);
    QFETCH(QString, label);
    QFETCH(int, modified);

    ClockWheelSlot& slot = wheel.slotForMinute(7);
    // All four members get a value, so an edit that touches the wrong one shows up. The last one
    // must survive every row, Empty included.
    slot = {qln::Music, "a.m3u", "Top", 0x123456};
    wheel.slotForMinute(8).category = qln::News;
    // A copy taken after the setup and before the click. `slot` refers into `wheel`, so the copy
    // is what keeps the old state.
    const ClockWheel before = wheel;
    editor->setWheel(&wheel);
    QSignalSpy modifiedSpy(editor.get(), &ClockWheelEditor::wheelModified);
    ScriptedPrompts prompts;
    if (entry == "Set Playlist...") answer.isValid() ? prompts.answer(answer) : prompts.cancel();

    ModalDriver menu(entry);
    // Up and right, into minute 7.
    QTest::mouseClick(editor.get(), Qt::RightButton, {}, wedgeMiddle(7));
    QVERIFY(menu.done());
    QCOMPARE(menu.offered(), (QStringList{"Empty", "Music", "Jingle", "Spot/Ad", "News", "Weather", "Sweep/ID",
                                          "Custom", "Set Playlist..."}));
    QCOMPARE(editor->selectedMinute(), 7);

    // Comparing whole wheels also proves that the other minutes, such as the News in minute 8,
    // were not touched.
    ClockWheel expected = before;
    expected.slotForMinute(7) = {category, playlist.toStdString(), label.toStdString(), 0x123456};
    QCOMPARE(wheel, expected);
    QCOMPARE(modifiedSpy.count(), modified);
    if (entry == "Set Playlist...") {
        QCOMPARE(prompts.kinds(), QStringList{"text"});
        QCOMPARE(prompts.calls()[0].title, QString("Set Playlist"));
        QCOMPARE(prompts.calls()[0].text, QString("Playlist for minute 7:"));
    } else {
        QVERIFY(prompts.calls().isEmpty());
    }
}

void ClockWheelEditorTest::emptyMinuteIsDrawnOnlyWhileSelected() {
    // An empty minute has no wedge of its own; while selected it appears in this grey, 0x40
    // lightened to 0x60.
    const QRgb lightGrey = lighter(qRgb(0x40, 0x40, 0x40));
    wheel.slotForMinute(7).category = qln::Music;
    wheel.slotForMinute(20).category = qln::SpotAd;
    editor->setWheel(&wheel);
    QCOMPARE(pixel(*editor, wedgeMiddle(20)), categoryColour(qln::SpotAd));
    QCOMPARE(pixel(*editor, wedgeMiddle(40)), kFace);

    ModalDriver menu("Empty");
    QTest::mouseClick(editor.get(), Qt::RightButton, {}, wedgeMiddle(7));
    QVERIFY(menu.done());
    QCOMPARE(wheel.slotForMinute(7).category, 0);
    // The right click also selected minute 7, so it stays visible although it has just been
    // emptied.
    QCOMPARE(pixel(*editor, wedgeMiddle(7)), lightGrey);

    QTest::mouseClick(editor.get(), Qt::LeftButton, {}, wedgeMiddle(40));
    QCOMPARE(pixel(*editor, wedgeMiddle(7)), kFace);
    QCOMPARE(pixel(*editor, wedgeMiddle(40)), lightGrey);

    QTest::mouseClick(editor.get(), Qt::LeftButton, {}, wedgeMiddle(20));
    // A filled minute is highlighted in its own category colour, not in grey.
    QCOMPARE(pixel(*editor, wedgeMiddle(20)), lighter(categoryColour(qln::SpotAd)));
    QCOMPARE(pixel(*editor, wedgeMiddle(40)), kFace);
}

void ClockWheelEditorTest::centreTexts_data() {
    QTest::addColumn<QList<int>>("categories");  // minute, category, ...
    QTest::addColumn<int>("press");              // minute selected, or -1
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<int>("weight");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");

    const QRect name(kCentre - 60, kCentre - 30, 120, 20);
    const QRect filled(kCentre - 60, kCentre - 8, 120, 18);
    const QRect selected(kCentre - 80, kCentre + 14, 160, 18);
    const QRect playlist(kCentre - 80, kCentre + 32, 160, 16);
    QTest::newRow("name") << QList<int>{} << -1 << name << 11 << 700 << "Drive" << true;
    QTest::newRow("new wheel") << QList<int>{} << -1 << filled << 9 << 400 << "0/60 filled" << true;
    // Minutes 0 and 30 count, the latter with a category number that has no menu entry. Minute 10
    // is explicitly empty, so the total is 2.
    QTest::newRow("unknown category counts")
        << QList<int>{0, 1, 30, 9, 10, 0} << -1 << filled << 9 << 400 << "2/60 filled" << true;
    // The same wheel with a wrong number, to prove that the image comparison can tell two counts
    // apart.
    QTest::newRow("not another count") << QList<int>{0, 1, 30, 9, 10, 0} << -1 << filled << 9 << 400 << "3/60 filled"
                                       << false;
    QTest::newRow("selected minute") << QList<int>{7, 2} << 7 << selected << 9 << 400 << ":07 Jingle" << true;
    QTest::newRow("selected minute's playlist")
        << QList<int>{7, 2} << 7 << playlist << 8 << 400 << "jingles.m3u" << true;
    QTest::newRow("no selection, no minute line") << QList<int>{7, 2} << -1 << selected << 9 << 400 << "" << true;
}

void ClockWheelEditorTest::centreTexts() {
    QFETCH(QList<int>, categories);
    QFETCH(int, press);
    QFETCH(QRect, rect);
    QFETCH(int, pointSize);
    QFETCH(int, weight);
    QFETCH(QString, text);
    QFETCH(bool, shown);
    for (int i = 0; i + 1 < categories.size(); i += 2) wheel.slotForMinute(categories[i]).category = categories[i + 1];
    // Set for all rows: the "new wheel" row thereby shows that a playlist without a category does
    // not count as filled.
    wheel.slotForMinute(7).playlist = "jingles.m3u";
    editor->setWheel(&wheel);
    if (press >= 0) QTest::mouseClick(editor.get(), Qt::LeftButton, {}, wedgeMiddle(press));

    const QImage drawn = editor->grab().toImage().copy(rect);
    QCOMPARE(sameRgb(drawn, faceWithText(editor->font(), rect, pointSize, weight, text)), shown);
}

// The .moc include below is needed because the Q_OBJECT class is defined in this source file and
// not in a header.
QLN_TEST_MAIN(ClockWheelEditorTest)
#include "ClockWheelEditorTest.moc"
