// Drives the transport bar as a user does (clicks, keys, the seek handle's
// press, drag and release) and checks what reaches the window: the signals
// and the labels and slider it sees.
#include <QLabel>
#include <QPixmapCache>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include <cstdint>
#include <limits>

#include "support/TestMain.h"
#include "ui/ChromeButton.h"
#include "ui/TransportBar.h"

using qln::ChromeButton;
using qln::TransportBar;

namespace {

// Each test works on a fresh, shown TransportBar that init() builds and cleanup() deletes, so no
// state passes between tests or between the rows of one data table. Input goes in through
// synthetic mouse, key, enter and leave events, or through the sliders' own setters. Results come
// back through signal spies, the bar's public child widgets and, for the play button, painted
// pixels. Spies must exist before the input they are to count, since a spy records only what is
// emitted after it is made. Expected slider values are per mille of the duration, rounded down.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// The bar's five transport signals, in a fixed order, so a test can check
// that exactly one of them fired.
struct TransportSpies {
    // The spies attach to the bar that is passed in, so build this inside a test, after init() has
    // made the bar, and before the first click.
    explicit TransportSpies(TransportBar& bar)
        : play(&bar, &TransportBar::playClicked),
          pause(&bar, &TransportBar::pauseClicked),
          stop(&bar, &TransportBar::stopClicked),
          prev(&bar, &TransportBar::prevClicked),
          next(&bar, &TransportBar::nextClicked),
          fx(&bar, &TransportBar::fxMenuRequested) {}
    // A snapshot in the order play, pause, stop, prev, next, fx. The expected lists in
    // buttonGivesItsOneSignal_data() rely on that order, so change both together.
    QList<int> counts() const {
        return {int(play.count()), int(pause.count()), int(stop.count()),
                int(prev.count()), int(next.count()),  int(fx.count())};
    }
    QSignalSpy play, pause, stop, prev, next, fx;
};

// A name that matches none of the first five falls through to the FX button, so a misspelt row
// name would quietly test that one.
ChromeButton* buttonNamed(TransportBar& bar, const QString& name) {
    if (name == "play") return bar.playButton;
    if (name == "pause") return bar.pauseButton;
    if (name == "stop") return bar.stopButton;
    if (name == "prev") return bar.prevButton;
    if (name == "next") return bar.nextButton;
    return bar.fxButton;
}

// The event goes straight to the widget without moving the real pointer, so hover tests do not
// depend on where the mouse happens to be.
void sendEnter(QWidget* w) {
    QEnterEvent enter(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), w->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(w, &enter);
}

void sendLeave(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

// Gold means red and green both well above blue: (220, 180, 60) passes with differences of 160 and
// 120, while a grey has differences near 0 and fails.
bool isGold(const QColor& c) {
    return c.red() - c.blue() > 100 && c.green() - c.blue() > 60;
}

// Silver means three nearly equal channels that are also bright: (190, 195, 200) passes, while a
// dark grey such as (60, 60, 60) fails on the blue limit. The limits do not overlap with isGold(),
// so no colour is both.
bool isSilver(const QColor& c) {
    return qAbs(c.red() - c.blue()) < 40 && qAbs(c.green() - c.blue()) < 40 && c.blue() > 120;
}

}  // namespace

// Qt Test runs the private slots, and a slot whose name ends in _data fills the table for the slot
// of the same name. A new test has to be declared here as a slot or it will not run.
class TransportBarTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void buttonGivesItsOneSignal_data();
    void buttonGivesItsOneSignal();
    void rightButtonGivesNothing_data();
    void rightButtonGivesNothing();
    void leavingWhileHeldClearsPressed();
    void hoverLook();
    void fxMenuAtButtonBottomLeft();
    void seekHandle_data();
    void seekHandle();
    void keysChangeVolumeNeverPosition();
    void volumeSetterEchoesNothing();
    void liveStream();
    void trackText_data();
    void trackText();
    void timeText_data();
    void timeText();
    void extremeTimes_data();
    void extremeTimes();
    void playButtonGoldWhilePlaying();
    void iconsLoad();
    void stateChangesLeavePixmapCacheAlone();

private:
    // Has no parent widget, so cleanup() must delete it. It is valid only between init() and
    // cleanup().
    TransportBar* bar = nullptr;
};

// Runs before each test and again before each row of a data table. The wait matters because focus,
// hover and painting need a window that is really on screen.
void TransportBarTest::init() {
    bar = new TransportBar;
    bar->resize(640, 120);
    bar->show();
    QVERIFY(QTest::qWaitForWindowExposed(bar));
}

void TransportBarTest::cleanup() {
    delete bar;
    bar = nullptr;
}

void TransportBarTest::buttonGivesItsOneSignal_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<int>>("expected");  // play, pause, stop, prev, next, fx
    QTest::newRow("play") << "play" << QList<int>{1, 0, 0, 0, 0, 0};
    QTest::newRow("pause") << "pause" << QList<int>{0, 1, 0, 0, 0, 0};
    QTest::newRow("stop") << "stop" << QList<int>{0, 0, 1, 0, 0, 0};
    QTest::newRow("prev") << "prev" << QList<int>{0, 0, 0, 1, 0, 0};
    QTest::newRow("next") << "next" << QList<int>{0, 0, 0, 0, 1, 0};
    QTest::newRow("fx") << "fx" << QList<int>{0, 0, 0, 0, 0, 1};
}

// Press and release are sent apart so the state between them can be checked: the button looks
// pressed but nothing has been signalled. Comparing all six counts also catches a button that
// fires a neighbour's signal as well as its own.
void TransportBarTest::buttonGivesItsOneSignal() {
    QFETCH(QString, button);
    QFETCH(QList<int>, expected);
    TransportSpies spies(*bar);
    ChromeButton* b = buttonNamed(*bar, button);
    QTest::mousePress(b, Qt::LeftButton);
    QVERIFY(b->pressed);
    QCOMPARE(spies.counts(), QList<int>(6, 0));  // a click completes on release
    QTest::mouseRelease(b, Qt::LeftButton);
    QVERIFY(!b->pressed);
    QCOMPARE(spies.counts(), expected);
    // A checkable button would keep a toggled state of its own after the click; here the playing
    // look comes from setPlaying() alone.
    QVERIFY(!b->isCheckable());
    QCOMPARE(b->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

void TransportBarTest::rightButtonGivesNothing_data() {
    QTest::addColumn<QString>("button");
    for (const char* name : {"play", "pause", "stop", "prev", "next", "fx"}) QTest::newRow(name) << QString(name);
}

// The pressed look is checked as well as the signals, since a button could stay silent and still
// draw itself as held.
void TransportBarTest::rightButtonGivesNothing() {
    QFETCH(QString, button);
    TransportSpies spies(*bar);
    ChromeButton* b = buttonNamed(*bar, button);
    QTest::mousePress(b, Qt::RightButton);
    QVERIFY(!b->pressed);
    QTest::mouseRelease(b, Qt::RightButton);
    QVERIFY(!b->pressed);
    QCOMPARE(spies.counts(), QList<int>(6, 0));
}

void TransportBarTest::leavingWhileHeldClearsPressed() {
    ChromeButton* b = bar->stopButton;
    // The enter event comes first because the hovered flag is checked together with the pressed
    // one. The leave is then sent with the left button still down, and it must clear both.
    sendEnter(b);
    QTest::mousePress(b, Qt::LeftButton);
    QVERIFY(b->pressed && b->hovered);
    sendLeave(b);
    QVERIFY(!b->pressed);
    QVERIFY(!b->hovered);
}

void TransportBarTest::hoverLook() {
    ChromeButton* b = bar->nextButton;
    sendEnter(b);
    QVERIFY(b->hovered);
    sendLeave(b);
    QVERIFY(!b->hovered);
}

void TransportBarTest::fxMenuAtButtonBottomLeft() {
    QSignalSpy spy(bar, &TransportBar::fxMenuRequested);
    QTest::mouseClick(bar->fxButton, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    // Local (0, height) is the point just under the button's lower left corner, given in global
    // coordinates so that a menu can open there directly.
    const QPoint expected = bar->fxButton->mapToGlobal(QPoint(0, bar->fxButton->height()));
    QCOMPARE(spy.at(0).at(0).toPoint(), expected);
    QCOMPARE(bar->fxButton->text(), QStringLiteral("FX ▾"));
    QCOMPARE(bar->fxButton->size(), QSize(40, 26));
}

// One press, drag and release of the seek handle, with a position update from
// the engine arriving while it is held.
void TransportBarTest::seekHandle_data() {
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<QList<int>>("drag");       // handle positions while held
    QTest::addColumn<qint64>("heldPosition");   // engine position during the hold
    QTest::addColumn<QList<qint64>>("seeks");   // what reaches the engine
    QTest::addColumn<QString>("elapsedAfter");  // elapsed label after release
    QTest::addColumn<qint64>("nextPosition");   // engine position after release
    QTest::addColumn<int>("sliderAfter");       // slider after that position

    // 250 per mille of 200,000 ms is 50,000 and 500 is 100,000; the release repeats the last one.
    // Afterwards 30,000 * 1000 / 200,000 puts the slider at 150.
    QTest::newRow("drag seeks continuously, release once more")
        << qint64(200000) << QList<int>{250, 500} << qint64(10000) << QList<qint64>{50000, 100000, 100000} << "1:40"
        << qint64(30000) << 150;
    // The handle never leaves 0, so the only seek is the one on release. The engine's 10,000 ms,
    // which arrives during the hold, must not leak into it.
    QTest::newRow("hold without moving seeks on release")
        << qint64(200000) << QList<int>{} << qint64(10000) << QList<qint64>{0} << "0:00" << qint64(20000) << 100;
    // 999 * 1 / 1000 is 0 and 999 * 999 / 1000 is 998.001, cut to 998. Going back, 998 * 1000 /
    // 999 is 998.99, cut to 998 again, so rounding in either direction would fail.
    QTest::newRow("truncating per mille")
        << qint64(999) << QList<int>{1, 999} << qint64(0) << QList<qint64>{0, 998, 998} << "0:00" << qint64(998) << 998;
    // Without a duration a handle position stands for no time, so the slider keeps the dragged 700
    // even after the next position, while the elapsed label still follows it to 1:05.
    QTest::newRow("no duration: nothing seeks, slider stays")
        << qint64(0) << QList<int>{300, 700} << qint64(5000) << QList<qint64>{} << "0:00" << qint64(65000) << 700;
}

void TransportBarTest::seekHandle() {
    QFETCH(qint64, duration);
    QFETCH(QList<int>, drag);
    QFETCH(qint64, heldPosition);
    QFETCH(QList<qint64>, seeks);
    QFETCH(QString, elapsedAfter);
    QFETCH(qint64, nextPosition);
    QFETCH(int, sliderAfter);

    bar->setDuration(duration);
    QSignalSpy spy(bar, &TransportBar::seekRequested);
    QSlider* s = bar->seekSlider;
    // Setting the slider down and up stands in for the mouse press and release, which avoids
    // depending on where the style draws the handle.
    s->setSliderDown(true);
    QVERIFY(bar->isSeeking());
    for (int p : drag) s->setSliderPosition(p);
    // Taken after the drag and before the engine's update, so the two comparisons below show that
    // the update moved neither the handle nor the label under the user's hand.
    const int heldValue = s->value();
    const QString heldText = bar->elapsedLabel->text();
    bar->setPosition(heldPosition);
    QCOMPARE(s->value(), heldValue);
    QCOMPARE(bar->elapsedLabel->text(), heldText);
    s->setSliderDown(false);
    QVERIFY(!bar->isSeeking());

    QList<qint64> got;
    // The signal's argument is read as int64_t, which on some platforms is a different type from
    // qint64 although both have 64 bits.
    for (const auto& args : spy) got << args.at(0).value<int64_t>();
    QCOMPARE(got, seeks);
    QCOMPARE(bar->elapsedLabel->text(), elapsedAfter);

    bar->setPosition(nextPosition);
    QCOMPARE(s->value(), sliderAfter);
    QCOMPARE(bar->elapsedLabel->text(), TransportBar::timeText(nextPosition));
    QCOMPARE(spy.count(), seeks.size());  // setting the slider never seeks
}

void TransportBarTest::keysChangeVolumeNeverPosition() {
    bar->setDuration(300000);
    // Halfway, at slider value 500, so a key that did move the handle would have room in both
    // directions.
    bar->setPosition(150000);
    QSignalSpy seeks(bar, &TransportBar::seekRequested);
    QSignalSpy volumes(bar, &TransportBar::volumeChanged);

    bar->seekSlider->setFocus();
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Left, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End})
        QTest::keyClick(bar->seekSlider, key);
    QCOMPARE(seeks.count(), 0);
    QCOMPARE(volumes.count(), 0);

    bar->volumeSlider->setFocus();
    QTest::keyClick(bar->volumeSlider, Qt::Key_Left);
    QTest::keyClick(bar->volumeSlider, Qt::Key_PageDown);
    QCOMPARE(volumes.count(), 2);
    // One arrow step down from a full volume of 100 gives 99, sent as 0.99. The page step's size
    // is not fixed here, so the second signal is compared with wherever the slider ended up.
    QCOMPARE(volumes.at(0).at(0).toFloat(), 0.99f);
    QCOMPARE(volumes.at(1).at(0).toFloat(), bar->volumeSlider->value() / 100.0f);
    QCOMPARE(seeks.count(), 0);
}

void TransportBarTest::volumeSetterEchoesNothing() {
    QSignalSpy volumes(bar, &TransportBar::volumeChanged);
    // 0.555 * 100 is 55.5 and is cut to 55, where rounding would give 56. The calls after it cover
    // the clamping to 0..100 and a value that is not a number.
    bar->setVolume(0.555f);
    QCOMPARE(bar->volumeSlider->value(), 55);
    bar->setVolume(2.0f);
    QCOMPARE(bar->volumeSlider->value(), 100);
    bar->setVolume(-1.0f);
    QCOMPARE(bar->volumeSlider->value(), 0);
    bar->setVolume(std::numeric_limits<float>::quiet_NaN());
    QCOMPARE(bar->volumeSlider->value(), 0);
    QCOMPARE(volumes.count(), 0);

    // Moving the slider itself, unlike calling setVolume(), does send the signal. The slider stood
    // at 0, so this is a real change; setting an equal value would emit nothing.
    bar->volumeSlider->setValue(55);
    QCOMPARE(volumes.count(), 1);
    QCOMPARE(volumes.at(0).at(0).toFloat(), 0.55f);
}

void TransportBarTest::liveStream() {
    bar->setDuration(240000);
    bar->setPosition(120000);
    QCOMPARE(bar->seekSlider->value(), 500);

    bar->setLive(true);
    QCOMPARE(bar->totalLabel->text(), QStringLiteral("LIVE"));
    QCOMPARE(bar->elapsedLabel->text(), QStringLiteral("0:00"));
    QCOMPARE(bar->seekSlider->value(), 0);
    QVERIFY(!bar->seekSlider->isEnabled());

    // Leaving live mode enables the slider again but leaves both labels alone. The total keeps
    // saying LIVE until the next setDuration() supplies a real length.
    bar->setLive(false);
    QVERIFY(bar->seekSlider->isEnabled());
    QCOMPARE(bar->totalLabel->text(), QStringLiteral("LIVE"));
    QCOMPARE(bar->elapsedLabel->text(), QStringLiteral("0:00"));
    bar->setDuration(60000);
    QCOMPARE(bar->totalLabel->text(), QStringLiteral("1:00"));
}

void TransportBarTest::trackText_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("shown");
    QTest::newRow("title alone") << "Song"
                                 << ""
                                 << "Song";
    QTest::newRow("artist and title") << "Song"
                                      << "Band" << QString::fromUtf8("Band \u2014 Song");
    QTest::newRow("markup from a stream stays text") << "<b>x</b>"
                                                     << ""
                                                     << "<b>x</b>";
    QTest::newRow("markup in the artist") << "Song"
                                          << "<i>DJ</i> &amp;" << QString::fromUtf8("<i>DJ</i> &amp; \u2014 Song");
}

void TransportBarTest::trackText() {
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(QString, shown);
    // The bar is new for each row, so the text shown before a first track is checked each time.
    QCOMPARE(bar->titleLabel->text(), QStringLiteral("No track loaded"));
    bar->setTrackText(title, artist);
    QCOMPARE(bar->titleLabel->text(), shown);
    QCOMPARE(bar->titleLabel->textFormat(), Qt::PlainText);
    // Laid out as written: as wide as the raw text, tags and all.
    bar->titleLabel->ensurePolished();
    // Interpreted tags would take up no width: "<b>x</b>" would be laid out as one letter instead
    // of eight characters. Polishing first makes sure the final font is the one measured.
    QVERIFY(bar->titleLabel->sizeHint().width() >= bar->titleLabel->fontMetrics().horizontalAdvance(shown));
}

void TransportBarTest::timeText_data() {
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0:00";
    QTest::newRow("just under a minute") << qint64(59999) << "0:59";
    QTest::newRow("minutes never fold into hours") << qint64(4503000) << "75:03";
    QTest::newRow("negative") << qint64(-5000) << "0:00";
    // 2^63 - 1 ms is 9,223,372,036,854,775 whole seconds, which is 153,722,867,280,912 minutes and
    // 55 seconds.
    QTest::newRow("largest") << kMax << "153722867280912:55";
}

void TransportBarTest::timeText() {
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(TransportBar::timeText(ms), text);
    // The same text must reach both labels. The duration goes in first, so each position tried is
    // exactly the end of its track.
    bar->setDuration(ms);
    QCOMPARE(bar->totalLabel->text(), text);
    bar->setPosition(ms);
    QCOMPARE(bar->elapsedLabel->text(), text);
}

// Durations and positions at the ends of the 64-bit range overflow nothing
// (the sanitizer build checks) and keep the slider in 0..1000.
void TransportBarTest::extremeTimes_data() {
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("dragTo");
    QTest::addColumn<qint64>("seek");  // -1: none
    QTest::newRow("largest duration and position") << kMax << kMax << 1000 << 1000 << kMax;
    // kMax / 2 is just under half, so the slider shows 499, while dragging to 500 gives exactly
    // kMax / 2. Multiplying first, as in kMax * 500, would overflow 64 bits.
    QTest::newRow("largest duration, half way") << kMax << kMax / 2 << 499 << 500 << kMax / 2;
    // The position is held at the end of the slider. Dragging to 1 then seeks to 1000 * 1 / 1000 =
    // 1 ms.
    QTest::newRow("position past the end") << qint64(1000) << kMax << 1000 << 1 << qint64(1);
    QTest::newRow("negative position") << qint64(60000) << qint64(-30000) << 0 << 10 << qint64(600);
    QTest::newRow("most negative position")
        << qint64(60000) << std::numeric_limits<qint64>::min() << 0 << 0 << qint64(0);
    // A negative duration counts as none, just like zero: the slider stays at 0 and a drag seeks
    // nowhere.
    QTest::newRow("negative duration") << qint64(-60000) << qint64(30000) << 0 << 500 << qint64(-1);
    QTest::newRow("zero duration") << qint64(0) << kMax << 0 << 500 << qint64(-1);
}

void TransportBarTest::extremeTimes() {
    QFETCH(qint64, duration);
    QFETCH(qint64, position);
    QFETCH(int, slider);
    QFETCH(int, dragTo);
    QFETCH(qint64, seek);
    bar->setDuration(duration);
    bar->setPosition(position);
    QCOMPARE(bar->seekSlider->value(), slider);

    QSignalSpy spy(bar, &TransportBar::seekRequested);
    bar->seekSlider->setSliderDown(true);
    bar->seekSlider->setSliderPosition(dragTo);
    bar->seekSlider->setSliderDown(false);
    if (seek < 0) {
        QCOMPARE(spy.count(), 0);
    } else {
        QVERIFY(!spy.isEmpty());
        // The drag itself may already have sent seeks, so only the last one, sent on release, is
        // compared.
        QCOMPARE(spy.last().at(0).value<int64_t>(), seek);
    }
    QVERIFY(bar->seekSlider->value() >= 0 && bar->seekSlider->value() <= 1000);
}

// The gold look is what the user sees: read it from the painted pixels, left
// of the icon and below the gloss.
void TransportBarTest::playButtonGoldWhilePlaying() {
    ChromeButton* play = bar->playButton;
    QCOMPARE(play->size(), QSize(52, 52));
    QVERIFY(play->large);
    const QPoint probe(8, 32);
    // grab() runs the widget's own painting into a pixmap, so this reads the look itself and not
    // the active flag.
    QVERIFY(isSilver(play->grab().toImage().pixelColor(probe)));

    bar->setPlaying(true);
    QVERIFY(play->active);
    QVERIFY2(isGold(play->grab().toImage().pixelColor(probe)),
             qPrintable(play->grab().toImage().pixelColor(probe).name()));
    QVERIFY(!play->icon().isNull());
    QCOMPARE(play->iconSize(), QSize(26, 26));

    bar->setPlaying(false);
    QVERIFY(!play->active);
    QVERIFY(isSilver(play->grab().toImage().pixelColor(probe)));

    // A held button looks pressed (silver), even the active one.
    bar->setPlaying(true);
    QTest::mousePress(play, Qt::LeftButton);
    QVERIFY(isSilver(play->grab().toImage().pixelColor(probe)));
    QTest::mouseRelease(play, Qt::LeftButton);
    QVERIFY(isGold(play->grab().toImage().pixelColor(probe)));
}

void TransportBarTest::iconsLoad() {
    struct Expect {
        ChromeButton* button;
        int size;
    };
    for (const Expect& e : {Expect{bar->prevButton, 22}, Expect{bar->playButton, 26}, Expect{bar->pauseButton, 22},
                            Expect{bar->stopButton, 22}, Expect{bar->nextButton, 22}}) {
        QCOMPARE(e.button->iconSize(), QSize(e.size, e.size));
        // An icon whose file failed to load gives a null or blank picture here, so the pixel count
        // below tests more than isNull() on the icon would.
        const QImage img = e.button->icon().pixmap(e.button->iconSize()).toImage();
        QVERIFY(!img.isNull());
        int opaque = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) opaque += qAlpha(img.pixel(x, y)) > 128;
        // More than a tenth of the pixels must be over half opaque: for a 22 by 22 picture that is
        // at least 49 of 484. The tooltip names the button in a failure message.
        QVERIFY2(opaque > img.width() * img.height() / 10, qPrintable(e.button->toolTip()));
    }
    QVERIFY(bar->fxButton->icon().isNull());

    bool volumeIconShown = false;
    // The volume icon's label is not reached by name, so it is recognised among all child labels
    // by its 16 by 16 picture.
    for (QLabel* label : bar->findChildren<QLabel*>())
        if (!label->pixmap().isNull() && label->pixmap().size() == QSize(16, 16)) volumeIconShown = true;
    QVERIFY(volumeIconShown);
}

// Every track start and end tells the bar whether it plays. The play icon it
// shows again each time must be the same one, not a fresh load of the file:
// each fresh icon paints its picture into Qt's shared pixmap cache under a new
// key, so a station would pile one more picture there per track, pushing out
// what the rest of the window keeps there.
void TransportBarTest::stateChangesLeavePixmapCacheAlone() {
    // The cache and its limit are shared by the whole process, so the old limit is kept to be put
    // back at the end.
    const int limitKb = QPixmapCache::cacheLimit();
    QPixmapCache::clear();
    QPixmapCache::setCacheLimit(64);
    QPixmap sentinel(32, 32);  // 4 KB of the 64
    sentinel.fill(Qt::red);
    QVERIFY(QPixmapCache::insert(QStringLiteral("sentinel"), sentinel));

    // 2 KB a picture: forty fresh pictures would outgrow the cache.
    for (int i = 0; i < 20; ++i) {
        bar->setPlaying(false);
        // Changing the state alone need not draw anything; the grab forces the paint in which an
        // icon puts its picture into the cache.
        bar->playButton->grab();
        bar->setPlaying(true);
        bar->playButton->grab();
    }
    QPixmap found;
    const bool kept = QPixmapCache::find(QStringLiteral("sentinel"), &found);
    // Cleaned up before the result is checked, because a failing QVERIFY returns at once and would
    // leave the tiny limit in place for later tests.
    QPixmapCache::clear();
    QPixmapCache::setCacheLimit(limitKb);
    QVERIFY(kept);
    QCOMPARE(bar->playButton->iconSize(), QSize(26, 26));
    QVERIFY(!bar->playButton->icon().isNull());
}

// The .moc include that follows holds the meta-object code for the test class. It is needed
// because the class with Q_OBJECT is declared in a .cpp file.
QLN_TEST_MAIN(TransportBarTest)
#include "TransportBarTest.moc"
