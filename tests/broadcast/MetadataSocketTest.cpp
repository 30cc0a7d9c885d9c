// The metadata socket against a QTcpServer on loopback: the line on the wire,
// connection and reconnection, out-of-range ports, and listeners that refuse,
// reset, never read or flood data back.
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

#include "broadcast/MetadataSocket.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// The host stays at its default, which sendsDefaultLine expects to be 127.0.0.1. A delay of 1
// second keeps the reconnection tests short, and 0 turns retries off.
BroadcasterConfig socketAt(quint16 port, int reconnectSec = 1) {
    BroadcasterConfig c;
    c.tcp_enabled = true;
    c.tcp_port = port;
    c.tcp_reconnect_sec = reconnectSec;
    return c;
}

NowPlayingInfo track(const std::string& artist, const std::string& title, const std::string& album = {}) {
    NowPlayingInfo t;
    t.artist = artist;
    t.title = title;
    t.album = album;
    return t;
}

// A port nothing listens on: one the system just handed out and took back.
quint16 freePort() {
    QTcpServer s;
    // Without a port number the system picks a free one. The server closes when it goes out of
    // scope, after its port has been read.
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();
}

// Whether a connection arrives within timeoutMs, the event loop running
// meanwhile (the socket's own connects and retries need it).
bool connectionArrives(QTcpServer& server, int timeoutMs = 5000) {
    return waitUntil([&] { return server.hasPendingConnections(); }, timeoutMs);
}

// Accepts the next connection, or null.
QTcpSocket* accept(QTcpServer& server) {
    // The server is the parent of the socket it hands out. The tests also hold it in a unique_ptr
    // declared after the server, so it is deleted first and the server has nothing left to delete
    // twice.
    return connectionArrives(server) ? server.nextPendingConnection() : nullptr;
}

// Stops at a number of bytes, not at a line end, and returns whatever has come by then. If the
// wait runs out the result is short, and the caller's comparison shows what is missing.
QByteArray readLine(QTcpSocket* peer, int bytes) {
    QByteArray got;
    waitUntil([&] {
        got += peer->readAll();
        return got.size() >= bytes;
    });
    return got;
}

}  // namespace

class MetadataSocketTest : public QObject {
    Q_OBJECT
private slots:
    void formatLine_data();
    void formatLine();
    void sendsDefaultLine();
    void reconnectsAfterListenerRestart();
    void retriesWhileNoListener();
    void reconnectZeroTriesOnce();
    void disablingWhileConnectedStaysDown();
    void refusesPortsOutOfRange_data();
    void refusesPortsOutOfRange();
    void badListeners_data();
    void badListeners();
};

void MetadataSocketTest::formatLine_data() {
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QByteArray>("line");
    // Taken from the config itself, so these rows test the template a user gets without setting
    // one.
    const QString def = QString::fromStdString(BroadcasterConfig().tcp_format);
    QTest::newRow("default template") << def << "Artist"
                                      << "Title" << QByteArray("Artist\tTitle\tAlbum\n");
    // The template holds a backslash and an n, as typed into a setting, and formatLine turns them
    // into a line end. The track sets neither year nor duration, so both come out as 0.
    QTest::newRow("$year and $duration_sec are 0") << "$year/$duration_sec\\n"
                                                   << ""
                                                   << "" << QByteArray("0/0\n");
    QTest::newRow("no \\n in template: no separator") << "$songtitle"
                                                      << ""
                                                      << "T" << QByteArray("T");
    QTest::newRow("other escapes stay") << "\\q\\\\$songtitle\\"
                                        << ""
                                        << "T" << QByteArray("\\q\\T\\");
    // Values never act as template text: no placeholder or escape in a title
    // is expanded, and no tab or line end in a value can forge a field or a record.
    QTest::newRow("title holds backslash n") << def << "A"
                                             << "one\\ntwo" << QByteArray("A\tone\\ntwo\tAlbum\n");
    QTest::newRow("title holds $artist") << def << "A"
                                         << "$artist" << QByteArray("A\t$artist\tAlbum\n");
    // A line break made of two bytes becomes one space, not two, so x, CR, LF, y reads "x y".
    QTest::newRow("real line breaks and tabs in values") << def << "A\tB"
                                                         << "x\r\ny\nz" << QByteArray("A B\tx y z\tAlbum\n");
    // A run of control bytes becomes one space. The two DEL bytes give one, and the title's own
    // space after them stays, which makes the two spaces before y.
    QTest::newRow("other control bytes and DEL") << def << "A\x01\x1b[2J"
                                                 << "x\x7f\x7f y" << QByteArray("A [2J\tx  y\tAlbum\n");
}

void MetadataSocketTest::formatLine() {
    QFETCH(QString, tmpl);
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QByteArray, line);
    const NowPlayingInfo t = track(artist.toStdString(), title.toStdString(), "Album");
    QCOMPARE(QByteArray::fromStdString(MetadataSocket::formatLine(tmpl.toStdString(), t)), line);
}

void MetadataSocketTest::sendsDefaultLine() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    MetadataSocket socket;
    // The spies are in place before configure, so that no signal sent while connecting is missed.
    QSignalSpy connected(&socket, &MetadataSocket::connected);
    QSignalSpy sent(&socket, &MetadataSocket::metadataSent);
    StderrCapture err;
    socket.configure(socketAt(server.serverPort()));
    std::unique_ptr<QTcpSocket> peer(accept(server));
    QVERIFY(peer);
    // The listener can have the connection before the socket has reported it on its own side. A
    // line sent in between would be dropped, so both ends are awaited.
    QVERIFY(waitForCount(connected, 1));

    socket.send(track("Artist", "Title", "Album"));
    // No event loop runs between send and this check, so the signal has to come from within send.
    QCOMPARE(sent.size(), 1);
    // The signal names the title first, while the line on the wire starts with the artist.
    QCOMPARE(sent.at(0).at(0).toString(), QString("Title - Artist"));
    socket.send(track("Ärzte", "Zwei", ""));
    // An empty album still leaves its tab, so a reader finds each field in the same place. The
    // size used below counts bytes, and Ä takes two of them in UTF-8.
    const QByteArray expected = "Artist\tTitle\tAlbum\nÄrzte\tZwei\t\n";
    QCOMPARE(readLine(peer.get(), expected.size()), expected);
    const QString port = QString::number(server.serverPort());
    const QString text = err.text();
    QVERIFY(text.contains("[MetadataSocket] Connecting to 127.0.0.1:" + port + "\n"));
    QVERIFY(text.contains("[MetadataSocket] Connected to 127.0.0.1:" + port + "\n"));
}

void MetadataSocketTest::reconnectsAfterListenerRestart() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    MetadataSocket socket;
    QSignalSpy connected(&socket, &MetadataSocket::connected);
    QSignalSpy disconnected(&socket, &MetadataSocket::disconnected);
    socket.configure(socketAt(port, 1));
    std::unique_ptr<QTcpSocket> peer(accept(server));
    QVERIFY(peer && waitForCount(connected, 1));

    // The listener goes first, so that a quick reconnection cannot succeed before the test has
    // seen the socket down.
    server.close();
    peer->close();
    // The socket must know that it is down before the next send, or the line would go into the old
    // connection instead of being dropped.
    QVERIFY(waitForCount(disconnected, 1));
    socket.send(track("A", "Dropped while down"));  // not queued
    // The same port again, because the socket keeps trying the one it was configured with.
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    peer.reset(accept(server));
    // The count includes the first connection, so 2 means one reconnection.
    QVERIFY(peer && waitForCount(connected, 2, 10000));
    socket.send(track("A", "Back"));
    // Eight bytes: A, tab, Back, tab, line end. Reading starts at the first byte of the new
    // connection, so a line kept from the time without a listener would show up here in front.
    QCOMPARE(readLine(peer.get(), 8), QByteArray("A\tBack\t\n"));
}

void MetadataSocketTest::retriesWhileNoListener() {
    MetadataSocket socket;
    QSignalSpy errors(&socket, &MetadataSocket::errorOccurred);
    QSignalSpy disconnected(&socket, &MetadataSocket::disconnected);
    StderrCapture err;
    socket.configure(socketAt(freePort(), 1));
    QVERIFY(waitForCount(errors, 3, 15000));  // the first attempt and one per interval after it
    const QString text = err.text();
    QVERIFY(errors.at(0).at(0).toString().startsWith("TCP socket: "));
    QVERIFY(text.contains("[MetadataSocket] Error: TCP socket: "));
    // Each attempt logs one line and ends in one error, so the two counts must agree.
    QCOMPARE(text.count("[MetadataSocket] Connecting to"), errors.size());
    QCOMPARE(disconnected.size(), 0);  // a failed attempt is no disconnection
}

void MetadataSocketTest::reconnectZeroTriesOnce() {
    MetadataSocket socket;
    QSignalSpy errors(&socket, &MetadataSocket::errorOccurred);
    StderrCapture err;
    // A delay of 0 means no retry at all, not an immediate one.
    socket.configure(socketAt(freePort(), 0));
    QVERIFY(waitForCount(errors, 1));
    // Waits for a second error that must not come. The 2.5 seconds leave room for two retries at
    // the 1 second delay used in the other tests.
    QVERIFY(!waitForCount(errors, 2, 2500));
    QCOMPARE(err.text().count("[MetadataSocket] Connecting to"), 1);
}

void MetadataSocketTest::disablingWhileConnectedStaysDown() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    MetadataSocket socket;
    QSignalSpy connected(&socket, &MetadataSocket::connected);
    BroadcasterConfig c = socketAt(server.serverPort(), 1);
    socket.configure(c);
    std::unique_ptr<QTcpSocket> peer(accept(server));
    QVERIFY(peer && waitForCount(connected, 1));

    c.tcp_enabled = false;
    socket.configure(c);
    // Checked before the event loop runs again: configure must take the socket down itself and not
    // leave that for later.
    QVERIFY(!socket.isEnabled() && !socket.isConnected());
    // The close reaches the peer through the event loop or, failing that, through a blocking wait.
    // Only then does the wait for an unwanted reconnection begin.
    QVERIFY(waitUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState || !peer->isValid(); }) ||
            peer->waitForDisconnected(2000));
    QVERIFY(!connectionArrives(server, 2500));  // more than the 1 s reconnect delay
    QCOMPARE(connected.size(), 1);
}

// Cut to 16 bits, 70000 becomes 70000 - 65536 = 4464, -1 becomes 65535 and 65536 becomes 0. Such a
// number must be refused, not quietly turned into another port.
void MetadataSocketTest::refusesPortsOutOfRange_data() {
    QTest::addColumn<int>("port");
    QTest::newRow("70000 (would be 4464)") << 70000;
    QTest::newRow("0") << 0;
    QTest::newRow("-1") << -1;
    QTest::newRow("65536 (would be 0)") << 65536;
}

void MetadataSocketTest::refusesPortsOutOfRange() {
    QFETCH(int, port);
    QTcpServer wrapped;  // where a 16-bit cut would land, when the port is free
    // For 0 and 65536 the cut port is 0, which makes the system choose any port. Such a listener
    // proves nothing, so the check further down leaves it out.
    const bool watching = wrapped.listen(QHostAddress::LocalHost, quint16(port));
    MetadataSocket socket;
    QSignalSpy errors(&socket, &MetadataSocket::errorOccurred);
    StderrCapture err;
    BroadcasterConfig c = socketAt(0, 1);
    // Set directly, because socketAt takes a quint16 and would cut the number before the config
    // ever held it.
    c.tcp_port = port;
    socket.configure(c);
    // The error comes from within configure, as no event loop has run yet.
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.at(0).at(0).toString().startsWith("TCP socket: port " + QString::number(port)));
    if (watching && quint16(port) != 0) QVERIFY(!connectionArrives(wrapped, 500));
    QVERIFY(!err.text().contains("Connecting to"));
    QCOMPARE(errors.size(), 1);  // no retry either
}

void MetadataSocketTest::badListeners_data() {
    QTest::addColumn<QString>("peer");
    QTest::newRow("host that cannot resolve") << "unresolvable";
    QTest::newRow("listener resets mid-line") << "reset";
    QTest::newRow("listener never reads") << "never-reads";
    QTest::newRow("listener floods data back") << "floods";
}

// The unresolvable host needs no listener and returns early. The other rows first make a good
// connection and then have the listener misbehave.
void MetadataSocketTest::badListeners() {
    QFETCH(QString, peer);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    MetadataSocket socket;
    QSignalSpy connected(&socket, &MetadataSocket::connected);
    QSignalSpy errors(&socket, &MetadataSocket::errorOccurred);
    QSignalSpy sent(&socket, &MetadataSocket::metadataSent);
    // Without retries each row has just one connection, and the errors counted belong to it.
    BroadcasterConfig c = socketAt(server.serverPort(), 0);
    StderrCapture err;

    if (peer == "unresolvable") {
        // The top-level name invalid is reserved and never resolves. The failure arrives only
        // after the name lookup, which may be slow, hence the long wait.
        c.tcp_host = "listener.invalid";
        socket.configure(c);
        QVERIFY(waitForCount(errors, 1, 15000));
        QVERIFY(errors.at(0).at(0).toString().startsWith("TCP socket: "));
        QVERIFY(err.text().contains("[MetadataSocket] Error: TCP socket: "));
        return;
    }
    socket.configure(c);
    std::unique_ptr<QTcpSocket> listener(accept(server));
    QVERIFY(listener && waitForCount(connected, 1));
    const NowPlayingInfo big = track("A", std::string(64 * 1024, 't'));

    if (peer == "reset") {
        socket.send(big);
        // Bytes must have arrived before the abort, since it is the unread data that turns the
        // close into a reset. They come through the event loop or through the short blocking wait.
        QVERIFY(waitUntil([&] { return listener->bytesAvailable() > 0 || listener->waitForReadyRead(10); }));
        listener->abort();  // unread data: the close is a reset
        QVERIFY(waitForCount(errors, 1));
        QVERIFY(errors.at(0).at(0).toString().startsWith("TCP socket: "));
        socket.send(track("A", "after"));  // not connected: dropped, no crash
    } else if (peer == "never-reads") {
        // Far more than the kernel buffers and our limit: lines beyond the
        // limit are dropped with an error rather than kept in memory.
        for (int i = 0; i < 400 && errors.isEmpty(); ++i) socket.send(big);
        // The loop stops at the first error. All 400 lines would come to about 25 MiB, so the
        // limit has to be reached before that.
        QVERIFY(!errors.isEmpty());
        QCOMPARE(errors.last().at(0).toString(), QString("TCP socket write failed"));
        // Going over the limit costs the line, not the connection.
        QVERIFY(socket.isConnected());
    } else if (peer == "floods") {
        const QByteArray chunk(1 << 20, 'f');
        // These writes only fill the listener's own buffer; the data moves while the wait below
        // runs the event loop.
        for (int i = 0; i < 32; ++i) listener->write(chunk);
        // All 32 MiB drain only if the socket keeps reading (and dropping) them.
        QVERIFY(waitUntil([&] { return listener->bytesToWrite() == 0; }, 20000));
        socket.send(track("A", "still here"));
        // The flood must not have blocked the other direction: the 14 bytes of this line still
        // arrive whole.
        QCOMPARE(readLine(listener.get(), 14), QByteArray("A\tstill here\t\n"));
        QVERIFY(errors.isEmpty());
    }
    err.text();
}

QLN_TEST_MAIN(MetadataSocketTest)
#include "MetadataSocketTest.moc"
