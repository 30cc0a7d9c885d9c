// MediaLibrary: stream categories, stream favourites and saved artist reports.
#include <sqlite3.h>

#include "library/MediaLibrary.h"
#include "library/SqlStatement.h"

namespace qln {

namespace {

// Stores stream favourites, their categories and up to three reports per artist, and turns rows
// back into structs. The column lists here fix the order that streamFavoriteFromRow() and
// artistIntelFromRow() read by index, so a list and its reader must change together. Most writers
// alter rows under the lock and emit their change signal after releasing it; recordStreamPlay()
// stays silent. New reports go through insertArtistIntel(), which enforces the limit and picks the
// version.
const std::string kFavoriteColumns =
    "id, url, name, genre, bitrate_kbps, added_at, description, codec, sample_rate, logo_url, website_url, "
    "play_count, last_played, category_id, tags, sort_order, is_active";

const std::string kArtistIntelColumns =
    "id, artist_name, profile_text, band_images_json, discography_json, generated_at, ai_backend, ai_model, "
    "version, notes";

}  // namespace

// The statement must already stand on a row selected with kFavoriteColumns. Index 0 is id and 16
// is is_active; a column added in the middle shifts all later indexes.
StreamFavorite MediaLibrary::streamFavoriteFromRow(const SqlStatement& row) {
    StreamFavorite f;
    f.id = row.int64(0);
    f.url = row.text(1);
    f.name = row.text(2);
    f.genre = row.text(3);
    f.bitrate_kbps = row.int32(4);
    f.added_at = row.text(5);
    f.description = row.text(6);
    f.codec = row.text(7);
    f.sample_rate = row.int32(8);
    f.logo_url = row.text(9);
    f.website_url = row.text(10);
    f.play_count = row.int32(11);
    f.last_played = row.text(12);
    f.category_id = row.int64(13);
    f.tags = row.text(14);
    f.sort_order = row.int32(15);
    f.is_active = row.int32(16) != 0;
    return f;
}

ArtistIntelProfile MediaLibrary::artistIntelFromRow(const SqlStatement& row) {
    ArtistIntelProfile p;
    p.id = row.int64(0);
    p.artist_name = row.text(1);
    p.profile_text = row.text(2);
    // NULL becomes an empty JSON array, so users of both JSON fields have something to parse. A
    // stored empty string is passed on unchanged.
    p.band_images_json = row.isNull(3) ? "[]" : row.text(3);
    p.discography_json = row.isNull(4) ? "[]" : row.text(4);
    p.generated_at = row.text(5);
    p.ai_backend = row.text(6);
    p.ai_model = row.text(7);
    p.version = row.int32(8);
    p.notes = row.text(9);
    return p;
}

// The caller holds the lock and has bound all parameters. Stepping ends at the first result other
// than SQLITE_ROW, so an error midway returns the rows read so far, just like a normal end.
std::vector<StreamFavorite> MediaLibrary::collectFavorites(SqlStatement& statement) {
    std::vector<StreamFavorite> result;
    if (!statement.valid()) return result;
    while (statement.step() == SQLITE_ROW) result.push_back(streamFavoriteFromRow(statement));
    return result;
}

std::vector<StreamCategory> MediaLibrary::streamCategories() {
    const auto lock = acquire();
    std::vector<StreamCategory> result;
    SqlStatement s(
        prepare("SELECT id, name, color, sort_order, created_at FROM stream_categories"
                " ORDER BY sort_order, name"));
    if (!s.valid()) return result;
    // The values are positional: the SELECT order and the order StreamCategory expects must stay
    // in step.
    while (s.step() == SQLITE_ROW)
        result.push_back(StreamCategory{s.int64(0), s.text(1), s.text(2), s.int32(3), s.text(4)});
    return result;
}

// The id, added_at, play_count and last_played in f are not written; the table supplies them for a
// new row. Returns the new id, or 0 both on failure and when the insert was ignored as a conflict.
int64_t MediaLibrary::addStreamFavorite(const StreamFavorite& f) {
    int64_t id = 0;
    {
        const auto lock = acquire();
        SqlStatement s(
            prepare("INSERT OR IGNORE INTO stream_favorites (url, name, genre, bitrate_kbps, description, codec, "
                    "sample_rate,  logo_url, website_url, category_id, tags, sort_order, is_active) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        if (!s.valid()) return 0;
        s.bindText(1, f.url);
        s.bindText(2, f.name);
        s.bindText(3, f.genre);
        s.bindInt(4, f.bitrate_kbps);
        s.bindText(5, f.description);
        s.bindText(6, f.codec);
        s.bindInt(7, f.sample_rate);
        s.bindText(8, f.logo_url);
        s.bindText(9, f.website_url);
        s.bindInt64(10, f.category_id);
        s.bindText(11, f.tags);
        s.bindInt(12, f.sort_order);
        s.bindBool(13, f.is_active);
        // The change count is valid only for a statement that ran, hence the order of the two
        // tests. After an ignored insert the last rowid would still be that of an earlier one.
        if (!s.execute() || sqlite3_changes(db_) == 0) return 0;
        id = sqlite3_last_insert_rowid(db_);
    }
    emit streamFavoritesChanged();
    return id;
}

// The short form leaves the remaining columns, such as sort_order and is_active, to the table's
// defaults instead of those of a StreamFavorite. Its return values match the full form.
int64_t MediaLibrary::addStreamFavorite(const std::string& url, const std::string& name, const std::string& genre,
                                        int bitrateKbps) {
    int64_t id = 0;
    {
        const auto lock = acquire();
        SqlStatement s(
            prepare("INSERT OR IGNORE INTO stream_favorites (url, name, genre, bitrate_kbps) VALUES (?, ?, ?, ?)"));
        if (!s.valid()) return 0;
        s.bindText(1, url);
        s.bindText(2, name);
        s.bindText(3, genre);
        s.bindInt(4, bitrateKbps);
        if (!s.execute() || sqlite3_changes(db_) == 0) return 0;
        id = sqlite3_last_insert_rowid(db_);
    }
    emit streamFavoritesChanged();
    return id;
}

std::vector<StreamFavorite> MediaLibrary::streamFavorites() {
    const auto lock = acquire();
    SqlStatement s(prepare("SELECT " + kFavoriteColumns + " FROM stream_favorites ORDER BY sort_order, name"));
    // No check is needed before this call, since collectFavorites() tests the statement and there
    // is nothing to bind.
    return collectFavorites(s);
}

std::vector<StreamFavorite> MediaLibrary::searchStreamFavorites(const std::string& text) {
    // An empty text would make the pattern "%%", which matches any name that is not NULL, so it is
    // answered with no results before the lock is taken.
    if (text.empty()) return {};
    const auto lock = acquire();
    SqlStatement s(prepare("SELECT " + kFavoriteColumns +
                           " FROM stream_favorites WHERE name LIKE ? OR url LIKE ? OR genre LIKE ? OR tags LIKE ?"
                           " ORDER BY sort_order, name LIMIT 200"));
    if (!s.valid()) return {};
    const std::string pattern = "%" + text + "%";
    // The bound 4 must equal the number of LIKE placeholders. The terms are joined with OR, so a
    // NULL in one column does not stop a match in another.
    for (int i = 1; i <= 4; ++i) s.bindText(i, pattern);
    return collectFavorites(s);
}

// The url must match exactly. Without a match the result is a default-constructed StreamFavorite,
// not an error, so the caller has to tell the two apart by the contents.
StreamFavorite MediaLibrary::streamFavoriteByUrl(const std::string& url) {
    const auto lock = acquire();
    SqlStatement s(prepare("SELECT " + kFavoriteColumns + " FROM stream_favorites WHERE url = ?"));
    if (!s.valid()) return StreamFavorite();
    s.bindText(1, url);
    return s.step() == SQLITE_ROW ? streamFavoriteFromRow(s) : StreamFavorite();
}

std::vector<StreamFavorite> MediaLibrary::streamFavoritesInCategory(int64_t categoryId) {
    const auto lock = acquire();
    // In SQL, NULL equals nothing, so favourites whose category_id is NULL are returned for no
    // argument, 0 included.
    SqlStatement s(prepare("SELECT " + kFavoriteColumns +
                           " FROM stream_favorites WHERE category_id = ? ORDER BY sort_order, name"));
    if (!s.valid()) return {};
    s.bindInt64(1, categoryId);
    return collectFavorites(s);
}

// The row is chosen by the id argument; f.id is ignored. The url is not updated, nor are added_at,
// play_count and last_played, so changed values for them in f are dropped.
void MediaLibrary::updateStreamFavorite(int64_t id, const StreamFavorite& f) {
    {
        const auto lock = acquire();
        if (!db_) return;
        SqlStatement s(
            prepare("UPDATE stream_favorites SET name=?, genre=?, bitrate_kbps=?, description=?, codec=?, "
                    "sample_rate=?, logo_url=?, website_url=?, category_id=?, tags=?, sort_order=?, "
                    "is_active=? WHERE id=?"));
        if (s.valid()) {
            s.bindText(1, f.name);
            s.bindText(2, f.genre);
            s.bindInt(3, f.bitrate_kbps);
            s.bindText(4, f.description);
            s.bindText(5, f.codec);
            s.bindInt(6, f.sample_rate);
            s.bindText(7, f.logo_url);
            s.bindText(8, f.website_url);
            s.bindInt64(9, f.category_id);
            s.bindText(10, f.tags);
            s.bindInt(11, f.sort_order);
            s.bindBool(12, f.is_active);
            // The id takes the thirteenth placeholder, after the twelve in SET; a column added
            // there moves it.
            s.bindInt64(13, id);
            s.execute();
        }
    }
    emit streamFavoritesChanged();
}

void MediaLibrary::deleteStreamFavorite(int64_t id) {
    {
        const auto lock = acquire();
        if (!db_) return;
        SqlStatement s(prepare("DELETE FROM stream_favorites WHERE id = ?"));
        if (s.valid()) {
            s.bindInt64(1, id);
            s.execute();
        }
    }
    // Sent even if no row had this id; only a closed database skips it.
    emit streamFavoritesChanged();
}

void MediaLibrary::recordStreamPlay(int64_t id) {
    const auto lock = acquire();
    // The increment happens inside SQL, so no earlier read of the count can be written back stale.
    // A NULL play_count would stay NULL. No signal follows, so lists already loaded keep the old
    // count until they are read again.
    SqlStatement s(
        prepare("UPDATE stream_favorites SET play_count = play_count + 1, last_played = datetime('now') WHERE id = ?"));
    if (!s.valid()) return;
    s.bindInt64(1, id);
    s.execute();
}

// Takes no lock for its own queries: both callers hold it, so the count, the choice of version and
// the insert see the same rows. artistIntelCount() acquires it again, so acquire() must allow
// nesting on one thread.
int64_t MediaLibrary::insertArtistIntel(const ArtistIntelProfile& p) {
    if (artistIntelCount(p.artist_name) >= 3) return -1;
    // Indexed directly by version, 1 to 3; element 0 is unused.
    bool used[4] = {false, false, false, false};
    {
        SqlStatement versions(
            prepare("SELECT version FROM artist_intel_profiles WHERE artist_name = ? ORDER BY version ASC"));
        if (versions.valid()) {
            versions.bindText(1, p.artist_name);
            while (versions.step() == SQLITE_ROW) {
                const int v = versions.int32(0);
                if (v >= 1 && v <= 3) used[v] = true;
            }
        }
    }
    int version = 1;
    // Takes the lowest free version: with 1 and 3 stored, the new report becomes 2. Versions are
    // therefore slots, and a higher one is not necessarily newer. Fewer than three rows always
    // leave a slot free.
    for (int v = 1; v <= 3; ++v) {
        if (!used[v]) {
            version = v;
            break;
        }
    }
    // The time comes from SQLite in UTC and the version from the loop above; p.generated_at,
    // p.version and p.id are not used. That is why nine columns need only eight bindings.
    SqlStatement s(prepare(
        "INSERT INTO artist_intel_profiles (artist_name, profile_text, band_images_json, discography_json,  "
        "generated_at, ai_backend, ai_model, version, notes) VALUES (?,?,?,?,datetime('now'),?,?,?,?)"));
    if (!s.valid()) return -1;
    s.bindText(1, p.artist_name);
    s.bindText(2, p.profile_text);
    s.bindText(3, p.band_images_json);
    s.bindText(4, p.discography_json);
    s.bindText(5, p.ai_backend);
    s.bindText(6, p.ai_model);
    s.bindInt(7, version);
    s.bindText(8, p.notes);
    if (!s.execute()) return -1;
    return sqlite3_last_insert_rowid(db_);
}

// Returns -1 without a signal when the artist already has three reports. Nothing is overwritten
// here; replaceArtistIntel() is the way to swap one out.
int64_t MediaLibrary::saveArtistIntel(const ArtistIntelProfile& p) {
    int64_t id = -1;
    {
        const auto lock = acquire();
        if (!db_) return -1;
        id = insertArtistIntel(p);
        if (id < 0) return -1;
    }
    emit artistIntelChanged();
    return id;
}

// Deleting first is what makes room: with versions 1, 2 and 3 stored, removing 2 drops the count
// to two, and the new report takes slot 2. If oldId matches no row, the delete still succeeds and
// this becomes a plain insert under the same limit.
int64_t MediaLibrary::replaceArtistIntel(int64_t oldId, const ArtistIntelProfile& p) {
    int64_t id = -1;
    {
        const auto lock = acquire();
        // Inside the library's own transaction bookkeeping (the reads below
        // would otherwise commit a bare savepoint), with a savepoint that
        // undoes only this delete when the insert fails.
        if (!enterTransaction()) return -1;
        if (exec("SAVEPOINT replace_artist_intel;", "Cannot start the report replacement")) {
            SqlStatement s(prepare("DELETE FROM artist_intel_profiles WHERE id = ?"));
            if (s.valid()) {
                s.bindInt64(1, oldId);
                if (s.execute()) id = insertArtistIntel(p);
            }
            // ROLLBACK TO undoes the delete but leaves the savepoint open, so the RELEASE below is
            // needed after success and failure alike.
            if (id < 0) exec("ROLLBACK TO replace_artist_intel;", "Cannot undo the report replacement");
            exec("RELEASE replace_artist_intel;");
        }
        // Pairs with enterTransaction() on every path past it, including the one where the
        // savepoint could not be started.
        leaveTransaction();
    }
    if (id < 0) return -1;
    emit artistIntelChanged();
    return id;
}

std::vector<ArtistIntelProfile> MediaLibrary::artistIntelProfiles(const std::string& artistName) {
    const auto lock = acquire();
    std::vector<ArtistIntelProfile> result;
    SqlStatement s(prepare("SELECT " + kArtistIntelColumns +
                           " FROM artist_intel_profiles WHERE artist_name = ? ORDER BY version ASC"));
    if (!s.valid()) return result;
    s.bindText(1, artistName);
    while (s.step() == SQLITE_ROW) result.push_back(artistIntelFromRow(s));
    return result;
}

// Also gives 0 when the query cannot be prepared. insertArtistIntel() compares this number with
// its limit of three.
int MediaLibrary::artistIntelCount(const std::string& artistName) {
    const auto lock = acquire();
    SqlStatement s(prepare("SELECT COUNT(*) FROM artist_intel_profiles WHERE artist_name = ?"));
    if (!s.valid()) return 0;
    s.bindText(1, artistName);
    return s.step() == SQLITE_ROW ? s.int32(0) : 0;
}

std::vector<std::string> MediaLibrary::artistsWithIntel() {
    const auto lock = acquire();
    std::vector<std::string> result;
    SqlStatement s(prepare("SELECT DISTINCT artist_name FROM artist_intel_profiles"));
    if (!s.valid()) return result;
    while (s.step() == SQLITE_ROW) {
        // DISTINCT returns NULL as a value of its own, so rows without an artist name are skipped
        // here. The query sets no order, so callers must not rely on one.
        if (!s.isNull(0)) result.push_back(s.text(0));
    }
    return result;
}

void MediaLibrary::deleteArtistIntel(int64_t id) {
    {
        const auto lock = acquire();
        if (!db_) return;
        // Deleting a report frees its version, which a later save for the same artist can take
        // again.
        SqlStatement s(prepare("DELETE FROM artist_intel_profiles WHERE id = ?"));
        if (s.valid()) {
            s.bindInt64(1, id);
            s.execute();
        }
    }
    emit artistIntelChanged();
}

}  // namespace qln
