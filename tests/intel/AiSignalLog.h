#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "intel/AiConfig.h"

namespace qln {
class AiService;
}

namespace qln::test {

class ScriptedChatServer;

// The keys the AI tests configure; none may ever reach a log line.
QStringList testKeys();
// A configuration for the server's wire format (Ollama, Anthropic or OpenAI
// back-end), all keys set, the default persona.
AiConfig configFor(const ScriptedChatServer& server);
// Points every address of the service at the server and applies configFor.
void pointAt(AiService& service, const ScriptedChatServer& server);

// Records what an AiService emits, in order, as short texts:
// "token <id> <piece>", "ready <id> <text>", "error <id> <message>",
// "models <names joined by ,>", "detected <0|1> <0|1> <0|1>".
class AiSignalLog : public QObject {
    Q_OBJECT
public:
    explicit AiSignalLog(AiService& service);

    QStringList events;

    // Waits until the request has ended (ready or error); false on timeout.
    bool waitEnded(int id, int timeoutMs = 5000) const;
    // The request's end events ("ready <id> ..." / "error <id> ..."), in order.
    QStringList ends(int id) const;
    // The end event's text after "ready <id> " or "error <id> ", prefixed by
    // its kind: "ready:<text>" or "error:<message>"; empty if none.
    QString outcome(int id) const;
    // The request's tokens joined.
    QString tokens(int id) const;
    int tokenCount(int id) const;
};

}  // namespace qln::test
