// The cloud browser's actions: the action bar and selection label, the file
// view's context menu, the progress panel and the pop-out presentation.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include "cloud/CloudMediaFilterProxy.h"
#include "cloud/CloudSyncScanner.h"
#include "cloud/widgets/CloudBrowserWidget.h"
#include "platform/DesktopLauncher.h"
#include "platform/TrackCountText.h"

namespace qln {

namespace {

// A playlist hand-off is a bare signal that reports nothing back, so the progress panel is taken
// down after this many milliseconds instead.
constexpr int kPlaylistHideMs = 1800;

const char kMenuStyle[] =
    "QMenu { background: #111827; color: #e2e8f0; font-weight: bold; font-size: 13px; border: 1px solid #1e3a5f; }"
    "QMenu::item:selected { background: rgba(20,184,166,0.25); color: #14b8a6; }"
    "QMenu::separator { height: 1px; background: #1e3a5f; margin: 2px 8px; }";

// Takes the list by value, so the caller's list stays as it was. The empty strings come from
// pathAt(), which returns one for a row that maps to no file.
QStringList withoutEmpty(QStringList list) {
    list.removeAll(QString());
    return list;
}

}  // namespace

// The view hands out proxy indexes, while the file system model understands only its own, so each
// index must be mapped before it is used there. Moving to column 0 first makes a click in any
// column of a row give the same path. An index that maps to nothing gives an empty string.
QString CloudBrowserWidget::pathAt(const QModelIndex& proxyIndex) const {
    const QModelIndex source = proxy_->mapToSource(proxyIndex.siblingAtColumn(0));
    return source.isValid() ? fsModel_->filePath(source) : QString();
}

// One path per selected row, folders included, in the order the selection model lists them, which
// need not be the order on screen.
QStringList CloudBrowserWidget::selectedPaths() const {
    QStringList paths;
    for (const QModelIndex& index : fileView_->selectionModel()->selectedRows(0)) paths << pathAt(index);
    return paths;
}

// Looks only at the first row the selection model lists. If that is a folder the result is empty,
// even when files are selected after it.
QString CloudBrowserWidget::selectedFilePath() const {
    const QModelIndexList rows = fileView_->selectionModel()->selectedRows(0);
    if (rows.isEmpty()) return QString();
    const QModelIndex source = proxy_->mapToSource(rows.first());
    return source.isValid() && !fsModel_->isDir(source) ? fsModel_->filePath(source) : QString();
}

void CloudBrowserWidget::onFileSelectionChanged() {
    updateSelectionInfo();
}

// Play and the library button depend on the first selected row being a file, whereas the playlist
// and copy buttons need only some selection.
void CloudBrowserWidget::updateSelectionInfo() {
    const QStringList paths = selectedPaths();
    const QString first = selectedFilePath();
    playButton_->setEnabled(!first.isEmpty());
    libraryButton_->setEnabled(!first.isEmpty());
    playlistButton_->setEnabled(!paths.isEmpty());
    copyButton_->setEnabled(!paths.isEmpty());
    if (paths.isEmpty()) {
        selectionLabel_->clear();
    } else if (paths.size() == 1) {
        const QFileInfo info(paths.first());
        // The size is divided as an integer, so 5,000,000 bytes show as 4882 KB and anything under
        // 1024 bytes as 0 KB. Passing both texts to one arg() call fills them in a single pass, so
        // a suffix containing "%2" is not taken for a placeholder.
        selectionLabel_->setText(
            info.isDir()
                ? QStringLiteral("Folder")
                : QStringLiteral("%1 · %2 KB").arg(info.suffix().toUpper(), QString::number(info.size() / 1024)));
    } else {
        selectionLabel_->setText(QStringLiteral("%1 items selected").arg(paths.size()));
    }
}

void CloudBrowserWidget::onPlayClicked() {
    const QString path = selectedFilePath();
    if (!path.isEmpty()) emit playRequested(path);
}

void CloudBrowserWidget::onAddToLibraryClicked() {
    const QStringList paths = selectedPaths();
    if (!paths.isEmpty()) emit addToLibraryRequested(paths);
}

void CloudBrowserWidget::onAddToPlaylistClicked() {
    const QStringList paths = selectedPaths();
    if (!paths.isEmpty()) emit addToPlaylistRequested(paths);
}

void CloudBrowserWidget::onCopyPathClicked() {
    const QStringList paths = selectedPaths();
    if (!paths.isEmpty()) QApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

// The menu's way to the playlist; unlike the action bar's button it also shows the panel. The
// timer has this widget as its context, so it does not fire once the widget is destroyed.
void CloudBrowserWidget::addToPlaylist(const QStringList& paths) {
    if (paths.isEmpty()) return;
    showSyncProgress(QStringLiteral("Adding %1 file(s) to playlist…").arg(paths.size()));
    emit addToPlaylistRequested(paths);
    QTimer::singleShot(kPlaylistHideMs, this, &CloudBrowserWidget::hideSyncProgress);
}

void CloudBrowserWidget::addToLibrary(const QStringList& paths) {
    if (paths.isEmpty()) return;
    // The main window's scan progress takes the panel over and hides it.
    showSyncProgress(QStringLiteral("Queueing library scan for %1 file(s)…").arg(paths.size()));
    emit addToLibraryRequested(paths);
}

// Takes only the files directly in the folder, not those in subfolders, sorted by name without
// regard to case: a, B, c. Suffixes are lowered before the lookup. A folder without audio ends
// quietly, with no panel and no signal.
void CloudBrowserWidget::addFolderAudio(const QString& folder) {
    QStringList tracks;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : files)
        if (CloudSyncScanner::audioExtensions().contains(info.suffix().toLower())) tracks << info.absoluteFilePath();
    if (tracks.isEmpty()) return;
    showSyncProgress(QStringLiteral("Adding %1 to playlist…").arg(trackCountText(tracks.size())));
    emit addToPlaylistRequested(tracks);
    QTimer::singleShot(kPlaylistHideMs, this, &CloudBrowserWidget::hideSyncProgress);
}

void CloudBrowserWidget::revealInFileManager(const QString& path, bool folder) {
    // A folder opens in the file manager; a file is shown selected there,
    // never opened in its default application.
    if (folder)
        CloudSyncScanner::openFolder(path);
    else
        DesktopLauncher::current().revealFile(path);
}

void CloudBrowserWidget::onFileContextMenu(const QPoint& pos) {
    // Every entry acts on what was selected and pointed at when the menu opened.
    const QStringList sel = selectedPaths();
    const QModelIndex at = fileView_->indexAt(pos);
    const QString path = at.isValid() ? pathAt(at) : QString();
    const bool isFolder = !path.isEmpty() && fsModel_->isDir(proxy_->mapToSource(at.siblingAtColumn(0)));
    // The selection wins; without one the row under the pointer is used. On empty space that path
    // is an empty string, which has to be dropped so the list ends up empty.
    const QStringList listed = withoutEmpty(sel.isEmpty() ? QStringList{path} : sel);

    QMenu menu(this);
    menu.setStyleSheet(QString::fromLatin1(kMenuStyle));
    auto copy = [](const QString& text) { QApplication::clipboard()->setText(text); };

    if (isFolder) {
        // The entries capture their paths by value, because exec() runs its own event loop and the
        // selection or folder can change while the menu is open.
        menu.addAction(QStringLiteral("📂  Open Folder"), this, [this, path] { navigateTo(path); });
        menu.addSeparator();
        QAction* addFolder = menu.addAction(QStringLiteral("📚  Add Folder to Media Library"), this,
                                            [this, path] { addToLibrary(QStringList{path}); });
        addFolder->setToolTip(QStringLiteral("Recursively scan and import all audio/video into the library"));
        QAction* addAudio = menu.addAction(QStringLiteral("🎵  Add All Audio to Playlist"), this,
                                           [this, path] { addFolderAudio(path); });
        addAudio->setToolTip(QStringLiteral("Queue all audio files in this folder"));
        menu.addSeparator();
        menu.addAction(QStringLiteral("🔍  Show in File Manager"), this,
                       [this, path] { revealInFileManager(path, true); });
        menu.addAction(QStringLiteral("📋  Copy Folder Path"), this, [copy, path] { copy(path); });
    } else {
        if (!path.isEmpty() && isMediaFile(QFileInfo(path).suffix())) {
            const bool video = CloudSyncScanner::mediaKindForSuffix(QFileInfo(path).suffix()) == MediaKind::Video;
            QAction* play = menu.addAction(
                video ? QStringLiteral("▶  Play in Video Player") : QStringLiteral("▶  Play in Audio Player"), this,
                [this, path] { emit playRequested(path); });
            if (video) play->setToolTip(QStringLiteral("Opens the Video tab and plays this file"));
            if (sel.size() > 1) {
                // Splits the selection over two signals: with three rows selected, the first is
                // played and the other two go to the playlist. It starts with the first selected
                // row, which may differ from the one pointed at.
                menu.addAction(QStringLiteral("▶  Play All Selected  (%1 files)").arg(sel.size()), this, [this, sel] {
                    emit playRequested(sel.first());
                    emit addToPlaylistRequested(sel.mid(1));
                });
            }
            menu.addSeparator();
            menu.addAction(QStringLiteral("🎵  Add to Playlist"), this, [this, listed] { addToPlaylist(listed); });
            menu.addAction(QStringLiteral("📚  Add to Media Library"), this, [this, listed] { addToLibrary(listed); });
            menu.addSeparator();
        }
        if (!path.isEmpty()) {
            menu.addAction(QStringLiteral("🔍  Show in File Manager"), this,
                           [this, path] { revealInFileManager(path, false); });
            menu.addAction(QStringLiteral("📋  Copy Path"), this, [copy, path] { copy(path); });
            menu.addAction(QStringLiteral("📝  Copy File Name"), this,
                           [copy, path] { copy(QFileInfo(path).fileName()); });
        }
    }
    // Offered only below the root folder, so the menu does not lead up out of it.
    if (!currentDir_.isEmpty() && currentDir_ != rootDir_) {
        menu.addSeparator();
        menu.addAction(QStringLiteral("⬆  Go Up to Parent Folder"), this, &CloudBrowserWidget::onUpClicked);
    }

    // A click on empty space in the root folder adds no entries, and then no menu should pop up.
    bool hasEntry = false;
    for (QAction* action : menu.actions()) hasEntry = hasEntry || !action->isSeparator();
    if (!hasEntry) return;
    // The position is relative to the viewport, as indexAt() above expects, but exec() wants
    // screen coordinates.
    menu.exec(fileView_->viewport()->mapToGlobal(pos));
}

// A negative percent, the default, sets the range 0 to 0, which Qt draws as a busy bar without a
// value.
void CloudBrowserWidget::showSyncProgress(const QString& msg, int percent) {
    progressLabel_->setText(msg);
    if (percent < 0) {
        progressBar_->setRange(0, 0);
    } else {
        progressBar_->setRange(0, 100);
        progressBar_->setValue(percent);
    }
    progressPanel_->show();
}

void CloudBrowserWidget::updateSyncProgress(int scanned, int total) {
    // A total of 0 would give the range 0 to 0 and turn the bar busy, so the maximum is at least
    // 1.
    progressBar_->setRange(0, total < 1 ? 1 : total);
    progressBar_->setValue(scanned);
    progressLabel_->setText(QStringLiteral("Scanning library: %1 / %2 files…").arg(scanned).arg(total));
    progressPanel_->show();
}

void CloudBrowserWidget::hideSyncProgress() {
    progressPanel_->hide();
    // Leaves the busy state and clears the old value while the panel is hidden.
    progressBar_->setRange(0, 100);
    progressBar_->setValue(0);
}

void CloudBrowserWidget::onPopoutClicked() {
    emit popoutToggleRequested();
}

// Records the state that closeEvent() goes by and turns the button to the opposite action. It
// moves no window; the button itself only emits a request.
void CloudBrowserWidget::setPoppedOut(bool poppedOut) {
    poppedOut_ = poppedOut;
    popoutButton_->setToolTip(poppedOut ? QStringLiteral("Dock back into main window")
                                        : QStringLiteral("Pop out to floating window"));
    popoutButton_->setIcon(
        QIcon(poppedOut ? QStringLiteral(":/icons/video_dockin.svg") : QStringLiteral(":/icons/video_popout.svg")));
}

void CloudBrowserWidget::closeEvent(QCloseEvent* event) {
    if (poppedOut_) {
        // Closing the floating window docks the browser back.
        event->ignore();
        emit popoutToggleRequested();
        return;
    }
    QWidget::closeEvent(event);
}

// A timer still listed in the map keeps running; one that is no longer there is stopped at its
// next tick. sender() is null when this is called directly rather than by a signal, and then
// nothing happens.
void CloudBrowserWidget::onStubPollTick() {
    auto* timer = qobject_cast<QTimer*>(sender());
    if (!timer) return;
    for (auto it = stubPollTimers_.cbegin(); it != stubPollTimers_.cend(); ++it)
        if (it.value() == timer) return;
    timer->stop();
}

}  // namespace qln
