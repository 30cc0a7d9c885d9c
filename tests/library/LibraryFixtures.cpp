/*
 * Builds tag records and gives tests direct SQL access to a library file, with helpers that
 * compare files and schemas. The queries all go through RawDb::column(), which turns the first
 * column into text; scalar() and the schema helpers build on it.
 */
#include "LibraryFixtures.h"

#include <QCryptographicHash>
#include <QFile>

#include <sqlite3.h>

namespace qln::test {

TrackTags makeTags(const std::string& path, const std::string& title, const std::string& artist,
                   const std::string& album, const std::string& genre) {
    TrackTags t;
    t.file_path = path;
    t.title = title;
    t.artist = artist;
    t.album = album;
    t.genre = genre;
    t.format = "mp3";
    return t;
}

RawDb::RawDb(const QString& path) {
    sqlite3_open_v2(path.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Waits up to two seconds for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(db_, 2000);
}

RawDb::~RawDb() {
    sqlite3_close(db_);
}

bool RawDb::exec(const QString& sql) {
    return sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

QString RawDb::scalar(const QString& sql) {
    const QStringList values = column(sql);
    return values.isEmpty() ? QString() : values.first();
}

QStringList RawDb::column(const QString& sql) {
    QStringList values;
    sqlite3_stmt* stmt = nullptr;
    // A statement that does not compile gives an empty list, just as a query without rows does;
    // lastError() tells them apart.
    if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) return values;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        // SQL NULL comes back as a null pointer and is stored as an empty string, which keeps one
        // entry per row.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        values << QString::fromUtf8(text ? text : "");
    }
    sqlite3_finalize(stmt);
    return values;
}

QString RawDb::lastError() const {
    return QString::fromUtf8(sqlite3_errmsg(db_));
}

QByteArray fileDigest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    // The size is appended as decimal digits after the 32 hash bytes.
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) + QByteArray::number(f.size());
}

QStringList tableColumns(RawDb& db, const QString& table) {
    return db.column(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table));
}

QStringList schemaObjects(RawDb& db) {
    return db.column(
        QStringLiteral("SELECT type || ' ' || name FROM sqlite_master"
                       " WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name"));
}

}  // namespace qln::test
