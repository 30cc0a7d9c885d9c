// MainWindow: following an internet stream's headers, titles and connection
// state in the window, the matching favourite and its play count, and the
// listener figures of the stream's server.
#include <QDockWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressBar>
#include <QStatusBar>
#include <QUrl>

#include "audio/PlayerEngine.h"
#include "intel/widgets/AiTickerWidget.h"
#include "library/MediaLibrary.h"
#include "library/StreamFavorite.h"
#include "platform/DesktopLauncher.h"
#include "platform/ReplyBuffer.h"
#include "ui/MainWindow.h"
#include "ui/NowPlayingTicker.h"
#include "ui/StreamInfoPanel.h"
#include "ui/TransportBar.h"

namespace qln {

namespace {

// A status document lists every mount of a server in a few kilobytes; a
// larger answer is not one.
constexpr qint64 kStatusPageLimit = 1 << 20;
// A status page that stops sending for this long is given up.
constexpr int kStatusPageTimeoutMs = 10000;

}  // namespace

void MainWindow::onStreamHeadersReceived(const IcyHeaders& headers, bool secure) {
    stream_secure_ = secure;
    stream_info_panel_->setHeaders(headers, secure);
    stream_info_dock_->show();
    if (library_ && engine_ && engine_->isStream()) {
        const std::string url = engine_->streamUrl().toStdString();
        if (!url.empty()) {
            StreamFavorite favourite = library_->streamFavoriteByUrl(url);
            if (favourite.id > 0) {
                // The user's name stays; what the station says of itself now
                // replaces the genre and bitrate.
                if (favourite.name.empty() && !headers.name.empty()) favourite.name = headers.name;
                if (!headers.genre.empty()) favourite.genre = headers.genre;
                if (headers.bitrate > 0) favourite.bitrate_kbps = headers.bitrate;
                library_->updateStreamFavorite(favourite.id, favourite);
            }
        }
    }
    // A new connection: its first Playing counts a play, and an older
    // connection's title no longer stands for this one.
    stream_play_counted_ = false;
    stream_title_.clear();
    showStationIntel(headers);
    now_playing_ticker_->setStreamInfo(headers, QString());
    refreshQueueView();
}

void MainWindow::onStreamMetadataChanged(const QString& title, const QString& url) {
    Q_UNUSED(url);
    const IcyHeaders* headers = engine_ ? engine_->currentStreamHeaders() : nullptr;
    if (!title.isEmpty()) {
        const QString station =
            headers && !headers->name.empty() ? QString::fromStdString(headers->name) : QStringLiteral("Stream");
        setWindowTitle(title + QStringLiteral(" — ") + station + QStringLiteral(" — Quillon"));
    }
    if (engine_ && engine_->isStream()) stream_title_ = title;
    showStreamTitleIntel(title);
    now_playing_ticker_->setStreamInfo(headers ? *headers : IcyHeaders(), title);
    stream_info_panel_->addNowPlaying(title);
    refreshQueueView();
    queryStreamListeners();
}

void MainWindow::queryStreamListeners() {
    if (!engine_) return;
    const QString streamUrl = engine_->streamUrl();
    if (streamUrl.isEmpty()) return;
    QNetworkReply* reply = sendStatusRequest(QUrl(streamUrl), status_reply_);
    if (!reply) return;
    QNetworkAccessManager* manager = reply->manager();
    connect(reply, &QNetworkReply::finished, this, [this, reply, manager] { showStreamListeners(reply, manager); });
}

QNetworkReply* MainWindow::sendStatusRequest(const QUrl& url, QPointer<QNetworkReply>& inFlight) {
    const QString host = url.host(QUrl::FullyDecoded);
    if (!url.isValid() || host.isEmpty() || url.port() <= 0) return nullptr;
    // A new request supersedes the figures still asked for: one request in
    // flight, so a server whose status page never answers cannot collect a
    // request and a manager per title over a day on air.
    if (inFlight) inFlight->abort();

    // Always plain HTTP, whatever the stream's scheme; the URL is built from
    // its parts so that an IPv6 host gets its brackets and no user name or
    // password of the stream's URL goes along.
    QUrl statusUrl;
    statusUrl.setScheme(QStringLiteral("http"));
    statusUrl.setHost(host);
    statusUrl.setPort(url.port());
    statusUrl.setPath(QStringLiteral("/status-json.xsl"));
    QNetworkRequest request(statusUrl);
    request.setRawHeader("User-Agent", "Quillon/1.1.6");
    request.setTransferTimeout(kStatusPageTimeoutMs);
    auto* manager = new QNetworkAccessManager(this);
    QNetworkReply* reply = manager->get(request);
    const ReplyBuffer* whole = ReplyBuffer::holdWhole(reply);
    inFlight = reply;
    // At every arrival, not only on progress (told every so often).
    connect(reply, &QNetworkReply::readyRead, this, [reply, whole] {
        if (whole->received() > kStatusPageLimit) reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64, qint64 total) {
        if (total > kStatusPageLimit) reply->abort();
    });
    return reply;
}

QByteArray MainWindow::readStatusBody(QNetworkReply* reply) {
    if (reply->error() != QNetworkReply::NoError) return QByteArray();
    const QByteArray body = reply->read(kStatusPageLimit + 1);
    return body.size() > kStatusPageLimit ? QByteArray() : body;
}

void MainWindow::showStreamListeners(QNetworkReply* reply, QNetworkAccessManager* manager) {
    reply->deleteLater();
    manager->deleteLater();
    if (status_reply_ == reply) status_reply_.clear();
    const QByteArray body = readStatusBody(reply);
    if (body.isEmpty() || body.at(0) != '{') return;
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isNull()) return;
    const QJsonObject icestats = document.object().value(QLatin1String("icestats")).toObject();
    if (icestats.isEmpty()) return;
    // One mount is an object, several an array: the first one speaks for the
    // server, whichever mount plays.
    const QJsonValue sources = icestats.value(QLatin1String("source"));
    QJsonObject source;
    if (sources.isObject())
        source = sources.toObject();
    else if (sources.isArray() && !sources.toArray().isEmpty())
        source = sources.toArray().first().toObject();
    if (source.isEmpty()) return;
    const int listeners = source.value(QLatin1String("listeners")).toInt();
    const int peak = source.value(QLatin1String("listener_peak")).toInt();
    const QString id = icestats.value(QLatin1String("server_id")).toString();
    if (id.isEmpty()) return;
    statusBar()->showMessage(
        QStringLiteral("%1 listeners (peak %2) — %3").arg(QString::number(listeners), QString::number(peak), id), 6000);
}

void MainWindow::onStreamStateChanged(StreamState state) {
    stream_state_ = state;
    const auto idle = [this] {
        stream_buffer_bar_->hide();
        now_playing_ticker_->clear();
        if (ai_ticker_) ai_ticker_->reset();
        clearTrackIntel();
        transport_bar_->setLive(false);
        stream_info_dock_->hide();
        stream_info_panel_->reset();
        stream_title_.clear();
    };
    switch (state) {
        case StreamState::Idle:
            idle();
            break;
        case StreamState::Connecting:
            statusBar()->showMessage(QStringLiteral("Connecting to stream…"));
            stream_buffer_bar_->show();
            stream_buffer_bar_->setValue(0);
            now_playing_ticker_->clear();
            break;
        case StreamState::Buffering:
            statusBar()->showMessage(QStringLiteral("Buffering stream…"));
            stream_buffer_bar_->show();
            break;
        case StreamState::Playing: {
            const IcyHeaders* headers = engine_ ? engine_->currentStreamHeaders() : nullptr;
            statusBar()->showMessage(headers && !headers->name.empty()
                                         ? QStringLiteral("Streaming: ") + QString::fromStdString(headers->name)
                                         : QStringLiteral("Streaming"));
            stream_buffer_bar_->hide();
            if (!stream_play_counted_ && library_) {
                stream_play_counted_ = true;
                const std::string url = engine_ ? engine_->streamUrl().toStdString() : std::string();
                if (!url.empty()) {
                    const StreamFavorite favourite = library_->streamFavoriteByUrl(url);
                    if (favourite.id > 0) library_->recordStreamPlay(favourite.id);
                }
            }
            break;
        }
        case StreamState::Reconnecting:
            statusBar()->showMessage(QStringLiteral("Reconnecting to stream…"));
            stream_buffer_bar_->show();
            stream_buffer_bar_->setValue(0);
            break;
        case StreamState::Error:
            statusBar()->showMessage(QStringLiteral("Stream error — check URL and try again"));
            keep_stream_error_ = true;
            idle();
            break;
    }
    refreshQueueView();
}

void MainWindow::onShowStationInfo() {
    const IcyHeaders* headers = engine_ ? engine_->currentStreamHeaders() : nullptr;
    QString site;
    if (headers) {
        site = QString::fromStdString(headers->stationUrl);
        if (site.isEmpty()) site = QString::fromStdString(headers->url);
    }
    if (site.isEmpty() && engine_) site = engine_->streamUrl();
    openStationSite(site);
}

QUrl MainWindow::webPageUrl(const QString& text) {
    // Text from a station's server or a stored bookmark: only a web page
    // qualifies, never a file, a program or another scheme's handler.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

void MainWindow::openStationSite(QString site) {
    site = site.trimmed();
    if (site.isEmpty()) return;
    if (!site.contains(QStringLiteral("://"))) site.prepend(QStringLiteral("http://"));
    const QUrl url = webPageUrl(site);
    if (url.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("Station page is not a web address"), 3000);
        return;
    }
    DesktopLauncher::current().openUrl(url);
}

}  // namespace qln
