/*
 * Judges from a reply's status and headers whether its body can serve as the file from a wanted
 * offset. The checks run in order: a status must be there and not belong to a redirect still being
 * followed, it must be 200 or 206, the body must start at the offset, and the length must match
 * the one known before. A failed check leaves its reason in the problem text.
 */
#include "browser/RangeAnswer.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVariant>

#include "browser/TransferGuard.h"

namespace qln {

RangeAnswer RangeAnswer::read(QNetworkReply* reply, qint64 from, qint64 knownTotal, bool finished) {
    RangeAnswer answer;
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid()) {
        if (finished) {
            answer.pending = false;
            answer.problem = QStringLiteral("The server sent no answer");
        }
        return answer;
    }
    const int status = statusValue.toInt();
    if (!finished && TransferGuard::isFollowedRedirect(reply, status)) return answer;
    answer.pending = false;
    const QString phrase =
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().simplified().left(100);
    const QString replied = QStringLiteral("The server replied: %1 %2").arg(status).arg(phrase).trimmed();
    if (status != 200 && status != 206) {
        answer.problem = replied;
        return answer;
    }
    qint64 rangeStart = 0;
    if (status == 206) {
        // "bytes a-b/total"
        const QByteArray range = reply->rawHeader("Content-Range");
        // For "bytes 500-999/2000" this leaves "500-999/2000", which gives a start of 500 and a
        // total of 2000.
        const QByteArray spec = range.mid(range.indexOf(' ') + 1);
        rangeStart = spec.left(spec.indexOf('-')).toLongLong();
        const QByteArray length = spec.mid(spec.indexOf('/') + 1);
        // A "*" means the length is unknown: total stays -1 and the comparison with knownTotal is
        // skipped.
        if (length != "*") answer.total = length.toLongLong();
    } else {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) answer.total = length.toLongLong();
    }
    // A server that does not seek answers with the file from its start.
    if (rangeStart != from)
        answer.problem = QStringLiteral("The server did not send the part of the file asked for (%1)").arg(replied);
    else if (knownTotal >= 0 && answer.total >= 0 && answer.total != knownTotal)
        answer.problem = QStringLiteral("The file on the server changed while it was read (%1 bytes, then %2)")
                             .arg(knownTotal)
                             .arg(answer.total);
    return answer;
}

}  // namespace qln
