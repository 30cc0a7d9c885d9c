/*
 * Decides which rows of a source model are shown and how they sort, keeping what it learns of each
 * row for later passes. filterAcceptsRow fills the record through factsFor, and lessThan takes
 * names from it through keptName, falling back to the base class when an entry is lacking. Signals
 * of the source model, connected in setSourceModel, clear the record or mark single entries as
 * unread. lastFacts_ points into facts_, so the two must be cleared together, as forgetRows does.
 */
#include "cloud/CloudMediaFilterProxy.h"

#include <QFileInfo>
#include <QFileSystemModel>

#include "cloud/CloudSyncScanner.h"

namespace qln {

CloudMediaFilterProxy::CloudMediaFilterProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setDynamicSortFilter(true);
}

// Only the verdicts change, not the facts about the rows, so the record is kept and the new filter
// pass runs from it.
void CloudMediaFilterProxy::setTypeFilter(int kind) {
    typeFilter_ = kind;
    invalidateFilter();
}

void CloudMediaFilterProxy::setSearchText(const QString& text) {
    searchText_ = text.toLower();
    invalidateFilter();
}

void CloudMediaFilterProxy::setSourceModel(QAbstractItemModel* model) {
    // Without this a replaced model would go on clearing the record that now belongs to its
    // successor.
    if (QAbstractItemModel* old = sourceModel()) disconnect(old, nullptr, this, nullptr);
    forgetRows();
    // Connected before the base class connects its own handlers, so the
    // record is gone before they filter the changed rows.
    if (model) {
        const auto forget = [this] { forgetRows(); };
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, forget);
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, forget);
        connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, forget);
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, forget);
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, forget);
        connect(model, &QAbstractItemModel::destroyed, this, forget);
        // Changed rows are only marked unread, and factsFor reads them again when next asked. Rows
        // past the end of the record have no entry to mark: with 3 entries, a change of rows 1 to
        // 5 marks 1 and 2.
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                    const auto found = facts_.find(topLeft.parent());
                    if (found == facts_.end()) return;
                    std::vector<RowFacts>& rows = found.value();
                    for (int row = std::max(0, topLeft.row()); row <= bottomRight.row() && row < int(rows.size());
                         ++row)
                        rows[size_t(row)].known = false;
                });
        if (auto* files = qobject_cast<QFileSystemModel*>(model))
            connect(files, &QFileSystemModel::fileRenamed, this, forget);
    }
    QSortFilterProxyModel::setSourceModel(model);
}

void CloudMediaFilterProxy::forgetRows() {
    facts_.clear();
    lastParent_ = QModelIndex();
    lastFacts_ = nullptr;
}

const CloudMediaFilterProxy::RowFacts& CloudMediaFilterProxy::factsFor(int sourceRow,
                                                                       const QModelIndex& sourceParent) const {
    if (!lastFacts_ || sourceParent != lastParent_) {
        lastParent_ = sourceParent;
        // Looking up a new folder inserts an empty record, which may move the others inside the
        // hash. So just one pointer is held, and it is taken again after each such look-up.
        lastFacts_ = &facts_[sourceParent];
    }
    std::vector<RowFacts>& rows = *lastFacts_;
    // Rows may be asked for in any order: row 7 of an empty record makes 8 entries, of which 0 to
    // 6 stay unread.
    if (size_t(sourceRow) >= rows.size()) rows.resize(size_t(sourceRow) + 1);
    RowFacts& facts = rows[size_t(sourceRow)];
    if (facts.known) return facts;
    // An entry marked unread by dataChanged still holds its old values, so it is emptied before
    // being filled.
    facts = RowFacts();
    facts.known = true;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
        facts.folder = files->isDir(index);
        facts.name = files->fileName(index);
        facts.node = index.internalPointer();
    } else {
        const QFileInfo info(sourceModel()->data(index, QFileSystemModel::FilePathRole).toString());
        facts.folder = info.isDir();
        facts.name = info.fileName();
    }
    if (facts.folder) return facts;
    // The suffix as QFileInfo gives it: what follows the last dot. No suffix
    // of the media lists is longer than four letters, so longer ones are
    // turned away without building a string.
    const int dot = facts.name.lastIndexOf(QLatin1Char('.'));
    // "clip.mp4" gives "mp4"; "README" has no dot, gives an empty suffix and keeps the kind Other.
    const QStringView suffix = dot < 0 ? QStringView() : QStringView(facts.name).mid(dot + 1);
    if (!suffix.isEmpty() && suffix.size() <= 4) facts.kind = CloudSyncScanner::mediaKindForSuffix(suffix.toString());
    return facts;
}

const QString* CloudMediaFilterProxy::keptName(const QModelIndex& index) const {
    // Sorting compares the rows of the folder just filtered: the kept record
    // answers when its entry for that row is the same file model item.
    if (!lastFacts_ || index.column() != 0 || index.row() >= int(lastFacts_->size())) return nullptr;
    const RowFacts& facts = (*lastFacts_)[size_t(index.row())];
    return facts.known && facts.node && facts.node == index.internalPointer() ? &facts.name : nullptr;
}

bool CloudMediaFilterProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    // The short cut is taken only where the base class would compare the same display names in the
    // same way; any other role, locale-aware sorting or another model goes to the base class.
    if (sortRole() == Qt::DisplayRole && !isSortLocaleAware() && qobject_cast<const QFileSystemModel*>(sourceModel())) {
        const QString* leftName = keptName(left);
        const QString* rightName = keptName(right);
        if (leftName && rightName) return leftName->compare(*rightName, sortCaseSensitivity()) < 0;
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

bool CloudMediaFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    if (sourceRow < 0) return false;
    const RowFacts& facts = factsFor(sourceRow, sourceParent);
    // Must come before the test of the kind: a folder's kind is left at Other, which the next line
    // turns away.
    if (facts.folder) return true;
    if (facts.kind == MediaKind::Other) return false;
    // 5 is also the value of MediaKind::Other, but those files are already gone here, so it can
    // stand for every kind. A filter of 2 keeps videos only.
    if (typeFilter_ != 5 && int(facts.kind) != typeFilter_) return false;
    // The search text is held in lower case; comparing without case spares
    // lower-casing every name.
    return searchText_.isEmpty() || facts.name.contains(searchText_, Qt::CaseInsensitive);
}

}  // namespace qln
