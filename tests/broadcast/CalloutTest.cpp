// The per-track HTTP callout: where a URL goes, and the exact bytes a callout
// server receives for each method, body and content type.
#include <QSignalSpy>

#include <memory>

#include "ScriptedEncoder.h"
#include "broadcast/BroadcasterLink.h"
#include "broadcast/CalloutRequest.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

// Tests callouts at two levels: CalloutRequest::make() alone, for how a URL splits into host,
// port, TLS flag and path, and BroadcasterLink::executeCallout() against a loopback server, for
// the bytes that arrive. A link is configured first and then given a track; the return value tells
// whether a callout was started, and calloutExecuted follows once it has gone through. The
// remaining cases cover a template refused before anything starts and a server that is gone by the
// time the callout connects. That last one emits nothing, so a status check queued behind it marks
// its end.
class CalloutTest : public QObject {
    Q_OBJECT
private slots:
    void urlSplit_data();
    void urlSplit();
    void requestBytes_data();
    void requestBytes();
    void refusalsStartNothing();
    void unreachableServerIsNotReported();
};

// In rows with a problem the host, port, tls and path columns are fillers: urlSplit() returns
// before it compares them.
void CalloutTest::urlSplit_data() {
    QTest::addColumn<QString>("url");
    // The enum travels as an int, which spares it a meta-type declaration for QFETCH.
    QTest::addColumn<int>("problem");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("path");
    using P = CalloutRequest::Problem;
    // Everything from the first slash on is the path, so the query and even the fragment stay in
    // it.
    QTest::newRow("http, no port") << "http://radio.example/np?x=1#f" << int(P::None) << "radio.example" << 80 << false
                                   << "/np?x=1#f";
    QTest::newRow("https, no port: TLS on 443")
        << "https://radio.example/np" << int(P::None) << "radio.example" << 443 << true << "/np";
    QTest::newRow("HTTPS in capitals") << "HTTPS://radio.example/np" << int(P::None) << "radio.example" << 443 << true
                                       << "/np";
    // Without "://" the text before the colon is the host and not a scheme, and the connection is
    // plain.
    QTest::newRow("no scheme, host:port/x")
        << "127.0.0.1:8080/x" << int(P::None) << "127.0.0.1" << 8080 << false << "/x";
    // A missing path becomes "/", because the request line needs a target.
    QTest::newRow("scheme and host, no path")
        << "http://radio.example" << int(P::None) << "radio.example" << 80 << false << "/";
    QTest::newRow("https with a port") << "https://radio.example:8443/a" << int(P::None) << "radio.example" << 8443
                                       << true << "/a";
    // Only https turns TLS on. Another scheme is not refused but handled like http, with port 80.
    QTest::newRow("other scheme: plain") << "ftp://radio.example/a" << int(P::None) << "radio.example" << 80 << false
                                         << "/a";
    QTest::newRow("port not a number") << "http://radio.example:abc/x" << int(P::BadPort) << "" << 0 << false << "";
    // A colon with nothing after it is an error, while no colon at all selects the scheme's
    // default port.
    QTest::newRow("empty port") << "http://radio.example:/x" << int(P::BadPort) << "" << 0 << false << "";
    // The range has to be checked before the number is narrowed: 70000 cut to 16 bits would become
    // port 4464.
    QTest::newRow("port out of range") << "http://radio.example:70000/x" << int(P::BadPort) << "" << 0 << false << "";
    QTest::newRow("port 0") << "http://radio.example:0/x" << int(P::BadPort) << "" << 0 << false << "";
    QTest::newRow("no template") << "" << int(P::NoTemplate) << "" << 0 << false << "";
}

void CalloutTest::urlSplit() {
    QFETCH(QString, url);
    QFETCH(int, problem);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, tls);
    QFETCH(QString, path);
    CalloutRequest c;
    // make() returns the problem and fills c through the pointer, so c is compared only when the
    // result is None.
    QCOMPARE(int(CalloutRequest::make(url.toStdString(), "GET", {}, "application/json", {}, &c)), problem);
    if (problem != int(CalloutRequest::Problem::None)) return;
    QCOMPARE(QString::fromStdString(c.host), host);
    QCOMPARE(c.port, port);
    QCOMPARE(c.tls, tls);
    QCOMPARE(QString::fromStdString(c.path), path);
}

// Every row is sent for the track that requestBytes() sets, "Rock & Roll #?" by "The Band". Its
// space, &, # and ? come out differently in a URL, in JSON, in a form and in plain text.
void CalloutTest::requestBytes_data() {
    QTest::addColumn<QString>("url");  // PORT is the server's port
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("expected");
    // In a URL the space becomes %20, & becomes %26, # becomes %23 and ? becomes %3F. The
    // template's own ? and & stay, since only inserted values are encoded.
    QTest::newRow("GET, value encoded as a component")
        << "http://127.0.0.1:PORT/np?title=$songtitle&artist=$artist"
        << "GET"
        << ""
        << "application/json"
        << QByteArray(
               "GET /np?title=Rock%20%26%20Roll%20%23%3F&artist=The%20Band HTTP/1.0\r\n"
               "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QTest::newRow("no scheme, host:port/x") << "127.0.0.1:PORT/x"
                                            << "GET"
                                            << ""
                                            << "application/json"
                                            << QByteArray(
                                                   "GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                                   "Connection: close\r\n\r\n");
    QTest::newRow("scheme, no path") << "http://127.0.0.1:PORT"
                                     << "GET"
                                     << ""
                                     << "application/json"
                                     << QByteArray("GET / HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // The body template is dropped together with its headers: neither Content-Type nor
    // Content-Length is sent.
    QTest::newRow("GET with a body template sends no body")
        << "http://127.0.0.1:PORT/x"
        << "GET"
        << "{\"t\":\"$songtitle\"}"
        << "application/json" << QByteArray("GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // Methods are compared case-sensitively, so "post" does not count as POST and gets no body.
    QTest::newRow("lower-case post: sent as is, no body")
        << "http://127.0.0.1:PORT/x"
        << "post"
        << "{\"t\":\"$songtitle\"}"
        << "application/json" << QByteArray("post /x HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // None of the title's characters needs escaping inside a JSON string, so both values appear
    // unchanged, 37 bytes in all.
    const QByteArray json = "{\"t\":\"Rock & Roll #?\",\"a\":\"The Band\"}";
    // The + operators bind tighter than <<, so the headers, the computed length and the body form
    // a single column value.
    QTest::newRow("POST JSON") << "http://127.0.0.1:PORT/hook"
                               << "POST"
                               << "{\"t\":\"$songtitle\",\"a\":\"$artist\"}"
                               << "application/json"
                               << "POST /hook HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                  "Content-Length: " +
                                      QByteArray::number(json.size()) + "\r\nConnection: close\r\n\r\n" + json;
    // Form encoding writes a space as + where the URL row has %20. The result is 22 bytes long,
    // and the template's "t=" is left alone.
    const QByteArray form = "t=Rock+%26+Roll+%23%3F";
    QTest::newRow("PUT form") << "http://127.0.0.1:PORT/hook"
                              << "PUT"
                              << "t=$songtitle"
                              << "application/x-www-form-urlencoded"
                              << "PUT /hook HTTP/1.0\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                     QByteArray::number(form.size()) + "\r\nConnection: close\r\n\r\n" + form;
    // The template's backslash and t, two characters, become one tab, while the unknown \q keeps
    // its backslash: 14 + 1 + 8 + 2 = 25 bytes.
    const QByteArray text = "Rock & Roll #?\tThe Band\\q";
    QTest::newRow("POST text: escapes decoded, \\q kept")
        << "http://127.0.0.1:PORT/hook"
        << "POST"
        << "$songtitle\\t$artist\\q"
        << "text/plain"
        << "POST /hook HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
               QByteArray::number(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
}

void CalloutTest::requestBytes() {
    QFETCH(QString, url);
    QFETCH(QString, method);
    QFETCH(QString, body);
    QFETCH(QString, contentType);
    QFETCH(QByteArray, expected);
    std::unique_ptr<ScriptedEncoder> server(ScriptedEncoder::replying("HTTP/1.0 200 OK\r\n\r\nthanks"));
    // The port is known only once the server exists, so it is filled in here. QFETCH made a local
    // copy, so the table row stays as it was.
    url.replace("PORT", QString::number(server->port()));
    BroadcasterConfig config;
    config.callout_url = url.toStdString();
    config.callout_method = method.toStdString();
    config.callout_body = body.toStdString();
    config.callout_content_type = contentType.toStdString();
    BroadcasterLink link;
    link.configure(config);
    NowPlayingInfo track;
    track.title = "Rock & Roll #?";
    track.artist = "The Band";
    QSignalSpy executed(&link, &BroadcasterLink::calloutExecuted);
    QVERIFY(link.executeCallout(track));
    QVERIFY(waitForCount(executed, 1));
    // The signal carries the expanded URL. The expected value comes from the link's own
    // expandTemplate(), so this shows only that the two agree; the encoding itself is pinned by
    // the byte comparison below.
    QCOMPARE(executed.at(0).at(0).toString(),
             QString::fromStdString(link.expandTemplate(config.callout_url, track, true)));
    // Exactly one request: a repeated callout would fail here. It also guards the at(0) that
    // follows.
    QCOMPARE(server->requests().size(), 1);
    QCOMPARE(server->requests().at(0), expected);
}

void CalloutTest::refusalsStartNothing() {
    BroadcasterLink link;
    NowPlayingInfo track;
    QVERIFY(!link.executeCallout(track));  // no template
    BroadcasterConfig config;
    // "80x" begins with a valid number but has to be refused as a whole, not read as port 80.
    config.callout_url = "http://127.0.0.1:80x/np?t=$songtitle";
    link.configure(config);
    // Opened after the first refusal, so the single line counted below belongs to the bad port
    // alone.
    StderrCapture err;
    QVERIFY(!link.executeCallout(track));
    const QString text = err.text();
    QCOMPARE(text.count("\n"), 1);
    QVERIFY(text.startsWith("[BroadcasterLink] Callout not sent"));
}

void CalloutTest::unreachableServerIsNotReported() {
    // Serves only to obtain a port number: once the server is destroyed nothing of this test
    // listens there, and a connection attempt is refused.
    auto closed = std::make_unique<ScriptedEncoder>(ScriptedEncoder::Script());
    const quint16 port = closed->port();
    closed.reset();
    BroadcasterConfig config;
    config.callout_url = QString("http://127.0.0.1:%1/np").arg(port).toStdString();
    BroadcasterLink link;
    link.configure(config);
    QSignalSpy executed(&link, &BroadcasterLink::calloutExecuted);
    QSignalSpy errors(&link, &BroadcasterLink::errorOccurred);
    StderrCapture err;
    QVERIFY(link.executeCallout({}));  // started; the refusal comes later, silently
    QSignalSpy checks(&link, &BroadcasterLink::statusChecked);
    // Without this marker the zero counts below could be read while the callout was still under
    // way and would prove nothing.
    link.checkStatus();  // after the callout on the same lane
    QVERIFY(waitForCount(checks, 1, 20000));
    QCOMPARE(executed.count(), 0);
    QCOMPARE(errors.count(), 0);
    // Looks only for the callout's own message, so whatever the status check prints does not
    // decide the result.
    QVERIFY(!err.text().contains("Callout"));
}

QLN_TEST_MAIN(CalloutTest)
#include "CalloutTest.moc"
