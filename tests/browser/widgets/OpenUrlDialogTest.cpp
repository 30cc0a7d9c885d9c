/*
 * Drives the dialog that asks for a stream URL through its real line edit, combo box and OK
 * button, and checks both its outcome and the library setting "stream_history". That setting holds
 * one URL per line, most recent first. Tests that need a history store it before building the
 * dialog, since they expect the combo box to be filled right after construction. Text then goes in
 * through submit(), and the tests look at the dialog's result, at any recorded prompt and at the
 * setting as rewritten.
 */
#include "browser/widgets/OpenUrlDialog.h"

#include "StreamLibraryFixture.h"
#include "support/ScriptedPrompts.h"
#include "support/TestMain.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace qln {

using test::ScriptedPrompts;

namespace {

QStringList numbered(int from, int to) {
    QStringList urls;
    for (int i = from; i <= to; ++i) urls << QString("http://host/%1").arg(i);
    return urls;
}

// Found by object name, so renaming the field in the dialog makes this return null, which the
// callers dereference.
QLineEdit* urlEdit(OpenUrlDialog& dialog) {
    return dialog.findChild<QLineEdit*>("urlEdit");
}

// Keeps the combo box's own order, which the tests compare with the order of the stored history.
QStringList items(OpenUrlDialog& dialog) {
    auto* combo = dialog.findChild<QComboBox*>("urlCombo");
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// Types `text` and presses OK as the user would.
void submit(OpenUrlDialog& dialog, const QString& text) {
    // setText replaces whatever the dialog had prefilled. click() emits its signals before it
    // returns, so callers can check the result on their next line.
    urlEdit(dialog)->setText(text);
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

}  // namespace

class OpenUrlDialogTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs the two by name: the _data function fills a table, and the test runs once for
    // each of its rows.
    void acceptingRecordsHistory_data();
    void acceptingRecordsHistory();
    void historyLoadsWithoutEmptyLines();
    void pickingAnEntryFillsTheField();
    void worksWithoutAUsableLibrary();
};

void OpenUrlDialogTest::acceptingRecordsHistory_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("warning");   // empty when accepted
    QTest::addColumn<QString>("expected");  // stored afterwards

    const QString five = numbered(1, 5).join('\n');
    // A URL already in the history is moved, not added twice: the third of five comes first, and
    // the other four keep their order.
    QTest::newRow("third moves to front")
        << five << "http://host/3"
        << ""
        << QStringList{"http://host/3", "http://host/1", "http://host/2", "http://host/4", "http://host/5"}.join('\n');
    QTest::newRow("21st drops the oldest") << numbered(1, 20).join('\n') << "http://host/new"
                                           << "" << (QStringList{"http://host/new"} + numbered(1, 19)).join('\n');
    QTest::newRow("spaces trimmed") << ""
                                    << "  https://host/a \t"
                                    << ""
                                    << "https://host/a";
    QTest::newRow("first entry") << ""
                                 << "http://h:8000/live"
                                 << ""
                                 << "http://h:8000/live";
    // The two URLs differ in the case of one letter, so they count as different entries and both
    // stay.
    QTest::newRow("case-sensitive duplicates") << "http://host/A"
                                               << "http://host/a"
                                               << ""
                                               << "http://host/a\nhttp://host/A";
    QTest::newRow("non-ASCII and spaces inside") << ""
                                                 << "http://hôst.example/mä stream"
                                                 << ""
                                                 << "http://hôst.example/mä stream";
    // The scheme check is case-sensitive. A refused URL must leave the five stored entries as they
    // were.
    QTest::newRow("upper-case scheme") << five << "HTTP://host/9"
                                       << "URL must start with http:// or https://" << five;
    QTest::newRow("no scheme") << five << "host:8000/live"
                               << "URL must start with http:// or https://" << five;
    // Three spaces trim to nothing, which gets its own message instead of the one about the
    // scheme.
    QTest::newRow("blank") << five << "   "
                           << "Please enter a stream URL." << five;
}

void OpenUrlDialogTest::acceptingRecordsHistory() {
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(QString, warning);
    QFETCH(QString, expected);
    // The row's name becomes the library's name, so that rows do not share a stored history.
    auto library = test::freshLibrary(QTest::currentDataTag());
    QVERIFY(library);
    // Rows with nothing stored leave the setting unset, as in a new library, instead of writing an
    // empty value to it.
    if (!stored.isEmpty()) library->setSetting("stream_history", stored.toStdString());

    // Has to be in place before OK is pressed, so that a warning is recorded here for the checks
    // below.
    ScriptedPrompts prompts;
    OpenUrlDialog dialog(library.get());
    submit(dialog, typed);

    if (warning.isEmpty()) {
        QVERIFY(prompts.calls().isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.url(), typed.trimmed());
    } else {
        QCOMPARE(prompts.kinds(), QStringList{"warning"});
        QCOMPARE(prompts.calls()[0].title, QString("Error"));
        QCOMPARE(prompts.calls()[0].text, warning);
        // Rejected is also the result of a dialog that has not finished, so this shows that OK did
        // not accept it, not that it closed.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(urlEdit(dialog)->text(), typed);  // left as typed
    }
    QCOMPARE(QString::fromStdString(library->getSetting("stream_history", "<none>")),
             expected.isEmpty() ? QString("<none>") : expected);
}

void OpenUrlDialogTest::historyLoadsWithoutEmptyLines() {
    auto library = test::freshLibrary("emptyLines");
    QVERIFY(library);
    {
        OpenUrlDialog empty(library.get());
        QVERIFY(items(empty).isEmpty());
        QVERIFY(urlEdit(empty)->text().isEmpty());
        QCOMPARE(urlEdit(empty)->placeholderText(), QString("http://host:port/mount"));
    }
    // Empty lines at the start, in the middle and at the end: none of them may become an entry.
    library->setSetting("stream_history", "\nhttp://a/1\n\n\nhttp://b/2\n");
    OpenUrlDialog dialog(library.get());
    QCOMPARE(items(dialog), (QStringList{"http://a/1", "http://b/2"}));
    QCOMPARE(urlEdit(dialog)->text(), QString("http://a/1"));  // the most recent is current

    // Recording rewrites the value without the empty lines.
    submit(dialog, "http://b/2");
    // The second entry was submitted again, so it now leads, and the value no longer ends in a
    // newline.
    QCOMPARE(library->getSetting("stream_history", ""), std::string("http://b/2\nhttp://a/1"));
}

void OpenUrlDialogTest::pickingAnEntryFillsTheField() {
    auto library = test::freshLibrary("pick");
    QVERIFY(library);
    library->setSetting("stream_history", "http://a/1\nhttp://b/2");
    OpenUrlDialog dialog(library.get());
    auto* combo = dialog.findChild<QComboBox*>("urlCombo");
    urlEdit(dialog)->setText("typed");
    // Qt sends activated when the user picks an entry, not when code changes the index, so the
    // test emits it itself.
    emit combo->activated(1);
    QCOMPARE(urlEdit(dialog)->text(), QString("http://b/2"));
    // An index of -1 stands for no entry, and the field has to keep its text.
    emit combo->activated(-1);
    QCOMPARE(urlEdit(dialog)->text(), QString("http://b/2"));
}

void OpenUrlDialogTest::worksWithoutAUsableLibrary() {
    ScriptedPrompts prompts;
    // Without a library there is no history to load or record, but a valid URL must still be
    // accepted.
    OpenUrlDialog none(nullptr);
    QVERIFY(items(none).isEmpty());
    submit(none, "http://host/x");
    QCOMPARE(none.result(), int(QDialog::Accepted));
    QCOMPARE(none.url(), QString("http://host/x"));

    // The second case is a library object that exists but is not open. Accepting a URL must
    // neither fail, nor open it, nor warn the user.
    auto broken = test::brokenLibrary("broken");
    OpenUrlDialog dialog(broken.get());
    QVERIFY(items(dialog).isEmpty());
    submit(dialog, "http://host/y");
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!broken->isOpen());
    // Covers both dialogs, since `prompts` was created before the first one.
    QVERIFY(prompts.calls().isEmpty());
}

}  // namespace qln

using qln::OpenUrlDialogTest;
QLN_TEST_MAIN(OpenUrlDialogTest)
#include "OpenUrlDialogTest.moc"
