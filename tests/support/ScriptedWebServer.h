#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "support/LoopbackServer.h"

namespace qln::test {

// A web server on loopback for the clients of public web services (the music
// look-ups, station pages): it answers each GET by its path with a scripted
// reply and records every request, with its query items as the client encoded
// them and decoded, its User-Agent and when it arrived. Connections are served
// concurrently, so a client's parallel requests all get their answers.
//
//   ScriptedWebServer server;
//   server.setReply("/mb/ws/2/artist/", ScriptedWebServer::json(R"({"artists":[]})"));
//
// Paths without a reply answer with the responder when one is set, else 404.
//
// Threads: configure and read from the test's thread; replies are written on
// the server's threads.
class ScriptedWebServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;      // as sent (percent-encoded)
        QByteArray rawQuery;  // as sent, without the '?'
        QByteArray userAgent;
        qint64 arrivalNs = 0;  // steady clock
        // The query items in order, decoded as a web server does (a "+" is
        // a blank, so a plus sign must come encoded).
        QList<QPair<QString, QString>> items() const;
        QString item(const QString& key) const;
    };

    struct Reply {
        int status = 200;
        QByteArray contentType = "application/json";
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        int delayMs = 0;      // before the answer
        bool silent = false;  // read the request, then say nothing until the client goes
    };
    using Responder = std::function<Reply(const Request&)>;

    ScriptedWebServer();
    ~ScriptedWebServer();
    ScriptedWebServer(const ScriptedWebServer&) = delete;
    ScriptedWebServer& operator=(const ScriptedWebServer&) = delete;

    // "http://127.0.0.1:<port>" followed by the prefix.
    QString url(const QString& prefix = QString()) const;
    void setReply(const QByteArray& path, const Reply& reply);
    void setResponder(Responder responder);

    QList<Request> requests() const;
    // The requests whose path starts with the prefix, in order of arrival.
    QList<Request> requestsUnder(const QByteArray& prefix) const;
    int requestCount() const;

    static Reply json(const QByteArray& body, int status = 200);
    static Reply redirect(const QString& location, int status = 302);
    static Reply bytes(const QByteArray& body, const QByteArray& contentType);

private:
    void serve(LoopbackConnection& connection);

    mutable std::mutex mutex_;
    QMap<QByteArray, Reply> replies_;
    Responder responder_;
    QList<Request> requests_;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace qln::test
