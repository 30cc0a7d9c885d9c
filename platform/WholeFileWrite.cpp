#include "platform/WholeFileWrite.h"

#include <QSaveFile>

namespace qln {

bool writeWholeFile(const QString& path, const QByteArray& bytes, QString* error) {
    // Unbuffered, so that a short write shows at write(): through the buffer a
    // partial flush raises no error and the truncated file would be committed.
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (ok && file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        ok = false;
    }
    if (ok && file.commit()) return true;
    if (error) *error = file.error() == QFileDevice::NoError ? QStringLiteral("incomplete write") : file.errorString();
    return false;
}

}  // namespace qln
