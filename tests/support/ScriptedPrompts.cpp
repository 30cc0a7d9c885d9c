/*
 * Plays the user for the program's dialogs: a prompt that needs an answer goes through next(),
 * which logs the call and takes the oldest queued value, and the override converts that value to
 * its own return type. Constructors install the object and keep the one it displaced; destructors
 * put that one back, so nested instances must go in reverse order. The launcher is installed the
 * same way and logs desktop hand-offs.
 */
#include "support/ScriptedPrompts.h"

namespace qln::test {

ScriptedPrompts::ScriptedPrompts() : previous_(Prompts::install(this)) {}

ScriptedPrompts::~ScriptedPrompts() {
    Prompts::install(previous_);
}

QStringList ScriptedPrompts::kinds() const {
    QStringList out;
    for (const Call& c : calls_) out << c.kind;
    return out;
}

QStringList ScriptedPrompts::dirs(const QString& kind) const {
    QStringList out;
    for (const Call& c : calls_)
        if (c.kind == kind) out << c.dir;
    return out;
}

// An invalid QVariant stands for cancelled, whether it was queued or the queue ran dry. With "a"
// and then a cancel queued, three prompts get "a", invalid, invalid, and ok is true, false, false.
QVariant ScriptedPrompts::next(const QString& kind, const QString& title, const QString& text, bool* ok) {
    calls_.append({kind, title, text});
    const QVariant value = answers_.isEmpty() ? QVariant() : answers_.takeFirst();
    if (ok) *ok = value.isValid();
    return value;
}

QString ScriptedPrompts::openFileName(QWidget*, const QString& title, const QString&, const QString& filter) {
    return next("open", title, filter, nullptr).toString();
}

void ScriptedPrompts::openFileNameModeless(QWidget*, const QString& title, const QString&, const QString& filter,
                                           std::function<void(const QString&)> chosen) {
    bool ok = false;
    const QString path = next("openModeless", title, filter, &ok).toString();
    // A cancelled prompt never reaches the callback.
    if (ok && chosen) chosen(path);
}

QStringList ScriptedPrompts::openFileNames(QWidget*, const QString& title, const QString&, const QString& filter) {
    return next("openMany", title, filter, nullptr).toStringList();
}

QString ScriptedPrompts::saveFileName(QWidget*, const QString& title, const QString& dir, const QString& filter,
                                      QString* selectedFilter) {
    const QString path = next("save", title, filter, nullptr).toString();
    // next() has just appended this call, so last() is the right entry to complete.
    calls_.last().dir = dir;
    // An empty path, as after a cancel, leaves the caller's filter untouched.
    if (selectedFilter && !path.isEmpty()) *selectedFilter = QString();
    return path;
}

QString ScriptedPrompts::existingDirectory(QWidget*, const QString& title, const QString& dir,
                                           QFileDialog::Options options) {
    const QString folder = next("dir", title, QString(), nullptr).toString();
    calls_.last().options = int(options);
    calls_.last().dir = dir;
    return folder;
}

QString ScriptedPrompts::text(QWidget*, const QString& title, const QString& label, const QString&, bool* ok) {
    return next("text", title, label, ok).toString();
}

int ScriptedPrompts::integer(QWidget*, const QString& title, const QString& label, int value, int, int, int, bool* ok) {
    const QVariant v = next("int", title, label, ok);
    // A cancel hands back the caller's starting value. The range is not applied: a scripted 500
    // returns 500 even if the maximum is 100.
    return v.isValid() ? v.toInt() : value;
}

double ScriptedPrompts::real(QWidget*, const QString& title, const QString& label, double value, double, double, int,
                             double, bool* ok) {
    const QVariant v = next("double", title, label, ok);
    return v.isValid() ? v.toDouble() : value;
}

QString ScriptedPrompts::item(QWidget*, const QString& title, const QString& label, const QStringList&, int, bool,
                              bool* ok) {
    return next("item", title, label, ok).toString();
}

QColor ScriptedPrompts::color(QWidget*, const QColor&, const QString& title) {
    const QVariant v = next("color", title, QString(), nullptr);
    return v.isValid() ? v.value<QColor>() : QColor();
}

QMessageBox::StandardButton ScriptedPrompts::question(QWidget*, const QString& title, const QString& text,
                                                      QMessageBox::StandardButtons, QMessageBox::StandardButton) {
    const QVariant v = next("question", title, text, nullptr);
    // The button is read back as an int. A cancel gives No whatever default button the caller
    // named.
    return v.isValid() ? QMessageBox::StandardButton(v.toInt()) : QMessageBox::No;
}

void ScriptedPrompts::information(QWidget*, const QString& title, const QString& text) {
    // Message boxes take nothing from the queue, so one shown between two questions does not shift
    // their answers.
    calls_.append({"information", title, text});
}

void ScriptedPrompts::warning(QWidget*, const QString& title, const QString& text) {
    calls_.append({"warning", title, text});
}

void ScriptedPrompts::critical(QWidget*, const QString& title, const QString& text) {
    calls_.append({"critical", title, text});
}

RecordingLauncher::RecordingLauncher() : previous_(DesktopLauncher::install(this)) {}

RecordingLauncher::~RecordingLauncher() {
    DesktopLauncher::install(previous_);
}

bool RecordingLauncher::openUrl(const QUrl& url) {
    opened.append(url);
    // The URL is logged before this test, so refused ones are in opened too. An invalid URL fails
    // even while accepts is true.
    return accepts && url.isValid();
}

bool RecordingLauncher::revealFile(const QString& path) {
    revealed.append(path);
    return accepts;
}

}  // namespace qln::test
