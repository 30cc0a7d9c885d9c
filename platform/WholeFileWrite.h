#pragma once

#include <QByteArray>
#include <QString>

namespace qln {

// Replaces the file at `path` with `bytes` in one step: the bytes go to a
// temporary file beside it, which takes the old file's place only once every
// byte has reached the disk. A write cut short (a full disk, a size limit)
// leaves the old file as it was and nothing else behind. On failure `error`
// (when given) says why.
bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

}  // namespace qln
