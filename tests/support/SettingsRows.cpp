/*
 * Inspects a library database from outside the code that writes it: settingRows() queries it
 * through SQLite, while walCommits() parses the log's bytes itself. A file that cannot be opened
 * gives an empty list or 0, not an error.
 */
#include "support/SettingsRows.h"

#include <QFile>

#include <sqlite3.h>

namespace qln::test {

QList<QPair<QString, QString>> settingRows(const std::string& dbPath, const QString& pattern) {
    QList<QPair<QString, QString>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT key, value FROM app_settings WHERE key LIKE ? ORDER BY rowid", -1, &st, nullptr);
        const QByteArray like = pattern.toUtf8();
        if (st) sqlite3_bind_text(st, 1, like.constData(), int(like.size()), SQLITE_TRANSIENT);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            rows << qMakePair(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
                              QString::fromUtf8(value ? value : ""));
        }
        sqlite3_finalize(st);
    }
    // SQLite can hand back a handle even when opening fails, so the close stands outside the
    // branch; closing null does nothing.
    sqlite3_close(db);
    return rows;
}

int walCommits(const std::string& dbPath) {
    QFile f(QString::fromStdString(dbPath + "-wal"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray wal = f.readAll();
    if (wal.size() < 32) return 0;
    const auto be32 = [&](qsizetype at) {
        const auto* p = reinterpret_cast<const unsigned char*>(wal.constData() + at);
        return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
    };
    const quint32 pageSize = be32(8), salt1 = be32(16), salt2 = be32(20);
    int commits = 0;
    // With 4096-byte pages, frames start at 32, 4152, 8272. A frame cut off at the end is not
    // counted.
    for (qsizetype at = 32; at + 24 + qsizetype(pageSize) <= wal.size(); at += 24 + qsizetype(pageSize)) {
        // Frames left from before a log restart carry other salts, so the first mismatch ends the
        // current log.
        if (be32(at + 8) != salt1 || be32(at + 12) != salt2) break;
        if (be32(at + 4) != 0) ++commits;
    }
    return commits;
}

}  // namespace qln::test
