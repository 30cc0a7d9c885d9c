#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include "platform/DesktopLauncher.h"
#include "platform/widgets/Prompts.h"

namespace qln::test {

// Answers the program's prompts from a script and records every one asked.
// Installed for its lifetime; the previous implementation comes back after.
//
// Answers are taken in order by the prompts that need one (file, folder,
// text, number, item, colour, question): a QString, a QStringList, an int, a
// double, a QColor or a QMessageBox::StandardButton. cancel() queues a
// cancelled prompt; a prompt asked with the script empty is cancelled too
// (a question answers No). Message boxes only record.
class ScriptedPrompts : public Prompts {
public:
    struct Call {
        QString kind;  // "open", "openModeless", "openMany", "save", "dir", "text", "int", "double",
                       // "item", "color", "question", "information", "warning", "critical"
        QString title;
        QString text;     // the label, message or filter
        int options = 0;  // a folder dialog's QFileDialog::Options
        QString dir;      // the folder or file a file or folder dialog proposes
    };

    ScriptedPrompts();
    ~ScriptedPrompts() override;

    void answer(const QVariant& value) { answers_.append(value); }
    void cancel() { answers_.append(QVariant()); }
    int pending() const { return int(answers_.size()); }

    const QList<Call>& calls() const { return calls_; }
    // The kinds asked so far, in order.
    QStringList kinds() const;
    // The folders or files proposed by the dialogs of one kind, in order.
    QStringList dirs(const QString& kind) const;
    void clear() { calls_.clear(); }

    QString openFileName(QWidget*, const QString& title, const QString& dir, const QString& filter) override;
    // Answers at once: a non-cancelled answer reaches `chosen` before this returns.
    void openFileNameModeless(QWidget*, const QString& title, const QString& dir, const QString& filter,
                              std::function<void(const QString&)> chosen) override;
    QStringList openFileNames(QWidget*, const QString& title, const QString& dir, const QString& filter) override;
    QString saveFileName(QWidget*, const QString& title, const QString& dir, const QString& filter,
                         QString* selectedFilter) override;
    QString existingDirectory(QWidget*, const QString& title, const QString& dir,
                              QFileDialog::Options options = QFileDialog::ShowDirsOnly) override;
    QString text(QWidget*, const QString& title, const QString& label, const QString& value, bool* ok) override;
    int integer(QWidget*, const QString& title, const QString& label, int value, int min, int max, int step,
                bool* ok) override;
    double real(QWidget*, const QString& title, const QString& label, double value, double min, double max,
                int decimals, double step, bool* ok) override;
    QString item(QWidget*, const QString& title, const QString& label, const QStringList& items, int current,
                 bool editable, bool* ok) override;
    QColor color(QWidget*, const QColor& initial, const QString& title) override;
    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override;
    void information(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    void critical(QWidget*, const QString& title, const QString& text) override;

private:
    QVariant next(const QString& kind, const QString& title, const QString& text, bool* ok);

    QList<QVariant> answers_;
    QList<Call> calls_;
    Prompts* previous_;
};

// Records what the program hands to the desktop instead of starting anything.
class RecordingLauncher : public DesktopLauncher {
public:
    RecordingLauncher();
    ~RecordingLauncher() override;

    bool openUrl(const QUrl& url) override;
    bool revealFile(const QString& path) override;

    QList<QUrl> opened;
    QStringList revealed;
    // False: every hand-off fails, as on a desktop with nothing to open it.
    bool accepts = true;

private:
    DesktopLauncher* previous_;
};

}  // namespace qln::test
