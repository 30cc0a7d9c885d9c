/*
 * Turns the library's track records into table cells, headers, badges, tooltips and drags.
 * refresh() alone fills rows_: the category and text setters store their value and then go through
 * it, and so does the library's change slot. It picks the source from categoryId_ and filterText_,
 * and rebuilds intelArtists_ inside the same reset. data() checks the index, then hands the row's
 * record to one helper per role. Those helpers work from the record and intelArtists_, so painting
 * a cell does not query the library.
 */
#include "library/LibraryModel.h"

#include <QMimeData>

#include <algorithm>

#include "library/MediaLibrary.h"
#include "library/TrackDuration.h"
#include "library/TrackIdsMime.h"

namespace qln {

namespace {

// Used for the full list and for a category; a text search over all tracks is not given it, so its
// rows keep the order searchTracks() returns.
const char* const kOrder = "artist, album, track_number";

// Indexed by Column, so the order here and in the enum must agree. A missing entry would compile
// and leave a null header.
const char* const kHeaders[LibraryModel::kColumnCount] = {"Intel", "Title", "Artist",   "Album Artist", "Album",
                                                          "Year",  "#",     "Duration", "Genre",        "Fmt",
                                                          "kbps",  "BPM",   "Stars",    "DJ Wt"};

// Values count from 0, so ColWeight is 13 and kColumnCount must stay one more than the last entry.
enum Column {
    ColIntel,
    ColTitle,
    ColArtist,
    ColAlbumArtist,
    ColAlbum,
    ColYear,
    ColTrack,
    ColDuration,
    ColGenre,
    ColFormat,
    ColBitrate,
    ColBpm,
    ColStars,
    ColWeight
};

bool rightAligned(int column) {
    switch (column) {
        case ColYear:
        case ColTrack:
        case ColDuration:
        case ColBitrate:
        case ColBpm:
        case ColStars:
        case ColWeight:
            return true;
        default:
            return false;
    }
}

// Names from a record and names in intelArtists_ both pass through here, so the badge lookup
// compares like with like.
QString utf8(const std::string& text) {
    return QString::fromStdString(text);
}

// The BPM as the whole number the column shows; a huge or broken tag value
// must not overflow the conversion.
qlonglong wholeBpm(float bpm) {
    // The cast drops the fraction: 127.9 shows as 127. NaN would pass through std::min, so the
    // caller must first test bpm > 0, which NaN fails.
    return static_cast<qlonglong>(std::min(static_cast<double>(bpm), 1e15));
}

// Static, so the reference trackAt() hands out stays valid after the call.
const TrackRecord& emptyTrack() {
    static const TrackRecord empty;
    return empty;
}

}  // namespace

// The library is borrowed, not owned, and may be null: refresh() then yields an empty table.
LibraryModel::LibraryModel(MediaLibrary* library, QObject* parent) : QAbstractTableModel(parent), library_(library) {}

LibraryModel::~LibraryModel() = default;

// A table's cells have no children, so any valid parent gets 0 rows.
int LibraryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LibraryModel::columnCount(const QModelIndex&) const {
    return kColumnCount;
}

QVariant LibraryModel::data(const QModelIndex& index, int role) const {
    // The sign checks must come before the cast to size_t below, which would turn a negative row
    // into a huge index.
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.column() >= kColumnCount ||
        index.row() >= rowCount())
        return {};
    const TrackRecord& t = rows_[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return displayValue(t, index.column());
        case SortRole:
            return sortValue(t, index.column());
        case Qt::TextAlignmentRole:
            if (rightAligned(index.column())) return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case Qt::DecorationRole:
            return decoration(t, index.column());
        case Qt::ToolTipRole:
            return toolTip(t, index.column());
        default:
            return {};
    }
}

// Year, track, bit rate, BPM and stars give a blank cell when below their smallest real value,
// while a weight of 0 is shown. The Intel column has no text and falls to the default;
// decoration() draws it.
QVariant LibraryModel::displayValue(const TrackRecord& t, int column) const {
    switch (column) {
        case ColTitle:
            return utf8(t.title);
        case ColArtist:
            return utf8(t.artist);
        case ColAlbumArtist:
            return utf8(t.album_artist);
        case ColAlbum:
            return utf8(t.album);
        case ColYear:
            return t.year < 1 ? QVariant() : QVariant(t.year);
        case ColTrack:
            // Padded to two digits: 7 shows as 07, 12 stays 12 and 123 is not cut.
            return t.track_number < 1 ? QVariant() : QVariant(QString("%1").arg(t.track_number, 2, 10, QChar('0')));
        case ColDuration:
            return formatTrackDuration(t.duration_ms);
        case ColGenre:
            return utf8(t.genre);
        case ColFormat:
            return utf8(t.format).toUpper();
        case ColBitrate:
            return t.bitrate_kbps < 1 ? QVariant() : QVariant(QString("%1k").arg(t.bitrate_kbps));
        case ColBpm:
            return t.bpm > 0.0f ? QVariant(QString::number(wholeBpm(t.bpm))) : QVariant();
        case ColStars:
            return t.rating < 1 ? QVariant() : QVariant(t.rating);
        case ColWeight:
            return t.autodj_weight;
        default:
            return {};
    }
}

// Numbers for the numeric columns (the display text of a duration or a bit
// rate sorts as text); the display text, or an empty one, for the others.
QVariant LibraryModel::sortValue(const TrackRecord& t, int column) const {
    switch (column) {
        case ColIntel:
            return !t.artist.empty() && intelArtists_.contains(utf8(t.artist)) ? 1 : 0;
        case ColYear:
            return qlonglong(t.year);
        case ColTrack:
            return qlonglong(t.track_number);
        case ColDuration:
            return qlonglong(t.duration_ms);
        case ColBitrate:
            return qlonglong(t.bitrate_kbps);
        case ColBpm:
            // Keeps the fraction the display drops, so 127.2 sorts before 127.9 though both show
            // 127. NaN and negative values become 0, since NaN has no place in an ordering.
            return t.bpm > 0.0f ? static_cast<double>(t.bpm) : 0.0;
        case ColStars:
            return qlonglong(t.rating);
        case ColWeight:
            return qlonglong(t.autodj_weight);
        default:
            return displayValue(t, column).toString();
    }
}

// Each icon is created when first needed and then reused for every row; the members are mutable
// because data() is const.
QVariant LibraryModel::decoration(const TrackRecord& t, int column) const {
    if (column != ColIntel || t.artist.empty()) return {};
    if (intelArtists_.contains(utf8(t.artist))) {
        if (savedIntelIcon_.isNull()) savedIntelIcon_ = QIcon(":/icons/ai_intel_badge.svg");
        return savedIntelIcon_;
    }
    if (getIntelIcon_.isNull()) getIntelIcon_ = QIcon(":/icons/get_intel_badge.svg");
    return getIntelIcon_;
}

QVariant LibraryModel::toolTip(const TrackRecord& t, int column) const {
    if (column == ColIntel) {
        if (t.artist.empty()) return {};
        const QString artist = utf8(t.artist);
        return intelArtists_.contains(artist) ? QString("View saved AI Intel report for %1").arg(artist)
                                              : QString("Generate AI Intel report for %1").arg(artist);
    }
    if (column != ColTitle) return {};
    QString tip;
    if (!t.album_artist.empty()) tip += QString("Album Artist: %1\n").arg(utf8(t.album_artist));
    if (!t.composer.empty()) tip += QString("Composer: %1\n").arg(utf8(t.composer));
    if (!t.comment.empty()) tip += QString("Comment: %1").arg(utf8(t.comment));
    if (tip.isEmpty()) return {};
    // Removes the line break left at the end when there is no comment to follow it.
    return tip.trimmed();
}

QVariant LibraryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount) return {};
    return QString::fromLatin1(kHeaders[section]);
}

QStringList LibraryModel::mimeTypes() const {
    return TrackIdsMime::types();
}

// The caller takes ownership of the returned object. Rows become ids here, so a drag does not
// depend on row positions that a later refresh may change.
QMimeData* LibraryModel::mimeData(const QModelIndexList& indexes) const {
    auto* data = new QMimeData;
    TrackIdsMime::fill(data, indexes, [this](int row) { return trackIdAt(row); });
    return data;
}

Qt::DropActions LibraryModel::supportedDragActions() const {
    return Qt::CopyAction;
}

Qt::ItemFlags LibraryModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid()) f |= Qt::ItemIsDragEnabled;
    return f;
}

// Rows and the artist set must both be replaced before endResetModel(), because views read the
// cells again from then on. loaded_ is set even without a library.
void LibraryModel::refresh() {
    beginResetModel();
    loaded_ = true;
    if (!library_) {
        rows_.clear();
    } else if (categoryId_ < 0) {
        rows_ = filterText_.isEmpty() ? library_->allTracks(kOrder)
                                      : library_->searchTracks(filterText_.toUtf8().toStdString(), 200);
    } else {
        rows_ = library_->tracksInCategory(categoryId_, kOrder);
        if (!filterText_.isEmpty()) {
            // Within a category the text is matched here, ignoring case, as one unbroken piece of
            // the title, artist or album. "red sun" finds "Red Sunset", but not a title "Red" by
            // an artist "Sun".
            const QString needle = filterText_.toLower();
            const auto misses = [&needle](const TrackRecord& t) {
                return !utf8(t.title).toLower().contains(needle) && !utf8(t.artist).toLower().contains(needle) &&
                       !utf8(t.album).toLower().contains(needle);
            };
            rows_.erase(std::remove_if(rows_.begin(), rows_.end(), misses), rows_.end());
        }
    }
    reloadIntelArtists();
    endResetModel();
}

void LibraryModel::setCategoryFilter(int64_t categoryId) {
    // All negative ids become -1, so going from -1 to -5 counts as no change. As categoryId_
    // starts at -1, asking a new model for every track returns without loading it.
    if (categoryId < 0) categoryId = -1;
    if (categoryId == categoryId_) return;
    categoryId_ = categoryId;
    refresh();
}

void LibraryModel::setFilterText(const QString& text) {
    filterText_ = text;
    refresh();
}

// Emits no signal of its own; within refresh() the surrounding reset tells the views.
void LibraryModel::reloadIntelArtists() {
    intelArtists_.clear();
    if (!library_) return;
    for (const std::string& name : library_->artistsWithIntel()) intelArtists_.insert(utf8(name));
}

void LibraryModel::onLibraryChanged() {
    if (loaded_) refresh();
}

// The reference points into rows_, so it is good only until the next refresh(); copy the record to
// keep it longer.
const TrackRecord& LibraryModel::trackAt(int row) const {
    if (row < 0 || row >= rowCount()) return emptyTrack();
    return rows_[static_cast<size_t>(row)];
}

int64_t LibraryModel::trackIdAt(int row) const {
    return trackAt(row).id;
}

QString LibraryModel::filePathAt(int row) const {
    return utf8(trackAt(row).file_path);
}

}  // namespace qln
