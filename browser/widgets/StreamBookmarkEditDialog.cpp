/*
 * Shows a form for adding or editing one stream bookmark. The given record is copied, and a
 * positive id selects edit mode, which fills the fields from that copy. Saving only checks that
 * there is a URL and accepts the dialog; the library is read for the category list and not written
 * here. The caller takes the result from bookmark() and does the storing.
 */
#include "browser/widgets/StreamBookmarkEditDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

#include "browser/widgets/FormRow.h"
#include "library/MediaLibrary.h"
#include "platform/widgets/Prompts.h"

namespace qln {

namespace {

QLineEdit* lineEdit(QWidget* parent, const char* name, const QString& placeholder = QString()) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    // Qt's default cap of 32767 characters would cut a longer stored text on save.
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

// Surrounding white space is dropped and the rest is converted to UTF-8, so a field holding only
// spaces yields an empty string.
std::string trimmedText(const QString& text) {
    return text.trimmed().toStdString();
}

}  // namespace

// An id of 0 or below means a new bookmark. The library pointer must not be null, because building
// the form reads the categories through it.
StreamBookmarkEditDialog::StreamBookmarkEditDialog(MediaLibrary* mediaLibrary, const StreamFavorite& bookmark,
                                                   QWidget* parent)
    : QDialog(parent), library(mediaLibrary), record(bookmark), editMode(bookmark.id > 0) {
    buildForm();
}

void StreamBookmarkEditDialog::buildForm() {
    setWindowTitle(editMode ? "Edit Stream Bookmark" : "Add Stream Bookmark");
    setMinimumWidth(480);
    auto* layout = new QVBoxLayout(this);

    auto* stream = new QGroupBox("Stream", this);
    auto* streamGrid = new QGridLayout(stream);
    int row = 0;
    const FormRowAdder addFormRow = bindFormRow(streamGrid, stream, row);

    urlEdit = lineEdit(stream, "urlEdit", "http://stream.example.com:8000/live");
    // The URL of an existing bookmark can be selected and copied but not changed; only a new one
    // takes typed input.
    urlEdit->setReadOnly(editMode);
    nameEdit = lineEdit(stream, "nameEdit");
    genreEdit = lineEdit(stream, "genreEdit");
    categoryCombo = new QComboBox(stream);
    categoryCombo->setObjectName("categoryCombo");
    // The categories must be in the list before fillFromRecord() runs, since it selects the
    // record's category by searching them.
    loadCategories();
    tagsEdit = lineEdit(stream, "tagsEdit", "rock, classic, 80s");
    bitrateSpin = new QSpinBox(stream);
    bitrateSpin->setObjectName("bitrateSpin");
    bitrateSpin->setRange(0, 1024);
    bitrateSpin->setSuffix(" kbps");
    // The special text replaces the minimum value, so 0 reads "Unknown" while 128 reads "128
    // kbps".
    bitrateSpin->setSpecialValueText("Unknown");
    codecCombo = new QComboBox(stream);
    codecCombo->setObjectName("codecCombo");
    // Being editable, the box can show and return a codec that is not among the suggestions.
    codecCombo->setEditable(true);
    codecCombo->addItems({"", "MP3", "AAC", "Ogg Vorbis", "Opus", "FLAC"});

    addFormRow("URL:", urlEdit);
    addFormRow("Name:", nameEdit);
    addFormRow("Genre:", genreEdit);
    addFormRow("Category:", categoryCombo);
    addFormRow("Tags:", tagsEdit);
    addFormRow("Bitrate:", bitrateSpin);
    addFormRow("Codec:", codecCombo);
    layout->addWidget(stream);

    auto* details = new QGroupBox("Details", this);
    auto* detailsGrid = new QGridLayout(details);
    descriptionEdit = new QPlainTextEdit(details);
    descriptionEdit->setObjectName("descriptionEdit");
    descriptionEdit->setMaximumHeight(80);
    websiteEdit = lineEdit(details, "websiteEdit", "https://www.example.com");
    logoUrlEdit = lineEdit(details, "logoUrlEdit", "https://www.example.com/logo.png");
    detailsGrid->addWidget(new QLabel("Description:", details), 0, 0, Qt::AlignTop);
    detailsGrid->addWidget(descriptionEdit, 0, 1);
    detailsGrid->addWidget(new QLabel("Website:", details), 1, 0);
    detailsGrid->addWidget(websiteEdit, 1, 1);
    detailsGrid->addWidget(new QLabel("Logo URL:", details), 2, 0);
    detailsGrid->addWidget(logoUrlEdit, 2, 1);
    layout->addWidget(details);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &StreamBookmarkEditDialog::onSave);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Comes last because it writes to widgets from both groups. In add mode the fields keep their
    // initial state, whatever the given record contains.
    if (editMode) fillFromRecord();
}

void StreamBookmarkEditDialog::fillFromRecord() {
    urlEdit->setText(QString::fromStdString(record.url));
    nameEdit->setText(QString::fromStdString(record.name));
    genreEdit->setText(QString::fromStdString(record.genre));
    tagsEdit->setText(QString::fromStdString(record.tags));
    bitrateSpin->setValue(record.bitrate_kbps);
    codecCombo->setCurrentText(QString::fromStdString(record.codec));
    descriptionEdit->setPlainText(QString::fromStdString(record.description));
    websiteEdit->setText(QString::fromStdString(record.website_url));
    logoUrlEdit->setText(QString::fromStdString(record.logo_url));
    // Line edits open scrolled to the end of a long text; show its start.
    for (QLineEdit* edit : {urlEdit, nameEdit, genreEdit, tagsEdit, websiteEdit, logoUrlEdit})
        edit->setCursorPosition(0);
    // Looks for the id stored with each item, not for the name. With the ids 0, 3 and 7 in the
    // list, a record in category 7 selects index 2. An id that is not found leaves the first item,
    // "(none)", selected.
    for (int i = 0; i < categoryCombo->count(); ++i) {
        if (categoryCombo->itemData(i).toLongLong() == record.category_id) {
            categoryCombo->setCurrentIndex(i);
            break;
        }
    }
}

void StreamBookmarkEditDialog::loadCategories() {
    categoryCombo->clear();
    // Id 0 stands for no category. Ids are stored as qint64 and read back with toLongLong(), so
    // large ones are not shortened.
    categoryCombo->addItem("(none)", QVariant::fromValue<qint64>(0));
    for (const StreamCategory& category : library->streamCategories())
        categoryCombo->addItem(QString::fromStdString(category.name), QVariant::fromValue<qint64>(category.id));
}

// A URL of nothing but spaces counts as missing. After the warning the dialog stays open with the
// input intact.
void StreamBookmarkEditDialog::onSave() {
    if (urlEdit->text().trimmed().isEmpty()) {
        Prompts::current().warning(this, "Missing URL", "Stream URL is required.");
        return;
    }
    accept();
}

StreamFavorite StreamBookmarkEditDialog::bookmark() const {
    // Starting from the copy carries over what the form has no field for, such as the id, which
    // the caller needs to tell which bookmark was edited.
    StreamFavorite result = record;
    result.url = trimmedText(urlEdit->text());
    result.name = trimmedText(nameEdit->text());
    result.genre = trimmedText(genreEdit->text());
    result.tags = trimmedText(tagsEdit->text());
    result.bitrate_kbps = bitrateSpin->value();
    result.codec = trimmedText(codecCombo->currentText());
    result.description = trimmedText(descriptionEdit->toPlainText());
    result.website_url = trimmedText(websiteEdit->text());
    result.logo_url = trimmedText(logoUrlEdit->text());
    // Reads the id kept with the selected item; "(none)" gives 0.
    result.category_id = categoryCombo->currentData().toLongLong();
    return result;
}

}  // namespace qln
