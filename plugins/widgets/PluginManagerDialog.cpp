/*
 * Builds the plug-in table with its buttons and details pane, and passes each button's action to
 * the manager. A table row number doubles as the index into the manager's entries, so the slots
 * that change plug-ins end in resetModel, which brings the table back in step with the list. The
 * details pane is filled from the manager's entry, not from the table, whenever the selection
 * changes or the table is rebuilt.
 */
#include "plugins/widgets/PluginManagerDialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

#include "platform/AppPaths.h"
#include "platform/widgets/Prompts.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginManagerModel.h"
#include "plugins/widgets/PluginSettingsDialog.h"

namespace qln {

PluginManagerDialog::PluginManagerDialog(PluginManager* manager, QWidget* parent)
    : QDialog(parent), manager_(manager), model_(new PluginManagerModel(manager, this)) {
    // Configure works through an opener held by the manager. One that is already set is kept;
    // otherwise the standard settings window is installed.
    if (!manager_->hasSettingsWindowOpener()) PluginSettingsDialog::install(*manager_);

    setWindowTitle(QStringLiteral("Plugin Manager"));
    setMinimumSize(700, 450);
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    layout->addWidget(splitter);

    auto* listPart = new QWidget(splitter);
    auto* listLayout = new QVBoxLayout(listPart);
    listLayout->setContentsMargins(0, 0, 0, 0);
    table_ = new QTableView(listPart);
    // The model must be set before the selection signal is connected further down, because
    // setModel gives the view a new selection model and a connection to the old one would never
    // fire.
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    const int widths[] = {30, 200, 90, 60};
    // Only the first four columns get fixed starting widths; the last column stretches over what
    // is left.
    for (int c = 0; c < 4; ++c) table_->setColumnWidth(c, widths[c]);
    listLayout->addWidget(table_);

    auto* buttons = new QHBoxLayout;
    auto* scan = new QPushButton(QStringLiteral("Scan for Plugins"), listPart);
    auto* toggle = new QPushButton(QStringLiteral("Enable/Disable"), listPart);
    auto* reload = new QPushButton(QStringLiteral("Reload"), listPart);
    configureButton_ = new QPushButton(QStringLiteral("Configure..."), listPart);
    // Nothing is selected yet; onSelectionChanged enables the button when the chosen plug-in can
    // show a settings widget.
    configureButton_->setEnabled(false);
    configureButton_->setToolTip(
        QStringLiteral("Open this plugin's custom settings panel (requires SDK v2 UI support)"));
    auto* addDir = new QPushButton(QStringLiteral("Add Scan Directory..."), listPart);
    for (QPushButton* b : {scan, toggle, reload, configureButton_}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(addDir);
    listLayout->addLayout(buttons);

    auto* details = new QGroupBox(QStringLiteral("Plugin Details"), splitter);
    auto* detailsLayout = new QVBoxLayout(details);
    auto* row1 = new QHBoxLayout;
    nameValue_ = new QLabel(details);
    nameValue_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    typeValue_ = new QLabel(details);
    row1->addWidget(new QLabel(QStringLiteral("Name:"), details));
    row1->addWidget(nameValue_, 1);
    row1->addWidget(new QLabel(QStringLiteral("Type:"), details));
    row1->addWidget(typeValue_);
    detailsLayout->addLayout(row1);
    auto* row2 = new QHBoxLayout;
    authorValue_ = new QLabel(details);
    row2->addWidget(new QLabel(QStringLiteral("Author:"), details));
    row2->addWidget(authorValue_, 1);
    detailsLayout->addLayout(row2);
    description_ = new QTextEdit(details);
    description_->setReadOnly(true);
    description_->setMaximumHeight(60);
    // These texts come from the plug-ins. A QLabel left to itself guesses whether a text is rich
    // text, so a name containing tags would be rendered as markup instead of shown as written.
    for (QLabel* value : {nameValue_, typeValue_, authorValue_}) value->setTextFormat(Qt::PlainText);
    detailsLayout->addWidget(description_);

    splitter->addWidget(listPart);
    splitter->addWidget(details);
    // Extra height is shared three to one in favour of the table.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(box);
    // Close has the reject role in Qt's button box, so it arrives as rejected and not as accepted.
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(scan, &QPushButton::clicked, this, &PluginManagerDialog::onScanPlugins);
    connect(toggle, &QPushButton::clicked, this, &PluginManagerDialog::onEnableDisable);
    connect(reload, &QPushButton::clicked, this, &PluginManagerDialog::onReloadPlugin);
    connect(configureButton_, &QPushButton::clicked, this, &PluginManagerDialog::onConfigurePlugin);
    connect(addDir, &QPushButton::clicked, this, &PluginManagerDialog::onAddScanDir);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &PluginManagerDialog::onSelectionChanged);
}

// Gives -1 when nothing is selected, which each caller tests before using the row as an index.
// Single selection means the first row is the only one.
int PluginManagerDialog::selectedRow() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// The selection is kept by row number, not by plug-in: it is read before the reset, which clears
// it, and set again only if the new table still has that row.
void PluginManagerDialog::resetModel() {
    const int row = selectedRow();
    model_->reset();
    if (row >= 0 && row < model_->rowCount()) table_->selectRow(row);
    // Called directly because Qt's selection model emits no selectionChanged when a model reset
    // clears it, and because the entry's state may have changed while the row stayed the same.
    onSelectionChanged();
}

void PluginManagerDialog::onScanPlugins() {
    manager_->rescan();
    resetModel();
    // The number is the size of the manager's whole list after the scan, not how many plug-ins are
    // new.
    Prompts::current().information(this, QStringLiteral("Scan Complete"),
                                   QStringLiteral("Found %1 plugin(s).").arg(manager_->entries().size()));
}

void PluginManagerDialog::onEnableDisable() {
    const int row = selectedRow();
    if (row < 0) return;
    // The entry's present state decides the direction, so one button serves both. Only enabling
    // reports a failure.
    if (manager_->entries()[row].enabled) {
        manager_->disable(row);
    } else if (!manager_->enable(row)) {
        Prompts::current().warning(this, QStringLiteral("Plugin Error"),
                                   QStringLiteral("Failed to enable plugin \"%1\".")
                                       .arg(QString::fromStdString(manager_->entries()[row].name)));
    }
    // Done after a failure as well, so that the table shows the state the manager really ended in.
    resetModel();
}

void PluginManagerDialog::onReloadPlugin() {
    const int row = selectedRow();
    if (row < 0) return;
    if (!manager_->reload(row)) {
        Prompts::current().warning(this, QStringLiteral("Reload Error"), QStringLiteral("Failed to reload plugin."));
    }
    resetModel();
}

void PluginManagerDialog::onConfigurePlugin() {
    const int row = selectedRow();
    if (row < 0) return;
    // This dialog is passed as the parent, so a settings window opened here goes when the dialog
    // does.
    manager_->openSettingsDialog(row, this);
    resetModel();  // opening the settings may have loaded the plug-in
}

void PluginManagerDialog::onAddScanDir() {
    const QString dir = Prompts::current().existingDirectory(this, QStringLiteral("Select Plugin Scan Directory"),
                                                             AppPaths::appDir() + QStringLiteral("/Plugins"));
    // An empty path means the user cancelled, so nothing is reported.
    if (dir.isEmpty()) return;
    // The same tests as a folder named in the state file: this folder's
    // libraries are loaded (and their start-up code run) at once.
    if (!manager_->addCheckedScanDir(dir)) {
        Prompts::current().warning(this, QStringLiteral("Add Scan Directory"),
                                   QStringLiteral("The folder was not added:\n%1\nPlugin folders must exist and lie "
                                                  "in the program's, the application's or your home folder.")
                                       .arg(dir));
        // Leaves before the rescan, so a refused folder causes no scan.
        return;
    }
    manager_->rescan();
    resetModel();
}

void PluginManagerDialog::onSelectionChanged() {
    const int row = selectedRow();
    // The upper bound covers a selection that is still in place when the manager's list has
    // already become shorter than the table.
    if (row < 0 || row >= int(manager_->entries().size())) {
        nameValue_->clear();
        typeValue_->clear();
        authorValue_->clear();
        description_->clear();
        configureButton_->setEnabled(false);
        return;
    }
    const PluginEntry& e = manager_->entries()[row];
    // Name "Echo" with version "1.2" reads "Echo v1.2".
    nameValue_->setText(QString::fromStdString(e.name) + QStringLiteral(" v") + QString::fromStdString(e.version));
    typeValue_->setText(pluginTypeName(e.type));
    authorValue_->setText(QString::fromStdString(e.author));
    description_->setPlainText(QString::fromStdString(e.description));
    // Both are needed: the library must be loaded and must offer the entry point that creates the
    // widget.
    configureButton_->setEnabled(e.loaded && e.has(EpCreateUi));
}

}  // namespace qln
