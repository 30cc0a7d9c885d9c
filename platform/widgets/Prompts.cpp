/*
 * Answers the program's prompts with Qt's own dialogs, and lets another implementation take their
 * place. Callers go through current(), which picks the installed object or a built-in one; the
 * virtual methods then forward to Qt's static functions, except that message boxes share one
 * helper and the modeless file dialog is built by hand. The installed pointer is plain shared
 * state without a lock.
 */
#include "platform/widgets/Prompts.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>

namespace qln {

namespace {
// Null while the built-in dialogs are in use. Not owned, so whoever installs an object must keep
// it alive until it is replaced.
Prompts* installed = nullptr;

// Builds the box by hand, since Qt's static message functions offer no way to set the text format.
QMessageBox::StandardButton showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    QMessageBox box(icon, title, text, buttons, parent);
    // Qt's default format guesses, and would render a file name that looks like HTML as rich text.
    box.setTextFormat(Qt::PlainText);
    // NoButton matches no button in the box, which leaves the choice of default to Qt.
    box.setDefaultButton(defaultButton);
    // An exec() that ends without a button's result counts as Cancel, even when `buttons` does not
    // include it, so a caller that tests for Yes takes it as a refusal.
    if (box.exec() == -1) return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}
}  // namespace

Prompts::~Prompts() = default;

Prompts& Prompts::current() {
    // Built on the first call and kept, so the reference stays valid while nothing is installed.
    static Prompts qtDialogs;
    return installed ? *installed : qtDialogs;
}

// Passing the returned pointer back to install() undoes the change. It is null when the default
// was in use, and null restores just that, so replacements can be nested.
Prompts* Prompts::install(Prompts* prompts) {
    Prompts* previous = installed;
    installed = prompts;
    return previous;
}

QString Prompts::openFileName(QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

void Prompts::openFileNameModeless(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter, std::function<void(const QString&)> chosen) {
    auto* dialog = new QFileDialog(parent, title, dir, filter);
    // No caller holds the dialog, so closing it has to free it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // The signal comes only when a file is accepted, which is why a cancel calls nothing. The
    // connection owns `chosen` and goes with the dialog, so whatever the callback captures must
    // live that long.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen = std::move(chosen)](const QString& file) {
                         // An empty std::function would throw when called.
                         if (chosen) chosen(file);
                     });
    dialog->show();
}

QStringList Prompts::openFileNames(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, dir, filter);
}

QString Prompts::saveFileName(QWidget* parent, const QString& title, const QString& dir,
                              const QString& filter, QString* selectedFilter) {
    return QFileDialog::getSaveFileName(parent, title, dir, filter, selectedFilter);
}

QString Prompts::existingDirectory(QWidget* parent, const QString& title, const QString& dir,
                                   QFileDialog::Options options) {
    return QFileDialog::getExistingDirectory(parent, title, dir, options);
}

QString Prompts::text(QWidget* parent, const QString& title, const QString& label,
                      const QString& value, bool* ok) {
    return QInputDialog::getText(parent, title, label, QLineEdit::Normal, value, ok);
}

int Prompts::integer(QWidget* parent, const QString& title, const QString& label, int value,
                     int min, int max, int step, bool* ok) {
    return QInputDialog::getInt(parent, title, label, value, min, max, step, ok);
}

double Prompts::real(QWidget* parent, const QString& title, const QString& label, double value,
                     double min, double max, int decimals, double step, bool* ok) {
    // Qt takes the step after the window flags, so default flags are passed to reach it.
    return QInputDialog::getDouble(parent, title, label, value, min, max, decimals, ok,
                                   Qt::WindowFlags(), step);
}

QString Prompts::item(QWidget* parent, const QString& title, const QString& label,
                      const QStringList& items, int current, bool editable, bool* ok) {
    return QInputDialog::getItem(parent, title, label, items, current, editable, ok);
}

QColor Prompts::color(QWidget* parent, const QColor& initial, const QString& title) {
    // Qt takes the initial colour before the parent, the reverse of this method's order.
    return QColorDialog::getColor(initial, parent, title);
}

QMessageBox::StandardButton Prompts::question(QWidget* parent, const QString& title,
                                              const QString& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton) {
    // The result may be Cancel as well as one of `buttons`; see showMessage().
    return showMessage(parent, QMessageBox::Question, title, text, buttons, defaultButton);
}

void Prompts::information(QWidget* parent, const QString& title, const QString& text) {
    // Ok is the only button, so the result says nothing and is dropped.
    showMessage(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void Prompts::warning(QWidget* parent, const QString& title, const QString& text) {
    showMessage(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void Prompts::critical(QWidget* parent, const QString& title, const QString& text) {
    showMessage(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

}  // namespace qln
