#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

#include "browser/PodcastShow.h"
#include "browser/YpStation.h"

namespace qln {

// A content source of the media browser: a station directory (kind 0) or
// the podcast source (kind 1). The interface carries the operations of both
// kinds; each source answers the other kind's operations with nothing.
//
// Threads: the GUI thread.
class MediaBrowserPlugin : public QObject {
    Q_OBJECT
public:
    explicit MediaBrowserPlugin(QObject* parent = nullptr);
    ~MediaBrowserPlugin() override;

    virtual QString pluginId() const = 0;
    virtual QString name() const = 0;
    virtual QString description() const = 0;
    virtual QIcon icon() const = 0;
    virtual int kind() const = 0;
    virtual QString version() const = 0;
    // Station directories: download again / abandon the download.
    virtual void refresh() = 0;
    virtual void cancel() = 0;
    virtual QList<YpStation> stations() const = 0;
    virtual bool isBusy() const = 0;

public slots:
    // Podcast sources.
    virtual void subscribe(const QString& feedUrl) = 0;
    virtual void unsubscribe(const QString& feedUrl) = 0;
    virtual void refreshFeed(const QString& feedUrl) = 0;

public:
    virtual QList<PodcastShow> shows() const = 0;

signals:
    // A directory finished loading from the network.
    void stationsReady(QList<qln::YpStation> stations);
    void showsUpdated();
    void feedFetchError(QString feed_url, QString message);
    void progress(qint64 received, qint64 total);
    // A directory download failed.
    void error(QString message);
};

}  // namespace qln
