#pragma once

#include <QDialog>
#include <QPointer>

#include "plugins/PluginInterface.h"

namespace qln {

class PluginManager;

// The small window that shows a plug-in's own settings widget. It owns the
// hand-back of that widget: when the window finishes, or is destroyed (its
// parent closing, the plug-in being unloaded), the widget goes back through the
// plug-in's destroy_ui (or is deleted here when the plug-in has none), exactly
// once, while the plug-in's library is still loaded. Not deleted on close: it
// lives until its parent goes or the plug-in is unloaded. GUI thread.
class PluginSettingsDialog : public QDialog {
    Q_OBJECT

public:
    // Makes open() the manager's settings-window opener.
    static void install(PluginManager& manager);
    // Raises the window already showing entry `index`'s widget, or makes a new
    // one titled "<name> — Settings" around the widget create_ui returns,
    // shown without blocking. Null when the plug-in gives no widget.
    static QWidget* open(PluginManager& manager, int index, QWidget* parent);

    ~PluginSettingsDialog() override;

private:
    PluginSettingsDialog(PluginManager& manager, qln_plugin_destroy_ui_fn destroy, QWidget* parent);
    void handBack();

    QPointer<PluginManager> manager_;
    QPointer<QWidget> widget_;
    qln_plugin_destroy_ui_fn destroy_;
};

}  // namespace qln
