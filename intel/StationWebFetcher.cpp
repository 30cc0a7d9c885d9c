/*
 * Gets one web page over HTTP and turns its body into a StationWebInfo. fetch drops a running
 * request, checks the address and starts a new one; onReplyFinished then emits either failed or
 * infoReady. currentReply is the shared state that decides which reply counts: one that is no
 * longer current is deleted and otherwise ignored.
 */
#include "intel/StationWebFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include "intel/MusicWebConfig.h"
#include "intel/MusicWebRequest.h"
#include "intel/StationPageScraper.h"

namespace qln {

StationWebFetcher::StationWebFetcher(QObject* parent) : QObject(parent), manager(new QNetworkAccessManager(this)) {
    qRegisterMetaType<qln::StationWebInfo>("qln::StationWebInfo");
}

void StationWebFetcher::fetch(const QString& url) {
    abort();
    pageUrl = url;
    if (!MusicWebRequest::isWebUrl(QUrl(url))) {
        emit failed(QStringLiteral("Only http and https pages can be fetched"));
        return;
    }
    currentReply = manager->get(MusicWebRequest::request(QUrl(url), MusicWebConfig::current().stationPageTimeoutMs));
    MusicWebRequest::capBody(currentReply, kMaxPageBytes);
    connect(currentReply, &QNetworkReply::finished, this, &StationWebFetcher::onReplyFinished);
}

void StationWebFetcher::abort() {
    if (!currentReply) return;
    QNetworkReply* reply = currentReply;
    // Cleared first because QNetworkReply::abort emits finished at once: onReplyFinished then sees
    // a reply that is not current and emits nothing.
    currentReply = nullptr;
    reply->abort();
    reply->deleteLater();
}

void StationWebFetcher::onReplyFinished() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) return;
    reply->deleteLater();
    if (reply != currentReply) return;
    currentReply = nullptr;
    QByteArray body;
    switch (MusicWebRequest::read(reply, kMaxPageBytes, &body)) {
        case MusicWebRequest::Outcome::NetworkError:
            emit failed(reply->errorString());
            return;
        case MusicWebRequest::Outcome::TooLarge:
            emit failed(QStringLiteral("Page too large (>2 MiB)"));
            return;
        case MusicWebRequest::Outcome::Ok:
            break;
    }
    StationWebInfo info = StationPageScraper::scrape(QString::fromUtf8(body), reply->url().toString());
    // The record carries the address asked for; scraping used the reply's own, which may differ
    // after a redirect.
    info.url = pageUrl;
    info.valid = true;
    emit infoReady(info);
}

}  // namespace qln
