// MainWindow: the Broadcaster and Scheduler menus, the on-air status and
// its relays, and the hand-over of each new track to the on-air side.
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QStatusBar>

#include "audio/PlayerEngine.h"
#include "broadcast/widgets/BroadcasterSettingsDialog.h"
#include "broadcast/widgets/CartWallWidget.h"
#include "broadcast/EventScheduler.h"
#include "broadcast/MetadataSocket.h"
#include "broadcast/NowPlayingHandoff.h"
#include "broadcast/widgets/OnAirIndicator.h"
#include "broadcast/OnAirState.h"
#include "broadcast/ScheduledEvent.h"
#include "broadcast/widgets/SchedulerDialog.h"
#include "ui/MainWindow.h"

namespace qln {

void MainWindow::buildBroadcastMenus() {
    QMenu* scheduler = menu(Menu::Scheduler);
    // Kept as a member because the handlers in connectScheduler set its mark. This menu must
    // therefore exist before the scheduler first starts or stops.
    scheduler_action_ = scheduler->addAction(QStringLiteral("&Enable Scheduler"));
    scheduler_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    scheduler_action_->setCheckable(true);
    connect(scheduler_action_, &QAction::triggered, this, &MainWindow::onToggleScheduler);
    QAction* events = scheduler->addAction(QStringLiteral("&Event Schedule..."));
    events->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K));
    connect(events, &QAction::triggered, this, &MainWindow::onSchedulerDialog);

    QMenu* broadcaster = menu(Menu::Broadcaster);
    on_air_action_ = broadcaster->addAction(QStringLiteral("Go &On-Air"));
    on_air_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    on_air_action_->setCheckable(true);
    // Bound to triggered, which setChecked() doesn't emit, so the slots can correct the mark
    // without calling themselves again.
    connect(on_air_action_, &QAction::triggered, this, &MainWindow::onToggleBroadcaster);
    broadcaster->addSeparator();
    QAction* settings = broadcaster->addAction(QStringLiteral("Broadcaster &Settings..."));
    connect(settings, &QAction::triggered, this, &MainWindow::onBroadcasterSettings);
}

void MainWindow::connectCartWall() {
    connect(cart_wall_widget_, &CartWallWidget::addCartToPlaylistRequested, this, &MainWindow::addCartToPlaylist);
    // The dialog opens as it always does; the hint says what to enter in it.
    connect(
        cart_wall_widget_, &CartWallWidget::scheduleCartRequested, this,
        [this](int, const QString& filePath, const QString& label) {
            // The hint is shown first because onSchedulerDialog blocks until the dialog closes.
            // Both values go into one arg() call, so a "%2" inside a cart's label is not replaced
            // by the path.
            statusBar()->showMessage(
                QStringLiteral("Scheduler: create event for cart \"%1\" — set Playlist to: %2").arg(label, filePath),
                8000);
            onSchedulerDialog();
        });
    connect(cart_wall_widget_, &CartWallWidget::loadPlaylistToSlotRequested, this,
            &MainWindow::onLoadPlaylistToCartSlot);
}

// Relays on-air and metadata socket events to the status bar. Only the status change has a slot of
// its own, since it also updates the indicator and the menu mark.
void MainWindow::connectBroadcast() {
    connect(on_air_state_, &OnAirState::statusChanged, this, &MainWindow::onOnAirStatusChanged);
    connect(on_air_state_, &OnAirState::metadataPushed, this,
            [this](const QString& title) { statusBar()->showMessage(QStringLiteral("Metadata pushed: ") + title, 3000); });
    connect(on_air_state_, &OnAirState::errorOccurred, this, [this](const QString& message) {
        statusBar()->showMessage(QStringLiteral("Broadcaster: ") + message, 5000);
    });
    connect(metadata_socket_, &MetadataSocket::connected, this,
            [this] { statusBar()->showMessage(QStringLiteral("TCP metadata socket connected"), 3000); });
    connect(metadata_socket_, &MetadataSocket::metadataSent, this, [this](const QString& formatted) {
        statusBar()->showMessage(QStringLiteral("TCP metadata sent: ") + formatted, 2000);
    });
}

void MainWindow::connectScheduler() {
    connect(scheduler_, &EventScheduler::playlistChangeRequested, this, &MainWindow::loadScheduledPlaylist);
    connect(scheduler_, &EventScheduler::eventTriggered, this, [this](const ScheduledEvent& evt) {
        statusBar()->showMessage(QStringLiteral("Scheduler: ") + evt.name + QStringLiteral(" started"), 5000);
    });
    // The marks show what runs, whoever started or stopped it.
    connect(scheduler_, &EventScheduler::schedulerStarted, this, [this] { scheduler_action_->setChecked(true); });
    connect(scheduler_, &EventScheduler::schedulerStopped, this, [this] { scheduler_action_->setChecked(false); });
}

// The on-air status decides the direction, not the menu's mark, which Qt has already flipped by
// the time this runs. Connecting and ConnectionLost count as on, so a click in either state stops
// the broadcast.
void MainWindow::onToggleBroadcaster() {
    if (!on_air_state_) return;
    if (on_air_state_->status() == OnAirStatus::Off) {
        // Set before applySettings, which is handed this same configuration.
        broadcaster_config_.enabled = true;
        on_air_state_->applySettings(broadcaster_config_);
    } else {
        on_air_state_->stop();
        // Keeps the stored configuration in step, so the settings dialog opens next time with
        // broadcasting disabled.
        broadcaster_config_.enabled = false;
    }
    // Sets the mark from the resulting status: if the status is still Off after applySettings, the
    // tick from the click is removed.
    on_air_action_->setChecked(on_air_state_->status() != OnAirStatus::Off);
}

void MainWindow::onBroadcasterSettings() {
    BroadcasterSettingsDialog dialog(broadcaster_link_, broadcaster_config_, this);
    connect(&dialog, &BroadcasterSettingsDialog::configApplied, this, [this](const BroadcasterConfig& cfg) {
        // Kept as well as applied, because the next Go On-Air and the next opening of the dialog
        // both start from this copy.
        broadcaster_config_ = cfg;
        on_air_state_->applySettings(broadcaster_config_);
        statusBar()->showMessage(QStringLiteral("Broadcaster settings saved"), 3000);
    });
    dialog.exec();
}

void MainWindow::onOnAirStatusChanged(OnAirStatus status) {
    if (on_air_indicator_) on_air_indicator_->setStatus(status);
    // A lost connection keeps the tick, matching onToggleBroadcaster, where the next click then
    // stops the broadcast.
    if (on_air_action_) on_air_action_->setChecked(status != OnAirStatus::Off);
    switch (status) {
    case OnAirStatus::Off: statusBar()->showMessage(QStringLiteral("Off Air"), 3000); break;
    // Connecting has no timeout, so its text remains until a later message, normally that of the
    // next status, takes its place.
    case OnAirStatus::Connecting: statusBar()->showMessage(QStringLiteral("Connecting to encoder...")); break;
    case OnAirStatus::OnAir: statusBar()->showMessage(QStringLiteral("ON AIR — Connected to encoder"), 5000); break;
    case OnAirStatus::ConnectionLost: statusBar()->showMessage(QStringLiteral("Encoder connection lost"), 5000); break;
    }
}

void MainWindow::onToggleScheduler() {
    if (scheduler_->running()) {
        scheduler_->stop();
        statusBar()->showMessage(QStringLiteral("Scheduler stopped"), 3000);
    } else {
        scheduler_->start();
        statusBar()->showMessage(QStringLiteral("Scheduler started"), 3000);
    }
    // Reads the state back after the call, so the mark follows what the scheduler reports and not
    // what the click asked for.
    scheduler_action_->setChecked(scheduler_->running());
}

void MainWindow::onSchedulerDialog() {
    SchedulerDialog dialog(scheduler_, this);
    dialog.exec();
}

// Hands a new track to the on-air side in every status but Off, so changes during Connecting or
// ConnectionLost are passed on too.
void MainWindow::pushNowPlayingToOnAir(const QString& title, const QString& artist) {
    // While broadcasting is off neither the now-playing files nor the
    // metadata socket nor the encoder hear of the track. The album is the
    // file's tag: a file's path must never reach listeners.
    if (!on_air_state_ || !engine_ || on_air_state_->status() == OnAirStatus::Off) return;
    // The engine is passed by reference, which is why the null test above must come first.
    on_air_state_->onTrackChanged(nowPlayingHandoff(title, artist, *engine_));
}

}  // namespace qln
