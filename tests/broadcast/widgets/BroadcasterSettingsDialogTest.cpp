// The broadcaster settings dialog: filled from a record, written back on OK
// and left alone on Cancel, the callout method's rule, the export folder
// prompt, and a connection test that asks the encoder in its fields without
// touching the station's live link.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QtTest>

#include <atomic>

#include "ScriptedEncoder.h"
#include "broadcast/BroadcasterLink.h"
#include "broadcast/widgets/BroadcasterSettingsDialog.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// Finds a control by object name and widget type, so both are part of what the dialog must keep. A
// missing one ends the program at once, which lets callers use the result without testing for
// null.
template <typename W>
W* field(QDialog& dialog, const char* name) {
    W* w = dialog.findChild<W*>(QLatin1String(name));
    if (!w) qFatal("no field %s", name);
    return w;
}

// Every field away from its default.
BroadcasterConfig everyFieldSet() {
    BroadcasterConfig c;
    c.enabled = true;
    c.host = "encoder.studio.example";
    c.port = 8344;
    // The bytes C3 A9 are one accented letter in UTF-8. They show whether the text survives the
    // way from std::string to QString and back.
    c.api_token = "tok\xC3\xA9n-s3cret";
    c.encoder_use_ssl = true;
    c.skip_tls_verify = true;
    c.callout_url = "http://hook.example/np?t=$songtitle";
    c.export_txt = true;
    c.export_log = true;
    c.export_m3u = true;
    c.export_pls = true;
    c.export_xspf = true;
    c.export_m3u8 = true;
    c.export_dir = "/srv/now playing/\xC3\xA9t\xC3\xA9";
    c.callout_method = "PUT";
    // Ends in a backslash, the letter n and two spaces. The dialog must neither turn the escape
    // into a line break nor trim the end.
    c.callout_body = "{\"a\":\"$artist\"}\\n  ";
    c.callout_content_type = "text/plain";
    c.tcp_enabled = true;
    c.tcp_host = "10.0.0.7";
    c.tcp_port = 9100;
    c.tcp_format = "$songtitle|$artist\\r\\n";
    c.tcp_reconnect_sec = 45;
    return c;
}

// The body and its content type must be enabled or disabled together, so one answer stands for
// both.
bool bodyEnabled(QDialog& d) {
    const bool body = field<QPlainTextEdit>(d, "callout_body")->isEnabled();
    const bool type = field<QComboBox>(d, "callout_content_type")->isEnabled();
    if (body != type) qFatal("body and content type disagree");
    return body;
}

// Clicks the real button, so the dialog's own connections run just as they do for a user.
void press(QDialog& d, QDialogButtonBox::StandardButton which) {
    d.findChild<QDialogButtonBox*>()->button(which)->click();
}

// An encoder that counts its status checks and, while `held`, keeps them
// waiting for an answer; `ended` counts the checks it is done with.
struct Encoder {
    // The handler runs on the server's thread while the test reads and sets these, hence the
    // atomics. They are declared before the server, so they exist before its first request and are
    // destroyed after it.
    std::atomic<bool> held{false};
    std::atomic<int> checks{0};
    std::atomic<int> ended{0};
    ScriptedEncoder server{[this](LoopbackConnection& c, const QByteArray& request) {
        if (!request.startsWith("GET /api/v1/status")) return;
        // Counted before the wait, so a test can tell that a check has arrived while its answer is
        // still held back.
        ++checks;
        // Waits in short steps, so that it notices both ways out: the test clears `held`, or the
        // client closes the connection.
        while (held && !c.waitForPeerClose(20)) {
        }
        // If `held` is still set here, the client has gone and there is nobody to answer.
        if (!held) c.write(ScriptedEncoder::ok());
        ++ended;
    }};
};

// A port on loopback that refuses connections.
quint16 closedPort() {
    QTcpServer s;
    // With no port named, the system picks a free one. Closing the socket then leaves a number
    // that nothing listens on.
    s.listen(QHostAddress::LocalHost);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

}  // namespace

class BroadcasterSettingsDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void showsDefaults();
    void filledFromRecordAndWrittenBack();
    void cancelChangesNothing();
    void bodyOnlyOffGet();
    void unknownChoicesSelectTheFirst_data();
    void unknownChoicesSelectTheFirst();
    void browseExportDir();
    void connectionTestLeavesTheLiveLinkAlone();
    void connectionTestFailure();
    void closingDropsARunningTest();
};

// The record's type has to be registered before a spy can store it as the argument of
// configApplied.
void BroadcasterSettingsDialogTest::initTestCase() {
    qRegisterMetaType<BroadcasterConfig>();
}

// Opens the dialog on an untouched record. It checks what is displayed, the limits of the
// reconnect field, and that OK hands on the same defaults.
void BroadcasterSettingsDialogTest::showsDefaults() {
    BroadcasterConfig record;
    BroadcasterSettingsDialog d(nullptr, record);
    QCOMPARE(d.windowTitle(), QString("Broadcaster Settings"));
    QCOMPARE(d.minimumWidth(), 480);
    QCOMPARE(d.config(), BroadcasterConfig());
    QCOMPARE(field<QComboBox>(d, "callout_method")->currentText(), QString("GET"));
    QVERIFY(!bodyEnabled(d));
    QCOMPARE(field<QLabel>(d, "testStatus")->text(), QString("Not tested"));
    // The default format is shown with its escapes spelled out: 7 + 2 + 10 + 2 + 6 + 2 = 29
    // characters. With real tabs and a real line break it would be 26.
    QCOMPARE(field<QLineEdit>(d, "tcp_format")->text().size(), 29);
    QCOMPARE(field<QLineEdit>(d, "tcp_format")->placeholderText(), QString("$artist\\t$songtitle\\t$album\\n"));
    QCOMPARE(field<QPlainTextEdit>(d, "callout_body")->placeholderText().size(), 41);

    auto* reconnect = field<QSpinBox>(d, "tcp_reconnect_sec");
    QCOMPARE(reconnect->text(), QString("10 sec"));
    // The lowest value has a text of its own in place of "0 sec".
    reconnect->setValue(0);
    QCOMPARE(reconnect->text(), QString("Disabled"));
    // The field cuts a value that is too large to its maximum of 300 instead of refusing it.
    reconnect->setValue(999);
    QCOMPARE(reconnect->value(), 300);

    // OK with nothing changed still applies.
    QSignalSpy applied(&d, &BroadcasterSettingsDialog::configApplied);
    // The limit check left 300 in the field. Without going back to 10, the applied record would
    // not equal the defaults.
    field<QSpinBox>(d, "tcp_reconnect_sec")->setValue(10);
    press(d, QDialogButtonBox::Ok);
    QCOMPARE(applied.count(), 1);
    QCOMPARE(applied.at(0).at(0).value<BroadcasterConfig>(), BroadcasterConfig());
    QCOMPARE(d.result(), int(QDialog::Accepted));
}

// Follows one record through the whole dialog: into the controls, out through config(), and on OK
// back into the caller's object and the signal.
void BroadcasterSettingsDialogTest::filledFromRecordAndWrittenBack() {
    const BroadcasterConfig original = everyFieldSet();
    BroadcasterConfig record = original;
    BroadcasterSettingsDialog d(nullptr, record);

    QCOMPARE(field<QLineEdit>(d, "host")->text(), QString("encoder.studio.example"));
    QCOMPARE(field<QLineEdit>(d, "api_token")->text(), QString::fromUtf8("tok\xC3\xA9n-s3cret"));
    QCOMPARE(field<QLineEdit>(d, "api_token")->echoMode(), QLineEdit::Password);
    QCOMPARE(field<QLineEdit>(d, "export_dir")->text(), QString::fromUtf8("/srv/now playing/\xC3\xA9t\xC3\xA9"));
    QCOMPARE(field<QComboBox>(d, "callout_method")->currentText(), QString("PUT"));
    QCOMPARE(field<QComboBox>(d, "callout_content_type")->currentText(), QString("text/plain"));
    QCOMPARE(field<QPlainTextEdit>(d, "callout_body")->toPlainText(), QString("{\"a\":\"$artist\"}\\n  "));
    QCOMPARE(field<QSpinBox>(d, "tcp_reconnect_sec")->text(), QString("45 sec"));
    QVERIFY(field<QCheckBox>(d, "export_xspf")->isChecked());
    QVERIFY(bodyEnabled(d));
    QCOMPARE(d.config(), original);  // every field, nothing trimmed, TLS settings kept

    // OK writes every field back, an edited one included, and emits the record.
    field<QLineEdit>(d, "tcp_host")->setText("  spaced  ");
    QSignalSpy applied(&d, &BroadcasterSettingsDialog::configApplied);
    // exec() does not return until the dialog closes, so the click on OK has to be arranged
    // beforehand.
    ModalDriver ok([](QDialog* dialog) { press(*dialog, QDialogButtonBox::Ok); });
    QCOMPARE(d.exec(), int(QDialog::Accepted));
    // The spaces around the host belong to the expected value, since the dialog saves the text
    // just as it was typed.
    BroadcasterConfig expected = original;
    expected.tcp_host = "  spaced  ";
    QCOMPARE(record, expected);
    QCOMPARE(applied.count(), 1);
    QCOMPARE(applied.at(0).at(0).value<BroadcasterConfig>(), expected);
}

// Two fields are changed first, so that there is something to throw away. The record is then
// compared with a newly built one, which covers the fields that were not touched as well.
void BroadcasterSettingsDialogTest::cancelChangesNothing() {
    BroadcasterConfig record = everyFieldSet();
    BroadcasterSettingsDialog d(nullptr, record);
    QSignalSpy applied(&d, &BroadcasterSettingsDialog::configApplied);
    field<QLineEdit>(d, "host")->setText("elsewhere");
    field<QCheckBox>(d, "enabled")->setChecked(false);
    ModalDriver cancel([](QDialog* dialog) { press(*dialog, QDialogButtonBox::Cancel); });
    QCOMPARE(d.exec(), int(QDialog::Rejected));
    QCOMPARE(applied.count(), 0);
    QCOMPARE(record, everyFieldSet());
}

// Goes from GET to POST to PUT and back, and checks after each step whether the body can be
// edited.
void BroadcasterSettingsDialogTest::bodyOnlyOffGet() {
    BroadcasterConfig record;
    BroadcasterSettingsDialog d(nullptr, record);
    auto* method = field<QComboBox>(d, "callout_method");
    QVERIFY(!bodyEnabled(d));
    method->setCurrentText("POST");
    QVERIFY(bodyEnabled(d));
    // Filled in while the fields are enabled. The return to GET below must only lock them, not
    // empty them.
    field<QPlainTextEdit>(d, "callout_body")->setPlainText("title=$songtitle");
    field<QComboBox>(d, "callout_content_type")->setCurrentText("application/x-www-form-urlencoded");
    method->setCurrentText("PUT");
    QVERIFY(bodyEnabled(d));
    method->setCurrentText("GET");
    QVERIFY(!bodyEnabled(d));

    // Disabled, the body and its type are still kept and saved.
    press(d, QDialogButtonBox::Ok);
    QCOMPARE(record.callout_method, std::string("GET"));
    QCOMPARE(record.callout_body, std::string("title=$songtitle"));
    QCOMPARE(record.callout_content_type, std::string("application/x-www-form-urlencoded"));
}

// The choices match by exact text: "post" is not POST, so the first entry, GET, is shown.
// "TEXT/PLAIN" likewise ends up as application/json.
void BroadcasterSettingsDialogTest::unknownChoicesSelectTheFirst_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("shownMethod");
    QTest::addColumn<QString>("shownType");
    QTest::newRow("lower case") << "post"
                                << "TEXT/PLAIN"
                                << "GET"
                                << "application/json";
    QTest::newRow("not offered") << "DELETE"
                                 << "application/xml"
                                 << "GET"
                                 << "application/json";
    QTest::newRow("empty") << ""
                           << ""
                           << "GET"
                           << "application/json";
    QTest::newRow("offered") << "POST"
                             << "text/plain"
                             << "POST"
                             << "text/plain";
}

void BroadcasterSettingsDialogTest::unknownChoicesSelectTheFirst() {
    QFETCH(QString, method);
    QFETCH(QString, contentType);
    QFETCH(QString, shownMethod);
    QFETCH(QString, shownType);
    BroadcasterConfig record;
    record.callout_method = method.toStdString();
    record.callout_content_type = contentType.toStdString();
    BroadcasterSettingsDialog d(nullptr, record);
    QCOMPARE(field<QComboBox>(d, "callout_method")->currentText(), shownMethod);
    QCOMPARE(field<QComboBox>(d, "callout_content_type")->currentText(), shownType);
    // The body follows the method shown, not the one stored. A record with DELETE shows GET, so
    // its body is locked.
    QCOMPARE(bodyEnabled(d), shownMethod != "GET");
}

// Two folder prompts are scripted in order: the first is cancelled and must leave the old path,
// the second gives a new one.
void BroadcasterSettingsDialogTest::browseExportDir() {
    BroadcasterConfig record;
    record.export_dir = "/old";
    BroadcasterSettingsDialog d(nullptr, record);
    auto* dir = field<QLineEdit>(d, "export_dir");
    ScriptedPrompts prompts;
    // The answers are used up in the order they are queued, so they have to be set before the
    // first call.
    prompts.cancel();
    prompts.answer(QString("/new/d\u00e9p\u00f4t"));
    d.onBrowseExportDir();
    QCOMPARE(dir->text(), QString("/old"));
    d.onBrowseExportDir();
    QCOMPARE(dir->text(), QString("/new/d\u00e9p\u00f4t"));
    // Both calls must have asked for a folder and not for a file.
    QCOMPARE(prompts.kinds(), QStringList({"dir", "dir"}));
    QCOMPARE(prompts.calls().at(0).title, QString("Select Export Directory"));
}

// Uses two encoders to prove where each request goes. A serves the live link and B is named only
// in the dialog, so the counters of each show who was asked and how often.
void BroadcasterSettingsDialogTest::connectionTestLeavesTheLiveLinkAlone() {
    // The station is on air through encoder A; the dialog's fields name B.
    Encoder a, b;
    BroadcasterLink live;
    BroadcasterConfig onAir;
    onAir.enabled = true;
    onAir.port = a.server.port();
    live.configure(onAir);
    // The live link must be connected before the dialog opens, or the later checks that it stayed
    // so would prove nothing.
    QVERIFY(checkAndWait(live));
    QCOMPARE(a.checks.load(), 1);

    BroadcasterConfig record = onAir;
    BroadcasterSettingsDialog d(&live, record);
    field<QSpinBox>(d, "port")->setValue(b.server.port());
    field<QLineEdit>(d, "api_token")->setText("never-in-a-log");
    // These spies start after the first live check, so any signal they count was caused by the
    // dialog's test.
    QSignalSpy liveConnection(&live, &BroadcasterLink::connectionChanged);
    QSignalSpy liveChecks(&live, &BroadcasterLink::statusChecked);

    auto* button = field<QPushButton>(d, "testButton");
    auto* status = field<QLabel>(d, "testStatus");
    StderrCapture err;
    // Holding B before the click keeps the running state on screen long enough to be checked.
    // Otherwise the answer might already be there.
    b.held = true;
    button->click();
    // The click returns while the encoder has not answered yet.
    QCOMPARE(status->text(), QString("Testing..."));
    QVERIFY(!button->isEnabled());
    // Waits until the request has really reached B, and only then lets it be answered.
    QVERIFY(waitUntil([&] { return b.checks.load() == 1; }));
    b.held = false;
    QVERIFY(waitUntil([&] { return status->text() == "Connected successfully"; }, 20000));
    QVERIFY(button->isEnabled());
    QCOMPARE(status->styleSheet(), QString("color: #4caf50; font-weight: bold;"));
    // The token typed into the dialog must not turn up in anything written to stderr during the
    // test.
    QVERIFY(!err.text().contains("never-in-a-log"));

    // The live link heard nothing and still asks A.
    QCOMPARE(liveConnection.count(), 0);
    QCOMPARE(liveChecks.count(), 0);
    QVERIFY(live.isConnected());
    QVERIFY(live.isHeartbeatActive());
    // One more live check takes A from 1 to 2 while B stays at 1, so the link still uses its old
    // settings.
    QVERIFY(checkAndWait(live));
    QCOMPARE(a.checks.load(), 2);
    QCOMPARE(b.checks.load(), 1);
    QCOMPARE(record, onAir);  // a test is not an OK
}

// Points the dialog at a port that refuses connections and leaves the live link unconfigured, so
// anything switched on afterwards would be the test's doing.
void BroadcasterSettingsDialogTest::connectionTestFailure() {
    // Off air, a failed test stays a failed test: the live link is not switched on.
    BroadcasterLink live;
    BroadcasterConfig record;
    BroadcasterSettingsDialog d(&live, record);
    field<QSpinBox>(d, "port")->setValue(closedPort());
    QSignalSpy liveConnection(&live, &BroadcasterLink::connectionChanged);
    auto* status = field<QLabel>(d, "testStatus");
    field<QPushButton>(d, "testButton")->click();
    QVERIFY(waitUntil([&] { return status->text() == "Connection failed"; }, 20000));
    QCOMPARE(status->styleSheet(), QString("color: #f44336; font-weight: bold;"));
    // The button has to come back after a failure too, so that the user can try again.
    QVERIFY(field<QPushButton>(d, "testButton")->isEnabled());
    QVERIFY(!live.isEnabled());
    QVERIFY(!live.isHeartbeatActive());
    QCOMPARE(liveConnection.count(), 0);
}

// Closes the dialog while the encoder still owes an answer. The test must end at once, put the
// controls back as they were and let no late result in.
void BroadcasterSettingsDialogTest::closingDropsARunningTest() {
    Encoder b;
    b.held = true;
    BroadcasterConfig record;
    record.port = b.server.port();
    BroadcasterSettingsDialog d(nullptr, record);
    auto* status = field<QLabel>(d, "testStatus");
    field<QPushButton>(d, "testButton")->click();
    // Closing before this point could cancel a request that was never sent, which would not
    // exercise the case meant here.
    QVERIFY(waitUntil([&] { return b.checks.load() == 1; }));
    d.reject();
    // The test's own link is gone with its exchange, so no answer can land.
    QVERIFY(d.findChildren<BroadcasterLink*>().isEmpty());
    QCOMPARE(status->text(), QString("Not tested"));
    QVERIFY(field<QPushButton>(d, "testButton")->isEnabled());
    // `held` is never cleared in this test, so the encoder's wait can end only because the
    // connection was closed from this side.
    QVERIFY(waitUntil([&] { return b.ended.load() == 1; }));  // it saw the test give up
    // Runs the events still queued, so a late result would get its chance to change the label
    // before the last comparison.
    QCoreApplication::processEvents();
    QCOMPARE(status->text(), QString("Not tested"));
}

QLN_TEST_MAIN(BroadcasterSettingsDialogTest)
#include "BroadcasterSettingsDialogTest.moc"
