/*
 * Builds the URL dialog and maintains its history. The constructor lays out an editable combo box
 * and fills it from the stored list. OK runs onOk(), which checks the text, puts it at the front
 * of the history and then closes the dialog as accepted; Cancel leaves the history as it was. The
 * list is read from the settings again for each change, so the dialog holds no second copy.
 */
#include "browser/widgets/OpenUrlDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "library/MediaLibrary.h"
#include "platform/widgets/Prompts.h"

namespace qln {

OpenUrlDialog::OpenUrlDialog(MediaLibrary* mediaLibrary, QWidget* parent)
    : QDialog(parent), library(mediaLibrary), urlCombo(new QComboBox(this)), urlEdit(nullptr) {
    setWindowTitle("Open Stream URL");
    setMinimumWidth(450);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Stream URL:", this));

    urlCombo->setObjectName("urlCombo");
    urlCombo->setEditable(true);
    // Without NoInsert, pressing Enter would add the typed text to the drop-down list even if
    // onOk() rejects it.
    urlCombo->setInsertPolicy(QComboBox::NoInsert);
    urlCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A combo box has a line edit only while it is editable, so this must follow
    // setEditable(true).
    urlEdit = urlCombo->lineEdit();
    urlEdit->setObjectName("urlEdit");
    urlEdit->setPlaceholderText("http://host:port/mount");
    layout->addWidget(urlCombo);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &OpenUrlDialog::onOk);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(urlCombo, &QComboBox::activated, this, &OpenUrlDialog::onHistorySelected);

    if (library) {
        const QStringList history = readHistory();
        for (const QString& entry : history) urlCombo->addItem(entry);
        if (!history.isEmpty()) urlCombo->setCurrentIndex(0);
    }
}

QString OpenUrlDialog::url() const {
    return urlEdit->text().trimmed();
}

void OpenUrlDialog::onHistorySelected(int index) {
    if (index < 0) return;
    urlEdit->setText(urlCombo->itemText(index));
}

void OpenUrlDialog::onOk() {
    const QString text = url();
    if (text.isEmpty()) {
        Prompts::current().warning(this, "Error", "Please enter a stream URL.");
        return;
    }
    if (!text.startsWith("http://") && !text.startsWith("https://")) {
        Prompts::current().warning(this, "Error", "URL must start with http:// or https://");
        return;
    }
    record(text);
    accept();
}

// Needs a library: both callers test the pointer first. Blank lines are dropped, so empty stored
// text gives an empty list.
QStringList OpenUrlDialog::readHistory() const {
    const QString stored = QString::fromStdString(library->getSetting(kHistoryKey, ""));
    return stored.split('\n', Qt::SkipEmptyParts);
}

void OpenUrlDialog::record(const QString& accepted) {
    if (!library) return;
    QStringList history = readHistory();
    // Removing before prepending moves a repeated URL instead of listing it twice: with a, b, c
    // stored, accepting b stores b, a, c.
    history.removeAll(accepted);
    history.prepend(accepted);
    while (history.size() > kMaxHistory) history.removeLast();
    library->setSetting(kHistoryKey, history.join('\n').toStdString());
}

}  // namespace qln
