// AutoDJ with the real player on the test device: switching on while stopped
// starts a track at once; the end of one track leads to the next AutoDJ
// track, every sample of both reaching the device in order; and the play is
// counted for the track that ended, although the next one is already
// current when the window's own end-of-track slot runs.
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "AutoDjStandInWindow.h"
#include "LibraryFixtures.h"
#include "audio/EngineTestSupport.h"
#include "audio/PlayerEngine.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

using StandInWindow = AutoDjStandInWindow;

class AutoDjPlaybackTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void switchingOnWhileStoppedStartsATrack();
    void endOfTrackLeadsToTheNextTrack();

private:
    // A library of two tracks, by artists "A" and "B", with the player,
    // AutoDJ (one track ahead, draws always taking the first eligible) and
    // the stand-in window on it.
    struct Rig {
        std::unique_ptr<MediaLibrary> library;
        int64_t a = 0;
        int64_t b = 0;
        std::unique_ptr<PlayerEngine> player;
        std::unique_ptr<AutoDjEngine> autoDj;
        std::unique_ptr<StandInWindow> window;
    };
    Rig makeRig(const QString& name);

    QString dir_;
    QString rampA_, rampB_, rampOutside_;
    static constexpr int kFramesA = 22050;
    static constexpr int kFramesB = 30000;
    static constexpr int kFramesOutside = 9000;
};

void AutoDjPlaybackTest::initTestCase() {
    dir_ = TestEnvironment::makeDir("autodj-playback");
    rampA_ = writeRamp(dir_, "a.wav", kFramesA);
    rampB_ = writeRamp(dir_, "b.wav", kFramesB);
    rampOutside_ = writeRamp(dir_, "outside.wav", kFramesOutside);
    QVERIFY(!rampA_.isEmpty() && !rampB_.isEmpty() && !rampOutside_.isEmpty());
}

AutoDjPlaybackTest::Rig AutoDjPlaybackTest::makeRig(const QString& name) {
    Rig r;
    r.library = std::make_unique<MediaLibrary>((TestEnvironment::makeDir(name) + "/library.db").toStdString());
    if (!r.library->open()) return r;
    r.b = r.library->addTrack(makeTags(rampB_.toStdString(), "Bee", "B"));
    r.a = r.library->addTrack(makeTags(rampA_.toStdString(), "Ay", "A"));
    r.player = std::make_unique<PlayerEngine>();
    r.autoDj = std::make_unique<AutoDjEngine>(r.library.get(), r.player.get());
    r.window = std::make_unique<StandInWindow>(r.library.get(), r.player.get(), r.autoDj.get());
    AutoDjConfig c;
    c.queue_depth = 1;
    c.artist_separation = 0;
    r.autoDj->setConfig(c);
    r.autoDj->setRandomSource([] { return 0u; });
    return r;
}

void AutoDjPlaybackTest::switchingOnWhileStoppedStartsATrack() {
    Rig s = makeRig("on-while-stopped");
    QVERIFY(s.a > 0 && s.b > 0);
    PlayerEngine& player = *s.player;
    AutoDjEngine& autoDj = *s.autoDj;
    const StandInWindow& window = *s.window;
    QSignalSpy ends(&player, &PlayerEngine::endOfTrack);
    autoDj.setEnabled(true);
    // Announced, played and current before setEnabled returns.
    QCOMPARE(player.state(), PlayerState::Playing);
    QCOMPARE(player.currentPath(), rampA_);
    QCOMPARE(window.currentTrackId, s.a);
    QCOMPARE(autoDj.currentTrackId(), s.a);
    QCOMPARE(autoDj.preQueue().size(), size_t(1));
    QCOMPARE(autoDj.preQueue().front().id, s.b);
    autoDj.setEnabled(false);
    QVERIFY(waitForCount(ends, 1, 10000));
    QTest::qWait(100);
    QCOMPARE(player.state(), PlayerState::Stopped);  // off: nothing follows
    QCOMPARE(window.counted, QList<qint64>{s.a});
}

void AutoDjPlaybackTest::endOfTrackLeadsToTheNextTrack() {
    Rig s = makeRig("end-of-track");
    QVERIFY(s.a > 0 && s.b > 0);
    PlayerEngine& player = *s.player;
    AutoDjEngine& autoDj = *s.autoDj;
    const StandInWindow& window = *s.window;
    QSignalSpy ends(&player, &PlayerEngine::endOfTrack);
    QSignalSpy finished(&autoDj, &AutoDjEngine::trackFinished);

    // Something outside the library plays when AutoDJ is switched on: the
    // first AutoDJ track waits for its end.
    const qint64 mark = AlsaCapture::mark();
    QVERIFY(player.playFile(rampOutside_));
    autoDj.setEnabled(true);
    QCOMPARE(player.currentPath(), rampOutside_);
    QCOMPARE(window.currentTrackId, int64_t(-1));

    QVERIFY(waitForCount(ends, 3, 20000));
    QVERIFY(waitUntil([&] { return !autoDj.isEnabled(); }, 5000));  // nothing left to play

    // Every sample of the three, in order, the tails included.
    QVector<float> expected;
    for (int frames : {kFramesOutside, kFramesA, kFramesB})
        for (int n = 0; n < frames; ++n) expected << rampValue(n, frames) << rampValue(n, frames);
    const QVector<float> played = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    QCOMPARE(played.size(), expected.size());
    QVERIFY(played == expected);

    // trackFinished named the track that ended; the window's own slot saw
    // the next one already current; each play was counted once.
    QCOMPARE(finished.count(), 3);
    QCOMPARE(finished.at(0).at(0).value<int64_t>(), int64_t(-1));
    QCOMPARE(finished.at(1).at(0).value<int64_t>(), s.a);
    QCOMPARE(finished.at(2).at(0).value<int64_t>(), s.b);
    QCOMPARE(window.currentAtEnd, QList<qint64>({s.a, s.b, s.b}));
    QCOMPARE(window.counted, QList<qint64>({s.a, s.b}));
    QCOMPARE(s.library->trackById(s.a).play_count, 1);
    QCOMPARE(s.library->trackById(s.b).play_count, 1);
    QCOMPARE(autoDj.finishedTrackId(), s.b);
}

QLN_TEST_MAIN(AutoDjPlaybackTest)
#include "AutoDjPlaybackTest.moc"
