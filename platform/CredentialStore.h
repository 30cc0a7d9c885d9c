#pragma once

#include <QString>

namespace qln {

// Protects the secrets kept in settings (AI keys, SFTP passwords). The stored
// form is "DPAPI:" followed by base64 of a blob only this user on this machine
// can open; values without the prefix are plain text.
//
// Failures return an empty text and write one warning. Callers that store the
// result pass `ok` and must not write an empty result over a stored secret
// when it comes back false. Stateless; callable from any thread.
class CredentialStore {
public:
    static const QString kPrefix;       // "DPAPI:"
    static const QString kDescription;  // bound into every blob

    static QString encrypt(const QString& plain, bool* ok = nullptr);
    static QString decrypt(const QString& stored, bool* ok = nullptr);
    static QString decryptIfEncrypted(const QString& value, bool* ok = nullptr);
    static QString encryptIfPlain(const QString& value, bool* ok = nullptr);
};

}  // namespace qln
