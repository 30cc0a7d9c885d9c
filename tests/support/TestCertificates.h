#pragma once

#include <QString>

namespace qln::test {

// A small private PKI made with OpenSSL at test time (nothing is stored in the
// repository): a trusted test CA, a second CA that nobody trusts, and server
// identities signed by them. Clients are pointed at the trusted CA through
// SSL_CERT_FILE (useTrustedCa()), which must happen before the process's first
// TLS connection.
//
// Threads: make and read from the test's main thread.
class TestCertificates {
public:
    struct Identity {
        QString certFile;  // PEM certificate
        QString keyFile;   // PEM private key
    };

    // Made once per process under the test root; ok() says whether it worked.
    static const TestCertificates& instance();
    // Sets SSL_CERT_FILE to the trusted CA; returns false if making failed.
    static bool useTrustedCa();

    bool ok() const { return ok_; }
    QString caFile;      // the trusted CA's certificate
    Identity localhost;  // DNS:localhost, IP:127.0.0.1, IP:::1 (trusted CA)
    Identity otherName;  // DNS:encoder.example only (trusted CA)
    Identity nameOnly;   // DNS:localhost only, no IP address (trusted CA)
    Identity untrusted;  // DNS:localhost, IP:127.0.0.1 (the untrusted CA)

private:
    TestCertificates();
    bool ok_ = false;
};

}  // namespace qln::test
