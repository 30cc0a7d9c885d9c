/*
 * Supplies the pieces for TLS over a socket whose descriptor the caller keeps: a shared client
 * context and a custom BIO. OpenSSL calls the BIO's callbacks, which pass bytes to send() and
 * recv() and keep the descriptor and end-of-stream mark in a BioState per BIO. The context and the
 * method table are each built once, on first use.
 */
#include "platform/TlsClientContext.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <mutex>

namespace qln {

namespace {

struct BioState {
    int fd = -1;
    bool eof = false;
};

// Errors after which the same call may succeed later; any other is final for the connection.
bool retryable(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

int bioWrite(BIO* bio, const char* data, int size) {
    auto* state = static_cast<BioState*>(BIO_get_data(bio));
    // Flags left from an earlier call would make a hard error look like a wait for the socket.
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(state->fd, data, size_t(size), MSG_NOSIGNAL);
    if (n < 0 && retryable(errno)) BIO_set_retry_write(bio);
    return int(n);
}

int bioRead(BIO* bio, char* data, int size) {
    auto* state = static_cast<BioState*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(state->fd, data, size_t(size), 0);
    // A recv() of 0 is the peer's close. It is remembered here because OpenSSL asks for it
    // separately, through BIO_CTRL_EOF.
    if (n == 0) state->eof = true;
    if (n < 0 && retryable(errno)) BIO_set_retry_read(bio);
    return int(n);
}

long bioCtrl(BIO* bio, int cmd, long, void*) {
    auto* state = static_cast<BioState*>(BIO_get_data(bio));
    switch (cmd) {
        case BIO_CTRL_FLUSH:
            // Nothing is buffered here, so a flush has succeeded already; 0 would make the
            // handshake fail.
            return 1;
        case BIO_CTRL_EOF:
            // With this answer OpenSSL can tell a closed connection from a read error, which the
            // unexpected-EOF option in shared() relies on.
            return state && state->eof ? 1 : 0;
        default:
            return 0;
    }
}

int bioCreate(BIO* bio) {
    // The descriptor stays -1 until newSocketBio() fills it in.
    BIO_set_data(bio, new BioState);
    BIO_set_init(bio, 1);
    return 1;
}

int bioDestroy(BIO* bio) {
    // Frees the state only; the descriptor remains the caller's to close.
    delete static_cast<BioState*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

BIO_METHOD* socketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qln socket");
        if (!m) return m;
        BIO_meth_set_write(m, bioWrite);
        BIO_meth_set_read(m, bioRead);
        BIO_meth_set_ctrl(m, bioCtrl);
        BIO_meth_set_create(m, bioCreate);
        BIO_meth_set_destroy(m, bioDestroy);
        return m;
    }();
    return method;
}

}  // namespace

SSL_CTX* TlsClientContext::shared() {
    static SSL_CTX* context = [] {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) return ctx;
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(ctx);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        // Our HTTP/1.0 peers end a reply by closing; the reply's own framing,
        // not close notify, tells us whether it is complete.
        SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
        return ctx;
    }();
    return context;
}

BIO* TlsClientContext::newSocketBio(int fd) {
    BIO_METHOD* method = socketMethod();
    if (!method) return nullptr;
    BIO* bio = BIO_new(method);
    if (bio) static_cast<BioState*>(BIO_get_data(bio))->fd = fd;
    return bio;
}

QString TlsClientContext::caBundleFile() {
    QString file = qEnvironmentVariable(X509_get_default_cert_file_env());
    if (file.isEmpty()) file = QFile::decodeName(X509_get_default_cert_file());
    // A variable that names a missing file gives an empty result; the default bundle is not tried
    // then.
    return QFileInfo(file).isFile() ? file : QString();
}

}  // namespace qln
