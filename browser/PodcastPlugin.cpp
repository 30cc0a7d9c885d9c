/*
 * Turns a saved list of feed addresses into shows and downloads their episodes, through one
 * network manager and without blocking. A feed goes from loadFeeds or subscribe to refreshFeed,
 * whose finished reply reaches handleFeedReply, where the parsed show takes its place in showList.
 * An episode goes from downloadEpisode, which ties a file writer to the reply, to
 * handleEpisodeDownload, which completes or discards the file and marks the episode. Two maps of
 * pending replies, by feed address and by episode guid, keep a second transfer for the same key
 * from starting. Failures of both kinds leave through feedFetchError.
 */
#include "browser/PodcastPlugin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <cstdio>

#include "browser/EpisodeDownload.h"
#include "browser/PodcastRss.h"
#include "browser/RedactedUrl.h"
#include "browser/TransferGuard.h"
#include "platform/AppPaths.h"
#include "platform/AppVersion.h"
#include "platform/WholeFileWrite.h"

namespace qln {

namespace {

void logLine(const QString& text) {
    std::fprintf(stderr, "[PodcastPlugin] %s\n", qPrintable(text));
}

// A text about the transfer of `url` as the status bar may show it: no user
// name, password or query, of that address or any other in it.
QString shown(const QString& text, const QString& url) {
    return RedactedUrl::inText(text, url, RedactedUrl::LastSegment::Shown);
}

// The message quotes the address, so it goes through shown as well: an address with a refused
// scheme can still carry a password.
QString refusedAddress(const QString& url) {
    return shown(QObject::tr("Only http and https addresses can be fetched: %1").arg(url), url);
}

}  // namespace

PodcastPlugin::PodcastPlugin(MediaLibrary* library, QObject* parent)
    : MediaBrowserPlugin(parent),
      library_(library),
      downloadsDir(AppPaths::appDir() + QStringLiteral("/Podcasts")),
      feedsFile(AppPaths::appDir() + QStringLiteral("/podcast_feeds.json")) {
    QDir().mkpath(downloadsDir);
    // Starts fetches at once, so it belongs in the body, where the network manager and the pending
    // maps are already constructed.
    loadFeeds();
}

PodcastPlugin::~PodcastPlugin() {
    // Nothing may reach this object once it is gone.
    const QList<QNetworkReply*> replies = pendingFeedFetches.values() + pendingDownloads.values();
    pendingFeedFetches.clear();
    pendingDownloads.clear();
    for (QNetworkReply* reply : replies) {
        // abort emits finished before it returns. Without the disconnect, the lambdas would call
        // the reply handlers on an object that is being destroyed.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

QString PodcastPlugin::pluginId() const {
    return QStringLiteral("builtin.podcast");
}
QString PodcastPlugin::name() const {
    return QStringLiteral("Podcasts");
}
QString PodcastPlugin::description() const {
    return QStringLiteral("Subscribe to RSS podcast feeds and download episodes");
}
QIcon PodcastPlugin::icon() const {
    return QIcon(QStringLiteral(":/icons/radio_fm_3d.svg"));
}
QString PodcastPlugin::version() const {
    return QStringLiteral("1.0");
}

QByteArray PodcastPlugin::feedUserAgent() {
    return QByteArray("Quillon/0.1 (Podcast Browser; contact: ") + kContactAddress + ")";
}

QByteArray PodcastPlugin::downloadUserAgent() {
    return QByteArray("Quillon/0.1 (Podcast Downloader; contact: ") + kContactAddress + ")";
}

// A feeds file that cannot be opened, as on a first start, leaves the list empty. The file holds
// addresses only, so each show starts with its address as title and gets its details when its
// fetch returns.
void PodcastPlugin::loadFeeds() {
    QFile file(feedsFile);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QByteArray bytes = file.readAll();
    file.close();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isArray()) {
        // Kept aside before the next save replaces it: the user's list may
        // still be read out of it by hand.
        const QString aside = feedsFile + QStringLiteral(".broken");
        // QFile::copy does not overwrite an existing file, so an earlier copy has to go first.
        QFile::remove(aside);
        QFile::copy(feedsFile, aside);
        logLine(QStringLiteral("%1 is not a JSON array of feed addresses; starting without subscriptions "
                               "(a copy is kept as %2)")
                    .arg(feedsFile, aside));
        return;
    }
    const QJsonArray array = doc.array();
    for (const QJsonValue& value : array) {
        const QString url = value.toString();
        // toString gives an empty string for a value that is not a string, so numbers, objects and
        // nulls in the array are skipped here too.
        if (url.isEmpty()) continue;
        PodcastShow show;
        show.feedUrl = url;
        show.title = url;
        showList.append(show);
        refreshFeed(url);
    }
}

void PodcastPlugin::saveFeeds() {
    QJsonArray array;
    for (const PodcastShow& show : std::as_const(showList)) array.append(show.feedUrl);
    QString error;
    if (!writeWholeFile(feedsFile, QJsonDocument(array).toJson(QJsonDocument::Compact), &error)) {
        logLine(QStringLiteral("cannot write %1: %2; the change is kept until the program ends").arg(feedsFile, error));
    }
}

PodcastShow PodcastPlugin::show(const QString& feedUrl) const {
    for (const PodcastShow& show : showList) {
        if (show.feedUrl == feedUrl) return show;
    }
    return PodcastShow();
}

// A show with exactly this address makes the call do nothing, not even fetch again. Otherwise the
// show appears at once under its address, and the fetch fills in the rest later.
void PodcastPlugin::subscribe(const QString& feedUrl) {
    for (const PodcastShow& show : std::as_const(showList)) {
        if (show.feedUrl == feedUrl) return;
    }
    PodcastShow show;
    show.feedUrl = feedUrl;
    show.title = feedUrl;
    showList.append(show);
    emit showsUpdated();
    saveFeeds();
    refreshFeed(feedUrl);
}

void PodcastPlugin::unsubscribe(const QString& feedUrl) {
    // take empties the map entry before the abort, so the finished handler that runs inside abort
    // finds no entry left to remove.
    if (QNetworkReply* reply = pendingFeedFetches.take(feedUrl)) {
        // The abort finishes the reply at once: its handler reports the
        // cancelled fetch before the show goes.
        reply->abort();
        reply->deleteLater();
    }
    // Removes each entry with this address, since loadFeeds does not filter out an address the
    // file lists twice.
    showList.removeIf([&](const PodcastShow& show) { return show.feedUrl == feedUrl; });
    emit showsUpdated();
    saveFeeds();
}

void PodcastPlugin::refreshFeed(const QString& feedUrl) {
    // One fetch per address: a call made while one is running is dropped, and the running fetch
    // delivers the result.
    if (pendingFeedFetches.contains(feedUrl)) return;
    const QUrl url(feedUrl);
    if (!TransferGuard::isWebUrl(url)) {
        emit feedFetchError(feedUrl, refusedAddress(feedUrl));
        return;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, feedUserAgent());
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setRawHeader("Accept", "application/rss+xml, application/xml, text/xml, */*");
    QNetworkReply* reply = network.get(request);
    pendingFeedFetches.insert(feedUrl, reply);
    TransferGuard::attach(reply, kMaxFeedBytes, QStringLiteral("Feed response too large (>10 MB), skipping"),
                          timeoutMs_);
    connect(reply, &QNetworkReply::downloadProgress, this, &MediaBrowserPlugin::progress);
    connect(reply, &QNetworkReply::finished, this, [this, reply, feedUrl] {
        // The entry goes before the reply is handled, so a receiver of the signals sent there can
        // start a new fetch of the same feed. The comparison spares an entry that belongs to
        // another reply.
        if (pendingFeedFetches.value(feedUrl) == reply) pendingFeedFetches.remove(feedUrl);
        handleFeedReply(reply, feedUrl);
    });
}

void PodcastPlugin::handleFeedReply(QNetworkReply* reply, const QString& feedUrl) {
    // The reply stays usable until control is back in the event loop, so scheduling its deletion
    // first covers each early return below.
    reply->deleteLater();
    if (TransferGuard::failed(reply)) {
        emit feedFetchError(feedUrl, shown(TransferGuard::errorText(reply), feedUrl));
        return;
    }
    const QByteArray body = reply->readAll();
    if (body.isEmpty()) {
        emit feedFetchError(feedUrl, QStringLiteral("Empty response from server"));
        return;
    }
    if (body.size() > kMaxFeedBytes) {
        emit feedFetchError(feedUrl, QStringLiteral("Feed response too large (>10 MB), skipping"));
        return;
    }
    PodcastShow parsed = PodcastRss::parse(body, feedUrl);
    parsed.loaded = true;
    // A known show is replaced in place and keeps its position in the list. refreshFeed also
    // accepts an address that no show has; its result is appended.
    auto it = std::find_if(showList.begin(), showList.end(),
                           [&](const PodcastShow& show) { return show.feedUrl == feedUrl; });
    if (it != showList.end()) {
        *it = parsed;
    } else {
        showList.append(parsed);
    }
    emit showsUpdated();
}

void PodcastPlugin::downloadEpisode(const PodcastEpisode& episode, const QString& folder) {
    // The guid identifies the download from here on: it keys pendingDownloads, tags the progress
    // and completion signals, and takes the place of the feed address in feedFetchError.
    if (episode.enclosureUrl.isEmpty() || pendingDownloads.contains(episode.guid)) return;
    const QUrl url(episode.enclosureUrl);
    if (!TransferGuard::isWebUrl(url)) {
        emit feedFetchError(episode.guid, refusedAddress(episode.enclosureUrl));
        return;
    }
    QDir().mkpath(folder);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, downloadUserAgent());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply* reply = network.get(request);
    const QString guid = episode.guid;
    const QString enclosureUrl = episode.enclosureUrl;
    pendingDownloads.insert(guid, reply);
    // With the default limit the text says >500 MB, since 524288000 / 1048576 = 500.
    const QString tooLarge = QStringLiteral("Episode download too large (>%1 MB)").arg(maxEpisodeBytes_ / 1048576);
    // Only the file itself makes an episode: a redirect page, an empty 204 or
    // a part of the file nobody asked for fail with their status.
    TransferGuard::attach(reply, maxEpisodeBytes_, tooLarge, timeoutMs_, TransferGuard::Reading::AsItArrives)
        ->requireSuccess();
    // No pointer is kept: the writer is a direct child of the reply, where handleEpisodeDownload
    // finds it, and it is deleted with the reply.
    new EpisodeDownload(reply, folder, guid, episode.title, maxEpisodeBytes_, tooLarge);
    connect(reply, &QNetworkReply::downloadProgress, this,
            [this, guid](qint64 received, qint64 total) { emit episodeDownloadProgress(guid, received, total); });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, guid, enclosureUrl] { handleEpisodeDownload(reply, guid, enclosureUrl); });
}

void PodcastPlugin::handleEpisodeDownload(QNetworkReply* reply, const QString& guid, const QString& enclosureUrl) {
    if (pendingDownloads.value(guid) == reply) pendingDownloads.remove(guid);
    reply->deleteLater();
    auto* download = reply->findChild<EpisodeDownload*>(QString(), Qt::FindDirectChildrenOnly);
    if (TransferGuard::failed(reply)) {
        if (download) download->discard();
        emit feedFetchError(guid, shown(TransferGuard::errorText(reply), enclosureUrl));
        return;
    }
    // Names carry a short hash of the episode, which two episodes may still
    // share: a file saved for one is never replaced by another.
    const QString episodeKey = guid + u'\n' + enclosureUrl;
    // savedFiles starts empty in each run. Downloading the same episode again gives the same key
    // and passes; a path recorded under another key, even one that differs only in the enclosure
    // address, is refused before finish is called.
    const auto owner = savedFiles.constFind(download->targetPath());
    if (owner != savedFiles.cend() && owner.value() != episodeKey) {
        download->discard();
        emit feedFetchError(
            guid, tr("%1 already holds another episode; it is kept").arg(QFileInfo(download->targetPath()).fileName()));
        return;
    }
    // The path is recorded and announced only after finish succeeds, so a failure leaves
    // savedFiles and the episode as they were.
    if (!download->finish()) {
        download->discard();
        emit feedFetchError(guid, download->failure());
        return;
    }
    const QString path = download->targetPath();
    savedFiles.insert(path, episodeKey);
    // Each show is searched, because two feeds may carry the same guid; within one show the first
    // match ends the search. The references matter, as the stored episodes are changed and not
    // copies.
    for (PodcastShow& show : showList) {
        for (PodcastEpisode& episode : show.episodes) {
            if (episode.guid == guid) {
                episode.downloaded = true;
                episode.localPath = path;
                break;
            }
        }
    }
    emit episodeDownloaded(guid, path);
}

}  // namespace qln
