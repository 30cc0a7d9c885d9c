#pragma once

#include <QByteArray>
#include <QModelIndexList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class QMimeData;

namespace qln {

// The drag-and-drop payload of library tracks between views: the decimal id
// of each dragged row followed by a line feed, under
// "application/x-quillon-track-ids". Shared by the library and playlist
// models; GUI thread only, like the models.
class TrackIdsMime {
public:
    TrackIdsMime() = delete;

    static QString type();
    static QStringList types();
    // One line per row, in the order the rows first occur among the indexes
    // (a view passes one index per selected cell); invalid indexes skipped.
    static QByteArray encode(const QModelIndexList& indexes, const std::function<int64_t(int row)>& idOfRow);
    // Fills `data` with the payload for the indexes.
    static void fill(QMimeData* data, const QModelIndexList& indexes, const std::function<int64_t(int row)>& idOfRow);
    // The ids of a payload; empty and malformed lines are skipped.
    static std::vector<int64_t> decode(const QByteArray& payload);
};

}  // namespace qln
