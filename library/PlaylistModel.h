#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <string>
#include <vector>

#include "library/TrackRecord.h"

namespace qln {

class MediaLibrary;

// The current play list: the rows the play queue runs over and the Playlist
// view shows in four columns. Rows are copies of library records; a row whose
// id is 0 is a file that is not in the library. Library track ids dropped on
// the model are looked up and inserted; rows dragged within the playlist view
// are moved, not copied. Never writes to the library.
//
// GUI thread only.
class PlaylistModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kColumnCount = 4;

    PlaylistModel(MediaLibrary* library, QObject* parent = nullptr);
    ~PlaylistModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void appendTrack(const TrackRecord& track);
    // Appends all the tracks as one change: one rowsInserted for the block and
    // one playlistChanged, so that a follower (the play queue, the queue view)
    // rebuilds once per action, not once per track. An empty list changes
    // nothing and signals nothing.
    void appendTracks(std::vector<TrackRecord> tracks);
    // Looks the id up in the library; an unknown id changes nothing. A
    // negative row, or one past the end, appends.
    void insertTrackById(int64_t trackId, int row);
    void clear();
    // Out-of-range rows do nothing.
    void removeRow(int row);
    // The row ends up at index `to`; out-of-range rows or from == to do nothing.
    void moveRow(int from, int to);
    // One row per path: the library's record, or a bare one titled by the
    // file name when the library does not hold the path.
    void setTracksFromPaths(const std::vector<std::string>& paths);

    // Out-of-range rows give an empty record (id 0) and an empty path.
    const TrackRecord& trackAt(int row) const;
    QString filePathAt(int row) const;

signals:
    void playlistChanged();

private:
    void insertAt(int row, const TrackRecord& track);
    // The tracks, in their order, as one block of new rows starting at `row`.
    void insertBlock(int row, std::vector<TrackRecord> tracks);
    // The "#" column of rows first..last shows new numbers.
    void renumber(int first, int last);
    void moveOne(int from, int to);
    // Moves the rows (in their order) to just before `destination`.
    void moveRowsTo(std::vector<int> rows, int destination);

    MediaLibrary* library_;
    std::vector<TrackRecord> rows_;
};

}  // namespace qln
