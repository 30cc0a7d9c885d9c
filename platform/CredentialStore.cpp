/*
 * Turns secrets into prefixed text for storage and back, leaving the cryptography to
 * DataProtection. A value goes from UTF-8 to blob to base64 on the way in, and through the reverse
 * on the way out. The two conditional methods look at the prefix alone to decide whether to
 * convert a value or pass it through.
 */
#include "platform/CredentialStore.h"

#include <QtDebug>

#include "platform/DataProtection.h"

namespace qln {

using platform::DataProtection;

const QString CredentialStore::kPrefix = QStringLiteral("DPAPI:");
// Goes to DataProtection as associated data, so changing this text would make existing blobs fail
// to decrypt.
const QString CredentialStore::kDescription = QStringLiteral("Quillon Credential");

namespace {
QString result(bool* ok, bool success, const QString& value = {}) {
    if (ok) *ok = success;
    return value;
}
}  // namespace

QString CredentialStore::encrypt(const QString& plain, bool* ok) {
    // Empty text stays empty and counts as success, without a prefix and without needing the key.
    if (plain.isEmpty()) return result(ok, true);
    QByteArray blob;
    int error = 0;
    if (!DataProtection::protect(plain.toUtf8(), kDescription, &blob, &error)) {
        qWarning().nospace() << "CredentialStore::encrypt: CryptProtectData failed, error " << error;
        return result(ok, false);
    }
    return result(ok, true, kPrefix + QString::fromLatin1(blob.toBase64()));
}

QString CredentialStore::decrypt(const QString& stored, bool* ok) {
    if (stored.isEmpty()) return result(ok, true);
    if (!stored.startsWith(kPrefix)) {
        qWarning() << "CredentialStore::decrypt: missing DPAPI: prefix";
        return result(ok, false);
    }
    const QByteArray blob = QByteArray::fromBase64(stored.mid(kPrefix.size()).toLatin1());
    if (blob.isEmpty()) return result(ok, true);
    QByteArray plain;
    int error = 0;
    if (!DataProtection::unprotect(blob, kDescription, &plain, &error)) {
        qWarning().nospace() << "CredentialStore::decrypt: CryptUnprotectData failed, error " << error;
        return result(ok, false);
    }
    return result(ok, true, QString::fromUtf8(plain));
}

QString CredentialStore::decryptIfEncrypted(const QString& value, bool* ok) {
    if (!value.isEmpty() && value.startsWith(kPrefix)) return decrypt(value, ok);
    return result(ok, true, value);
}

// Applying this twice changes nothing more: the second call sees the prefix and returns the value
// as it is.
QString CredentialStore::encryptIfPlain(const QString& value, bool* ok) {
    if (!value.isEmpty() && !value.startsWith(kPrefix)) return encrypt(value, ok);
    return result(ok, true, value);
}

}  // namespace qln
