#pragma once

#include <QAbstractTableModel>

namespace qln {

class PluginManager;

// The display text of a plug-in type: "General", "DSP", "Input",
// "Visualization", "Crossfader", else "Unknown".
QString pluginTypeName(int type);

// The plug-in manager's entry list as a table: "On" (check box: enabled),
// "Name", "Type", "Version", "Author"; rows of plug-ins that are not loaded in
// grey. Reads the manager on every call and stores nothing; the owner resets
// it after each action. Ticking the box enables or disables the plug-in.
// GUI thread.
class PluginManagerModel : public QAbstractTableModel {
    Q_OBJECT

public:
    PluginManagerModel(PluginManager* manager, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Rebuilds the views after the manager's list changed.
    void reset();

private:
    PluginManager* manager_;
};

}  // namespace qln
