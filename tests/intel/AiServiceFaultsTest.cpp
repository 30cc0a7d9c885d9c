// AiService against servers that misbehave: bad and oversized streams, HTTP
// errors, silence, early closes, resets, errors inside a 200 stream,
// redirects to another origin, TLS that must not be trusted, and keys sent
// in clear to a remote host. Every request ends exactly once, and no key
// ever reaches standard error (checked after every test).
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>

#include <memory>

#include "AiSignalLog.h"
#include "intel/AiService.h"
#include "support/ScriptedChatServer.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestCertificates.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

using Reply = ScriptedChatServer::Reply;

Reply streamOf(const QByteArray& body, Reply::End end = Reply::End::Close) {
    Reply reply;
    reply.body = body;
    reply.end = end;
    return reply;
}

QByteArray token(ChatWire wire, const QString& piece) {
    return ScriptedChatServer::tokenEvent(wire, piece);
}

}  // namespace

class AiServiceFaultsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StderrCapture> capture_;

private slots:
    void initTestCase() {
        // Qt reads its CAs from the system folders: the test CA joins its
        // default configuration.
        QVERIFY(TestCertificates::instance().ok());
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(TestCertificates::instance().caFile));
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    void init() { capture_ = std::make_unique<StderrCapture>(); }
    void cleanup() {
        const QString text = capture_->text();
        capture_.reset();
        for (const QString& key : testKeys()) QVERIFY2(!text.contains(key), qPrintable("a key was logged: " + key));
    }

    void endsAsExpected_data() {
        QTest::addColumn<int>("wire");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("address");  // replaces the Ollama address when set
        QTest::addColumn<QString>("outcome");  // a pattern for "ready:<text>" or "error:<message>"
        const auto O = int(ChatWire::Ollama), A = int(ChatWire::Anthropic), P = int(ChatWire::OpenAI);
        const auto plain = &ScriptedChatServer::plain;

        QTest::newRow("ollama: lines that are not JSON")
            << O
            << streamOf(token(ChatWire::Ollama, "Hi") + "garbage\n{\"message\":\n" + token(ChatWire::Ollama, " there") +
                        ScriptedChatServer::transcript(ChatWire::Ollama, {}))
            << ""
            << "^ready:Hi there$";
        QTest::newRow("anthropic: JSON without the expected members")
            << A
            << streamOf("data: {\"type\":\"content_block_delta\",\"delta\":{}}\n" +
                        QByteArray("data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":7}}\n") +
                        "data: [1,2]\ndata: {}\n" + token(ChatWire::Anthropic, "ok") +
                        ScriptedChatServer::transcript(ChatWire::Anthropic, {}))
            << ""
            << "^ready:ok$";
        QTest::newRow("openai: a line of invalid UTF-8")
            << P
            << streamOf(token(ChatWire::OpenAI, "a") +
                        "data: {\"choices\":[{\"delta\":{\"content\":\"\xff\xfe\"}}]}\n" +
                        token(ChatWire::OpenAI, "b") + ScriptedChatServer::transcript(ChatWire::OpenAI, {}))
            << ""
            << "^ready:ab$";
        QTest::newRow("openai: data: without its space, or with two")
            << P
            << streamOf(token(ChatWire::OpenAI, "A") + "data:[DONE]\ndata:  [DONE]\n" + token(ChatWire::OpenAI, "B") +
                        "data: [DONE]\n")
            << ""
            << "^ready:AB$";
        QTest::newRow("ollama: 1.1 MB without a newline") << O << streamOf(QByteArray(1100000, 'a')) << ""
                                                          << "^error:AI response exceeded 1 MB limit$";
        QTest::newRow("anthropic: 1.1 MB without a newline") << A << streamOf("data: " + QByteArray(1100000, 'a')) << ""
                                                             << "^error:Anthropic response exceeded 1 MB limit$";
        QTest::newRow("ollama: a 200 with HTML")
            << O << plain(200, "<html><body>Portal</body></html>\n", "text/html") << ""
            << "^ready:$";
        QTest::newRow("anthropic: 401 with an error object")
            << A
            << plain(401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
                     "application/json")
            << ""
            << "^error:HTTP 401: invalid x-api-key$";
        const QByteArray html = "<html>" + QByteArray(280, 'x') + "</html>\n" + "<p>";
        QTest::newRow("openai: 500 with 300 bytes of HTML")
            << P << plain(500, html.left(300), "text/html") << ""
            << "^error:HTTP 500: .+ \u2014 " + QRegularExpression::escape(QString::fromLatin1(html.left(200))) + "$";
        QTest::newRow("ollama: 404 whose error is a plain string keeps the network's text")
            << O << plain(404, R"({"error":"model 'x' not found"})", "application/json") << ""
            << "^error:HTTP 404: (?!.*model).+$";
        QTest::newRow("openai: 401 echoing the key")
            << P
            << plain(401, R"({"error":{"message":"Incorrect API key provided: sk-openai-SECRET-0003."}})",
                     "application/json")
            << ""
            << "^error:HTTP 401: Incorrect API key provided: \\[hidden\\]\\.$";
        Reply silent;
        silent.silent = true;
        QTest::newRow("openai: a server that never answers") << P << silent << ""
                                                             << "^error:AI request timed out: no data for 0.3 s$";
        QTest::newRow("anthropic: closes mid-line after a token")
            << A << streamOf(token(ChatWire::Anthropic, "Hi") + "data: {\"type\":\"content_blo") << ""
            << "^ready:Hi$";
        for (const auto& [wire, name] :
             {std::pair{ChatWire::Ollama, "ollama"}, std::pair{ChatWire::Anthropic, "anthropic"},
              std::pair{ChatWire::OpenAI, "openai"}}) {
            QTest::addRow("%s: closed cleanly before the end marker", name)
                << int(wire) << ScriptedChatServer::streamed(wire, {"Hello", ", world"}, {false, false}) << ""
                << "^ready:Hello, world$";
            Reply endless = streamOf(token(wire, "go"));
            endless.endless = token(wire, QString(60, 'x'));
            QTest::addRow("%s: tokens for ever", name)
                << int(wire) << endless << ""
                << (wire == ChatWire::Ollama      ? "^error:AI response exceeded 1 MB limit$"
                    : wire == ChatWire::Anthropic ? "^error:Anthropic response exceeded 1 MB limit$"
                                                  : "^error:OpenAI response exceeded 1 MB limit$");
            Reply reset = streamOf(ScriptedChatServer::transcript(wire, {"Bye"}), Reply::End::Reset);
            reset.chunked = true;
            QTest::addRow("%s: reset after the end marker", name) << int(wire) << reset << ""
                                                                  << "^ready:Bye$";
        }
        QTest::newRow("ollama: closed before any text") << O << streamOf("") << ""
                                                        << "^ready:$";
        QTest::newRow("ollama: an error line in a 200 stream")
            << O << streamOf(token(ChatWire::Ollama, "Hi") + "{\"error\":\"model runner crashed\"}\n", Reply::End::Hold)
            << ""
            << "^error:model runner crashed$";
        QTest::newRow("anthropic: an error event in a 200 stream")
            << A
            << streamOf(token(ChatWire::Anthropic, "Hi") +
                            "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
                            "\"message\":\"Overloaded\"}}\n\n",
                        Reply::End::Hold)
            << ""
            << "^error:Overloaded$";
        QTest::newRow("openai: an error object in a 200 stream")
            << P
            << streamOf(token(ChatWire::OpenAI, "Hi") +
                            "data: {\"error\":{\"message\":\"The server had an error\",\"type\":\"server_error\"}}\n\n",
                        Reply::End::Hold)
            << ""
            << "^error:The server had an error$";
        QTest::newRow("ollama: unresolvable host") << O << Reply() << "http://ollama.invalid:11434"
                                                   << "^error:.+$";
        QTest::newRow("ollama: another scheme") << O << Reply() << "file:///tmp"
                                                << "^error:Ollama URL must use http:// or https://$";
    }

    void endsAsExpected() {
        QFETCH(int, wire);
        QFETCH(Reply, reply);
        QFETCH(QString, address);
        QFETCH(QString, outcome);

        ScriptedChatServer server{ChatWire(wire)};
        server.setChatReply(reply);
        AiService service;
        AiSignalLog log(service);
        pointAt(service, server);
        // Short only where silence is the case: a loaded machine may pause longer.
        if (reply.silent) service.setInactivityLimits(300, 300);
        if (!address.isEmpty()) {
            AiConfig config = service.config();
            config.ollamaUrl = address;
            config.ollamaKey.clear();
            service.setConfig(config);
        }

        const int id = service.sendRequest("", "U");
        QVERIFY(log.waitEnded(id, 10000));
        QVERIFY2(QRegularExpression(outcome).match(log.outcome(id)).hasMatch(), qPrintable(log.outcome(id)));
        // Whatever the server does next, the request has ended once.
        QTest::qWait(100);
        QCOMPARE(log.ends(id).size(), 1);
        QVERIFY(log.events.last().startsWith(log.ends(id).first()));
        QVERIFY(server.endlessBytes() < 64 * 1024 * 1024);
    }

    // An inactivity limit, not a limit on the whole answer: the pauses add
    // up past the limit, each one far within it even on a loaded machine.
    void slowStreamCompletes() {
        ScriptedChatServer server(ChatWire::Ollama);
        Reply slow = ScriptedChatServer::streamed(ChatWire::Ollama, {"a", "b", "c", "d"});
        slow.chunkSize = slow.body.size() / 6;  // five pauses or more
        slow.pauseMs = 500;
        server.setChatReply(slow);
        AiService service;
        AiSignalLog log(service);
        pointAt(service, server);
        service.setInactivityLimits(2000, 2000);
        const int id = service.sendRequest("", "U");
        QVERIFY(log.waitEnded(id));
        QCOMPARE(log.outcome(id), "ready:abcd");
    }

    void redirects_data() {
        QTest::addColumn<bool>("sameOrigin");
        QTest::newRow("to another origin: not followed") << false;
        QTest::newRow("within the origin: followed") << true;
    }

    void redirects() {
        QFETCH(bool, sameOrigin);
        ScriptedChatServer first(ChatWire::OpenAI);
        ScriptedChatServer other(ChatWire::OpenAI);
        const QString target = (sameOrigin ? first.baseUrl() + "/moved" : other.baseUrl()) + "/v1/chat/completions";
        Reply moved = ScriptedChatServer::plain(307, "", "text/plain");
        moved.headers << qMakePair(QByteArray("Location"), target.toUtf8());
        first.setChatReply(moved);
        first.setReply("/moved/v1/chat/completions", ScriptedChatServer::streamed(ChatWire::OpenAI, {"Moved"}));
        AiService service;
        AiSignalLog log(service);
        pointAt(service, first);

        const int id = service.sendRequest("", "U");
        QVERIFY(log.waitEnded(id));
        QCOMPARE(other.requestCount(), 0);
        if (sameOrigin) {
            QCOMPARE(log.outcome(id), "ready:Moved");
            QCOMPARE(first.requests().last().header("Authorization"), QByteArray("Bearer sk-openai-SECRET-0003"));
        } else {
            QVERIFY2(log.outcome(id).startsWith("error:"), qPrintable(log.outcome(id)));
            QCOMPARE(first.requestCount(), 1);
        }
    }

    void tls_data() {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<bool>("works");
        QTest::newRow("trusted") << "localhost" << true;
        QTest::newRow("wrong host name") << "otherName" << false;
        QTest::newRow("untrusted CA") << "untrusted" << false;
    }

    void tls() {
        QFETCH(QString, identity);
        QFETCH(bool, works);
        const TestCertificates& pki = TestCertificates::instance();
        ScriptedChatServer server(ChatWire::Anthropic, identity == "localhost"   ? pki.localhost
                                                       : identity == "otherName" ? pki.otherName
                                                                                 : pki.untrusted);
        QVERIFY(server.isListening());
        QVERIFY(server.baseUrl().startsWith("https://"));
        AiService service;
        AiSignalLog log(service);
        pointAt(service, server);
        const int id = service.sendRequest("", "U");
        QVERIFY(log.waitEnded(id));
        if (works) {
            QCOMPARE(log.outcome(id), "ready:Hello, world");
        } else {
            QVERIFY2(log.outcome(id).startsWith("error:"), qPrintable(log.outcome(id)));
            QCOMPARE(server.requestCount(), 0);
        }
    }

    // A key sent in clear to a host other than this machine is worth one
    // warning per configuration; the warning never carries the key.
    void keyInClearWarnsOncePerConfiguration() {
        ScriptedChatServer local(ChatWire::Ollama);
        AiService service;
        AiSignalLog log(service);
        pointAt(service, local);
        AiConfig remote = service.config();
        remote.ollamaUrl = "http://ollama.invalid:11434";
        AiConfig remoteWithoutKey = remote;
        remoteWithoutKey.ollamaKey.clear();
        AiConfig remoteTls = remote;
        remoteTls.ollamaUrl = "https://ollama.invalid:11434";

        const auto warnings = [&](const AiConfig& config, int requests) {
            StderrCapture capture;
            service.setConfig(config);
            for (int i = 0; i < requests; ++i)
                if (!log.waitEnded(service.sendRequest("", "U"), 15000)) return -1;
            const QString text = capture.text();
            return int(
                text.count("[AiService] Warning: the API key goes unencrypted over plain HTTP to ollama.invalid"));
        };
        QCOMPARE(warnings(service.config(), 1), 0);  // loopback
        QCOMPARE(warnings(remoteWithoutKey, 1), 0);
        QCOMPARE(warnings(remoteTls, 1), 0);
        QCOMPARE(warnings(remote, 2), 1);
        QCOMPARE(warnings(remote, 1), 1);  // a new configuration
    }
};

QLN_TEST_MAIN(AiServiceFaultsTest)
#include "AiServiceFaultsTest.moc"
