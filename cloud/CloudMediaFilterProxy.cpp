#include "cloud/CloudMediaFilterProxy.h"

#include <QFileInfo>
#include <QFileSystemModel>

#include "cloud/CloudSyncScanner.h"

namespace qln {

CloudMediaFilterProxy::CloudMediaFilterProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setDynamicSortFilter(true);
}

void CloudMediaFilterProxy::setTypeFilter(int kind) {
    typeFilter_ = kind;
    invalidateFilter();
}

void CloudMediaFilterProxy::setSearchText(const QString& text) {
    searchText_ = text.toLower();
    invalidateFilter();
}

bool CloudMediaFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    QString name;
    if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
        if (files->isDir(index)) return true;
        name = files->fileName(index);
    } else {
        const QFileInfo info(sourceModel()->data(index, QFileSystemModel::FilePathRole).toString());
        if (info.isDir()) return true;
        name = info.fileName();
    }
    // The suffix as QFileInfo gives it: what follows the last dot. No suffix
    // of the media lists is longer than four letters, so longer ones are
    // turned away without building a string.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QStringView suffix = dot < 0 ? QStringView() : QStringView(name).mid(dot + 1);
    if (suffix.isEmpty() || suffix.size() > 4) return false;
    const MediaKind kind = CloudSyncScanner::mediaKindForSuffix(suffix.toString());
    if (kind == MediaKind::Other) return false;
    if (typeFilter_ != 5 && int(kind) != typeFilter_) return false;
    // The search text is held in lower case; comparing without case spares
    // lower-casing every name.
    return searchText_.isEmpty() || name.contains(searchText_, Qt::CaseInsensitive);
}

}  // namespace qln
