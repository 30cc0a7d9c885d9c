// MainWindow: the Cloud tab and its pop-out window, the cloud browser's
// entries in View, Help and the centre tab bar's menu, the library scan's
// progress in its panel, and what the window does with the local paths the
// browser hands over (play, scan into the library, append to the playlist).
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QSet>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <string>
#include <vector>

#include "audio/PlayerEngine.h"
#include "cloud/widgets/CloudBrowserWidget.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "ui/MainWindow.h"
#include "ui/OneLine.h"

namespace qln {

namespace {

const char kCloudIcon[] = ":/icons/cloud_tab.svg";
constexpr int kScanDoneShownMs = 3000;

bool isVideoSuffix(const QString& suffix) {
    static const QStringList kVideo = {"mp4", "mov", "mkv", "webm", "avi",  "m4v", "m2ts",
                                       "ts",  "flv", "wmv", "mpg",  "mpeg", "mxf", "ogv"};
    return kVideo.contains(suffix.toLower());
}

const std::vector<std::string>& cloudAudioExtensions() {
    static const std::vector<std::string> kAudio = {"mp3", "flac", "ogg", "opus", "wav", "aiff",
                                                    "aif", "m4a",  "aac", "wma",  "ape", "alac"};
    return kAudio;
}

// The folders to scan for the chosen paths: a folder itself, a file's
// folder; only folders that exist, and none that lies inside another one
// (the scan walks each folder's subfolders anyway). Sorted.
QStringList foldersToScan(const QStringList& paths) {
    QSet<QString> candidates;
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        const QFileInfo info(path);
        candidates.insert(QDir::cleanPath(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
    }
    QSet<QString> found;
    for (const QString& folder : candidates)
        if (QFileInfo(folder).isDir()) found.insert(folder);
    QStringList folders;
    for (const QString& folder : found) {
        bool inside = false;
        for (QString up = QFileInfo(folder).path(); !inside; up = QFileInfo(up).path()) {
            inside = found.contains(up) && up != folder;
            if (QFileInfo(up).path() == up) break;
        }
        if (!inside) folders << folder;
    }
    folders.sort();
    return folders;
}

}  // namespace

void MainWindow::buildCloudTab() {
    cloud_browser_ = new CloudBrowserWidget(this);
    cloud_browser_->rescanProviders();
    center_tabs_->addTab(cloud_browser_, QIcon(kCloudIcon), QStringLiteral("Cloud"));
    connect(cloud_browser_, &CloudBrowserWidget::playRequested, this, &MainWindow::onCloudPlay);
    connect(cloud_browser_, &CloudBrowserWidget::addToLibraryRequested, this, &MainWindow::onCloudAddToLibrary);
    connect(cloud_browser_, &CloudBrowserWidget::addToPlaylistRequested, this, &MainWindow::onCloudAddToPlaylist);
    connect(cloud_browser_, &CloudBrowserWidget::popoutToggleRequested, this, &MainWindow::onToggleCloudBrowser);
    connect(cloud_browser_, &CloudBrowserWidget::statusMessage, this,
            [this](const QString& msg, int timeoutMs) { statusBar()->showMessage(msg, timeoutMs); });

    // Every library scan shows its progress in the browser's panel, and its
    // result there for a while. A scan that starts meanwhile keeps its panel.
    auto* hideDone = new QTimer(this);
    hideDone->setObjectName(QStringLiteral("cloudScanDoneTimer"));
    hideDone->setSingleShot(true);
    hideDone->setInterval(kScanDoneShownMs);
    connect(hideDone, &QTimer::timeout, cloud_browser_, &CloudBrowserWidget::hideSyncProgress);
    connect(library_, &MediaLibrary::scanProgress, cloud_browser_, [this, hideDone](int scanned, int total) {
        hideDone->stop();
        cloud_browser_->updateSyncProgress(scanned, total);
    });
    connect(library_, &MediaLibrary::scanFinished, cloud_browser_, [this, hideDone](int added, int updated) {
        cloud_browser_->showSyncProgress(
            QStringLiteral("✓  Library scan complete — %1 added, %2 updated").arg(added).arg(updated), 100);
        hideDone->start();
    });
}

void MainWindow::buildCloudMenus() {
    QMenu* view = menu(Menu::View);
    // Beside "&Video Player", before the separator that follows it.
    const QList<QAction*> entries = view->actions();
    QAction* before = entries.value(0);
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i]->text() == QStringLiteral("&Video Player")) before = entries.value(i + 1);
    auto* show = new QAction(QIcon(kCloudIcon), QStringLiteral("&Cloud Browser"), view);
    show->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_2));
    show->setToolTip(QStringLiteral("Show the cloud storage browser"));
    view->insertAction(before, show);
    connect(show, &QAction::triggered, this, &MainWindow::showCloudBrowser);

    QMenu* help = menu(Menu::Help);
    QAction* first = help->actions().value(0);
    cloud_health_action_ =
        new QAction(QIcon(":/icons/cloud_health.svg"), QStringLiteral("Cloud Storage &Health..."), help);
    help->insertAction(first, cloud_health_action_);
    help->insertSeparator(first);
    connect(cloud_health_action_, &QAction::triggered, this, &MainWindow::onCloudHealth);
}

void MainWindow::addCloudTabEntries(QMenu& menu, QWidget* page) {
    if (!page || page != cloud_browser_) return;
    const QString toggle = cloud_browser_->isPoppedOut() ? QStringLiteral("Dock Back into Main Window")
                                                         : QStringLiteral("Pop Out to Standalone Window");
    connect(menu.addAction(toggle), &QAction::triggered, this, &MainWindow::onToggleCloudBrowser);
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Cloud Storage Health...")), &QAction::triggered, this,
            &MainWindow::onCloudHealth);
}

void MainWindow::showCloudBrowser() {
    if (!cloud_browser_) return;
    if (cloud_browser_->isWindow()) {
        cloud_browser_->show();
        cloud_browser_->raise();
        cloud_browser_->activateWindow();
        return;
    }
    if (center_tabs_->indexOf(cloud_browser_) < 0)
        center_tabs_->addTab(cloud_browser_, QIcon(kCloudIcon), QStringLiteral("Cloud"));
    center_tabs_->setCurrentWidget(cloud_browser_);
}

void MainWindow::onToggleCloudBrowser() {
    if (!cloud_browser_) return;
    if (cloud_browser_->isPoppedOut()) {
        cloud_browser_->setParent(center_tabs_, Qt::Widget);
        cloud_browser_->setPoppedOut(false);
        if (center_tabs_->indexOf(cloud_browser_) < 0)
            center_tabs_->addTab(cloud_browser_, QIcon(kCloudIcon), QStringLiteral("Cloud"));
        center_tabs_->setCurrentWidget(cloud_browser_);
    } else {
        const int index = center_tabs_->indexOf(cloud_browser_);
        if (index >= 0) center_tabs_->removeTab(index);
        cloud_browser_->setParent(nullptr, Qt::Window);
        cloud_browser_->setWindowTitle(QStringLiteral("Cloud Media Browser — Quillon"));
        cloud_browser_->setWindowIcon(QIcon(kCloudIcon));
        // A window of the program's, not its last: closing the main window
        // ends the program, and the close takes the browser back first.
        cloud_browser_->setAttribute(Qt::WA_QuitOnClose, false);
        cloud_browser_->setPoppedOut(true);
        cloud_browser_->resize(900, 600);
    }
    cloud_browser_->show();
}

void MainWindow::dockCloudBrowserAtClose() {
    if (!cloud_browser_ || !cloud_browser_->isPoppedOut()) return;
    cloud_browser_->hide();
    onToggleCloudBrowser();
}

void MainWindow::onCloudPlay(const QString& localPath) {
    if (localPath.isEmpty()) return;
    const QFileInfo info(localPath);
    const QString name = oneLine(info.fileName());
    if (video_player_ && isVideoSuffix(info.suffix())) {
        playVideo(localPath);
        statusBar()->showMessage(QStringLiteral("Playing video: ") + name, 4000);
        return;
    }
    if (!engine_) return;
    // What did not load neither plays nor is announced as playing.
    if (!engine_->playFile(localPath)) {
        statusBar()->showMessage(QStringLiteral("Could not play from cloud: ") + name, 5000);
        return;
    }
    statusBar()->showMessage(QStringLiteral("Playing from cloud: ") + name, 4000);
}

void MainWindow::onCloudAddToLibrary(const QStringList& paths) {
    if (paths.isEmpty() || paths.count(QString()) == paths.size()) return;
    // The browser shows a busy line when it asks; a request that starts no
    // scan takes it away again, unless a running scan is using it.
    auto refuse = [this](const QString& text, int timeoutMs) {
        statusBar()->showMessage(text, timeoutMs);
        if (cloud_browser_ && !(library_ && library_->isScanning())) cloud_browser_->hideSyncProgress();
    };
    const QStringList folders = foldersToScan(paths);
    if (folders.isEmpty()) {
        refuse(QStringLiteral("Nothing scanned — the chosen files' folders were not found"), 4000);
        return;
    }
    // The library drops a scan while another scan or a re-tag runs: say so
    // instead of announcing work that never starts.
    if (!library_ || !library_->isOpen() || library_->isScanning()) {
        refuse(QStringLiteral("Scan did not start — a library scan is running or the library is not open"), 5000);
        return;
    }
    std::vector<std::string> roots;
    roots.reserve(size_t(folders.size()));
    for (const QString& folder : folders) roots.push_back(folder.toStdString());
    library_->startScan(roots, cloudAudioExtensions());
    statusBar()->showMessage(QStringLiteral("Scanning %1 folder(s) into Library…").arg(folders.size()), 4000);
}

void MainWindow::onCloudAddToPlaylist(const QStringList& paths) {
    if (paths.isEmpty() || paths.count(QString()) == paths.size()) return;
    std::vector<TrackRecord> tracks;
    tracks.reserve(size_t(paths.size()));
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // A folder is no playlist entry (its audio is added by the browser's
        // own folder entry); a file not there yet may still arrive by sync.
        if (path.isEmpty() || info.isDir()) continue;
        TrackRecord track;
        track.file_path = path.toStdString();
        // Up to the last dot: "01. Intro.mp3" is "01. Intro".
        track.title = oneLine(info.completeBaseName()).toStdString();
        tracks.push_back(std::move(track));
    }
    const int added = int(tracks.size());
    // One change for the whole list: the queue view is rebuilt once.
    playlist_model_->appendTracks(std::move(tracks));
    if (cloud_browser_ && added > 0)
        cloud_browser_->showSyncProgress(QStringLiteral("✓  %1 file(s) added to playlist").arg(added), 100);
    statusBar()->showMessage(QStringLiteral("Added %1 file(s) to Playlist").arg(added), 3000);
}

void MainWindow::onCloudHealth() {
    if (cloud_browser_) cloud_browser_->onHealthClicked();
}

}  // namespace qln
