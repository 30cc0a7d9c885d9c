#include "browser/TunvaleParser.h"

#include <QNetworkReply>

namespace qln {

TunvaleParser::TunvaleParser(QObject* parent) : QObject(parent) {}

TunvaleParser::~TunvaleParser() {
    // Released as YpParser releases an abandoned download: silently.
    if (QNetworkReply* reply = pendingReply) {
        pendingReply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

}  // namespace qln
