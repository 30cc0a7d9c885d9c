// The client socket layer: addresses tried in turn, every wait bounded, abort
// from another thread, TLS round trips, and peers that vanish.
#include <QThread>

#include <atomic>
#include <future>
#include <thread>

#include "platform/ClientSocket.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestCertificates.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;
using Status = ClientSocket::Status;

namespace {

// Echoes what it gets until the client closes.
LoopbackServer::Handler echo() {
    return [](LoopbackConnection& c) {
        for (;;) {
            const QByteArray got = c.read(1, 5000);
            if (got.isEmpty() || !c.write(got)) return;
        }
    };
}

// Says nothing until the client closes (or 20 s pass).
LoopbackServer::Handler silent() {
    return [](LoopbackConnection& c) { c.waitForPeerClose(20000); };
}

// Loops because a stream may hand back the echo in pieces: 5000 bytes through the 64-byte buffer
// take at least 79 reads. A close (0) or a failure (-1) before the last byte gives false.
bool roundTrip(ClientSocket& s, const QByteArray& text) {
    if (!s.writeAll(text.constData(), size_t(text.size()))) return false;
    QByteArray back;
    char buf[64];
    while (back.size() < text.size()) {
        const long n = s.read(buf, sizeof buf);
        if (n <= 0) return false;
        back.append(buf, int(n));
    }
    return back == text;
}

}  // namespace

class ClientSocketTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void triesEachAddressInTurn();
    void failuresSayWhy_data();
    void failuresSayWhy();
    void readWaitsAreBounded();
    void abortWakesABlockedRead();
    void abortEndsAResolutionThatHangs();
    void peerThatVanishesRaisesNoSignal();
    void tlsRoundTripAndCloseOnce();
};

void ClientSocketTest::initTestCase() {
    QVERIFY(TestCertificates::useTrustedCa());
}

void ClientSocketTest::triesEachAddressInTurn() {
    LoopbackServer server(echo());  // on 127.0.0.1 only
    ClientSocket::Options options;
    // Nothing of ours listens on the first two addresses, so connectTo() has to get past both
    // failures to reach the third; peerAddress() proves that it did.
    options.resolver = [](const std::string& host) {
        return host == "multi.test" ? std::vector<std::string>{"::1", "127.0.0.2", "127.0.0.1"}
                                    : std::vector<std::string>{};
    };
    ClientSocket s;
    QVERIFY2(s.connectTo("multi.test", server.port(), options), s.errorText().c_str());
    QCOMPARE(QString::fromStdString(s.peerAddress()), QString("127.0.0.1"));
    QVERIFY(roundTrip(s, "hello"));
}

void ClientSocketTest::failuresSayWhy_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");  // 0: a port where nothing listens
    QTest::addColumn<int>("status");
    QTest::newRow("name does not resolve") << "no-such-host.invalid" << 80 << int(Status::ResolveFailed);
    QTest::newRow("refused") << "127.0.0.1" << 0 << int(Status::ConnectFailed);
    // ConnectFailed, not ResolveFailed: the brackets must not make the address pass for a host
    // name.
    QTest::newRow("refused, IPv6 in brackets") << "[::1]" << 0 << int(Status::ConnectFailed);
    // Ports end at 65535.
    QTest::newRow("invalid port") << "127.0.0.1" << 70000 << int(Status::ConnectFailed);
}

void ClientSocketTest::failuresSayWhy() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(int, status);
    if (port == 0) {
        // Lives only to the end of this block: it lends a port number that was free a moment ago,
        // and then stops listening on it.
        LoopbackServer gone(nullptr);
        port = gone.port();
    }
    ClientSocket s;
    QVERIFY(!s.connectTo(host.toStdString(), port, {}));
    QCOMPARE(int(s.status()), status);
    QVERIFY(!s.errorText().empty());
    QVERIFY(!s.isConnected());
    char b;
    // A socket that never connected reports -1; 0 is kept for an orderly close by the peer.
    QCOMPARE(s.read(&b, 1), -1L);
}

void ClientSocketTest::readWaitsAreBounded() {
    LoopbackServer server(silent());
    ClientSocket s;
    QVERIFY(s.connectTo("127.0.0.1", server.port(), {}));
    char b;
    // Running out of time returns -1 like other failures, so callers need status() to tell them
    // apart.
    QCOMPARE(s.read(&b, 1, 100), -1L);
    QCOMPARE(s.status(), Status::TimedOut);
    // The overall deadline wins over a longer wait.
    s.setDeadline(ClientSocket::Clock::now() + std::chrono::milliseconds(100));
    QCOMPARE(s.read(&b, 1, 60000), -1L);
    QCOMPARE(s.status(), Status::TimedOut);
}

void ClientSocketTest::abortWakesABlockedRead() {
    LoopbackServer server(silent());
    ClientSocket s;
    QVERIFY(s.connectTo("127.0.0.1", server.port(), {}));
    std::atomic<bool> reading{false};
    // Declared after s and reading, which the task uses by reference. The future of std::async
    // waits for its task when destroyed, so both are still alive even if a check below returns
    // early.
    auto result = std::async(std::launch::async, [&] {
        reading = true;
        char b;
        return s.read(&b, 1, 60000);
    });
    QVERIFY(waitUntil([&] { return reading.load(); }));
    // The flag is set just before the read, so give the thread a moment to block in it.
    QThread::msleep(20);
    s.abort();
    // Far below the read's own limit: only the abort can have ended it.
    QCOMPARE(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    QCOMPARE(result.get(), -1L);
    QCOMPARE(s.status(), Status::Aborted);
    QVERIFY(s.isAborted());
    s.close();
    s.close();
}

void ClientSocketTest::abortEndsAResolutionThatHangs() {
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    ClientSocket::Options options;
    // Longer than the 10 s waited below, so that this timeout cannot be what ends the connect.
    options.resolveTimeoutMs = 60000;
    // Holds the shared future by value: connectTo() returns while this look-up still waits, so it
    // may outlive the test's locals. Should a check return early, destroying the promise makes the
    // future ready as well and the look-up still ends.
    options.resolver = [released](const std::string&) {
        released.wait();
        return std::vector<std::string>{"127.0.0.1"};
    };
    ClientSocket s;
    auto result = std::async(std::launch::async, [&] { return s.connectTo("slow.test", 80, options); });
    QThread::msleep(50);
    s.abort();
    QCOMPARE(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    QVERIFY(!result.get());
    QCOMPARE(s.status(), Status::Aborted);
    release->set_value();  // the abandoned look-up ends on its own
}

void ClientSocketTest::peerThatVanishesRaisesNoSignal() {
    LoopbackServer server([](LoopbackConnection& c) { c.close(); });
    ClientSocket s;
    QVERIFY(s.connectTo("127.0.0.1", server.port(), {}));
    char b;
    QCOMPARE(s.read(&b, 1), 0L);  // orderly close
    const QByteArray big(1 << 20, 'x');
    bool wrote = true;
    // A write can succeed after the peer has gone, because the kernel only buffers it; the reset
    // that comes back makes a later one fail. Hence up to 8 tries of 1 MiB, stopping at the first
    // failure.
    for (int i = 0; i < 8 && wrote; ++i) wrote = s.writeAll(big.constData(), size_t(big.size()));
    QVERIFY(!wrote);  // EPIPE or a reset, not SIGPIPE
    QCOMPARE(s.status(), Status::Failed);
}

void ClientSocketTest::tlsRoundTripAndCloseOnce() {
    LoopbackServer server(echo(), TestCertificates::instance().localhost);
    QVERIFY(server.isListening());
    ClientSocket::Options options;
    options.tls = true;
    for (const char* host : {"localhost", "127.0.0.1"}) {
        ClientSocket s;
        QVERIFY2(s.connectTo(host, server.port(), options), s.errorText().c_str());
        QVERIFY(s.isTls());
        // TLS may deliver the echo in one record of up to 16 KB, which roundTrip() takes out 64
        // bytes at a time. Reads must then be served from data already decrypted, when the
        // descriptor itself has nothing to show.
        QVERIFY(roundTrip(s, QByteArray(5000, 'z') + host));
        s.close();
        s.close();
        QVERIFY(!s.isConnected());
    }
    // One entry for each connection, in the order of the loop. TLS server names may not be IP
    // addresses, so the second connection sends none.
    QCOMPARE(server.serverNames(), (QStringList{"localhost", ""}));
}

QLN_TEST_MAIN(ClientSocketTest)
#include "ClientSocketTest.moc"
