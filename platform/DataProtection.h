#pragma once

#include <QByteArray>
#include <QString>

namespace qln::platform {

// Per-user protection of small secrets, standing in for the desktop's data
// protection service: a 32-byte key in a file only its owner can read
// (created on first use), AES-256-GCM with a random nonce and the caller's
// description as associated data.
//
// Blob layout: version byte (1), 12-byte nonce, ciphertext, 16-byte tag.
// A blob made by another user's key, altered in any byte, or protected under
// another description does not unprotect.
//
// Thread-safe; the key is read once per key path and kept in memory.
class DataProtection {
public:
    enum Error {
        NoError = 0,
        KeyUnavailable = 1,   // key file missing and not creatable, unreadable or unsafe
        CryptoFailure = 2,    // OpenSSL refused (should not happen)
        MalformedBlob = 3,    // wrong version or too short
        AuthenticationFailed = 4,  // tampered, truncated or made with another key
    };

    // On failure returns false, leaves out untouched and sets *error.
    static bool protect(const QByteArray& plain, const QString& description, QByteArray* out, int* error = nullptr);
    static bool unprotect(const QByteArray& blob, const QString& description, QByteArray* out, int* error = nullptr);

    // The key file: $QLN_CREDENTIAL_KEY_FILE when set, else
    // <user config dir>/Quillon/credential.key.
    static QString keyFilePath();
};

}  // namespace qln::platform
