// AutoDJ on a real library file, without playback: the rules, the scores and
// the weighted walk, the pre-queue and its signals, votes, bad input, and a
// long run against a plain reading of the rules that reloads the whole
// library on every refill, to show that the engine's copy of the library
// never changes a pick.
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <climits>
#include <cmath>
#include <memory>
#include <random>

#include "AutoDjReference.h"
#include "LibraryFixtures.h"
#include "library/AutoDjConfig.h"
#include "library/AutoDjEngine.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// Describes one library row for a case. The constructor is not explicit, so a case can write a
// brace list such as {"C", "", 30} and leave the rest out. The default weight of 50 is above the
// default min_weight of 10, so a track given by artist alone is eligible under either config.
struct TrackSpec {
    TrackSpec(std::string artist_, std::string genre_ = {}, int weight_ = 50, float bpm_ = 0.0f, int rating_ = 0,
              std::string album_ = {}, int trackNumber_ = 0)
        : artist(std::move(artist_)),
          genre(std::move(genre_)),
          weight(weight_),
          bpm(bpm_),
          rating(rating_),
          album(std::move(album_)),
          trackNumber(trackNumber_) {}
    std::string artist;
    std::string genre;
    int weight;
    float bpm;
    int rating;
    std::string album;
    int trackNumber;
};

// Returns null when the database can't be opened, so callers check the pointer with QVERIFY before
// they use it. The name picks the directory, which is why artistRule asks for "artists" and
// "artists2" to get two separate libraries.
std::unique_ptr<MediaLibrary> openLibrary(const QString& name) {
    auto lib = std::make_unique<MediaLibrary>((TestEnvironment::makeDir(name) + "/library.db").toStdString());
    if (!lib->open()) return nullptr;
    return lib;
}

// Weight and rating are written after the insert, by their own setters, as they are not put into
// the tags here. The returned id is what the cases compare picks with.
int64_t addTrack(MediaLibrary& lib, const TrackSpec& s) {
    // Counts on through the whole run and is not reset between cases, so two tracks added from the
    // same spec still get different paths and titles.
    static int serial = 0;
    const std::string n = std::to_string(++serial);
    TrackTags tags = makeTags("/music/" + n + ".mp3", "Title " + n, s.artist, s.album, s.genre);
    tags.bpm = s.bpm;
    tags.track_number = s.trackNumber;
    const int64_t id = lib.addTrack(tags);
    lib.setAutoDjWeight(id, s.weight);
    lib.setTrackRating(id, s.rating);
    return id;
}

// A config with every factor and rule off but the ones a case turns on.
AutoDjConfig plainConfig() {
    // Starts from the defaults and turns off what they have on: the rating factor, the separation
    // of 3 and the minimum weight of 10. A default that is later switched on must be cleared here
    // too, or it will leak into the cases that build on this. A min_weight of 0 still does not let
    // a track of weight 0 in.
    AutoDjConfig c;
    c.rating_wt = false;
    c.artist_separation = 0;
    c.min_weight = 0;
    return c;
}

// A made-up track for recordPlayed. It needs no row in the library: callers pass ids such as 9999
// or 9000, so the play affects the artist, genre and tempo rules without keeping a library track
// out by its id.
TrackRecord played(int64_t id, const std::string& artist, const std::string& genre = {}, float bpm = 0.0f) {
    TrackRecord t;
    t.id = id;
    t.artist = artist;
    t.genre = genre;
    t.bpm = bpm;
    return t;
}

// Converts to qint64 because int64_t may be a different type of the same width (long against long
// long), and QCOMPARE needs the same type on both sides. The order is kept, so a comparison checks
// the queue order as well.
QList<qint64> ids(const std::vector<TrackRecord>& tracks) {
    QList<qint64> out;
    for (const TrackRecord& t : tracks) out << t.id;
    return out;
}

QList<qint64> listOf(const std::vector<int64_t>& values) {
    return QList<qint64>(values.begin(), values.end());
}

// Drops the scores and keeps the order of the weighted walk, so cases can check who is eligible
// and in what order without repeating the products.
QList<qint64> candidateIds(AutoDjEngine& engine) {
    QList<qint64> out;
    for (const auto& c : engine.scoredCandidates()) out << c.first;
    return out;
}

}  // namespace

// Qt Test runs the private slots as test cases, and a slot ending in _data first fills the table
// for the slot of the same name, which then runs once for each row. Cases that need a library
// create their own, so no plays, votes or settings pass from one row to the next.
class AutoDjEngineTest : public QObject {
    Q_OBJECT
private slots:
    void scoreProducts_data();
    void scoreProducts();
    void weightedWalk_data();
    void weightedWalk();
    void tempoRule_data();
    void tempoRule();
    void artistRule();
    void artistSeparationCountsTracks_data();
    void artistSeparationCountsTracks();
    void preQueueSignalsAndLines();
    void historiesSurviveSwitchingOff();
    void votes_data();
    void votes();
    void badInput_data();
    void badInput();
    void matchesTheRulesAsWritten_data();
    void matchesTheRulesAsWritten();
    void tracksVersionMovesOnTrackChanges();
    void configFromSettings_data();
    void configFromSettings();
};

void AutoDjEngineTest::scoreProducts_data() {
    QTest::addColumn<int>("weight");
    QTest::addColumn<int>("rating");
    QTest::addColumn<QString>("genre");
    QTest::addColumn<bool>("ratingWt");
    QTest::addColumn<bool>("genreRot");
    QTest::addColumn<bool>("energyFlow");
    // The score is the weight times the factors that apply. In the worked example rating 5 gives
    // 1.5, a change of genre 1.4 and the favoured class 1.5: 60 * 1.5 = 90, * 1.4 = 126, * 1.5 =
    // 189. A score of 0 in this column means that the track must not be a candidate.
    QTest::addColumn<float>("score");
    // The last played track was "Rock"; with energy_flow on one play makes
    // class 1 the favoured one.
    QTest::newRow("worked example") << 60 << 5 << "Jazz" << true << true << true << 189.0f;
    QTest::newRow("rating only") << 60 << 5 << "Jazz" << true << false << false << 90.0f;
    QTest::newRow("rating off") << 60 << 5 << "Jazz" << false << false << false << 60.0f;
    QTest::newRow("rating 0 no factor") << 60 << 0 << "Jazz" << true << false << false << 60.0f;
    QTest::newRow("same genre") << 60 << 0 << "Rock" << false << true << false << 60.0f;
    QTest::newRow("no genre") << 60 << 0 << "" << false << true << false << 60.0f;
    QTest::newRow("genre case counts") << 60 << 0 << "rock" << false << true << false << 84.0f;
    // These four rows pin both ends of class 1, which runs from 40 to 70 inclusive. 70 is raised
    // to 105 and 40 to 60, while 71 and 39 keep their plain weight.
    QTest::newRow("71 is class 0") << 71 << 0 << "" << false << false << true << 71.0f;
    QTest::newRow("70 is class 1") << 70 << 0 << "" << false << false << true << 105.0f;
    QTest::newRow("40 is class 1") << 40 << 0 << "" << false << false << true << 60.0f;
    QTest::newRow("39 is class 2") << 39 << 0 << "" << false << false << true << 39.0f;
    QTest::newRow("weight 0 is never a candidate") << 0 << 5 << "Jazz" << true << true << true << 0.0f;
}

void AutoDjEngineTest::scoreProducts() {
    QFETCH(int, weight);
    QFETCH(int, rating);
    QFETCH(QString, genre);
    QFETCH(bool, ratingWt);
    QFETCH(bool, genreRot);
    QFETCH(bool, energyFlow);
    QFETCH(float, score);
    auto lib = openLibrary("score");
    QVERIFY(lib);
    const int64_t id = addTrack(*lib, {"Artist", genre.toStdString(), weight, 0.0f, rating});
    AutoDjEngine engine(lib.get(), nullptr);
    AutoDjConfig c = plainConfig();
    c.rating_wt = ratingWt;
    c.genre_rot = genreRot;
    c.energy_flow = energyFlow;
    engine.setConfig(c);
    // The play has to come before scoring, since genre rotation and energy flow both depend on
    // what was played last. Its id is not the id of the track under test, so the history does not
    // rule that track out.
    engine.recordPlayed(played(9999, "Someone", "Rock"));
    const auto candidates = engine.scoredCandidates();
    // With no candidates the pick is a record with id 0, which is how callers tell "nothing found"
    // from a real track.
    if (score == 0.0f) {
        QVERIFY(candidates.empty());
        QCOMPARE(engine.pickCandidate().id, int64_t(0));
        return;
    }
    QCOMPARE(candidates.size(), size_t(1));
    QCOMPARE(candidates[0].first, id);
    QCOMPARE(candidates[0].second, score);
}

void AutoDjEngineTest::weightedWalk_data() {
    // With a total of 60, r is the draw without its low 8 bits, divided by 2^24 and multiplied by
    // 60. A draw of 2^31 gives 2^23 / 2^24 * 60 = 30. The walk stops at the first track whose
    // running total (10, 30, 60) reaches r, so exactly 30 still belongs to the second.
    QTest::addColumn<quint32>("draw");
    QTest::addColumn<int>("picked");  // 0, 1 or 2: which of the scores 10, 20, 30
    QTest::newRow("r exactly 30 ends on the second") << quint32(1u << 23) * 256u << 1;
    QTest::newRow("r = 0 takes the first") << quint32(255) << 0;
    // A sixth of 2^24 is 2796202.67, which no draw can hit. 0x2AAAAA is 2796202 and gives an r
    // just below 10, and 0x2AAAAB is one more and gives an r just above it, so this row and the
    // next sit on either side of the first limit.
    QTest::newRow("r just under 10 takes the first") << quint32(0x2AAAAA00u) << 0;
    QTest::newRow("r just over 10 takes the second") << quint32(0x2AAAAB00u) << 1;
    QTest::newRow("just past 30 takes the third") << quint32((1u << 23) + 1) * 256u << 2;
    // The largest draw gives an r slightly below 60, so the walk ends on the last track and does
    // not run past the end.
    QTest::newRow("the top of the range takes the last") << quint32(0xFFFFFFFFu) << 2;
}

void AutoDjEngineTest::weightedWalk() {
    QFETCH(quint32, draw);
    QFETCH(int, picked);
    auto lib = openLibrary("walk");
    QVERIFY(lib);
    // Added out of order: the walk follows artist, album, track number.
    const int64_t c = addTrack(*lib, {"C", "", 30});
    const int64_t a = addTrack(*lib, {"A", "", 10});
    const int64_t b = addTrack(*lib, {"B", "", 20});
    AutoDjEngine engine(lib.get(), nullptr);
    engine.setConfig(plainConfig());
    // A fixed source makes the pick depend on the draw of the row alone.
    engine.setRandomSource([draw] { return draw; });
    QCOMPARE(candidateIds(engine), QList<qint64>({a, b, c}));
    QCOMPARE(engine.pickCandidate().id, (QList<int64_t>{a, b, c}).at(picked));
}

void AutoDjEngineTest::tempoRule_data() {
    QTest::addColumn<float>("lastBpm");
    QTest::addColumn<float>("bpm");
    QTest::addColumn<bool>("eligible");
    // The limit is inclusive and relative to the last tempo: 30 / 120 is exactly 0.25 and passes,
    // 31 / 120 is about 0.258 and fails. The rows for 90 and 89 are the same distances downwards.
    QTest::newRow("150 after 120 is within 25%") << 120.0f << 150.0f << true;
    QTest::newRow("151 after 120 is not") << 120.0f << 151.0f << false;
    QTest::newRow("90 after 120 is within") << 120.0f << 90.0f << true;
    QTest::newRow("89 after 120 is not") << 120.0f << 89.0f << false;
    // A tempo of 0 or 1 counts as unknown. Such a track is not held back by the rule, and such a
    // last track sets no limit for the next one, even for a jump to 300.
    QTest::newRow("bpm 0 always passes") << 120.0f << 0.0f << true;
    QTest::newRow("bpm 1 always passes") << 120.0f << 1.0f << true;
    QTest::newRow("no usable last tempo") << 1.0f << 300.0f << true;
}

void AutoDjEngineTest::tempoRule() {
    QFETCH(float, lastBpm);
    QFETCH(float, bpm);
    QFETCH(bool, eligible);
    auto lib = openLibrary("tempo");
    QVERIFY(lib);
    const int64_t id = addTrack(*lib, {"Artist", "", 50, bpm});
    AutoDjEngine engine(lib.get(), nullptr);
    AutoDjConfig c = plainConfig();
    c.bpm_flow = true;
    // The rows are worked out for the default of 0.25, so the case uses the default itself. If
    // that default changes, the rows at the limits fail.
    c.bpm_delta = AutoDjConfig().bpm_delta;
    engine.setConfig(c);
    // Artist and genre stay empty, so the tempo is what this play brings to the decision.
    engine.recordPlayed(played(9999, "", "", lastBpm));
    QCOMPARE(candidateIds(engine), eligible ? QList<qint64>{id} : QList<qint64>{});
    // Off, every tempo passes.
    c.bpm_flow = false;
    engine.setConfig(c);
    QCOMPARE(candidateIds(engine), QList<qint64>{id});
}

void AutoDjEngineTest::artistRule() {
    auto lib = openLibrary("artists");
    QVERIFY(lib);
    // "ABBA" and "abba" are two artists here, as names are compared with their case. The track
    // without an artist shows that an empty name is not held back by the plays of others.
    const int64_t abba = addTrack(*lib, {"ABBA"});
    const int64_t lower = addTrack(*lib, {"abba"});
    const int64_t blur = addTrack(*lib, {"Blur"});
    const int64_t nobody = addTrack(*lib, {""});
    AutoDjEngine engine(lib.get(), nullptr);
    AutoDjConfig c = plainConfig();
    // With a separation of 3 the last three plays count. After ABBA, Blur, X, Y these are Blur, X
    // and Y, so Blur is out and ABBA is back.
    c.artist_separation = 3;
    engine.setConfig(c);
    // ABBA, then three others: ABBA drops out of the last three.
    for (const char* artist : {"ABBA", "Blur", "X", "Y"}) engine.recordPlayed(played(9000, artist));
    // Byte order: the empty artist first, capitals before small letters.
    QCOMPARE(candidateIds(engine), QList<qint64>({nobody, abba, lower}));
    // Now the last three are X, Y and ABBA: Blur comes back, ABBA goes out, and "abba" stays
    // eligible.
    engine.recordPlayed(played(9000, "ABBA"));
    QCOMPARE(candidateIds(engine), QList<qint64>({nobody, blur, lower}));
    c.artist_separation = 0;
    engine.setConfig(c);
    QCOMPARE(candidateIds(engine), QList<qint64>({nobody, abba, blur, lower}));

    // Two tracks of one artist in one refill: the first picked keeps the
    // second out while it is among the last entries.
    auto lib2 = openLibrary("artists2");
    QVERIFY(lib2);
    addTrack(*lib2, {"Same"});
    addTrack(*lib2, {"Same"});
    addTrack(*lib2, {"Other"});
    AutoDjEngine engine2(lib2.get(), nullptr);
    c.artist_separation = 1;
    c.queue_depth = 3;
    engine2.setConfig(c);
    // A draw of 0 takes the first eligible track, so the refill is predictable: "Other" sorts
    // before "Same" and goes first, then one "Same" follows.
    engine2.setRandomSource([] { return 0u; });
    engine2.refillPreQueue();
    QStringList artists;
    for (const TrackRecord& t : engine2.preQueue()) artists << QString::fromStdString(t.artist);
    // The depth is 3 but the queue ends at two. The second "Same" is blocked by the one just
    // queued and "Other" has already been used, so the refill stops short and does not break a
    // rule to fill up. Queued tracks therefore count as plays for the separation.
    QCOMPARE(artists, QStringList({"Other", "Same"}));
}

void AutoDjEngineTest::artistSeparationCountsTracks_data() {
    QTest::addColumn<int>("separation");
    for (int n : {0, 1, 3, 8}) QTest::newRow(qPrintable(QString("separation %1").arg(n))) << n;
}

// 300 track changes over 10 artists of 6 tracks each: with separation N, at
// least N tracks of other artists play between two of one artist's.
void AutoDjEngineTest::artistSeparationCountsTracks() {
    QFETCH(int, separation);
    auto lib = openLibrary(QString("separation%1").arg(separation));
    QVERIFY(lib);
    {
        // The braces end the batch before the engine is created and begins to read the library.
        LibraryTransaction batch(*lib);
        for (int i = 0; i < 60; ++i) addTrack(*lib, {"Artist " + std::to_string(i % 10)});
    }
    AutoDjEngine engine(lib.get(), nullptr);
    AutoDjConfig c = plainConfig();
    c.artist_separation = separation;
    // Kept short so that tracks come back during the 300 changes. Even with a separation of 8, two
    // of the 10 artists are open at each pick and have tracks outside the recent history, so no
    // change goes without a track.
    c.history_depth = 6;
    engine.setConfig(c);
    // The generator lives inside the lambda, which must be mutable to advance it. The output of
    // std::mt19937 is fixed by the C++ standard, so a seed gives the same draws on each platform.
    engine.setRandomSource([rng = std::mt19937(separation + 1)]() mutable { return uint32_t(rng()); });
    QSignalSpy next(&engine, &AutoDjEngine::nextTrackQueued);
    engine.setEnabled(true);
    for (int i = 0; i < 300; ++i) engine.skipToNext();
    QCOMPARE(next.count(), 300);
    QStringList artists;
    for (const auto& args : next) artists << QString::fromStdString(lib->trackById(args.at(1).value<int64_t>()).artist);
    // Stays at INT_MAX if no artist repeats within the window below. That satisfies the rows with
    // a separation, but fails the row with 0, which is there to show that without the rule artists
    // do come closer than 3 tracks.
    int closest = INT_MAX;
    // Looking back 9 places finds gaps of up to 8 tracks. For the largest separation of 8 a breach
    // is a gap of 7 or less, so it is always within reach. A row with a much larger separation
    // would need a wider window.
    for (int i = 0; i < artists.size(); ++i)
        for (int j = std::max(0, i - 9); j < i; ++j)
            if (artists[j] == artists[i]) closest = std::min(closest, i - j - 1);
    // The tracks between the closest two of one artist.
    if (separation > 0)
        QVERIFY2(closest >= separation, qPrintable(QString("only %1 tracks between").arg(closest)));
    else
        QVERIFY2(closest < 3, qPrintable(QString("%1 tracks between at the closest").arg(closest)));
}

void AutoDjEngineTest::preQueueSignalsAndLines() {
    auto lib = openLibrary("prequeue");
    QVERIFY(lib);
    for (int i = 0; i < 12; ++i) addTrack(*lib, {"Artist " + std::to_string(i), "", 50, 120.0f});
    AutoDjEngine engine(lib.get(), nullptr);
    QSignalSpy enabled(&engine, &AutoDjEngine::enabledChanged);
    QSignalSpy sizes(&engine, &AutoDjEngine::preQueueChanged);
    QSignalSpy next(&engine, &AutoDjEngine::nextTrackQueued);
    // Qt Test expects the message to be announced before it is logged, and fails the case if it
    // never arrives. The engine was given no config, so the numbers are its defaults.
    QTest::ignoreMessage(QtDebugMsg, "[AutoDJ] ENABLED  queue_depth=5 artist_sep=3 min_weight=10");
    engine.setEnabled(true);
    engine.setEnabled(true);  // no second signal
    QCOMPARE(enabled.count(), 1);
    // One signal for the whole refill, carrying the final size, and not one for each track added.
    QCOMPARE(sizes.count(), 1);
    // takeFirst also removes the entry, so the spy starts again from zero and the counts after the
    // track change are those of the change alone.
    QCOMPARE(sizes.takeFirst().at(0).toInt(), 5);
    QCOMPARE(next.count(), 0);  // no player: nothing starts

    // A copy, because skipToNext takes this track off the queue before the checks below need its
    // path, id and artist.
    const TrackRecord head = engine.preQueue().front();
    QTest::ignoreMessage(
        QtDebugMsg,
        QRegularExpression(
            QStringLiteral("^\\[AutoDJ\\] ▶ %1 \\| artist: %2 \\| bpm: 120 \\| weight: 50 \\| "
                           "pre-queue remaining: 4$")
                .arg(QRegularExpression::escape(QFileInfo(QString::fromStdString(head.file_path)).fileName()),
                     QString::fromStdString(head.artist))));
    // The line is logged after the head has been taken and before the queue is filled up again,
    // hence 4 remaining out of 5.
    engine.skipToNext();
    QCOMPARE(next.count(), 1);
    QCOMPARE(next.at(0).at(0).toString(), QString::fromStdString(head.file_path));
    QCOMPARE(next.at(0).at(1).value<int64_t>(), head.id);
    QCOMPARE(engine.currentTrackId(), head.id);
    QCOMPARE(sizes.count(), 2);
    // A track change reports twice: 4 once the head is gone, then 5 after the refill.
    QCOMPARE(sizes.at(0).at(0).toInt(), 4);
    QCOMPARE(sizes.at(1).at(0).toInt(), 5);
    // The track just played is in the id history, so the refill that follows must not choose it
    // again.
    QVERIFY(!ids(engine.preQueue()).contains(head.id));

    // A smaller depth applies at once; a depth of 0 empties the queue and
    // says so.
    AutoDjConfig c;
    c.queue_depth = 2;
    engine.setConfig(c);
    QCOMPARE(engine.preQueue().size(), size_t(2));
    QCOMPARE(sizes.last().at(0).toInt(), 2);
    c.queue_depth = 0;
    engine.setConfig(c);
    QVERIFY(engine.preQueue().empty());
    QCOMPARE(sizes.last().at(0).toInt(), 0);

    QTest::ignoreMessage(QtDebugMsg, "[AutoDJ] DISABLED");
    engine.setEnabled(false);
    QCOMPARE(enabled.last().at(0).toBool(), false);
    QCOMPARE(sizes.last().at(0).toInt(), 0);
    engine.skipToNext();  // off: nothing
    QCOMPARE(next.count(), 1);
}

void AutoDjEngineTest::historiesSurviveSwitchingOff() {
    auto lib = openLibrary("histories");
    QVERIFY(lib);
    QList<qint64> all;
    for (int i = 0; i < 6; ++i) all << addTrack(*lib, {"Artist " + std::to_string(i)});
    AutoDjEngine engine(lib.get(), nullptr);
    AutoDjConfig c = plainConfig();
    c.queue_depth = 1;
    // Larger than the 6 tracks of the library, so a track that has been queued once can't come
    // back in this case and the expected ids follow the order of the artists.
    c.history_depth = 10;
    engine.setConfig(c);
    engine.setRandomSource([] { return 0u; });  // always the first eligible
    QSignalSpy next(&engine, &AutoDjEngine::nextTrackQueued);
    // With one place in the queue, switching on queues track 0. The first change plays it and
    // queues 1, and the second plays 1 and queues 2.
    engine.setEnabled(true);
    engine.skipToNext();
    engine.skipToNext();
    QCOMPARE(next.count(), 2);
    QCOMPARE(next.at(0).at(1).value<int64_t>(), all[0]);
    QCOMPARE(next.at(1).at(1).value<int64_t>(), all[1]);
    // Switching off drops track 2 from the queue but not from the history. Switching on again
    // therefore queues track 3, which the next change plays. If the histories were cleared, track
    // 0 would come again.
    engine.setEnabled(false);
    engine.setEnabled(true);
    engine.skipToNext();
    // The two played and the one queued before switching off stay away.
    QCOMPARE(next.last().at(1).value<int64_t>(), all[3]);
}

void AutoDjEngineTest::votes_data() {
    // A vote moves the weight by 10 and the result is held within 0 and 100: 95 goes to 100 and
    // not 105, 5 goes to 0 and not -5.
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("stored");
    QTest::newRow("95 up is 100") << 95 << true << 100;
    QTest::newRow("5 down is 0") << 5 << false << 0;
    QTest::newRow("50 up is 60") << 50 << true << 60;
    QTest::newRow("50 down is 40") << 50 << false << 40;
    QTest::newRow("100 up stays 100") << 100 << true << 100;
}

void AutoDjEngineTest::votes() {
    QFETCH(int, weight);
    QFETCH(bool, up);
    QFETCH(int, stored);
    auto lib = openLibrary("votes");
    QVERIFY(lib);
    const int64_t id = addTrack(*lib, {"Artist", "", weight});
    // The names fix the order Artist, Other1, Other2. With the draw at its top, Other2 is queued
    // first and Other1 next, so the voted track stays a candidate and its score can be read.
    const int64_t other = addTrack(*lib, {"Other1", "", 50});
    addTrack(*lib, {"Other2", "", 50});
    AutoDjEngine engine(lib.get(), nullptr);
    AutoDjConfig c = plainConfig();
    c.queue_depth = 1;
    engine.setConfig(c);
    engine.setRandomSource([] { return 0xFFFFFFFFu; });  // always the last eligible
    engine.setEnabled(true);
    // Taken before the vote, to show afterwards that the stored weight has changed while the
    // engine still scores from its own copy.
    const auto before = engine.scoredCandidates();

    QTest::ignoreMessage(QtDebugMsg, QStringLiteral("[AutoDJ] Vote %1 track %2 → weight %3")
                                         .arg(up ? "UP" : "DOWN")
                                         .arg(id)
                                         .arg(stored)
                                         .toUtf8()
                                         .constData());
    up ? engine.voteUp(id) : engine.voteDown(id);
    QCOMPARE(lib->trackById(id).autodj_weight, stored);
    // Not before the next refill.
    QCOMPARE(engine.scoredCandidates(), before);
    // The track change's refill reads it: Other2 plays, Other1 is queued.
    engine.skipToNext();
    QCOMPARE(ids(engine.preQueue()), QList<qint64>{other});
    // Scores of candidates are above 0, so -1 can stand for "not a candidate". That is what a vote
    // down to 0 must lead to after the refill.
    float score = -1;
    for (const auto& cand : engine.scoredCandidates())
        if (cand.first == id) score = cand.second;
    QCOMPARE(score, stored > 0 ? float(stored) : -1.0f);

    // Votes on no track change no row and are only logged.
    QTest::ignoreMessage(QtDebugMsg, "[AutoDJ] Vote UP track 424242 → weight 60");
    // For an id without a row the logged weight is 60, a start of 50 plus the step of 10. The
    // check that follows looks at a real track and makes sure its row was left alone.
    engine.voteUp(424242);
    engine.voteDown(0);
    engine.voteDown(-1);
    QCOMPARE(lib->trackById(other).autodj_weight, 50);
}

void AutoDjEngineTest::badInput_data() {
    QTest::addColumn<QString>("library");  // "tracks", "empty", "zero weights", "null", "unopenable"
    QTest::addColumn<int>("queueDepth");
    QTest::addColumn<int>("minWeight");
    QTest::addColumn<int>("historyDepth");
    QTest::addColumn<int>("artistSeparation");
    QTest::addColumn<float>("bpmDelta");
    // Tells whether the row must still play tracks. Where it is false, an empty queue, the warning
    // and noCandidatesAvailable are expected instead.
    QTest::addColumn<bool>("announces");
    QTest::newRow("empty library") << "empty" << 5 << 10 << 30 << 3 << 0.25f << false;
    QTest::newRow("every weight 0") << "zero weights" << 5 << 10 << 30 << 3 << 0.25f << false;
    // A minimum of 0 does not admit tracks of weight 0, so this row must end like the one before
    // it.
    QTest::newRow("every weight 0, min_weight 0") << "zero weights" << 5 << 0 << 30 << 3 << 0.25f << false;
    QTest::newRow("null library") << "null" << 5 << 10 << 30 << 3 << 0.25f << false;
    QTest::newRow("library file that is no database") << "unopenable" << 5 << 10 << 30 << 3 << 0.25f << false;
    // A depth of 0 or less leaves the queue empty although there are tracks to choose from, and
    // the engine reports it in the same way as an empty library.
    QTest::newRow("queue_depth 0") << "tracks" << 0 << 10 << 30 << 3 << 0.25f << false;
    QTest::newRow("queue_depth negative") << "tracks" << -4 << 10 << 30 << 3 << 0.25f << false;
    QTest::newRow("min_weight negative") << "tracks" << 5 << -50 << 30 << 3 << 0.25f << true;
    QTest::newRow("history_depth 0") << "tracks" << 5 << 10 << 0 << 3 << 0.25f << true;
    QTest::newRow("history_depth negative") << "tracks" << 5 << 10 << -100 << 3 << 0.25f << true;
    QTest::newRow("artist_separation negative") << "tracks" << 5 << 10 << 30 << -7 << 0.25f << true;
    // The limits of int show whether sums and comparisons on these settings overflow. With such a
    // separation no artist may return. The 8 artists are still enough, as 5 are queued at the
    // start and the four changes use up four.
    QTest::newRow("extreme values") << "tracks" << 5 << INT_MIN << INT_MAX << INT_MAX << -1.0f << true;
    // The 8 tracks have tempos from 100 to 107, no two alike, and four of them must still play. A
    // negative delta must therefore not act as a limit that nothing can meet.
    QTest::newRow("bpm_delta negative") << "tracks" << 5 << 10 << 30 << 3 << -0.5f << true;
}

void AutoDjEngineTest::badInput() {
    QFETCH(QString, library);
    QFETCH(int, queueDepth);
    QFETCH(int, minWeight);
    QFETCH(int, historyDepth);
    QFETCH(int, artistSeparation);
    QFETCH(float, bpmDelta);
    QFETCH(bool, announces);
    std::unique_ptr<MediaLibrary> lib;
    // Unlike the null case, the engine gets a real library object here, but one whose open has
    // failed on a file full of the letter x. Calls on it must come back with nothing and not
    // crash.
    if (library == "unopenable") {
        const QString dir = TestEnvironment::makeDir("unopenable");
        QFile bogus(dir + "/library.db");
        QVERIFY(bogus.open(QIODevice::WriteOnly));
        bogus.write(QByteArray(8192, 'x'));
        bogus.close();
        lib = std::make_unique<MediaLibrary>((dir + "/library.db").toStdString());
        QVERIFY(!lib->open());
    } else if (library != "null") {
        lib = openLibrary("bad");
        QVERIFY(lib);
        for (int i = 0; library != "empty" && i < 8; ++i)
            addTrack(*lib,
                     {"Artist " + std::to_string(i), "Rock", library == "zero weights" ? 0 : 50, 100.0f + float(i)});
    }
    AutoDjEngine engine(lib.get(), nullptr);
    AutoDjConfig c;
    c.queue_depth = queueDepth;
    c.min_weight = minWeight;
    c.history_depth = historyDepth;
    c.artist_separation = artistSeparation;
    // Switches on the rules that are off by default, so the odd values and the missing library
    // reach the tempo, energy and genre code too.
    c.bpm_flow = true;
    c.bpm_delta = bpmDelta;
    c.energy_flow = true;
    c.genre_rot = true;
    engine.setConfig(c);
    QSignalSpy none(&engine, &AutoDjEngine::noCandidatesAvailable);
    QSignalSpy next(&engine, &AutoDjEngine::nextTrackQueued);
    // Nothing to draw is said at once, not only at the next track change.
    if (!announces) QTest::ignoreMessage(QtWarningMsg, "[AutoDJ] No eligible tracks — library empty or all weights=0");
    // The engine stays enabled even when it finds nothing, and the empty queue is reported right
    // away.
    engine.setEnabled(true);
    QVERIFY(engine.isEnabled());
    if (!announces) QVERIFY(engine.preQueue().empty());
    for (int i = 0; i < 4; ++i) {
        if (!announces)
            QTest::ignoreMessage(QtWarningMsg, "[AutoDJ] No eligible tracks — library empty or all weights=0");
        engine.skipToNext();
    }
    // One report from switching on and one from each of the four changes make 5. Each needs its
    // own ignoreMessage above, since one call covers one message.
    QCOMPARE(none.count(), announces ? 0 : 5);
    QCOMPARE(next.count(), announces ? 4 : 0);
    QVERIFY(engine.isEnabled());  // switching off is the window's part
    // The history may hold history_depth entries plus the queued ones. The sum is done in 64 bits
    // because INT_MAX + 5 does not fit an int. For -100 and a depth of 5 it is -95, so the history
    // has to be empty.
    QVERIFY(int64_t(engine.idHistory().size()) <= std::max<int64_t>(0, int64_t(historyDepth) + queueDepth));
    // Votes must also get through with a null or unopened library. What counts here is that the
    // calls return.
    engine.voteUp(1);
    engine.voteDown(1);
    engine.setEnabled(false);
    // Arrives after switching off, so it must start nothing, and the finished id stays at -1.
    engine.onTrackFinished();
    QCOMPARE(engine.finishedTrackId(), int64_t(-1));
}

void AutoDjEngineTest::matchesTheRulesAsWritten_data() {
    QTest::addColumn<uint>("seed");
    for (uint seed : {1u, 2u, 3u, 4u, 5u, 6u}) QTest::newRow(qPrintable(QString("seed %1").arg(seed))) << seed;
}

void AutoDjEngineTest::matchesTheRulesAsWritten() {
    QFETCH(uint, seed);
    // Chooses the tracks, configs and actions. It is separate from the generators of the engine
    // and the reference, so the choice of actions does not use up any of their draws.
    std::mt19937 dice(seed);
    // Gives 0 to n - 1, so n must be at least 1 and match the length of the table it indexes.
    auto roll = [&dice](int n) { return int(dice() % uint32_t(n)); };
    auto lib = openLibrary("reference");
    QVERIFY(lib);
    // Few artists, albums and track numbers, so the order has many ties;
    // artists differing only in case; weights around the class limits.
    static const char* artists[] = {"", "ABBA", "abba", "Blur", "Cher", "Dido", "Eels", "Faith", "Gold"};
    static const char* genres[] = {"", "Rock", "Pop", "rock", "Jazz"};
    static const float tempos[] = {0, 1, 90, 100, 120, 150, 151};
    static const int weights[] = {0, 5, 10, 39, 40, 50, 70, 71, 100};
    auto randomTrack = [&] {
        // Arguments in a brace list are evaluated from left to right, so a seed gives the same
        // tracks with any compiler. In an ordinary call the order of the rolls would be open.
        return TrackSpec{artists[roll(9)], genres[roll(5)],        weights[roll(9)], tempos[roll(7)],
                         roll(6),          roll(2) ? "" : "Album", roll(3)};
    };
    std::vector<int64_t> trackIds;
    {
        LibraryTransaction batch(*lib);
        for (int i = 0; i < 300; ++i) trackIds.push_back(addTrack(*lib, randomTrack()));
    }
    auto randomConfig = [&] {
        AutoDjConfig c;
        // From 1 to 6 and never 0, so switching on has a queue to fill. Small limits for history
        // and separation keep enough tracks eligible while still making the rules bite.
        c.queue_depth = 1 + roll(6);
        c.min_weight = roll(3) * 10;
        c.history_depth = roll(40);
        c.artist_separation = roll(5);
        c.bpm_flow = roll(2);
        c.bpm_delta = roll(2) ? 0.1f : 0.25f;
        c.rating_wt = roll(2);
        c.genre_rot = roll(2);
        c.energy_flow = roll(2);
        return c;
    };
    AutoDjConfig config = randomConfig();
    AutoDjEngine engine(lib.get(), nullptr);
    engine.setConfig(config);
    // The same seed as the reference gets. Both must take the same number of draws at the same
    // moments: one draw too many on either side shifts the later picks and the queues part.
    engine.setRandomSource([rng = std::mt19937(seed * 7919u)]() mutable { return uint32_t(rng()); });
    AutoDjReference reference(lib.get(), config, seed * 7919u);
    QSignalSpy next(&engine, &AutoDjEngine::nextTrackQueued);
    engine.setEnabled(true);
    reference.enable();
    QCOMPARE(ids(engine.preQueue()), listOf(reference.preQueueIds()));

    for (int step = 0; step < 150; ++step) {
        // Rolled in each step, even when the action does not need it. The list keeps the ids of
        // deleted tracks, so votes, weight changes and deletions also hit tracks that are gone.
        const int64_t someTrack = trackIds[size_t(roll(int(trackIds.size())))];
        switch (roll(10)) {
            case 0:
                // The reference is not told about votes. They are written to the library that both
                // share, and it reads them there.
                engine.voteUp(someTrack);
                break;
            case 1:
                engine.voteDown(someTrack);
                break;
            case 2:  // the window's weight menu, or another tool
                // Goes past the engine, which can notice it only through the library. If its copy
                // were kept too long, the next refill would pick by the old weight.
                lib->setAutoDjWeight(someTrack, weights[roll(9)]);
                break;
            case 3: {  // re-tagged: the artist, and so the order, changes
                const TrackRecord t = lib->trackById(someTrack);
                // A deleted track comes back as a record with id 0, so there is nothing to re-tag.
                if (t.id == 0) break;
                lib->updateTrackTags(t.id, makeTags(t.file_path, t.title, artists[roll(9)], t.album, genres[roll(5)]));
                break;
            }
            case 4:
                if (roll(2))
                    trackIds.push_back(addTrack(*lib, randomTrack()));
                else
                    lib->deleteTrack(someTrack);
                break;
            case 5:
                config = randomConfig();
                engine.setConfig(config);
                // The config is not taken from the library here, so both sides have to be given
                // it.
                reference.setConfig(config);
                break;
            default: {  // a track change; the window counts the play
                const int before = next.count();
                engine.skipToNext();
                // The count is compared first because last() would otherwise return the
                // announcement of an earlier step. 0 stands for "nothing played", and the
                // reference must then return 0 as well.
                const int64_t announced = next.count() > before ? next.last().at(1).value<int64_t>() : 0;
                QCOMPARE(announced, reference.skip());
                // Counting a play does not move the library's track version, so the engine goes on
                // with its copy while the reference reloads. The picks must still agree.
                if (announced > 0) lib->recordTrackPlay(announced);
                break;
            }
        }
        // Checked after each action and not just after track changes: votes, re-tags and deletions
        // must leave the queue as it is until a refill.
        QCOMPARE(ids(engine.preQueue()), listOf(reference.preQueueIds()));
    }
    // About 4 in 10 steps are track changes, some 60 of 150. The limit makes sure a run in which
    // hardly anything played does not count as agreement.
    QVERIFY(next.count() > 20);
}

void AutoDjEngineTest::tracksVersionMovesOnTrackChanges() {
    auto lib = openLibrary("version");
    QVERIFY(lib);
    const int64_t id = addTrack(*lib, {"Artist"});
    // Tests for a difference and not for an increase, since the engine only needs to know that its
    // copy is out of date.
    auto moves = [&lib](const std::function<void()>& change) {
        const uint64_t before = lib->tracksVersion();
        change();
        return lib->tracksVersion() != before;
    };
    // Asking for the version must not move it, or the engine would reload at each refill.
    QVERIFY(!moves([] {}));
    // Plays and settings are written often and don't affect the scores, so they must not cost a
    // reload.
    QVERIFY(!moves([&] { lib->recordTrackPlay(id); }));
    QVERIFY(!moves([&] { lib->setSetting("autodj/queue_depth", "4"); }));
    QVERIFY(moves([&] { lib->setAutoDjWeight(id, 70); }));
    QVERIFY(moves([&] { lib->setTrackRating(id, 3); }));
    QVERIFY(moves([&] { lib->updateTrackTags(id, makeTags("/music/x.mp3", "New", "Other")); }));
    QVERIFY(moves([&] { addTrack(*lib, {"Third"}); }));
    QVERIFY(moves([&] { lib->deleteTrack(id); }));
    // Another connection's commit, as another program would write.
    RawDb raw(QString::fromStdString(lib->path()));
    // The row left over from "Third" is what this update changes. QVERIFY returns from the inner
    // lambda alone, so after a failed statement the version is still compared.
    QVERIFY(moves([&] { QVERIFY(raw.exec("UPDATE tracks SET autodj_weight = 1")); }));
    // A foreign commit counts once. After it has been seen, the version has to stay still again.
    QVERIFY(!moves([] {}));
}

void AutoDjEngineTest::configFromSettings_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");  // a null string: the row is absent
    QTest::addColumn<QString>("field");
    // One double column serves the ints, the floats and the switches, the last as 0 or 1. A double
    // holds any 32-bit int exactly.
    QTest::addColumn<double>("expected");
    QTest::newRow("queue default") << "autodj/queue_depth" << QString() << "queue_depth" << 5.0;
    QTest::newRow("queue stored") << "autodj/queue_depth"
                                  << "8"
                                  << "queue_depth" << 8.0;
    // Reading the settings does not correct a negative depth. The engine copes with it, as
    // badInput shows.
    QTest::newRow("queue negative kept") << "autodj/queue_depth"
                                         << "-3"
                                         << "queue_depth" << -3.0;
    // Text that is no number falls back to the default, whereas the next row, a number too large
    // for an int, is held at the largest int.
    QTest::newRow("queue not a number") << "autodj/queue_depth"
                                        << "lots"
                                        << "queue_depth" << 5.0;
    QTest::newRow("queue beyond 32 bits") << "autodj/queue_depth"
                                          << "99999999999"
                                          << "queue_depth" << 2147483647.0;
    QTest::newRow("min weight default") << "autodj/min_weight" << QString() << "min_weight" << 10.0;
    QTest::newRow("history default") << "autodj/history_depth" << QString() << "history_depth" << 30.0;
    QTest::newRow("history stored as float") << "autodj/history_depth"
                                             << "12.000000"
                                             << "history_depth" << 12.0;
    QTest::newRow("separation default") << "autodj/artist_separation" << QString() << "artist_separation" << 3.0;
    QTest::newRow("title hours default") << "autodj/title_sep_hours" << QString() << "title_sep_hours" << 4.0;
    QTest::newRow("rating default on") << "autodj/rating_wt" << QString() << "rating_wt" << 1.0;
    QTest::newRow("rating off") << "autodj/rating_wt"
                                << "0"
                                << "rating_wt" << 0.0;
    QTest::newRow("bpm flow default off") << "autodj/bpm_flow" << QString() << "bpm_flow" << 0.0;
    QTest::newRow("bpm flow any non-zero") << "autodj/bpm_flow"
                                           << "7"
                                           << "bpm_flow" << 1.0;
    QTest::newRow("bpm delta default") << "autodj/bpm_delta_pct" << QString() << "bpm_delta" << 0.25;
    // The setting is a percentage and the field a fraction in float. The expected value goes
    // through 0.1f because the double 0.1 differs from it by more than QCOMPARE allows for
    // doubles.
    QTest::newRow("bpm delta percent") << "autodj/bpm_delta_pct"
                                       << "10"
                                       << "bpm_delta" << double(0.1f);
    QTest::newRow("genre default off") << "autodj/genre_rot" << QString() << "genre_rot" << 0.0;
    QTest::newRow("energy on") << "autodj/energy_flow"
                               << "1"
                               << "energy_flow" << 1.0;
    QTest::newRow("crossfade default on") << "autodj/crossfade" << QString() << "crossfade" << 1.0;
}

void AutoDjEngineTest::configFromSettings() {
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, field);
    QFETCH(double, expected);
    auto lib = openLibrary("settings");
    QVERIFY(lib);
    // A null string leaves the row out, so the default is tested. An empty string would store a
    // row with an empty value.
    if (!value.isNull()) lib->setSetting(key.toStdString(), value.toStdString());
    const AutoDjConfig c = AutoDjConfig::fromSettings(lib.get());
    const QHash<QString, double> fields = {{"queue_depth", c.queue_depth},
                                           {"min_weight", c.min_weight},
                                           {"history_depth", c.history_depth},
                                           {"artist_separation", c.artist_separation},
                                           {"title_sep_hours", c.title_sep_hours},
                                           {"bpm_flow", c.bpm_flow},
                                           {"bpm_delta", c.bpm_delta},
                                           {"rating_wt", c.rating_wt},
                                           {"genre_rot", c.genre_rot},
                                           {"energy_flow", c.energy_flow},
                                           {"crossfade", c.crossfade}};
    // QHash::value gives 0.0 for an unknown key, so a misspelt field name would otherwise pass in
    // the rows that expect 0.
    QVERIFY(fields.contains(field));
    QCOMPARE(fields.value(field), expected);
    // Without a library, the defaults.
    const AutoDjConfig defaults = AutoDjConfig::fromSettings(nullptr);
    QCOMPARE(defaults.queue_depth, 5);
    QCOMPARE(defaults.bpm_delta, 0.25f);
}

// The moc output is included right after this because the class with Q_OBJECT is declared in a
// .cpp, and without it the signal and slot tables would be missing at link time.
QLN_TEST_MAIN(AutoDjEngineTest)
#include "AutoDjEngineTest.moc"
