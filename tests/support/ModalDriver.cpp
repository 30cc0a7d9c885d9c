#include "support/ModalDriver.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QtTest>

namespace qln::test {

ModalDriver::ModalDriver(const QString& entry) : entry_(entry) {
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
        timer_.stop();
        done_ = true;
        title_ = dialog->windowTitle();
        act_(dialog);
        return;
    }
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible()) return;
    timer_.stop();
    done_ = true;
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        offered_ << action->text();
        if (!action->isEnabled()) disabled_ << action->text();
        if (action->isChecked()) checked_ << action->text();
        if (!entry_.isEmpty() && action->text() == entry_) chosen = action;
    }
    if (!chosen) {
        menu->close();
        return;
    }
    // Through the menu's own keyboard handling, so exec() returns the entry.
    menu->setActiveAction(chosen);
    QTest::keyClick(menu, Qt::Key_Return);
}

}  // namespace qln::test
