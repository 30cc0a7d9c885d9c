#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

#include "browser/MediaBrowserPlugin.h"
#include "browser/PoolJob.h"

namespace qln {

class YpDatabase;
class YpParser;

// A station directory source over one YP XML directory: downloads it with a
// YpParser, keeps the last list, saves every downloaded list into the shared
// cache on the worker pool's general lane (one save after another, in
// order), and can load a recent list back from the cache instead.
//
// The cache must outlive the save jobs: its owner calls waitForSaves() before
// closing it.
//
// Threads: the GUI thread.
class RadioDirectoryPlugin : public MediaBrowserPlugin {
    Q_OBJECT
public:
    // Seconds since 1970-01-01 UTC.
    using Clock = std::function<qint64()>;
    // How old a cached list may be and still count as fresh.
    static constexpr qint64 kFreshSeconds = 4 * 3600;

    RadioDirectoryPlugin(const QString& id, const QString& name, const QString& description,
                         const QString& directoryUrl, const QIcon& icon, YpDatabase* database, const QString& sourceKey,
                         QObject* parent = nullptr);
    ~RadioDirectoryPlugin() override;

    QString pluginId() const override { return id; }
    QString name() const override { return name_; }
    QString description() const override { return description_; }
    QIcon icon() const override { return icon_; }
    int kind() const override { return 0; }
    QString version() const override;
    void refresh() override;
    void cancel() override;
    QList<YpStation> stations() const override { return stations_; }
    bool isBusy() const override;
    void subscribe(const QString&) override {}
    void unsubscribe(const QString&) override {}
    void refreshFeed(const QString&) override {}
    QList<PodcastShow> shows() const override { return {}; }

    // Loads the cached list of this directory into stations() when it is at
    // most four hours old (or carries no update time at all) and not empty.
    // Emits nothing.
    bool loadCachedStations();

    // Waits for every save job started so far (timeoutMs < 0: without limit);
    // true when none is left. Jobs the pool dropped count as done.
    bool waitForSaves(int timeoutMs = -1);

    YpParser* directoryParser() const { return parser; }
    QString directoryAddress() const { return directoryUrl; }
    // Where the next refresh downloads the directory from.
    void setDirectoryAddress(const QString& url) { directoryUrl = url; }
    // For tests: the time the cache's age is measured against.
    void setClock(Clock clock) { clock_ = std::move(clock); }

private:
    void onStationsParsed(const QList<YpStation>& list);

    YpParser* parser;
    YpDatabase* database;
    QString id;
    QString name_;
    QString description_;
    QString directoryUrl;
    QByteArray sourceKey;
    QIcon icon_;
    QList<YpStation> stations_;
    QList<PoolJob> saveJobs_;
    Clock clock_;
};

}  // namespace qln
