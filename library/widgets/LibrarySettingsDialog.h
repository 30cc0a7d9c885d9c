#pragma once

#include <QDialog>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace qln {

class MediaLibrary;

// Keeps the list of music folders (the "scan_dirs" settings row, one folder
// per line), shows the library's track count and starts a scan of the
// folders, showing its progress and result. Reports any scan or re-tag that
// runs while it is open, whoever started it.
//
// GUI thread only.
class LibrarySettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit LibrarySettingsDialog(MediaLibrary* library, QWidget* parent = nullptr);

    // The audio extensions a scan from here asks for.
    static const QStringList kAudioExtensions;

public slots:
    void onAddFolder();
    void onRemoveFolder();
    void onScanNow();
    void onScanProgress(int scanned, int total);
    void onScanFinished(int added, int updated, int removed);

private:
    QStringList folders() const;
    void saveFolders();

    MediaLibrary* library_;
    QListWidget* folderList_;
    QPushButton* addButton_;
    QPushButton* removeButton_;
    QPushButton* scanButton_;
    QProgressBar* progressBar_;
    QLabel* statusLabel_;
};

}  // namespace qln
