#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>

#include "browser/YpStation.h"

struct sqlite3;

namespace qln {

// The station directory cache: the stations of every directory source in a
// small SQLite file of its own (ypdb.db), so a directory downloaded once can
// be shown again without the network for a while.
//
// Threads: any. One lock covers every call and a replacement's whole
// transaction, so replacements run one after another and a read never sees a
// replacement half done: it sees the last committed list.
//
// A file that is not a database is reported and left alone (the cache then
// stays empty and every directory comes from the network); a file marked
// read-only is opened read-only, its stations read but never replaced.
class YpDatabase {
public:
    // Seconds since 1970-01-01 UTC.
    using Clock = std::function<qint64()>;

    YpDatabase();
    ~YpDatabase();
    YpDatabase(const YpDatabase&) = delete;
    YpDatabase& operator=(const YpDatabase&) = delete;

    // Where the program keeps its cache: ypdb.db in the application directory.
    static QString defaultPath();

    // Opens (creating if needed) the database file and its tables. False,
    // with a "[YpDatabase] ..." line, when the file cannot be used.
    bool open(const QString& path);
    void close();
    bool isOpen() const;

    // The stations of the source (all sources for a null key), sorted by name
    // without regard to ASCII letter case.
    QList<YpStation> loadStations(const QByteArray& source = QByteArray()) const;
    // When the source was last replaced; 0 when unknown.
    qint64 lastUpdated(const QByteArray& source) const;
    qint64 stationCount(const QByteArray& source = QByteArray()) const;
    // Replaces every station of the source in one transaction and records the
    // time and the number of stations handed in. All or nothing: on any
    // failure the old stations and record stay, a "[YpDatabase] ..." line says
    // why, and the result is false. A station whose URL repeats within the
    // list is stored once.
    bool replaceStations(const QList<YpStation>& stations, const QByteArray& source);

    // For tests: the time replacements record.
    void setClock(Clock clock);

private:
    QList<YpStation> runStationQuery(const QByteArray& source) const;
    bool exec(const char* sql) const;
    void logFailure(const QString& what) const;

    sqlite3* db = nullptr;
    QString path_;
    Clock clock_;
    mutable QMutex mutex_;
};

}  // namespace qln
