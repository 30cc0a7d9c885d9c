/*
 * Operates a modal dialog or a popup menu while the code under test is blocked in its exec(). A
 * zero-interval timer keeps firing in that nested event loop, so the driver must exist before the
 * blocking call. poll() either hands the dialog to the action or goes one menu level deeper per
 * pass, recording each menu's entries.
 */
#include "support/ModalDriver.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QtTest>

namespace qln::test {

ModalDriver::ModalDriver(const QString& entry) : ModalDriver(QStringList{entry}) {}

ModalDriver::ModalDriver(const QStringList& path) : path_(path) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
}

ModalDriver::ModalDriver(DialogAction act) : act_(std::move(act)) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
}

ModalDriver::~ModalDriver() {
    timer_.stop();
}

void ModalDriver::poll() {
    if (act_) {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before the action runs: if that spins an event loop, poll() must not enter
        // again.
        timer_.stop();
        done_ = true;
        title_ = dialog->windowTitle();
        act_(dialog);
        return;
    }
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible()) return;
    // Menus recorded so far give the depth. For the path A, B the first pass looks for A at level
    // 0, the next for B at level 1.
    const int level = int(menus_.size());
    if (level > 0 && menu->menuAction()->text() != path_.value(level - 1)) return;  // the submenu is not up yet
    Menu seen;
    // Empty when the path has no entry here; nothing is then chosen, and the menu is recorded and
    // closed.
    const QString wanted = path_.value(level);
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        seen.entries << action->text();
        if (!action->isEnabled()) seen.disabled << action->text();
        if (action->isChecked()) seen.checked << action->text();
        if (!wanted.isEmpty() && action->text() == wanted) chosen = action;
    }
    menus_ << seen;
    if (level == 0) {
        offered_ = seen.entries;
        disabled_ = seen.disabled;
        checked_ = seen.checked;
    }
    const bool last = level + 1 >= path_.size();
    // The entry is absent, or has no submenu though the path goes on. Closing every popup lets the
    // blocked exec() return.
    if (!chosen || (!last && !chosen->menu())) {
        timer_.stop();
        done_ = true;
        while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        return;
    }
    // Through the menu's own keyboard handling, so exec() returns the entry.
    menu->setActiveAction(chosen);
    if (!last) {
        QTest::keyClick(menu, Qt::Key_Right);  // opens the submenu; the next pass goes on there
        return;
    }
    // Stopped before the key press, since the triggered entry may open a menu or dialog with its
    // own event loop.
    timer_.stop();
    done_ = true;
    QTest::keyClick(menu, Qt::Key_Return);
}

}  // namespace qln::test
