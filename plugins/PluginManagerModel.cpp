/*
 * Presents the manager's plug-in list as a table whose first column is a check box that enables or
 * disables the plug-in. It keeps no rows of its own: the row number is the index into the
 * manager's entries, read afresh on each request. After the manager's list changes, reset must be
 * called so that views drop their old indexes.
 */
#include "plugins/PluginManagerModel.h"

#include <QColor>

#include "plugins/PluginManager.h"

namespace qln {

// Takes the raw number because a plug-in may report a value outside PluginType.
QString pluginTypeName(int type) {
    switch (type) {
        case 0:
            return QStringLiteral("General");
        case 1:
            return QStringLiteral("DSP");
        case 2:
            return QStringLiteral("Input");
        case 3:
            return QStringLiteral("Visualization");
        case 4:
            return QStringLiteral("Crossfader");
        default:
            return QStringLiteral("Unknown");
    }
}

PluginManagerModel::PluginManagerModel(PluginManager* manager, QObject* parent)
    : QAbstractTableModel(parent), manager_(manager) {}

int PluginManagerModel::rowCount(const QModelIndex& parent) const {
    // Table cells have no children. A null manager gives zero rows, which also makes data and
    // setData return before they use it.
    return parent.isValid() || !manager_ ? 0 : int(manager_->entries().size());
}

int PluginManagerModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 5;
}

QVariant PluginManagerModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const kHeaders[] = {"On", "Name", "Type", "Version", "Author"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 5) return {};
    return QString::fromLatin1(kHeaders[section]);
}

QVariant PluginManagerModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= 5) return {};
    const PluginEntry& e = manager_->entries()[index.row()];
    // Grey follows loaded, not enabled: a plug-in that was disabled but is still loaded keeps the
    // normal colour.
    if (role == Qt::ForegroundRole) return e.loaded ? QVariant() : QVariant(QColor(128, 128, 128));
    if (index.column() == 0) {
        return role == Qt::CheckStateRole ? QVariant(e.enabled ? Qt::Checked : Qt::Unchecked) : QVariant();
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case 1:
            return QString::fromStdString(e.name);
        case 2:
            return pluginTypeName(e.type);
        case 3:
            return QString::fromStdString(e.version);
        default:
            return QString::fromStdString(e.author);
    }
}

Qt::ItemFlags PluginManagerModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == 0) f |= Qt::ItemIsUserCheckable;
    return f;
}

bool PluginManagerModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole || index.row() >= rowCount()) {
        return false;
    }
    if (value.toInt() == Qt::Checked) {
        manager_->enable(index.row());
    } else {
        manager_->disable(index.row());
    }
    // Sent even when enable failed, so the view reads the mark again and the box shows the entry's
    // real state.
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

void PluginManagerModel::reset() {
    beginResetModel();
    endResetModel();
}

}  // namespace qln
