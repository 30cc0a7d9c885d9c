#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QSet>
#include <QString>

#include <cstdint>
#include <vector>

#include "library/TrackRecord.h"

namespace qln {

class MediaLibrary;

// The library view's table: every track, the result of a full-text search, or
// one category's tracks narrowed by a text filter, in fourteen columns with
// an Intel badge column that tells whether a saved artist report exists.
// Rows are copies of the library's records; every refresh reloads them all
// under one model reset. Nothing is read until the first refresh(): a model
// no view has asked for costs nothing, also when the library changes.
// Library rows drag out as track ids (copy).
//
// The window sorts through a proxy: it should set the proxy's sort role to
// SortRole, which gives numbers for the numeric columns (durations, bit
// rates, years...) so that 9:59 sorts before 10:00 and 96k before 320k.
//
// GUI thread only.
class LibraryModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Role { SortRole = Qt::UserRole + 1 };
    static constexpr int kColumnCount = 14;

    LibraryModel(MediaLibrary* library, QObject* parent = nullptr);
    ~LibraryModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void refresh();
    // True once refresh() has read the rows.
    bool isLoaded() const { return loaded_; }
    // A negative id means every track; the same id again does nothing.
    void setCategoryFilter(int64_t categoryId);
    // Always reloads, also for the same text.
    void setFilterText(const QString& text);
    void reloadIntelArtists();

    QString filterText() const { return filterText_; }
    int64_t categoryFilter() const { return categoryId_; }

    // Out-of-range rows give an empty record (id 0), 0 and an empty path.
    const TrackRecord& trackAt(int row) const;
    int64_t trackIdAt(int row) const;
    QString filePathAt(int row) const;

public slots:
    // Reloads a model that has been loaded; one never loaded stays empty.
    void onLibraryChanged();

private:
    QVariant displayValue(const TrackRecord& track, int column) const;
    QVariant sortValue(const TrackRecord& track, int column) const;
    QVariant toolTip(const TrackRecord& track, int column) const;
    QVariant decoration(const TrackRecord& track, int column) const;

    MediaLibrary* library_;
    std::vector<TrackRecord> rows_;
    QString filterText_;
    int64_t categoryId_ = -1;
    bool loaded_ = false;
    QSet<QString> intelArtists_;
    mutable QIcon savedIntelIcon_;
    mutable QIcon getIntelIcon_;
};

}  // namespace qln
