#pragma once

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>

#include "browser/MediaBrowserPlugin.h"

class QNetworkReply;

namespace qln {

class MediaLibrary;

// The media browser's podcast source: keeps the subscribed feeds in
// podcast_feeds.json in the application directory, fetches and reads each
// feed into a show, and downloads single episodes into Podcasts/ there. Feed
// and episode addresses must be http or https. Every transfer has a size cap
// and a time limit; an episode streams into its file, which appears only when
// the download has completed and never replaces another episode's file.
// Error texts carry addresses without user info and query.
//
// Threads: the GUI thread.
class PodcastPlugin : public MediaBrowserPlugin {
    Q_OBJECT
public:
    static constexpr qint64 kMaxFeedBytes = 10485760;
    static constexpr qint64 kDefaultMaxEpisodeBytes = 524288000;
    static constexpr int kDefaultTimeoutMs = 30000;

    // Loads the feed list and starts fetching every feed. The library is
    // kept for the media browser's use only.
    explicit PodcastPlugin(MediaLibrary* library, QObject* parent = nullptr);
    ~PodcastPlugin() override;

    QString pluginId() const override;
    QString name() const override;
    QString description() const override;
    QIcon icon() const override;
    int kind() const override { return 1; }
    QString version() const override;
    void refresh() override {}
    void cancel() override {}
    QList<YpStation> stations() const override { return {}; }
    bool isBusy() const override { return false; }
    void subscribe(const QString& feedUrl) override;
    void unsubscribe(const QString& feedUrl) override;
    void refreshFeed(const QString& feedUrl) override;
    QList<PodcastShow> shows() const override { return showList; }

    // The first show with exactly this feed URL, or an empty show.
    PodcastShow show(const QString& feedUrl) const;
    // Downloads the episode's enclosure into folder; once per guid at a time.
    void downloadEpisode(const PodcastEpisode& episode, const QString& folder);

    QString downloadsFolder() const { return downloadsDir; }
    MediaLibrary* library() const { return library_; }
    // The largest episode accepted, in bytes.
    void setMaxEpisodeBytes(qint64 bytes) { maxEpisodeBytes_ = bytes; }
    // How long a feed fetch or a download may go without receiving a byte.
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }

    static QByteArray feedUserAgent();
    static QByteArray downloadUserAgent();

signals:
    void episodeDownloadProgress(QString guid, qint64 received, qint64 total);
    void episodeDownloaded(QString guid, QString local_path);

private:
    void loadFeeds();
    void saveFeeds();
    void handleFeedReply(QNetworkReply* reply, const QString& feedUrl);
    void handleEpisodeDownload(QNetworkReply* reply, const QString& guid, const QString& enclosureUrl);

    MediaLibrary* library_;
    QNetworkAccessManager network;
    QList<PodcastShow> showList;
    QHash<QString, QNetworkReply*> pendingFeedFetches;
    QHash<QString, QNetworkReply*> pendingDownloads;
    // Episode files saved while the program runs, and the episode of each
    // (its guid, a line feed and its enclosure address).
    QHash<QString, QString> savedFiles;
    QString downloadsDir;
    QString feedsFile;
    qint64 maxEpisodeBytes_ = kDefaultMaxEpisodeBytes;
    int timeoutMs_ = kDefaultTimeoutMs;
};

}  // namespace qln
