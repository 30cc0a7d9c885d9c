#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include "browser/YpStation.h"

class QNetworkReply;

namespace qln {

// The usable stations of a YP directory document, in document order, each
// URL once. Broken or cut-off XML ends the parse; the complete entries before
// the break are returned (an entry cut off by the break is dropped). Uses no
// shared state: callable on any thread.
QList<YpStation> parseYpXml(const QByteArray& xml);

// Downloads one YP station directory and turns it into a list of stations.
// One download at a time; the parse runs on the worker pool's general lane
// and the result comes back as finished(). A download is held to a size cap
// and a time limit; its failure comes back as error().
//
// Threads: the GUI thread.
class YpParser : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultMaxBytes = 64 * 1024 * 1024;
    static constexpr int kDefaultTimeoutMs = 30000;

    explicit YpParser(QObject* parent = nullptr);
    ~YpParser() override;

    // Starts downloading the directory at url; a running download is
    // abandoned first, silently.
    void fetch(const QString& url);
    // Abandons the running download, if any, without any signal.
    void abort();
    // A download is running (not the parse after it).
    bool isBusy() const { return pendingReply != nullptr; }

    void setMaxBytes(qint64 bytes) { maxBytes_ = bytes; }
    // How long a download may go without receiving a byte.
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }

    static QByteArray userAgent();

signals:
    void finished(QList<qln::YpStation> stations);
    void downloadProgress(qint64 received, qint64 total);
    void error(QString message);

private:
    void onReplyFinished(QNetworkReply* reply);
    QString tooLargeText() const;

    QNetworkAccessManager network;
    QNetworkReply* pendingReply = nullptr;
    qint64 maxBytes_ = kDefaultMaxBytes;
    int timeoutMs_ = kDefaultTimeoutMs;
};

}  // namespace qln
