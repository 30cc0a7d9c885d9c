// AutoDJ in the main window with the real player on the test device:
// switching on while stopped starts a track at once; the end of one track
// leads to the next AutoDJ track, every sample of both reaching the device in
// order; and the play is counted for the track that ended, although the next
// one is already current when the window's own end-of-track slot runs.
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "LibraryFixtures.h"
#include "WindowTestSupport.h"
#include "audio/EngineTestSupport.h"
#include "audio/PlayerEngine.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

class AutoDjPlaybackTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void switchingOnWhileStoppedStartsATrack();
    void endOfTrackLeadsToTheNextTrack();

private:
    // A library of two tracks, by artists "A" and "B", with the player and
    // the main window on it, its AutoDJ one track ahead with draws always
    // taking the first eligible.
    struct Rig {
        int64_t a = 0;
        int64_t b = 0;
        std::unique_ptr<PlayerEngine> player;
        std::unique_ptr<MainWindow> window;
        MediaLibrary* library = nullptr;
        AutoDjEngine* autoDj = nullptr;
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
    const QString home = freshHome(name);
    {
        MediaLibrary library((home + "/library.db").toStdString());
        if (!library.open()) return r;
        r.b = library.addTrack(makeTags(rampB_.toStdString(), "Bee", "B"));
        r.a = library.addTrack(makeTags(rampA_.toStdString(), "Ay", "A"));
    }
    r.player = std::make_unique<PlayerEngine>();
    r.window = std::make_unique<MainWindow>(r.player.get());
    r.player->setVolume(1.0f);  // the samples as the files hold them
    r.library = r.window->findChild<MediaLibrary*>();
    r.autoDj = r.window->findChild<AutoDjEngine*>();
    if (!r.library || !r.autoDj) return r;
    predictableAutoDj(r.autoDj);
    // The library read at switch-on is another test's subject: here AutoDJ
    // has its tracks when the switch returns.
    r.autoDj->setLoadInBackground(false);
    AutoDjConfig c = r.autoDj->config();
    c.queue_depth = 1;
    r.autoDj->setConfig(c);
    return r;
}

void AutoDjPlaybackTest::switchingOnWhileStoppedStartsATrack() {
    Rig s = makeRig("on-while-stopped");
    QVERIFY(s.a > 0 && s.b > 0 && s.autoDj);
    PlayerEngine& player = *s.player;
    AutoDjEngine& autoDj = *s.autoDj;
    QSignalSpy ends(&player, &PlayerEngine::endOfTrack);
    s.window->onToggleAutoDj();
    // Announced, played and current before the switch returns.
    QCOMPARE(player.state(), PlayerState::Playing);
    QCOMPARE(player.currentPath(), rampA_);
    QCOMPARE(autoDj.currentTrackId(), s.a);
    QCOMPARE(autoDj.preQueue().size(), size_t(1));
    QCOMPARE(autoDj.preQueue().front().id, s.b);
    s.window->onToggleAutoDj();
    QVERIFY(!autoDj.isEnabled());
    QVERIFY(waitForCount(ends, 1, 10000));
    QVERIFY(waitUntil([&] { return player.state() == PlayerState::Stopped; }, 5000));  // off: nothing follows
    QTest::qWait(100);
    QCOMPARE(player.state(), PlayerState::Stopped);
    QCOMPARE(s.library->trackById(s.a).play_count, 1);
    QCOMPARE(s.library->trackById(s.b).play_count, 0);
}

void AutoDjPlaybackTest::endOfTrackLeadsToTheNextTrack() {
    Rig s = makeRig("end-of-track");
    QVERIFY(s.a > 0 && s.b > 0 && s.autoDj);
    PlayerEngine& player = *s.player;
    AutoDjEngine& autoDj = *s.autoDj;
    QSignalSpy ends(&player, &PlayerEngine::endOfTrack);
    QSignalSpy finished(&autoDj, &AutoDjEngine::trackFinished);
    // Which track AutoDJ takes to be current when the window's own
    // end-of-track slot (connected after AutoDJ's) has run.
    QList<qint64> currentAtEnd;
    connect(&player, &PlayerEngine::endOfTrack, this, [&] { currentAtEnd << autoDj.currentTrackId(); });

    // Something outside the library plays when AutoDJ is switched on: the
    // first AutoDJ track waits for its end.
    const qint64 mark = AlsaCapture::mark();
    QVERIFY(player.playFile(rampOutside_));
    s.window->onToggleAutoDj();
    QVERIFY(autoDj.isEnabled());
    QCOMPARE(player.currentPath(), rampOutside_);

    QVERIFY(waitForTrackEnd(player, ends, 3, 20000));
    QVERIFY(waitUntil([&] { return !autoDj.isEnabled(); }, 5000));  // nothing left to play

    // Every sample of the three, in order, the tails included.
    QVector<float> expected;
    for (int frames : {kFramesOutside, kFramesA, kFramesB})
        for (int n = 0; n < frames; ++n) expected << rampValue(n, frames) << rampValue(n, frames);
    const QVector<float> played = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    QCOMPARE(played.size(), expected.size());
    QVERIFY(played == expected);

    // trackFinished named the track that ended; after the window's slot the
    // next one was already current; each play was counted once.
    QCOMPARE(finished.count(), 3);
    QCOMPARE(finished.at(0).at(0).value<int64_t>(), int64_t(-1));
    QCOMPARE(finished.at(1).at(0).value<int64_t>(), s.a);
    QCOMPARE(finished.at(2).at(0).value<int64_t>(), s.b);
    QCOMPARE(currentAtEnd.mid(0, 2), QList<qint64>({s.a, s.b}));
    QCOMPARE(s.library->trackById(s.a).play_count, 1);
    QCOMPARE(s.library->trackById(s.b).play_count, 1);
    QCOMPARE(autoDj.finishedTrackId(), s.b);
}

QLN_TEST_MAIN(AutoDjPlaybackTest)
#include "AutoDjPlaybackTest.moc"
