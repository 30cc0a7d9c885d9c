#include "AiSignalLog.h"

#include "intel/AiService.h"
#include "support/ScriptedChatServer.h"
#include "support/SignalWait.h"

namespace qln::test {

namespace {
QString prefix(const char* kind, int id) {
    return QStringLiteral("%1 %2 ").arg(QLatin1String(kind)).arg(id);
}
}  // namespace

QStringList testKeys() {
    return {"sk-ollama-SECRET-0001", "sk-ant-SECRET-0002", "sk-openai-SECRET-0003", "azure-SECRET-0004"};
}

AiConfig configFor(const ScriptedChatServer& server) {
    const QStringList keys = testKeys();
    AiConfig config;
    config.backend = server.wire() == ChatWire::Ollama ? 1 : server.wire() == ChatWire::Anthropic ? 2 : 3;
    config.ollamaUrl = server.baseUrl();
    config.ollamaKey = keys.at(0);
    config.anthropicKey = keys.at(1);
    config.openaiKey = keys.at(2);
    config.azureKey = keys.at(3);
    return config;
}

void pointAt(AiService& service, const ScriptedChatServer& server) {
    service.setServiceBaseUrls(server.baseUrl(), server.baseUrl());
    service.setConfig(configFor(server));
}

AiSignalLog::AiSignalLog(AiService& service) {
    connect(&service, &AiService::tokenReady, this,
            [this](int id, const QString& piece) { events << prefix("token", id) + piece; });
    connect(&service, &AiService::responseReady, this,
            [this](int id, const QString& text) { events << prefix("ready", id) + text; });
    connect(&service, &AiService::requestError, this,
            [this](int id, const QString& message) { events << prefix("error", id) + message; });
    connect(&service, &AiService::modelsAvailable, this,
            [this](const QStringList& models) { events << "models " + models.join(','); });
    connect(&service, &AiService::backendsDetected, this, [this](bool ollama, bool anthropic, bool openai) {
        events << QStringLiteral("detected %1 %2 %3").arg(int(ollama)).arg(int(anthropic)).arg(int(openai));
    });
}

bool AiSignalLog::waitEnded(int id, int timeoutMs) const {
    return waitUntil([&] { return !ends(id).isEmpty(); }, timeoutMs);
}

QStringList AiSignalLog::ends(int id) const {
    QStringList out;
    for (const QString& e : events)
        if (e.startsWith(prefix("ready", id)) || e.startsWith(prefix("error", id))) out << e;
    return out;
}

QString AiSignalLog::outcome(int id) const {
    const QStringList all = ends(id);
    if (all.isEmpty()) return QString();
    const QString& e = all.first();
    const bool ready = e.startsWith(QLatin1String("ready"));
    return (ready ? QStringLiteral("ready:") : QStringLiteral("error:")) +
           e.mid(prefix(ready ? "ready" : "error", id).size());
}

QString AiSignalLog::tokens(int id) const {
    QString out;
    for (const QString& e : events)
        if (e.startsWith(prefix("token", id))) out += e.mid(prefix("token", id).size());
    return out;
}

int AiSignalLog::tokenCount(int id) const {
    int n = 0;
    for (const QString& e : events) n += e.startsWith(prefix("token", id));
    return n;
}

}  // namespace qln::test
