// MainWindow: the plug-in host (its context, the manager over the Plugins
// folder, the plug-ins enabled in plugin_state.json) and the Plugins menu.
#include <QAction>
#include <QDir>
#include <QKeySequence>
#include <QMenu>

#include <cstdio>

#include "platform/AppPaths.h"
#include "plugins/PluginHostContext.h"
#include "plugins/PluginManager.h"
#include "plugins/widgets/PluginManagerDialog.h"
#include "plugins/widgets/PluginSettingsDialog.h"
#include "ui/MainWindow.h"

namespace qln {

void MainWindow::buildPluginHost() {
    plugin_host_context_ = new PluginHostContext();
    plugin_host_context_->setSampleRate(44100);
    plugin_host_context_->setChannels(2);
    plugin_manager_ = new PluginManager(plugin_host_context_->context(), this);
    // Settings windows are widgets: the manager makes them through this layer.
    PluginSettingsDialog::install(*plugin_manager_);

    // The window comes up whatever the folder holds: a folder that cannot be
    // made (a file in its place, no rights) only leaves the host empty, and
    // the log says why.
    const QString dir = AppPaths::file(QStringLiteral("Plugins"));
    if (!QDir().mkpath(dir))
        std::fprintf(stderr, "[MainWindow] Cannot create the plug-in folder %s\n", dir.toUtf8().constData());
    plugin_manager_->addScanDir(dir.toUtf8().toStdString());
    plugin_manager_->rescan();
    plugin_manager_->loadConfig(AppPaths::file(QStringLiteral("plugin_state.json")));
}

void MainWindow::destroyPluginHost() {
    // Unloading calls into the plug-ins, which may still read the context
    // they were given: the manager goes first, not with the window's other
    // children after it.
    delete plugin_manager_;
    plugin_manager_ = nullptr;
    delete plugin_host_context_;
    plugin_host_context_ = nullptr;
}

void MainWindow::buildPluginMenu() {
    QAction* manager = menu(Menu::Plugins)->addAction(QStringLiteral("Plugin &Manager..."));
    manager->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    connect(manager, &QAction::triggered, this, &MainWindow::onPluginManager);
}

void MainWindow::onPluginManager() {
    if (!plugin_manager_) return;
    // One dialog per request; a plug-in settings window opened from it is
    // its child and hands its widget back as the dialog goes.
    PluginManagerDialog dialog(plugin_manager_, this);
    dialog.exec();
}

}  // namespace qln
