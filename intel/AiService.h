#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include "intel/AiBackend.h"
#include "intel/AiConfig.h"

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

namespace qln {

// The program's one client for chat back-ends: a local (or self-hosted)
// Ollama server, Anthropic, OpenAI and Azure OpenAI. A feature hands it a
// system and a user prompt and gets a request id at once; the answer arrives
// as tokenReady pieces and one closing responseReady, or one requestError,
// all carrying that id. Each request ends exactly once: nothing is emitted for
// an id after its responseReady or requestError.
//
// Errors can be emitted before sendRequest returns (no back-end, a bad Ollama
// address, Azure without an endpoint or key) and inside cancel, so receivers
// must tolerate an id they have not seen yet.
//
// Every reply is bounded: 1 MiB of unconsumed stream bytes, 1 MiB of answer
// text, 64 KiB of an error body, and an inactivity limit (60 s for chats, 5 s
// for the Ollama probe). Redirects are followed only within the same origin,
// so a key never travels to another host. Keys are never logged.
//
// Threads: GUI thread only (create, call and destroy on one thread).
class AiService : public QObject {
    Q_OBJECT
public:
    // The public services' base addresses (no path).
    static constexpr const char* kAnthropicBaseUrl = "https://api.anthropic.com";
    static constexpr const char* kOpenAiBaseUrl = "https://api.openai.com";
    static constexpr int kChatInactivityMs = 60000;
    static constexpr int kProbeInactivityMs = 5000;
    // Caps of a plain answer, of a stream's unconsumed bytes, of the answer
    // text (UTF-8 bytes) and of a model list.
    static constexpr qint64 kMaxResponseBytes = 0x100000;
    static constexpr qint64 kMaxErrorBodyBytes = 0x10000;

    explicit AiService(QObject* parent = nullptr);
    ~AiService() override;

    const AiConfig& config() const { return config_; }
    // Takes effect for requests sent from now on; requests in flight keep the
    // settings they were built with.
    void setConfig(const AiConfig& config);
    bool isConfigured() const;
    // Asks the Ollama server for its model list; backendsDetected follows.
    // A probe still running is dropped: only the newest one reports.
    void detectBackends();
    int sendRequest(const QString& systemPrompt, const QString& userPrompt);
    // Aborts the request's reply if one is in flight: requestError follows at
    // once with the cancellation. Unknown or ended ids are ignored.
    void cancel(int requestId);

    // A failed request's error as a display says it, on one short line:
    // "AI unavailable: " and the reason, cut at about 100 characters.
    static QString failureLine(const QString& error);

    // Where Anthropic and OpenAI requests go; the public services unless
    // pointed elsewhere (tests use loopback servers).
    void setServiceBaseUrls(const QString& anthropicBase, const QString& openAiBase);
    // Milliseconds without any byte from the server after which a chat or a
    // probe ends.
    void setInactivityLimits(int chatMs, int probeMs);

signals:
    void tokenReady(int request_id, QString token);
    void responseReady(int request_id, QString full_response);
    void requestError(int request_id, QString error);
    void modelsAvailable(QStringList models);
    void backendsDetected(bool ollama, bool anthropic, bool openai);
    // Declared for a connection test; the service itself never emits it.
    void connectionTested(bool ok, QString message);

private slots:
    void onNetworkFinished(QNetworkReply* reply);
    void onOllamaStreamReadyRead();

private:
    enum class Wire { Ollama, Anthropic, OpenAI };

    // What a request in flight needs beyond its text and line buffer.
    struct Request {
        QNetworkReply* reply = nullptr;
        Wire wire = Wire::Ollama;
        QStringList secrets;       // key and URL password: kept out of messages
        int status = 0;            // HTTP status once the first bytes arrived
        QByteArray errorBody;      // status >= 300: the body, up to 64 KiB
        QByteArray raw;            // bytes read while no text has come (a plain answer)
        bool rawOverflow = false;  // raw passed 1 MiB
        qint64 answerBytes = 0;    // UTF-8 size of the text so far
    };

    // Request builders (AiServiceWire.cpp).
    void sendOllamaRequest(int id, const QString& systemPrompt, const QString& userPrompt);
    void sendAnthropicRequest(int id, const QString& systemPrompt, const QString& userPrompt);
    void sendOpenAiRequest(int id, const QString& systemPrompt, const QString& userPrompt, const QString& baseOverride,
                           const QString& modelOverride, const QString& keyOverride);
    void post(int id, Wire wire, const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers,
              const QByteArray& body, const QString& key);

    // Stream readers and line handlers (AiServiceWire.cpp).
    void readAnthropicStream(QNetworkReply* reply, int id);
    void readOpenAiStream(QNetworkReply* reply, int id);
    void readStream(QNetworkReply* reply, int id, Wire wire);
    // Hands one complete line to its handler; false when the line ended the
    // request.
    bool dispatchLine(int id, Wire wire, const QByteArray& line);
    void handleOllamaLine(int id, const QByteArray& line);
    void handleAnthropicEvent(int id, const QByteArray& payload);
    void handleOpenAiEvent(int id, const QByteArray& payload);
    void appendPiece(int id, const QString& piece);
    void finishStream(int id, const QString& lastPiece = QString());
    void failInStream(int id, const QString& message);
    static QString limitMessage(Wire wire);

    // Bookkeeping (AiService.cpp).
    void endRequest(int id);
    void abortReplyOf(int id);
    void finishChat(QNetworkReply* reply, int id);
    QString errorMessage(QNetworkReply* reply, int id);
    static QString plainAnswer(const QByteArray& body, const QString& backend);
    // A peer's text as shown: on one line, without the request's secrets.
    QString scrub(int id, const QString& message) const;
    void watchInactivity(QNetworkReply* reply, int limitMs);
    void warnIfKeyInClear(const QUrl& url, const QString& key);

    AiConfig config_;
    QNetworkAccessManager* network_;
    int requestCounter_ = 0;
    bool ollamaDetected_ = false;
    QNetworkReply* probe_ = nullptr;  // the probe in flight that may report
    QHash<QNetworkReply*, int> replyIds_;
    QHash<int, QString> responseText_;
    QHash<int, QByteArray> lineBuffers_;
    QHash<int, Request> requests_;

    QString anthropicBase_ = QString::fromLatin1(kAnthropicBaseUrl);
    QString openAiBase_ = QString::fromLatin1(kOpenAiBaseUrl);
    int chatInactivityMs_ = kChatInactivityMs;
    int probeInactivityMs_ = kProbeInactivityMs;
    bool warnedKeyInClear_ = false;  // once per configuration
};

}  // namespace qln
