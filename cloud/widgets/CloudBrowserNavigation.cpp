// The cloud browser's navigation: the provider tree, folder navigation, the
// filter, and the toolbar's refresh, SFTP and health controls.
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include "cloud/CloudMediaFilterProxy.h"
#include "cloud/CloudSyncScanner.h"
#include "cloud/widgets/CloudBrowserWidget.h"
#include "cloud/widgets/CloudHealthDialog.h"
#include "cloud/widgets/SftpConnectDialog.h"
#include "platform/widgets/Prompts.h"

namespace qln {

namespace {

// Turns the scanner's provider list into a lazily filled tree and moves the file view between
// folders. A scan rebuilds the provider rows, expanding one reads a single level of subfolders,
// and clicking one sets rootDir_, the highest folder Up may reach. Folder changes then go through
// navigateTo, which keeps currentDir_, the model's root, the view's root, the path label and both
// ways up in step. Change reports from the scanner come back to onDirChanged, which reloads the
// shown folder or falls back to a surviving one. An empty currentDir_ means that no folder is
// shown, and the Up and change handlers then do nothing.
constexpr int kPathRole = Qt::UserRole;
constexpr int kPlaceholderRole = Qt::UserRole + 1;
constexpr int kKindRole = Qt::UserRole + 2;
// Set on unavailable providers alone. With an empty path, a non-empty value here is what lets a
// click offer the download page.
constexpr int kDownloadRole = Qt::UserRole + 3;

// A path role that starts with this stands for a server, not a local folder, so it must not reach
// QDir or the file model.
const QString kSftpPrefix = QStringLiteral("sftp:");
const QColor kUsable(QStringLiteral("#e2e8f0"));
const QColor kMuted(QStringLiteral("#64748b"));

QTreeWidgetItem* placeholderItem() {
    auto* loading = new QTreeWidgetItem(QStringList{QStringLiteral("Loading...")});
    loading->setData(0, kPlaceholderRole, true);
    return loading;
}

}  // namespace

void CloudBrowserWidget::rescanProviders() {
    scanner_->scan();
}

// Rebuilds the tree from nothing, so expanded rows and loaded subfolders are dropped and no item
// pointer may be kept across a scan. The folder shown on the right is left as it is.
void CloudBrowserWidget::onProviderScanned() {
    navTree_->clear();
    for (const CloudProvider& provider : scanner_->providers()) addProviderItem(provider);
}

// An id that matches no stored connection counts as not passed, so its row gets the hollow marker.
bool CloudBrowserWidget::sftpTestPassed(const QString& connectionId) const {
    for (const SftpConnection& c : scanner_->sftpConnections())
        if (c.id == connectionId) return c.testPassed;
    return false;
}

// The marker and the colour answer different questions: the marker follows the connected flag, the
// colour follows p.available. An available server whose last test failed therefore shows "○" in
// the usable colour.
void CloudBrowserWidget::addProviderItem(const CloudProvider& p) {
    auto* item = new QTreeWidgetItem(navTree_);
    // Both values go in through one arg() call, so a "%2" inside a provider's name is not taken
    // for the account's place. Name "Files" and account "ann" give "Files (ann)".
    const QString label = p.account.isEmpty() ? p.name : QStringLiteral("%1 (%2)").arg(p.name, p.account);
    // A stored server counts as connected only while its last test passed.
    const bool connected = p.kind == Sftp ? sftpTestPassed(p.clientId) : p.available;
    // Both markers are one character and a space. onNavItemClicked cuts exactly these two
    // characters off again, so a longer marker needs a change there too.
    item->setText(0, (connected ? QStringLiteral("● ") : QStringLiteral("○ ")) + label);
    item->setIcon(0, QIcon(p.icon));
    item->setData(0, kPathRole, p.localPath);
    item->setData(0, kKindRole, p.kind);
    if (p.available) {
        item->setForeground(0, kUsable);
        item->setToolTip(0, p.kind == Sftp ? QStringLiteral("SFTP remote server: %1\nClick to view, expand to "
                                                            "browse folders")
                                                 .arg(p.account)
                                           : p.localPath);
        if (p.kind == Sftp) {
            // Nothing remote is listed: the child says so instead of loading
            // for ever.
            auto* none = new QTreeWidgetItem(QStringList{QStringLiteral("(remote browsing is not available)")});
            none->setForeground(0, kMuted);
            item->addChild(none);
        } else {
            // The child gives the row its expand arrow before the disk has been read; the folder
            // is listed on first expansion.
            item->addChild(placeholderItem());
        }
    } else {
        item->setForeground(0, kMuted);
        item->setToolTip(0, p.installed
                                ? QStringLiteral("%1 is installed but not signed in.\nOpen the app and sign "
                                                 "in to enable cloud browsing.")
                                      .arg(p.name)
                                : QStringLiteral("%1 is not installed.\nClick to open the download page.").arg(p.name));
        item->setData(0, kDownloadRole, p.downloadUrl);
    }
}

void CloudBrowserWidget::onNavItemExpanded(QTreeWidgetItem* item) {
    // True only before the first load. Afterwards the children lack the placeholder flag,
    // including a lone "(no subfolders)" row, so expanding again does not read the disk again.
    if (item->childCount() != 1 || !item->child(0)->data(0, kPlaceholderRole).toBool()) return;
    const QString path = item->data(0, kPathRole).toString();
    if (path.isEmpty() || path.startsWith(kSftpPrefix)) return;
    populateFolderItem(item, path);
}

// Replaces the item's children with one level of subfolders, each holding its own placeholder so
// that it loads in the same way when expanded.
void CloudBrowserWidget::populateFolderItem(QTreeWidgetItem* item, const QString& path) {
    // takeChildren only detaches the items and hands over their ownership, so they have to be
    // deleted here.
    qDeleteAll(item->takeChildren());
    // Hidden folders are left out, since QDir::Hidden is not asked for. A folder that is gone or
    // cannot be read also gives an empty list and ends up as "(no subfolders)".
    const QStringList names = QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    if (names.isEmpty()) {
        auto* none = new QTreeWidgetItem(QStringList{QStringLiteral("(no subfolders)")});
        none->setForeground(0, kMuted);
        item->addChild(none);
        return;
    }
    static const QIcon folderIcon(QStringLiteral(":/icons/folder.svg"));
    QList<QTreeWidgetItem*> children;
    children.reserve(names.size());
    for (const QString& name : names) {
        auto* child = new QTreeWidgetItem(QStringList{name});
        child->setIcon(0, folderIcon);
        // The full path is stored, so a child can be expanded or clicked without walking up its
        // parents: "/d/Files" and "Music" give "/d/Files/Music".
        child->setData(0, kPathRole, path + QLatin1Char('/') + name);
        child->addChild(placeholderItem());
        children.append(child);
    }
    // In one go: the view lays the rows out once rather than per child.
    item->addChildren(children);
    scanner_->watchDirectory(path);
}

void CloudBrowserWidget::onNavItemClicked(QTreeWidgetItem* item, int /*col*/) {
    if (!item) return;
    const QString path = item->data(0, kPathRole).toString();
    // Servers are handled before the empty-path and folder cases, because their path is not empty
    // and would otherwise be opened as a local folder.
    if (path.startsWith(kSftpPrefix)) {
        // The last folder's files are not the server's: the list goes.
        leaveFolder(false);
        // The item's label without its marker: the server's name and account.
        pathLabel_->setText(QStringLiteral("SFTP Remote: ") + item->text(0).mid(2) +
                            QStringLiteral("  —  configure via Add SFTP button"));
        emit statusMessage(QStringLiteral("SFTP server selected. Expand folders to browse remote media."), 4000);
        return;
    }
    if (path.isEmpty()) {
        // Notes such as "(no subfolders)" and the loading row have neither path nor download
        // address, so a click on them does nothing.
        if (item->data(0, kDownloadRole).toString().isEmpty()) return;
        const auto answer = Prompts::current().question(
            this, QStringLiteral("Cloud App Not Installed"),
            QStringLiteral("This cloud storage app is not installed on this computer.\n\nTo use it with Quillon:\n"
                           "1. Download and install the desktop app\n2. Sign in to your account\n"
                           "3. Wait for files to sync\n4. Click Refresh in Quillon\n\nOpen the download page now?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer == QMessageBox::Yes) CloudSyncScanner::openDownloadPage(item->data(0, kKindRole).toInt());
        return;
    }
    // The clicked item becomes the limit for Up, even when it is a subfolder deep in the tree. It
    // is set before navigateTo, which compares the new path with it.
    rootDir_ = path;
    navigateTo(path);
}

// Leaves the widget with no current folder. With showList the view goes back to the model's
// starting root, without it the view is hidden until navigateTo shows it again. The path label is
// the caller's to set.
void CloudBrowserWidget::leaveFolder(bool showList) {
    currentDir_.clear();
    rootDir_.clear();
    fileView_->clearSelection();
    if (showList)
        fileView_->setRootIndex(proxy_->mapFromSource(fsModel_->setRootPath(QString())));
    else
        fileView_->hide();
    upButton_->setEnabled(false);
    parentRowButton_->hide();
    updateSelectionInfo();
}

void CloudBrowserWidget::navigateTo(const QString& path) {
    fileView_->show();
    currentDir_ = path;
    const QModelIndex sourceRoot = fsModel_->setRootPath(path);
    // The model returns a source index, while the view works on the proxy, so the index is mapped
    // before it becomes the view's root.
    fileView_->setRootIndex(proxy_->mapFromSource(sourceRoot));
    setPathLabel(path);
    scanner_->watchDirectory(path);
    // With root "/d/Files", the folder "/d/Files/Music" can go up and "/d/Files" itself cannot.
    const bool canGoUp = !rootDir_.isEmpty() && path != rootDir_ && path.startsWith(rootDir_);
    upButton_->setEnabled(canGoUp);
    parentRowButton_->setVisible(canGoUp);
    updateSelectionInfo();
}

void CloudBrowserWidget::setPathLabel(const QString& path) {
    pathLabel_->setText(CloudSyncScanner::displayPath(path));
}

void CloudBrowserWidget::onUpClicked() {
    if (currentDir_.isEmpty()) return;
    QDir dir(currentDir_);
    if (!dir.cdUp()) {
        // The folder may be gone; its parent by name still bounds the climb.
        const QString parent = QFileInfo(currentDir_).absolutePath();
        if (parent == currentDir_ || !QFileInfo(parent).isDir()) return;
        dir.setPath(parent);
    }
    const QString parent = dir.absolutePath();
    if (parent == currentDir_) return;
    // At the root the parent is shorter than rootDir_ and fails this test, so the climb stops
    // there. With no root set, nothing limits it.
    if (rootDir_.isEmpty() || parent.startsWith(rootDir_)) navigateTo(parent);
}

void CloudBrowserWidget::onDirChanged(const QString& path) {
    if (currentDir_.isEmpty()) return;
    const bool shownExists = QFileInfo(currentDir_).isDir();
    if (path == currentDir_ && shownExists) {
        navigateTo(currentDir_);
        return;
    }
    // A folder renamed away may be reported only as a change of a folder
    // above it: any report checks that the shown folder is still there.
    if (shownExists) return;
    // The folder shown was deleted or renamed: show the nearest folder left
    // within the clicked one, or the start when that is gone too.
    QString candidate = currentDir_;
    // Each round drops one path part, so the loop ends at the root at the latest. With root
    // "/d/Files", shown "/d/Files/A/B" and A deleted, it tries "/d/Files/A", then opens
    // "/d/Files".
    while (!rootDir_.isEmpty() && candidate.startsWith(rootDir_) && candidate.size() > rootDir_.size()) {
        candidate = QFileInfo(candidate).absolutePath();
        if (QFileInfo(candidate).isDir()) {
            navigateTo(candidate);
            return;
        }
    }
    if (!rootDir_.isEmpty() && QFileInfo(rootDir_).isDir()) {
        navigateTo(rootDir_);
        return;
    }
    leaveFolder(true);
    pathLabel_->setText(QStringLiteral("Select a folder from the left panel"));
}

void CloudBrowserWidget::onFileDoubleClicked(const QModelIndex& index) {
    const QModelIndex source = proxy_->mapToSource(index);
    if (!source.isValid()) return;
    const QString path = fsModel_->filePath(source);
    if (fsModel_->isDir(source)) {
        // rootDir_ stays as it was, so a folder opened from the list can be left again with Up.
        navigateTo(path);
    } else if (isMediaFile(QFileInfo(path).suffix())) {
        emit playRequested(path);
    }
}

bool CloudBrowserWidget::isMediaFile(const QString& suffix) {
    return CloudSyncScanner::mediaKindForSuffix(suffix) != MediaKind::Other;
}

void CloudBrowserWidget::onSearchChanged(const QString& text) {
    proxy_->setSearchText(text.toLower());
}

void CloudBrowserWidget::onTypeFilterChanged(int index) {
    // The filter value is the item's data, not its row: row 0 carries 5.
    proxy_->setTypeFilter(typeCombo_->itemData(index, Qt::UserRole).toInt());
}

void CloudBrowserWidget::onRefreshClicked() {
    rescanProviders();
    emit statusMessage(QStringLiteral("Cloud providers re-scanned."), 2000);
}

void CloudBrowserWidget::onAddSftpClicked() {
    auto* dialog = new SftpConnectDialog(this);
    if (dialog->exec() == QDialog::Accepted) {
        QString reason;
        if (scanner_->addOrUpdateSftpConnection(dialog->connection(), &reason)) {
            emit statusMessage(QStringLiteral("SFTP server added. Rescanning…"), 3000);
        } else {
            Prompts::current().warning(this, dialog->windowTitle(),
                                       QStringLiteral("The SFTP server list could not be saved: %1.\n\n"
                                                      "The new server may be missing the next time Quillon starts.")
                                           .arg(reason));
        }
    }
    // Deleted only here because the connection and the window title are read from the dialog after
    // exec() has returned.
    delete dialog;
}

void CloudBrowserWidget::onHealthClicked() {
    // Created on first use and then kept with this widget as parent. Because it is reused,
    // refresh() runs on each click before it is shown.
    if (!healthDialog_) healthDialog_ = new CloudHealthDialog(scanner_, this);
    healthDialog_->refresh();
    healthDialog_->show();
    healthDialog_->raise();
    healthDialog_->activateWindow();
}

}  // namespace qln
