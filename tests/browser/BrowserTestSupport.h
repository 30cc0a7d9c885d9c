#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <mutex>

#include "support/LoopbackServer.h"

namespace qln::test {

// The request heads a scripted server received, readable from the test
// thread while the server thread adds to it.
class RequestLog {
public:
    void add(const QByteArray& head);
    QList<QByteArray> heads() const;
    QByteArray last() const;

private:
    mutable std::mutex mutex_;
    QList<QByteArray> heads_;
};

// The value of a header in a request head ("" when absent).
QByteArray headerValue(const QByteArray& head, const QByteArray& name);

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Reads the request head into log (if given) and answers with one response.
LoopbackServer::Handler httpReply(RequestLog* log, int status, const QByteArray& body, const HeaderList& headers = {});
// Reads the request head and then sends nothing until the client goes.
LoopbackServer::Handler silentServer();
// Announces a body of `announced` bytes, sends `sent` of them and closes.
LoopbackServer::Handler cutOffBody(qint64 announced, qint64 sent);
// Sends `total` bytes of filler in chunks until done or the client goes,
// after the status line of `status` (200 OK, or the number and Not Found)
// and, when announced, the length (else the body ends with the connection).
LoopbackServer::Handler endlessBody(qint64 total, int status = 200, bool announced = true);

// A port on 127.0.0.1 that nothing listens on.
quint16 refusedPort();

// Qt's network layer takes its CAs from the system folders, not from
// SSL_CERT_FILE: the test CA goes into Qt's default configuration.
bool trustTestCa();

// A YP directory document and its entries.
QByteArray ypEntry(const QString& name, const QString& url, int bitrate = 128,
                   const QString& type = QStringLiteral("audio/mpeg"));
QByteArray ypDocument(const QList<QByteArray>& entries);

}  // namespace qln::test
