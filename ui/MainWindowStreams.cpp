// MainWindow: following an internet stream's headers, titles and connection
// state in the window, the matching favourite and its play count.
#include <QDockWidget>
#include <QProgressBar>
#include <QStatusBar>
#include <QUrl>

#include "audio/PlayerEngine.h"
#include "library/MediaLibrary.h"
#include "library/StreamFavorite.h"
#include "platform/DesktopLauncher.h"
#include "ui/MainWindow.h"
#include "ui/NowPlayingTicker.h"
#include "ui/StreamInfoPanel.h"
#include "ui/TransportBar.h"

namespace qln {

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
    now_playing_ticker_->setStreamInfo(headers ? *headers : IcyHeaders(), title);
    stream_info_panel_->addNowPlaying(title);
    refreshQueueView();
}

void MainWindow::onStreamStateChanged(StreamState state) {
    stream_state_ = state;
    const auto idle = [this] {
        stream_buffer_bar_->hide();
        now_playing_ticker_->clear();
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
    site = site.trimmed();
    if (site.isEmpty()) return;
    // Header text comes from the station's server: only a web page is opened,
    // never a file, a program or another scheme's handler.
    if (!site.contains(QStringLiteral("://"))) site.prepend(QStringLiteral("http://"));
    const QUrl url(site, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        statusBar()->showMessage(QStringLiteral("Station page is not a web address"), 3000);
        return;
    }
    DesktopLauncher::current().openUrl(url);
}

}  // namespace qln
