#pragma once

#include <QColor>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace qln {

// Every modal question the program asks the user (file, folder, text, number,
// item, colour, yes/no and message boxes) goes through this one interface, so
// slots and dialogs can be driven without a person: tests install a scripted
// implementation that answers and records. The default opens Qt's dialogs.
//
// GUI thread only. The arguments mirror Qt's static dialog functions; `ok` is
// set false when the user cancels.
class Prompts {
public:
    virtual ~Prompts();

    // The implementation in use: the installed one, else Qt's dialogs.
    static Prompts& current();
    // Installs `prompts` (not owned; nullptr restores the default). Returns the
    // one it replaces.
    static Prompts* install(Prompts* prompts);

    virtual QString openFileName(QWidget* parent, const QString& title, const QString& dir,
                                 const QString& filter);
    // Does not block: the file dialog (a child of `parent`, deleted when it
    // closes) calls `chosen` with the file the user accepts; a cancel calls
    // nothing.
    virtual void openFileNameModeless(QWidget* parent, const QString& title, const QString& dir,
                                      const QString& filter, std::function<void(const QString&)> chosen);
    virtual QStringList openFileNames(QWidget* parent, const QString& title, const QString& dir,
                                      const QString& filter);
    // `selectedFilter` receives the filter the user picked, when given.
    virtual QString saveFileName(QWidget* parent, const QString& title, const QString& dir,
                                 const QString& filter, QString* selectedFilter = nullptr);
    // `options` as QFileDialog takes them; folders only unless told otherwise.
    virtual QString existingDirectory(QWidget* parent, const QString& title, const QString& dir,
                                      QFileDialog::Options options = QFileDialog::ShowDirsOnly);

    virtual QString text(QWidget* parent, const QString& title, const QString& label,
                         const QString& value, bool* ok);
    virtual int integer(QWidget* parent, const QString& title, const QString& label, int value,
                        int min, int max, int step, bool* ok);
    virtual double real(QWidget* parent, const QString& title, const QString& label, double value,
                        double min, double max, int decimals, double step, bool* ok);
    virtual QString item(QWidget* parent, const QString& title, const QString& label,
                         const QStringList& items, int current, bool editable, bool* ok);
    // An invalid colour when cancelled.
    virtual QColor color(QWidget* parent, const QColor& initial, const QString& title);

    virtual QMessageBox::StandardButton question(
        QWidget* parent, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // Message boxes show their text as plain text: what they report (file,
    // folder and category names) comes from outside and is never markup.
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    virtual void critical(QWidget* parent, const QString& title, const QString& text);
};

}  // namespace qln
