// AiService against scripted chat servers of each wire format: what every
// request carries, streamed answers cut inside lines and UTF-8 sequences,
// ids and the errors raised before an id is returned, plain JSON answers,
// cancel, the Ollama probe, isConfigured and the model-list branch.
// No key may ever reach standard error (checked after every test).
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>

#include <memory>

#include "AiSignalLog.h"
#include "intel/AiService.h"
#include "support/ScriptedChatServer.h"
#include "support/ScriptedOllama.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using namespace qln;
using namespace qln::test;

namespace {

ChatWire wireOf(int wire) {
    return ChatWire(wire);
}

// Offsets that cut every line of a transcript a few bytes before its end (and
// between CR and LF), and every multi-byte UTF-8 sequence after its first byte.
QList<int> cutsFor(const QByteArray& body, const QString& mode) {
    QList<int> cuts;
    for (int i = 0; i < body.size(); ++i) {
        const uchar c = uchar(body.at(i));
        if (mode == "line" && c == '\n') cuts << i - 5 << i;
        if (mode == "utf8" && c >= 0xC0) cuts << i + 1 << i + 2;
    }
    return cuts;
}

}  // namespace

class AiServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<StderrCapture> capture_;

private slots:
    void init() { capture_ = std::make_unique<StderrCapture>(); }
    void cleanup() {
        const QString text = capture_->text();
        capture_.reset();
        for (const QString& key : testKeys()) QVERIFY2(!text.contains(key), qPrintable("a key was logged: " + key));
    }

    void requestsCarry_data() {
        QTest::addColumn<int>("wire");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("persona");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QStringList>("headers");  // "name=value", or "name!" for absent
        QTest::addColumn<QByteArray>("body");

        const QStringList common{"user-agent=Quillon/1.0", "content-type=application/json"};
        QTest::newRow("ollama: persona joined to the system prompt, key as bearer")
            << int(ChatWire::Ollama) << ""
            << "P"
            << "S" << QByteArray("/api/chat")
            << common + QStringList{"authorization=Bearer sk-ollama-SECRET-0001", "x-api-key!"}
            << QByteArray(R"({"messages":[{"content":"P\n\nS","role":"system"},{"content":"U","role":"user"}],)"
                          R"("model":"llama3.1:8b","options":{"num_ctx":8192,"num_predict":4096,"temperature":0.7},)"
                          R"("stream":true})");
        QTest::newRow("ollama: no key, no persona, no system prompt")
            << int(ChatWire::Ollama) << "no ollama key"
            << ""
            << "" << QByteArray("/api/chat") << common + QStringList{"authorization!"}
            << QByteArray(R"({"messages":[{"content":"U","role":"user"}],"model":"llama3.1:8b",)"
                          R"("options":{"num_ctx":8192,"num_predict":4096,"temperature":0.7},"stream":true})");
        QTest::newRow("anthropic: persona alone as the system member")
            << int(ChatWire::Anthropic) << ""
            << "P"
            << "" << QByteArray("/v1/messages")
            << common + QStringList{"x-api-key=sk-ant-SECRET-0002", "anthropic-version=2023-06-01", "authorization!"}
            << QByteArray(R"({"max_tokens":2048,"messages":[{"content":"U","role":"user"}],)"
                          R"("model":"claude-haiku-4-5-20251001","stream":true,"system":"P"})");
        QTest::newRow("anthropic: no system member for an empty system prompt, empty key still sent")
            << int(ChatWire::Anthropic) << "no anthropic key"
            << ""
            << "" << QByteArray("/v1/messages") << common + QStringList{"x-api-key=", "anthropic-version=2023-06-01"}
            << QByteArray(R"({"max_tokens":2048,"messages":[{"content":"U","role":"user"}],)"
                          R"("model":"claude-haiku-4-5-20251001","stream":true})");
        QTest::newRow("openai: system and user, empty key still sends the bearer")
            << int(ChatWire::OpenAI) << "no openai key"
            << ""
            << "S" << QByteArray("/v1/chat/completions") << common + QStringList{"authorization=Bearer"}
            << QByteArray(R"({"max_tokens":2048,"messages":[{"content":"S","role":"system"},)"
                          R"({"content":"U","role":"user"}],"model":"gpt-4.1-nano","stream":true})");
        QTest::newRow("azure: its own endpoint, key and deployment")
            << int(ChatWire::OpenAI) << "azure"
            << ""
            << "" << QByteArray("/az/v1/chat/completions")
            << common + QStringList{"authorization=Bearer azure-SECRET-0004"}
            << QByteArray(R"({"max_tokens":2048,"messages":[{"content":"U","role":"user"}],)"
                          R"("model":"my-deployment","stream":true})");
        QTest::newRow("azure: no deployment falls back to the OpenAI model")
            << int(ChatWire::OpenAI) << "azure without model"
            << ""
            << "" << QByteArray("/az/v1/chat/completions")
            << common + QStringList{"authorization=Bearer azure-SECRET-0004"}
            << QByteArray(R"({"max_tokens":2048,"messages":[{"content":"U","role":"user"}],)"
                          R"("model":"gpt-4.1-nano","stream":true})");
    }

    void requestsCarry() {
        QFETCH(int, wire);
        QFETCH(QString, change);
        QFETCH(QString, persona);
        QFETCH(QString, system);
        QFETCH(QByteArray, path);
        QFETCH(QStringList, headers);
        QFETCH(QByteArray, body);

        ScriptedChatServer server(wireOf(wire));
        AiService service;
        AiSignalLog log(service);
        pointAt(service, server);
        AiConfig config = service.config();
        config.persona = persona;
        if (change == "no ollama key") config.ollamaKey.clear();
        if (change == "no anthropic key") config.anthropicKey.clear();
        if (change == "no openai key") config.openaiKey.clear();
        if (change.startsWith("azure")) {
            config.backend = 4;
            config.azureEndpoint = server.baseUrl() + "/az";
            config.azureModel = change == "azure" ? "my-deployment" : "";
        }
        service.setConfig(config);

        const int id = service.sendRequest(system, "U");
        QVERIFY(log.waitEnded(id));
        QCOMPARE(server.requestCount(), 1);
        const ScriptedChatServer::Request request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, path);
        for (const QString& expected : headers) {
            if (expected.endsWith('!')) {
                QVERIFY2(!request.hasHeader(expected.chopped(1).toUtf8()), qPrintable(expected));
            } else {
                const QString name = expected.section('=', 0, 0);
                QVERIFY2(request.hasHeader(name.toUtf8()), qPrintable(expected));
                QCOMPARE(QString::fromUtf8(request.header(name.toUtf8())), expected.section('=', 1));
            }
        }
        QCOMPARE(request.body, body);
    }

    void streamsAnswer_data() {
        QTest::addColumn<int>("wire");
        QTest::addColumn<QString>("cut");
        QTest::addColumn<bool>("crlf");
        for (const auto& [wire, name] :
             {std::pair{ChatWire::Ollama, "ollama"}, std::pair{ChatWire::Anthropic, "anthropic"},
              std::pair{ChatWire::OpenAI, "openai"}}) {
            QTest::addRow("%s: cut inside lines, CRLF", name) << int(wire) << "line" << true;
            QTest::addRow("%s: cut inside UTF-8 sequences", name) << int(wire) << "utf8" << false;
            QTest::addRow("%s: every byte apart", name) << int(wire) << "byte" << false;
        }
    }

    void streamsAnswer() {
        QFETCH(int, wire);
        QFETCH(QString, cut);
        QFETCH(bool, crlf);

        const QStringList pieces{"Grüß", " dich", " \u266B", " \U0001F3B5!"};
        ScriptedChatServer server(wireOf(wire));
        ScriptedChatServer::Reply reply = ScriptedChatServer::streamed(wireOf(wire), pieces, {crlf, true});
        reply.cuts = cutsFor(reply.body, cut);
        if (cut == "byte") {
            reply.chunkSize = 1;
            reply.pauseMs = 0;
        }
        server.setChatReply(reply);
        AiService service;
        AiSignalLog log(service);
        pointAt(service, server);

        const int id = service.sendRequest("S", "U");
        QCOMPARE(id, 1);
        QVERIFY(log.waitEnded(id));
        QCOMPARE(log.tokenCount(id), pieces.size());
        QCOMPARE(log.tokens(id), pieces.join(QString()));
        QCOMPARE(log.events.last(), "ready 1 " + pieces.join(QString()));
        QCOMPARE(log.ends(id).size(), 1);
    }

    // The Ollama stream's closing object is read too: a server that answers
    // in one object puts its whole text there.
    void ollamaClosingObjectText() {
        ScriptedChatServer server(ChatWire::Ollama);
        server.setChatReply(
            ScriptedChatServer::plain(200, ScriptedChatServer::tokenEvent(ChatWire::Ollama, "Hi") +
                                               R"({"message":{"role":"assistant","content":" there"},"done":true})"
                                               "\n"));
        AiService service;
        AiSignalLog log(service);
        pointAt(service, server);
        const int id = service.sendRequest("", "U");
        QVERIFY(log.waitEnded(id));
        QCOMPARE(log.events, QStringList({"token 1 Hi", "token 1  there", "ready 1 Hi there"}));
    }

    void dispatchErrorsComeBeforeTheId_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("message");
        QTest::newRow("no back-end") << "backend 0"
                                     << "No AI backend configured";
        QTest::newRow("back-end out of range") << "backend 9"
                                               << "No AI backend configured";
        QTest::newRow("ollama over ftp") << "ftp"
                                         << "Ollama URL must use http:// or https://";
        QTest::newRow("ollama address without scheme") << "no scheme"
                                                       << "Ollama URL must use http:// or https://";
        QTest::newRow("azure without endpoint") << "azure no endpoint"
                                                << "Azure OpenAI needs an endpoint and a key";
        QTest::newRow("azure without key") << "azure no key"
                                           << "Azure OpenAI needs an endpoint and a key";
    }

    void dispatchErrorsComeBeforeTheId() {
        QFETCH(QString, change);
        QFETCH(QString, message);

        ScriptedChatServer ollama(ChatWire::Ollama);
        ScriptedChatServer openai(ChatWire::OpenAI);
        AiService service;
        AiSignalLog log(service);
        pointAt(service, ollama);
        service.setServiceBaseUrls(openai.baseUrl(), openai.baseUrl());
        AiConfig config = service.config();
        if (change.startsWith("backend")) config.backend = change.section(' ', 1).toInt();
        if (change == "ftp") config.ollamaUrl = "ftp://127.0.0.1:11434";
        if (change == "no scheme") config.ollamaUrl = "localhost:11434";
        if (change.startsWith("azure")) {
            config.backend = 4;
            config.azureEndpoint = change == "azure no endpoint" ? "" : openai.baseUrl();
            if (change == "azure no key") config.azureKey.clear();
        }
        service.setConfig(config);

        bool returned = false;
        QString before;
        connect(&service, &AiService::requestError, this, [&](int id, const QString& error) {
            if (!returned) before = QString::number(id) + " " + error;
        });
        const int id = service.sendRequest("S", "U");
        returned = true;
        QCOMPARE(id, 1);
        QCOMPARE(before, "1 " + message);
        QCOMPARE(service.sendRequest("S", "U"), 2);  // ids go on after a failed dispatch
        QCOMPARE(log.events, QStringList({"error 1 " + message, "error 2 " + message}));
        QTest::qWait(50);
        QCOMPARE(ollama.requestCount() + openai.requestCount(), 0);
    }

    void plainAnswer_data() {
        QTest::addColumn<int>("wire");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::newRow("ollama: one object, no newline")
            << int(ChatWire::Ollama) << QByteArray(R"({"message":{"content":"Plain hello"},"done":true})")
            << "Plain hello";
        QTest::newRow("anthropic: message object")
            << int(ChatWire::Anthropic)
            << QByteArray(R"({"type":"message","content":[{"type":"text","text":"Plain hi"}],"role":"assistant"})")
            << "Plain hi";
        QTest::newRow("anthropic: empty content array")
            << int(ChatWire::Anthropic) << QByteArray(R"({"content":[]})") << "";
        QTest::newRow("openai: indented over many lines")
            << int(ChatWire::OpenAI)
            << QJsonDocument::fromJson(
                   R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Plain yo"}}]})")
                   .toJson(QJsonDocument::Indented)
            << "Plain yo";
        QTest::newRow("openai: a body that is not JSON")
            << int(ChatWire::OpenAI) << QByteArray("<html>hi</html>") << "";
    }

    void plainAnswer() {
        QFETCH(int, wire);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        ScriptedChatServer server(wireOf(wire));
        server.setChatReply(ScriptedChatServer::plain(200, body));
        AiService service;
        AiSignalLog log(service);
        pointAt(service, server);
        const int id = service.sendRequest("", "U");
        QVERIFY(log.waitEnded(id));
        QCOMPARE(log.ends(id), QStringList({"ready 1 " + text}));
    }

    void cancelEndsOnce() {
        ScriptedChatServer server(ChatWire::Anthropic);
        server.setChatReply(ScriptedChatServer::heldOpen(ChatWire::Anthropic, {"Hi"}));
        AiService service;
        AiSignalLog log(service);
        pointAt(service, server);

        const int id = service.sendRequest("", "U");
        QVERIFY(waitUntil([&] { return log.tokenCount(id) == 1; }));
        service.cancel(id);  // reported at once, inside cancel
        QCOMPARE(log.ends(id).size(), 1);
        QVERIFY2(log.outcome(id).startsWith("error:HTTP 200: "), qPrintable(log.outcome(id)));
        service.cancel(id);
        service.cancel(-1);
        service.cancel(77);

        server.setChatReply(ScriptedChatServer::streamed(ChatWire::Anthropic, {"Done"}));
        const int second = service.sendRequest("", "U");
        QVERIFY(log.waitEnded(second));
        service.cancel(second);  // finished: nothing happens
        QTest::qWait(50);
        QCOMPARE(log.events, QStringList({"token 1 Hi", log.ends(id).first(), "token 2 Done", "ready 2 Done"}));
    }

    // A receiver that cancels from its token slot stops the stream there,
    // even with the rest of the answer in the same chunk.
    void cancelFromATokenSlot() {
        QStringList pieces;
        for (int i = 0; i < 40; ++i) pieces << QString::number(i) + " ";
        ScriptedChatServer server(ChatWire::OpenAI);
        server.setChatReply(ScriptedChatServer::streamed(ChatWire::OpenAI, pieces));
        AiService service;
        AiSignalLog log(service);
        pointAt(service, server);
        connect(&service, &AiService::tokenReady, this, [&](int id, const QString&) {
            if (log.tokenCount(id) == 3) service.cancel(id);
        });
        const int id = service.sendRequest("", "U");
        QVERIFY(log.waitEnded(id));
        QTest::qWait(50);
        QCOMPARE(log.tokenCount(id), 3);
        QCOMPARE(log.ends(id).size(), 1);
        QVERIFY(log.outcome(id).startsWith("error:"));
    }

    void probe_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("detected");
        QTest::newRow("200") << "200" << true;
        QTest::newRow("404") << "404" << false;
        QTest::newRow("refused") << "refused" << false;
        QTest::newRow("silent past the limit") << "silent" << false;
    }

    void probe() {
        QFETCH(QString, server);
        QFETCH(bool, detected);
        auto ollama = std::make_unique<ScriptedChatServer>(ChatWire::Ollama);
        if (server == "404") ollama->setReply("/api/tags", ScriptedChatServer::plain(404, "{}"));
        ScriptedChatServer::Reply silent;
        silent.silent = true;
        if (server == "silent") ollama->setReply("/api/tags", silent);
        AiService service;
        AiSignalLog log(service);
        service.setInactivityLimits(60000, giveUpMs(server == "silent", 300));
        AiConfig config = configFor(*ollama);
        config.openaiKey.clear();
        service.setConfig(config);
        if (server == "refused") ollama.reset();  // nothing listens on its port now

        QVERIFY(!service.isConfigured());
        service.detectBackends();
        QVERIFY(waitUntil([&] { return !log.events.isEmpty(); }));
        QCOMPARE(log.events, QStringList({QStringLiteral("detected %1 1 0").arg(int(detected))}));
        QCOMPARE(service.isConfigured(), detected);
        if (ollama) {
            QCOMPARE(ollama->requestCount(), 1);
            const ScriptedChatServer::Request request = ollama->requests().first();
            QCOMPARE(request.method + " " + request.path, QByteArray("GET /api/tags"));
            QCOMPARE(request.header("User-Agent"), QByteArray("Quillon/1.0"));
            QVERIFY(!request.hasHeader("Authorization"));
        }
    }

    // Settings loaded twice: first with an address that never answers, then
    // corrected. The live server's answer stands; the first probe, giving
    // up later, changes nothing.
    void newestProbeDecides() {
        ScriptedChatServer silentServer(ChatWire::Ollama);
        ScriptedChatServer::Reply silent;
        silent.silent = true;
        silentServer.setReply("/api/tags", silent);
        ScriptedChatServer live(ChatWire::Ollama);
        AiService service;
        AiSignalLog log(service);
        service.setInactivityLimits(60000, 400);
        AiConfig config = configFor(silentServer);
        config.openaiKey.clear();
        service.setConfig(config);
        service.detectBackends();
        QVERIFY(waitUntil([&] { return silentServer.requestCount() == 1; }));
        service.setInactivityLimits(60000, kAnsweredLimitMs);  // the first probe keeps its own
        service.setConfig(configFor(live));
        service.detectBackends();
        QVERIFY(waitUntil([&] { return !log.events.isEmpty(); }));
        QTest::qWait(800);  // twice the probe's limit: the first one is over
        QCOMPARE(log.events, QStringList{"detected 1 1 1"});
        QVERIFY(service.isConfigured());
    }

    // The probe is answered while a chat holds its stream open on the same server.
    void probeWhileStreaming() {
        ScriptedChatServer server(ChatWire::Ollama);
        server.setConcurrent(true);
        server.setChatReply(ScriptedChatServer::heldOpen(ChatWire::Ollama, {"Hi"}));
        AiService service;
        AiSignalLog log(service);
        pointAt(service, server);
        const int id = service.sendRequest("", "U");
        QVERIFY(waitUntil([&] { return log.tokenCount(id) == 1; }));
        service.detectBackends();
        QVERIFY(waitUntil([&] { return log.events.contains("detected 1 1 1"); }));
        QVERIFY(log.ends(id).isEmpty());
        QVERIFY(service.isConfigured());
        service.cancel(id);
        QCOMPARE(log.ends(id).size(), 1);
    }

    void isConfiguredPerBackend_data() {
        QTest::addColumn<int>("backend");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("configured");
        QTest::newRow("none") << 0 << "" << false;
        QTest::newRow("ollama before any probe") << 1 << "" << false;
        QTest::newRow("anthropic with key") << 2 << "" << true;
        QTest::newRow("anthropic without key") << 2 << "no keys" << false;
        QTest::newRow("openai with key") << 3 << "" << true;
        QTest::newRow("openai without key") << 3 << "no keys" << false;
        QTest::newRow("azure with endpoint and key") << 4 << "endpoint" << true;
        QTest::newRow("azure without endpoint") << 4 << "" << false;
        QTest::newRow("azure endpoint without key") << 4 << "endpoint, no keys" << false;
        QTest::newRow("out of range") << 5 << "endpoint" << false;
    }

    void isConfiguredPerBackend() {
        QFETCH(int, backend);
        QFETCH(QString, change);
        QFETCH(bool, configured);
        AiConfig config;
        config.backend = backend;
        if (!change.contains("no keys")) {
            config.anthropicKey = "k";
            config.openaiKey = "k";
            config.azureKey = "k";
        }
        if (change.contains("endpoint")) config.azureEndpoint = "https://example.openai.azure.com";
        AiService service;
        service.setConfig(config);
        QCOMPARE(service.isConfigured(), configured);
    }

    // A model list that some other code asked for on the service's manager.
    void modelListReply_data() {
        QTest::addColumn<ScriptedChatServer::Reply>("reply");
        QTest::addColumn<QString>("event");
        QTest::addColumn<bool>("warned");
        QTest::newRow("names in order, blanks left out")
            << ScriptedChatServer::plain(200, ScriptedOllama::modelList({"a:1", "", "b:2"})) << "models a:1,b:2"
            << false;
        QByteArray big = ScriptedOllama::modelList({"a:1"});
        big.insert(1, QByteArray(AiService::kMaxResponseBytes + 1 - big.size(), ' '));
        QTest::newRow("over 1 MiB") << ScriptedChatServer::plain(200, big) << "models " << true;
        QTest::newRow("server error") << ScriptedChatServer::plain(500, ScriptedOllama::modelList({"a:1"})) << "models "
                                      << false;
        QTest::newRow("not JSON") << ScriptedChatServer::plain(200, "<html>") << "models " << false;
    }

    void modelListReply() {
        QFETCH(ScriptedChatServer::Reply, reply);
        QFETCH(QString, event);
        QFETCH(bool, warned);
        ScriptedChatServer server(ChatWire::Ollama);
        server.setReply("/api/tags", reply);
        AiService service;
        AiSignalLog log(service);
        auto* network = service.findChild<QNetworkAccessManager*>();
        QVERIFY(network);
        StderrCapture capture;
        QNetworkReply* asked = network->get(QNetworkRequest(QUrl(server.baseUrl() + "/api/tags")));
        asked->setProperty("purpose", "fetch_models");
        QVERIFY(waitUntil([&] { return !log.events.isEmpty(); }));
        QCOMPARE(log.events, QStringList{event});
        QCOMPARE(capture.text().contains("[AiService] Ollama model list response too large, ignoring"), warned);
    }
};

QLN_TEST_MAIN(AiServiceTest)
#include "AiServiceTest.moc"
