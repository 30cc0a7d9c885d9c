/*
 * Fetches a station directory over HTTP and turns its XML into a list of stations. fetch() starts
 * the request; onReplyFinished() checks the outcome and hands the body to a worker, which runs
 * parseYpXml() and leaves the list for finished(). pendingReply marks the one live download: it is
 * cleared before a result or an error is reported, and a reply that no longer matches it is
 * dropped.
 */
#include "browser/YpParser.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

#include <memory>

#include "browser/PoolJob.h"
#include "browser/TransferGuard.h"
#include "platform/AppVersion.h"

namespace qln {

namespace {

// Elements with other names are ignored. A number that does not parse becomes 0, so an entry whose
// bitrate is text such as "Quality 3" is later refused by isUsableStation().
void storeField(YpStation& station, QStringView field, const QString& text) {
    if (field == u"server_name") {
        station.name = text;
    } else if (field == u"listen_url") {
        station.url = text;
    } else if (field == u"genre") {
        station.genre = text;
    } else if (field == u"current_song") {
        station.nowPlaying = text;
    } else if (field == u"bitrate") {
        station.bitrate = text.toInt(nullptr, 10);
    } else if (field == u"samplerate") {
        station.sampleRate = text.toInt(nullptr, 10);
    } else if (field == u"channels") {
        station.channels = text.toInt(nullptr, 10);
    } else if (field == u"server_type") {
        station.serverType = text;
        station.codec = codecLabelForMime(text);
    }
}

}  // namespace

QList<YpStation> parseYpXml(const QByteArray& xml) {
    QList<YpStation> result;
    result.reserve(2048);
    QSet<QString> taken;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd() && !reader.hasError()) {
        reader.readNext();
        if (!reader.isStartElement() || reader.name() != u"entry") continue;
        YpStation station;
        while (!(reader.isEndElement() && reader.name() == u"entry")) {
            if (reader.atEnd() || reader.hasError()) break;
            reader.readNext();
            if (reader.isStartElement()) {
                const QString field = reader.name().toString();
                // Leaves the reader on the field's own end tag, so the loop goes on to the next
                // field. A child element inside a field counts as an XML error here and ends the
                // parse.
                const QString text = reader.readElementText().trimmed();
                storeField(station, field, text);
            }
        }
        // An entry cut off by broken or truncated XML is not a station.
        if (reader.hasError()) break;
        // Kept stations alone enter the set, so an unusable entry does not block a later usable
        // one with the same URL.
        if (taken.contains(station.url)) continue;
        if (isUsableStation(station)) {
            taken.insert(station.url);
            result.append(std::move(station));
        }
    }
    return result;
}

YpParser::YpParser(QObject* parent) : QObject(parent) {}

YpParser::~YpParser() {
    abort();
}

QByteArray YpParser::userAgent() {
    return QByteArray("Quillon/0.1 (Internet Radio Browser; contact: ") + kContactAddress + ")";
}

void YpParser::fetch(const QString& url) {
    abort();
    QNetworkRequest request(QUrl::fromUserInput(url));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    // A redirect from http to https is followed, one from https to http is not.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader("Accept", "application/xml, text/xml, */*");
    QNetworkReply* reply = network.get(request);
    pendingReply = reply;
    TransferGuard::attach(reply, maxBytes_, tooLargeText(), timeoutMs_);
    connect(reply, &QNetworkReply::downloadProgress, this, &YpParser::downloadProgress);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onReplyFinished(reply); });
}

QString YpParser::tooLargeText() const {
    // Shifting by 20 divides by 1048576: 67108864 bytes reads as 64 MB.
    return tr("Station directory too large (over %1 MB)").arg(maxBytes_ >> 20);
}

void YpParser::abort() {
    QNetworkReply* reply = pendingReply;
    if (!reply) return;
    // Out of pendingReply first: the finish that aborting raises is ignored.
    pendingReply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void YpParser::onReplyFinished(QNetworkReply* reply) {
    if (pendingReply != reply) return;  // abandoned
    pendingReply = nullptr;
    // Deferred, since the reply is still emitting finished and its body is read below.
    reply->deleteLater();
    if (TransferGuard::failed(reply)) {
        emit error(TransferGuard::errorText(reply));
        return;
    }
    QByteArray body = reply->readAll();
    if (body.size() > maxBytes_) {
        emit error(tooLargeText());
        return;
    }
    // Shared by both callbacks: the first fills the list on the worker, the second reads it
    // afterwards.
    auto result = std::make_shared<QList<YpStation>>();
    PoolJob::post(
        WorkerLane::General, [result, body = std::move(body)] { *result = parseYpXml(body); }, this,
        [this, result] { emit finished(*result); });
}

}  // namespace qln
