// MediaLibrary: the tracks table and its full-text search.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <type_traits>
#include <unordered_map>
#include <variant>

#include "library/MediaLibrary.h"
#include "library/SqlStatement.h"

namespace qln {

namespace {

const std::string kTrackColumns =
    "id, file_path, title, artist, album, genre, year, track_number, duration_ms, bitrate_kbps, sample_rate, "
    "channels, file_size, format, bpm, key_sig, rating, play_count, last_played, has_art, added_at, album_artist, "
    "composer, comment, label, isrc, copyright, encoder, language, lyrics, disc_number, compilation, file_mtime, "
    "autodj_weight, autodj_skip_count";

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The search text as FTS5 phrases: every whitespace-separated word quoted
// (quotes inside doubled), the last one a prefix. Punctuation then splits
// words the way the tokenizer does instead of being read as query syntax.
std::string quotedMatch(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i >= text.size()) break;
        std::string word;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            if (text[i] == '"') word += '"';
            word += text[i++];
        }
        if (!out.empty()) out += ' ';
        out += '"' + word + '"';
    }
    if (!out.empty()) out += '*';
    return out;
}

// The tracks columns that a file's tags fill, shared by the insert and the
// tag update: each column is bound from its field of TrackTags.
using TagField = std::variant<std::string TrackTags::*, int32_t TrackTags::*, int64_t TrackTags::*, float TrackTags::*,
                              bool TrackTags::*>;

struct TagColumn {
    const char* name;
    TagField field;
};

const TagColumn kTagColumns[] = {
    {"title", &TrackTags::title},
    {"artist", &TrackTags::artist},
    {"album", &TrackTags::album},
    {"genre", &TrackTags::genre},
    {"year", &TrackTags::year},
    {"track_number", &TrackTags::track_number},
    {"duration_ms", &TrackTags::duration_ms},
    {"bitrate_kbps", &TrackTags::bitrate_kbps},
    {"sample_rate", &TrackTags::sample_rate},
    {"channels", &TrackTags::channels},
    {"file_size", &TrackTags::file_size},
    {"format", &TrackTags::format},
    {"bpm", &TrackTags::bpm},
    {"key_sig", &TrackTags::key_sig},
    {"has_art", &TrackTags::has_art},
    {"album_artist", &TrackTags::album_artist},
    {"composer", &TrackTags::composer},
    {"comment", &TrackTags::comment},
    {"label", &TrackTags::label},
    {"isrc", &TrackTags::isrc},
    {"copyright", &TrackTags::copyright},
    {"encoder", &TrackTags::encoder},
    {"language", &TrackTags::language},
    {"lyrics", &TrackTags::lyrics},
    {"disc_number", &TrackTags::disc_number},
    {"compilation", &TrackTags::compilation},
    {"file_mtime", &TrackTags::file_mtime},
};

// Binds every tag column from position first on; gives the next position.
int bindTags(SqlStatement& s, int first, const TrackTags& tags) {
    int index = first;
    for (const TagColumn& column : kTagColumns) {
        std::visit(
            [&](auto member) {
                const auto& value = tags.*member;
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, std::string>)
                    s.bindText(index, value);
                else if constexpr (std::is_same_v<Value, int64_t>)
                    s.bindInt64(index, value);
                else if constexpr (std::is_same_v<Value, float>)
                    s.bindDouble(index, value);
                else if constexpr (std::is_same_v<Value, bool>)
                    s.bindBool(index, value);
                else
                    s.bindInt(index, value);
            },
            column.field);
        ++index;
    }
    return index;
}

}  // namespace

std::string MediaLibrary::sanitizeOrderBy(const std::string& orderBy) {
    // Built once; C++ guarantees thread-safe initialisation of the static.
    static const std::array<std::string, 45> whitelist = {"id",
                                                          "file_path",
                                                          "title",
                                                          "artist",
                                                          "album_artist",
                                                          "album",
                                                          "genre",
                                                          "year",
                                                          "track_number",
                                                          "disc_number",
                                                          "duration_ms",
                                                          "bitrate_kbps",
                                                          "sample_rate",
                                                          "channels",
                                                          "format",
                                                          "file_size",
                                                          "file_mtime",
                                                          "bpm",
                                                          "key_sig",
                                                          "rating",
                                                          "autodj_weight",
                                                          "autodj_skip_count",
                                                          "play_count",
                                                          "last_played",
                                                          "title ASC",
                                                          "title DESC",
                                                          "artist ASC",
                                                          "artist DESC",
                                                          "album ASC",
                                                          "album DESC",
                                                          "year ASC",
                                                          "year DESC",
                                                          "play_count ASC",
                                                          "play_count DESC",
                                                          "rating ASC",
                                                          "rating DESC",
                                                          "last_played ASC",
                                                          "last_played DESC",
                                                          "bpm ASC",
                                                          "bpm DESC",
                                                          "file_mtime ASC",
                                                          "file_mtime DESC",
                                                          "duration_ms ASC",
                                                          "duration_ms DESC",
                                                          "artist, album, track_number"};
    const std::string lowered = lowerAscii(orderBy);
    for (const std::string& entry : whitelist) {
        if (lowerAscii(entry) == lowered) return orderBy;
    }
    return "title ASC";
}

TrackRecord MediaLibrary::trackFromRow(const SqlStatement& row) {
    TrackRecord t;
    readTrackRow(row, t);
    return t;
}

void MediaLibrary::readTrackRow(const SqlStatement& row, TrackRecord& t) {
    t.id = row.int64(0);
    t.file_path = row.text(1);
    t.title = row.text(2);
    t.artist = row.text(3);
    t.album = row.text(4);
    t.genre = row.text(5);
    t.year = row.int32(6);
    t.track_number = row.int32(7);
    t.duration_ms = row.int64(8);
    t.bitrate_kbps = row.int32(9);
    t.sample_rate = row.int32(10);
    t.channels = row.int32(11);
    t.file_size = row.int64(12);
    t.format = row.text(13);
    t.bpm = static_cast<float>(row.real(14));
    t.key_sig = row.text(15);
    t.rating = row.int32(16);
    t.play_count = row.int32(17);
    t.last_played = row.text(18);
    t.has_art = row.int32(19) != 0;
    t.added_at = row.text(20);
    t.album_artist = row.text(21);
    t.composer = row.text(22);
    t.comment = row.text(23);
    t.label = row.text(24);
    t.isrc = row.text(25);
    t.copyright = row.text(26);
    t.encoder = row.text(27);
    t.language = row.text(28);
    t.lyrics = row.text(29);
    t.disc_number = row.int32(30);
    t.compilation = row.int32(31) != 0;
    t.file_mtime = row.int64(32);
    t.autodj_weight = row.int32(33);
    t.autodj_skip_count = row.int32(34);
}

std::vector<TrackRecord> MediaLibrary::collectTracks(SqlStatement& statement) {
    std::vector<TrackRecord> tracks;
    if (!statement.valid()) return tracks;
    while (statement.step() == SQLITE_ROW) readTrackRow(statement, tracks.emplace_back());
    return tracks;
}

int64_t MediaLibrary::addTrack(const TrackTags& tags) {
    const auto lock = acquire();
    static const std::string sql = [] {
        std::string columns = "file_path";
        std::string values = "?";
        for (const TagColumn& column : kTagColumns) {
            columns += std::string(", ") + column.name;
            values += ", ?";
        }
        return "INSERT OR IGNORE INTO tracks (" + columns + ") VALUES (" + values + ")";
    }();
    SqlStatement s(prepare(sql));
    if (!s.valid()) return -1;
    s.bindText(1, tags.file_path);
    bindTags(s, 2, tags);
    if (!s.execute()) return -1;
    if (sqlite3_changes(db_) == 0) return 0;
    return sqlite3_last_insert_rowid(db_);
}

void MediaLibrary::updateTrackTags(int64_t id, const TrackTags& tags) {
    const auto lock = acquire();
    static const std::string sql = [] {
        std::string out = "UPDATE tracks SET ";
        for (const TagColumn& column : kTagColumns) out += std::string(column.name) + "=?, ";
        return out + "modified_at=datetime('now') WHERE id=?";
    }();
    SqlStatement s(prepare(sql));
    if (!s.valid()) return;
    const int next = bindTags(s, 1, tags);
    s.bindInt64(next, id);
    s.execute();
}

TrackRecord MediaLibrary::trackById(int64_t id) {
    const auto lock = acquire();
    static const std::string sql = "SELECT " + kTrackColumns + " FROM tracks t WHERE id = ?";
    SqlStatement s(prepare(sql));
    if (!s.valid()) return TrackRecord();
    s.bindInt64(1, id);
    return s.step() == SQLITE_ROW ? trackFromRow(s) : TrackRecord();
}

TrackRecord MediaLibrary::trackByPath(const std::string& filePath) {
    const auto lock = acquire();
    static const std::string sql = "SELECT " + kTrackColumns + " FROM tracks t WHERE file_path = ?";
    SqlStatement s(prepare(sql));
    if (!s.valid()) return TrackRecord();
    s.bindText(1, filePath);
    return s.step() == SQLITE_ROW ? trackFromRow(s) : TrackRecord();
}

namespace {

// Keys per IN list. A fixed count keeps one cached statement; the places a
// short last chunk leaves unbound stay NULL, which matches no row.
constexpr int kLookupChunk = 256;

void bindKey(SqlStatement& s, int index, int64_t id) {
    s.bindInt64(index, id);
}
void bindKey(SqlStatement& s, int index, const std::string& path) {
    s.bindText(index, path);
}
int64_t rowKey(const TrackRecord& t, int64_t*) {
    return t.id;
}
const std::string& rowKey(const TrackRecord& t, std::string*) {
    return t.file_path;
}

}  // namespace

template <typename Key>
std::vector<TrackRecord> MediaLibrary::tracksByKeys(const std::vector<Key>& keys, const char* column) {
    std::vector<TrackRecord> out;
    if (keys.empty()) return out;
    const auto lock = acquire();
    std::string sql = "SELECT " + kTrackColumns + " FROM tracks t WHERE " + column + " IN (?";
    for (int i = 1; i < kLookupChunk; ++i) sql += ",?";
    sql += ')';
    // Every distinct key once, then the answers laid out in the order asked.
    std::unordered_map<Key, TrackRecord> found;
    found.reserve(keys.size());
    for (size_t start = 0; start < keys.size(); start += kLookupChunk) {
        SqlStatement s(prepare(sql));
        if (!s.valid()) return out;
        const size_t end = std::min(keys.size(), start + kLookupChunk);
        for (size_t i = start; i < end; ++i) bindKey(s, int(i - start) + 1, keys[i]);
        while (s.step() == SQLITE_ROW) {
            TrackRecord track = trackFromRow(s);
            Key key = rowKey(track, static_cast<Key*>(nullptr));
            found.emplace(std::move(key), std::move(track));
        }
    }
    out.reserve(keys.size());
    std::unordered_map<Key, int> uses;
    for (const Key& key : keys) ++uses[key];
    for (const Key& key : keys) {
        const auto it = found.find(key);
        if (it == found.end()) continue;
        // The last use of a key takes the record; earlier ones copy it.
        if (--uses[key] == 0)
            out.push_back(std::move(it->second));
        else
            out.push_back(it->second);
    }
    return out;
}

std::vector<TrackRecord> MediaLibrary::tracksByIds(const std::vector<int64_t>& ids) {
    return tracksByKeys(ids, "id");
}

std::vector<TrackRecord> MediaLibrary::tracksByPaths(const std::vector<std::string>& filePaths) {
    return tracksByKeys(filePaths, "file_path");
}

int MediaLibrary::trackCount() {
    const auto lock = acquire();
    SqlStatement s(prepare("SELECT COUNT(*) FROM tracks"));
    if (!s.valid() || s.step() != SQLITE_ROW) return 0;
    return s.int32(0);
}

std::vector<TrackRecord> MediaLibrary::allTracks(const std::string& orderBy) {
    const auto lock = acquire();
    // Sized up front: growing a vector of large records while reading a big
    // library costs as much as the query.
    const int count = trackCount();
    SqlStatement s(prepare("SELECT " + kTrackColumns + " FROM tracks t ORDER BY " + sanitizeOrderBy(orderBy)));
    std::vector<TrackRecord> tracks;
    if (!s.valid()) return tracks;
    tracks.reserve(static_cast<size_t>(count));
    while (s.step() == SQLITE_ROW) readTrackRow(s, tracks.emplace_back());
    return tracks;
}

uint64_t MediaLibrary::tracksVersion() {
    const auto lock = acquire();
    SqlStatement s(prepare("PRAGMA data_version"));
    if (s.valid() && s.step() == SQLITE_ROW) {
        const int64_t version = s.int64(0);
        if (version != dataVersion_) {
            dataVersion_ = version;
            ++tracksVersion_;
        }
    }
    return tracksVersion_;
}

std::vector<TrackRecord> MediaLibrary::tracksInCategory(int64_t categoryId, const std::string& orderBy) {
    const auto lock = acquire();
    std::vector<TrackRecord> tracks;
    SqlStatement s(prepare(
        "SELECT t.id, t.file_path, t.title, t.artist, t.album_artist, t.album, t.genre, t.year, t.track_number, "
        "t.disc_number, t.duration_ms, t.bitrate_kbps, t.sample_rate, t.channels, t.format, t.file_size, "
        "t.file_mtime, t.bpm, t.key_sig, t.rating, t.autodj_weight, t.autodj_skip_count, t.play_count, "
        "t.last_played FROM tracks t JOIN track_categories tc ON tc.track_id = t.id WHERE tc.category_id = ? "
        "ORDER BY t." +
        sanitizeOrderBy(orderBy)));
    if (!s.valid()) return tracks;
    s.bindInt64(1, categoryId);
    while (s.step() == SQLITE_ROW) {
        TrackRecord t;
        t.id = s.int64(0);
        t.file_path = s.text(1);
        t.title = s.text(2);
        t.artist = s.text(3);
        t.album_artist = s.text(4);
        t.album = s.text(5);
        t.genre = s.text(6);
        t.year = s.int32(7);
        t.track_number = s.int32(8);
        t.disc_number = s.int32(9);
        t.duration_ms = s.int64(10);
        t.bitrate_kbps = s.int32(11);
        t.sample_rate = s.int32(12);
        t.channels = s.int32(13);
        t.format = s.text(14);
        t.file_size = s.int64(15);
        t.file_mtime = s.int64(16);
        t.bpm = static_cast<float>(s.real(17));
        t.key_sig = s.text(18);
        t.rating = s.int32(19);
        t.autodj_weight = s.int32(20);
        t.autodj_skip_count = s.int32(21);
        t.play_count = s.int32(22);
        t.last_played = s.text(23);
        tracks.push_back(std::move(t));
    }
    return tracks;
}

bool MediaLibrary::runSearch(const std::string& match, int limit, std::vector<TrackRecord>& out) {
    static const std::string sql = "SELECT " + kTrackColumns +
                                   " FROM tracks t WHERE id IN (  SELECT rowid FROM tracks_fts WHERE tracks_fts MATCH ?"
                                   "  ORDER BY rank LIMIT ?)";
    SqlStatement s(prepare(sql));
    if (!s.valid()) return false;
    s.bindText(1, match);
    s.bindInt(2, limit);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out.push_back(trackFromRow(s));
    return rc == SQLITE_DONE;
}

std::vector<TrackRecord> MediaLibrary::searchTracks(const std::string& query, int limit) {
    std::vector<TrackRecord> tracks;
    if (query.empty()) return tracks;
    const auto lock = acquire();
    // The text first goes as typed, so that FTS5 syntax (OR, NOT, "phrases",
    // column filters) works for those who use it. Text that is no valid query
    // (AC/DC, don't, R.E.M.) fails the step; it is then searched as plain
    // words rather than answered with nothing.
    if (runSearch(query + "*", limit, tracks)) return tracks;
    tracks.clear();
    const std::string quoted = quotedMatch(query);
    if (!quoted.empty() && !runSearch(quoted, limit, tracks)) tracks.clear();
    return tracks;
}

void MediaLibrary::recordTrackPlay(int64_t id) {
    const auto lock = acquire();
    SqlStatement s(
        prepare("UPDATE tracks SET play_count = play_count + 1, last_played = datetime('now') WHERE id = ?"));
    if (!s.valid()) return;
    s.bindInt64(1, id);
    countingPlay_ = true;
    s.execute();
    countingPlay_ = false;
}

void MediaLibrary::setTrackRating(int64_t id, int rating) {
    const auto lock = acquire();
    SqlStatement s(prepare("UPDATE tracks SET rating=? WHERE id=?"));
    if (!s.valid()) return;
    s.bindInt(1, rating);
    s.bindInt64(2, id);
    s.execute();
}

void MediaLibrary::setAutoDjWeight(int64_t id, int weight) {
    const auto lock = acquire();
    SqlStatement s(prepare("UPDATE tracks SET autodj_weight=? WHERE id=?"));
    if (!s.valid()) return;
    s.bindInt(1, std::clamp(weight, 0, 100));
    s.bindInt64(2, id);
    s.execute();
}

void MediaLibrary::deleteTrack(int64_t id) {
    const auto lock = acquire();
    SqlStatement s(prepare("DELETE FROM tracks WHERE id=?"));
    if (!s.valid()) return;
    s.bindInt64(1, id);
    s.execute();
}

}  // namespace qln
