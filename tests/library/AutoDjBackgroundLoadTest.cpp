// AutoDJ reading the library on a worker thread, as the window has it: on a
// library of 100,000 tracks switching on returns at once and the GUI thread
// keeps turning while the tracks are read; the first pick then arrives, the
// same one a reading on the calling thread gives. Skips and switching off
// while the reading runs, an empty library, and a library that changes
// after the copy was made (new tracks, tracks set to never play).
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <random>
#include <set>

#include "LibraryFixtures.h"
#include "audio/PlayerEngine.h"
#include "library/AutoDjEngine.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr int kLargeLibrary = 100000;
constexpr uint32_t kSeed = 31;

// A library of `tracks` made-up tracks written in one statement: 40 per
// artist, weights, ratings, genres and tempos spread.
std::unique_ptr<MediaLibrary> makeLibrary(const QString& name, int tracks) {
    const QString path = TestEnvironment::makeDir(name) + "/library.db";
    auto lib = std::make_unique<MediaLibrary>(path.toStdString());
    if (!lib->open()) return nullptr;
    if (tracks > 0) {
        RawDb raw(path);
        const bool filled =
            raw.exec(QString("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
                             " INSERT INTO tracks (file_path, title, artist, album, genre, track_number,"
                             " bpm, autodj_weight, rating)"
                             " SELECT '/music/' || i || '.mp3', 'Title ' || i, 'Artist ' || (i / 40),"
                             " 'Album ' || (i / 10), CASE i % 3 WHEN 0 THEN 'Rock' WHEN 1 THEN 'Jazz'"
                             " ELSE '' END, i % 10 + 1, 70 + (i * 7) % 110, (i * 37) % 101, i % 6"
                             " FROM n")
                         .arg(tracks - 1));
        if (!filled) return nullptr;
    }
    return lib;
}

std::unique_ptr<AutoDjEngine> makeAutoDj(MediaLibrary* library, PlayerEngine* player, bool inBackground) {
    auto autoDj = std::make_unique<AutoDjEngine>(library, player);
    AutoDjConfig c;
    c.bpm_flow = true;
    c.genre_rot = true;
    c.energy_flow = true;
    autoDj->setConfig(c);
    autoDj->setRandomSource([rng = std::mt19937(kSeed)]() mutable { return uint32_t(rng()); });
    autoDj->setLoadInBackground(inBackground);
    return autoDj;
}

QList<qint64> ids(const std::vector<TrackRecord>& tracks) {
    QList<qint64> out;
    for (const TrackRecord& t : tracks) out << t.id;
    return out;
}

}  // namespace

class AutoDjBackgroundLoadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void switchingOnLeavesTheGuiThreadFree();
    void skipsAndSwitchingOffWhileReading();
    void emptyLibraryIsReportedOnceRead();
    void laterChangesAreReadInTheBackground();
    void neverPlayReachesTheNextPick();

private:
    std::unique_ptr<PlayerEngine> player_;
};

void AutoDjBackgroundLoadTest::initTestCase() {
    // Stopped throughout: switching on starts the first pick at once.
    player_ = std::make_unique<PlayerEngine>();
}

void AutoDjBackgroundLoadTest::switchingOnLeavesTheGuiThreadFree() {
    auto lib = makeLibrary("large", kLargeLibrary);
    QVERIFY(lib);
    auto autoDj = makeAutoDj(lib.get(), player_.get(), true);
    QSignalSpy announced(autoDj.get(), &AutoDjEngine::nextTrackQueued);
    QSignalSpy none(autoDj.get(), &AutoDjEngine::noCandidatesAvailable);

    autoDj->setEnabled(true);
    // Back at once: on, nothing drawn yet, nothing reported missing.
    QVERIFY(autoDj->isEnabled());
    QVERIFY(autoDj->isLoading());
    QVERIFY(autoDj->preQueue().empty());
    QCOMPARE(announced.count(), 0);

    // The GUI thread's events keep running while the tracks are read.
    int turns = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start(1);
    QVERIFY(waitForCount(announced, 1, 60000));
    ticker.stop();
    QVERIFY2(turns > 0, "the event loop stood still while the library was read");
    QCOMPARE(none.count(), 0);
    QVERIFY(!autoDj->isLoading());

    // The same picks as a reading on the calling thread.
    auto reference = makeAutoDj(lib.get(), player_.get(), false);
    QSignalSpy referenceAnnounced(reference.get(), &AutoDjEngine::nextTrackQueued);
    reference->setEnabled(true);
    QCOMPARE(referenceAnnounced.count(), 1);
    QCOMPARE(announced.count(), 1);
    QCOMPARE(announced.at(0), referenceAnnounced.at(0));
    QCOMPARE(ids(autoDj->preQueue()), ids(reference->preQueue()));
    QCOMPARE(autoDj->preQueue().size(), size_t(autoDj->config().queue_depth));
}

void AutoDjBackgroundLoadTest::skipsAndSwitchingOffWhileReading() {
    auto lib = makeLibrary("skips", 200);
    QVERIFY(lib);
    auto autoDj = makeAutoDj(lib.get(), player_.get(), true);
    QSignalSpy announced(autoDj.get(), &AutoDjEngine::nextTrackQueued);

    // Next pressed and a track ending while the library is read: one track
    // starts once it has been read, not three.
    autoDj->setEnabled(true);
    autoDj->skipToNext();
    autoDj->onTrackFinished();
    QCOMPARE(announced.count(), 0);
    QVERIFY(waitUntil([&] { return !autoDj->isLoading(); }));
    QTest::qWait(20);
    QCOMPARE(announced.count(), 1);

    // Switched off while a reading runs: nothing starts when it lands.
    auto second = makeAutoDj(lib.get(), player_.get(), true);
    QSignalSpy secondAnnounced(second.get(), &AutoDjEngine::nextTrackQueued);
    second->setEnabled(true);
    second->skipToNext();
    second->setEnabled(false);
    QVERIFY(waitUntil([&] { return !second->isLoading(); }));
    QTest::qWait(20);
    QCOMPARE(secondAnnounced.count(), 0);
    QVERIFY(second->preQueue().empty());
    // The copy it read stays: switching on again draws at once.
    second->setEnabled(true);
    QVERIFY(!second->isLoading());
    QCOMPARE(secondAnnounced.count(), 1);
}

void AutoDjBackgroundLoadTest::emptyLibraryIsReportedOnceRead() {
    auto lib = makeLibrary("empty", 0);
    QVERIFY(lib);
    auto autoDj = makeAutoDj(lib.get(), player_.get(), true);
    QSignalSpy none(autoDj.get(), &AutoDjEngine::noCandidatesAvailable);
    autoDj->setEnabled(true);
    QCOMPARE(none.count(), 0);
    QVERIFY(waitForCount(none, 1));
    QTest::qWait(20);
    QCOMPARE(none.count(), 1);
}

void AutoDjBackgroundLoadTest::laterChangesAreReadInTheBackground() {
    auto lib = makeLibrary("changes", 200);
    QVERIFY(lib);
    auto autoDj = makeAutoDj(lib.get(), player_.get(), true);
    QSignalSpy announced(autoDj.get(), &AutoDjEngine::nextTrackQueued);
    autoDj->setEnabled(true);
    QVERIFY(waitForCount(announced, 1));

    TrackTags tags = makeTags("/music/new.mp3", "New", "Newcomer");
    const int64_t added = lib->addTrack(tags);
    QVERIFY(added > 0);
    // The next track comes from the pre-queue at once; the new track joins
    // the copy once read again off the GUI thread, before the next pick.
    autoDj->skipToNext();
    QCOMPARE(announced.count(), 2);
    QVERIFY(autoDj->isLoading());
    QVERIFY(waitUntil([&] { return !autoDj->isLoading(); }));
    // It is drawn from: a candidate, or already picked by the refill that
    // waited for the reading.
    bool found = false;
    for (const auto& candidate : autoDj->scoredCandidates()) found = found || candidate.first == added;
    for (const TrackRecord& t : autoDj->preQueue()) found = found || t.id == added;
    QVERIFY(found);
}

// The Library tab's weight menu on the whole library sets every track but a
// few to "0 — Never Play", and AutoDJ is switched on again at once, its copy
// of the library read before; or the weights are set just after switching
// on, while the library is being read. Nothing it queues or plays is a track
// set to never play.
void AutoDjBackgroundLoadTest::neverPlayReachesTheNextPick() {
    auto lib = makeLibrary("never", 200);
    QVERIFY(lib);
    auto autoDj = makeAutoDj(lib.get(), player_.get(), true);
    QSignalSpy announced(autoDj.get(), &AutoDjEngine::nextTrackQueued);
    autoDj->setEnabled(true);
    QVERIFY(waitForCount(announced, 1));
    autoDj->setEnabled(false);

    std::set<qint64> playable;
    const auto setWeights = [&](int keepEvery) {
        playable.clear();
        LibraryTransaction batch(*lib);
        for (const TrackRecord& t : lib->allTracks("artist, album, track_number")) {
            const bool keep = t.id % keepEvery == 0;
            lib->setAutoDjWeight(t.id, keep ? 50 : 0);
            if (keep) playable.insert(t.id);
        }
    };
    const auto check = [&] {
        const qint64 played = announced.last().at(1).value<int64_t>();
        QVERIFY2(playable.count(played), qPrintable(QString("track %1 was set to never play").arg(played)));
        QCOMPARE(autoDj->preQueue().size(), size_t(autoDj->config().queue_depth));
        for (const TrackRecord& t : autoDj->preQueue())
            QVERIFY2(playable.count(t.id), qPrintable(QString("track %1 was set to never play").arg(t.id)));
    };
    setWeights(7);
    autoDj->setEnabled(true);
    QVERIFY(waitForCount(announced, 2));
    check();
    if (QTest::currentTestFailed()) return;

    autoDj->setEnabled(false);
    setWeights(1);
    autoDj->setEnabled(true);
    QVERIFY(autoDj->isLoading());
    setWeights(5);
    QVERIFY(waitForCount(announced, 3));
    check();
}

QLN_TEST_MAIN(AutoDjBackgroundLoadTest)
#include "AutoDjBackgroundLoadTest.moc"
