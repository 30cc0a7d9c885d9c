#pragma once

#include <QStringList>
#include <QTimer>

#include <functional>

class QDialog;

namespace qln::test {

// Answers the next popup menu or modal dialog that the code under test opens
// and runs in a nested event loop (QMenu::exec, QDialog::exec). A zero-delay
// timer looks for it on each pass of that loop, so nothing depends on time.
// Acts once; the destructor stops looking, so a driver whose prompt never came
// cannot catch a later one.
//
//   ModalDriver menu("Jingle");          // chooses "Jingle" from the next menu
//   ModalDriver sub(QStringList{"Colour", "Red"});  // "Red" in the "Colour" submenu
//   ModalDriver form([](QDialog* d) { ...; d->accept(); });
class ModalDriver {
public:
    using DialogAction = std::function<void(QDialog*)>;

    // Chooses the entry `entry` of the next popup menu as the user would (it
    // becomes the menu's result); an empty or unknown entry closes the menu
    // with nothing chosen.
    explicit ModalDriver(const QString& entry);
    // Opens the submenus named by all but the last entry of `path`, in turn,
    // and chooses its last entry there; an empty or unknown entry on the way
    // closes the whole menu with nothing chosen.
    explicit ModalDriver(const QStringList& path);
    // Runs `act` on the next modal dialog; it should accept or reject it.
    explicit ModalDriver(DialogAction act);
    ~ModalDriver();

    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    // Whether the menu or dialog came.
    bool done() const { return done_; }
    // The menu's entries (separators left out), or the dialog's title.
    const QStringList& offered() const { return offered_; }
    // Each menu walked through, the top one first.
    struct Menu {
        QStringList entries;   // separators left out
        QStringList disabled;  // those of them that are disabled
        QStringList checked;   // and those that are checked
    };
    const QList<Menu>& menus() const { return menus_; }
    const QString& title() const { return title_; }
    // The top menu's entries that were offered disabled, and those ticked.
    const QStringList& disabled() const { return disabled_; }
    const QStringList& checked() const { return checked_; }

private:
    void poll();

    QStringList path_;
    DialogAction act_;
    QTimer timer_;
    bool done_ = false;
    QStringList offered_;
    QStringList disabled_;
    QStringList checked_;
    QList<Menu> menus_;
    QString title_;
};

}  // namespace qln::test
