// The SFTP connect dialog offscreen: required fields, the two login pages,
// the key chooser through scripted prompts, the test against a scripted ssh
// while the dialog stays responsive, and the record an accepted dialog
// leaves.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QtTest>

#include "cloud/widgets/SftpConnectDialog.h"
#include "support/FakePrograms.h"
#include "support/ScriptedPrompts.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using qln::SftpConnectDialog;
using qln::test::FakeBehaviour;
using qln::test::FakePrograms;
using qln::test::ScriptedPrompts;
using qln::test::TestEnvironment;

namespace {

// Compared with the complete styleSheet() string, so any change of colour, width or spacing in the
// dialog's mark has to be repeated here.
const QString kRed = "border: 1px solid #ef4444;";

// Looks the widget up by object name and type through the whole child tree, so renaming a widget
// in the dialog breaks these tests. A miss aborts the whole run through qFatal instead of failing
// one test, which lets callers use the result without a null check.
template <typename T>
T* child(QWidget& parent, const char* name) {
    T* w = parent.findChild<T*>(name);
    if (!w) qFatal("no child %s", name);
    return w;
}

QLineEdit* edit(QWidget& d, const char* name) {
    return child<QLineEdit>(d, name);
}

// Presses the real button, so the dialog's own checks decide whether it is accepted. The dialogs
// are never shown or run with exec(); tests read result() straight after the click.
void clickOk(SftpConnectDialog& d) {
    d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

}  // namespace

class SftpConnectDialogTest : public QObject {
    Q_OBJECT
private slots:
    void startsEmptyOnTheKeyPage();
    void requiredFields_data();
    void requiredFields();
    void switchingPagesKeepsTheKeyPath();
    void browsingForAKey();
    void testShowsItsResult_data();
    void testShowsItsResult();
    void closingEndsARunningTest();
    void acceptedRecord();
};

void SftpConnectDialogTest::startsEmptyOnTheKeyPage() {
    SftpConnectDialog d(nullptr);
    QCOMPARE(d.windowTitle(), QString("Add SFTP Media Source"));
    QCOMPARE(child<QComboBox>(d, "authCombo")->currentText(), QString("SSH Key (recommended)"));
    QCOMPARE(child<QStackedWidget>(d, "authPages")->currentIndex(), 0);
    QCOMPARE(child<QSpinBox>(d, "portSpin")->value(), 22);
    QVERIFY(child<QLabel>(d, "statusLabel")->text().isEmpty());
    QCOMPARE(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->text(), QString("Add Source"));
    QVERIFY(child<QLabel>(d, "sshpassHint")->text().contains("apt install sshpass"));
    QCOMPARE(edit(d, "passwordEdit")->echoMode(), QLineEdit::Password);
}

// The flags name the fields that must turn red. Spaces around an entry are tolerated, as in " nas
// ", but an entry of spaces counts as empty and a space inside the host is refused.
void SftpConnectDialogTest::requiredFields_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("hostRed");
    QTest::addColumn<bool>("userRed");
    QTest::newRow("both empty: both marked") << ""
                                             << "" << true << true;
    QTest::newRow("host of spaces") << "   "
                                    << "dj" << true << false;
    QTest::newRow("user missing") << "nas"
                                  << " " << false << true;
    // The user name opens the user@host argument, so a leading dash would make ssh read the whole
    // argument as an option.
    QTest::newRow("user as an option") << "nas"
                                       << "-oProxyCommand=touch x" << false << true;
    QTest::newRow("host as an option") << "-p1"
                                       << "dj" << true << false;
    QTest::newRow("space inside the host") << "a b"
                                           << "dj" << true << false;
    QTest::newRow("both fine") << " nas "
                               << " dj " << false << false;
}

void SftpConnectDialogTest::requiredFields() {
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(bool, hostRed);
    QFETCH(bool, userRed);
    FakePrograms fakes;
    // Installed for refused rows too, so that a wrongly started ssh would be recorded and counted
    // below.
    fakes.add("ssh", FakeBehaviour::printing("__quillon_ok__\n"));
    SftpConnectDialog d(nullptr);
    edit(d, "hostEdit")->setText(host);
    edit(d, "userEdit")->setText(user);
    clickOk(d);
    QCOMPARE(edit(d, "hostEdit")->styleSheet() == kRed, hostRed);
    QCOMPARE(edit(d, "userEdit")->styleSheet() == kRed, userRed);
    // A new QDialog's result equals Rejected, so a refused click simply leaves it there. Only the
    // row with both flags false expects Accepted.
    QCOMPARE(d.result() == QDialog::Accepted, !hostRed && !userRed);

    // The test button checks the same way and starts nothing for a refused entry.
    child<QPushButton>(d, "testButton")->click();
    // For a refused entry the button is enabled already and this passes at once. For the good row
    // it waits until the fake ssh has ended, so the call count is final.
    QTRY_VERIFY(child<QPushButton>(d, "testButton")->isEnabled());
    QCOMPARE(fakes.calls("ssh").size(), (!hostRed && !userRed) ? 1 : 0);

    // Mending the fields clears the marks at the next check.
    edit(d, "hostEdit")->setText("nas");
    edit(d, "userEdit")->setText("dj");
    // The marks are read right after the click with no event loop in between, so the check must
    // clear them synchronously, before ssh answers.
    child<QPushButton>(d, "testButton")->click();
    QVERIFY(edit(d, "hostEdit")->styleSheet().isEmpty());
    QVERIFY(edit(d, "userEdit")->styleSheet().isEmpty());
}

void SftpConnectDialogTest::switchingPagesKeepsTheKeyPath() {
    SftpConnectDialog d(nullptr);
    edit(d, "keyPathEdit")->setText("/keys/id");
    auto* combo = child<QComboBox>(d, "authCombo");
    combo->setCurrentText("Password");
    QCOMPARE(child<QStackedWidget>(d, "authPages")->currentIndex(), 1);
    combo->setCurrentText("SSH Key (recommended)");
    QCOMPARE(child<QStackedWidget>(d, "authPages")->currentIndex(), 0);
    QCOMPARE(edit(d, "keyPathEdit")->text(), QString("/keys/id"));
}

void SftpConnectDialogTest::browsingForAKey() {
    ScriptedPrompts prompts;
    SftpConnectDialog d(nullptr);
    prompts.answer(QString("/keys/studio key"));
    child<QPushButton>(d, "browseKeyButton")->click();
    QCOMPARE(edit(d, "keyPathEdit")->text(), QString("/keys/studio key"));
    // A cancelled chooser must leave the earlier path alone rather than blank the field.
    prompts.cancel();
    child<QPushButton>(d, "browseKeyButton")->click();
    QCOMPARE(edit(d, "keyPathEdit")->text(), QString("/keys/studio key"));
    QCOMPARE(prompts.calls().size(), 2);
    QCOMPARE(prompts.calls().first().title, QString("Select SSH Private Key"));
    // For a file chooser the recorded text is the name filter.
    QCOMPARE(prompts.calls().first().text, QString("All Files (*)"));
}

void SftpConnectDialogTest::testShowsItsResult_data() {
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("style");
    QTest::newRow("success") << QByteArray("__quillon_ok__\n") << QByteArray() << 0 << "✓ Connected successfully"
                             << "color: #22c55e; font-weight: bold;";
    // The error text ends in a newline that the status must drop, while the markup stays literal
    // behind the cross.
    QTest::newRow("the server's text, shown as written")
        << QByteArray() << QByteArray("<b>Go away</b> <img src=x>\n") << 255 << "✗ <b>Go away</b> <img src=x>"
        << "color: #ef4444;";
}

void SftpConnectDialogTest::testShowsItsResult() {
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);
    QFETCH(QString, status);
    QFETCH(QString, style);
    FakePrograms fakes;
    FakeBehaviour b;
    b.out = out;
    b.err = err;
    b.exitCode = exitCode;
    fakes.add("ssh", b);
    // A key file that exists: the test refuses one it cannot read.
    const QString key = TestEnvironment::makeDir("keys") + "/id";
    QFile keyFile(key);
    QVERIFY(keyFile.open(QIODevice::WriteOnly));
    keyFile.close();
    // Declared after the fakes, so the dialog is destroyed first, while the scripted ssh is still
    // in place.
    SftpConnectDialog d(nullptr);
    edit(d, "hostEdit")->setText(" nas ");
    edit(d, "userEdit")->setText("dj");
    child<QSpinBox>(d, "portSpin")->setValue(2200);
    edit(d, "keyPathEdit")->setText(" " + key + " ");
    child<QPushButton>(d, "testButton")->click();
    auto* label = child<QLabel>(d, "statusLabel");
    // Runs the event loop until the final status replaces the interim one. Once it matches, ssh
    // has been called, so taking the first recorded call below is sound.
    QTRY_COMPARE(label->text(), status);
    QCOMPARE(label->styleSheet(), style);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(child<QPushButton>(d, "testButton")->isEnabled());
    const QStringList args = fakes.calls("ssh").first();
    QVERIFY(args.contains("2200"));
    // The path was typed with a space on each side and must arrive trimmed. If "-i" were missing,
    // indexOf would give -1 and the first argument would be compared with the key, which fails as
    // it should.
    QCOMPARE(args.at(args.indexOf("-i") + 1), key);
    QVERIFY(args.contains("dj@nas"));
}

void SftpConnectDialogTest::closingEndsARunningTest() {
    FakePrograms fakes;
    fakes.add("ssh", FakeBehaviour::hanging());
    SftpConnectDialog d(nullptr);
    edit(d, "hostEdit")->setText("nas");
    edit(d, "userEdit")->setText("dj");
    auto* test = child<QPushButton>(d, "testButton");
    // The click returns while ssh runs.
    test->click();
    // No events are processed since the click, so the busy text and the disabled button must be
    // set inside the click handler.
    QCOMPARE(child<QLabel>(d, "statusLabel")->text(), QString("Testing connection…"));
    QVERIFY(!test->isEnabled());
    // Wait for the process to be up first; otherwise the later wait for zero could pass without
    // anything having been stopped.
    QTRY_COMPARE(fakes.running(), 1);
    d.reject();
    // The dialog is still in scope here, so it is reject() that has to end the process, not the
    // destructor.
    QTRY_COMPARE(fakes.running(), 0);
    QCOMPARE(d.result(), int(QDialog::Rejected));
}

void SftpConnectDialogTest::acceptedRecord() {
    QString firstId;
    // Round 0 gives a name, a blank remote path and auto-connect; round 1 reverses all three.
    // Together they cover both outcomes of each optional field.
    for (int round = 0; round < 2; ++round) {
        SftpConnectDialog d(nullptr);
        edit(d, "nameEdit")->setText(round == 0 ? "  Studio NAS " : "");
        edit(d, "hostEdit")->setText(" nas.local ");
        edit(d, "userEdit")->setText(" dj ");
        edit(d, "remotePathEdit")->setText(round == 0 ? "  " : " /music ");
        child<QComboBox>(d, "authCombo")->setCurrentIndex(1);
        // The password is the one text field that keeps its outer spaces, since they may belong to
        // it; the record must return it unchanged.
        edit(d, "passwordEdit")->setText("  pass word ");
        child<QCheckBox>(d, "autoConnectCheck")->setChecked(round == 0);
        clickOk(d);
        QCOMPARE(d.result(), int(QDialog::Accepted));
        const qln::SftpConnection c = d.connection();
        QCOMPARE(c.displayName, round == 0 ? QString("Studio NAS") : QString());
        QCOMPARE(c.host, QString("nas.local"));
        QCOMPARE(c.username, QString("dj"));
        QCOMPARE(c.port, 22);
        QCOMPARE(c.authType, int(qln::Password));
        QCOMPARE(c.password, QString("  pass word "));
        // A blank path falls back to the root: "  " becomes "/", while " /music " is only trimmed
        // to "/music".
        QCOMPARE(c.remotePath, round == 0 ? QString("/") : QString("/music"));
        QCOMPARE(c.autoConnect, round == 0);
        QCOMPARE(c.id.size(), 36);
        // Both rounds use the same host and user, so differing ids show that the id is made per
        // dialog and not derived from those entries.
        if (round == 0)
            firstId = c.id;
        else
            QVERIFY(c.id != firstId);
    }
}

QLN_TEST_MAIN(SftpConnectDialogTest)
#include "SftpConnectDialogTest.moc"
