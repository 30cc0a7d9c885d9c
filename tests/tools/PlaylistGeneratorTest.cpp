// The generator's rules and engine on made-up track lists: each rule kind,
// the two ways of combining rules, the order step, the trim, and the
// randomness of the shuffle and the weighted order.
#include <QtTest>

#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "library/MediaLibrary.h"
#include "support/TestMain.h"
#include "tools/DurationText.h"
#include "tools/GeneratorRule.h"
#include "tools/PlaylistGenerator.h"

using namespace qln;

namespace {

// One row of the sample table, holding the fields that the rules test. Duration is left out
// because sampleTracks gives each track the same one.
struct Spec {
    int64_t id;
    const char* genre;
    const char* artist;
    int year;
    float bpm;
    int rating;
    int plays;
    int weight;
};

// Six tracks in library order; comments name what each one is there for.
std::vector<TrackRecord> sampleTracks() {
    // The expected id lists in the tests below are worked out from these rows and their order, so
    // a changed value or a moved row changes several of them.
    const Spec specs[] = {
        {1, "Rock", "The Beatles", 1980, 120.0f, 5, 10, 50},       // genre and artist in other case
        {2, "ROCK", "Abba", 1989, 0.0f, 0, 0, 0},                  // last year of a decade, BPM 0, weight 0
        {3, "Rock & Roll", "BEATsteaks", 1990, 128.0f, 3, 3, 10},  // a longer genre
        {4, "Rock ", "Other", 0, 0.0f, 1, 0, 50},                  // trailing space, year 0
        {5, "Jazz", "Miles", 1979, 90.5f, 4, 7, 50},               // a year before the decade
        {6, "rock", "Ünïcode BEAT", 2001, 127.5f, 2, 3, 50},       // non-ASCII artist
    };
    std::vector<TrackRecord> tracks;
    for (const Spec& s : specs) {
        TrackRecord t;
        t.id = s.id;
        t.genre = s.genre;
        t.artist = s.artist;
        t.year = s.year;
        t.bpm = s.bpm;
        t.rating = s.rating;
        t.play_count = s.plays;
        t.autodj_weight = s.weight;
        t.duration_ms = 60000;
        tracks.push_back(t);
    }
    return tracks;
}

// n tracks with ids 1..n, genres alternating Rock and Pop.
std::vector<TrackRecord> numbered(int n, int64_t durationMs = 60000) {
    std::vector<TrackRecord> tracks(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        // Fields not set here keep their TrackRecord defaults; leastPlayedOfUnplayedIsEmpty relies
        // on the default play count being taken as unplayed.
        tracks[size_t(i)].id = i + 1;
        // Index 0 is id 1 and Rock, so odd ids are Rock and even ids are Pop; ruleOrder computes
        // its expected ids from this.
        tracks[size_t(i)].genre = i % 2 ? "Pop" : "Rock";
        tracks[size_t(i)].duration_ms = durationMs;
    }
    return tracks;
}

// Keeps the order of the tracks, so comparing two id lists checks both the selection and the
// sequence.
QList<qint64> ids(const std::vector<TrackRecord>& tracks) {
    QList<qint64> out;
    for (const TrackRecord& t : tracks) out << t.id;
    return out;
}

// Works on its own copy. It serves the tests where the draw decides the order and only the set of
// ids is fixed.
QList<qint64> sorted(QList<qint64> values) {
    std::sort(values.begin(), values.end());
    return values;
}

// The kind is a plain int so that tests can also pass numbers outside the known kinds, such as 12
// and -1.
GeneratorRule rule(int type, const QString& text = QString(), int value1 = 0, int value2 = 0) {
    return GeneratorRule{type, text, value1, value2};
}

// Every call of the returned source builds a fresh engine from the same seed, so a run can be
// repeated. If calls is given, it counts how often an engine was asked for and must outlive the
// source.
PlaylistGenerator::EngineSource seeded(uint32_t seed, int* calls = nullptr) {
    return [seed, calls] {
        if (calls) ++*calls;
        return PlaylistGenerator::Engine(seed);
    };
}

// The weighted order as a plain walk: from each drawn index, step forward
// one at a time (wrapping) to the first track not yet placed.
std::vector<TrackRecord> walkedOrder(const std::vector<TrackRecord>& tracks, PlaylistGenerator::Engine engine) {
    const size_t n = tracks.size();
    std::vector<double> weights(n);
    // Raising weights to at least 1 lets a track of weight 0 be drawn, and keeps the weights from
    // all being zero.
    for (size_t i = 0; i < n; ++i) weights[i] = double(std::max(tracks[i].autodj_weight, 1));
    std::discrete_distribution<size_t> draw(weights.begin(), weights.end());
    std::vector<bool> placed(n, false);
    std::vector<TrackRecord> out;
    for (size_t k = 0; k < n; ++k) {
        // Exactly one draw per place, even when the drawn index is already taken. The comparison
        // with weightedOrder depends on both using up the engine's numbers in the same way.
        const size_t d = draw(engine);
        for (size_t step = 0; step < n; ++step) {
            // With n = 3 and a draw of 2 that is already placed, the next step looks at (2 + 1) %
            // 3 = 0. Fewer than n tracks are placed at this point, so a free one is found within n
            // steps.
            const size_t i = (d + step) % n;
            if (!placed[i]) {
                placed[i] = true;
                out.push_back(tracks[i]);
                break;
            }
        }
    }
    return out;
}

// The tracks as a read of only the given library fields (and the id) gives them.
std::vector<TrackRecord> readOnly(const std::vector<TrackRecord>& tracks, unsigned fields) {
    std::vector<TrackRecord> out;
    for (const TrackRecord& t : tracks) {
        TrackRecord n;
        n.id = t.id;
        // A field outside the mask keeps its default. If the mask lacked a field that a rule
        // tests, the rule would see the default and could select other tracks.
        if (fields & MediaLibrary::RuleGenre) n.genre = t.genre;
        if (fields & MediaLibrary::RuleArtist) n.artist = t.artist;
        if (fields & MediaLibrary::RuleYear) n.year = t.year;
        if (fields & MediaLibrary::RuleDuration) n.duration_ms = t.duration_ms;
        if (fields & MediaLibrary::RuleBpm) n.bpm = t.bpm;
        if (fields & MediaLibrary::RuleRating) n.rating = t.rating;
        if (fields & MediaLibrary::RulePlayCount) n.play_count = t.play_count;
        if (fields & MediaLibrary::RuleWeight) n.autodj_weight = t.autodj_weight;
        out.push_back(std::move(n));
    }
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name without the suffix, which then runs once per row and fetches the
// columns by name, so names and types must agree on both sides.
class PlaylistGeneratorTest : public QObject {
    Q_OBJECT

private slots:
    void applyByKind_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value1");
        QTest::addColumn<int>("value2");
        QTest::addColumn<QList<qint64>>("expected");
        using L = QList<qint64>;
        // Id 3 has a longer genre and id 4 a trailing space, so neither equals the text as a
        // whole.
        QTest::newRow("genre whole, any case, untrimmed") << 0 << "rock" << 0 << 0 << L{1, 2, 6};
        QTest::newRow("genre with the stored space") << 0 << "Rock " << 0 << 0 << L{4};
        QTest::newRow("genre placeholder") << 0 << "(no genres in library)" << 0 << 0 << L{};
        QTest::newRow("artist fragment, any case") << 1 << "beat" << 0 << 0 << L{1, 3, 6};
        QTest::newRow("artist non-ASCII fragment") << 1 << "ÜNÏ" << 0 << 0 << L{6};
        // The decade starts at value1 and takes in its tenth year: 1980 and 1989 match, 1979 and
        // 1990 do not.
        QTest::newRow("decade 1980") << 2 << "1980s" << 1980 << 0 << L{1, 2};
        // A lower bound of 0 lets in id 4, whose year is 0; the next row starts at 1 and leaves it
        // out.
        QTest::newRow("year range from 0") << 3 << "" << 0 << 1979 << L{4, 5};
        QTest::newRow("year range above 0") << 3 << "" << 1 << 2000 << L{1, 2, 3, 5};
        QTest::newRow("year bounds reversed") << 3 << "" << 1990 << 1980 << L{};
        QTest::newRow("bpm 0 to 0") << 4 << "" << 0 << 0 << L{2, 4};
        QTest::newRow("bpm bounds reversed") << 4 << "" << 130 << 90 << L{};
        QTest::newRow("rating") << 5 << "" << 3 << 0 << L{1, 3, 5};
        QTest::newRow("never played") << 6 << "" << 0 << 0 << L{2, 4};
        QTest::newRow("most played top 2") << 7 << "" << 2 << 0 << L{1, 5};
        // Play counts 10, 7, 3, 3, 0, 0 give this order. Ties stay in library order, 3 before 6
        // and 2 before 4, so the sort has to be stable.
        QTest::newRow("most played N above size") << 7 << "" << 10 << 0 << L{1, 5, 3, 6, 2, 4};
        // Ascending by plays: 3, 3, 7, 10. Ids 2 and 4 have no plays and are dropped before the
        // limit counts.
        QTest::newRow("least played skips unplayed") << 8 << "" << 10 << 0 << L{3, 6, 5, 1};
        QTest::newRow("least played bottom 2") << 8 << "" << 2 << 0 << L{3, 6};
        // Applied alone, the random kind draws nothing and takes the first N; chance enters only
        // when generate orders the tracks.
        QTest::newRow("first N as they come") << 9 << "" << 2 << 0 << L{1, 2};
        QTest::newRow("N equal to size") << 9 << "" << 6 << 0 << L{1, 2, 3, 4, 5, 6};
        // The threshold itself counts: 120, 127.5 and 128 pass, 90.5 does not.
        QTest::newRow("high energy") << 10 << "" << 120 << 0 << L{1, 3, 6};
        QTest::newRow("weight above 0") << 11 << "" << 0 << 0 << L{1, 3, 4, 5, 6};
        // An unknown kind leaves the list whole instead of emptying it.
        QTest::newRow("no such kind") << 12 << "" << 0 << 0 << L{1, 2, 3, 4, 5, 6};
    }
    void applyByKind() {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(int, value1);
        QFETCH(int, value2);
        QFETCH(QList<qint64>, expected);
        std::vector<TrackRecord> tracks = sampleTracks();
        rule(type, text, value1, value2).apply(tracks);
        QCOMPARE(ids(tracks), expected);
        // The estimate reads only the fields its rules test: they select the same tracks.
        const std::vector<GeneratorRule> rules{rule(type, text, value1, value2)};
        const std::vector<TrackRecord> narrow = readOnly(sampleTracks(), PlaylistGenerator::fieldsRead(rules));
        QList<qint64> picked;
        // combine returns positions in the list it was given, not ids, so each one is looked up in
        // narrow. With a single rule the result has to equal that of apply, order included.
        for (const uint32_t i : PlaylistGenerator::combine(narrow, rules, false)) picked << narrow[i].id;
        QCOMPARE(picked, expected);
    }

    void leastPlayedOfUnplayedIsEmpty() {
        std::vector<TrackRecord> tracks = numbered(5);
        rule(LeastPlayed, "", 3).apply(tracks);
        QVERIFY(tracks.empty());
    }

    void namesAndDescriptions() {
        QCOMPARE(ruleTypeName(RandomSelection), QString("Random selection"));
        QCOMPARE(ruleTypeName(MinRating), QString("Rating ≥"));
        // A number outside the known kinds gives an empty text, as describe does for -1 below.
        QCOMPARE(ruleTypeName(12), QString());
        QCOMPARE(rule(ArtistContains, "beat").describe(), QString("Artist contains \"beat\""));
        QCOMPARE(rule(YearRange, "", 1970, 1979).describe(), QString("Year: 1970–1979"));
        QCOMPARE(rule(MinRating, "", 4).describe(), QString("Rating ≥ 4★"));
        QCOMPARE(rule(MostPlayed, "", 25).describe(), QString("Most played — top 25"));
        QCOMPARE(rule(-1).describe(), QString());
    }

    // Every rule narrows what came before; any rule adds what it finds,
    // each track once where it first came.
    void everyAgainstAny() {
        const std::vector<TrackRecord> tracks = sampleTracks();
        const std::vector<GeneratorRule> rules{rule(GenreMatch, "rock"), rule(ArtistContains, "beat")};
        auto positions = [&](bool any) {
            QList<qint64> out;
            for (const uint32_t i : PlaylistGenerator::combine(tracks, rules, any)) out << tracks[i].id;
            return out;
        };
        // The genre rule leaves 1, 2, 6, and of these the artist fragment keeps 1 and 6.
        QCOMPARE(positions(false), QList<qint64>({1, 6}));
        // The genre rule finds 1, 2, 6 first; the artist rule finds 1, 3, 6, of which only 3 is
        // new and goes to the end.
        QCOMPARE(positions(true), QList<qint64>({1, 2, 6, 3}));
        // Without rules the whole library is selected, even in any-rule mode.
        QCOMPARE(int(PlaylistGenerator::combine(tracks, {}, true).size()), 6);
        QCOMPARE(int(PlaylistGenerator::combine({}, rules, true).size()), 0);
    }

    // A rule sees what the rules before it left.
    void ruleOrder() {
        const std::vector<TrackRecord> library = numbered(100);
        const auto genreFirst = PlaylistGenerator::generate(
            library, {rule(GenreMatch, "Rock"), rule(RandomSelection, "", 20)}, false, 0, seeded(1));
        QList<qint64> firstRock;
        // The first twenty Rock tracks have the odd ids 1 to 39. The results are sorted before
        // comparing because generate may put them in a drawn order.
        for (int i = 0; i < 20; ++i) firstRock << 2 * i + 1;
        QCOMPARE(sorted(ids(genreFirst)), firstRock);

        const auto randomFirst = PlaylistGenerator::generate(
            library, {rule(RandomSelection, "", 20), rule(GenreMatch, "Rock")}, false, 0, seeded(1));
        // Here the limit takes ids 1 to 20 first, and the genre rule then leaves the ten odd ones,
        // 1 to 19.
        QCOMPARE(sorted(ids(randomFirst)), firstRock.mid(0, 10));
    }

    // A play-count rule anywhere keeps the rules' order: nothing is drawn.
    void playCountRulesKeepOrder_data() {
        QTest::addColumn<bool>("any");
        QTest::addColumn<int>("sortType");
        QTest::addColumn<QList<qint64>>("expected");
        // Genre leaves 1, 2, 6; the weight rule drops 2, whose weight is 0; by plays 1 (10) comes
        // before 6 (3).
        QTest::newRow("every, top N last") << false << int(MostPlayed) << QList<qint64>({1, 6});
        // Genre gives 1, 2, 6 and the weight rule adds 3, 4, 5. The least played three, 3, 6, 5,
        // are already in the list and do not move.
        QTest::newRow("any, bottom N") << true << int(LeastPlayed) << QList<qint64>({1, 2, 6, 3, 4, 5});
    }
    void playCountRulesKeepOrder() {
        QFETCH(bool, any);
        QFETCH(int, sortType);
        QFETCH(QList<qint64>, expected);
        int engines = 0;
        // The weight rule is included on purpose: the play-count rule must win over the weighted
        // order, so the engine source is not called even once.
        const std::vector<GeneratorRule> rules{rule(GenreMatch, "rock"), rule(AutoDjWeighted), rule(sortType, "", 3)};
        const auto result = PlaylistGenerator::generate(sampleTracks(), rules, any, 0, seeded(7, &engines));
        QCOMPARE(ids(result), expected);
        QCOMPARE(engines, 0);
    }

    // Weight 0 is dropped by the weight rule in every-rule mode and counts
    // as 1 in the order of an any-rule result.
    void zeroWeights() {
        const auto every = PlaylistGenerator::generate(sampleTracks(), {rule(AutoDjWeighted)}, false, 0, seeded(3));
        QVERIFY(!ids(every).contains(2));
        QCOMPARE(every.size(), size_t(5));
        // Id 2 fails the weight rule but comes in through its genre, and must not be lost when the
        // result is put in weighted order.
        const auto any = PlaylistGenerator::generate(sampleTracks(), {rule(GenreMatch, "ROCK"), rule(AutoDjWeighted)},
                                                     true, 0, seeded(3));
        QCOMPARE(sorted(ids(any)), QList<qint64>({1, 2, 3, 4, 5, 6}));
    }

    void trim_data() {
        QTest::addColumn<QList<qint64>>("minutes");
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("kept");
        using L = QList<qint64>;
        // The track that reaches the target is kept whole: 25 + 25 = 50 is still short, and the
        // third makes 75.
        QTest::newRow("25-minute tracks") << L{25, 25, 25, 25, 25} << 60 << 3;
        // Reaching the target exactly is enough: 30 + 30 = 60 stops after the second track.
        QTest::newRow("30-minute tracks") << L{30, 30, 30, 30} << 60 << 2;
        QTest::newRow("a lone long track") << L{90, 10} << 60 << 1;
        QTest::newRow("shorter than the target") << L{10, 10} << 60 << 2;
        QTest::newRow("empty") << L{} << 60 << 0;
        QTest::newRow("no limit") << L{30, 30, 30} << 0 << 3;
        QTest::newRow("zero durations") << L{0, 0, 0} << 1 << 3;
        // A negative duration is added as it is: -5, 25, 55, 85, so the target is reached only at
        // the fourth track. Counting it as 0 would stop at the third.
        QTest::newRow("negative durations") << L{-5, 30, 30, 30} << 60 << 4;
        // The first track alone passes the target, so the trim has to stop before adding the
        // second, which would overflow the sum.
        QTest::newRow("durations near the limit") << L{-1, -1, 5} << 1440 << 1;  // -1: INT64_MAX below
    }
    void trim() {
        QFETCH(QList<qint64>, minutes);
        QFETCH(int, target);
        QFETCH(int, kept);
        std::vector<TrackRecord> tracks;
        for (const qint64 m : minutes) {
            TrackRecord t;
            t.id = qint64(tracks.size()) + 1;
            // The value -1 is a marker for the largest duration; other values, including -5, are
            // minutes turned into milliseconds.
            t.duration_ms = m == -1 ? std::numeric_limits<int64_t>::max() : m * 60000;
            tracks.push_back(t);
        }
        PlaylistGenerator::trimToTarget(tracks, target);
        QCOMPARE(int(tracks.size()), kept);
    }

    // Over seeded runs each order of three tracks comes about equally often.
    void shuffleIsUniform() {
        std::map<QList<qint64>, int> seen;
        constexpr int runs = 6000;
        // One engine per run, with fixed seeds, so the counts are the same each time for a given
        // implementation.
        for (uint32_t seed = 1; seed <= runs; ++seed) {
            std::vector<TrackRecord> tracks = numbered(3);
            PlaylistGenerator::Engine engine(seed);
            PlaylistGenerator::shuffle(tracks, engine);
            ++seen[ids(tracks)];
        }
        // The loop below sees only orders that occurred, so a missing one has to be caught here:
        // three tracks have 3! = 6 orders.
        QCOMPARE(int(seen.size()), 6);
        // Each order is expected 6000 / 6 = 1000 times, and counts from 851 to 1149 pass.
        for (const auto& [order, count] : seen)
            QVERIFY2(std::abs(count - runs / 6) < 150, qPrintable(QString::number(count)));
    }

    // The first placed track is the first draw: it follows the weights.
    void weightedFirstFollowsWeights() {
        const int weights[] = {10, 30, 60};
        int heavyFirst = 0;
        constexpr int runs = 5000;
        for (uint32_t seed = 1; seed <= runs; ++seed) {
            std::vector<TrackRecord> tracks = numbered(3);
            for (int i = 0; i < 3; ++i) tracks[size_t(i)].autodj_weight = weights[i];
            PlaylistGenerator::Engine engine(seed);
            PlaylistGenerator::weightedOrder(tracks, engine);
            if (tracks[0].id == 3) ++heavyFirst;
        }
        // The weights add up to 100, so id 3 with 60 should lead in 3000 of the 5000 runs; 2751 to
        // 3249 pass.
        QVERIFY2(std::abs(heavyFirst - runs * 6 / 10) < 250, qPrintable(QString::number(heavyFirst)));
    }

    // The disjoint-set search gives exactly the plain walk's order.
    void weightedOrderMatchesWalk_data() {
        QTest::addColumn<bool>("skewed");
        QTest::newRow("uniform") << false;
        QTest::newRow("skewed") << true;
    }
    void weightedOrderMatchesWalk() {
        QFETCH(bool, skewed);
        std::vector<TrackRecord> tracks = numbered(2000);
        // In the skewed case 200 tracks of weight 100 hold 20000 of the total 21800, so many draws
        // hit tracks already placed and the search has to step past long filled stretches.
        for (size_t i = 0; i < tracks.size(); ++i) tracks[i].autodj_weight = skewed ? (i % 10 == 0 ? 100 : 1) : 50;
        // Both sides start from seed 42 and so see the same random numbers; only then can the
        // orders be compared exactly.
        const std::vector<TrackRecord> expected = walkedOrder(tracks, PlaylistGenerator::Engine(42));
        PlaylistGenerator::Engine engine(42);
        PlaylistGenerator::weightedOrder(tracks, engine);
        QCOMPARE(ids(tracks), ids(expected));
    }

    // Odd input still gives a consistent list: every order a permutation, a
    // count equal to the untrimmed result.
    void oddInput_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("NaN BPM") << "nan";
        QTest::newRow("INT_MAX weights") << "weights";
        QTest::newRow("100,000 identical tracks") << "identical";
        QTest::newRow("empty library") << "empty";
    }
    void oddInput() {
        QFETCH(QString, kind);
        std::vector<TrackRecord> tracks = numbered(kind == "identical" ? 100000 : kind == "empty" ? 0 : 50);
        std::vector<GeneratorRule> rules{rule(AutoDjWeighted)};
        if (kind == "nan") {
            // NaN fails every ordered comparison, so such a track must fall outside even a wide
            // BPM range and below any energy threshold.
            for (TrackRecord& t : tracks) t.bpm = std::nanf("");
            std::vector<TrackRecord> copy = tracks;
            rule(BpmRange, "", 0, 999).apply(copy);
            QVERIFY(copy.empty());
            copy = tracks;
            rule(HighEnergy, "", 60).apply(copy);
            QVERIFY(copy.empty());
        }
        // Fifty such weights add up far beyond the range of int, so their sum has to be kept in a
        // wider type.
        if (kind == "weights")
            for (TrackRecord& t : tracks) t.autodj_weight = INT_MAX;
        if (kind == "identical")
            for (TrackRecord& t : tracks) {
                t.id = 1;  // as one track listed over and over
                t.genre = "Rock";
            }
        const size_t counted = PlaylistGenerator::combine(tracks, rules, false).size();
        const auto result = PlaylistGenerator::generate(tracks, rules, false, 0, seeded(5));
        QCOMPARE(result.size(), counted);
        // The weight rule drops nothing here, so repeated ids must not be merged either: 100,000
        // entries go in and come out.
        QCOMPARE(result.size(), tracks.size());
        // With identical tracks every id is 1, so the size checks above already settle the result.
        if (kind != "identical") QCOMPARE(sorted(ids(result)), sorted(ids(tracks)));
    }

    void playlistDurations() {
        // 3725 seconds are 1 h 2 min 5 s; once there are hours, the seconds are left out.
        QCOMPARE(formatPlaylistDuration(3725000), QString("1h 2m"));
        QCOMPARE(formatPlaylistDuration(125000), QString("2m 5s"));
        QCOMPARE(formatPlaylistDuration(0), QString("0m 0s"));
        // A negative total reads as zero.
        QCOMPARE(formatPlaylistDuration(-5000), QString("0m 0s"));
    }
};

// The .moc include below has to stay, because the Q_OBJECT class is defined in this source file
// and not in a header.
QLN_TEST_MAIN(PlaylistGeneratorTest)
#include "PlaylistGeneratorTest.moc"
