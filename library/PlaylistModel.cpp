#include "library/PlaylistModel.h"

#include <QMimeData>
#include <QPersistentModelIndex>

#include <algorithm>
#include <iterator>

#include "library/MediaLibrary.h"
#include "library/TrackDuration.h"
#include "library/TrackIdsMime.h"

namespace qln {

namespace {

const char* const kHeaders[PlaylistModel::kColumnCount] = {"#", "Title", "Artist", "Duration"};

const TrackRecord& emptyTrack() {
    static const TrackRecord empty;
    return empty;
}

// A drag that started in a playlist model: besides the track ids it knows
// which rows it carries, so that a move within the same model moves them
// (the view's own removal of moved rows does nothing on this model). The
// toolkit hands an in-process drop the same object the drag was given.
class PlaylistRowsData : public QMimeData {
public:
    const PlaylistModel* source = nullptr;
    QList<QPersistentModelIndex> rows;
};

}  // namespace

PlaylistModel::PlaylistModel(MediaLibrary* library, QObject* parent) : QAbstractTableModel(parent), library_(library) {}

PlaylistModel::~PlaylistModel() = default;

int PlaylistModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PlaylistModel::columnCount(const QModelIndex&) const {
    return kColumnCount;
}

QVariant PlaylistModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.column() >= kColumnCount ||
        index.row() >= rowCount())
        return {};
    const TrackRecord& t = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::TextAlignmentRole) {
        if (index.column() == 0 || index.column() == 3) return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case 0:
            return index.row() + 1;
        case 1:
            return QString::fromStdString(t.title);
        case 2:
            return QString::fromStdString(t.artist);
        case 3:
            return formatTrackDuration(t.duration_ms);
        default:
            return {};
    }
}

QVariant PlaylistModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount) return {};
    return QString::fromLatin1(kHeaders[section]);
}

QStringList PlaylistModel::mimeTypes() const {
    return TrackIdsMime::types();
}

QMimeData* PlaylistModel::mimeData(const QModelIndexList& indexes) const {
    auto* data = new PlaylistRowsData;
    TrackIdsMime::fill(data, indexes, [this](int row) { return trackAt(row).id; });
    data->source = this;
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && index.model() == this) data->rows << QPersistentModelIndex(index);
    }
    return data;
}

bool PlaylistModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const {
    return data && data->hasFormat(TrackIdsMime::type());
}

bool PlaylistModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                 const QModelIndex& parent) {
    if (!data || !data->hasFormat(TrackIdsMime::type())) return false;

    const auto* own = dynamic_cast<const PlaylistRowsData*>(data);
    if (own && own->source == this && action == Qt::MoveAction) {
        std::vector<int> rows;
        for (const QPersistentModelIndex& index : own->rows) {
            if (index.isValid()) rows.push_back(index.row());
        }
        // Onto an item: before it; below the rows: at the end.
        int destination = row >= 0 ? row : (parent.isValid() ? parent.row() : rowCount());
        moveRowsTo(std::move(rows), std::min(destination, rowCount()));
        emit playlistChanged();
        return true;
    }

    // The dropped tracks go in as one block, in payload order: a drop of
    // thousands of tracks is one insertion for the views and the queue.
    std::vector<TrackRecord> dropped;
    if (library_) dropped = library_->tracksByIds(TrackIdsMime::decode(data->data(TrackIdsMime::type())));
    insertBlock(row < 0 ? rowCount() : std::min(row, rowCount()), std::move(dropped));
    emit playlistChanged();
    return true;
}

Qt::DropActions PlaylistModel::supportedDropActions() const {
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions PlaylistModel::supportedDragActions() const {
    return Qt::MoveAction;
}

Qt::ItemFlags PlaylistModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
    if (index.isValid()) f |= Qt::ItemIsDragEnabled;
    return f;
}

void PlaylistModel::insertAt(int row, const TrackRecord& track) {
    insertBlock(row, {track});
}

void PlaylistModel::insertBlock(int row, std::vector<TrackRecord> tracks) {
    if (tracks.empty()) return;
    const int count = static_cast<int>(tracks.size());
    beginInsertRows(QModelIndex(), row, row + count - 1);
    // Into an empty list the block becomes the list: thousands of records
    // are neither moved one by one nor stored twice for a moment.
    if (rows_.empty())
        rows_ = std::move(tracks);
    else
        rows_.insert(rows_.begin() + row, std::make_move_iterator(tracks.begin()),
                     std::make_move_iterator(tracks.end()));
    endInsertRows();
    renumber(row + count, rowCount() - 1);
}

void PlaylistModel::renumber(int first, int last) {
    if (first <= last) emit dataChanged(index(first, 0), index(last, 0), {Qt::DisplayRole});
}

void PlaylistModel::appendTrack(const TrackRecord& track) {
    insertAt(rowCount(), track);
    emit playlistChanged();
}

void PlaylistModel::appendTracks(std::vector<TrackRecord> tracks) {
    if (tracks.empty()) return;
    insertBlock(rowCount(), std::move(tracks));
    emit playlistChanged();
}

void PlaylistModel::insertTrackById(int64_t trackId, int row) {
    if (!library_) return;
    const TrackRecord track = library_->trackById(trackId);
    if (track.id == 0) return;
    insertAt(row < 0 || row > rowCount() ? rowCount() : row, track);
    emit playlistChanged();
}

void PlaylistModel::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
    emit playlistChanged();
}

void PlaylistModel::removeRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    beginRemoveRows(QModelIndex(), row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    renumber(row, rowCount() - 1);
    emit playlistChanged();
}

void PlaylistModel::moveOne(int from, int to) {
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), from < to ? to + 1 : to);
    TrackRecord track = std::move(rows_[static_cast<size_t>(from)]);
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, std::move(track));
    endMoveRows();
    renumber(std::min(from, to), std::max(from, to));
}

void PlaylistModel::moveRow(int from, int to) {
    if (from == to || from < 0 || from >= rowCount() || to < 0 || to >= rowCount()) return;
    moveOne(from, to);
    emit playlistChanged();
}

void PlaylistModel::moveRowsTo(std::vector<int> rows, int destination) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const auto split = std::lower_bound(rows.begin(), rows.end(), destination);
    // Rows above the destination, last first, each to just above the ones
    // already placed; then the rows below it, first first, each just under
    // them. Every single move leaves the rows already placed where they are.
    int target = destination - 1;
    for (auto it = std::make_reverse_iterator(split); it != rows.rend(); ++it, --target) {
        if (*it != target) moveOne(*it, target);
    }
    target = destination;
    for (auto it = split; it != rows.end(); ++it, ++target) {
        if (*it != target) moveOne(*it, target);
    }
}

void PlaylistModel::setTracksFromPaths(const std::vector<std::string>& paths) {
    beginResetModel();
    rows_.clear();
    // The library's answers come in the order of the paths, the ones it
    // does not hold left out. When it holds them all they are the list;
    // otherwise walk both lists side by side.
    std::vector<TrackRecord> known = library_ ? library_->tracksByPaths(paths) : std::vector<TrackRecord>();
    if (known.size() == paths.size()) {
        rows_ = std::move(known);
        endResetModel();
        emit playlistChanged();
        return;
    }
    rows_.reserve(paths.size());
    auto next = known.begin();
    for (const std::string& path : paths) {
        TrackRecord track;
        if (next != known.end() && next->file_path == path) {
            track = std::move(*next++);
        } else {
            track.file_path = path;
            const size_t slash = path.rfind('/');
            track.title = slash == std::string::npos ? path : path.substr(slash + 1);
        }
        rows_.push_back(std::move(track));
    }
    endResetModel();
    emit playlistChanged();
}

const TrackRecord& PlaylistModel::trackAt(int row) const {
    if (row < 0 || row >= rowCount()) return emptyTrack();
    return rows_[static_cast<size_t>(row)];
}

QString PlaylistModel::filePathAt(int row) const {
    return QString::fromStdString(trackAt(row).file_path);
}

}  // namespace qln
