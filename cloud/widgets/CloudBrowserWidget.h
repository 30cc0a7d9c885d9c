#pragma once

#include <QMap>
#include <QModelIndex>
#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace qln {

class CloudHealthDialog;
class CloudMediaFilterProxy;
class CloudSyncScanner;
struct CloudProvider;

// The cloud browser: the providers its own scanner finds in a navigation
// tree on the left, the chosen folder on the right listing only folders and
// media files, an action bar, a progress panel the main window also drives,
// and a pop-out presentation. It plays, scans and queues nothing itself: it
// emits local paths and the main window acts on them. Hand-offs to the
// desktop go through DesktopLauncher, questions through Prompts.
// GUI thread only.
class CloudBrowserWidget : public QWidget {
    Q_OBJECT
public:
    explicit CloudBrowserWidget(QWidget* parent = nullptr);

    // Scans again; the tree is rebuilt when the scan reports.
    void rescanProviders();
    void setPoppedOut(bool poppedOut);
    bool isPoppedOut() const { return poppedOut_; }

    CloudSyncScanner* scanner() const { return scanner_; }
    QString currentDir() const { return currentDir_; }
    QString rootDir() const { return rootDir_; }

signals:
    void playRequested(const QString& localPath);
    void addToLibraryRequested(const QStringList& localPaths);
    void addToPlaylistRequested(const QStringList& localPaths);
    void popoutToggleRequested();
    void statusMessage(const QString& msg, int timeout_ms = 3000);

public slots:
    void showSyncProgress(const QString& msg, int percent = -1);
    void updateSyncProgress(int scanned, int total);
    void hideSyncProgress();
    // Also the main window's "Cloud Storage Health..." entry.
    void onHealthClicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onProviderScanned();
    void onDirChanged(const QString& path);
    void onNavItemClicked(QTreeWidgetItem* item, int col);
    void onNavItemExpanded(QTreeWidgetItem* item);
    void onFileDoubleClicked(const QModelIndex& index);
    void onUpClicked();
    void onSearchChanged(const QString& text);
    void onTypeFilterChanged(int index);
    void onRefreshClicked();
    void onAddSftpClicked();

    void onFileSelectionChanged();
    void onPlayClicked();
    void onAddToLibraryClicked();
    void onAddToPlaylistClicked();
    void onCopyPathClicked();
    void onFileContextMenu(const QPoint& pos);
    void onPopoutClicked();
    void onStubPollTick();

private:
    void buildUi();
    void buildToolbar();
    void buildFileView();
    void buildActionBar();

    void addProviderItem(const CloudProvider& provider);
    void populateFolderItem(QTreeWidgetItem* item, const QString& path);
    void navigateTo(const QString& path);
    // Shows no folder: the start's list, or (an SFTP server chosen) none.
    void leaveFolder(bool showList);
    // The stored server's last connection test passed.
    bool sftpTestPassed(const QString& connectionId) const;
    void setPathLabel(const QString& path);
    static bool isMediaFile(const QString& suffix);

    QStringList selectedPaths() const;
    QString selectedFilePath() const;
    void updateSelectionInfo();
    QString pathAt(const QModelIndex& proxyIndex) const;
    void addToPlaylist(const QStringList& paths);
    void addToLibrary(const QStringList& paths);
    void addFolderAudio(const QString& folder);
    void revealInFileManager(const QString& path, bool folder);

    CloudSyncScanner* scanner_ = nullptr;
    CloudHealthDialog* healthDialog_ = nullptr;
    QString currentDir_;
    QString rootDir_;
    bool poppedOut_ = false;
    QMap<QString, QTimer*> stubPollTimers_;

    QLineEdit* searchEdit_ = nullptr;
    QComboBox* typeCombo_ = nullptr;
    QToolButton* refreshButton_ = nullptr;
    QToolButton* sftpButton_ = nullptr;
    QToolButton* healthButton_ = nullptr;
    QToolButton* popoutButton_ = nullptr;
    QToolButton* upButton_ = nullptr;
    QLabel* pathLabel_ = nullptr;
    QTreeWidget* navTree_ = nullptr;
    QPushButton* parentRowButton_ = nullptr;
    QFileSystemModel* fsModel_ = nullptr;
    CloudMediaFilterProxy* proxy_ = nullptr;
    QTreeView* fileView_ = nullptr;
    QWidget* progressPanel_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QPushButton* playButton_ = nullptr;
    QPushButton* libraryButton_ = nullptr;
    QPushButton* playlistButton_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QLabel* selectionLabel_ = nullptr;
};

}  // namespace qln
