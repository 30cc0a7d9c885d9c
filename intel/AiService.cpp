/*
 * Carries a chat request from its id to its closing signal, and runs the probe that looks for an
 * Ollama server. sendRequest opens an entry for the id in three hashes and passes the prompts to
 * the builder for the configured back-end. Finished replies come back through onNetworkFinished,
 * which tells probes, model lists and chats apart by the reply's "purpose" property and its id in
 * replyIds_. An id is live exactly as long as requests_ holds it, so endRequest runs before the
 * closing signal, and later events for that id find nothing to report.
 */
#include "intel/AiService.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>

#include "platform/ReplyBuffer.h"

namespace qln {

namespace {

constexpr const char* kUserAgent = "Quillon/1.0";
constexpr int kQuotedErrorBytes = 200;

// Text from a peer shown on one line: control characters become spaces.
QString oneLine(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char(' ');
    return text;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

// The manager's own finished signal serves every reply made through it, so no request has to
// connect its own.
AiService::AiService(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this)) {
    connect(network_, &QNetworkAccessManager::finished, this, &AiService::onNetworkFinished);
}

AiService::~AiService() {
    // Replies still in flight go with the manager; none of them may reach
    // this half-destroyed service.
    network_->disconnect(this);
    // Connections made on single replies, such as readyRead, are separate from the manager's and
    // have to be cut one by one.
    for (auto it = replyIds_.cbegin(); it != replyIds_.cend(); ++it) it.key()->disconnect(this);
}

void AiService::setConfig(const AiConfig& config) {
    config_ = config;
    // A new configuration may bring another address or key, so the warning may be printed once
    // more.
    warnedKeyInClear_ = false;
}

// For Ollama this is the result of the last probe, so it stays false until detectBackends has had
// a good answer; the other back-ends only need their settings filled in.
bool AiService::isConfigured() const {
    switch (config_.backend) {
        case int(AiBackend::Ollama):
            return ollamaDetected_;
        case int(AiBackend::Anthropic):
            return !config_.anthropicKey.isEmpty();
        case int(AiBackend::OpenAI):
            return !config_.openaiKey.isEmpty();
        case int(AiBackend::AzureOpenAI):
            return !config_.azureEndpoint.isEmpty() && !config_.azureKey.isEmpty();
        default:
            return false;
    }
}

QString AiService::failureLine(const QString& error) {
    constexpr int kMaxReason = 100;
    QString reason = error.simplified();
    if (reason.size() > kMaxReason) {
        // Leaves room for the ellipsis: a reason of 150 units keeps units 0 to 98, 100 with the
        // ellipsis. If unit 98 is the first half of a surrogate pair, it goes too, so no half
        // character is left.
        int cut = kMaxReason - 1;
        if (reason.at(cut - 1).isHighSurrogate()) --cut;
        reason = reason.left(cut).trimmed() + QChar(0x2026);
    }
    if (reason.isEmpty()) reason = QStringLiteral("no answer");
    return QStringLiteral("AI unavailable: ") + reason;
}

void AiService::setServiceBaseUrls(const QString& anthropicBase, const QString& openAiBase) {
    anthropicBase_ = anthropicBase;
    openAiBase_ = openAiBase;
}

void AiService::setInactivityLimits(int chatMs, int probeMs) {
    chatInactivityMs_ = chatMs;
    probeInactivityMs_ = probeMs;
}

int AiService::sendRequest(const QString& systemPrompt, const QString& userPrompt) {
    // Ids start at 1, which keeps them apart from the -1 that probes are filed under. The entries
    // must exist before the switch, because a request can already end inside it.
    const int id = ++requestCounter_;
    responseText_.insert(id, QString());
    lineBuffers_.insert(id, QByteArray());
    requests_.insert(id, Request());

    QString system = systemPrompt;
    if (!config_.persona.isEmpty())
        system = systemPrompt.isEmpty() ? config_.persona : config_.persona + QLatin1String("\n\n") + systemPrompt;

    switch (config_.backend) {
        case int(AiBackend::Ollama):
            sendOllamaRequest(id, system, userPrompt);
            break;
        case int(AiBackend::Anthropic):
            sendAnthropicRequest(id, system, userPrompt);
            break;
        case int(AiBackend::OpenAI):
            sendOpenAiRequest(id, system, userPrompt, QString(), QString(), QString());
            break;
        case int(AiBackend::AzureOpenAI):
            // Azure's key belongs to its own endpoint: never send it to the
            // public OpenAI host, nor OpenAI's key to the Azure endpoint.
            if (config_.azureEndpoint.isEmpty() || config_.azureKey.isEmpty()) {
                // Closed before the signal, so a slot that calls straight back into the service
                // finds the id gone.
                endRequest(id);
                emit requestError(id, QStringLiteral("Azure OpenAI needs an endpoint and a key"));
                break;
            }
            sendOpenAiRequest(id, system, userPrompt, config_.azureEndpoint, config_.azureModel, config_.azureKey);
            break;
        default:
            endRequest(id);
            emit requestError(id, QStringLiteral("No AI backend configured"));
            break;
    }
    return id;
}

void AiService::cancel(int requestId) {
    // Probes are filed under -1, so without this test cancel(-1) would abort a running probe.
    if (requestId < 0) return;
    for (auto it = replyIds_.cbegin(); it != replyIds_.cend(); ++it) {
        if (it.value() == requestId) {
            it.key()->abort();  // finishes at once: onNetworkFinished reports it
            // The loop must stop here: the abort has already run onNetworkFinished, which erased
            // this entry and made the iterator invalid.
            return;
        }
    }
}

void AiService::detectBackends() {
    // The newest probe decides: one still waiting on an address since
    // corrected must not switch AI off when it gives up.
    if (QNetworkReply* earlier = probe_) {
        // Cleared before the abort, which finishes the reply at once: onNetworkFinished then sees
        // a reply that is not probe_ and emits nothing. In the other order, the dropped probe
        // would report Ollama as absent.
        probe_ = nullptr;
        earlier->abort();
    }
    QNetworkRequest request(QUrl(config_.ollamaUrl + QLatin1String("/api/tags")));
    request.setRawHeader("User-Agent", kUserAgent);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* reply = network_->get(request);
    ReplyBuffer::holdWindow(reply);
    probe_ = reply;
    reply->setProperty("purpose", QStringLiteral("detect_ollama"));
    replyIds_.insert(reply, -1);
    // Only the status matters: the body is dropped as it comes, and a server
    // that never stops sending is not listened to for ever.
    auto dropped = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::readyRead, this, [reply, dropped] {
        *dropped += reply->skip(reply->bytesAvailable());
        // The abort leaves an error on the reply, so a server that sends over 1 MiB here counts as
        // not detected.
        if (*dropped > kMaxResponseBytes) reply->abort();
    });
    watchInactivity(reply, probeInactivityMs_);
}

// Ends a reply that has been silent for limitMs. The timer is the reply's child and goes with it,
// and the clock is shared by the lambdas that restart and read it.
void AiService::watchInactivity(QNetworkReply* reply, int limitMs) {
    auto quiet = std::make_shared<QElapsedTimer>();
    quiet->start();
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    const auto touch = [quiet] { quiet->restart(); };
    connect(reply, &QNetworkReply::readyRead, timer, touch);
    connect(reply, &QNetworkReply::metaDataChanged, timer, touch);
    // Upload progress counts as activity too, so a long prompt going out slowly does not run into
    // the limit.
    connect(reply, &QNetworkReply::uploadProgress, timer, touch);
    // Restarting a timer on every chunk costs more than reading the clock:
    // the timer wakes at the limit and sleeps again for what is left.
    connect(timer, &QTimer::timeout, reply, [reply, timer, quiet, limitMs] {
        // With a limit of 60000 ms and the last activity at 45000, the timer wakes at 60000, finds
        // 15000 ms of quiet and sleeps for another 45000, up to 105000.
        const qint64 left = limitMs - quiet->elapsed();
        if (left > 0) {
            timer->start(int(left));
            return;
        }
        // Set before the abort, because the abort runs the finish handling at once and
        // errorMessage reads this property there.
        reply->setProperty("timed_out", true);
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(limitMs);
}

// Only prints; the request is neither stopped nor changed. The line names the host, not the key.
void AiService::warnIfKeyInClear(const QUrl& url, const QString& key) {
    if (key.isEmpty() || warnedKeyInClear_ || url.scheme() != QLatin1String("http") || isLoopbackHost(url.host()))
        return;
    warnedKeyInClear_ = true;
    std::fprintf(stderr,
                 "[AiService] Warning: the API key goes unencrypted over plain HTTP to %s; use an https:// "
                 "address to protect it\n",
                 url.host().toUtf8().constData());
}

// Drops the secrets along with the rest, so an error text has to go through errorMessage or scrub
// before this is called.
void AiService::endRequest(int id) {
    responseText_.remove(id);
    lineBuffers_.remove(id);
    requests_.remove(id);
}

// Has no guard against -1 as cancel does, so it needs a real request id. If the id was ended
// first, the abort stays silent, since finishChat no longer finds it.
void AiService::abortReplyOf(int id) {
    for (auto it = replyIds_.cbegin(); it != replyIds_.cend(); ++it) {
        if (it.value() == id) {
            it.key()->abort();
            return;
        }
    }
}

// Works only while the id is live; after endRequest the text still comes back on one line, but
// with nothing hidden.
QString AiService::scrub(int id, const QString& message) const {
    QString text = oneLine(message);
    const auto it = requests_.constFind(id);
    if (it == requests_.cend()) return text;
    // Secrets under four characters are skipped: replacing one such as "a" would riddle ordinary
    // words with markers.
    for (const QString& secret : it->secrets)
        if (secret.size() >= 4) text.replace(secret, QLatin1String("[hidden]"));
    return text;
}

void AiService::onNetworkFinished(QNetworkReply* reply) {
    // Deletion waits for the event loop, so the reply stays usable below and each early return is
    // covered.
    reply->deleteLater();
    const auto found = replyIds_.constFind(reply);
    const bool known = found != replyIds_.cend();
    const int id = known ? found.value() : -1;
    // Erased before any signal goes out, so a slot that calls cancel cannot reach a reply that has
    // already finished.
    if (known) replyIds_.erase(found);
    const QString purpose = reply->property("purpose").toString();

    if (purpose == QLatin1String("detect_ollama")) {
        if (reply != probe_) return;  // superseded by a later probe
        probe_ = nullptr;
        ollamaDetected_ = reply->error() == QNetworkReply::NoError &&
                          reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
        emit backendsDetected(ollamaDetected_, !config_.anthropicKey.isEmpty(), !config_.openaiKey.isEmpty());
        return;
    }
    if (purpose == QLatin1String("fetch_models")) {
        QStringList models;
        if (reply->error() == QNetworkReply::NoError) {
            // Reads one byte past the cap to tell a full body from an oversized one: 1048576 bytes
            // pass, 1048577 are refused.
            const QByteArray body = reply->read(kMaxResponseBytes + 1);
            if (body.size() > kMaxResponseBytes) {
                std::fprintf(stderr, "[AiService] Ollama model list response too large, ignoring\n");
                emit modelsAvailable(models);
                return;
            }
            // A body that is not the expected JSON gives an empty array at this point, so
            // receivers get an empty list, as they do after a network error.
            const QJsonArray list = QJsonDocument::fromJson(body).object().value(QLatin1String("models")).toArray();
            for (const QJsonValue& model : list) {
                const QString name = model.toObject().value(QLatin1String("name")).toString();
                if (!name.isEmpty()) models << name;
            }
        }
        emit modelsAvailable(models);
        return;
    }
    if (!known || id < 0) return;
    finishChat(reply, id);
}

void AiService::finishChat(QNetworkReply* reply, int id) {
    // An id that already ended (end marker, limit, an error inside the
    // stream) hears nothing more: a reset after the end is not news.
    if (!requests_.contains(id)) return;

    if (reply->error() != QNetworkReply::NoError) {
        // Built while the entry still exists, as it needs the stored error body and the secrets.
        // Text that had already arrived is dropped with the entry, so a stream broken midway ends
        // in requestError.
        const QString message = errorMessage(reply, id);
        endRequest(id);
        emit requestError(id, message);
        return;
    }

    // What no reader has taken yet, then a last line without its newline.
    const Wire wire = requests_.value(id).wire;
    if (reply->bytesAvailable() > 0) readStream(reply, id, wire);
    // Reading the rest may have met the end marker or a limit. Going on with an ended id would
    // also let operator[] below create its line buffer anew.
    if (!requests_.contains(id)) return;
    const QByteArray tail = lineBuffers_.value(id).trimmed();
    lineBuffers_[id].clear();
    if (!tail.isEmpty() && requests_.value(id).status < 300 && !dispatchLine(id, wire, tail)) return;
    if (!requests_.contains(id)) return;

    const QString text = responseText_.value(id);
    if (!text.isEmpty()) {
        // The server closed the answer before its end marker: what came is
        // the answer.
        endRequest(id);
        emit responseReady(id, text);
        return;
    }
    // Reached only when no text came out of the stream, so the body may be one plain JSON answer.
    // The reference dies with endRequest, which is why the answer is worked out before that call.
    const Request& request = requests_[id];
    if (request.rawOverflow) {
        endRequest(id);
        emit requestError(id, QStringLiteral("AI response exceeded 1 MB limit"));
        return;
    }
    const QString answer = plainAnswer(request.raw, reply->property("backend").toString());
    endRequest(id);
    emit responseReady(id, answer);
}

// Takes the text from the first content block or choice only. A missing or mistyped field at any
// level gives an empty string, which finishChat still delivers as a responseReady.
QString AiService::plainAnswer(const QByteArray& body, const QString& backend) {
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    QString text;
    if (backend == QLatin1String("ollama")) {
        text = answer.value(QLatin1String("message")).toObject().value(QLatin1String("content")).toString();
    } else if (backend == QLatin1String("anthropic")) {
        const QJsonArray content = answer.value(QLatin1String("content")).toArray();
        if (!content.isEmpty()) text = content.first().toObject().value(QLatin1String("text")).toString();
    } else {
        const QJsonArray choices = answer.value(QLatin1String("choices")).toArray();
        if (!choices.isEmpty())
            text = choices.first()
                       .toObject()
                       .value(QLatin1String("message"))
                       .toObject()
                       .value(QLatin1String("content"))
                       .toString();
    }
    return text;
}

// Starts from Qt's error string, puts the timeout text in its place if the limit struck, and lets
// a message from the server's JSON override both. The id must be live, since operator[] would
// create an empty entry without secrets.
QString AiService::errorMessage(QNetworkReply* reply, int id) {
    const Request& request = requests_[id];
    QByteArray body = request.errorBody;
    // Adds what is still unread to what was stored earlier, up to 64 KiB in all; a closed reply is
    // not read.
    if (reply->isOpen() && body.size() < kMaxErrorBodyBytes) body += reply->read(kMaxErrorBodyBytes - body.size());

    QString message = reply->errorString();
    if (reply->property("timed_out").toBool())
        message = QStringLiteral("AI request timed out: no data for %1 s").arg(chatInactivityMs_ / 1000.0);
    if (!body.isEmpty()) {
        QJsonParseError parse{};
        const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
        if (parse.error != QJsonParseError::NoError) {
            // Quote at most 200 bytes, cut before a split character.
            int cut = int(qMin<qint64>(body.size(), kQuotedErrorBytes));
            if (cut < body.size())
                while (cut > 0 && (uchar(body.at(cut)) & 0xC0) == 0x80) --cut;
            message += QStringLiteral(" \u2014 ") + QString::fromUtf8(body.constData(), cut);
        } else {
            const QString fromServer =
                doc.object().value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString();
            // Valid JSON is not quoted raw: without a non-empty message in its error object, the
            // earlier text stands.
            if (!fromServer.isEmpty()) message = fromServer;
        }
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A failure before any response, such as a refused connection, has no status and gets no
    // prefix.
    if (status > 0) message = QStringLiteral("HTTP %1: %2").arg(QString::number(status), message);
    // Comes last so that it also covers what the server sent, which may repeat the key.
    return scrub(id, message);
}

}  // namespace qln
