// MediaLibrary: the tracks table and its full-text search.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <type_traits>
#include <variant>

#include "library/MediaLibrary.h"
#include "library/SqlStatement.h"

namespace qln {

namespace {

// Reads and writes the tracks table through SQLite statements, and searches it through the
// tracks_fts index. Methods that prepare their own statement first take the lock from acquire(),
// while helpers such as runSearch and collectTracks take none, so locking is left to their
// callers. A read pairs a column list with a reader that picks values by position, so list and
// reader have to change together. File tags are written through kTagColumns, which supplies both
// the SQL text and the bindings of the insert and the update. Lookups by a list of ids or paths
// share tracksByKeys, which gives rows in the order of the keys.
const std::string kTrackColumns =
    "id, file_path, title, artist, album, genre, year, track_number, duration_ms, bitrate_kbps, sample_rate, "
    "channels, file_size, format, bpm, key_sig, rating, play_count, last_played, has_art, added_at, album_artist, "
    "composer, comment, label, isrc, copyright, encoder, language, lyrics, disc_number, compilation, file_mtime, "
    "autodj_weight, autodj_skip_count";
// Has to equal the number of names in kTrackColumns. tracksByKeys selects one more column after
// them and reads it at this index: the names fill positions 0 to 34, so the extra one is at 35.
constexpr int kTrackColumnCount = 35;

// What the play queue reads of a track (its rows, labels, play order and
// saved files), in the order readQueueRow reads them.
const std::string kQueueColumns = "t.id, t.file_path, t.title, t.artist, t.album, t.duration_ms";
// Same rule as kTrackColumnCount: six names at positions 0 to 5, so the key that tracksByKeys
// appends is read at 6.
constexpr int kQueueColumnCount = 6;

// The same columns named by the alias "t", for joins with tables that have
// columns of the same names (json_each has an "id").
std::string qualifiedTrackColumns() {
    // The first name has no separator before it, so it gets its prefix here and the loop handles
    // the rest.
    std::string out = "t." + kTrackColumns;
    // The insert goes right after ", ", and the next search starts 4 characters on, past ", t.":
    // "t.id, title, artist" becomes "t.id, t.title, artist", then "t.id, t.title, t.artist". This
    // relies on the list using exactly a comma and one space.
    for (size_t at = out.find(", "); at != std::string::npos; at = out.find(", ", at + 4)) out.insert(at + 2, "t.");
    return out;
}

// Changes A to Z and leaves other bytes alone, so the result does not depend on the locale and
// UTF-8 sequences stay intact.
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
    // For example, AC/DC don't becomes "AC/DC" "don't"*. Text made of whitespace alone gives an
    // empty string, which the caller has to check for before searching.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        // Trailing whitespace ends here; without this test it would add an empty phrase that takes
        // the prefix star from the last real word.
        if (i >= text.size()) break;
        std::string word;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            // FTS5 writes a quote inside a phrase as two quotes, so the word 7" turns into "7"""
            // once it is wrapped.
            if (text[i] == '"') word += '"';
            word += text[i++];
        }
        if (!out.empty()) out += ' ';
        out += '"' + word + '"';
    }
    // The star follows the closing quote of the last phrase; inside the quotes it would be
    // ordinary text and not a prefix mark.
    if (!out.empty()) out += '*';
    return out;
}

// The tracks columns that a file's tags fill, shared by the insert and the
// tag update: each column is bound from its field of TrackTags.
using TagField = std::variant<std::string TrackTags::*, int32_t TrackTags::*, int64_t TrackTags::*, float TrackTags::*,
                              bool TrackTags::*>;

// Ties a column name, pasted into SQL as it stands, to the TrackTags member bound for it. The
// variant holds a member pointer, not a value, so one constant table serves any TrackTags object.
struct TagColumn {
    const char* name;
    TagField field;
};

// The order here is free, because the SQL text and the bindings both walk this array. An entry
// added here joins the insert and the update at once, but is read back only if kTrackColumns and
// readTrackRow have it too. Rating, play count and AutoDJ values are left out, so rewriting tags
// does not reset them.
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
    // SQLite numbers parameters from 1. The insert starts at 2, after file_path, and the update at
    // 1; with 27 entries the update gets 28 back, the position of its id.
    int index = first;
    for (const TagColumn& column : kTagColumns) {
        // The visitor is instantiated once for each pointer type in TagField, and the constexpr
        // chain keeps just the bind call that fits. The last branch takes int32_t; a type newly
        // added to the variant would also land there unless it gets a branch of its own.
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

// ORDER BY terms cannot be bound as parameters, so the text is pasted into the statement, and this
// list decides what may get there. The whole string has to match an entry, ignoring ASCII case:
// "Title desc" matches "title DESC", while "genre DESC" or an empty string gives "title ASC". A
// new sort order needs its own entry here.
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
        // The caller's spelling is returned, not the entry's. The two differ at most in letter
        // case, which SQL ignores in column names and keywords.
        if (lowerAscii(entry) == lowered) return orderBy;
    }
    return "title ASC";
}

// Wraps readTrackRow for callers that want a record by value. The statement has to stand on a row
// selected with the kTrackColumns order.
TrackRecord MediaLibrary::trackFromRow(const SqlStatement& row) {
    TrackRecord t;
    readTrackRow(row, t);
    return t;
}

namespace {

// id, file_path, title, artist, album: the first five columns of both the
// whole record and the queue's fields.
void readLeadingColumns(const SqlStatement& row, TrackRecord& t) {
    // Column positions count from 0 here, unlike bind positions, which count from 1.
    t.id = row.int64(0);
    row.readText(1, t.file_path);
    row.readText(2, t.title);
    row.readText(3, t.artist);
    row.readText(4, t.album);
}

}  // namespace

// The numbers are positions in kTrackColumns. A column inserted in the middle of that list shifts
// each later index here, so appending at the end is the smaller change.
void MediaLibrary::readTrackRow(const SqlStatement& row, TrackRecord& t) {
    readLeadingColumns(row, t);
    row.readText(5, t.genre);
    t.year = row.int32(6);
    t.track_number = row.int32(7);
    t.duration_ms = row.int64(8);
    t.bitrate_kbps = row.int32(9);
    t.sample_rate = row.int32(10);
    t.channels = row.int32(11);
    t.file_size = row.int64(12);
    row.readText(13, t.format);
    t.bpm = static_cast<float>(row.real(14));
    row.readText(15, t.key_sig);
    t.rating = row.int32(16);
    t.play_count = row.int32(17);
    row.readText(18, t.last_played);
    t.has_art = row.int32(19) != 0;
    row.readText(20, t.added_at);
    row.readText(21, t.album_artist);
    row.readText(22, t.composer);
    row.readText(23, t.comment);
    row.readText(24, t.label);
    row.readText(25, t.isrc);
    row.readText(26, t.copyright);
    row.readText(27, t.encoder);
    row.readText(28, t.language);
    row.readText(29, t.lyrics);
    t.disc_number = row.int32(30);
    t.compilation = row.int32(31) != 0;
    t.file_mtime = row.int64(32);
    t.autodj_weight = row.int32(33);
    t.autodj_skip_count = row.int32(34);
}

// Fits kQueueColumns, where duration_ms is at 5; in the full list it is at 8. Other fields of the
// record are left as they were.
void MediaLibrary::readQueueRow(const SqlStatement& row, TrackRecord& t) {
    readLeadingColumns(row, t);
    t.duration_ms = row.int64(5);
}

// Fits the select built in allTrackRuleFields: id first, then the eight kFieldColumns in their
// order. Nothing else in the record is touched, so file_path and title, for example, keep what
// they held.
void MediaLibrary::readRuleRow(const SqlStatement& row, TrackRecord& t) {
    t.id = row.int64(0);
    row.readText(1, t.genre);
    row.readText(2, t.artist);
    t.year = row.int32(3);
    t.duration_ms = row.int64(4);
    t.bpm = static_cast<float>(row.real(5));
    t.rating = row.int32(6);
    t.play_count = row.int32(7);
    t.autodj_weight = row.int32(8);
}

// Expects a statement that selects the columns of kTrackColumns in that order, with its parameters
// already bound. A step that gives anything but a row ends the loop, so rows read before an error
// are still returned.
std::vector<TrackRecord> MediaLibrary::collectTracks(SqlStatement& statement) {
    std::vector<TrackRecord> tracks;
    if (!statement.valid()) return tracks;
    while (statement.step() == SQLITE_ROW) readTrackRow(statement, tracks.emplace_back());
    return tracks;
}

// Gives the new row's id, 0 when the insert was ignored because of a constraint conflict, and -1
// when the statement could not be prepared or run. Callers have to tell 0 from -1: the first means
// that nothing was added, the second that the call failed.
int64_t MediaLibrary::addTrack(const TrackTags& tags) {
    const auto lock = acquire();
    // Built on the first call from kTagColumns: 28 column names and 28 question marks, file_path
    // first. Being a local static, it is made once and then shared by later calls.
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
    // Both calls report on the connection's latest insert, so they have to stay under the same
    // lock as the execute. The change count is tested first because an ignored insert leaves the
    // last rowid at that of an earlier one.
    if (sqlite3_changes(db_) == 0) return 0;
    return sqlite3_last_insert_rowid(db_);
}

// Writes every column in kTagColumns, so an empty or zero field in tags replaces the stored value
// instead of keeping it. The path is not among them and stays as it is.
void MediaLibrary::updateTrackTags(int64_t id, const TrackTags& tags) {
    const auto lock = acquire();
    static const std::string sql = [] {
        std::string out = "UPDATE tracks SET ";
        // Each piece ends in a comma and a space, which is valid because modified_at always
        // follows as the last assignment.
        for (const TagColumn& column : kTagColumns) out += std::string(column.name) + "=?, ";
        return out + "modified_at=datetime('now') WHERE id=?";
    }();
    SqlStatement s(prepare(sql));
    if (!s.valid()) return;
    const int next = bindTags(s, 1, tags);
    // The id's place follows from the number of tag columns, so it is taken from bindTags and
    // stays right when kTagColumns grows.
    s.bindInt64(next, id);
    s.execute();
}

// An id with no row and a failed statement both give a default TrackRecord, so the caller cannot
// tell these cases apart.
TrackRecord MediaLibrary::trackById(int64_t id) {
    const auto lock = acquire();
    static const std::string sql = "SELECT " + kTrackColumns + " FROM tracks t WHERE id = ?";
    SqlStatement s(prepare(sql));
    if (!s.valid()) return TrackRecord();
    s.bindInt64(1, id);
    return s.step() == SQLITE_ROW ? trackFromRow(s) : TrackRecord();
}

// The path is compared as text by SQLite, so it has to be spelled as it was stored. A miss gives a
// default record, as in trackById.
TrackRecord MediaLibrary::trackByPath(const std::string& filePath) {
    const auto lock = acquire();
    static const std::string sql = "SELECT " + kTrackColumns + " FROM tracks t WHERE file_path = ?";
    SqlStatement s(prepare(sql));
    if (!s.valid()) return TrackRecord();
    s.bindText(1, filePath);
    return s.step() == SQLITE_ROW ? trackFromRow(s) : TrackRecord();
}

namespace {

// The keys as one JSON array, so that one statement answers the whole list.
void appendJsonKey(std::string& out, int64_t id) {
    // Ids go in as bare JSON numbers, so json_each yields integers to compare with the id column;
    // the overload for paths yields text.
    out += std::to_string(id);
}
void appendJsonKey(std::string& out, const std::string& path) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    // Runs of plain characters are copied whole; only quotes, backslashes
    // and control characters are escaped.
    size_t plain = 0;
    // For C:\a the run C: is copied when the backslash is met, the backslash is written twice, and
    // a follows from the last append. Bytes from 0x80 up count as plain, so UTF-8 text passes
    // through unchanged.
    for (size_t i = 0; i < path.size(); ++i) {
        const auto u = static_cast<unsigned char>(path[i]);
        if (u >= 0x20 && u != '"' && u != '\\') continue;
        out.append(path, plain, i - plain);
        plain = i + 1;
        if (u < 0x20) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += '\\';
            out += static_cast<char>(u);
        }
    }
    out.append(path, plain, std::string::npos);
    out += '"';
}

// Limits the memory reserved before any row is found, not the number of keys or results; the
// vectors still grow past it.
constexpr size_t kReserveAtMost = 10000;

// The longest int64_t, -9223372036854775808, takes 20 characters, and a comma makes 21.
size_t jsonKeySize(int64_t) {
    return 21;
}
// Two quotes and a comma on top of the path. Escapes can make the text longer; the size is used
// only for a reserve, so the string then simply grows.
size_t jsonKeySize(const std::string& path) {
    return path.size() + 3;
}

}  // namespace

// One statement for any number of keys: the keys' JSON array drives the
// loop (CROSS JOIN keeps it outermost), so the rows come in the order
// asked, a repeated key gives its row again and an unknown one nothing.
// The records are read straight into the result, with no reordering pass.
template <typename Key>
std::vector<TrackRecord> MediaLibrary::tracksByKeys(const std::vector<Key>& keys, const char* column,
                                                    const std::string& columns, int columnCount,
                                                    void (*read)(const SqlStatement&, TrackRecord&)) {
    // The names in column and columns are pasted into the SQL, so they have to be constants of the
    // program and not outside text; just the keys are bound. The reader may use positions below
    // columnCount, since the next one holds the key's place in the list.
    std::vector<TrackRecord> out;
    if (keys.empty()) return out;
    // Two characters for the brackets. The array is built before the lock is taken, so other
    // threads do not wait for that work.
    size_t size = 2;
    for (const Key& key : keys) size += jsonKeySize(key);
    std::string json;
    json.reserve(size);
    json += '[';
    for (const Key& key : keys) {
        // A length of 1 means that just the opening bracket is there, so the first key gets no
        // comma. Ids 7, 3, 7 give [7,3,7].
        if (json.size() > 1) json += ',';
        appendJsonKey(json, key);
    }
    json += ']';
    const auto lock = acquire();
    SqlStatement s(prepare("SELECT " + columns + ", k.key FROM json_each(?) AS k CROSS JOIN tracks AS t ON t." +
                           column + " = k.value"));
    if (!s.valid()) return out;
    s.bindText(1, json);
    // Room for the answers up front, within reason: a huge list of keys
    // (a drop of megabytes of ids) may find nothing.
    const size_t expected = std::min(keys.size(), kReserveAtMost);
    out.reserve(expected);
    std::vector<int64_t> asked;
    asked.reserve(expected);
    bool inOrder = true;
    while (s.step() == SQLITE_ROW) {
        read(s, out.emplace_back());
        // For an array, json_each gives the element's index from 0 as its key. With ids 7, 3, 7
        // the rows carry 0, 1 and 2; if 3 is unknown they carry 0 and 2, which is still in order.
        const int64_t at = s.int64(columnCount);
        if (!asked.empty() && at < asked.back()) inOrder = false;
        asked.push_back(at);
    }
    // The nested loop gives the array's order; should a future planner
    // choose otherwise, the rows are put back in it here.
    if (!inOrder) {
        // Sorts positions first, so that each large record is moved once. Places 2, 0, 1 in asked
        // give index 1, 2, 0, and the records are then moved out in that order. The sort is
        // stable, so rows for the same key keep the order they were read in.
        std::vector<size_t> index(out.size());
        for (size_t i = 0; i < index.size(); ++i) index[i] = i;
        std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) { return asked[a] < asked[b]; });
        std::vector<TrackRecord> sorted;
        sorted.reserve(out.size());
        for (const size_t i : index) sorted.push_back(std::move(out[i]));
        out = std::move(sorted);
    }
    return out;
}

namespace {

// Built on first use, so the comma scan runs once and not at each lookup.
const std::string& allQualifiedColumns() {
    static const std::string columns = qualifiedTrackColumns();
    return columns;
}

}  // namespace

std::vector<TrackRecord> MediaLibrary::tracksByIds(const std::vector<int64_t>& ids) {
    return tracksByKeys(ids, "id", allQualifiedColumns(), kTrackColumnCount, &MediaLibrary::readTrackRow);
}

std::vector<TrackRecord> MediaLibrary::tracksByPaths(const std::vector<std::string>& filePaths) {
    return tracksByKeys(filePaths, "file_path", allQualifiedColumns(), kTrackColumnCount, &MediaLibrary::readTrackRow);
}

// The join gives one record for each playlist entry: a track listed twice comes twice, and an
// entry whose track has no row is dropped. Only the fields of kQueueColumns are filled.
std::vector<TrackRecord> MediaLibrary::playlistQueueFields(int64_t playlistId) {
    std::vector<TrackRecord> tracks;
    const auto lock = acquire();
    SqlStatement s(prepare("SELECT " + kQueueColumns +
                           " FROM tracks t JOIN playlist_tracks pt ON t.id = pt.track_id WHERE pt.playlist_id = ?"
                           " ORDER BY pt.position"));
    if (!s.valid()) return tracks;
    s.bindInt64(1, playlistId);
    while (s.step() == SQLITE_ROW) {
        tracks.emplace_back();
        readQueueRow(s, tracks.back());
    }
    return tracks;
}

// Same order and repeat rules as tracksByIds, but with six columns read instead of 35; the other
// fields keep their defaults.
std::vector<TrackRecord> MediaLibrary::queueFieldsByIds(const std::vector<int64_t>& ids) {
    return tracksByKeys(ids, "id", kQueueColumns, kQueueColumnCount, &MediaLibrary::readQueueRow);
}

std::vector<TrackRecord> MediaLibrary::queueFieldsByPaths(const std::vector<std::string>& filePaths) {
    return tracksByKeys(filePaths, "file_path", kQueueColumns, kQueueColumnCount, &MediaLibrary::readQueueRow);
}

// Gives 0 for an empty table and also when the query fails.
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

// Refills the caller's vector in place, so records and their string buffers can be reused from one
// call to the next. Bit 0 of fields asks for genre and bit 7 for autodj_weight, in kFieldColumns
// order; id is always read.
void MediaLibrary::allTrackRuleFields(const std::string& orderBy, std::vector<TrackRecord>& out, unsigned fields) {
    const auto lock = acquire();
    // An empty order means no sorting at all here, while allTracks would fall back to title ASC.
    const std::string order = orderBy.empty() ? std::string() : " ORDER BY " + sanitizeOrderBy(orderBy);
    // A field not asked for is a NULL in its place: the columns keep their
    // positions for readRuleRow, and SQLite decodes nothing for it.
    static const char* const kFieldColumns[] = {"genre", "artist", "year",       "duration_ms",
                                                "bpm",   "rating", "play_count", "autodj_weight"};
    std::string columns = "id";
    // With fields 5 (bits 0 and 2) the list is id, genre, NULL, year, followed by five more NULLs.
    for (unsigned bit = 0; bit < 8; ++bit)
        columns += (fields & (1u << bit)) ? std::string(", ") + kFieldColumns[bit] : std::string(", NULL");
    SqlStatement s(prepare("SELECT " + columns + " FROM tracks t" + order));
    size_t rows = 0;
    if (s.valid()) {
        while (s.step() == SQLITE_ROW) {
            // Grows only when the records left from the previous call are used up.
            if (rows == out.size()) out.emplace_back();
            TrackRecord& t = out[rows++];
            // Only the fields read below are ever set in these records.
            readRuleRow(s, t);
        }
    }
    // Cuts off leftovers when there are fewer rows than last time. After a failed prepare rows is
    // still 0, so the vector ends up empty and does not show old data.
    out.resize(rows);
}

// Gives a counter to compare with an earlier result, to learn whether data read before may be out
// of date. SQLite changes data_version when another connection commits, not for commits on this
// one, so this query notices just the outside changes.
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

// Uses its own column order, not that of kTrackColumns, so readTrackRow cannot read these rows.
// Fields not selected, such as composer, lyrics and has_art, keep their defaults.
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

// Appends to out and takes no lock, so the caller holds it. True means that the search ran to its
// end, even with no match; false means that it could not be prepared or that a step failed, and
// out may then hold some rows.
bool MediaLibrary::runSearch(const std::string& match, int limit, std::vector<TrackRecord>& out) {
    // The inner query ranks the matches and applies the limit, so rank decides which tracks are
    // kept when there are more than limit.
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

// Blank text gives an empty result. A valid query that matches nothing is final too: the second
// search runs after a failure, not after an empty answer.
std::vector<TrackRecord> MediaLibrary::searchTracks(const std::string& query, int limit) {
    std::vector<TrackRecord> tracks;
    if (query.empty()) return tracks;
    const auto lock = acquire();
    // The text first goes as typed, so that FTS5 syntax (OR, NOT, "phrases",
    // column filters) works for those who use it. Text that is no valid query
    // (AC/DC, don't, R.E.M.) fails the step; it is then searched as plain
    // words rather than answered with nothing.
    if (runSearch(query + "*", limit, tracks)) return tracks;
    // A step can fail after some rows were added, and these would otherwise stay in front of the
    // second search's results.
    tracks.clear();
    const std::string quoted = quotedMatch(query);
    // For AC/DC the second try is "AC/DC"*. If that fails as well, partial rows are dropped, so
    // the caller gets a complete answer or an empty one.
    if (!quoted.empty() && !runSearch(quoted, limit, tracks)) tracks.clear();
    return tracks;
}

// The count is raised inside SQL, so no older value read by a caller can overwrite a newer one.
// The time is stored as UTC text.
void MediaLibrary::recordTrackPlay(int64_t id) {
    const auto lock = acquire();
    SqlStatement s(
        prepare("UPDATE tracks SET play_count = play_count + 1, last_played = datetime('now') WHERE id = ?"));
    if (!s.valid()) return;
    s.bindInt64(1, id);
    // True just while this update runs, set and cleared under the lock. The early return stands
    // before it, so a failed prepare cannot leave it on.
    countingPlay_ = true;
    s.execute();
    countingPlay_ = false;
}

// An id with no row changes nothing, and nothing is reported back.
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
    // Keeps the stored weight within 0 to 100: 150 is saved as 100 and -5 as 0.
    s.bindInt(1, std::clamp(weight, 0, 100));
    s.bindInt64(2, id);
    s.execute();
}

// Deleting an id that has no row does nothing, so repeating the call is harmless.
void MediaLibrary::deleteTrack(int64_t id) {
    const auto lock = acquire();
    SqlStatement s(prepare("DELETE FROM tracks WHERE id=?"));
    if (!s.valid()) return;
    s.bindInt64(1, id);
    s.execute();
}

}  // namespace qln
