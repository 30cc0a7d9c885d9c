// The player's display modes (full screen, floating window) and its input:
// right-click menu, "Open Video URL" box, keys, mouse, the picture's event
// filter and drag and drop.
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

#include "browser/widgets/VideoPlayerWidget.h"
#include "platform/widgets/Prompts.h"

namespace qln {

// A local file is judged by its last suffix alone, without opening it or testing that it exists:
// "Clip.MP4" gives "mp4" and passes, "clip.mp4.part" gives "part" and does not. Other addresses
// are judged by their scheme only.
bool isAcceptedDropUrl(const QUrl& url) {
    if (url.isLocalFile()) {
        static const QStringList suffixes = {"mp4", "mov", "mkv", "webm", "avi",  "m4v", "m2ts",
                                             "ts",  "flv", "wmv", "mpg",  "mpeg", "mxf", "ogv"};
        return suffixes.contains(QFileInfo(url.toLocalFile()).suffix().trimmed().toLower());
    }
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https" || scheme == "rtmp" || scheme == "rtmps";
}

// window() yields the nearest ancestor that is a window, so it is the player itself only while it
// has been popped out or otherwise has no parent window.
bool VideoPlayerWidget::isOwnWindow() const {
    return window() == this;
}

// Toggles full screen. A popped-out player goes full screen whole, with its controls; a docked one
// sends only its picture, since it is a child inside the host's window.
void VideoPlayerWidget::onFullscreen() {
    if (!isFullscreen) {
        if (isOwnWindow()) {
            showFullScreen();
            if (player->playbackState() == QMediaPlayer::PlayingState) restartHideTimer();
        } else {
            // Only a top-level widget can fill the screen, so the picture leaves the player first.
            // setParent also hides it, which is why the show call has to come after.
            videoWidget->setParent(nullptr);
            videoWidget->setAttribute(Qt::WA_NativeWindow);
            videoWidget->showFullScreen();
            // Its keys reach the player through the event filter.
            videoWidget->activateWindow();
            videoWidget->setFocus(Qt::OtherFocusReason);
        }
        isFullscreen = true;
        fullscreenButton->setIcon(QIcon(":/icons/video_fullscreen_exit.svg"));
        fullscreenButton->setToolTip("Exit Fullscreen  [Esc / F]");
        return;
    }
    // The way back is chosen by where the picture is, not by isOwnWindow(): if it is still a child
    // of the player, the whole window was made full screen; if not, the picture was taken out and
    // must be put back.
    if (videoWidget->parentWidget() == this) {
        controlsHideTimer->stop();
        showControls();
        showNormal();
    } else {
        videoWidget->showNormal();
        videoWidget->setParent(this);
        // Position 0 puts the picture back above the controls bar, and stretch 1 gives it the
        // spare height. It was hidden by setParent, so it needs the show call that follows.
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, videoWidget, 1);
        videoWidget->show();
        // A re-parented child lands on top of its siblings, so without these raises the picture
        // would cover the buffer bar and the message overlay.
        bufferBar->raise();
        overlayLabel->raise();
        // A countdown started in full screen must not run out after the return, so it is stopped
        // before the controls are shown.
        controlsHideTimer->stop();
        showControls();
    }
    isFullscreen = false;
    fullscreenButton->setIcon(QIcon(":/icons/fullscreen.svg"));
    fullscreenButton->setToolTip("Fullscreen  [F]");
}

// onFullscreen is a toggle, so the test is what lets this be called at any time without entering
// full screen by mistake.
void VideoPlayerWidget::leaveFullScreen() {
    if (isFullscreen) onFullscreen();
}

void VideoPlayerWidget::onPopOutClicked() {
    if (isOwnWindow())
        emit requestDockIn();
    else
        emit requestPopOut();
}

// Closing the floating window means docking, not ending the player: the event is refused, so the
// window stays until the host answers requestDockIn by calling dockIn.
void VideoPlayerWidget::closeEvent(QCloseEvent* event) {
    if (isOwnWindow()) {
        event->ignore();
        emit requestDockIn();
        return;
    }
    QWidget::closeEvent(event);
}

// The order matters: setParent(nullptr) resets the window type and hides the widget, so the flags
// are set after it, and show comes after both.
void VideoPlayerWidget::popOut() {
    setParent(nullptr);
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(currentTitle.isEmpty() ? QStringLiteral("Video \u2014 Quillon")
                                          : currentTitle + QStringLiteral(" \u2014 Quillon"));
    resize(960, 540);
    show();
    raise();
    activateWindow();
    // The player's keys work only while it or its picture has the focus, so the new window takes
    // it at once.
    setFocus(Qt::OtherFocusReason);
    popOutButton->setIcon(QIcon(":/icons/video_dockin.svg"));
    popOutButton->setToolTip("Dock back into main window");
}

// Qt::Widget drops the window type given by popOut before the player becomes a child again. Both
// calls hide the widget, hence the show.
void VideoPlayerWidget::dockIn(QWidget* container) {
    setWindowFlags(Qt::Widget);
    setParent(container);
    show();
    popOutButton->setIcon(QIcon(":/icons/video_popout.svg"));
    popOutButton->setToolTip("Pop out to floating window");
}

void VideoPlayerWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Re-parenting a native picture window drops its surface.
    player->setVideoOutput(videoWidget);
}

// The menu is built afresh for each call, so its entries match the state at that moment (Pause or
// Play, dock or pop out). exec runs a nested event loop and returns once the menu has closed.
void VideoPlayerWidget::showContextMenu(const QPoint& globalPos) {
    QMenu menu(this);
    if (isOwnWindow()) {
        QAction* dock = menu.addAction(QString::fromUtf8("\u2b05  Dock Back into Main Window"), this,
                                       &VideoPlayerWidget::onPopOutClicked);
        dock->setToolTip("Return video player to the main window tab");
        menu.addSeparator();
    }
    menu.addAction("Open Video URL...", this, &VideoPlayerWidget::showOpenUrlDialog);
    menu.addSeparator();
    menu.addAction(player->playbackState() == QMediaPlayer::PlayingState ? "Pause" : "Play", this,
                   &VideoPlayerWidget::onPlayPause);
    menu.addAction("Stop", this, &VideoPlayerWidget::stopAndReset);
    menu.addSeparator();
    QAction* full =
        menu.addAction(isFullscreen ? "Exit Fullscreen" : "Fullscreen", this, &VideoPlayerWidget::onFullscreen);
    // Shows the key beside the entry; while the player has the focus, the key itself is handled by
    // handlePlayerKey.
    full->setShortcut(QKeySequence(Qt::Key_F));
    if (!isOwnWindow()) menu.addAction("Pop Out to Floating Window", this, &VideoPlayerWidget::onPopOutClicked);
    menu.addSeparator();
    menu.addAction("Video Color Adjustments...", this, &VideoPlayerWidget::onColorSettings);
    menu.exec(globalPos);
}

void VideoPlayerWidget::contextMenuEvent(QContextMenuEvent* event) {
    showContextMenu(event->globalPos());
}

void VideoPlayerWidget::showOpenUrlDialog() {
    bool ok = false;
    const QString text = Prompts::current().text(
        this, "Open Video URL", "Enter video URL (file, HTTP, HLS, RTMP, YouTube, Vimeo):", QString(), &ok);
    // A cancelled box or one holding only blanks leaves the present source playing.
    if (ok && !text.trimmed().isEmpty()) openUrl(text.trimmed());
}

bool VideoPlayerWidget::isPlayerKey(const QKeyEvent* event) {
    // With Ctrl, Shift, Alt or Meta held the key is not the player's, so Ctrl+F stays free for the
    // host. The keypad flag is let through because arrow keys can carry it.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_F:
        case Qt::Key_F11:
        case Qt::Key_Escape:
        case Qt::Key_Left:
        case Qt::Key_Right:
            return true;
        default:
            return false;
    }
}

// Shared by keyPressEvent and the picture's event filter. True means the key was used up, which
// holds for Escape outside full screen too; for a false result the caller passes the key on.
bool VideoPlayerWidget::handlePlayerKey(QKeyEvent* event) {
    if (!isPlayerKey(event)) return false;
    switch (event->key()) {
        case Qt::Key_Space:
            onPlayPause();
            break;
        case Qt::Key_F:
        case Qt::Key_F11:
            onFullscreen();
            break;
        case Qt::Key_Escape:
            if (isFullscreen) onFullscreen();  // else swallowed
            break;
        case Qt::Key_Left:
            onSkipBack();
            break;
        case Qt::Key_Right:
            onSkipForward();
            break;
        default:
            break;
    }
    event->accept();
    return true;
}

void VideoPlayerWidget::keyPressEvent(QKeyEvent* event) {
    if (!handlePlayerKey(event)) QWidget::keyPressEvent(event);
}

// The host window binds Space and Escape to its own actions; while the
// player has the focus the keys are the player's.
bool VideoPlayerWidget::event(QEvent* event) {
    // Accepting a ShortcutOverride runs no action yet: it tells Qt to deliver the key as an
    // ordinary KeyPress, which then reaches keyPressEvent, instead of firing the host's shortcut.
    if (event->type() == QEvent::ShortcutOverride && isPlayerKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void VideoPlayerWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    QWidget::mouseDoubleClickEvent(event);
    onFullscreen();
}

void VideoPlayerWidget::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    // Outside full screen movement does not touch the controls; in full screen each move starts
    // the hiding countdown again.
    if (!isFullscreen) return;
    restartHideTimer();
    showControls();
}

// Gives the picture the same input as the player around it. Returning true keeps the event from
// the picture; false lets the picture handle it as well.
bool VideoPlayerWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != videoWidget) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonDblClick:
            onFullscreen();
            return true;
        case QEvent::MouseMove:
            if (isFullscreen) {
                restartHideTimer();
                showControls();
            }
            return false;
        case QEvent::DragEnter:
            dragEnterEvent(static_cast<QDragEnterEvent*>(event));
            return true;
        case QEvent::DragMove:
            // The dragged data was examined on entry and is examined again by dropEvent, so moves
            // in between are accepted without a look at it.
            static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
            return true;
        case QEvent::Drop:
            dropEvent(static_cast<QDropEvent*>(event));
            return true;
        case QEvent::ContextMenu:
            showContextMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        // Full screen in the docked mode makes the picture a window of its own,
        // which takes the keys: they work there as on the player.
        case QEvent::ShortcutOverride:
            if (isPlayerKey(static_cast<QKeyEvent*>(event))) {
                event->accept();
                return true;
            }
            return false;
        case QEvent::KeyPress:
            return handlePlayerKey(static_cast<QKeyEvent*>(event));
        default:
            return QWidget::eventFilter(watched, event);
    }
}

// One acceptable address is enough, even among others that are not.
bool VideoPlayerWidget::acceptsDrag(const QMimeData* data) const {
    if (!data || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls())
        if (isAcceptedDropUrl(url)) return true;
    return false;
}

bool VideoPlayerWidget::openDrop(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls()) {
        if (!isAcceptedDropUrl(url)) continue;
        // A local file is passed on as a plain path rather than as a file: address.
        openUrl(url.isLocalFile() ? url.toLocalFile() : url.toString());
        return true;
    }
    return false;
}

void VideoPlayerWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsDrag(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void VideoPlayerWidget::dropEvent(QDropEvent* event) {
    // Accepted before opening: opening a pipe source may block while ffmpeg starts.
    if (!acceptsDrag(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    openDrop(event->mimeData());
}

}  // namespace qln
