#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace qln {

class MediaLibrary;

// The modeless window that follows a library scan: phase, progress with a
// percentage, running counts of audio, video and image files, a log of the
// last 200 files, a notice for cloud or network folders, the summary, and a
// button to cancel. Closing only hides it; the scan goes on.
//
// GUI thread only; the library delivers its scan signals there.
class ScanProgressDialog : public QDialog {
    Q_OBJECT

public:
    explicit ScanProgressDialog(QWidget* parent = nullptr);

    void attachLibrary(MediaLibrary* library);
    // Shows, raises and activates the window; above a modal dialog that is
    // running, as a modal window of its own.
    void present();

    static constexpr int kMaxLogLines = 200;

public slots:
    void onScanStarted();
    void onScanFileFound(const QString& path, const QString& category, int audioCount, int videoCount, int imageCount);
    void onScanTagging(int scanned, int total, const QString& currentPath, const QString& category);
    void onScanProgress(int scanned, int total);
    void onScanFinished(int added, int updated, int removed);
    void onScanCloudDetected(const QString& dir);
    void onCancelClicked();

private:
    void showPercentage(int scanned, int total);
    void appendLog(const QString& path, const QString& category);
    void showCounts();

    QFrame* cloudBanner_;
    QLabel* bannerText_;
    QLabel* phaseLabel_;
    QLabel* percentLabel_;
    QProgressBar* progressBar_;
    QLabel* countsLabel_;
    QListWidget* fileLog_;
    QLabel* summaryLabel_;
    QPushButton* cancelButton_;
    QPushButton* closeButton_;
    MediaLibrary* library_ = nullptr;
    int audioCount_ = 0;
    int videoCount_ = 0;
    int imageCount_ = 0;
};

}  // namespace qln
