/*
 * Checks that the bookmark form turns a StreamFavorite into widgets and back without losing
 * anything. A default record opens the form for adding, a stored one for editing; the tests then
 * set fields by object name, press Save where validation matters, and read the outcome from
 * bookmark(). The library made in initTestCase is shared and supplies the category list. Nothing
 * here looks for a saved record in it: the form's product is the record that bookmark() returns.
 */
#include "browser/widgets/StreamBookmarkEditDialog.h"

#include "StreamLibraryFixture.h"
#include "support/ScriptedPrompts.h"
#include "support/TestMain.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

namespace qln {

using test::ScriptedPrompts;

namespace {

// Ends the run with the field's name when it is missing or of another type, which says more than a
// crash on a null pointer in the caller.
template <typename T>
T* field(QDialog& dialog, const char* name) {
    T* widget = dialog.findChild<T*>(name);
    if (!widget) qFatal("no field %s", name);
    return widget;
}

QLineEdit* edit(QDialog& dialog, const char* name) {
    return field<QLineEdit>(dialog, name);
}

// Save runs the form's checks before click() returns, so the result can be read right after it.
void save(QDialog& dialog) {
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
}

QStringList comboItems(QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// A record with a value in every field that editing must preserve, so that a dropped field shows
// up as a difference.
StreamFavorite storedRecord() {
    StreamFavorite r;
    r.id = 42;
    r.url = "http://radio.test:8000/live";
    // Looks like markup, but has to appear and come back as plain text.
    r.name = "Radio <b>Bold</b> & Co";
    r.genre = "Jazz";
    r.bitrate_kbps = 128;
    r.added_at = "2024-01-02 03:04:05";
    r.description = "Line one\nLine two";
    // Not among the codecs that the form offers, so it also shows that an unlisted codec is kept.
    r.codec = "HE-AAC";
    r.sample_rate = 48000;
    r.logo_url = "http://radio.test/logo.png";
    r.website_url = "http://radio.test/";
    r.play_count = 7;
    r.last_played = "2024-05-06 07:08:09";
    // In a new library 3 is the id of Jazz, which the edit test expects to see selected.
    r.category_id = 3;
    r.tags = "late, smooth";
    r.sort_order = 5;
    // A new record is active, so this value would be lost if the form started from a fresh record.
    r.is_active = false;
    return r;
}

}  // namespace

class StreamBookmarkEditDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void addModeOpensEmpty();
    void editModeFillsAndPassesHiddenFieldsThrough();
    void savingTrimsAndRefusesABlankUrl();
    void unmatchedCategoryAndOutOfRangeBitrate();
    void longAndMarkedUpTextsComeBackWhole();
    void formRowsAndBrokenLibrary();

private:
    std::unique_ptr<MediaLibrary> library;
};

void StreamBookmarkEditDialogTest::initTestCase() {
    library = test::freshLibrary("library");
    QVERIFY(library);
}

void StreamBookmarkEditDialogTest::addModeOpensEmpty() {
    StreamBookmarkEditDialog dialog(library.get(), StreamFavorite());
    QCOMPARE(dialog.windowTitle(), QString("Add Stream Bookmark"));
    auto* category = field<QComboBox>(dialog, "categoryCombo");
    QCOMPARE(comboItems(category),
             (QStringList{"(none)", "Favorites", "Rock", "Jazz", "News/Talk", "Classical", "Uncategorized"}));
    QCOMPARE(category->currentText(), QString("(none)"));
    // The first codec entry is blank, which lets a bookmark be saved without a codec.
    QCOMPARE(field<QComboBox>(dialog, "codecCombo")->currentText(), QString());
    QCOMPARE(comboItems(field<QComboBox>(dialog, "codecCombo")),
             (QStringList{"", "MP3", "AAC", "Ogg Vorbis", "Opus", "FLAC"}));
    // A bitrate of 0 means that it is not known, and the spin box shows a word for it instead of
    // "0 kbps".
    QCOMPARE(field<QSpinBox>(dialog, "bitrateSpin")->text(), QString("Unknown"));
    QVERIFY(edit(dialog, "urlEdit")->text().isEmpty());
    QVERIFY(!edit(dialog, "urlEdit")->isReadOnly());

    edit(dialog, "urlEdit")->setText("http://new.test/a");
    save(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const StreamFavorite b = dialog.bookmark();
    // An id of 0 marks a bookmark that the library has not stored yet.
    QCOMPARE(b.id, int64_t(0));
    QCOMPARE(b.url, std::string("http://new.test/a"));
    QCOMPARE(b.name, std::string());  // an empty name is accepted
    QCOMPARE(b.bitrate_kbps, 0);
    QCOMPARE(b.category_id, int64_t(0));
    QVERIFY(b.is_active);
}

void StreamBookmarkEditDialogTest::editModeFillsAndPassesHiddenFieldsThrough() {
    const StreamFavorite record = storedRecord();
    StreamBookmarkEditDialog dialog(library.get(), record);
    QCOMPARE(dialog.windowTitle(), QString("Edit Stream Bookmark"));
    QCOMPARE(edit(dialog, "nameEdit")->text(), QString("Radio <b>Bold</b> & Co"));
    QCOMPARE(field<QComboBox>(dialog, "codecCombo")->currentText(), QString("HE-AAC"));
    QCOMPARE(field<QComboBox>(dialog, "categoryCombo")->currentText(), QString("Jazz"));
    QCOMPARE(field<QSpinBox>(dialog, "bitrateSpin")->value(), 128);
    QCOMPARE(field<QPlainTextEdit>(dialog, "descriptionEdit")->toPlainText(), QString("Line one\nLine two"));
    // The stored URL is the bookmark's key and an update keeps it: not editable.
    QVERIFY(edit(dialog, "urlEdit")->isReadOnly());

    edit(dialog, "genreEdit")->setText("Smooth Jazz");
    field<QComboBox>(dialog, "categoryCombo")->setCurrentText("Rock");
    save(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // The expected outcome is the old record with exactly the two edits made above. Every other
    // field must come back unchanged, including those the user cannot change in the form, such as
    // the play count.
    StreamFavorite expected = record;
    expected.genre = "Smooth Jazz";
    // The chosen text is turned back into the category's id: Rock is 2.
    expected.category_id = 2;
    const StreamFavorite b = dialog.bookmark();
    QCOMPARE(b.id, expected.id);
    QCOMPARE(b.url, expected.url);
    QCOMPARE(b.name, expected.name);
    QCOMPARE(b.genre, expected.genre);
    QCOMPARE(b.bitrate_kbps, expected.bitrate_kbps);
    QCOMPARE(b.added_at, expected.added_at);
    QCOMPARE(b.description, expected.description);
    QCOMPARE(b.codec, expected.codec);
    QCOMPARE(b.sample_rate, expected.sample_rate);
    QCOMPARE(b.logo_url, expected.logo_url);
    QCOMPARE(b.website_url, expected.website_url);
    QCOMPARE(b.play_count, expected.play_count);
    QCOMPARE(b.last_played, expected.last_played);
    QCOMPARE(b.category_id, expected.category_id);
    QCOMPARE(b.tags, expected.tags);
    QCOMPARE(b.sort_order, expected.sort_order);
    QCOMPARE(b.is_active, expected.is_active);
}

void StreamBookmarkEditDialogTest::savingTrimsAndRefusesABlankUrl() {
    ScriptedPrompts prompts;
    StreamBookmarkEditDialog dialog(library.get(), StreamFavorite());
    // Nothing but spaces and a tab: the URL is trimmed before the check, so this counts as
    // missing.
    edit(dialog, "urlEdit")->setText(" \t  ");
    save(dialog);
    QCOMPARE(prompts.kinds(), QStringList{"warning"});
    QCOMPARE(prompts.calls()[0].title, QString("Missing URL"));
    QCOMPARE(prompts.calls()[0].text, QString("Stream URL is required."));
    // The form is still usable after the refusal, and the rest of the test corrects and saves the
    // same one.
    QVERIFY(dialog.result() != QDialog::Accepted);

    edit(dialog, "urlEdit")->setText("  http://x.test/ ");
    // Each field receives its own name padded with two spaces, so the checks below catch missing
    // trimming and two swapped fields alike.
    for (const char* name : {"nameEdit", "genreEdit", "tagsEdit", "websiteEdit", "logoUrlEdit"})
        edit(dialog, name)->setText(QString("  %1  ").arg(name));
    field<QPlainTextEdit>(dialog, "descriptionEdit")->setPlainText("\n  about  \n");
    // The padded text matches no entry of the list, so the codec box must take free text and trim
    // it too.
    field<QComboBox>(dialog, "codecCombo")->setCurrentText("  Opus ");
    save(dialog);
    // Still the one warning from the first attempt: the second Save raised none.
    QCOMPARE(prompts.calls().size(), 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const StreamFavorite b = dialog.bookmark();
    QCOMPARE(b.url, std::string("http://x.test/"));
    QCOMPARE(b.name, std::string("nameEdit"));
    QCOMPARE(b.genre, std::string("genreEdit"));
    QCOMPARE(b.tags, std::string("tagsEdit"));
    QCOMPARE(b.website_url, std::string("websiteEdit"));
    QCOMPARE(b.logo_url, std::string("logoUrlEdit"));
    QCOMPARE(b.description, std::string("about"));
    QCOMPARE(b.codec, std::string("Opus"));
}

void StreamBookmarkEditDialogTest::unmatchedCategoryAndOutOfRangeBitrate() {
    StreamFavorite record = storedRecord();
    // No category has this id, as happens when a bookmark's category no longer exists. The form
    // falls back to "(none)" and returns 0, not 999.
    record.category_id = 999;
    record.bitrate_kbps = 0;
    StreamBookmarkEditDialog dialog(library.get(), record);
    QCOMPARE(field<QComboBox>(dialog, "categoryCombo")->currentText(), QString("(none)"));
    auto* bitrate = field<QSpinBox>(dialog, "bitrateSpin");
    QCOMPARE(bitrate->text(), QString("Unknown"));
    // bookmark() reflects the fields as they stand, and Save need not be pressed first.
    QCOMPARE(dialog.bookmark().category_id, int64_t(0));
    QCOMPARE(dialog.bookmark().bitrate_kbps, 0);
    // A spin box pulls a value into its range, so 5000 becomes the maximum of 1024.
    bitrate->setValue(5000);
    QCOMPARE(dialog.bookmark().bitrate_kbps, 1024);
    QCOMPARE(bitrate->text(), QString("1024 kbps"));
}

void StreamBookmarkEditDialogTest::longAndMarkedUpTextsComeBackWhole() {
    StreamFavorite record = storedRecord();
    // 65536 characters here and 40007 in the tags both exceed the 32767 that a QLineEdit holds by
    // default. Without a raised limit, opening and saving a bookmark would cut its texts.
    record.name = std::string(64 * 1024, 'n');
    record.tags = "<i>" + std::string(40000, 't') + "</i>";
    StreamBookmarkEditDialog dialog(library.get(), record);
    const StreamFavorite b = dialog.bookmark();
    QCOMPARE(b.name.size(), record.name.size());
    QCOMPARE(b.tags, record.tags);
}

void StreamBookmarkEditDialogTest::formRowsAndBrokenLibrary() {
    StreamBookmarkEditDialog dialog(library.get(), StreamFavorite());
    // findChild returns the first group box it meets, and the title check makes sure that it is
    // the intended one.
    auto* stream = dialog.findChild<QGroupBox*>();
    QCOMPARE(stream->title(), QString("Stream"));
    auto* grid = qobject_cast<QGridLayout*>(stream->layout());
    const QStringList captions{"URL:", "Name:", "Genre:", "Category:", "Tags:", "Bitrate:", "Codec:"};
    QCOMPARE(grid->rowCount(), int(captions.size()));
    // The captions stand in column 0, one for each row, with the field beside them in column 1.
    for (int row = 0; row < captions.size(); ++row)
        QCOMPARE(qobject_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget())->text(), captions[row]);
    QCOMPARE(grid->itemAtPosition(0, 1)->widget(), edit(dialog, "urlEdit"));

    auto broken = test::brokenLibrary("broken");
    // The categories cannot be read, so the stored category 3 finds no match and comes back as 0.
    StreamBookmarkEditDialog offline(broken.get(), storedRecord());
    QCOMPARE(comboItems(field<QComboBox>(offline, "categoryCombo")), QStringList{"(none)"});
    QCOMPARE(offline.bookmark().category_id, int64_t(0));
}

}  // namespace qln

using qln::StreamBookmarkEditDialogTest;
QLN_TEST_MAIN(StreamBookmarkEditDialogTest)
#include "StreamBookmarkEditDialogTest.moc"
