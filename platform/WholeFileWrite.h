#pragma once

#include <QByteArray>
#include <QString>

class QFileDevice;
class QSaveFile;

namespace qln {

// Replaces the file at `path` with `bytes` in one step: the bytes go to a
// temporary file beside it, which takes the old file's place only once every
// byte has reached the disk. A write cut short (a full disk, a size limit)
// leaves the old file as it was and nothing else behind. On failure `error`
// (when given) says why: "only N of M bytes written: " and the system's
// reason, or the reason the file could not be made or renamed.
bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Writes all `size` bytes to an open file, buffered or not, and returns how
// many were written (a buffered file may still hold some of them). A write
// that stops part-way gives no reason of its own, so the rest is tried again,
// which meets the error itself: on a short count `reason` holds the system's
// reason ("No space left on device").
qint64 writeAll(QFileDevice& file, const char* data, qint64 size, QString* reason);

// Writes out what a file still holds in its buffer. A flush that stops
// part-way is tried again, as above; false with the reason when the bytes
// cannot all be written.
bool flushAll(QFileDevice& file, QString* reason);

// Commits a save file written through its buffer. commit() by itself renames
// the file into place even when its last buffered bytes could not be written,
// so they are flushed first; when they cannot be, the temporary file is
// dropped, the old file stays and `reason` (when given) says why.
bool commitSaveFile(QSaveFile& file, QString* reason = nullptr);

}  // namespace qln
