#include "platform/WholeFileWrite.h"

#include <QSaveFile>

namespace qln {

namespace {

bool fail(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

qint64 writeAll(QFileDevice& file, const char* data, qint64 size, QString* reason) {
    qint64 written = 0;
    while (written < size) {
        const qint64 n = file.write(data + written, size - written);
        if (n > 0) {
            written += n;
            continue;
        }
        // A buffered write fails when flushing its buffer stops part-way,
        // which gives no reason either; writing out the rest meets it.
        file.flush();
        if (reason) *reason = file.errorString();
        break;
    }
    return written;
}

bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error) {
    // Unbuffered, so that a short write shows at write(): through the buffer it
    // would only show when the file is flushed, which commit() does not check.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return fail(error, file.errorString());
    QString reason;
    const qint64 written = writeAll(file, bytes.constData(), bytes.size(), &reason);
    if (written < bytes.size()) {
        file.cancelWriting();
        return fail(error,
                    QStringLiteral("only %1 of %2 bytes written: %3").arg(written).arg(bytes.size()).arg(reason));
    }
    return file.commit() || fail(error, file.errorString());
}

bool flushAll(QFileDevice& file, QString* reason) {
    qint64 left = file.bytesToWrite();
    while (!file.flush()) {
        // A flush that wrote part of the buffer gives no reason; the next one
        // meets the error itself.
        const qint64 now = file.bytesToWrite();
        if (now == 0 || now >= left) return fail(reason, file.errorString());
        left = now;
    }
    return true;
}

bool commitSaveFile(QSaveFile& file, QString* reason) {
    if (!flushAll(file, reason)) {
        file.cancelWriting();
        return false;
    }
    return file.commit() || fail(reason, file.errorString());
}

}  // namespace qln
