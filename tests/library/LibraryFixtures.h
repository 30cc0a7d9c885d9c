#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

#include "library/TrackTags.h"

struct sqlite3;

namespace qln::test {

// Tags for a made-up file; the rest of the record keeps its defaults.
TrackTags makeTags(const std::string& path, const std::string& title, const std::string& artist = std::string(),
                   const std::string& album = std::string(), const std::string& genre = std::string());

// A plain SQLite connection beside the library's, for building files of
// older layouts and for looking at what the library wrote.
class RawDb {
public:
    explicit RawDb(const QString& path);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    bool exec(const QString& sql);
    // The first column of the first row as text; empty when there is none.
    QString scalar(const QString& sql);
    qint64 number(const QString& sql) { return scalar(sql).toLongLong(); }
    // The first column of every row.
    QStringList column(const QString& sql);
    QString lastError() const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// A file's content hash and size, to show that it was left byte for byte as
// it was; empty when it cannot be read.
QByteArray fileDigest(const QString& path);

// Names of the columns of a table, in order.
QStringList tableColumns(RawDb& db, const QString& table);
// "type name" of every schema object (tables, indexes, triggers), sorted.
QStringList schemaObjects(RawDb& db);

}  // namespace qln::test
