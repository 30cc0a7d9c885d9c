#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>

#include "browser/YpStation.h"

class QNetworkReply;

namespace qln {

// The shape of a second directory parser: the same signals as YpParser but
// no operation yet. Nothing creates it and it emits nothing.
//
// Threads: the GUI thread.
class TunvaleParser : public QObject {
    Q_OBJECT
public:
    explicit TunvaleParser(QObject* parent = nullptr);
    ~TunvaleParser() override;

signals:
    void finished(QList<qln::YpStation> stations);
    void downloadProgress(qint64 received, qint64 total);
    void error(QString message);

private:
    QNetworkAccessManager network;
    QNetworkReply* pendingReply = nullptr;
    QByteArray buffer;
};

}  // namespace qln
