#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTableView;
class QTextEdit;

namespace qln {

class PluginManager;
class PluginManagerModel;

// Lists the plug-ins the manager found and lets the user rescan, enable or
// disable, reload and configure them, and add a scan folder; shows the
// details of the selected one. Created for one modal use by the main window;
// settings windows opened from it are its children and hand their widgets
// back as it goes. GUI thread.
class PluginManagerDialog : public QDialog {
    Q_OBJECT

public:
    PluginManagerDialog(PluginManager* manager, QWidget* parent = nullptr);

private slots:
    void onScanPlugins();
    void onEnableDisable();
    void onReloadPlugin();
    void onConfigurePlugin();
    void onAddScanDir();
    void onSelectionChanged();

private:
    int selectedRow() const;
    // Rebuilds the table and keeps the selected row selected.
    void resetModel();

    PluginManager* manager_;
    PluginManagerModel* model_;
    QTableView* table_;
    QLabel* nameValue_;
    QLabel* typeValue_;
    QLabel* authorValue_;
    QTextEdit* description_;
    QPushButton* configureButton_;
};

}  // namespace qln
