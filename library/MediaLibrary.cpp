#include "library/MediaLibrary.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstdio>

#include "library/SqlStatement.h"
#include "platform/AppPaths.h"

namespace qln {

namespace {

// How long a statement waits for another process's lock before giving up.
constexpr int kBusyTimeoutMs = 2000;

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

}  // namespace

MediaLibrary::MediaLibrary(const std::string& path, QObject* parent) : QObject(parent), path_(path) {}

MediaLibrary::~MediaLibrary() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Writes made inside a transaction nobody committed (a batch cut short by
    // the exit) are kept rather than rolled back by the close.
    if (db_ && !sqlite3_get_autocommit(db_)) exec("COMMIT;", "COMMIT failed");
    closeConnection();
}

std::string MediaLibrary::defaultPath() {
    return AppPaths::file(QStringLiteral("library.db")).toStdString();
}

bool MediaLibrary::isOpen() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return db_ != nullptr;
}

std::string MediaLibrary::lastError() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return lastError_;
}

bool MediaLibrary::open() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (db_) return true;
    lastError_.clear();
    if (!openConnection()) return false;
    if (!applySchema()) return false;
    return true;
}

void MediaLibrary::failOpen(const std::string& message) {
    lastError_ = message;
    std::fprintf(stderr, "[MediaLibrary] %s\n", message.c_str());
    closeConnection();
}

void MediaLibrary::closeConnection() {
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    statements_.clear();
    transactionDepth_ = 0;
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

bool MediaLibrary::openConnection() {
    const QString path = QString::fromStdString(path_);
    QDir().mkpath(QFileInfo(path).absolutePath());

    // Every use of the connection and of its statements holds mutex_, so
    // SQLite's own per-call locking (serialized mode) would only add a lock
    // round-trip to each column read.
    const int rc =
        sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        std::fprintf(stderr, "[MediaLibrary] sqlite3_open failed: %s\n", message.c_str());
        lastError_ = "sqlite3_open failed: " + message;
        closeConnection();
        return false;
    }
    // SQLite silently falls back to read-only when it cannot write the file;
    // every later write would then fail one by one, so refuse the file here.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        failOpen("Cannot open " + path_ + ": the file is read-only; the library needs to write to it");
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);

    // Reading the schema is the first access to the file: a file that is not
    // a database, is damaged or is held exclusively by another process shows
    // here, before anything has been written to it.
    {
        sqlite3_stmt* probe = nullptr;
        int prc = sqlite3_prepare_v2(db_, "SELECT count(*) FROM sqlite_master", -1, &probe, nullptr);
        if (prc == SQLITE_OK) prc = sqlite3_step(probe);
        const std::string message = sqlite3_errmsg(db_);
        sqlite3_finalize(probe);
        if (prc != SQLITE_ROW) {
            failOpen("Cannot open " + path_ + ": " + message + "; the file was left untouched");
            return false;
        }
    }

    char* error = nullptr;
    if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        failOpen("Cannot open " + path_ + ": " + message + "; the file was left untouched");
        return false;
    }
    // WAL with NORMAL sync keeps every commit through a crash of the process;
    // only a power loss can take back the last commits, never the file's
    // integrity.
    exec("PRAGMA synchronous=NORMAL;");
    // Room for the hot part of a large library (about 32 MB) so that look-ups
    // by path during a scan are served from memory rather than by reads.
    exec("PRAGMA cache_size=-32768;");
    exec("PRAGMA foreign_keys=ON;");
    return true;
}

bool MediaLibrary::exec(const char* sql, const char* errorLabel) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK && errorLabel)
        std::fprintf(stderr, "[MediaLibrary] %s: %s\n", errorLabel, error ? error : sqlite3_errmsg(db_));
    sqlite3_free(error);
    return rc == SQLITE_OK;
}

bool MediaLibrary::applySchema() {
    // The whole upgrade runs as one write transaction: another process holding
    // the file makes it fail before anything changes, and an upgrade cut short
    // leaves the older layout intact for the next start.
    char* error = nullptr;
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        failOpen("Cannot open " + path_ + ": " + message + "; the file was left untouched");
        return false;
    }

    exec(kBaseSchema, "Schema error");

    bool ftsExisted = false;
    {
        SqlStatement check(prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name='tracks_fts'"));
        ftsExisted = check.valid() && check.step() == SQLITE_ROW;
    }
    exec(kFullTextTable, "FTS5 error");
    exec(kFullTextTriggers, "Trigger error");
    ensureFullTextIndex(ftsExisted);

    migrate();

    if (sqlite3_get_autocommit(db_) || !exec("COMMIT;")) {
        const std::string message = sqlite3_errmsg(db_);
        exec("ROLLBACK;");
        failOpen("Cannot prepare " + path_ + ": " + message + "; the file was left as it was");
        return false;
    }
    return true;
}

bool MediaLibrary::ensureFullTextIndex(bool tableExisted) {
    // The triggers only index rows written after the index exists. An index
    // created over a table that already holds tracks, or one that lost step
    // with its table, would miss rows in searches and make the triggers
    // delete entries it never had, so it is rebuilt from the table.
    bool rebuild = false;
    if (!tableExisted) {
        SqlStatement any(prepare("SELECT 1 FROM tracks LIMIT 1"));
        rebuild = any.valid() && any.step() == SQLITE_ROW;
    } else {
        SqlStatement counts(
            prepare("SELECT (SELECT count(*) FROM tracks), (SELECT count(*) FROM tracks_fts_docsize),"
                    " (SELECT COALESCE(max(id), 0) FROM tracks),"
                    " (SELECT COALESCE(max(id), 0) FROM tracks_fts_docsize)"));
        if (counts.valid() && counts.step() == SQLITE_ROW)
            rebuild = counts.int64(0) != counts.int64(1) || counts.int64(2) != counts.int64(3);
    }
    if (!rebuild) return true;
    std::fprintf(stderr, "[MediaLibrary] Rebuilding the full-text index\n");
    return exec("INSERT INTO tracks_fts(tracks_fts) VALUES('rebuild');", "FTS5 error");
}

bool MediaLibrary::columnExists(const char* table, const char* column) {
    SqlStatement info(prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?"));
    if (!info.valid()) return false;
    info.bindText(1, table);
    info.bindText(2, column);
    return info.step() == SQLITE_ROW;
}

void MediaLibrary::addColumnIfMissing(const char* table, const char* column, const char* declaration) {
    if (columnExists(table, column)) return;
    // Identifiers cannot be bound; these come from the tables above, never
    // from outside.
    const std::string sql = std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + declaration + ";";
    exec(sql.c_str(), "Migration error");
}

void MediaLibrary::mergeDuplicateLibraryCategories() {
    // Of each name the row with the smallest id survives. Links to the others
    // move to it first, so that the user's assignments survive the merge; a
    // link the survivor already has is dropped as a duplicate.
    exec(
        "UPDATE OR IGNORE track_categories SET category_id = ("
        "  SELECT MIN(s.id) FROM library_categories s WHERE s.name = ("
        "    SELECT d.name FROM library_categories d WHERE d.id = track_categories.category_id))"
        " WHERE category_id IN (SELECT id FROM library_categories"
        "   WHERE id NOT IN (SELECT MIN(id) FROM library_categories GROUP BY name));");
    exec(
        "DELETE FROM track_categories WHERE category_id IN (SELECT id FROM library_categories"
        "   WHERE id NOT IN (SELECT MIN(id) FROM library_categories GROUP BY name));");
    exec("DELETE FROM library_categories WHERE id NOT IN (SELECT MIN(id) FROM library_categories GROUP BY name);");
}

void MediaLibrary::migrate() {
    // Each step is idempotent, so a file of any earlier layout reaches the
    // current one and a current file is left unchanged.
    for (const ColumnSpec& column : kTrackColumns) addColumnIfMissing("tracks", column.name, column.declaration);
    exec("CREATE INDEX IF NOT EXISTS idx_tracks_autodj ON tracks(autodj_weight DESC) WHERE autodj_weight > 0;");

    for (const ColumnSpec& column : kFavoriteColumns)
        addColumnIfMissing("stream_favorites", column.name, column.declaration);

    exec(kStreamCategories);
    exec("CREATE INDEX IF NOT EXISTS idx_sf_category ON stream_favorites(category_id);");
    exec("CREATE INDEX IF NOT EXISTS idx_sf_play_count ON stream_favorites(play_count DESC);");

    exec(kArtistIntel);
    exec(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_artist_intel_artist_version"
        " ON artist_intel_profiles(artist_name, version);");
    exec("CREATE INDEX IF NOT EXISTS idx_artist_intel_artist_name ON artist_intel_profiles(artist_name);");

    exec(kLibraryCategories);
    exec("CREATE INDEX IF NOT EXISTS idx_track_categories_cat ON track_categories(category_id);");
    addColumnIfMissing("library_categories", "parent_id", "INTEGER DEFAULT NULL");

    mergeDuplicateLibraryCategories();
    exec("CREATE UNIQUE INDEX IF NOT EXISTS idx_library_cat_name ON library_categories(name);");
    exec(kLibraryCategorySeeds);
}

sqlite3_stmt* MediaLibrary::prepare(const std::string& sql) {
    if (!db_) return nullptr;
    auto found = statements_.find(sql);
    if (found != statements_.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    statements_.emplace(sql, stmt);
    return stmt;
}

void MediaLibrary::beginTransaction() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!db_) return;
    if (transactionDepth_ == 0) {
        // A transaction the file already holds (opened by a raw BEGIN) is
        // joined rather than answered with an error.
        if (sqlite3_get_autocommit(db_) && !exec("BEGIN;", "BEGIN failed")) return;
    }
    ++transactionDepth_;
}

void MediaLibrary::commitTransaction() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!db_ || transactionDepth_ == 0) return;
    if (--transactionDepth_ > 0) return;
    if (sqlite3_get_autocommit(db_)) return;  // SQLite ended it already (a failed statement rolled it back)
    // A failed COMMIT (another process busy past the time-out) leaves the
    // transaction open; the next begin joins it and the next commit retries,
    // so the batch is never thrown away.
    exec("COMMIT;", "COMMIT failed");
}

int MediaLibrary::transactionDepth() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return transactionDepth_;
}

}  // namespace qln
