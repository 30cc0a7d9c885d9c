#pragma once

#include <QString>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace qln {

// The one TLS client context of the process, shared by every ClientSocket:
// created on the first TLS connection (thread-safe, once), never freed. It
// trusts the system's default store, or the file named by SSL_CERT_FILE at
// that moment, verifies peers by default and speaks TLS 1.2 or later.
//
// Threads: any thread; the context is only read after it is made.
class TlsClientContext {
public:
    // Null when OpenSSL cannot make a context.
    static SSL_CTX* shared();
    // A BIO on a connected non-blocking socket that never raises SIGPIPE and
    // does not close the descriptor when freed.
    static BIO* newSocketBio(int fd);
    // The file of certificates that peers are checked against, for outside
    // programs that verify them too (ffmpeg): the file named by SSL_CERT_FILE,
    // else the system's default bundle; empty when neither exists.
    static QString caBundleFile();
};

}  // namespace qln
