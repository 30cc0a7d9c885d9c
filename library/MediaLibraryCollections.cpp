// MediaLibrary: playlists and library categories.
#include <sqlite3.h>

#include "library/MediaLibrary.h"
#include "library/SqlStatement.h"

namespace qln {

namespace {

// Keeps playlists, their entries and the library categories in SQLite tables. The methods take the
// library lock through acquire(), prepare a statement, bind parameters numbered from 1 and read
// result columns numbered from 0. The playlist methods emit no signal, so a caller refreshes its
// own view; the category writers emit libraryCategoriesChanged() once their locked block has
// closed. A statement that cannot be prepared ends in -1, an empty result or a silent return.
const std::string kPrefixedTrackColumns =
    "t.id, t.file_path, t.title, t.artist, t.album, t.genre, t.year, t.track_number, t.duration_ms, "
    "t.bitrate_kbps, t.sample_rate, t.channels, t.file_size, t.format, t.bpm, t.key_sig, t.rating, t.play_count, "
    "t.last_played, t.has_art, t.added_at, t.album_artist, t.composer, t.comment, t.label, t.isrc, t.copyright, "
    "t.encoder, t.language, t.lyrics, t.disc_number, t.compilation, t.file_mtime, t.autodj_weight, "
    "t.autodj_skip_count";

}  // namespace

int64_t MediaLibrary::createPlaylist(const std::string& name, const std::string& description) {
    const auto lock = acquire();
    SqlStatement s(prepare("INSERT INTO playlists (name, description) VALUES (?, ?)"));
    if (!s.valid()) return -1;
    s.bindText(1, name);
    s.bindText(2, description);
    if (!s.execute()) return -1;
    // SQLite keeps the last rowid per connection, so it is read under the same lock as the insert,
    // before another insert through db_ can replace it.
    return sqlite3_last_insert_rowid(db_);
}

std::vector<PlaylistInfo> MediaLibrary::playlists() {
    const auto lock = acquire();
    std::vector<PlaylistInfo> result;
    // Only id and name are read; the number of tracks comes separately from playlistTrackCounts().
    SqlStatement s(prepare("SELECT id, name FROM playlists ORDER BY name"));
    if (!s.valid()) return result;
    while (s.step() == SQLITE_ROW) result.push_back(PlaylistInfo{s.int64(0), s.text(1)});
    return result;
}

void MediaLibrary::renamePlaylist(int64_t id, const std::string& name) {
    const auto lock = acquire();
    // SQLite's datetime('now') gives UTC, so updated_at is not local time. An unknown id changes
    // no row, and the caller is not told.
    SqlStatement s(prepare("UPDATE playlists SET name=?, updated_at=datetime('now') WHERE id=?"));
    if (!s.valid()) return;
    s.bindText(1, name);
    s.bindInt64(2, id);
    s.execute();
}

void MediaLibrary::deletePlaylist(int64_t id) {
    const auto lock = acquire();
    // The statement itself names only the playlists row; clearPlaylist() is the call that deletes
    // the entries.
    SqlStatement s(prepare("DELETE FROM playlists WHERE id=?"));
    if (!s.valid()) return;
    s.bindInt64(1, id);
    s.execute();
}

std::vector<TrackRecord> MediaLibrary::playlistTracks(int64_t playlistId) {
    const auto lock = acquire();
    // The t. prefix keeps the column names unambiguous once playlist_tracks is joined in. The
    // inner join leaves out entries whose track row is gone, and a track entered at two positions
    // is returned twice.
    SqlStatement s(prepare("SELECT " + kPrefixedTrackColumns +
                           " FROM tracks t JOIN playlist_tracks pt ON t.id = pt.track_id WHERE pt.playlist_id = ?"
                           " ORDER BY pt.position"));
    if (!s.valid()) return {};
    s.bindInt64(1, playlistId);
    return collectTracks(s);
}

// A negative position means "append"; any other value is stored as given, and the entries already
// there are not shifted to make room. The look-up and the insert share one lock, so two appends
// through this object cannot pick the same position.
void MediaLibrary::addTrackToPlaylist(int64_t playlistId, int64_t trackId, int position) {
    const auto lock = acquire();
    if (!db_) return;
    if (position < 0) {
        // For an empty playlist MAX gives NULL, COALESCE turns it into -1 and the first entry
        // lands at 0. With positions 0, 1 and 4 the next one is 5: gaps are not filled.
        SqlStatement next(prepare("SELECT COALESCE(MAX(position), -1) FROM playlist_tracks WHERE playlist_id=?"));
        if (next.valid()) {
            next.bindInt64(1, playlistId);
            position = next.step() == SQLITE_ROW ? next.int32(0) + 1 : 0;
        }
    }
    SqlStatement s(prepare("INSERT INTO playlist_tracks (playlist_id, track_id, position) VALUES (?, ?, ?)"));
    if (!s.valid()) return;
    s.bindInt64(1, playlistId);
    s.bindInt64(2, trackId);
    s.bindInt(3, position);
    s.execute();
}

// Entries are addressed by stored position, not by track, so one of two entries for the same track
// can be removed. Later entries keep their positions: taking 1 out of 0, 1, 2 leaves 0 and 2. From
// then on a stored position can differ from the index in the list playlistTracks() returns.
void MediaLibrary::removePlaylistEntry(int64_t playlistId, int position) {
    const auto lock = acquire();
    SqlStatement s(prepare("DELETE FROM playlist_tracks WHERE playlist_id=? AND position=?"));
    if (!s.valid()) return;
    s.bindInt64(1, playlistId);
    s.bindInt(2, position);
    s.execute();
}

void MediaLibrary::clearPlaylist(int64_t playlistId) {
    const auto lock = acquire();
    SqlStatement s(prepare("DELETE FROM playlist_tracks WHERE playlist_id=?"));
    if (!s.valid()) return;
    s.bindInt64(1, playlistId);
    s.execute();
}

// A playlist without a countable entry forms no group and so has no key in the map; the caller
// must read a missing key as 0.
std::unordered_map<int64_t, int> MediaLibrary::playlistTrackCounts() {
    const auto lock = acquire();
    std::unordered_map<int64_t, int> counts;
    // Joined as playlistTracks() joins, so a count always matches the list.
    SqlStatement s(
        prepare("SELECT pt.playlist_id, COUNT(*) FROM playlist_tracks pt JOIN tracks t ON t.id = pt.track_id"
                " GROUP BY pt.playlist_id"));
    if (!s.valid()) return counts;
    while (s.step() == SQLITE_ROW) counts[s.int64(0)] = s.int32(1);
    return counts;
}

// Returns the new id, 0 when a top-level insert was ignored as a conflict, or -1 when the
// statement could not be prepared or run. Only a row really inserted leads to the signal.
int64_t MediaLibrary::addLibraryCategory(const std::string& name, const std::string& type, const std::string& color,
                                         int64_t parentId) {
    int64_t id = -1;
    {
        const auto lock = acquire();
        // A parent id of 0 or less means no parent. The column is then left out of the insert, and
        // libraryCategories() reports a NULL parent as 0 again.
        const bool topLevel = parentId <= 0;
        // Only the top-level form has OR IGNORE; a conflict while adding a child is an error and
        // takes the -1 path.
        SqlStatement s(
            prepare(topLevel ? "INSERT OR IGNORE INTO library_categories (name, type, color) VALUES (?, ?, ?)"
                             : "INSERT INTO library_categories (name, type, color, parent_id) VALUES (?, ?, ?, ?)"));
        if (!s.valid()) return -1;
        s.bindText(1, name);
        s.bindText(2, type);
        s.bindText(3, color);
        if (!topLevel) s.bindInt64(4, parentId);
        if (!s.execute()) return -1;
        // This must come before the rowid is read: an ignored insert leaves the connection's last
        // rowid at that of some earlier insert.
        if (sqlite3_changes(db_) == 0) return 0;
        id = sqlite3_last_insert_rowid(db_);
    }
    emit libraryCategoriesChanged();
    return id;
}

std::vector<LibraryCategory> MediaLibrary::libraryCategories() {
    const auto lock = acquire();
    std::vector<LibraryCategory> result;
    // The LEFT JOIN keeps categories without tracks, and COUNT(tc.track_id) skips their NULL, so
    // they show 0 and not 1. Only tracks assigned directly are counted, not those of child
    // categories.
    SqlStatement s(prepare(
        "SELECT lc.id, lc.name, lc.type, lc.color, lc.sort_order, lc.created_at, COUNT(tc.track_id) AS track_count,"
        " COALESCE(lc.parent_id, 0) AS parent_id FROM library_categories lc"
        " LEFT JOIN track_categories tc ON tc.category_id = lc.id GROUP BY lc.id ORDER BY lc.sort_order, lc.name"));
    if (!s.valid()) return result;
    while (s.step() == SQLITE_ROW) {
        LibraryCategory c;
        c.id = s.int64(0);
        c.name = s.text(1);
        c.type = s.text(2);
        c.color = s.text(3);
        c.sort_order = s.int32(4);
        c.created_at = s.text(5);
        c.track_count = s.int32(6);
        c.parent_id = s.int64(7);
        result.push_back(std::move(c));
    }
    return result;
}

void MediaLibrary::renameLibraryCategory(int64_t id, const std::string& name) {
    {
        const auto lock = acquire();
        // This return leaves the whole method, so without a database no signal is sent either.
        if (!db_) return;
        SqlStatement s(prepare("UPDATE library_categories SET name = ? WHERE id = ?"));
        if (s.valid()) {
            s.bindText(1, name);
            s.bindInt64(2, id);
            s.execute();
        }
    }
    // Sent after the lock taken here is released, and also when the id matched no row.
    emit libraryCategoriesChanged();
}

void MediaLibrary::setLibraryCategoryColor(int64_t id, const std::string& color) {
    {
        const auto lock = acquire();
        if (!db_) return;
        SqlStatement s(prepare("UPDATE library_categories SET color = ? WHERE id = ?"));
        if (s.valid()) {
            s.bindText(1, color);
            s.bindInt64(2, id);
            s.execute();
        }
    }
    emit libraryCategoriesChanged();
}

void MediaLibrary::deleteLibraryCategory(int64_t id) {
    {
        const auto lock = acquire();
        if (!db_) return;
        // Only the category row is named here; track_categories and child categories are not
        // touched by this statement.
        SqlStatement s(prepare("DELETE FROM library_categories WHERE id = ?"));
        if (s.valid()) {
            s.bindInt64(1, id);
            s.execute();
        }
    }
    emit libraryCategoriesChanged();
}

void MediaLibrary::assignTrackCategory(int64_t trackId, int64_t categoryId) {
    {
        const auto lock = acquire();
        if (!db_) return;
        // With OR IGNORE, a pair that breaks a uniqueness rule of the table is dropped without an
        // error, so assigning twice does no harm.
        SqlStatement s(prepare("INSERT OR IGNORE INTO track_categories (track_id, category_id) VALUES (?, ?)"));
        if (s.valid()) {
            s.bindInt64(1, trackId);
            s.bindInt64(2, categoryId);
            s.execute();
        }
    }
    // Assignments change the track_count that libraryCategories() reports, so listeners of the
    // category list are told as well.
    emit libraryCategoriesChanged();
}

}  // namespace qln
