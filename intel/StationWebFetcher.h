#pragma once

#include <QObject>
#include <QString>

#include "intel/StationWebInfo.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace qln {

// Loads a station's home page and scrapes what it says about the station
// (StationPageScraper). Only http and https pages are fetched; any other
// address fails at once. One request at a time: a new fetch or abort makes an
// earlier reply irrelevant. A page is held to 2 MiB and to the time limit of
// MusicWebConfig; a page over the cap fails.
//
// Threads: GUI thread only.
class StationWebFetcher : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxPageBytes = 2 * 1024 * 1024;

    explicit StationWebFetcher(QObject* parent = nullptr);

    void fetch(const QString& url);
    void abort();

signals:
    void infoReady(qln::StationWebInfo info);
    void failed(QString reason);

private slots:
    void onReplyFinished();

private:
    QNetworkAccessManager* manager;
    QNetworkReply* currentReply = nullptr;
    QString pageUrl;
};

}  // namespace qln
