// The action dispatcher of the media browser's pages: every user action on a
// generated page arrives as "quillon://<action>?key=value&...", values
// percent-encoded by the page.
#include <QClipboard>
#include <QGuiApplication>
#include <QUrlQuery>

#include "browser/PodcastPlugin.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "library/MediaLibrary.h"
#include "platform/DesktopLauncher.h"

namespace qln {

void MediaBrowserWidget::handleActionUrl(const QUrl& url) {
    const QString action = url.host(QUrl::FullyDecoded);
    const QUrlQuery query(url);
    // Fully decoded; a "+" stays a plus sign, a missing key reads as empty.
    const auto value = [&query](const char* key) {
        return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
    };
    const QString target = value("url");

    if (action == QLatin1String("tunein") || action == QLatin1String("podcast-stream")) {
        if (!target.isEmpty()) emit tuneInRequested(target);
    } else if (action == QLatin1String("favorite")) {
        if (!target.isEmpty()) emit addFavoriteRequested(target, value("name"), value("genre"));
    } else if (action == QLatin1String("copy")) {
        if (target.isEmpty()) return;
        QGuiApplication::clipboard()->setText(target);
        emit statusMessage(tr("Stream URL copied to clipboard"), 3000);
    } else if (action == QLatin1String("musicbrainz")) {
        const QString text = value("query");
        if (text.isEmpty()) return;
        // Every byte but the unreserved characters encoded: blanks as %20.
        const QByteArray search =
            QByteArray(kMusicBrainzSite) + "/search?query=" + QUrl::toPercentEncoding(text) + "&type=recording";
        DesktopLauncher::current().openUrl(QUrl::fromEncoded(search, QUrl::StrictMode));
    } else if (action == QLatin1String("podcast-addqueue")) {
        if (!target.isEmpty()) emit addToQueueRequested(target, value("title"));
    } else if (action == QLatin1String("youtube-play")) {
        if (!target.isEmpty()) emit openVideoRequested(target);
    } else if (action == QLatin1String("youtube-remove")) {
        if (target.isEmpty() || !library) return;
        const StreamFavorite favorite = library->streamFavoriteByUrl(target.toStdString());
        if (favorite.id <= 0) return;
        library->deleteStreamFavorite(favorite.id);
        updateSavedVideosCount();
        // The page that sent the link is replaced once its navigation is over.
        QMetaObject::invokeMethod(this, &MediaBrowserWidget::showSavedVideos, Qt::QueuedConnection);
        emit statusMessage(tr("Removed from YouTube saved videos"), 2000);
    } else if (action == QLatin1String("youtube-copy")) {
        if (target.isEmpty()) return;
        QGuiApplication::clipboard()->setText(target);
        emit statusMessage(tr("URL copied to clipboard"), 2000);
    } else if (action == QLatin1String("podcast-download")) {
        if (target.isEmpty() || !podcastPlugin) return;
        const QString guid = value("guid");
        const QString title = value("title");
        PodcastEpisode episode;
        episode.guid = guid.isEmpty() ? target : guid;
        episode.title = title;
        episode.enclosureUrl = target;
        podcastPlugin->downloadEpisode(episode, podcastPlugin->downloadsFolder());
        emit statusMessage(tr("Downloading: %1").arg(title), 3000);
    }
}

}  // namespace qln
