/*
 * Exercises the library through its public interface on a new database per test: tracks, search,
 * playlists, categories, stream favourites, artist reports, settings and transactions. Most tests
 * open a library with openFresh, write through it and read the result back. Where the interface
 * cannot show what was stored, a RawDb opens the same file as a second connection, which sees
 * committed data only and can also plant rows or triggers the library would not write. Signal
 * spies count announcements, so both a missing signal and a surplus one fail a test.
 */
#include <QFileInfo>
#include <QSignalSpy>

#include <memory>
#include <thread>

#include "LibraryFixtures.h"
#include "library/MediaLibrary.h"
#include "support/TestMain.h"

using qln::MediaLibrary;
using qln::TrackRecord;
using qln::TrackTags;
using qln::test::makeTags;
using qln::test::RawDb;
using qln::test::TestEnvironment;

namespace {

// Returns null if the open fails, so each test checks the pointer before using it. The name picks
// the test's directory, which keeps the database of one test away from those of the others.
std::unique_ptr<MediaLibrary> openFresh(const QString& name) {
    const QString path = TestEnvironment::makeDir(name) + "/library.db";
    auto lib = std::make_unique<MediaLibrary>(path.toStdString());
    if (!lib->open()) return nullptr;
    return lib;
}

// Reduces records to their titles in the order given, so a test can compare content and order in
// one step and a failure prints readable names.
QStringList titles(const std::vector<TrackRecord>& tracks) {
    QStringList out;
    for (const TrackRecord& t : tracks) out << QString::fromStdString(t.title);
    return out;
}

}  // namespace

// The slots share no members; each builds the library it needs, so they can run alone or in any
// order.
class MediaLibraryTest : public QObject {
    Q_OBJECT
private slots:
    void openCreatesDirectoryChainInWalMode();
    void defaultPathIsInApplicationDirectory();
    void freshLibraryHasSeeds();
    void addTrackRoundTripAndDuplicates();
    void updatesKeepUserFields();
    void batchedLookupsKeepOrder();
    void ruleFieldsMatchFullRead();
    void orderWhitelist_data();
    void orderWhitelist();
    void tracksInCategoryIsPartial();
    void search_data();
    void search();
    void searchFollowsUpdatesAndDeletes();
    void playlists();
    void libraryCategoriesAndSignals();
    void streamFavorites();
    void artistIntelVersions();
    void artistIntelReplacement();
    void settingsRows();
    void settingsNumbersAreLocaleIndependent_data();
    void settingsNumbersAreLocaleIndependent();
    void transactionsNest();
};

void MediaLibraryTest::openCreatesDirectoryChainInWalMode() {
    // The directories a, b and c do not exist yet, so open has to create the whole chain before
    // SQLite can create the file.
    const QString path = TestEnvironment::makeDir("chain") + "/a/b/c/library.db";
    MediaLibrary lib(path.toStdString());
    QVERIFY(!QFileInfo::exists(path));  // the constructor touches nothing
    QVERIFY(lib.open());
    QVERIFY(lib.open());  // a second open is a no-op
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(lib.lastError().empty());
    RawDb raw(path);
    QCOMPARE(raw.scalar("PRAGMA journal_mode"), QString("wal"));
    QCOMPARE(raw.scalar("PRAGMA integrity_check"), QString("ok"));
}

void MediaLibraryTest::defaultPathIsInApplicationDirectory() {
    QCOMPARE(QString::fromStdString(MediaLibrary::defaultPath()), TestEnvironment::appDir() + "/library.db");
}

void MediaLibraryTest::freshLibraryHasSeeds() {
    auto lib = openFresh("seeds");
    QVERIFY(lib);
    QStringList names;
    for (const auto& c : lib->libraryCategories()) {
        names << QString::fromStdString(c.name);
        QCOMPARE(c.track_count, 0);
        QCOMPARE(c.parent_id, qint64(0));
        // In the seeds type repeats the name, unlike the categories tests add with the type
        // Custom. The order checked below is the listing order of the library, not an alphabetical
        // one.
        QCOMPARE(c.type, c.name);
    }
    QCOMPARE(names, QStringList({"Music", "Station IDs", "Sweepers", "Jingles", "Ads", "Spoken Word"}));
    QCOMPARE(lib->libraryCategories().front().color, std::string("#4A90D9"));

    names.clear();
    for (const auto& c : lib->streamCategories()) names << QString::fromStdString(c.name);
    QCOMPARE(names, QStringList({"Favorites", "Rock", "Jazz", "News/Talk", "Classical", "Uncategorized"}));
}

// Writes a track with every kind of field filled and reads it back, then covers the cases around
// identity: the same path twice, an id after deletion, and lookups that find nothing.
void MediaLibraryTest::addTrackRoundTripAndDuplicates() {
    auto lib = openFresh("roundtrip");
    QVERIFY(lib);
    TrackTags tags = makeTags("/music/ünïcode ☃.flac", "Title", "Artist", "Album", "Genre");
    tags.album_artist = "AA";
    tags.composer = "Comp";
    tags.comment = "c";
    tags.label = "lab";
    tags.isrc = "GBXXX";
    tags.copyright = "(c)";
    tags.encoder = "enc";
    tags.language = "eng";
    tags.lyrics = "la la";
    tags.year = 1999;
    tags.track_number = 7;
    tags.disc_number = 2;
    tags.compilation = true;
    // A 32-bit field ends at 4,294,967,295 even when unsigned, so a narrowing anywhere on the way
    // to the database and back would change this value and the file size below.
    tags.duration_ms = 5'000'000'000LL;  // beyond 32 bits
    tags.bitrate_kbps = 320;
    tags.sample_rate = 48000;
    tags.channels = 2;
    tags.file_size = 6'000'000'000LL;
    tags.file_mtime = 1'700'000'000LL;
    tags.format = "flac";
    // 128.5 has an exact binary form, so storing it as a double and reading it back as a float
    // gives the same value and the comparison can be exact.
    tags.bpm = 128.5f;
    tags.key_sig = "Am";
    tags.has_art = true;

    const qint64 id = lib->addTrack(tags);
    QVERIFY(id > 0);
    const TrackRecord t = lib->trackByPath(tags.file_path);
    QCOMPARE(t.id, id);
    QCOMPARE(t.title, tags.title);
    QCOMPARE(t.album_artist, tags.album_artist);
    QCOMPARE(t.lyrics, tags.lyrics);
    QCOMPARE(t.year, 1999);
    QCOMPARE(t.disc_number, 2);
    QVERIFY(t.compilation);
    QVERIFY(t.has_art);
    QCOMPARE(t.duration_ms, tags.duration_ms);
    QCOMPARE(t.file_size, tags.file_size);
    QCOMPARE(t.file_mtime, tags.file_mtime);
    QCOMPARE(t.bpm, 128.5f);
    QCOMPARE(t.key_sig, std::string("Am"));
    // Weight and rating are not part of the tags, so a new track shows the defaults 50 and 0.
    QCOMPARE(t.autodj_weight, 50);
    QCOMPARE(t.rating, 0);
    QVERIFY(!t.added_at.empty());
    QCOMPARE(lib->trackById(id).file_path, tags.file_path);

    // Same path again: nothing inserted, nothing changed.
    TrackTags other = makeTags(tags.file_path, "Other");
    // A path that is already known gives 0 and not an error value. Callers can tell a new track by
    // an id above 0.
    QCOMPARE(lib->addTrack(other), qint64(0));
    QCOMPARE(lib->trackById(id).title, std::string("Title"));
    QCOMPARE(lib->trackCount(), 1);

    // Ids are never reused.
    lib->deleteTrack(id);
    QCOMPARE(lib->trackCount(), 0);
    // The path is free again after the deletion, so the insert succeeds, and the id must be higher
    // than the deleted one. An id kept elsewhere then cannot come to mean another track.
    const qint64 again = lib->addTrack(other);
    QVERIFY(again > id);

    // A lookup without a match returns a default record, recognisable by id 0. Its weight is 50
    // like that of a new track, so the other fields do not show that nothing was found.
    const TrackRecord missing = lib->trackById(9999);
    QCOMPARE(missing.id, qint64(0));
    QCOMPARE(missing.autodj_weight, 50);
    QCOMPARE(lib->trackByPath("/nowhere").id, qint64(0));
}

// Separates what a rescan may overwrite from what belongs to the user: new tags replace title and
// year, while path, rating, plays and weight stay.
void MediaLibraryTest::updatesKeepUserFields() {
    auto lib = openFresh("updates");
    QVERIFY(lib);
    // Track writes announce nothing; their callers refresh their own views.
    QSignalSpy libraryChanged(lib.get(), &MediaLibrary::libraryChanged);
    QSignalSpy trackAdded(lib.get(), &MediaLibrary::trackAdded);
    const qint64 id = lib->addTrack(makeTags("/m/a.mp3", "Old"));
    lib->setTrackRating(id, 4);
    lib->recordTrackPlay(id);
    lib->recordTrackPlay(id);
    // The weight is limited to 0 to 100, so 150 is stored as 100 and the -5 below as 0. The last
    // call sets 70, a value that neither the limits nor the default would give, for the check
    // after the tag update.
    lib->setAutoDjWeight(id, 150);
    QCOMPARE(lib->trackById(id).autodj_weight, 100);
    lib->setAutoDjWeight(id, -5);
    QCOMPARE(lib->trackById(id).autodj_weight, 0);
    lib->setAutoDjWeight(id, 70);

    TrackTags tags = makeTags("/elsewhere.mp3", "New", "Someone");
    tags.year = 2001;
    lib->updateTrackTags(id, tags);
    const TrackRecord t = lib->trackById(id);
    QCOMPARE(t.title, std::string("New"));
    QCOMPARE(t.year, 2001);
    QCOMPARE(t.file_path, std::string("/m/a.mp3"));  // the path is not a tag
    QCOMPARE(t.rating, 4);
    QCOMPARE(t.play_count, 2);
    QVERIFY(!t.last_played.empty());
    QCOMPARE(t.autodj_weight, 70);
    lib->deleteTrack(id);
    // Both spies were set up before the first write, so the sum covers the insert, the updates and
    // the deletion.
    QCOMPARE(libraryChanged.count() + trackAdded.count(), 0);
}

// Looks tracks up by long lists of ids and paths. The answer must follow the order asked, which a
// database query with an IN list does not promise by itself.
void MediaLibraryTest::batchedLookupsKeepOrder() {
    auto lib = openFresh("batched");
    QVERIFY(lib);
    // More tracks than one IN list holds, so the answers span several chunks.
    std::vector<int64_t> ids;
    // One transaction for the 600 inserts, so they are committed together and not one by one.
    lib->beginTransaction();
    for (int i = 0; i < 600; ++i)
        ids.push_back(lib->addTrack(makeTags("/m/" + std::to_string(i) + ".mp3", "T" + std::to_string(i))));
    lib->commitTransaction();
    // Leaves a gap: id 5 of the list was valid once, which is a different case from the ids 999999
    // and -1 that never existed.
    lib->deleteTrack(ids[5]);

    // Asked order kept across chunks, duplicates kept, unknown and deleted ids left out.
    const std::vector<int64_t> askIds = {ids[599], 999999, ids[0], ids[300], ids[0], ids[5], -1, ids[257]};
    // Of eight ids asked, three have no track: 999999, the deleted one and -1. The other five come
    // back in place, T0 twice because it was asked twice.
    QCOMPARE(titles(lib->tracksByIds(askIds)), QStringList({"T599", "T0", "T300", "T0", "T257"}));
    // Paths compare with letter case, so 42.MP3 is not 42.mp3. With that one, the deleted track 5
    // and the unknown path left out, three of six answers remain.
    const std::vector<std::string> askPaths = {"/m/42.mp3",    "/m/42.MP3",  "/m/5.mp3",
                                               "/nowhere.mp3", "/m/598.mp3", "/m/42.mp3"};
    QCOMPARE(titles(lib->tracksByPaths(askPaths)), QStringList({"T42", "T598", "T42"}));

    // Every id of a long list, in reverse: the whole library comes back once each.
    std::vector<int64_t> reversed(ids.rbegin(), ids.rend());
    const std::vector<TrackRecord> all = lib->tracksByIds(reversed);
    // 600 tracks were added and one was deleted.
    QCOMPARE(all.size(), size_t(599));
    QCOMPARE(all.front().id, ids[599]);
    QCOMPARE(all.back().id, ids[0]);
    QCOMPARE(all.back().file_path, std::string("/m/0.mp3"));
    QVERIFY(lib->tracksByIds({}).empty());
    QVERIFY(lib->tracksByPaths({}).empty());

    // Paths are keys whatever they hold: quotes, backslashes, control
    // characters, brackets, non-ASCII and bytes that are not UTF-8.
    const std::vector<std::string> odd = {"/m/say \"hi\".mp3", "/m/back\\slash.mp3", "/m/tab\there.mp3",
                                          "/m/],[\"x\"].mp3",  "/m/caf\xc3\xa9.mp3", "/m/latin\xe9.mp3"};
    // Each odd path gets a plain title, and the check below compares titles. The bytes that are
    // not UTF-8 therefore need not survive a conversion to QString for the test to work.
    for (size_t i = 0; i < odd.size(); ++i) lib->addTrack(makeTags(odd[i], "odd" + std::to_string(i)));
    QCOMPARE(titles(lib->tracksByPaths({odd[5], odd[0], odd[3], odd[2], odd[1], odd[4]})),
             QStringList({"odd5", "odd0", "odd3", "odd2", "odd1", "odd4"}));
}

// Compares the narrow read of all tracks with the full one, field by field, then repeats it with a
// field mask and without an order.
void MediaLibraryTest::ruleFieldsMatchFullRead() {
    auto lib = openFresh("rulefields");
    QVERIFY(lib);
    // The values vary with different periods, so a column read into the wrong field is noticed.
    // Track 11, for example, has artist 2, year 1981, rating 5, weight 55 and 3 plays.
    for (int i = 0; i < 12; ++i) {
        TrackTags tags = makeTags("/r/" + std::to_string(i), "T", "Artist " + std::to_string(i % 3), "Album",
                                  i % 2 ? "Rock" : "Jazz");
        tags.year = 1970 + i;
        tags.duration_ms = 1000LL * i;
        tags.bpm = 60.5f + float(i);
        const int64_t id = lib->addTrack(tags);
        lib->setTrackRating(id, i % 6);
        lib->setAutoDjWeight(id, i * 5);
        for (int p = 0; p < i % 4; ++p) lib->recordTrackPlay(id);
    }
    const std::string order = "artist, album, track_number";
    // The records are compared index by index, and ties count too: twelve tracks share three
    // artists, one album and no track number, so four tracks have equal keys. Both reads have to
    // put such tracks in the same order.
    const auto full = lib->allTracks(order);
    std::vector<TrackRecord> narrow(40);  // more records than rows: the rest go
    lib->allTrackRuleFields(order, narrow);
    // The vector started with 40 records and must shrink to 12; records left over at the end would
    // look like tracks.
    QCOMPARE(narrow.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
        const TrackRecord& f = full[i];
        const TrackRecord& n = narrow[i];
        QCOMPARE(n.id, f.id);
        QCOMPARE(n.genre, f.genre);
        QCOMPARE(n.artist, f.artist);
        QCOMPARE(n.year, f.year);
        QCOMPARE(n.duration_ms, f.duration_ms);
        QCOMPARE(n.bpm, f.bpm);
        QCOMPARE(n.rating, f.rating);
        QCOMPARE(n.play_count, f.play_count);
        QCOMPARE(n.autodj_weight, f.autodj_weight);
        // Path and title are no rule fields and stay empty, so records from this read cannot stand
        // in for full ones.
        QVERIFY(n.file_path.empty() && n.title.empty());
    }
    // Narrowed to two fields, into the records just filled: the others are emptied.
    lib->allTrackRuleFields(order, narrow, MediaLibrary::RuleArtist | MediaLibrary::RulePlayCount);
    // The records still hold the values of the previous read. A field left out of the mask must be
    // reset, or a caller reusing its vector would see old data.
    QCOMPARE(narrow.size(), full.size());
    for (size_t i = 0; i < full.size(); ++i) {
        // The id is filled although the mask does not name it, so a narrowed record can still be
        // traced to its track.
        QCOMPARE(narrow[i].id, full[i].id);
        QCOMPARE(narrow[i].artist, full[i].artist);
        QCOMPARE(narrow[i].play_count, full[i].play_count);
        QVERIFY(narrow[i].genre.empty());
        // None of the three values is negative in this test, so the sum is 0 only if each of them
        // is.
        QCOMPARE(narrow[i].year + narrow[i].rating + narrow[i].autodj_weight, 0);
        QCOMPARE(narrow[i].duration_ms, int64_t(0));
        QCOMPARE(narrow[i].bpm, 0.0f);
    }
    // In the table's own order: the same rows.
    lib->allTrackRuleFields("", narrow);
    QCOMPARE(narrow.size(), full.size());
    std::vector<int64_t> fullIds, narrowIds;
    for (size_t i = 0; i < full.size(); ++i) {
        fullIds.push_back(full[i].id);
        narrowIds.push_back(narrow[i].id);
    }
    std::sort(fullIds.begin(), fullIds.end());
    std::sort(narrowIds.begin(), narrowIds.end());
    QVERIFY(fullIds == narrowIds);
}

// Each row names an order and the titles expected from it. Text that is not on the list of known
// orders must not reach the SQL; the tracks then come sorted by title.
void MediaLibraryTest::orderWhitelist_data() {
    QTest::addColumn<QString>("order");
    QTest::addColumn<QStringList>("expected");
    const QStringList byTitle = {"Alpha", "Bravo", "Charlie"};
    // By artist, Abc comes before Abe and Abe before Zed, which is Charlie, Bravo, Alpha and
    // clearly not the title order.
    QTest::newRow("library order") << "artist, album, track_number" << QStringList({"Charlie", "Bravo", "Alpha"});
    QTest::newRow("letter case differs") << "Artist DESC" << QStringList({"Alpha", "Bravo", "Charlie"});
    // The years are 1990 for Bravo, 2000 for Charlie and 2020 for Alpha.
    QTest::newRow("bare column") << "year" << QStringList({"Bravo", "Charlie", "Alpha"});
    QTest::newRow("title DESC") << "title DESC" << QStringList({"Charlie", "Bravo", "Alpha"});
    QTest::newRow("expression") << "length(title)" << byTitle;
    QTest::newRow("empty") << "" << byTitle;
    // Sorting by composer would give Alpha, Charlie, Bravo, so the title order shows that a real
    // column is refused too when it is not listed.
    QTest::newRow("column not listed") << "composer" << byTitle;
    QTest::newRow("injection") << "title; DROP TABLE tracks" << byTitle;
    // Letter case is forgiven but nothing else is: with the space the text no longer matches title
    // DESC, and the order falls back to ascending titles.
    QTest::newRow("trailing space") << "title DESC " << byTitle;
    QTest::newRow("subquery") << "(SELECT 1)" << byTitle;
}

void MediaLibraryTest::orderWhitelist() {
    QFETCH(QString, order);
    QFETCH(QStringList, expected);
    auto lib = openFresh("order");
    QVERIFY(lib);
    // By artist: Charlie (Abc), Bravo (Abe), Alpha (Zed).
    auto add = [&](const char* path, const char* title, const char* artist, const char* album, int track, int year,
                   const char* composer) {
        TrackTags t = makeTags(path, title, artist, album);
        t.track_number = track;
        t.year = year;
        t.composer = composer;
        // Inside a lambda QVERIFY returns from the lambda only. A refused insert is recorded as a
        // failure, and the test goes on to the next track.
        QVERIFY(lib->addTrack(t) > 0);
    };
    add("/1", "Alpha", "Zed", "A", 1, 2020, "a");
    add("/2", "Bravo", "Abe", "B", 2, 1990, "c");
    add("/3", "Charlie", "Abc", "A", 9, 2000, "b");
    QCOMPARE(titles(lib->allTracks(order.toStdString())), expected);
    // The count shows that the table and its rows outlived the order text, whatever it contained.
    QCOMPARE(lib->trackCount(), 3);
}

// Lists the tracks of one category. These records are partial: text such as composer and lyrics is
// not loaded, so they must not be written back as complete tags.
void MediaLibraryTest::tracksInCategoryIsPartial() {
    auto lib = openFresh("category");
    QVERIFY(lib);
    const qint64 music = lib->libraryCategories().front().id;
    TrackTags a = makeTags("/a", "Aa", "X");
    a.composer = "Comp";
    a.lyrics = "words";
    const qint64 ida = lib->addTrack(a);
    const qint64 idb = lib->addTrack(makeTags("/b", "Bb", "Y"));
    lib->addTrack(makeTags("/c", "Cc", "Z"));  // not in the category
    lib->assignTrackCategory(ida, music);
    lib->assignTrackCategory(idb, music);
    lib->assignTrackCategory(idb, music);  // twice leaves one link
    const auto tracks = lib->tracksInCategory(music, "title DESC");
    QCOMPARE(titles(tracks), QStringList({"Bb", "Aa"}));
    // Index 1 is Aa, the track stored with a composer and lyrics, so empty fields here mean they
    // were not read.
    QVERIFY(tracks[1].composer.empty());
    QVERIFY(tracks[1].lyrics.empty());
    QCOMPARE(titles(lib->tracksInCategory(music, "artist, album, track_number")), QStringList({"Aa", "Bb"}));
    // Three assignments for two tracks give a count of 2, because repeating a link adds nothing.
    QCOMPARE(lib->libraryCategories().front().track_count, 2);
}

// Queries are what a user types. Plain words match in any indexed column with the last one as a
// prefix, and text that fts5 would reject as a syntax error must still give an answer, if need be
// an empty one.
void MediaLibraryTest::search_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");  // sorted titles
    QTest::newRow("prefix") << "beat" << QStringList({"Abbey Road", "Help"});
    // Both words must match: "abbey" as a whole and "ro" as the start of "Road". The other Beatles
    // track lacks the first word.
    QTest::newRow("two words, last a prefix") << "abbey ro" << QStringList({"Abbey Road"});
    QTest::newRow("letter case") << "BEATLES" << QStringList({"Abbey Road", "Help"});
    QTest::newRow("diacritics removed") << "beyonce" << QStringList({"Halo"});
    QTest::newRow("diacritics typed") << QString::fromUtf8("Beyoncé") << QStringList({"Halo"});
    QTest::newRow("genre") << "jazz" << QStringList({"So What"});
    // The slash has no meaning in the fts5 query language and would be an error there, so the text
    // has to be made searchable first. The rows with an apostrophe, dots and a lone quote cover
    // the same need.
    QTest::newRow("slash") << "AC/DC" << QStringList({"Back in Black"});
    QTest::newRow("apostrophe") << "don't" << QStringList({"Don't Stop"});
    QTest::newRow("dots") << "R.E.M." << QStringList({"Losing My Religion"});
    QTest::newRow("unbalanced quote") << "\"black" << QStringList({"Back in Black"});
    // A valid fts5 expression keeps its meaning: OR joins the two results here and is not searched
    // for as a word. The row below does the same with a column filter.
    QTest::newRow("fts syntax still works") << "help OR halo" << QStringList({"Halo", "Help"});
    QTest::newRow("column filter") << "artist:miles" << QStringList({"So What"});
    QTest::newRow("no match") << "zzzz" << QStringList();
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("punctuation only") << "!!!" << QStringList();
}

void MediaLibraryTest::search() {
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    auto lib = openFresh("search");
    QVERIFY(lib);
    lib->addTrack(makeTags("/1", "Abbey Road", "The Beatles", "Abbey Road", "Rock"));
    lib->addTrack(makeTags("/2", "Help", "The Beatles", "Help!", "Pop"));
    lib->addTrack(makeTags("/3", "Halo", "Beyoncé", "I Am...", "R&B"));
    lib->addTrack(makeTags("/4", "So What", "Miles Davis", "Kind of Blue", "Jazz"));
    lib->addTrack(makeTags("/5", "Back in Black", "AC/DC", "Back in Black", "Hard Rock"));
    lib->addTrack(makeTags("/6", "Don't Stop", "Fleetwood Mac", "Rumours", "Soft"));
    lib->addTrack(makeTags("/7", "Losing My Religion", "R.E.M.", "Out of Time", "Alt"));
    // The limit is far above the seven tracks, so it cannot hide a result. The order of results is
    // not part of this test, hence the sorting.
    QStringList found = titles(lib->searchTracks(query.toStdString(), 200));
    found.sort();
    QCOMPARE(found, expected);
}

// Search must follow each write to tracks without a separate indexing call, since the triggers
// keep the index up to date.
void MediaLibraryTest::searchFollowsUpdatesAndDeletes() {
    auto lib = openFresh("search-updates");
    QVERIFY(lib);
    for (int i = 0; i < 5; ++i) lib->addTrack(makeTags("/t" + std::to_string(i), "common word " + std::to_string(i)));
    QCOMPARE(lib->searchTracks("common", 3).size(), size_t(3));  // the limit holds
    const qint64 id = lib->trackByPath("/t0").id;
    // The empty path is harmless because a tag update leaves the stored path alone.
    lib->updateTrackTags(id, makeTags("", "renamed"));
    lib->setTrackRating(id, 5);  // rewrites the entry through the update trigger
    QCOMPARE(titles(lib->searchTracks("renamed", 10)), QStringList({"renamed"}));
    // Five tracks held the word and one was renamed, which leaves four. If the old words had not
    // been removed, the renamed track would still be found here.
    QCOMPARE(lib->searchTracks("common", 10).size(), size_t(4));
    lib->deleteTrack(id);
    QVERIFY(lib->searchTracks("renamed", 10).empty());
    RawDb raw(QString::fromStdString(lib->path()));
    QVERIFY2(raw.exec("INSERT INTO tracks_fts(tracks_fts) VALUES('integrity-check')"), qPrintable(raw.lastError()));
}

void MediaLibraryTest::playlists() {
    auto lib = openFresh("playlists");
    QVERIFY(lib);
    const qint64 a = lib->addTrack(makeTags("/a", "A"));
    const qint64 b = lib->addTrack(makeTags("/b", "B"));
    const qint64 c = lib->addTrack(makeTags("/c", "C"));
    const qint64 p = lib->createPlaylist("Zeta", "desc");
    const qint64 q = lib->createPlaylist("Alpha", "");
    // Ids grow with creation, while the listing below goes by name: Beta comes before Zeta
    // although it was created later.
    QVERIFY(p > 0 && q > p);
    lib->renamePlaylist(q, "Beta");
    const auto lists = lib->playlists();
    QCOMPARE(lists.size(), size_t(2));
    QCOMPARE(lists[0].name, std::string("Beta"));
    QCOMPARE(lists[1].id, p);

    RawDb raw(QString::fromStdString(lib->path()));
    // Positions are read with the second connection, because the list of tracks alone shows the
    // order but not the stored numbers.
    auto positions = [&] {
        return raw.column(
            QString("SELECT position FROM playlist_tracks WHERE playlist_id=%1 ORDER BY position").arg(p));
    };
    // Position -1 means append, one past the highest position in use and 0 in an empty playlist.
    lib->addTrackToPlaylist(p, a, -1);
    lib->addTrackToPlaylist(p, b, -1);
    QCOMPARE(positions(), QStringList({"0", "1"}));
    // Removes by position, not by track. The entry at 1 keeps its number, and the next append goes
    // to 2.
    lib->removePlaylistEntry(p, 0);
    lib->addTrackToPlaylist(p, c, -1);
    QCOMPARE(positions(), QStringList({"1", "2"}));  // not renumbered
    lib->addTrackToPlaylist(p, c, 0);                // a track twice is listed twice
    // Positions 0, 1 and 2 now hold C, B and C.
    QCOMPARE(titles(lib->playlistTracks(p)), QStringList({"C", "B", "C"}));

    lib->addTrackToPlaylist(p, 12345, -1);  // no such track: refused by the foreign key
    QCOMPARE(lib->playlistTracks(p).size(), size_t(3));
    // Both entries of C disappear with the track, through the cascade of the foreign key.
    lib->deleteTrack(c);
    QCOMPARE(titles(lib->playlistTracks(p)), QStringList({"B"}));

    // Counts by playlist in one read; a playlist without entries has none.
    lib->addTrackToPlaylist(q, a, 7);
    auto counts = lib->playlistTrackCounts();
    // The size is checked before the entries are read, because operator[] adds a missing key and
    // would change the map.
    QCOMPARE(counts.size(), size_t(2));
    QCOMPARE(counts[p], 1);
    QCOMPARE(counts[q], 1);
    // Clearing removes entries at any position, and only the playlist's own.
    lib->addTrackToPlaylist(p, a, 40);
    lib->clearPlaylist(p);
    QVERIFY(lib->playlistTracks(p).empty());
    QCOMPARE(titles(lib->playlistTracks(q)), QStringList({"A"}));
    QVERIFY(!lib->playlistTrackCounts().count(p));
    lib->deletePlaylist(p);
    // Only the entry of the other playlist remains. Read from the table itself, since entries of a
    // deleted playlist would not show up in any list.
    QCOMPARE(raw.number("SELECT count(*) FROM playlist_tracks"), qint64(1));
    QCOMPARE(lib->playlists().size(), size_t(1));
}

// Counts the announcement after every call. Refused additions stay silent, while each rename,
// colour change, assignment and deletion announces itself once.
void MediaLibraryTest::libraryCategoriesAndSignals() {
    auto lib = openFresh("categories");
    QVERIFY(lib);
    QSignalSpy changed(lib.get(), &MediaLibrary::libraryCategoriesChanged);
    // Jingles is a seed, so the name is taken. Without a parent this gives 0, with a parent -1; a
    // caller should therefore test for an id above 0 and not for one special value.
    QCOMPARE(lib->addLibraryCategory("Jingles", "Custom", "#000000", 0), qint64(0));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(lib->addLibraryCategory("Jingles", "Custom", "#000000", 1), qint64(-1));
    QCOMPARE(changed.count(), 0);

    const qint64 parent = lib->addLibraryCategory("Parent", "Custom", "#111111", 0);
    QVERIFY(parent > 0);
    QCOMPARE(changed.count(), 1);
    const qint64 child = lib->addLibraryCategory("Child", "Custom", "#222222", parent);
    QVERIFY(child > parent);
    QCOMPARE(changed.count(), 2);
    lib->renameLibraryCategory(child, "Kid");
    QCOMPARE(changed.count(), 3);
    lib->renameLibraryCategory(child, "Music");  // name in use: nothing changes, still one signal
    QCOMPARE(changed.count(), 4);
    lib->setLibraryCategoryColor(child, "#ABCDEF");
    QCOMPARE(changed.count(), 5);
    const qint64 track = lib->addTrack(makeTags("/t", "T"));
    lib->assignTrackCategory(track, parent);
    QCOMPARE(changed.count(), 6);
    lib->deleteLibraryCategory(parent);
    QCOMPARE(changed.count(), 7);

    const auto cats = lib->libraryCategories();
    const auto kid = std::find_if(cats.begin(), cats.end(), [&](const auto& c) { return c.id == child; });
    QVERIFY(kid != cats.end());
    // The attempt to take the name Music left the earlier name in place.
    QCOMPARE(kid->name, std::string("Kid"));
    QCOMPARE(kid->color, std::string("#ABCDEF"));
    QCOMPARE(kid->parent_id, parent);  // the deleted parent's id stays
    RawDb raw(QString::fromStdString(lib->path()));
    // The link of the deleted category is gone with it, although the track itself still exists.
    QCOMPARE(raw.number("SELECT count(*) FROM track_categories"), qint64(0));
}

void MediaLibraryTest::streamFavorites() {
    auto lib = openFresh("favorites");
    QVERIFY(lib);
    QSignalSpy changed(lib.get(), &MediaLibrary::streamFavoritesChanged);
    qln::StreamFavorite f;
    f.url = "http://radio.example/jazz";
    f.name = "Smooth";
    f.genre = "jazz";
    f.category_id = 3;
    f.tags = "late night";
    f.is_active = false;
    const qint64 id = lib->addStreamFavorite(f);
    QVERIFY(id > 0);
    QCOMPARE(changed.count(), 1);
    // The short form with separate values refuses a known url just like the form that takes a
    // record, and neither announces anything.
    QCOMPARE(lib->addStreamFavorite(f.url, "dup", "", 0), qint64(0));
    QCOMPARE(lib->addStreamFavorite(f), qint64(0));
    QCOMPARE(changed.count(), 1);
    const qint64 rock = lib->addStreamFavorite("http://radio.example/rock", "Rock FM", "rock", 128);
    QVERIFY(rock > id);
    QCOMPARE(changed.count(), 2);

    qln::StreamFavorite edit = lib->streamFavoriteByUrl(f.url);
    QCOMPARE(edit.id, id);
    QVERIFY(!edit.is_active);
    QCOMPARE(edit.tags, std::string("late night"));
    edit.url = "http://changed.example/";
    edit.name = "Smoother";
    lib->updateStreamFavorite(id, edit);
    QCOMPARE(changed.count(), 3);
    // The edit carried a new url and a new name; only the name was stored. The url identifies the
    // favourite, so looking up the new one finds nothing.
    QCOMPARE(lib->streamFavoriteByUrl(f.url).name, std::string("Smoother"));  // url cannot change
    QCOMPARE(lib->streamFavoriteByUrl("http://changed.example/").id, qint64(0));
    // A default record, recognisable by id 0, counts as active. The flag therefore says nothing
    // until the id has been checked.
    QVERIFY(lib->streamFavoriteByUrl("http://changed.example/").is_active);

    QCOMPARE(lib->searchStreamFavorites("JAZZ").size(), size_t(1));
    // The word occurs only in the two urls, so this shows that the url is searched as well as the
    // name and genre.
    QCOMPARE(lib->searchStreamFavorites("example").size(), size_t(2));
    QVERIFY(lib->searchStreamFavorites("").empty());
    QCOMPARE(lib->streamFavoritesInCategory(3).size(), size_t(1));
    // The short form sets no category, so that favourite is found under 0.
    QCOMPARE(lib->streamFavoritesInCategory(0).front().id, rock);

    lib->recordStreamPlay(rock);
    QCOMPARE(lib->streamFavoriteByUrl("http://radio.example/rock").play_count, 1);
    QCOMPARE(changed.count(), 3);  // play counts are not announced
    lib->deleteStreamFavorite(id);
    QCOMPARE(changed.count(), 4);
    QCOMPARE(lib->streamFavorites().size(), size_t(1));
}

// An artist can have up to three reports, numbered 1 to 3. The library gives each new one the
// lowest free number and refuses a fourth with -1 and no signal.
void MediaLibraryTest::artistIntelVersions() {
    auto lib = openFresh("intel");
    QVERIFY(lib);
    QSignalSpy changed(lib.get(), &MediaLibrary::artistIntelChanged);
    qln::ArtistIntelProfile p;
    p.artist_name = "Björk";
    p.profile_text = "text";
    p.band_images_json = "[\"a.jpg\"]";
    p.discography_json = "[]";
    p.version = 3;  // ignored: the library picks the version
    std::vector<qint64> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(lib->saveArtistIntel(p));
    QCOMPARE(changed.count(), 3);
    QCOMPARE(lib->saveArtistIntel(p), qint64(-1));
    QCOMPARE(changed.count(), 3);
    QCOMPARE(lib->artistIntelCount("Björk"), 3);
    QCOMPARE(lib->artistIntelCount("björk"), 0);  // names compare exactly

    // Deletes version 2 and so leaves a gap between 1 and 3. The next report must fill it, which
    // the checks on profiles[1] confirm: a new id, but version 2 again.
    lib->deleteArtistIntel(ids[1]);
    QCOMPARE(changed.count(), 4);
    const qint64 again = lib->saveArtistIntel(p);
    QVERIFY(again > 0);
    const auto profiles = lib->artistIntelProfiles("Björk");
    QCOMPARE(profiles.size(), size_t(3));
    QCOMPARE(profiles[1].id, again);
    QCOMPARE(profiles[1].version, 2);
    QCOMPARE(profiles[1].band_images_json, p.band_images_json);
    QVERIFY(!profiles[1].generated_at.empty());
    // Three reports by one artist give one name.
    QCOMPARE(lib->artistsWithIntel(), std::vector<std::string>({"Björk"}));
}

// Replacing removes the old report and inserts the new one as a single step, so a refused insert
// must bring the old report back.
void MediaLibraryTest::artistIntelReplacement() {
    auto lib = openFresh("intel-replace");
    QVERIFY(lib);
    qln::ArtistIntelProfile p;
    p.artist_name = "Nina";
    p.profile_text = "first";
    const qint64 first = lib->saveArtistIntel(p);
    p.profile_text = "second";
    QVERIFY(lib->saveArtistIntel(p) > 0);

    // The replacement keeps the lowest free version and announces itself once.
    QSignalSpy changed(lib.get(), &MediaLibrary::artistIntelChanged);
    p.profile_text = "first, revised";
    // The replacement is a new row with a new id. Version 2 is taken by the second report and 1
    // has just been freed, so it gets 1 and stays first in the list.
    const qint64 revised = lib->replaceArtistIntel(first, p);
    QVERIFY(revised > 0);
    QCOMPARE(changed.count(), 1);
    auto profiles = lib->artistIntelProfiles("Nina");
    QCOMPARE(profiles.size(), size_t(2));
    QCOMPARE(profiles[0].id, revised);
    QCOMPARE(profiles[0].version, 1);
    QCOMPARE(profiles[0].profile_text, std::string("first, revised"));

    // An insert the database refuses: the saved report stays as it was.
    RawDb raw(QString::fromStdString(lib->path()));
    // The trigger lets the removal of the old report pass and stops the insert after it, which is
    // the moment at which a report could be lost.
    raw.exec(
        "CREATE TRIGGER refuse_reports BEFORE INSERT ON artist_intel_profiles "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    p.profile_text = "lost?";
    QCOMPARE(lib->replaceArtistIntel(revised, p), qint64(-1));
    QCOMPARE(changed.count(), 1);
    profiles = lib->artistIntelProfiles("Nina");
    QCOMPARE(profiles.size(), size_t(2));
    QCOMPARE(profiles[0].id, revised);
    QCOMPARE(profiles[0].profile_text, std::string("first, revised"));
    raw.exec("DROP TRIGGER refuse_reports");
    // The connection is usable afterwards, inside a caller's transaction too.
    lib->beginTransaction();
    // Here the replacement runs inside a transaction that is already open, so it must neither fail
    // to start its own nor end the caller's.
    QVERIFY(lib->replaceArtistIntel(revised, p) > 0);
    lib->commitTransaction();
    QCOMPARE(lib->artistIntelProfiles("Nina")[0].profile_text, std::string("lost?"));
}

void MediaLibraryTest::settingsRows() {
    auto lib = openFresh("settings");
    QVERIFY(lib);
    QCOMPARE(lib->getSetting("missing", "dflt"), std::string("dflt"));
    lib->setSetting("empty", "");
    // An empty value is a stored value and is returned as such. The default is for a key without a
    // row, or for a NULL as planted further down.
    QCOMPARE(lib->getSetting("empty", "dflt"), std::string());
    // The key would end the statement if it were pasted into the SQL; bound as a value it is an
    // ordinary key and can be read back.
    lib->setSetting("key'); DROP TABLE app_settings; --", "v");
    QCOMPARE(lib->getSetting("key'); DROP TABLE app_settings; --", ""), std::string("v"));
    lib->setSetting("empty", "now set");
    QCOMPARE(lib->getSetting("empty", ""), std::string("now set"));
    RawDb raw(QString::fromStdString(lib->path()));
    raw.exec("INSERT INTO app_settings (key, value) VALUES ('null', NULL)");
    QCOMPARE(lib->getSetting("null", "dflt"), std::string("dflt"));
    // The rows are "empty", the odd key and "null". Setting "empty" twice replaced its value, and
    // asking for "missing" created nothing.
    QCOMPARE(raw.number("SELECT count(*) FROM app_settings"), qint64(3));
}

// Numbers are stored as text, and reading them must not depend on the decimal sign of the current
// locale. Text that is not entirely a number gives the caller's default.
void MediaLibraryTest::settingsNumbersAreLocaleIndependent_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<double>("asDouble");  // -1 = the default
    QTest::addColumn<qint64>("asInt");     // -1 = the default
    QTest::newRow("point") << "0.500000" << 0.5 << qint64(0);
    // A single comma is read as the decimal point. The row with thousands has a comma and a point,
    // which leaves no valid number, so it gives the default.
    QTest::newRow("comma from a localised build") << "0,5" << 0.5 << qint64(0);
    QTest::newRow("integer") << "42" << 42.0 << qint64(42);
    // Reading as an integer cuts the fraction off towards zero: -3.25 gives -3 and not -4, and 0.5
    // above gives 0.
    QTest::newRow("negative") << "-3.25" << -3.25 << qint64(-3);
    QTest::newRow("spaces") << " 7 " << 7.0 << qint64(7);
    QTest::newRow("garbage") << "abc" << -1.0 << qint64(-1);
    QTest::newRow("trailing garbage") << "1.5x" << -1.0 << qint64(-1);
    QTest::newRow("thousands") << "1,000.5" << -1.0 << qint64(-1);
    QTest::newRow("empty") << "" << -1.0 << qint64(-1);
    QTest::newRow("nan") << "nan" << -1.0 << qint64(-1);
}

void MediaLibraryTest::settingsNumbersAreLocaleIndependent() {
    QFETCH(QString, stored);
    QFETCH(double, asDouble);
    QFETCH(qint64, asInt);
    auto lib = openFresh("numbers");
    QVERIFY(lib);
    lib->setSetting("k", stored.toStdString());
    QCOMPARE(lib->getSettingDouble("k", -1.0), asDouble);
    QCOMPARE(lib->getSettingInt("k", -1), asInt);

    lib->setSettingDouble("d", 0.5);
    // Doubles are written with a point and six decimals in any locale.
    QCOMPARE(lib->getSetting("d", ""), std::string("0.500000"));
    // The fraction is 1/16, exact in binary and shorter than six decimals, so the value comes back
    // unchanged.
    lib->setSettingDouble("d", -12345.0625);
    QCOMPARE(lib->getSetting("d", ""), std::string("-12345.062500"));
    QCOMPARE(lib->getSettingDouble("d", 0), -12345.0625);
    // Does not fit into 32 bits, so both directions must use 64-bit numbers.
    lib->setSettingInt("i", -9000000000LL);
    QCOMPARE(lib->getSettingInt("i", 0), -9000000000LL);
    lib->setSettingBool("b", true);
    QCOMPARE(lib->getSetting("b", ""), std::string("1"));
    QVERIFY(lib->getSettingBool("b", false));
    // Nothing was stored under this key, so the given default comes back.
    QVERIFY(lib->getSettingBool("absent", true));
}

// Begin and commit are counted, and only the outermost commit writes. A function can therefore use
// its own transaction without knowing whether its caller has one open.
void MediaLibraryTest::transactionsNest() {
    auto lib = openFresh("transactions");
    QVERIFY(lib);
    // A second connection sees a track only once it has been committed, which makes the real end
    // of the transaction visible.
    RawDb other(QString::fromStdString(lib->path()));
    auto visible = [&] { return other.number("SELECT count(*) FROM tracks"); };

    lib->beginTransaction();
    lib->addTrack(makeTags("/outer1", "o1"));
    lib->beginTransaction();  // e.g. the settings save while a scan batch is open
    lib->addTrack(makeTags("/inner", "i"));
    QCOMPARE(lib->transactionDepth(), 2);
    // join waits for the thread, so the depth is read after its commit call has returned. The
    // transaction belongs to the thread that began it.
    std::thread([&] { lib->commitTransaction(); }).join();  // not that thread's transaction: ignored
    QCOMPARE(lib->transactionDepth(), 2);
    lib->commitTransaction();  // the inner commit must not end the outer batch
    QCOMPARE(lib->transactionDepth(), 1);
    QCOMPARE(visible(), qint64(0));
    lib->addTrack(makeTags("/outer2", "o2"));
    lib->commitTransaction();
    QCOMPARE(lib->transactionDepth(), 0);
    // outer1, inner and outer2 appear together with the last commit; before it the count was 0.
    QCOMPARE(visible(), qint64(3));

    lib->commitTransaction();  // unbalanced: ignored
    QCOMPARE(lib->transactionDepth(), 0);
    // A depth that had dropped below zero would upset later transactions. The setting is visible
    // to the other connection at once, so writes outside a transaction still commit by themselves.
    lib->setSetting("after", "x");
    QCOMPARE(other.scalar("SELECT value FROM app_settings WHERE key='after'"), QString("x"));

    // A batch still open when the library goes away is kept, not rolled back.
    lib->beginTransaction();
    lib->addTrack(makeTags("/unfinished", "u"));
    // Destroys the library with a transaction open. The count rises from 3 to 4, so closing
    // commits what was written.
    lib.reset();
    QCOMPARE(visible(), qint64(4));
}

QLN_TEST_MAIN(MediaLibraryTest)
#include "MediaLibraryTest.moc"
