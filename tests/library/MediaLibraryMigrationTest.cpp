// Upgrades of library files written by older layouts, built here by hand.
#include <QDir>

#include <memory>

#include "LibraryFixtures.h"
#include "library/MediaLibrary.h"
#include "support/TestMain.h"

using qln::MediaLibrary;
using qln::test::makeTags;
using qln::test::RawDb;
using qln::test::TestEnvironment;

namespace {

// The layouts a file may have been written with, oldest first; each adds to
// the one before it.
enum Layout {
    // The values must rise with age, because buildLayout tests them with >= so that a layout
    // receives its own step and the earlier ones. WithExtendedTags (2), for example, gets the
    // full-text index (1) but not the favourite columns (3). The number also names the directory
    // of a test row.
    FirstLayout,          // tracks without the extended tags, short favourites
    WithFullTextIndex,    // + tracks_fts and its triggers
    WithExtendedTags,     // + the fourteen later track columns
    WithFavoriteDetails,  // + the eleven later favourite columns, stream categories
    WithArtistReports,    // + artist_intel_profiles
    WithCategories,       // + library_categories (no parent_id), track_categories
    WithCategoryParents,  // + parent_id, still without the unique name index
};

// Writes the base tables, then the additions up to the chosen layout, and the rows last, so that
// from WithFullTextIndex on the insert trigger indexes them while in the first layout nothing
// does. The file must be new: the playlist entries name tracks 1 and 2 and playlist 1, which are
// the ids AUTOINCREMENT gives in empty tables. Results of exec are not looked at here, so callers
// check what was written.
void buildLayout(RawDb& db, int layout) {
    db.exec(R"(
        CREATE TABLE tracks (id INTEGER PRIMARY KEY AUTOINCREMENT, file_path TEXT UNIQUE NOT NULL,
            title TEXT, artist TEXT, album TEXT, genre TEXT, year INTEGER DEFAULT 0,
            track_number INTEGER DEFAULT 0, duration_ms INTEGER DEFAULT 0, bitrate_kbps INTEGER DEFAULT 0,
            sample_rate INTEGER DEFAULT 0, channels INTEGER DEFAULT 0, file_size INTEGER DEFAULT 0,
            format TEXT DEFAULT '', bpm REAL DEFAULT 0.0, key_sig TEXT DEFAULT '', rating INTEGER DEFAULT 0,
            play_count INTEGER DEFAULT 0, last_played TEXT DEFAULT '', has_art INTEGER DEFAULT 0,
            added_at TEXT DEFAULT (datetime('now')), modified_at TEXT DEFAULT (datetime('now')));
        CREATE TABLE playlists (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, description TEXT,
            created_at TEXT DEFAULT (datetime('now')), updated_at TEXT DEFAULT (datetime('now')));
        CREATE TABLE playlist_tracks (id INTEGER PRIMARY KEY AUTOINCREMENT,
            playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
            track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
            position INTEGER NOT NULL, added_at TEXT DEFAULT (datetime('now')));
        CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT);
        CREATE TABLE stream_favorites (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT UNIQUE NOT NULL,
            name TEXT, genre TEXT, bitrate_kbps INTEGER DEFAULT 0, added_at TEXT DEFAULT (datetime('now')));
    )");
    // With content=tracks the index keeps no copy of the text, so taking a row out needs the old
    // values again. That is why the update and delete triggers pass old.* to the 'delete' command;
    // with other values the old words would stay findable.
    if (layout >= WithFullTextIndex) {
        db.exec(R"(
            CREATE VIRTUAL TABLE tracks_fts USING fts5(title, artist, album, genre, content=tracks, content_rowid=id);
            CREATE TRIGGER tracks_ai AFTER INSERT ON tracks BEGIN
                INSERT INTO tracks_fts(rowid, title, artist, album, genre)
                VALUES (new.id, new.title, new.artist, new.album, new.genre); END;
            CREATE TRIGGER tracks_au AFTER UPDATE ON tracks BEGIN
                INSERT INTO tracks_fts(tracks_fts, rowid, title, artist, album, genre)
                VALUES ('delete', old.id, old.title, old.artist, old.album, old.genre);
                INSERT INTO tracks_fts(rowid, title, artist, album, genre)
                VALUES (new.id, new.title, new.artist, new.album, new.genre); END;
            CREATE TRIGGER tracks_ad AFTER DELETE ON tracks BEGIN
                INSERT INTO tracks_fts(tracks_fts, rowid, title, artist, album, genre)
                VALUES ('delete', old.id, old.title, old.artist, old.album, old.genre); END;
        )");
    }
    // Nine text columns, four integer ones and autodj_weight make fourteen. The weight stands
    // apart because its default is 50, not 0, and the upgrade test expects 50 for old rows
    // whichever way the column arrived.
    if (layout >= WithExtendedTags) {
        for (const char* column :
             {"album_artist", "composer", "comment", "label", "isrc", "copyright", "encoder", "language", "lyrics"})
            db.exec(QString("ALTER TABLE tracks ADD COLUMN %1 TEXT DEFAULT ''").arg(column));
        for (const char* column : {"disc_number", "compilation", "file_mtime", "autodj_skip_count"})
            db.exec(QString("ALTER TABLE tracks ADD COLUMN %1 INTEGER DEFAULT 0").arg(column));
        db.exec("ALTER TABLE tracks ADD COLUMN autodj_weight INTEGER DEFAULT 50");
    }
    // Six text columns, four integer ones and is_active make eleven.
    if (layout >= WithFavoriteDetails) {
        for (const char* column : {"description", "codec", "logo_url", "website_url", "last_played", "tags"})
            db.exec(QString("ALTER TABLE stream_favorites ADD COLUMN %1 TEXT DEFAULT ''").arg(column));
        for (const char* column : {"sample_rate", "play_count", "category_id", "sort_order"})
            db.exec(QString("ALTER TABLE stream_favorites ADD COLUMN %1 INTEGER DEFAULT 0").arg(column));
        // The favourite inserted further down names no is_active, so this default is what makes it
        // active.
        db.exec("ALTER TABLE stream_favorites ADD COLUMN is_active INTEGER DEFAULT 1");
        // 'Favorites' shares its name with a seed, and the name is UNIQUE here, so seeding has to
        // cope with a row that is already there. 'Mine' is the user's own; the upgrade test still
        // expects Uncategorized to be listed last.
        db.exec(
            "CREATE TABLE stream_categories (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE NOT NULL,"
            " color TEXT DEFAULT '', sort_order INTEGER DEFAULT 0, created_at TEXT DEFAULT (datetime('now')));"
            "INSERT INTO stream_categories (name, sort_order) VALUES ('Favorites', 0), ('Mine', 5);");
    }
    // Nothing here forbids two reports of one artist with the same version. The saved row takes
    // version 1 by default, and a later test adds a second such row to make the upgrade fail.
    if (layout >= WithArtistReports) {
        db.exec(
            "CREATE TABLE artist_intel_profiles (id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " artist_name TEXT NOT NULL, profile_text TEXT NOT NULL DEFAULT '',"
            " band_images_json TEXT NOT NULL DEFAULT '[]', discography_json TEXT NOT NULL DEFAULT '[]',"
            " generated_at TEXT NOT NULL DEFAULT (datetime('now')), ai_backend TEXT NOT NULL DEFAULT '',"
            " ai_model TEXT NOT NULL DEFAULT '', version INTEGER NOT NULL DEFAULT 1"
            " CHECK (version BETWEEN 1 AND 3), notes TEXT NOT NULL DEFAULT '');"
            "INSERT INTO artist_intel_profiles (artist_name, profile_text) VALUES ('Old Artist', 'saved');");
    }
    // The name is not unique in this layout, which is what allows the doubled categories below.
    // The primary key of track_categories does forbid a doubled link, so merging two categories
    // can collide when both hold the same track.
    if (layout >= WithCategories) {
        db.exec(
            "CREATE TABLE library_categories (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
            " type TEXT NOT NULL DEFAULT 'Custom', color TEXT NOT NULL DEFAULT '#5588CC',"
            " sort_order INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')));"
            "CREATE TABLE track_categories ("
            " track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,"
            " category_id INTEGER NOT NULL REFERENCES library_categories(id) ON DELETE CASCADE,"
            " assigned_at TEXT NOT NULL DEFAULT (datetime('now')), PRIMARY KEY (track_id, category_id));");
    }
    if (layout >= WithCategoryParents)
        db.exec("ALTER TABLE library_categories ADD COLUMN parent_id INTEGER DEFAULT NULL");

    // The user's data.
    db.exec(
        "INSERT INTO tracks (file_path, title, artist, album, genre, rating, play_count)"
        " VALUES ('/old/one.mp3', 'First Song', 'Old Band', 'Debut', 'Rock', 4, 9),"
        "        ('/old/two.mp3', 'Second Song', 'Old Band', 'Debut', 'Rock', 2, 1);"
        "INSERT INTO playlists (name) VALUES ('Morning');"
        "INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES (1, 2, 0), (1, 1, 1);"
        "INSERT INTO app_settings (key, value) VALUES ('audio/device', '3');"
        "INSERT INTO stream_favorites (url, name, genre, bitrate_kbps)"
        " VALUES ('http://old.example/stream', 'Old Radio', 'news', 64);");
    // Both names occur twice: Music as 1 and 4, Rock as 2 and 3. Track 1 is linked only to the
    // later copies, so its links must be moved, while track 2 is linked to both Rocks, so moving 3
    // to 2 would give it the same link twice.
    if (layout >= WithCategories) {
        db.exec(
            "INSERT INTO library_categories (id, name) VALUES (1, 'Music'), (2, 'Rock'), (3, 'Rock'),"
            " (4, 'Music');"
            "INSERT INTO track_categories (track_id, category_id) VALUES (1, 3), (2, 2), (2, 3), (1, 4);");
    }
}

// Returns null when the open fails, so callers can hand the pointer to QVERIFY. The library object
// and its error text are gone by then; a test that needs lastError must create the library itself.
std::unique_ptr<MediaLibrary> openAt(const QString& path) {
    auto lib = std::make_unique<MediaLibrary>(path.toStdString());
    return lib->open() ? std::move(lib) : nullptr;
}

// Every table's columns as a sorted set: an upgraded file has its added
// columns at the end, which no statement depends on.
QStringList columnSets(RawDb& db) {
    QStringList out;
    // Tables come in name order, so two lists can be compared entry by entry. The tables fts5
    // keeps for its index are listed in sqlite_master too and are compared like the rest.
    for (const QString& table : db.column("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
        QStringList columns = qln::test::tableColumns(db, table);
        columns.sort();
        out << table + ": " + columns.join(',');
    }
    return out;
}

// Joins row counts, the SQL of the schema and the fields of the tracks into one string, so that
// two states of a file compare with a single QCOMPARE. The full-text tables and SQLite's own are
// left out of the counts, but their schema entries are included. A track titled First Song with
// rating 5 and 9 plays contributes "First Song59".
QString contentDigest(RawDb& db) {
    QStringList parts;
    for (const QString& table : db.column("SELECT name FROM sqlite_master WHERE type='table'"
                                          " AND name NOT LIKE 'tracks_fts%' AND name NOT LIKE 'sqlite_%'"
                                          " ORDER BY name"))
        parts << table + "=" + db.scalar(QString("SELECT count(*) FROM %1").arg(table));
    parts << db.column("SELECT sql FROM sqlite_master ORDER BY name");
    parts << db.column("SELECT title || rating || play_count FROM tracks ORDER BY id");
    return parts.join('|');
}

}  // namespace

// Qt Test runs each private slot as a test and calls the slot with the _data suffix first for its
// rows. The tests compare upgraded files with a library created from nothing, whose schema
// initTestCase records, so the expected schema is not written out here and follows the library
// when its layout changes.
class MediaLibraryMigrationTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void upgradesEachOlderLayout_data();
    void upgradesEachOlderLayout();
    void duplicateCategoriesKeepTheirLinks();
    void inconsistentFullTextIndexIsRebuilt_data();
    void inconsistentFullTextIndexIsRebuilt();
    void deletedSeedComesBack();
    void failedUpgradeLeavesFileAsItWas_data();
    void failedUpgradeLeavesFileAsItWas();

private:
    // Type and name of each schema object in a new library, such as "trigger tracks_au". Filled
    // once by initTestCase and only read afterwards.
    QStringList currentSchema_;
    QStringList currentColumns_;
};

// Qt Test calls this before the first test and skips the others if it fails, so they can rely on
// both lists being filled.
void MediaLibraryMigrationTest::initTestCase() {
    const QString path = TestEnvironment::makeDir("current") + "/library.db";
    // The returned library is a temporary and is destroyed at the end of this statement, so it is
    // closed before the raw connection reads the file.
    QVERIFY(openAt(path));
    RawDb raw(path);
    currentSchema_ = qln::test::schemaObjects(raw);
    currentColumns_ = columnSets(raw);
    // Two spot checks that the reference is a complete one. With an empty list on both sides the
    // later comparisons would pass without showing anything.
    QVERIFY(currentSchema_.contains("trigger tracks_au"));
    QVERIFY(currentSchema_.contains("index idx_library_cat_name"));
}

// The casts matter: the column is declared as int, and QTest checks that the type streamed into a
// row is the declared one.
void MediaLibraryMigrationTest::upgradesEachOlderLayout_data() {
    QTest::addColumn<int>("layout");
    QTest::newRow("first layout") << int(FirstLayout);
    QTest::newRow("with full-text index") << int(WithFullTextIndex);
    QTest::newRow("with extended tags") << int(WithExtendedTags);
    QTest::newRow("with favourite details") << int(WithFavoriteDetails);
    QTest::newRow("with artist reports") << int(WithArtistReports);
    QTest::newRow("with categories") << int(WithCategories);
    QTest::newRow("with category parents") << int(WithCategoryParents);
}

// Builds an old file, opens it through the library and compares schema, rows and search with what
// a current library has. It then opens the file once more to show that a finished upgrade is not
// repeated.
void MediaLibraryMigrationTest::upgradesEachOlderLayout() {
    QFETCH(int, layout);
    const QString path = TestEnvironment::makeDir(QString("layout%1").arg(layout)) + "/library.db";
    {
        // The block closes the raw connection before the library opens the file, so the upgrade
        // does not meet a second connection.
        RawDb raw(path);
        buildLayout(raw, layout);
        // The first look at whether buildLayout worked, since it does not report a failed
        // statement itself.
        QCOMPARE(raw.number("SELECT count(*) FROM tracks"), qint64(2));
    }
    {
        auto lib = openAt(path);
        QVERIFY(lib);
        RawDb raw(path);
        // Names and columns are compared separately: this line finds a missing table, index or
        // trigger, the next one a missing or surplus column in a table that exists.
        QCOMPARE(qln::test::schemaObjects(raw), currentSchema_);
        QCOMPARE(columnSets(raw), currentColumns_);

        // The user's rows are all there, with the new columns at their defaults.
        const qln::TrackRecord one = lib->trackByPath("/old/one.mp3");
        QCOMPARE(one.title, std::string("First Song"));
        QCOMPARE(one.rating, 4);
        QCOMPARE(one.play_count, 9);
        QCOMPARE(one.autodj_weight, 50);
        QCOMPARE(one.lyrics, std::string());
        QCOMPARE(lib->playlistTracks(1).size(), size_t(2));
        QCOMPARE(lib->getSetting("audio/device", ""), std::string("3"));
        const qln::StreamFavorite fav = lib->streamFavoriteByUrl("http://old.example/stream");
        QCOMPARE(fav.name, std::string("Old Radio"));
        QVERIFY(fav.is_active);
        QCOMPARE(lib->streamCategories().back().name, std::string("Uncategorized"));
        // From WithCategories on, the four old rows shrink to Music and Rock. Music is also a
        // seed, so the other five seeds bring the total to 2 + 5 = 7. Older layouts have no
        // categories of their own and end with the six seeds.
        QCOMPARE(lib->libraryCategories().size(), size_t(layout >= WithCategories ? 7 : 6));
        if (layout >= WithArtistReports) QCOMPARE(lib->artistIntelCount("Old Artist"), 1);

        // Tracks written before the index existed are found, and rewriting
        // them keeps the index sound.
        QCOMPARE(lib->searchTracks("first", 10).size(), size_t(1));
        QCOMPARE(lib->searchTracks("old band", 10).size(), size_t(2));
        // A rating is not indexed text, but the write still updates a row of tracks and so fires
        // the update trigger; the delete below fires the other one. Both hand old values to the
        // index and would damage it if the upgrade had left it without these rows.
        lib->setTrackRating(one.id, 5);
        lib->deleteTrack(lib->trackByPath("/old/two.mp3").id);
        // Nothing is stored by this insert. A value in the column named after the table is a
        // command to fts5, and the statement fails if the index is found inconsistent.
        QVERIFY2(raw.exec("INSERT INTO tracks_fts(tracks_fts) VALUES('integrity-check')"), qPrintable(raw.lastError()));
        QCOMPARE(raw.scalar("PRAGMA integrity_check"), QString("ok"));
        QCOMPARE(raw.scalar("PRAGMA foreign_key_check"), QString());
    }
    // A second open changes nothing.
    QString before;
    {
        // Read after the library above is closed, so the digest covers the rating and the deletion
        // as well as the upgrade.
        RawDb raw(path);
        before = contentDigest(raw);
    }
    QVERIFY(openAt(path));
    RawDb raw(path);
    QCOMPARE(contentDigest(raw), before);
}

// Opens a file with doubled category names and checks that the lowest id of each name survives
// with the links of the others.
void MediaLibraryMigrationTest::duplicateCategoriesKeepTheirLinks() {
    const QString path = TestEnvironment::makeDir("duplicates") + "/library.db";
    {
        RawDb raw(path);
        buildLayout(raw, WithCategoryParents);
    }
    auto lib = openAt(path);
    QVERIFY(lib);
    RawDb raw(path);
    // The old rows hold ids 1 to 4 and AUTOINCREMENT goes on from there, so seeds added by the
    // upgrade have higher ids and the condition leaves them out.
    QCOMPARE(raw.column("SELECT id || ' ' || name FROM library_categories WHERE id <= 4 ORDER BY id"),
             QStringList({"1 Music", "2 Rock"}));
    // Links to the removed rows 3 and 4 moved to the surviving 2 and 1; the
    // one that track 2 already had is not doubled.
    QCOMPARE(raw.column("SELECT track_id || '-' || category_id FROM track_categories ORDER BY 1"),
             QStringList({"1-1", "1-2", "2-2"}));
    // Traced from the four old links: 1-3 becomes 1-2, 2-3 becomes 2-2 and merges with the
    // existing one, and 1-4 becomes 1-1. Rock therefore holds both tracks and Music only the
    // first.
    QCOMPARE(lib->tracksInCategory(2, "title").size(), size_t(2));
    QCOMPARE(lib->tracksInCategory(1, "title").size(), size_t(1));
    // SQLite refuses a unique index while two rows share a key, so the merge has to come before
    // this index is created.
    QCOMPARE(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name='idx_library_cat_name'"), QString("1"));
}

void MediaLibraryMigrationTest::inconsistentFullTextIndexIsRebuilt_data() {
    // The sql column holds the damage done to a good library; hidden is how many tracks a search
    // for "hidden" must find once the library has been opened again.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("hidden");
    // Rows that reached the table while its insert trigger was missing.
    QTest::newRow("rows added past the index")
        << "DROP TRIGGER tracks_ai;"
           "INSERT INTO tracks (file_path, title) VALUES ('/lost1', 'Hidden Gem'), ('/lost2', 'Hidden Two');"
        << 2;
    // A row deleted while its delete trigger was missing: the newest rows of
    // both still agree, only a count shows it.
    QTest::newRow("row deleted past the index")
        << "INSERT INTO tracks (file_path, title) VALUES ('/lost1', 'Hidden Gem'), ('/gone', 'Hidden Gone'),"
           " ('/lost2', 'Hidden Two');"
           "DROP TRIGGER tracks_ad; DELETE FROM tracks WHERE file_path = '/gone';"
        << 2;
}

// Damages the index behind the library's back, reopens the file and checks both the repaired
// content and the triggers.
void MediaLibraryMigrationTest::inconsistentFullTextIndexIsRebuilt() {
    QFETCH(QString, sql);
    QFETCH(int, hidden);
    const QString path = TestEnvironment::makeDir("fts") + "/library.db";
    {
        auto lib = openAt(path);
        QVERIFY(lib);
        // One properly indexed track, so the index is not empty when it falls out of step and the
        // repair must keep what was right.
        lib->addTrack(makeTags("/indexed", "Indexed Tune"));
    }
    {
        RawDb raw(path);
        QVERIFY(raw.exec(sql));
    }
    auto lib = openAt(path);
    QVERIFY(lib);
    QCOMPARE(lib->searchTracks("hidden", 10).size(), size_t(hidden));
    QCOMPARE(lib->searchTracks("indexed", 10).size(), size_t(1));
    // Retagging a track that had been missing takes its old words out of the index, which works
    // only if the repair put them in. One hidden track fewer must remain, so 2 becomes 1.
    const qint64 id = lib->trackByPath("/lost1").id;
    lib->updateTrackTags(id, makeTags("", "Found Gem"));
    QCOMPARE(lib->searchTracks("found", 10).size(), size_t(1));
    QCOMPARE(lib->searchTracks("hidden", 10).size(), size_t(hidden - 1));
    lib->addTrack(makeTags("/new", "Brand New"));  // the triggers are back
    QCOMPARE(lib->searchTracks("brand", 10).size(), size_t(1));
    lib->deleteTrack(lib->trackByPath("/new").id);
    QCOMPARE(lib->searchTracks("brand", 10).size(), size_t(0));
    RawDb raw(path);
    QVERIFY2(raw.exec("INSERT INTO tracks_fts(tracks_fts) VALUES('integrity-check')"), qPrintable(raw.lastError()));
}

// Seeds are filled in on every open of an existing file, not just at creation, so a seed category
// the user deletes returns the next time.
void MediaLibraryMigrationTest::deletedSeedComesBack() {
    const QString path = TestEnvironment::makeDir("seed") + "/library.db";
    {
        auto lib = openAt(path);
        QVERIFY(lib);
        for (const auto& c : lib->libraryCategories()) {
            if (c.name == "Jingles") lib->deleteLibraryCategory(c.id);
        }
        QCOMPARE(lib->libraryCategories().size(), size_t(5));
    }
    auto lib = openAt(path);
    QVERIFY(lib);
    const auto cats = lib->libraryCategories();
    QCOMPARE(cats.size(), size_t(6));
    // The restored row has a new id, yet it is back in fourth place behind Music, Station IDs and
    // Sweepers, because it gets its seed position 3 again along with its colour.
    QCOMPARE(cats[3].name, std::string("Jingles"));
    QCOMPARE(cats[3].color, std::string("#27AE60"));
    QCOMPARE(cats[3].sort_order, 3);
}

void MediaLibraryMigrationTest::failedUpgradeLeavesFileAsItWas_data() {
    QTest::addColumn<int>("layout");
    // The obstacle must leave the file readable and disturb just one step. The step column names
    // the step the error has to blame, which also shows that the steps before it went through.
    QTest::addColumn<QString>("obstacle");  // what makes a step fail
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("message");  // part of SQLite's (or our) reason
    QTest::addColumn<QString>("removal");  // takes the obstacle away again
    QTest::addColumn<bool>("wal");

    // Tables and indexes share one set of names in SQLite, so the index keeps the table from being
    // created. The settings row is lost with the dropped table, but the end of the test reads only
    // tracks.
    QTest::newRow("index named like a base table")
        << int(FirstLayout) << "DROP TABLE app_settings; CREATE INDEX app_settings ON tracks(genre);"
        << "base tables"
        << "there is already an index named app_settings"
        << "DROP INDEX app_settings;" << false;
    // The name is taken by an ordinary table, so a check by name alone would accept it and
    // searches would fail later. The library has to look at what the object is.
    QTest::newRow("plain table named like the full-text index")
        << int(FirstLayout) << "CREATE TABLE tracks_fts (title TEXT);"
        << "full-text index"
        << "is not the full-text index"
        << "DROP TABLE tracks_fts;" << false;
    // Fourteen columns are added to tracks before this step fails.
    QTest::newRow("table named like the AutoDJ index") << int(FirstLayout) << "CREATE TABLE idx_tracks_autodj (x);"
                                                       << "AutoDJ index"
                                                       << "there is already a table named idx_tracks_autodj"
                                                       << "DROP TABLE idx_tracks_autodj;" << false;
    // The journal mode is stored in the file, so this row starts the failing upgrade with a
    // write-ahead log instead of a rollback journal.
    QTest::newRow("the same, in WAL mode") << int(FirstLayout) << "CREATE TABLE idx_tracks_autodj (x);"
                                           << "AutoDJ index"
                                           << "there is already a table named idx_tracks_autodj"
                                           << "DROP TABLE idx_tracks_autodj;" << true;
    // This is the newest layout without a stream_categories table, so the view can take the name.
    QTest::newRow("view named like the stream categories")
        << int(WithExtendedTags) << "CREATE VIEW stream_categories AS SELECT 1 AS id, 'x' AS name;"
        << "stream categories"
        << "stream_categories because it is a view"
        << "DROP VIEW stream_categories;" << false;
    // Both reports have version 1 by default, so they clash once artist and version must be unique
    // together. Removing the row with id 2 leaves the original report.
    QTest::newRow("two reports with one version")
        << int(WithArtistReports)
        << "INSERT INTO artist_intel_profiles (artist_name, profile_text) VALUES ('Old Artist', 'again');"
        << "artist reports"
        << "UNIQUE constraint failed"
        << "DELETE FROM artist_intel_profiles WHERE id = 2;" << false;
    // library_categories does not exist yet in this layout, so the name is free for the view. The
    // step that creates the table is passed, and the failure comes when a column is to be added.
    QTest::newRow("view where the parent column goes")
        << int(WithArtistReports) << "CREATE VIEW library_categories AS SELECT 1 AS id, 'Music' AS name;"
        << "category parents"
        << "Cannot add a column to a view"
        << "DROP VIEW library_categories;" << false;
}

// An upgrade has to happen completely or not at all. The test makes one step fail, checks that the
// file is unchanged byte for byte, then removes the obstacle and upgrades the same file.
void MediaLibraryMigrationTest::failedUpgradeLeavesFileAsItWas() {
    QFETCH(int, layout);
    QFETCH(QString, obstacle);
    QFETCH(QString, step);
    QFETCH(QString, message);
    QFETCH(QString, removal);
    QFETCH(bool, wal);
    const QString dir = TestEnvironment::makeDir(QString("failed-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QString path = dir + "/library.db";
    {
        RawDb raw(path);
        buildLayout(raw, layout);
        QVERIFY2(raw.exec(obstacle), qPrintable(raw.lastError()));
        if (wal) QCOMPARE(raw.scalar("PRAGMA journal_mode=WAL"), QString("wal"));
    }
    // Taken after the raw connection is closed, because in WAL mode recent changes may sit in a
    // separate file until the last connection closes.
    const QByteArray before = qln::test::fileDigest(path);

    {
        // Created directly instead of through openAt, which would drop the library together with
        // the error text checked below.
        MediaLibrary lib(path.toStdString());
        QVERIFY(!lib.open());
        QVERIFY(!lib.isOpen());
        const QString error = QString::fromStdString(lib.lastError());
        QVERIFY2(error.contains(path) && error.contains("\"" + step + "\"") && error.contains(message),
                 qPrintable(error));
        QCOMPARE(lib.trackCount(), 0);  // an unopened library, not a half-upgraded one
    }
    // The library is destroyed by now, so writes made while closing would be noticed too. A switch
    // to WAL mode is recorded in the file's header, so a failed open must not leave that behind
    // either.
    QCOMPARE(qln::test::fileDigest(path), before);
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"library.db"});  // no journal left behind

    // Without the obstacle the same file upgrades with every row.
    {
        RawDb raw(path);
        QVERIFY2(raw.exec(removal), qPrintable(raw.lastError()));
    }
    // The same file now upgrades, which shows that the failed attempt left no half-finished step
    // in the way.
    auto lib = openAt(path);
    QVERIFY(lib);
    QCOMPARE(lib->trackByPath("/old/one.mp3").play_count, 9);
    QCOMPARE(lib->searchTracks("second", 10).size(), size_t(1));
    RawDb raw(path);
    QCOMPARE(qln::test::schemaObjects(raw), currentSchema_);
}

// Q_OBJECT is used in a source file here, so the moc output has to be included after the class;
// without it the meta-object code would be missing at link time.
QLN_TEST_MAIN(MediaLibraryMigrationTest)
#include "MediaLibraryMigrationTest.moc"
