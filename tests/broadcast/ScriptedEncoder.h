#pragma once

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>
#include <mutex>

#include "support/LoopbackServer.h"

namespace qln {
class BroadcasterLink;
}

namespace qln::test {

// Runs one status check and returns its answer (false also when none came).
bool checkAndWait(BroadcasterLink& link);
// Whether captured stderr text holds line; an empty line asks for no
// "[BroadcasterLink]" line at all.
bool hasLinkLine(const QString& text, const QString& line);

// A stand-in for the station's encoder (or a callout server) on loopback: it
// records every request it receives (head and Content-Length body) and answers
// as the test scripts it, plain or in TLS.
class ScriptedEncoder {
public:
    // Gets the connection and the request just read; writes the reply.
    using Script = std::function<void(LoopbackConnection&, const QByteArray& request)>;

    explicit ScriptedEncoder(Script script, const TestCertificates::Identity* tls = nullptr);
    // Answers every request with these exact bytes, then closes.
    static ScriptedEncoder* replying(const QByteArray& reply, const TestCertificates::Identity* tls = nullptr);
    static QByteArray ok(const QByteArray& body = "{\"status\":\"ok\"}");

    quint16 port() const { return server_->port(); }
    bool isListening() const { return server_->isListening(); }
    QList<QByteArray> requests() const;
    LoopbackServer& server() { return *server_; }

private:
    mutable std::mutex mutex_;
    QList<QByteArray> requests_;
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace qln::test
