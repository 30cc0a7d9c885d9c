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
// Rows added in bulk (a drop of ids, a list of paths, appendQueueFields)
// first hold only the queue's fields (MediaLibrary::queueFieldsByIds): the
// list, its labels and the play order need no more, and thousands of whole
// records cost more to read than the view does to build. Such a row is
// marked, and trackAt reads the whole record by id on its first call; a
// track that has left the library meanwhile keeps what the row holds.
// queueFieldsAt gives a row as it is, for the queue's own readers.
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
    // The same for records holding only the queue's fields (as
    // MediaLibrary::queueFieldsByIds gives them): kept marked, completed on
    // first trackAt.
    void appendQueueFields(std::vector<TrackRecord> tracks);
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

    // The row's whole record, read from the library first if the row holds
    // only the queue's fields. Out-of-range rows give an empty record (id 0)
    // and an empty path.
    const TrackRecord& trackAt(int row) const;
    // The row as it is, without completing it: only id, file_path, title,
    // artist, album and duration_ms are sure to be filled. For the queue's
    // own hot paths (labels, play order, ids, saved files); never hand it on
    // as the track.
    const TrackRecord& queueFieldsAt(int row) const;
    int64_t trackIdAt(int row) const { return queueFieldsAt(row).id; }
    QString filePathAt(int row) const;
    // Whether the row still holds only the queue's fields.
    bool isIncomplete(int row) const;

signals:
    void playlistChanged();

private:
    void insertAt(int row, const TrackRecord& track);
    // The tracks, in their order, as one block of new rows starting at `row`.
    // `incomplete`: the records hold only the queue's fields.
    void insertBlock(int row, std::vector<TrackRecord> tracks, bool incomplete = false);
    // Reads a marked row's whole record from the library (see trackAt).
    void complete(size_t row) const;
    // The "#" column of rows first..last shows new numbers.
    void renumber(int first, int last);
    void moveOne(int from, int to);
    // Moves the rows (in their order) to just before `destination`.
    void moveRowsTo(std::vector<int> rows, int destination);

    MediaLibrary* library_;
    // Completed in place by trackAt, hence mutable; incomplete_ runs beside
    // rows_, one flag per row.
    mutable std::vector<TrackRecord> rows_;
    mutable std::vector<bool> incomplete_;
};

}  // namespace qln
