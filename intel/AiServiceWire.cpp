// AiService: the chat requests of the three wire formats and their stream
// readers (Ollama's newline-delimited JSON, Anthropic's and OpenAI's
// server-sent events).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "intel/AiService.h"
#include "intel/JsonPicker.h"
#include "platform/ReplyBuffer.h"

namespace qln {

namespace {

constexpr int kOllamaContext = 8192;
constexpr int kOllamaPredict = 4096;
constexpr double kOllamaTemperature = 0.7;
constexpr int kMaxTokens = 2048;

QJsonObject message(const char* role, const QString& content) {
    return QJsonObject{{QLatin1String("role"), QLatin1String(role)}, {QLatin1String("content"), content}};
}

// The system message (when there is a system prompt) and the user's.
QJsonArray chatMessages(const QString& systemPrompt, const QString& userPrompt) {
    QJsonArray messages;
    if (!systemPrompt.isEmpty()) messages.append(message("system", systemPrompt));
    messages.append(message("user", userPrompt));
    return messages;
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The size of the text in UTF-8, without converting it.
qint64 utf8Size(const QString& text) {
    qint64 size = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        size += u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;  // a pair counts 4
    }
    return size;
}

// A service's message from an error member ({"error":"..."} or
// {"error":{"message":...,"type":...}}), picked at paths 0 to 2 of a picker
// made with QLN_ERROR_PATHS first; empty when there is none.
#define QLN_ERROR_PATHS "error", "error/message", "error/type"

QString errorMember(const JsonPicker& picked) {
    if (picked.isString(0)) return picked.string(0);
    const QString message = picked.string(1);
    return message.isEmpty() ? picked.string(2) : message;
}

}  // namespace

void AiService::sendOllamaRequest(int id, const QString& systemPrompt, const QString& userPrompt) {
    const QString scheme = QUrl(config_.ollamaUrl).scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        endRequest(id);
        emit requestError(id, QStringLiteral("Ollama URL must use http:// or https://"));
        return;
    }
    const QJsonObject body{
        {QLatin1String("model"), config_.ollamaModel},
        {QLatin1String("messages"), chatMessages(systemPrompt, userPrompt)},
        {QLatin1String("stream"), true},
        {QLatin1String("options"), QJsonObject{{QLatin1String("num_ctx"), kOllamaContext},
                                               {QLatin1String("num_predict"), kOllamaPredict},
                                               {QLatin1String("temperature"), kOllamaTemperature}}},
    };
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!config_.ollamaKey.isEmpty()) headers.append({"Authorization", "Bearer " + config_.ollamaKey.toUtf8()});
    post(id, Wire::Ollama, config_.ollamaUrl + QLatin1String("/api/chat"), headers, compact(body), config_.ollamaKey);
}

void AiService::sendAnthropicRequest(int id, const QString& systemPrompt, const QString& userPrompt) {
    QJsonObject body{
        {QLatin1String("model"), config_.anthropicModel},
        {QLatin1String("max_tokens"), kMaxTokens},
        {QLatin1String("messages"), QJsonArray{message("user", userPrompt)}},
        {QLatin1String("stream"), true},
    };
    if (!systemPrompt.isEmpty()) body.insert(QLatin1String("system"), systemPrompt);
    // The key header goes also when empty (a null value would drop it).
    QByteArray key = config_.anthropicKey.toUtf8();
    if (key.isNull()) key = QByteArray("");
    const QList<QPair<QByteArray, QByteArray>> headers{{"x-api-key", key}, {"anthropic-version", "2023-06-01"}};
    post(id, Wire::Anthropic, anthropicBase_ + QLatin1String("/v1/messages"), headers, compact(body),
         config_.anthropicKey);
}

void AiService::sendOpenAiRequest(int id, const QString& systemPrompt, const QString& userPrompt,
                                  const QString& baseOverride, const QString& modelOverride,
                                  const QString& keyOverride) {
    const QString base = baseOverride.isEmpty() ? openAiBase_ : baseOverride;
    const QString model = modelOverride.isEmpty() ? config_.openaiModel : modelOverride;
    const QString key = keyOverride.isEmpty() ? config_.openaiKey : keyOverride;
    const QJsonObject body{
        {QLatin1String("model"), model},
        {QLatin1String("messages"), chatMessages(systemPrompt, userPrompt)},
        {QLatin1String("stream"), true},
        {QLatin1String("max_tokens"), kMaxTokens},
    };
    post(id, Wire::OpenAI, base + QLatin1String("/v1/chat/completions"), {{"Authorization", "Bearer " + key.toUtf8()}},
         compact(body), key);
}

void AiService::post(int id, Wire wire, const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers,
                     const QByteArray& body, const QString& key) {
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("User-Agent", "Quillon/1.0");
    for (const auto& header : headers) request.setRawHeader(header.first, header.second);
    // A redirect to another host, port or scheme would carry the key there.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    warnIfKeyInClear(request.url(), key);

    Request& state = requests_[id];
    state.wire = wire;
    state.secrets = QStringList{key, request.url().password()};
    QNetworkReply* reply = network_->post(request, body);
    // The stream readers take every chunk as it comes: the network layer
    // holds no more for them than one arrival may bring, which is what their
    // limit on unconsumed bytes is measured against.
    ReplyBuffer::holdWindow(reply, kMaxResponseBytes + 1);
    state.reply = reply;
    replyIds_.insert(reply, id);
    switch (wire) {
        case Wire::Ollama:
            reply->setProperty("backend", QStringLiteral("ollama"));
            connect(reply, &QNetworkReply::readyRead, this, &AiService::onOllamaStreamReadyRead);
            break;
        case Wire::Anthropic:
            reply->setProperty("backend", QStringLiteral("anthropic"));
            connect(reply, &QNetworkReply::readyRead, this, [this, reply, id] { readAnthropicStream(reply, id); });
            break;
        case Wire::OpenAI:
            reply->setProperty("backend", QStringLiteral("openai"));
            connect(reply, &QNetworkReply::readyRead, this, [this, reply, id] { readOpenAiStream(reply, id); });
            break;
    }
    watchInactivity(reply, chatInactivityMs_);
}

void AiService::onOllamaStreamReadyRead() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) return;
    const auto found = replyIds_.constFind(reply);
    if (found == replyIds_.cend() || found.value() < 0) return;
    readStream(reply, found.value(), Wire::Ollama);
}

void AiService::readAnthropicStream(QNetworkReply* reply, int id) {
    readStream(reply, id, Wire::Anthropic);
}

void AiService::readOpenAiStream(QNetworkReply* reply, int id) {
    readStream(reply, id, Wire::OpenAI);
}

void AiService::readStream(QNetworkReply* reply, int id, Wire wire) {
    const auto state = requests_.find(id);
    if (state == requests_.end()) {
        // The answer has ended; whatever the server still sends is not
        // listened to.
        reply->abort();
        return;
    }
    if (state->status == 0) state->status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray chunk = reply->readAll();
    if (state->status >= 300) {
        // An error body is quoted when the reply finishes, not read as a stream.
        if (state->errorBody.size() < kMaxErrorBodyBytes)
            state->errorBody += chunk.left(kMaxErrorBodyBytes - state->errorBody.size());
        return;
    }
    if (state->answerBytes == 0 && !state->rawOverflow) {
        // Until text comes this may be one plain JSON answer, kept whole.
        if (state->raw.size() + chunk.size() > kMaxResponseBytes) {
            state->rawOverflow = true;
            state->raw = QByteArray();
        } else {
            state->raw += chunk;
        }
    }

    QByteArray buffer;
    buffer.swap(lineBuffers_[id]);
    buffer += chunk;
    if (buffer.size() > kMaxResponseBytes) {
        failInStream(id, limitMessage(wire));
        return;
    }
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = buffer.indexOf('\n', start);
        if (newline < 0) break;
        const QByteArray line = QByteArray::fromRawData(buffer.constData() + start, newline - start).trimmed();
        start = newline + 1;
        // Signals go out from here: a receiver may cancel this request.
        if (!line.isEmpty() && !dispatchLine(id, wire, line)) return;
    }
    if (start > 0) buffer.remove(0, start);
    lineBuffers_[id] = buffer;
}

bool AiService::dispatchLine(int id, Wire wire, const QByteArray& line) {
    if (wire == Wire::Ollama) {
        handleOllamaLine(id, line);
    } else if (line.startsWith("data: ")) {
        const QByteArray payload = line.mid(6);
        if (wire == Wire::Anthropic)
            handleAnthropicEvent(id, payload);
        else
            handleOpenAiEvent(id, payload);
    }
    return requests_.contains(id);
}

void AiService::handleOllamaLine(int id, const QByteArray& line) {
    // Read out before anything is emitted: a receiver may run the event loop.
    static thread_local JsonPicker picked{QLN_ERROR_PATHS, "message/content", "done"};
    if (!picked.parse(line)) return;
    const QString error = errorMember(picked);
    if (!error.isEmpty()) {
        failInStream(id, error);
        return;
    }
    if (picked.boolean(4)) {
        // A server that answers in one object puts its whole text here.
        finishStream(id, picked.string(3));
        return;
    }
    appendPiece(id, picked.string(3));
}

void AiService::handleAnthropicEvent(int id, const QByteArray& payload) {
    if (payload == "[DONE]") {
        finishStream(id);
        return;
    }
    // Read out before anything is emitted: a receiver may run the event loop.
    static thread_local JsonPicker picked{QLN_ERROR_PATHS, "type", "delta/text"};
    if (!picked.parse(payload)) return;
    if (picked.equals(3, "content_block_delta")) {
        appendPiece(id, picked.string(4));
    } else if (picked.equals(3, "message_stop")) {
        finishStream(id);
    } else if (picked.equals(3, "error")) {
        const QString error = errorMember(picked);
        failInStream(id, error.isEmpty() ? QStringLiteral("Anthropic reported an error") : error);
    }
}

void AiService::handleOpenAiEvent(int id, const QByteArray& payload) {
    if (payload == "[DONE]") {
        finishStream(id);
        return;
    }
    // Read out before anything is emitted: a receiver may run the event loop.
    static thread_local JsonPicker picked{QLN_ERROR_PATHS, "choices/0/delta/content"};
    if (!picked.parse(payload)) return;
    const QString error = errorMember(picked);
    if (!error.isEmpty()) {
        failInStream(id, error);
        return;
    }
    appendPiece(id, picked.string(3));
}

void AiService::appendPiece(int id, const QString& piece) {
    if (piece.isEmpty()) return;
    const auto state = requests_.find(id);
    if (state == requests_.end()) return;
    state->answerBytes += utf8Size(piece);
    state->raw = QByteArray();  // a stream after all, not one plain answer
    if (state->answerBytes > kMaxResponseBytes) {
        failInStream(id, limitMessage(state->wire));
        return;
    }
    responseText_[id] += piece;
    emit tokenReady(id, piece);
}

void AiService::finishStream(int id, const QString& lastPiece) {
    appendPiece(id, lastPiece);
    if (!requests_.contains(id)) return;
    const QString text = responseText_.value(id);
    endRequest(id);
    emit responseReady(id, text);
}

void AiService::failInStream(int id, const QString& message) {
    const QString shown = scrub(id, message);
    QNetworkReply* reply = requests_.value(id).reply;
    endRequest(id);
    // The reply's own end then finds the request over and says nothing.
    if (reply) reply->abort();
    emit requestError(id, shown);
}

QString AiService::limitMessage(Wire wire) {
    switch (wire) {
        case Wire::Anthropic:
            return QStringLiteral("Anthropic response exceeded 1 MB limit");
        case Wire::OpenAI:
            return QStringLiteral("OpenAI response exceeded 1 MB limit");
        case Wire::Ollama:
            break;
    }
    return QStringLiteral("AI response exceeded 1 MB limit");
}

}  // namespace qln
