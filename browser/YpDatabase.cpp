/*
 * Caches station lists in an SQLite file, one list per source. open() chooses read-only or
 * writable access and checks the schema; when it fails the handle stays null, and the queries then
 * give an empty list or 0. replaceStations() swaps a source's rows and its update record in one
 * transaction, so loadStations(), stationCount() and lastUpdated() see the old state or the new
 * one. Calls that use the handle hold mutex_; exec(), logFailure() and runStationQuery() take no
 * lock themselves and rely on their caller's.
 */
#include "browser/YpDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstdio>

#include "platform/AppPaths.h"

namespace qln {

namespace {

// Journal mode is stored in the file, the other settings last as long as the connection. With WAL,
// NORMAL may lose the latest commits in a power cut but keeps the file consistent, which suits a
// cache. A negative cache_size counts KiB, here 8000.
const char* const kSettings =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "PRAGMA foreign_keys=OFF;"
    "PRAGMA cache_size=-8000;";

// idx_yp_source_name serves the station list's query (one source, by name
// without case) straight from the index, with no sort.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS yp_stations ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " source TEXT NOT NULL DEFAULT 'xiph',"
    " name TEXT NOT NULL,"
    " url TEXT NOT NULL,"
    " genre TEXT NOT NULL DEFAULT '',"
    " codec TEXT NOT NULL DEFAULT '',"
    " server_type TEXT NOT NULL DEFAULT '',"
    " bitrate INTEGER NOT NULL DEFAULT 0,"
    " samplerate INTEGER NOT NULL DEFAULT 0,"
    " channels INTEGER NOT NULL DEFAULT 0,"
    " now_playing TEXT NOT NULL DEFAULT '',"
    " last_updated INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(source, url));"
    "CREATE INDEX IF NOT EXISTS idx_yp_genre ON yp_stations(genre COLLATE NOCASE);"
    "CREATE INDEX IF NOT EXISTS idx_yp_codec ON yp_stations(codec);"
    "CREATE INDEX IF NOT EXISTS idx_yp_source ON yp_stations(source);"
    "CREATE INDEX IF NOT EXISTS idx_yp_bitrate ON yp_stations(bitrate DESC);"
    "CREATE INDEX IF NOT EXISTS idx_yp_source_name ON yp_stations(source, name COLLATE NOCASE);"
    "CREATE TABLE IF NOT EXISTS yp_meta ("
    " source TEXT PRIMARY KEY,"
    " last_updated INTEGER NOT NULL DEFAULT 0,"
    " station_count INTEGER NOT NULL DEFAULT 0);";

// SQL NULL gives a null QString. The length is asked for after the text, so that it counts the
// bytes of the UTF-8 form just fetched.
QString columnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (!text) return QString();
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at once; `utf8` is gone when this returns, before
// the statement runs.
void bindText(sqlite3_stmt* stmt, int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// A file with no write permission bit set is one its user marked read-only:
// honoured even for a user the system would let write it.
bool markedReadOnly(const QString& path) {
    const QFileInfo info(path);
    // A file not there yet does not count as read-only, so open() can create it.
    if (!info.exists()) return false;
    // One write bit for anyone is enough: mode 0444 gives true, 0644 gives false.
    return !(info.permissions() & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
}

}  // namespace

// The clock gives whole seconds since the epoch, the unit of both last_updated columns. setClock()
// can replace it.
YpDatabase::YpDatabase() : clock_([] { return QDateTime::currentSecsSinceEpoch(); }) {}

QString YpDatabase::defaultPath() {
    return AppPaths::file(QStringLiteral("ypdb.db"));
}

YpDatabase::~YpDatabase() {
    close();
}

void YpDatabase::setClock(Clock clock) {
    QMutexLocker lock(&mutex_);
    clock_ = std::move(clock);
}

bool YpDatabase::open(const QString& path) {
    QMutexLocker lock(&mutex_);
    // Opening again closes the earlier connection first, so a failed second open() leaves the
    // cache closed rather than on the old file.
    if (db) {
        sqlite3_close_v2(db);
        db = nullptr;
    }
    path_ = path;
    // SQLite creates a missing file but not the folders above it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    const bool readOnly = markedReadOnly(path);
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle. It holds the error text, so it is closed
        // only after the message is logged; closing a null one does nothing.
        logFailure(QStringLiteral("cannot open the station cache"));
        sqlite3_close_v2(db);
        db = nullptr;
        return false;
    }
    if (readOnly) {
        std::fprintf(stderr, "[YpDatabase] %s is read-only: cached stations are read but not updated\n",
                     qPrintable(path));
    } else {
        // Skipped for a read-only file, since changing the journal mode writes to it. The result
        // is not looked at: the schema step below decides whether the file can be used.
        sqlite3_exec(db, kSettings, nullptr, nullptr, nullptr);
    }
    // The schema also proves the file is a database: anything else is left
    // untouched and the cache stays empty.
    if (!exec(kSchema)) {
        // A read-only file that lacks a table or an index ends here too, as nothing can be created
        // in it. Where all of them exist, the IF NOT EXISTS statements write nothing.
        logFailure(QStringLiteral("cannot use the station cache; stations will not be cached"));
        sqlite3_close_v2(db);
        db = nullptr;
        return false;
    }
    return true;
}

void YpDatabase::close() {
    QMutexLocker lock(&mutex_);
    if (db) sqlite3_close_v2(db);
    db = nullptr;
}

bool YpDatabase::isOpen() const {
    QMutexLocker lock(&mutex_);
    return db != nullptr;
}

bool YpDatabase::exec(const char* sql) const {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// sqlite3_errmsg() tells of the connection's latest call, so this has to come before any other use
// of `db`. The handle is null here only when SQLite could not allocate one.
void YpDatabase::logFailure(const QString& what) const {
    std::fprintf(stderr, "[YpDatabase] %s: %s (%s)\n", qPrintable(what), db ? sqlite3_errmsg(db) : "out of memory",
                 qPrintable(path_));
}

QList<YpStation> YpDatabase::loadStations(const QByteArray& source) const {
    QMutexLocker lock(&mutex_);
    return runStationQuery(source);
}

// A null source means the stations of all sources, while an empty one that is not null still
// filters, on the empty name. The same isNull() test guards the clause and its binding, so the
// parameter is bound exactly when it exists.
QList<YpStation> YpDatabase::runStationQuery(const QByteArray& source) const {
    QList<YpStation> result;
    if (!db) return result;
    QByteArray sql =
        "SELECT name, url, genre, codec, server_type, bitrate, samplerate, channels, now_playing FROM yp_stations";
    if (!source.isNull()) sql += " WHERE source=?";
    sql += " ORDER BY name COLLATE NOCASE";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK) return result;
    if (!source.isNull()) sqlite3_bind_text(stmt, 1, source.constData(), int(source.size()), SQLITE_TRANSIENT);
    result.reserve(512);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        YpStation station;
        // Column numbers follow the order of the SELECT list above; a change there must be made
        // here too.
        station.name = columnText(stmt, 0);
        station.url = columnText(stmt, 1);
        station.genre = columnText(stmt, 2);
        station.codec = columnText(stmt, 3);
        station.serverType = columnText(stmt, 4);
        station.bitrate = sqlite3_column_int(stmt, 5);
        station.sampleRate = sqlite3_column_int(stmt, 6);
        station.channels = sqlite3_column_int(stmt, 7);
        station.nowPlaying = columnText(stmt, 8);
        result.append(std::move(station));
    }
    sqlite3_finalize(stmt);
    return result;
}

qint64 YpDatabase::lastUpdated(const QByteArray& source) const {
    QMutexLocker lock(&mutex_);
    // 0 stands for a null source, a closed cache, a failed query and a source never stored, so a
    // caller can treat them alike as out of date.
    if (!db || source.isNull()) return 0;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT last_updated FROM yp_meta WHERE source=?", -1, &stmt, nullptr) != SQLITE_OK)
        return 0;
    sqlite3_bind_text(stmt, 1, source.constData(), int(source.size()), SQLITE_TRANSIENT);
    const qint64 value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return value;
}

qint64 YpDatabase::stationCount(const QByteArray& source) const {
    QMutexLocker lock(&mutex_);
    if (!db) return 0;
    // Counts the rows themselves, not the station_count kept in yp_meta, which can be higher.
    const char* sql =
        source.isNull() ? "SELECT COUNT(*) FROM yp_stations" : "SELECT COUNT(*) FROM yp_stations WHERE source=?";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return 0;
    if (!source.isNull()) sqlite3_bind_text(stmt, 1, source.constData(), int(source.size()), SQLITE_TRANSIENT);
    const qint64 value = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return value;
}

bool YpDatabase::replaceStations(const QList<YpStation>& stations, const QByteArray& source) {
    QMutexLocker lock(&mutex_);
    // An empty source is refused, null included, since null means all sources in the queries. An
    // empty station list is accepted: it clears the source and records a count of 0.
    if (!db || source.isEmpty()) return false;
    if (!exec("BEGIN TRANSACTION;")) {
        logFailure(QStringLiteral("cannot start replacing the stations of \"%1\"").arg(QString::fromLatin1(source)));
        return false;
    }
    sqlite3_stmt* stmt = nullptr;
    QString failure;
    // Returns false so that a step can note its reason and leave the lambda in one statement.
    auto fail = [&](const QString& what) {
        failure = what;
        return false;
    };
    // Each step leaves through this one result, so the rollback stands in a single place. `stmt`
    // is nulled after each finalize, or the cleanup below would finalize it twice.
    const bool ok = [&] {
        if (sqlite3_prepare_v2(db, "DELETE FROM yp_stations WHERE source=?;", -1, &stmt, nullptr) != SQLITE_OK)
            return fail(QStringLiteral("cannot prepare the deletion"));
        sqlite3_bind_text(stmt, 1, source.constData(), int(source.size()), SQLITE_TRANSIENT);
        const int deleted = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        stmt = nullptr;
        if (deleted != SQLITE_DONE) return fail(QStringLiteral("cannot delete the old stations"));

        // UNIQUE(source, url) makes OR IGNORE skip a repeated URL, so the first station with it
        // stays. A skipped row still steps to SQLITE_DONE and is no failure.
        if (sqlite3_prepare_v2(db,
                               "INSERT OR IGNORE INTO yp_stations (source, name, url, genre, codec, server_type, "
                               "bitrate, samplerate, channels, now_playing, last_updated) "
                               "VALUES (?,?,?,?,?,?,?,?,?,?,?);",
                               -1, &stmt, nullptr) != SQLITE_OK)
            return fail(QStringLiteral("cannot prepare the insert"));
        // Read once, so all rows and the update record carry the same time.
        const qint64 now = clock_();
        for (const YpStation& s : stations) {
            sqlite3_bind_text(stmt, 1, source.constData(), int(source.size()), SQLITE_TRANSIENT);
            bindText(stmt, 2, s.name);
            bindText(stmt, 3, s.url);
            bindText(stmt, 4, s.genre);
            bindText(stmt, 5, s.codec);
            bindText(stmt, 6, s.serverType);
            sqlite3_bind_int(stmt, 7, s.bitrate);
            sqlite3_bind_int(stmt, 8, s.sampleRate);
            sqlite3_bind_int(stmt, 9, s.channels);
            bindText(stmt, 10, s.nowPlaying);
            sqlite3_bind_int64(stmt, 11, now);
            const int rc = sqlite3_step(stmt);
            // Reset before the next round, because parameters cannot be bound again on a statement
            // that has been stepped and not reset.
            sqlite3_reset(stmt);
            if (rc != SQLITE_DONE) return fail(QStringLiteral("cannot insert the station \"%1\"").arg(s.url));
        }
        sqlite3_finalize(stmt);
        stmt = nullptr;

        // Written after the stations, so a fresh record always means a
        // complete list.
        if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO yp_meta(source, last_updated, station_count) VALUES(?,?,?);",
                               -1, &stmt, nullptr) != SQLITE_OK)
            return fail(QStringLiteral("cannot prepare the update record"));
        sqlite3_bind_text(stmt, 1, source.constData(), int(source.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, now);
        // This is the length of the list given, not of the rows stored: three stations of which
        // two share a URL give a count of 3 and two rows.
        sqlite3_bind_int64(stmt, 3, stations.size());
        const int written = sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        stmt = nullptr;
        if (written != SQLITE_DONE) return fail(QStringLiteral("cannot write the update record"));
        if (!exec("COMMIT;")) return fail(QStringLiteral("cannot commit"));
        return true;
    }();
    if (ok) return true;
    // The message is taken before the rollback replaces it.
    logFailure(QStringLiteral("replacing the stations of \"%1\" failed, the old list is kept: %2")
                   .arg(QString::fromLatin1(source), failure));
    // Still set only after a failed insert; the other steps finalize before they return.
    if (stmt) sqlite3_finalize(stmt);
    // Brings back the deleted rows and the earlier update record, also after a COMMIT that failed
    // and left the transaction open.
    exec("ROLLBACK;");
    return false;
}

}  // namespace qln
