/*
 * Opens a window around the widget a plug-in creates and hands that widget back exactly once. The
 * manager's entry records the widget while it is shown, which is how a second open finds the
 * existing window. Closing and destruction both end in handBack.
 */
#include "plugins/widgets/PluginSettingsDialog.h"

#include <QVBoxLayout>

#include "plugins/PluginManager.h"

namespace qln {

void PluginSettingsDialog::install(PluginManager& manager) {
    manager.setSettingsWindowOpener(&PluginSettingsDialog::open);
}

QWidget* PluginSettingsDialog::open(PluginManager& manager, int index, QWidget* parent) {
    if (index < 0 || index >= int(manager.entries().size())) return nullptr;
    const PluginEntry& entry = manager.entries()[index];
    auto create = entry.entryPoint<qln_plugin_create_ui_fn>(EpCreateUi);
    if (!entry.loaded || !create) return nullptr;

    if (auto* shown = qobject_cast<QWidget*>(entry.ui.data())) {
        QWidget* window = shown->window();
        window->show();
        window->raise();
        window->activateWindow();
        return window;
    }

    auto* dialog = new PluginSettingsDialog(manager, entry.entryPoint<qln_plugin_destroy_ui_fn>(EpDestroyUi), parent);
    dialog->setWindowTitle(QString::fromStdString(entry.name) + QStringLiteral(" — Settings"));
    QWidget* widget = create(dialog);
    if (!widget) {
        // widget_ is still null here, so the destructor hands nothing back.
        delete dialog;
        return nullptr;
    }
    dialog->widget_ = widget;
    manager.attachUi(index, dialog, widget);
    dialog->layout()->addWidget(widget);
    dialog->resize(widget->sizeHint());
    connect(dialog, &QDialog::finished, dialog, &PluginSettingsDialog::handBack);
    dialog->show();
    return dialog;
}

PluginSettingsDialog::PluginSettingsDialog(PluginManager& manager, qln_plugin_destroy_ui_fn destroy, QWidget* parent)
    : QDialog(parent), manager_(&manager), destroy_(destroy) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(0);
}

PluginSettingsDialog::~PluginSettingsDialog() {
    // Must happen in this body: the base destructors delete remaining child widgets, which would
    // bypass the plug-in's destroy function.
    handBack();
}

void PluginSettingsDialog::handBack() {
    QWidget* widget = widget_.data();
    // Cleared first, so the destructor's call after a normal close finds nothing to do.
    widget_ = nullptr;
    if (!widget) return;
    if (manager_) {
        const int index = manager_->indexOfUi(widget);
        // Detached before destruction, so the entry no longer refers to the widget when it goes.
        if (index >= 0) manager_->detachUi(index);
    }
    if (destroy_) {
        destroy_(widget);
    } else {
        delete widget;
    }
}

}  // namespace qln
