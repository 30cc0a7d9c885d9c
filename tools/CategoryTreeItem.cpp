/*
 * Serves a category's texts, icon and roles for column 0 straight from fields filled once at
 * construction. Whatever it does not answer itself goes to QTreeWidgetItem.
 */
#include "tools/CategoryTreeItem.h"

#include "platform/TrackCountText.h"
#include "tools/LibraryCategoryPanel.h"

namespace qln {

CategoryTreeItem::CategoryTreeItem(const LibraryCategory& category, int depth, const QIcon& icon)
    : QTreeWidgetItem(UserType),
      id_(category.id),
      name_(QString::fromStdString(category.name)),
      type_(QString::fromStdString(category.type)),
      trackCount_(category.track_count),
      depth_(depth),
      icon_(icon) {}

QVariant CategoryTreeItem::data(int column, int role) const {
    if (column != 0) return QTreeWidgetItem::data(column, role);
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            // Both values go in with one arg call, so a "%2" inside a name is not replaced: "Top
            // %2" with 12 tracks reads "Top %2  (12)".
            return QStringLiteral("%1  (%2)").arg(name_, QString::number(trackCount_));
        case Qt::ToolTipRole:
            return QStringLiteral("Type: %1 · %2").arg(type_, trackCountText(trackCount_));
        case Qt::DecorationRole:
            return icon_;
        case LibraryCategoryPanel::IdRole:
            // int64_t is long on some platforms, for which QVariant has no constructor; the cast
            // selects the qint64 one.
            return qint64(id_);
        case LibraryCategoryPanel::NameRole:
            return name_;
        case LibraryCategoryPanel::TypeRole:
            return type_;
        case LibraryCategoryPanel::DepthRole:
            return depth_;
        default:
            // Roles set with setData can be read back here, but not those answered above.
            return QTreeWidgetItem::data(column, role);
    }
}

}  // namespace qln
