#include "library/LibrarySchema.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace qln {

namespace {

const char* const kBaseSchema = R"sql(
CREATE TABLE IF NOT EXISTS tracks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_path TEXT UNIQUE NOT NULL,
    title TEXT,
    artist TEXT,
    album TEXT,
    genre TEXT,
    year INTEGER DEFAULT 0,
    track_number INTEGER DEFAULT 0,
    duration_ms INTEGER DEFAULT 0,
    bitrate_kbps INTEGER DEFAULT 0,
    sample_rate INTEGER DEFAULT 0,
    channels INTEGER DEFAULT 0,
    file_size INTEGER DEFAULT 0,
    format TEXT DEFAULT '',
    bpm REAL DEFAULT 0.0,
    key_sig TEXT DEFAULT '',
    rating INTEGER DEFAULT 0,
    play_count INTEGER DEFAULT 0,
    last_played TEXT DEFAULT '',
    has_art INTEGER DEFAULT 0,
    added_at TEXT DEFAULT (datetime('now')),
    modified_at TEXT DEFAULT (datetime('now')),
    album_artist TEXT DEFAULT '',
    composer TEXT DEFAULT '',
    comment TEXT DEFAULT '',
    label TEXT DEFAULT '',
    isrc TEXT DEFAULT '',
    copyright TEXT DEFAULT '',
    encoder TEXT DEFAULT '',
    language TEXT DEFAULT '',
    lyrics TEXT DEFAULT '',
    disc_number INTEGER DEFAULT 0,
    compilation INTEGER DEFAULT 0,
    file_mtime INTEGER DEFAULT 0,
    autodj_weight INTEGER DEFAULT 50,
    autodj_skip_count INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS playlists (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    description TEXT,
    created_at TEXT DEFAULT (datetime('now')),
    updated_at TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS playlist_tracks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    playlist_id INTEGER NOT NULL REFERENCES playlists(id) ON DELETE CASCADE,
    track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    added_at TEXT DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS app_settings (
    key TEXT PRIMARY KEY,
    value TEXT
);
CREATE TABLE IF NOT EXISTS stream_favorites (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    url TEXT UNIQUE NOT NULL,
    name TEXT,
    genre TEXT,
    bitrate_kbps INTEGER DEFAULT 0,
    added_at TEXT DEFAULT (datetime('now'))
);
)sql";

const char* const kFullTextTable =
    "CREATE VIRTUAL TABLE IF NOT EXISTS tracks_fts USING fts5("
    "  title, artist, album, genre,"
    "  content=tracks, content_rowid=id);";

const char* const kFullTextTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS tracks_ai AFTER INSERT ON tracks BEGIN
    INSERT INTO tracks_fts(rowid, title, artist, album, genre)
    VALUES (new.id, new.title, new.artist, new.album, new.genre);
END;
CREATE TRIGGER IF NOT EXISTS tracks_au AFTER UPDATE ON tracks BEGIN
    INSERT INTO tracks_fts(tracks_fts, rowid, title, artist, album, genre)
    VALUES ('delete', old.id, old.title, old.artist, old.album, old.genre);
    INSERT INTO tracks_fts(rowid, title, artist, album, genre)
    VALUES (new.id, new.title, new.artist, new.album, new.genre);
END;
CREATE TRIGGER IF NOT EXISTS tracks_ad AFTER DELETE ON tracks BEGIN
    INSERT INTO tracks_fts(tracks_fts, rowid, title, artist, album, genre)
    VALUES ('delete', old.id, old.title, old.artist, old.album, old.genre);
END;
)sql";

struct ColumnSpec {
    const char* name;
    const char* declaration;
};

// Columns that older layouts lack, in the order they were introduced.
const ColumnSpec kTrackColumns[] = {
    {"album_artist", "TEXT DEFAULT ''"},
    {"composer", "TEXT DEFAULT ''"},
    {"comment", "TEXT DEFAULT ''"},
    {"label", "TEXT DEFAULT ''"},
    {"isrc", "TEXT DEFAULT ''"},
    {"copyright", "TEXT DEFAULT ''"},
    {"encoder", "TEXT DEFAULT ''"},
    {"language", "TEXT DEFAULT ''"},
    {"lyrics", "TEXT DEFAULT ''"},
    {"disc_number", "INTEGER DEFAULT 0"},
    {"compilation", "INTEGER DEFAULT 0"},
    {"file_mtime", "INTEGER DEFAULT 0"},
    {"autodj_weight", "INTEGER DEFAULT 50"},
    {"autodj_skip_count", "INTEGER DEFAULT 0"},
};

const ColumnSpec kFavoriteColumns[] = {
    {"description", "TEXT DEFAULT ''"},  {"codec", "TEXT DEFAULT ''"},         {"sample_rate", "INTEGER DEFAULT 0"},
    {"logo_url", "TEXT DEFAULT ''"},     {"website_url", "TEXT DEFAULT ''"},   {"play_count", "INTEGER DEFAULT 0"},
    {"last_played", "TEXT DEFAULT ''"},  {"category_id", "INTEGER DEFAULT 0"}, {"tags", "TEXT DEFAULT ''"},
    {"sort_order", "INTEGER DEFAULT 0"}, {"is_active", "INTEGER DEFAULT 1"},
};

const char* const kStreamCategories = R"sql(
CREATE TABLE IF NOT EXISTS stream_categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT UNIQUE NOT NULL,
    color TEXT DEFAULT '',
    sort_order INTEGER DEFAULT 0,
    created_at TEXT DEFAULT (datetime('now'))
);
INSERT OR IGNORE INTO stream_categories (name, sort_order) VALUES ('Favorites', 0);
INSERT OR IGNORE INTO stream_categories (name, sort_order) VALUES ('Rock', 1);
INSERT OR IGNORE INTO stream_categories (name, sort_order) VALUES ('Jazz', 2);
INSERT OR IGNORE INTO stream_categories (name, sort_order) VALUES ('News/Talk', 3);
INSERT OR IGNORE INTO stream_categories (name, sort_order) VALUES ('Classical', 4);
INSERT OR IGNORE INTO stream_categories (name, sort_order) VALUES ('Uncategorized', 999);
)sql";

const char* const kArtistIntel = R"sql(
CREATE TABLE IF NOT EXISTS artist_intel_profiles (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    artist_name TEXT NOT NULL,
    profile_text TEXT NOT NULL DEFAULT '',
    band_images_json TEXT NOT NULL DEFAULT '[]',
    discography_json TEXT NOT NULL DEFAULT '[]',
    generated_at TEXT NOT NULL DEFAULT (datetime('now')),
    ai_backend TEXT NOT NULL DEFAULT '',
    ai_model TEXT NOT NULL DEFAULT '',
    version INTEGER NOT NULL DEFAULT 1 CHECK (version BETWEEN 1 AND 3),
    notes TEXT NOT NULL DEFAULT ''
);
)sql";

const char* const kLibraryCategories = R"sql(
CREATE TABLE IF NOT EXISTS library_categories (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    type TEXT NOT NULL DEFAULT 'Custom',
    color TEXT NOT NULL DEFAULT '#5588CC',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS track_categories (
    track_id INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
    category_id INTEGER NOT NULL REFERENCES library_categories(id) ON DELETE CASCADE,
    assigned_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (track_id, category_id)
);
)sql";

const char* const kLibraryCategorySeeds = R"sql(
INSERT OR IGNORE INTO library_categories (name, type, color, sort_order) VALUES ('Music', 'Music', '#4A90D9', 0);
INSERT OR IGNORE INTO library_categories (name, type, color, sort_order) VALUES ('Station IDs', 'Station IDs', '#E67E22', 1);
INSERT OR IGNORE INTO library_categories (name, type, color, sort_order) VALUES ('Sweepers', 'Sweepers', '#9B59B6', 2);
INSERT OR IGNORE INTO library_categories (name, type, color, sort_order) VALUES ('Jingles', 'Jingles', '#27AE60', 3);
INSERT OR IGNORE INTO library_categories (name, type, color, sort_order) VALUES ('Ads', 'Ads', '#E74C3C', 4);
INSERT OR IGNORE INTO library_categories (name, type, color, sort_order) VALUES ('Spoken Word', 'Spoken Word', '#1ABC9C', 5);
)sql";

// The steps of one upgrade run. Each step either completes or leaves its
// name and SQLite's message behind; nothing after a failed step runs.
class Upgrade {
public:
    explicit Upgrade(sqlite3* db) : db_(db) {}

    const std::string& error() const { return error_; }

    bool exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
        error_ = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return false;
    }

    // Runs a query binding up to two texts and reads the first row's integer
    // columns into values. Gives SQLITE_ROW, SQLITE_DONE (no row) or an error
    // code with error() set.
    int query(const char* sql, int64_t* values, int count, const char* first = nullptr, const char* second = nullptr) {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
        if (rc == SQLITE_OK) {
            if (first) sqlite3_bind_text(stmt, 1, first, -1, SQLITE_STATIC);
            if (second) sqlite3_bind_text(stmt, 2, second, -1, SQLITE_STATIC);
            rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW)
                for (int i = 0; i < count; ++i) values[i] = sqlite3_column_int64(stmt, i);
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) error_ = sqlite3_errmsg(db_);
        sqlite3_finalize(stmt);
        return rc;
    }

    bool addColumnIfMissing(const char* table, const ColumnSpec& column) {
        const int rc = query("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", nullptr, 0, table, column.name);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) return false;
        // Identifiers cannot be bound; these come from the tables above,
        // never from outside.
        const std::string sql =
            std::string("ALTER TABLE ") + table + " ADD COLUMN " + column.name + " " + column.declaration + ";";
        return exec(sql.c_str());
    }

    bool fullTextIndex() {
        int64_t existed = 0;
        const int rc = query("SELECT 1 FROM sqlite_master WHERE type='table' AND name='tracks_fts'", &existed, 1);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
        if (!exec(kFullTextTable)) return false;
        // CREATE ... IF NOT EXISTS passes over any table of that name; an
        // ordinary table there would make every later track write fail.
        int64_t isIndex = 0;
        if (query("SELECT 1 FROM sqlite_master WHERE type='table' AND name='tracks_fts'"
                  " AND sql LIKE 'CREATE VIRTUAL TABLE%fts5%'",
                  &isIndex, 1) != SQLITE_ROW) {
            if (error_.empty()) error_ = "a table named tracks_fts exists and is not the full-text index";
            return false;
        }
        fullTextExisted_ = rc == SQLITE_ROW;
        // Read before the next step makes any missing trigger.
        int64_t triggers = 0;
        if (query("SELECT count(*) FROM sqlite_master WHERE type='trigger' AND tbl_name='tracks'"
                  " AND name IN ('tracks_ai', 'tracks_au', 'tracks_ad')",
                  &triggers, 1) != SQLITE_ROW)
            return false;
        triggersExisted_ = triggers == 3;
        return true;
    }

    bool fullTextContents() {
        // The triggers only index rows written after the index exists. An
        // index created over a table that already holds tracks, or one that
        // lost step with its table, would miss rows in searches and make the
        // triggers delete entries it never had, so it is rebuilt.
        //
        // While all three triggers stood, every write to the table reached
        // the index in the same transaction, so only a look at the newest row
        // is needed: counting both tables reads the whole library at every
        // start. The full comparison runs when a trigger was missing, which
        // is when rows could have been written past the index.
        bool rebuild = false;
        if (!fullTextExisted_) {
            int64_t any = 0;
            const int rc = query("SELECT 1 FROM tracks LIMIT 1", &any, 1);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) return false;
            rebuild = rc == SQLITE_ROW;
        } else if (triggersExisted_) {
            int64_t newest[2] = {};
            if (query("SELECT (SELECT COALESCE(max(id), 0) FROM tracks),"
                      " (SELECT COALESCE(max(id), 0) FROM tracks_fts_docsize)",
                      newest, 2) != SQLITE_ROW)
                return false;
            rebuild = newest[0] != newest[1];
        } else {
            int64_t counts[4] = {};
            if (query("SELECT (SELECT count(*) FROM tracks), (SELECT count(*) FROM tracks_fts_docsize),"
                      " (SELECT COALESCE(max(id), 0) FROM tracks),"
                      " (SELECT COALESCE(max(id), 0) FROM tracks_fts_docsize)",
                      counts, 4) != SQLITE_ROW)
                return false;
            rebuild = counts[0] != counts[1] || counts[2] != counts[3];
        }
        if (!rebuild) return true;
        std::fprintf(stderr, "[MediaLibrary] Rebuilding the full-text index\n");
        return exec("INSERT INTO tracks_fts(tracks_fts) VALUES('rebuild');");
    }

private:
    sqlite3* db_;
    std::string error_;
    bool fullTextExisted_ = false;
    bool triggersExisted_ = false;
};

struct Step {
    const char* name;
    // The log line's label for the steps that have always reported their
    // own errors; null for the others.
    const char* logLabel;
    bool (*run)(Upgrade&);
};

// In the order they run; later steps rely on the earlier ones.
const Step kSteps[] = {
    {"base tables", "Schema error", [](Upgrade& u) { return u.exec(kBaseSchema); }},
    {"full-text index", "FTS5 error", [](Upgrade& u) { return u.fullTextIndex(); }},
    {"full-text triggers", "Trigger error", [](Upgrade& u) { return u.exec(kFullTextTriggers); }},
    {"full-text contents", "FTS5 error", [](Upgrade& u) { return u.fullTextContents(); }},
    {"track columns", nullptr,
     [](Upgrade& u) {
         for (const ColumnSpec& column : kTrackColumns) {
             if (!u.addColumnIfMissing("tracks", column)) return false;
         }
         return true;
     }},
    {"AutoDJ index", nullptr,
     [](Upgrade& u) {
         return u.exec(
             "CREATE INDEX IF NOT EXISTS idx_tracks_autodj ON tracks(autodj_weight DESC) WHERE autodj_weight > 0;");
     }},
    {"favourite columns", nullptr,
     [](Upgrade& u) {
         for (const ColumnSpec& column : kFavoriteColumns) {
             if (!u.addColumnIfMissing("stream_favorites", column)) return false;
         }
         return true;
     }},
    {"stream categories", nullptr, [](Upgrade& u) { return u.exec(kStreamCategories); }},
    {"favourite indexes", nullptr,
     [](Upgrade& u) {
         return u.exec(
             "CREATE INDEX IF NOT EXISTS idx_sf_category ON stream_favorites(category_id);"
             "CREATE INDEX IF NOT EXISTS idx_sf_play_count ON stream_favorites(play_count DESC);");
     }},
    {"artist reports", nullptr,
     [](Upgrade& u) {
         return u.exec(kArtistIntel) &&
                u.exec(
                    "CREATE UNIQUE INDEX IF NOT EXISTS idx_artist_intel_artist_version"
                    " ON artist_intel_profiles(artist_name, version);"
                    "CREATE INDEX IF NOT EXISTS idx_artist_intel_artist_name ON artist_intel_profiles(artist_name);");
     }},
    {"library categories", nullptr,
     [](Upgrade& u) {
         return u.exec(kLibraryCategories) &&
                u.exec("CREATE INDEX IF NOT EXISTS idx_track_categories_cat ON track_categories(category_id);");
     }},
    {"category parents", nullptr,
     [](Upgrade& u) {
         return u.addColumnIfMissing("library_categories", {"parent_id", "INTEGER DEFAULT NULL"});
     }},
    {"duplicate categories", nullptr,
     [](Upgrade& u) {
         // Of each name the row with the smallest id survives. Links to the
         // others move to it first, so that the user's assignments survive
         // the merge; a link the survivor already has is dropped as a
         // duplicate.
         return u.exec(
             "UPDATE OR IGNORE track_categories SET category_id = ("
             "  SELECT MIN(s.id) FROM library_categories s WHERE s.name = ("
             "    SELECT d.name FROM library_categories d WHERE d.id = track_categories.category_id))"
             " WHERE category_id IN (SELECT id FROM library_categories"
             "   WHERE id NOT IN (SELECT MIN(id) FROM library_categories GROUP BY name));"
             "DELETE FROM track_categories WHERE category_id IN (SELECT id FROM library_categories"
             "   WHERE id NOT IN (SELECT MIN(id) FROM library_categories GROUP BY name));"
             "DELETE FROM library_categories WHERE id NOT IN (SELECT MIN(id) FROM library_categories GROUP BY name);");
     }},
    {"category name index", nullptr,
     [](Upgrade& u) {
         return u.exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_library_cat_name ON library_categories(name);");
     }},
    {"category seeds", nullptr, [](Upgrade& u) { return u.exec(kLibraryCategorySeeds); }},
};

}  // namespace

bool LibrarySchema::apply(sqlite3* db, std::string& error) {
    // One write transaction: another process holding the file makes it fail
    // before anything changes, and an upgrade cut short (a failed step, a
    // crash) leaves the older layout intact for the next start.
    Upgrade upgrade(db);
    if (!upgrade.exec("BEGIN IMMEDIATE;")) {
        error = upgrade.error();
        return false;
    }
    for (const Step& step : kSteps) {
        if (step.run(upgrade)) continue;
        if (step.logLabel) std::fprintf(stderr, "[MediaLibrary] %s: %s\n", step.logLabel, upgrade.error().c_str());
        error = "the upgrade step \"" + std::string(step.name) + "\" failed: " + upgrade.error();
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        return false;
    }
    if (sqlite3_get_autocommit(db)) {
        error = "the upgrade's transaction ended early";
        return false;
    }
    if (!upgrade.exec("COMMIT;")) {
        error = upgrade.error();
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

}  // namespace qln
