#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "library/ArtistIntelProfile.h"
#include "library/LibraryCategory.h"
#include "library/PlaylistInfo.h"
#include "library/StreamCategory.h"
#include "library/StreamFavorite.h"
#include "library/TrackRecord.h"
#include "library/TrackTags.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qln {

class SqlStatement;

// The program's one persistent store: library.db, holding the tracks with
// their full-text index, playlists, categories, stream favourites, saved
// artist reports and every preference (app_settings rows).
//
// Threads: every public operation may be called from any thread (the GUI, the
// scan or re-tag worker, the worker pool's general lane). They share one
// SQLite connection and each holds the library-wide mutex for its whole run,
// so a row id read after an insert always belongs to that insert. Signals are
// emitted on the calling thread; callers outside the GUI thread get them
// through queued connections.
//
// A transaction belongs to the thread that opened it. A batch of writes goes
// in a LibraryTransaction, which holds the mutex for the whole batch: other
// threads wait for it to end and then write on their own, so their writes are
// never held in someone else's batch. Keep such batches short (do slow work
// such as reading tags before opening one).
//
// A file that cannot be opened as a writable database (not a database,
// read-only, locked by another process) or cannot be brought to the current
// layout (an upgrade step fails) makes open() fail with a message and is left
// as it was; the object then answers every call with an empty result.
class MediaLibrary : public QObject {
    Q_OBJECT

public:
    explicit MediaLibrary(const std::string& path, QObject* parent = nullptr);
    ~MediaLibrary() override;

    // library.db in the application directory, as UTF-8.
    static std::string defaultPath();

    bool open();
    // Opens a second, read-only connection to a library file that open()
    // has already brought up to date (no upgrade, nothing written), for
    // reading on a worker thread while the program's own object serves the
    // GUI: a large read there holds neither that object's mutex nor the
    // file's writers. False with lastError() set.
    bool openForReading();
    bool isOpen() const;
    const std::string& path() const { return path_; }
    // Why the last open() failed; empty after a successful one.
    std::string lastError() const;

    // Tracks.
    int64_t addTrack(const TrackTags& tags);
    void updateTrackTags(int64_t id, const TrackTags& tags);
    TrackRecord trackById(int64_t id);
    TrackRecord trackByPath(const std::string& filePath);
    // Many look-ups in one go (a drop, an imported playlist): the records in
    // the order asked, a duplicate as often as it is asked, an id or path with
    // no track left out. Far cheaper than one trackById/trackByPath per item.
    std::vector<TrackRecord> tracksByIds(const std::vector<int64_t>& ids);
    std::vector<TrackRecord> tracksByPaths(const std::vector<std::string>& filePaths);
    // The same look-ups reading only what the play queue shows and plays:
    // id, file_path, title, artist, album and duration_ms; every other field
    // is left at its default. Partial records: never hand them on as the
    // track (PlaylistModel keeps them marked and completes them by id).
    std::vector<TrackRecord> queueFieldsByIds(const std::vector<int64_t>& ids);
    std::vector<TrackRecord> queueFieldsByPaths(const std::vector<std::string>& filePaths);
    int trackCount();
    std::vector<TrackRecord> allTracks(const std::string& orderBy);
    // allTracks() reading only what playlist rules test: id, genre, artist,
    // year, duration_ms, bpm, rating, play_count and autodj_weight; every
    // other field is left at its default. Same rows, in that order (an empty
    // orderBy: in the table's own order, which is cheaper). Partial records:
    // for counting and choosing, never to hand on as the tracks. Read into
    // `out`, reusing its records and their strings' room, so a caller that
    // reads again and again (an estimate on every change) allocates nothing
    // after the first time.
    // `fields` narrows the read further to the rule fields named (and the
    // id): the others come back empty or 0, for a caller whose rules test
    // none of them.
    enum RuleField : unsigned {
        RuleGenre = 1u << 0,
        RuleArtist = 1u << 1,
        RuleYear = 1u << 2,
        RuleDuration = 1u << 3,
        RuleBpm = 1u << 4,
        RuleRating = 1u << 5,
        RulePlayCount = 1u << 6,
        RuleWeight = 1u << 7,
        AllRuleFields = (1u << 8) - 1,
    };
    void allTrackRuleFields(const std::string& orderBy, std::vector<TrackRecord>& out, unsigned fields = AllRuleFields);
    // Moves whenever what allTracks() returns may have changed other than in
    // play counts and last-played times: a track row written through this
    // object (added, re-tagged, rated, weighted, deleted, by any thread), a
    // rolled-back transaction, a commit by another connection or process, or
    // the file being opened. A reader that keeps a copy of the tracks (AutoDJ
    // on every track change) reloads it only when this has moved since.
    uint64_t tracksVersion();
    std::vector<TrackRecord> tracksInCategory(int64_t categoryId, const std::string& orderBy);
    std::vector<TrackRecord> searchTracks(const std::string& query, int limit);
    void recordTrackPlay(int64_t id);
    void setTrackRating(int64_t id, int rating);
    void setAutoDjWeight(int64_t id, int weight);
    void deleteTrack(int64_t id);

    // Playlists.
    int64_t createPlaylist(const std::string& name, const std::string& description);
    std::vector<PlaylistInfo> playlists();
    void renamePlaylist(int64_t id, const std::string& name);
    void deletePlaylist(int64_t id);
    std::vector<TrackRecord> playlistTracks(int64_t playlistId);
    // The same tracks with the queue's fields only (as queueFieldsByIds):
    // a saved playlist loaded into the queue.
    std::vector<TrackRecord> playlistQueueFields(int64_t playlistId);
    void addTrackToPlaylist(int64_t playlistId, int64_t trackId, int position);
    void removePlaylistEntry(int64_t playlistId, int position);
    // Every entry of the playlist, whatever its position, in one statement.
    void clearPlaylist(int64_t playlistId);
    // The number of entries of every playlist that has any, by playlist id,
    // in one grouped read (a panel listing playlists reads no track list).
    std::unordered_map<int64_t, int> playlistTrackCounts();

    // Library categories.
    int64_t addLibraryCategory(const std::string& name, const std::string& type, const std::string& color,
                               int64_t parentId);
    std::vector<LibraryCategory> libraryCategories();
    void renameLibraryCategory(int64_t id, const std::string& name);
    void setLibraryCategoryColor(int64_t id, const std::string& color);
    void deleteLibraryCategory(int64_t id);
    void assignTrackCategory(int64_t trackId, int64_t categoryId);

    // Stream categories and favourites.
    std::vector<StreamCategory> streamCategories();
    int64_t addStreamFavorite(const StreamFavorite& favorite);
    int64_t addStreamFavorite(const std::string& url, const std::string& name, const std::string& genre,
                              int bitrateKbps);
    std::vector<StreamFavorite> streamFavorites();
    std::vector<StreamFavorite> searchStreamFavorites(const std::string& text);
    StreamFavorite streamFavoriteByUrl(const std::string& url);
    std::vector<StreamFavorite> streamFavoritesInCategory(int64_t categoryId);
    void updateStreamFavorite(int64_t id, const StreamFavorite& favorite);
    void deleteStreamFavorite(int64_t id);
    void recordStreamPlay(int64_t id);

    // Artist-intel profiles.
    int64_t saveArtistIntel(const ArtistIntelProfile& profile);
    std::vector<ArtistIntelProfile> artistIntelProfiles(const std::string& artistName);
    int artistIntelCount(const std::string& artistName);
    std::vector<std::string> artistsWithIntel();
    void deleteArtistIntel(int64_t id);
    // Deletes the row `oldId` and saves `profile` (as saveArtistIntel does) in
    // one step: when the insert fails the old row stays and -1 is returned.
    // Emits artistIntelChanged once, after a successful replacement.
    int64_t replaceArtistIntel(int64_t oldId, const ArtistIntelProfile& profile);

    // Settings rows. Numbers go through the typed forms, which write and read
    // them with a point as decimal separator whatever the user's locale.
    std::string getSetting(const std::string& key, const std::string& defaultValue);
    // The row's text; nothing when the key has no row, its value is NULL or
    // the library is not open.
    std::optional<std::string> findSetting(const std::string& key);
    void setSetting(const std::string& key, const std::string& value);
    int64_t getSettingInt(const std::string& key, int64_t defaultValue);
    double getSettingDouble(const std::string& key, double defaultValue);
    bool getSettingBool(const std::string& key, bool defaultValue);
    void setSettingInt(const std::string& key, int64_t value);
    void setSettingDouble(const std::string& key, double value);
    void setSettingBool(const std::string& key, bool value);

    // The same grouping for callers that cannot hold a scoped object over
    // their writes (the settings save). The transaction is the calling
    // thread's: other threads' operations wait until it commits, and a
    // commit from another thread is ignored. Nested pairs on one thread only
    // count; the outermost commit ends the transaction. A transaction whose
    // thread has not used the library for two seconds is taken as abandoned
    // and committed by the next thread that needs the library, so a missed
    // commit neither blocks nor swallows anyone's later writes.
    void beginTransaction();
    void commitTransaction();
    // Nesting depth of the open transaction; 0 when none is open.
    int transactionDepth() const;

    // Folder scan and re-tag (MediaLibraryScan.cpp). One worker thread at a
    // time: a start while one runs is dropped. Call from the thread that owns
    // the library (the GUI thread); every signal but scanStarted arrives there
    // through its event loop. Tags are read outside the library mutex and
    // written in short batches, so the window's own writes never wait long.
    // Extensions with or without the dot, in any case.
    void startScan(const std::vector<std::string>& folders, const std::vector<std::string>& audioExtensions);
    void startRetagAll();
    // The running worker stops at its next file or directory entry.
    void cancelScan();
    bool isScanning() const { return busy_.load(); }

    static const std::vector<std::string> videoExtensions;
    static const std::vector<std::string> imageExtensions;
    // "audio", "video", "image" or empty, for a lower-case extension with its dot.
    static std::string classifyMediaFile(const std::string& extension, const std::vector<std::string>& audioExtensions);
    static bool isCloudSyncedPath(const std::string& path);
    static bool shouldSkipDirectory(const std::string& path);

signals:
    void scanStarted();
    void scanProgress(int scanned, int total);
    void scanFinished(int added, int updated, int removed);
    void trackAdded(qint64 trackId);
    void libraryChanged();
    void streamFavoritesChanged();
    void artistIntelChanged();
    void libraryCategoriesChanged();
    void scanFileFound(const QString& path, const QString& category, int audioCount, int videoCount, int imageCount);
    void scanTagging(int scanned, int total, const QString& currentPath, const QString& category);
    void scanCloudDetected(const QString& dir);

private:
    friend class LibraryTransaction;

    // Opens the file and brings its schema up to date; false with
    // lastError_ set.
    bool openConnection();
    bool exec(const char* sql, const char* errorLabel = nullptr);
    void failOpen(const std::string& message);
    void closeConnection();

    // A cached prepared statement for the whole SQL text (null when it fails
    // to prepare). Callers hold mutex_.
    sqlite3_stmt* prepare(const std::string& sql);

    // Takes the library mutex for one operation, first waiting for another
    // thread's open transaction to end (or committing it once abandoned).
    std::unique_lock<std::recursive_mutex> acquire();
    // Transaction bookkeeping; called with the mutex held.
    bool enterTransaction();
    void leaveTransaction();
    void finishTransaction();
    // What a scan needs to know of a file's row: whether it exists and was
    // made from the file as it is now.
    struct RowStamp {
        int64_t id = 0;
        int64_t fileSize = 0;
        int64_t fileMtime = 0;
        bool titleEmpty = true;
    };
    RowStamp rowStamp(const std::string& filePath);
    std::unordered_map<std::string, RowStamp> allRowStamps();
    void scanWorker(std::vector<std::string> folders, std::vector<std::string> extensions);
    void retagWorker();
    void startWorker(std::function<void()> work);
    void stopWorker();

    static std::string sanitizeOrderBy(const std::string& orderBy);
    static TrackRecord trackFromRow(const SqlStatement& row);
    // The same, into a record the caller already holds (no copy per row).
    static void readTrackRow(const SqlStatement& row, TrackRecord& track);
    // The queue's fields only (queueFieldsByIds/ByPaths).
    static void readQueueRow(const SqlStatement& row, TrackRecord& track);
    // The rule fields only (allTrackRuleFields), as columns id, genre,
    // artist, year, duration_ms, bpm, rating, play_count, autodj_weight.
    static void readRuleRow(const SqlStatement& row, TrackRecord& track);
    static StreamFavorite streamFavoriteFromRow(const SqlStatement& row);
    static ArtistIntelProfile artistIntelFromRow(const SqlStatement& row);
    // The insert of saveArtistIntel, with the lock held; no signal.
    int64_t insertArtistIntel(const ArtistIntelProfile& profile);
    std::vector<TrackRecord> collectTracks(SqlStatement& statement);
    std::vector<StreamFavorite> collectFavorites(SqlStatement& statement);
    bool runSearch(const std::string& match, int limit, std::vector<TrackRecord>& out);
    template <typename Key>
    std::vector<TrackRecord> tracksByKeys(const std::vector<Key>& keys, const char* column, const std::string& columns,
                                          int columnCount, void (*read)(const SqlStatement&, TrackRecord&));

    sqlite3* db_ = nullptr;
    std::string path_;

    mutable std::recursive_mutex mutex_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
    // The open transaction: its thread, nesting depth and that thread's last
    // use of the library. Guarded by mutex_.
    std::thread::id transactionOwner_;
    int transactionDepth_ = 0;
    std::chrono::steady_clock::time_point transactionLastUse_;
    std::condition_variable_any transactionEnded_;
    std::string lastError_;
    // What tracksVersion() reports: bumped by SQLite's row-change and
    // rollback hooks, and when another connection's commit shows in
    // "PRAGMA data_version". Guarded by mutex_.
    uint64_t tracksVersion_ = 0;
    int64_t dataVersion_ = -1;
    // Set while a play is counted: play statistics leave tracksVersion_ as is.
    bool countingPlay_ = false;

    std::atomic<bool> busy_{false};
    std::atomic<bool> cancel_{false};
    std::thread worker_;
};

}  // namespace qln
