// MainWindow: library scans in the status bar and the Library menu's
// settings and re-tag entries.
#include <QAbstractItemView>
#include <QSortFilterProxyModel>
#include <QStatusBar>

#include "library/LibraryModel.h"
#include "library/widgets/LibrarySettingsDialog.h"
#include "library/MediaLibrary.h"
#include "ui/MainWindow.h"

namespace qln {

void MainWindow::onLibraryScanProgress(int scanned, int total) {
    if (total <= 0) return;
    const int percent = int(float(scanned) / float(total) * 100.0f);
    statusBar()->showMessage(QStringLiteral("Scanning… %1/%2 (%3%)").arg(scanned).arg(total).arg(percent));
}

void MainWindow::onLibraryScanFinished(int added, int updated, int removed) {
    library_model_->onLibraryChanged();
    library_proxy_->invalidate();
    statusBar()->showMessage(
        QStringLiteral("Library scan complete: +%1 added, %2 updated, %3 removed").arg(added).arg(updated).arg(removed),
        8000);
}

void MainWindow::onScanLibrary() {
    onLibrarySettings();
}

void MainWindow::onLibrarySettings() {
    LibrarySettingsDialog dialog(library_, this);
    dialog.exec();
    library_model_->onLibraryChanged();
}

void MainWindow::onForceScanAll() {
    if (!library_) return;
    // The library drops a re-tag while a scan or another re-tag runs: say so
    // instead of announcing work that never starts.
    if (!library_->isOpen() || library_->isScanning()) {
        statusBar()->showMessage(QStringLiteral("Cannot re-read tags now — a library scan is running or the library "
                                                "is not open"),
                                 5000);
        return;
    }
    library_->startRetagAll();
    statusBar()->showMessage(QStringLiteral("Re-reading all tags from disk..."), 5000);
}

}  // namespace qln
