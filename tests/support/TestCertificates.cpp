/*
 * Makes the test certificates with OpenSSL in memory, then writes each with its key as PEM files
 * that servers and clients can be given by path. The constructor does it all in one chain: the two
 * CAs first, since the server certificates are signed with their keys, then the files. instance()
 * runs it once, and useTrustedCa() passes the result on through the environment.
 */
#include "support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDir>
#include <QFile>

#include <cstdio>
#include <functional>

#include "support/TestEnvironment.h"

namespace qln::test {

namespace {

// Owns both objects. The OpenSSL free functions accept null, so one that issue() left half filled
// is released as well. A copy would free them twice, so it is handed on by pointer or reference.
struct Issued {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    ~Issued() {
        EVP_PKEY_free(key);
        X509_free(cert);
    }
};

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Both certificates go into the context because the key identifiers are computed from them:
    // "hash" from the subject's public key, "keyid" from the issuer's identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    // X509_add_ext() stores a copy, appended at the end for -1, so ext is still ours to free.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `name` with the given subjectAltName (empty for a CA),
// signed by issuer (self-signed when issuer is null).
bool issue(Issued* out, const char* name, const char* altNames, const Issued* issuer, long serial) {
    out->key = EVP_EC_gen("P-256");
    out->cert = X509_new();
    if (!out->key || !out->cert) return false;
    X509* cert = out->cert;
    // The field counts from zero: 2 means version 3, the one that has extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago until seven days from now, so a certificate is not refused as too
    // new.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
    X509_set_pubkey(cert, out->key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quillon tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // A self-signed certificate is its own signer, so its subject must be complete before it is
    // copied as the issuer name.
    X509* signer = issuer ? issuer->cert : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    const bool isCa = altNames == nullptr;
    // The subject key identifier has to come before the authority one: for a self-signed
    // certificate, the second is read from the first.
    bool ok = addExtension(cert, signer, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
              addExtension(cert, signer, NID_key_usage,
                           isCa ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature") &&
              addExtension(cert, signer, NID_subject_key_identifier, "hash") &&
              addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
    if (!isCa)
        ok = ok && addExtension(cert, signer, NID_subject_alt_name, altNames) &&
             addExtension(cert, signer, NID_ext_key_usage, "serverAuth");
    // Signing comes last because the signature covers all that was set above. X509_sign() returns
    // the signature's size, or 0 on failure.
    return ok && X509_sign(cert, issuer ? issuer->key : out->key, EVP_sha256()) > 0;
}

bool writePem(const QString& path, const std::function<int(FILE*)>& write) {
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!f) return false;
    const bool ok = write(f) == 1;
    // The file is closed even when write failed, and closing counts towards the result, since
    // buffered data may only fail to reach the disk then.
    return std::fclose(f) == 0 && ok;
}

bool save(const Issued& issued, const QString& dir, const QString& name, TestCertificates::Identity* identity) {
    identity->certFile = QDir(dir).filePath(name + ".pem");
    identity->keyFile = QDir(dir).filePath(name + ".key");
    return writePem(identity->certFile, [&](FILE* f) { return PEM_write_X509(f, issued.cert); }) &&
           writePem(identity->keyFile, [&](FILE* f) {
               // With no cipher given the key is written unencrypted, so loading it needs no
               // passphrase.
               return PEM_write_PrivateKey(f, issued.key, nullptr, nullptr, 0, nullptr, nullptr);
           });
}

}  // namespace

const TestCertificates& TestCertificates::instance() {
    // Made on the first call; a failed attempt is kept too and not repeated.
    static TestCertificates certificates;
    return certificates;
}

bool TestCertificates::useTrustedCa() {
    const TestCertificates& c = instance();
    if (!c.ok()) return false;
    qputenv("SSL_CERT_FILE", QFile::encodeName(c.caFile));
    return true;
}

TestCertificates::TestCertificates() {
    const QString dir = TestEnvironment::makeDir("certificates");
    Issued ca, otherCa, local, other, nameOnlyCert, stranger;
    Identity caIdentity, otherCaIdentity;
    // The chain stops at the first failure. Serials differ among the certificates of one issuer,
    // here 10, 11 and 12 under the trusted CA.
    ok_ = issue(&ca, "Quillon test CA", nullptr, nullptr, 1) &&
          issue(&otherCa, "Untrusted test CA", nullptr, nullptr, 2) &&
          issue(&local, "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", &ca, 10) &&
          issue(&other, "encoder.example", "DNS:encoder.example", &ca, 11) &&
          issue(&nameOnlyCert, "localhost", "DNS:localhost", &ca, 12) &&
          issue(&stranger, "localhost", "DNS:localhost,IP:127.0.0.1", &otherCa, 13) &&
          save(ca, dir, "ca", &caIdentity) && save(otherCa, dir, "untrusted-ca", &otherCaIdentity) &&
          save(local, dir, "localhost", &localhost) && save(other, dir, "other-name", &otherName) &&
          save(nameOnlyCert, dir, "name-only", &nameOnly) && save(stranger, dir, "untrusted", &untrusted);
    caFile = caIdentity.certFile;
    if (!ok_) std::fprintf(stderr, "[test] could not make the test certificates\n");
}

}  // namespace qln::test
