/*
 * Encrypts and decrypts byte arrays with a key kept in a file, through OpenSSL's EVP interface.
 * Both directions call loadKey, which takes the key from an in-memory map or, on first use of a
 * path, reads or creates the file; a mutex guards the map and the file work. They then build the
 * result in a local buffer and hand it out only once the whole chain of OpenSSL calls has
 * succeeded.
 */
#include "platform/DataProtection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QStandardPaths>

#include <cerrno>
#include <memory>

namespace qln::platform {

namespace {

constexpr unsigned char kVersion = 1;
// Also the exact file size that readKeyFile accepts, so a change here would reject existing key
// files.
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

QMutex g_keyMutex;
QHash<QString, QByteArray> g_keys;  // key path -> key

bool readKeyFile(const QByteArray& path, QByteArray* key) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    // The checks use the open descriptor rather than the path, so the file examined is the file
    // read. Modes 0600 and 0400 pass; 0640 does not, because of its group bit.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              (st.st_mode & (S_IRWXG | S_IRWXO)) == 0 && st.st_size == kKeySize;
    if (ok) {
        key->resize(kKeySize);
        ok = ::read(fd, key->data(), kKeySize) == kKeySize;
    } else {
        qWarning("[DataProtection] key file %s is not a private %d-byte file of this user; refusing it",
                 path.constData(), kKeySize);
    }
    ::close(fd);
    return ok;
}

// Writes a fresh key to a private temporary file and links it into place, so
// two processes starting together agree on one key.
bool createKeyFile(const QString& path, QByteArray* key) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) return false;
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    QByteArray fresh(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), kKeySize) != 1) return false;
    // Kept in the key's own directory because a hard link cannot cross file systems; the process
    // id gives two running processes different temporary files.
    const QByteArray tmp = QFile::encodeName(path + QString(".%1.tmp").arg(::getpid()));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Synced before linking, so that the final name does not appear before the key's bytes are on
    // disk.
    const bool written = ::write(fd, fresh.constData(), kKeySize) == kKeySize && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails with EEXIST where rename() would replace the file, so a key that another
    // process put there first survives and is read below instead.
    const bool linked = written && ::link(tmp.constData(), QFile::encodeName(path).constData()) == 0;
    // Saved now because unlink() may overwrite errno.
    const int linkErr = errno;
    ::unlink(tmp.constData());
    if (linked) {
        *key = fresh;
        return true;
    }
    return linkErr == EEXIST && readKeyFile(QFile::encodeName(path), key);
}

// Holding the lock through the file work keeps two threads from creating the key at once. A
// failure is not cached, so the next call tries again; a cached key is not reread even if its file
// changes.
bool loadKey(QByteArray* key) {
    const QString path = DataProtection::keyFilePath();
    QMutexLocker lock(&g_keyMutex);
    auto it = g_keys.constFind(path);
    if (it != g_keys.constEnd()) {
        *key = *it;
        return true;
    }
    const QByteArray native = QFile::encodeName(path);
    bool ok = QFile::exists(path) ? readKeyFile(native, key) : createKeyFile(path, key);
    if (ok) g_keys.insert(path, *key);
    return ok;
}

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

void setError(int* error, int value) {
    if (error) *error = value;
}

}  // namespace

QString DataProtection::keyFilePath() {
    const QString override = qEnvironmentVariable("QLN_CREDENTIAL_KEY_FILE");
    if (!override.isEmpty()) return override;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Quillon/credential.key";
}

bool DataProtection::protect(const QByteArray& plain, const QString& description, QByteArray* out, int* error) {
    QByteArray key;
    if (!loadKey(&key)) return setError(error, KeyUnavailable), false;
    const QByteArray aad = description.toUtf8();
    // For 5 bytes of text the blob takes 1 + 12 + 5 + 16 = 34 bytes, with the tag at offset 18.
    QByteArray blob(1 + kNonceSize + plain.size() + kTagSize, '\0');
    auto* b = reinterpret_cast<unsigned char*>(blob.data());
    b[0] = kVersion;
    unsigned char* nonce = b + 1;
    unsigned char* cipher = nonce + kNonceSize;
    unsigned char* tag = cipher + plain.size();
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order matters: the nonce length is set before the key and nonce are given, the
    // associated data goes in before the text and with no output buffer, and the tag can be
    // fetched only after the final call.
    const bool ok =
        ctx && RAND_bytes(nonce, kNonceSize) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
                          int(aad.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), cipher, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    if (!ok) return setError(error, CryptoFailure), false;
    *out = blob;
    setError(error, NoError);
    return true;
}

bool DataProtection::unprotect(const QByteArray& blob, const QString& description, QByteArray* out, int* error) {
    // The shortest blob accepted is 1 + 12 + 16 = 29 bytes, which holds no ciphertext. Checking
    // this first means a malformed blob neither loads nor creates a key.
    if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kVersion)
        return setError(error, MalformedBlob), false;
    QByteArray key;
    if (!loadKey(&key)) return setError(error, KeyUnavailable), false;
    const QByteArray aad = description.toUtf8();
    const auto* b = reinterpret_cast<const unsigned char*>(blob.constData());
    const unsigned char* nonce = b + 1;
    const unsigned char* cipher = nonce + kNonceSize;
    const int cipherLen = int(blob.size()) - 1 - kNonceSize - kTagSize;
    QByteArray tag(reinterpret_cast<const char*>(cipher + cipherLen), kTagSize);
    QByteArray plain(cipherLen, '\0');
    auto* p = reinterpret_cast<unsigned char*>(plain.data());
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool setup =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.constData()),
                          int(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), p, &len, cipher, cipherLen) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
    if (!setup) return setError(error, CryptoFailure), false;
    // The tag is compared here, when plain is already filled, so the text must not leave this
    // function before this call succeeds.
    if (EVP_DecryptFinal_ex(ctx.get(), p + len, &len) != 1) return setError(error, AuthenticationFailed), false;
    *out = plain;
    setError(error, NoError);
    return true;
}

}  // namespace qln::platform
