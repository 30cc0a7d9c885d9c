/*
 * Carries track ids through a QMimeData as decimal text, one per line: fill stores what encode
 * builds from the given indexes, and decode turns such a payload back into ids in the same order.
 */
#include "library/TrackIdsMime.h"

#include <QMimeData>
#include <QSet>

namespace qln {

QString TrackIdsMime::type() {
    return QStringLiteral("application/x-quillon-track-ids");
}

QStringList TrackIdsMime::types() {
    return {type()};
}

QByteArray TrackIdsMime::encode(const QModelIndexList& indexes, const std::function<int64_t(int)>& idOfRow) {
    QByteArray payload;
    QSet<int> taken;
    for (const QModelIndex& index : indexes) {
        // Several cells of one row yield its id once, at the first of them.
        if (!index.isValid() || taken.contains(index.row())) continue;
        taken.insert(index.row());
        payload += QByteArray::number(static_cast<qlonglong>(idOfRow(index.row()))) + '\n';
    }
    return payload;
}

void TrackIdsMime::fill(QMimeData* data, const QModelIndexList& indexes, const std::function<int64_t(int)>& idOfRow) {
    data->setData(type(), encode(indexes, idOfRow));
}

std::vector<int64_t> TrackIdsMime::decode(const QByteArray& payload) {
    std::vector<int64_t> ids;
    for (const QByteArray& piece : payload.split('\n')) {
        // The newline after the last id leaves an empty last piece: "7\n9\n" splits into 7, 9 and
        // nothing.
        if (piece.isEmpty()) continue;
        bool ok = false;
        const qlonglong id = piece.toLongLong(&ok);
        if (ok) ids.push_back(id);
    }
    return ids;
}

}  // namespace qln
