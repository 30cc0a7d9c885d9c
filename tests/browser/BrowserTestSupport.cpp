/*
 * Plays the server side of HTTP tests: each handler factory returns a closure that reads the
 * request head first, then acts out one behaviour, from a complete reply to silence, a truncated
 * body or a long stream. The closures copy their parameters, but a request log is shared by
 * pointer with the test thread, so its list is only touched under its mutex. The remaining helpers
 * supply a refused port, a trusted test CA and YP XML that can serve as a reply body.
 */
#include "BrowserTestSupport.h"

#include <QSslCertificate>
#include <QSslConfiguration>

#include "support/TestCertificates.h"

namespace qln::test {

void RequestLog::add(const QByteArray& head) {
    std::lock_guard<std::mutex> lock(mutex_);
    heads_.append(head);
}

QList<QByteArray> RequestLog::heads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made under the lock, so the caller can walk it while the server thread keeps
    // adding.
    return heads_;
}

QByteArray RequestLog::last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_.isEmpty() ? QByteArray() : heads_.last();
}

QByteArray headerValue(const QByteArray& head, const QByteArray& name) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

LoopbackServer::Handler httpReply(RequestLog* log, int status, const QByteArray& body, const HeaderList& headers) {
    // Only the pointer is copied: the log must outlive every connection this handler serves.
    return [=](LoopbackConnection& c) {
        const QByteArray head = c.readHead();
        if (log) log->add(head);
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
        for (const auto& h : headers) out += h.first + ": " + h.second + "\r\n";
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n";
        c.write(out);
        c.write(body);
        c.waitForPeerClose(5000);
    };
}

LoopbackServer::Handler silentServer() {
    return [](LoopbackConnection& c) {
        c.readHead();
        c.waitForPeerClose(20000);
    };
}

LoopbackServer::Handler cutOffBody(qint64 announced, qint64 sent) {
    return [=](LoopbackConnection& c) {
        c.readHead();
        c.write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(announced) + "\r\n\r\n");
        c.write(QByteArray(sent, 'x'));
        c.close();
    };
}

LoopbackServer::Handler endlessBody(qint64 total, int status, bool announced) {
    return [=](LoopbackConnection& c) {
        c.readHead();
        const QByteArray statusLine = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found");
        const QByteArray length = announced ? "Content-Length: " + QByteArray::number(total) + "\r\n" : QByteArray();
        if (!c.write(statusLine + "\r\n" + length + "\r\n")) return;
        const QByteArray chunk(1 << 20, ' ');
        for (qint64 sent = 0; sent < total; sent += chunk.size()) {
            // The last piece is cut to fit: a total of 2.5 MiB goes out as 1, 1 and 0.5 MiB. A
            // failed write ends the stream early.
            if (!c.write(chunk.left(int(qMin<qint64>(chunk.size(), total - sent))))) return;
        }
        c.waitForPeerClose(5000);
    };
}

quint16 refusedPort() {
    // The server lives only until the return, which frees the port it was given.
    LoopbackServer server([](LoopbackConnection&) {});
    return server.port();
}

bool trustTestCa() {
    const TestCertificates& certs = TestCertificates::instance();
    if (!certs.ok()) return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Added to the CAs already there, for the whole process; connections set up earlier keep their
    // old configuration.
    config.addCaCertificates(QSslCertificate::fromPath(certs.caFile));
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

QByteArray ypEntry(const QString& name, const QString& url, int bitrate, const QString& type) {
    return "<entry><server_name>" + name.toHtmlEscaped().toUtf8() + "</server_name><listen_url>" +
           url.toHtmlEscaped().toUtf8() + "</listen_url><server_type>" + type.toUtf8() + "</server_type><bitrate>" +
           QByteArray::number(bitrate) +
           "</bitrate><samplerate>44100</samplerate><channels>2</channels><genre>rock pop</genre>"
           "<current_song>Song</current_song></entry>\n";
}

QByteArray ypDocument(const QList<QByteArray>& entries) {
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<directory>\n";
    for (const QByteArray& e : entries) doc += e;
    return doc + "</directory>\n";
}

}  // namespace qln::test
