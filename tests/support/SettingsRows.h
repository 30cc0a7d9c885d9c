#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <string>

namespace qln::test {

// The app_settings rows of a library file whose key matches the SQL LIKE
// `pattern`, in the order they were first written, read over a connection of
// their own.
QList<QPair<QString, QString>> settingRows(const std::string& dbPath, const QString& pattern = "%");

// Commits recorded in the library's write-ahead log so far: frames of the
// current log whose "database size after commit" field is set. The
// difference across a save is the number of transactions it made.
int walCommits(const std::string& dbPath);

}  // namespace qln::test
