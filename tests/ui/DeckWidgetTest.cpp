// The deck on a real engine playing generated files on the test device:
// title, duration, position and state reach the header; a click on the view
// seeks the engine; cue points; the marquee; a hidden header.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "audio/PlayerEngine.h"
#include "support/Fixtures.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "ui/DeckWidget.h"
#include "ui/WaveformWidget.h"

using namespace qln;
using namespace qln::test;

namespace {

// Found by object name, so the deck has to keep the name "titleLabel": the callers use the result
// without a null check.
QLabel* titleOf(const DeckWidget& deck) {
    return deck.findChild<QLabel*>("titleLabel");
}
QLabel* timeOf(const DeckWidget& deck) {
    return deck.findChild<QLabel*>("timeLabel");
}

// The text the deck should show, worked out apart from it. Both times are cut to whole seconds
// before they are subtracted: 1999 ms of 2000 gives p = 1 and r = 2 - 1 = 1, so "0:01 / -0:01".
// The rest stops at 0 when the position passes the duration.
QString timeText(int64_t posMs, int64_t durMs) {
    const int p = int(posMs / 1000), r = std::max(0, int(durMs / 1000) - p);
    return QStringLiteral("%1:%2 / -%3:%4")
        .arg(p / 60)
        .arg(p % 60, 2, 10, QChar('0'))
        .arg(r / 60)
        .arg(r % 60, 2, 10, QChar('0'));
}

// A shown deck of the given width attached to its own engine.
struct AttachedDeck {
    // Declared before the deck, so it is destroyed after it and the deck never outlives the engine
    // it is attached to.
    PlayerEngine engine;
    DeckWidget deck;
    explicit AttachedDeck(int width) {
        deck.resize(width, 80);
        deck.show();
        deck.attachEngine(&engine);
    }
};

}  // namespace

// The tests share only the generated files; each one builds its own engine and deck, so no
// playback state passes from one to the next.
class DeckWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void followsThePlayingEngine();
    void timeLabel_data();
    void timeLabel();
    void marqueeRunsOnlyWhileTitleDoesNotFitAndPlaying();
    void clickOnViewSeeksEngine();
    void cuePoints();
    void hiddenHeaderKeepsUpdating();

private:
    QString generate(const QString& name, const QString& title, const QString& artist, double seconds);
    QString dir_;
    QString shortFile_;
    QString longTitleFile_;
};

// Returns the path of the new file in dir_, which initTestCase() must have set. The callers take
// an empty path as a failure.
QString DeckWidgetTest::generate(const QString& name, const QString& title, const QString& artist, double seconds) {
    AudioSpec spec;
    spec.fileName = name;
    spec.seconds = seconds;
    spec.tags = {{"title", title}, {"artist", artist}};
    return Fixtures::generate(dir_, spec);
}

void DeckWidgetTest::initTestCase() {
    // When a check fails in initTestCase(), QtTest runs none of the other tests, so they can rely
    // on both files being there.
    QVERIFY(Fixtures::ffmpegAvailable());
    dir_ = TestEnvironment::makeDir("deck");
    shortFile_ = generate("short.wav", "Song", "Band", 2);
    // Eighty wide letters cannot fit the 400 pixel decks that load this file, which is what sets
    // the marquee going.
    longTitleFile_ = generate("long.wav", QString(80, QLatin1Char('W')), "Band", 2);
    QVERIFY(!shortFile_.isEmpty() && !longTitleFile_.isEmpty());
}

void DeckWidgetTest::followsThePlayingEngine() {
    AttachedDeck rig(600);
    PlayerEngine& engine = rig.engine;
    DeckWidget& deck = rig.deck;

    // After each position the deck shows exactly that position.
    QStringList mismatches;
    int positions = 0;
    int64_t duration = 0;
    connect(&engine, &PlayerEngine::durationChanged, &deck, [&](int64_t d) { duration = d; });
    // Connected after attachEngine(): Qt calls slots in the order of connection, so the deck has
    // already handled the position when its label is compared here.
    connect(&engine, &PlayerEngine::positionChanged, &deck, [&](int64_t p) {
        ++positions;
        if (timeOf(deck)->text() != timeText(p, duration)) mismatches << timeOf(deck)->text();
    });
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    QVERIFY(engine.playFile(shortFile_));
    QCOMPARE(titleOf(deck)->text(), QString("Band \u2014 Song"));
    QVERIFY(!deck.marqueeRunning());
    QVERIFY(duration >= 1990 && duration <= 2010);
    QVERIFY(waitForCount(ends, 1, 10000));
    // Without a count, an engine that sent no positions would leave the mismatch list empty and
    // pass.
    QVERIFY(positions >= 2);
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(", ")));
    QCOMPARE(timeOf(deck)->text(), QString("0:00 / -0:02"));  // stopped at the end
}

void DeckWidgetTest::timeLabel_data() {
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<QString>("expected");
    // 65 s is 1:05, and the remaining 200 - 65 = 135 s is 2:15.
    QTest::newRow("65 s of 200") << qint64(200000) << qint64(65000) << "1:05 / -2:15";
    QTest::newRow("at the end") << qint64(200000) << qint64(200000) << "3:20 / -0:00";
    QTest::newRow("start") << qint64(200000) << qint64(0) << "0:00 / -3:20";
    // 200 - 265 is negative, so the remaining time stays at 0 while the position goes on counting.
    QTest::newRow("past the stated end") << qint64(200000) << qint64(265000) << "4:25 / -0:00";
    // Minutes are not carried into hours: 3725 s is 62 * 60 + 5. With a duration of 0 the
    // remaining time is 0 too.
    QTest::newRow("no duration") << qint64(0) << qint64(3725000) << "62:05 / -0:00";
}

// The engine has no file here; its signals are emitted by hand, so each row sets the exact
// duration and position that reach the label.
void DeckWidgetTest::timeLabel() {
    QFETCH(qint64, duration);
    QFETCH(qint64, position);
    QFETCH(QString, expected);
    PlayerEngine engine;
    DeckWidget deck;
    deck.attachEngine(&engine);
    QCOMPARE(timeOf(deck)->text(), QString("0:00 / 0:00"));
    emit engine.durationChanged(duration);
    QCOMPARE(timeOf(deck)->text(), QString("0:00 / 0:00"));  // waits for the next position
    emit engine.positionChanged(position);
    QCOMPARE(timeOf(deck)->text(), expected);
}

void DeckWidgetTest::marqueeRunsOnlyWhileTitleDoesNotFitAndPlaying() {
    AttachedDeck rig(400);
    PlayerEngine& engine = rig.engine;
    DeckWidget& deck = rig.deck;

    // Loaded, the title does not fit: the marquee rotates it every 120 ms.
    QVERIFY(engine.loadFile(longTitleFile_));
    QVERIFY(deck.marqueeRunning());
    const QString shown = titleOf(deck)->text();
    QVERIFY(shown.startsWith("Band \u2014 WWW"));
    // Calling the slot directly moves the title by exactly one character, so "Band" becomes "and"
    // without waiting for the timer.
    deck.onScrollTick();
    QCOMPARE(titleOf(deck)->text().left(10), shown.mid(1, 10));
    // After the step by hand the text starts with "an". Only a further step, made by the timer
    // while this macro runs the event loop, can change that.
    QTRY_VERIFY(!titleOf(deck)->text().startsWith("an"));
    QCOMPARE(deck.width(), 400);  // a long title never widens the deck

    engine.play();
    QVERIFY(deck.marqueeRunning());
    engine.pause();
    QVERIFY(!deck.marqueeRunning());
    // Playing on after a pause does not bring the marquee back; loading or playing a file with a
    // long title does.
    engine.play();
    QCOMPARE(engine.state(), PlayerState::Playing);
    QVERIFY(!deck.marqueeRunning());  // until the next title

    QVERIFY(engine.playFile(longTitleFile_));
    QVERIFY(deck.marqueeRunning());
    QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
    QVERIFY(waitForCount(ends, 1, 10000));
    QVERIFY(!deck.marqueeRunning());

    QVERIFY(engine.playFile(longTitleFile_));
    QVERIFY(deck.marqueeRunning());
    QVERIFY(engine.playFile(shortFile_));  // a title that fits stops it
    QVERIFY(!deck.marqueeRunning());
    QCOMPARE(titleOf(deck)->text(), QString("Band \u2014 Song"));
    engine.stop();
}

void DeckWidgetTest::clickOnViewSeeksEngine() {
    const QString file = generate("seek.wav", "Seek", "", 10);
    QVERIFY(!file.isEmpty());
    AttachedDeck rig(300);
    PlayerEngine& engine = rig.engine;
    DeckWidget& deck = rig.deck;
    QVERIFY(engine.loadFile(file));
    WaveformWidget* view = deck.view();
    const int x = view->width() / 2;
    const int64_t target = view->xToMs(x);
    // The middle of a 10 s file is about 5000 ms; the wide range leaves room for how the view maps
    // pixels to time.
    QVERIFY(target > 4000 && target < 6000);

    QSignalSpy positions(&engine, &PlayerEngine::positionChanged);
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(x, 20));
    // mouseClick() delivers press and release before it returns, so no wait is needed. The file is
    // loaded but not playing, and the one position counted comes from the seek.
    QCOMPARE(positions.size(), 1);
    QCOMPARE(positions.first().first().value<int64_t>(), target);
    QVERIFY(engine.positionMs() >= target);
    QCOMPARE(timeOf(deck)->text(), timeText(target, engine.durationMs()));
}

void DeckWidgetTest::cuePoints() {
    AttachedDeck rig(300);
    PlayerEngine& engine = rig.engine;
    DeckWidget& deck = rig.deck;
    QVERIFY(engine.loadFile(shortFile_));
    WaveformWidget* view = deck.view();

    QSignalSpy cues(&deck, &DeckWidget::cueSet);
    const int x = view->width() / 4;
    QTest::mouseClick(view, Qt::RightButton, {}, QPoint(x, 20));
    QCOMPARE(cues.size(), 1);
    // The same xToMs() that places a seek places the cue, so signal and marker must agree with it
    // to the millisecond.
    QCOMPARE(cues.first().first().value<int64_t>(), view->xToMs(x));
    QCOMPARE(view->markers().size(), 1);
    QCOMPARE(view->markers().first().posMs, view->xToMs(x));
    QCOMPARE(view->markers().first().label, QString("CUE"));
    QCOMPARE(view->markers().first().color, QColor(255, 255, 0));

    // The CUE button marks the last position the deck was given.
    deck.setPosition(1234);
    // The engine was never moved to 1234, so a cue at that position can only come from what
    // setPosition() gave the deck.
    deck.findChild<QPushButton*>("cueButton")->click();
    QCOMPARE(cues.size(), 2);
    QCOMPARE(cues.last().first().value<int64_t>(), int64_t(1234));
    QCOMPARE(view->markers().size(), 2);
    QCOMPARE(view->markers().last().posMs, int64_t(1234));

    // Loading the same file again counts as a track change as well.
    QVERIFY(engine.loadFile(shortFile_));  // a track change clears the markers
    QVERIFY(view->markers().isEmpty());
}

void DeckWidgetTest::hiddenHeaderKeepsUpdating() {
    PlayerEngine engine;
    DeckWidget deck;
    deck.setHeaderHidden(true);
    deck.setFixedHeight(52);
    deck.resize(400, 52);
    deck.show();
    deck.attachEngine(&engine);
    QVERIFY(!titleOf(deck)->isVisible());
    QVERIFY(!timeOf(deck)->isVisible());
    QVERIFY(deck.view()->isVisible());
    // The view fills the deck but for margins of 4 pixels at the sides and 2 above and below: 400
    // - 8 = 392 and 52 - 4 = 48.
    QCOMPARE(deck.view()->geometry(), QRect(4, 2, 392, 48));

    QVERIFY(engine.loadFile(longTitleFile_));
    QVERIFY(titleOf(deck)->text().startsWith("Band \u2014 WWW"));
    QVERIFY(deck.marqueeRunning());
    const QString before = titleOf(deck)->text();
    // The title keeps rotating while its label is invisible, so it is up to date when the header
    // comes back.
    QTRY_VERIFY(titleOf(deck)->text() != before);
    engine.stop();
    emit engine.durationChanged(200000);
    // A new duration alone leaves the label as it was; this position makes it show both, 200 - 65
    // = 135 s remaining.
    deck.setPosition(65000);
    QCOMPARE(timeOf(deck)->text(), QString("1:05 / -2:15"));

    deck.setHeaderHidden(false);
    QVERIFY(titleOf(deck)->isVisible());
}

QLN_TEST_MAIN(DeckWidgetTest)
#include "DeckWidgetTest.moc"
