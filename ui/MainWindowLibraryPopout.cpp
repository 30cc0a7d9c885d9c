// MainWindow: the library browser popped out of the centre tabs into the
// floating "Media Library" window, and back as the first tab.
#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QTabWidget>

#include "tools/LibraryBrowserWidget.h"
#include "ui/MainWindow.h"

namespace qln {

// Moves the single library browser widget between the centre tabs and a floating dock. The menu
// entry and the browser's own request share one toggle, while closing the dock takes a separate
// path back. Both end in setLibraryPoppedOut, which relies on its callers for the null checks, and
// then save the layout. The popped-out flag tells a user's close from a hide made by the code.
void MainWindow::buildLibraryPopoutEntry() {
    QMenu* view = menu(Menu::View);
    popout_library_action_ = new QAction(QStringLiteral("&Popout Library"), view);
    popout_library_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    popout_library_action_->setCheckable(true);
    view->insertAction(media_browser_action_, popout_library_action_);
    connect(popout_library_action_, &QAction::triggered, this, &MainWindow::onToggleLibraryPopout);
}

void MainWindow::connectLibraryPopout() {
    connect(library_dock_, &QDockWidget::visibilityChanged, this, [this](bool visible) {
        if (!visible && library_popped_out_) onLibraryDockClosed();
    });
    if (library_browser_)
        connect(library_browser_, &LibraryBrowserWidget::popoutToggleRequested, this,
                &MainWindow::onToggleLibraryPopout);
}

void MainWindow::onToggleLibraryPopout() {
    if (!library_browser_ || !library_dock_ || !center_tabs_) return;
    setLibraryPoppedOut(!library_popped_out_);
    saveLayout();
}

void MainWindow::onLibraryDockClosed() {
    if (!library_popped_out_ || !library_browser_ || !center_tabs_) return;
    setLibraryPoppedOut(false);
    saveLayout();
}

void MainWindow::setLibraryPoppedOut(bool popped) {
    if (popped) {
        const int tab = center_tabs_->indexOf(library_browser_);
        if (tab >= 0) center_tabs_->removeTab(tab);
        library_dock_->setWidget(library_browser_);
        library_dock_->setFloating(true);
        // Changing window flags hides a widget, so show() has to come after this.
        library_dock_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint |
                                      Qt::WindowCloseButtonHint);
        library_dock_->resize(600, 500);
        library_dock_->show();
        // A tab page that was not in front is explicitly hidden, and showing the dock alone would
        // not reveal it.
        library_browser_->show();
        // Set last: a hide reported during the steps above still finds the flag false and is not
        // taken for a close.
        library_popped_out_ = true;
    } else {
        dockLibraryBack();
    }
    library_browser_->setPoppedOut(popped);
    // setChecked emits toggled, not triggered, so this cannot start another toggle.
    if (popout_library_action_) popout_library_action_->setChecked(popped);
}

void MainWindow::dockLibraryBack() {
    // Cleared first: hiding the dock below reports it closed, which must not
    // bring the library back a second time.
    library_popped_out_ = false;
    if (library_dock_) {
        if (library_dock_->widget() == library_browser_) library_dock_->setWidget(nullptr);
        library_dock_->hide();
    }
    // Inserts only when the browser is not already a page, so a repeated call just selects it.
    if (center_tabs_->indexOf(library_browser_) < 0)
        center_tabs_->insertTab(0, library_browser_, QIcon(":/icons/folder.svg"), QStringLiteral("Library"));
    center_tabs_->setCurrentWidget(library_browser_);
}

}  // namespace qln
