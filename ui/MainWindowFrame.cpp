// MainWindow: the theme, the status bar and the close handler.
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QStatusBar>

#include <cstdio>

#include "audio/PlayerEngine.h"
#include "broadcast/widgets/BroadcastClock.h"
#include "broadcast/widgets/OnAirIndicator.h"
#include "browser/widgets/StationBrowserWidget.h"
#include "library/MediaLibrary.h"
#include "platform/AppVersion.h"
#include "platform/WorkerPool.h"
#include "tools/TagWriteTask.h"
#include "ui/MainWindow.h"
#include "ui/Theme.h"

namespace qln {

void MainWindow::applyTheme() {
    std::string theme = "Tunvale";
    if (library_) theme = library_->getSetting("interface/theme", "Tunvale");
    // A sheet that cannot be read leaves the current one.
    Theme::apply(theme);
}

void MainWindow::buildStatusBar() {
    auto* corner = new QWidget(this);
    auto* cornerLayout = new QHBoxLayout(corner);
    cornerLayout->setContentsMargins(0, 0, 4, 0);
    cornerLayout->setSpacing(6);
    broadcast_clock_ = new BroadcastClock(corner);
    on_air_indicator_ = new OnAirIndicator(corner);
    cornerLayout->addWidget(broadcast_clock_);
    cornerLayout->addWidget(on_air_indicator_);
    menuBar()->setCornerWidget(corner, Qt::TopRightCorner);
    statusBar()->showMessage(QStringLiteral("Ready — Quillon v") + QString::fromLatin1(kAppVersion));
    buildVideoBufferBar();
}

void MainWindow::reportLibraryState() {
    // The window comes up without its library; the user must see why, and
    // the file is left as it is (the library never recreates it).
    if (!library_ || library_->isOpen()) return;
    const QString reason = QString::fromStdString(library_->lastError());
    const QString path = QString::fromStdString(library_->path());
    std::fprintf(stderr, "[MainWindow] Library not opened (%s): %s\n", path.toUtf8().constData(),
                 reason.toUtf8().constData());
    statusBar()->showMessage(QStringLiteral("Library could not be opened: %1 — %2").arg(path, reason));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->ignore();
        return;
    }
    // An open tag manager asks about its unsaved rows first; Cancel there
    // keeps both windows open.
    if (!closeTagManagers()) {
        event->ignore();
        return;
    }
    closing_ = true;
    writePlayerState();
    saveLayout();
    if (engine_) {
        // Nothing the stopping stream reports may reach the window any more.
        disconnect(engine_, &PlayerEngine::streamStateChanged, this, nullptr);
        engine_->stop();
    }
    removeAudioTap();
    stopVideoAtClose();
    dockCloudBrowserAtClose();
    for (StationBrowserWidget* web : findChildren<StationBrowserWidget*>(Qt::FindDirectChildrenOnly)) web->close();
    // A tag save on the General lane writes into the library, which goes
    // with the window: it stops after the files it is on (files and rows
    // written together) before the pool's bounded wait could give up on it.
    TagWriteTask::stopAll();
    WorkerPool::instance().shutdown();
    closing_ = false;
    QMainWindow::closeEvent(event);
}

}  // namespace qln
