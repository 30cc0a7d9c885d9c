// The preferences dialog's AI page: which groups each back-end shows, the
// connection test and the model list against a scripted Ollama server
// (status, garbage, the 1 MiB cap, a stalled server, a refused port), what
// the requests carry, the persona presets and counter, and the API keys
// through the credential store.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>

#include <memory>

#include "intel/AiConfig.h"
#include "library/MediaLibrary.h"
#include "platform/CredentialStore.h"
#include "support/ScriptedOllama.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "ui/PersonaPresets.h"
#include "ui/PreferencesDialog.h"

using namespace qln;
using namespace qln::test;

namespace {

template <typename W>
W* child(QWidget& dialog, const char* name) {
    return dialog.findChild<W*>(QLatin1String(name));
}

QString status(QWidget& dialog) {
    return child<QLabel>(dialog, "aiStatusLabel")->text();
}

// Visible titles of the page's group boxes.
QStringList visibleGroups(QWidget& dialog) {
    QStringList titles;
    for (QGroupBox* box : dialog.findChildren<QGroupBox*>()) {
        if (!box->isHidden() && (box->title().startsWith("Ollama") || box->title().startsWith("Anthropic") ||
                                 box->title().startsWith("AI Persona")))
            titles << box->title();
    }
    titles.sort();
    return titles;
}

// A model list padded with blanks to exactly `size` bytes.
QByteArray paddedModelList(qint64 size) {
    QByteArray body = ScriptedOllama::modelList({"a:1", "b:2"});
    body.insert(1, QByteArray(size - body.size(), ' '));
    return body;
}

bool buttonsBack(QWidget& dialog) {
    auto* test = child<QPushButton>(dialog, "testButton");
    auto* fetch = child<QPushButton>(dialog, "fetchModelsButton");
    return test->isEnabled() && test->text() == "Test Connection" && fetch->isEnabled() &&
           fetch->text() == "Fetch Models";
}

}  // namespace

class PreferencesAiPageTest : public QObject {
    Q_OBJECT
private slots:
    void groupsAndTestPerBackend_data();
    void groupsAndTestPerBackend();
    void fetchModels();
    void connectionTest_data();
    void connectionTest();
    void replyCap_data();
    void replyCap();
    void largeReplyIsAbortedWhileArriving();
    void stalledServerGivesTheButtonsBack();
    void requestCarriesUserAgentNeverTheKey();
    void presetsAndCounter();
    void longStoredPersonaKeptUntilEdited();
    void keysThroughTheCredentialStore();
    void keyThatCannotBeProtectedKeepsTheStoredOne();

private:
    std::unique_ptr<MediaLibrary> openLibrary(const QString& name);
    // A dialog on a fresh library, the back-end Ollama at `url`.
    std::unique_ptr<PreferencesDialog> ollamaDialog(const QString& url);
    std::unique_ptr<MediaLibrary> lib_;
};

std::unique_ptr<MediaLibrary> PreferencesAiPageTest::openLibrary(const QString& name) {
    auto lib = std::make_unique<MediaLibrary>((TestEnvironment::makeDir(name) + "/library.db").toStdString());
    if (!lib->open()) return nullptr;
    return lib;
}

std::unique_ptr<PreferencesDialog> PreferencesAiPageTest::ollamaDialog(const QString& url) {
    lib_ = openLibrary("ai");
    lib_->setSetting("ai/backend", "1");
    lib_->setSetting("ai/ollama_url", url.toStdString());
    auto dialog = std::make_unique<PreferencesDialog>(lib_.get(), nullptr);
    return dialog;
}

void PreferencesAiPageTest::groupsAndTestPerBackend_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QString>("result");
    QTest::newRow("disabled") << 0 << "" << QStringList{} << "No backend selected";
    QTest::newRow("ollama, blank URL") << 1 << "" << QStringList{"AI Persona (Global)", "Ollama"}
                                       << "Enter Ollama URL first";
    QTest::newRow("anthropic, no key") << 2 << "" << QStringList{"AI Persona (Global)", "Anthropic (Claude)"}
                                       << "No API key configured";
    QTest::newRow("anthropic, a blank key")
        << 2 << " " << QStringList{"AI Persona (Global)", "Anthropic (Claude)"}
        << "API key configured (live test requires network call — will verify on first AI prompt)";
}

void PreferencesAiPageTest::groupsAndTestPerBackend() {
    QFETCH(int, index);
    QFETCH(QString, key);
    QFETCH(QStringList, groups);
    QFETCH(QString, result);
    ScriptedOllama server;
    auto dialog = ollamaDialog(server.url());
    child<QComboBox>(*dialog, "aiBackendCombo")->setCurrentIndex(index);
    QCOMPARE(visibleGroups(*dialog), groups);
    child<QLineEdit>(*dialog, "ollamaUrlEdit")->setText("   ");
    child<QLineEdit>(*dialog, "anthropicKeyEdit")->setText(key);
    child<QPushButton>(*dialog, "testButton")->click();
    QCOMPARE(status(*dialog), result);
    child<QPushButton>(*dialog, "fetchModelsButton")->click();
    QTest::qWait(0);
    QCOMPARE(server.requestCount(), 0);
}

void PreferencesAiPageTest::fetchModels() {
    ScriptedOllama server;
    lib_ = openLibrary("fetch");
    lib_->setSetting("ai/ollama_url", server.url().toStdString());
    lib_->setSetting("ai/ollama_model", "mistral:7b");
    PreferencesDialog dialog(lib_.get(), nullptr);
    auto* models = child<QComboBox>(dialog, "ollamaModelCombo");
    auto* fetch = child<QPushButton>(dialog, "fetchModelsButton");
    QCOMPARE(models->currentText(), QString("mistral:7b"));

    // The remembered model is still installed: it stays selected.
    server.setReply({200, ScriptedOllama::modelList({"llama3.1:8b", "", "mistral:7b"})});
    fetch->click();
    QVERIFY(!fetch->isEnabled());
    QCOMPARE(fetch->text(), QString("Fetching…"));
    QCOMPARE(status(dialog), "Connecting to Ollama at " + server.url() + "…");
    QVERIFY(waitUntil([&] { return fetch->isEnabled(); }));
    QCOMPARE(fetch->text(), QString("Fetch Models"));
    QCOMPARE(models->count(), 2);
    QCOMPARE(models->currentText(), QString("mistral:7b"));
    QCOMPARE(status(dialog), QString("✓ Ollama running — 2 model(s) available"));

    // A failed fetch leaves the list as it was.
    for (const auto& reply :
         {ScriptedOllama::Reply{200, "{\"models\": [ {\"name\": "}, ScriptedOllama::Reply{500, "oops"}}) {
        server.setReply(reply);
        fetch->click();
        QVERIFY(waitUntil([&] { return fetch->isEnabled(); }));
        QCOMPARE(models->count(), 2);
        QVERIFY2(status(dialog) == "Ollama returned invalid JSON" ||
                     (status(dialog).startsWith("Ollama unreachable: ") &&
                      status(dialog).endsWith("\nIs Ollama running? Try: ollama serve")),
                 qPrintable(status(dialog)));
    }

    // The remembered model is gone: the first entry takes over.
    server.setReply({200, ScriptedOllama::modelList({"qwen:4b", "phi3:mini"})});
    models->setCurrentIndex(0);  // llama3.1:8b
    fetch->click();
    QVERIFY(waitUntil([&] { return fetch->isEnabled(); }));
    QCOMPARE(models->currentText(), QString("qwen:4b"));

    // Only empty names: nothing installed; Apply then stores an empty model.
    server.setReply({200, ScriptedOllama::modelList({"", ""})});
    fetch->click();
    QVERIFY(waitUntil([&] { return fetch->isEnabled(); }));
    QCOMPARE(models->count(), 0);
    QCOMPARE(status(dialog), QString("Ollama is running but no models installed.\nRun: ollama pull llama3.1:8b"));
    child<QPushButton>(dialog, "applyButton")->click();
    QCOMPARE(lib_->getSetting("ai/ollama_model", "<none>"), std::string());
}

void PreferencesAiPageTest::connectionTest_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result");
    QTest::newRow("two models") << 200 << ScriptedOllama::modelList({"a", "b"})
                                << "✓ Ollama connected — 2 model(s) loaded";
    QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "✓ Ollama connected — 0 model(s) loaded";
    QTest::newRow("404") << 404 << QByteArray("not found") << "✗ Connection failed: ";
    QTest::newRow("204, no content") << 204 << QByteArray() << "✗ Ollama HTTP 204";
}

void PreferencesAiPageTest::connectionTest() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);
    ScriptedOllama server;
    server.setReply({status, body});
    auto dialog = ollamaDialog(server.url());
    auto* test = child<QPushButton>(*dialog, "testButton");
    test->click();
    QVERIFY(!test->isEnabled());
    QCOMPARE(test->text(), QString("Testing…"));
    QCOMPARE(::status(*dialog), "Pinging " + server.url() + "…");
    QVERIFY(waitUntil([&] { return buttonsBack(*dialog); }));
    QVERIFY2(::status(*dialog).startsWith(result), qPrintable(::status(*dialog)));
}

void PreferencesAiPageTest::replyCap_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("result");
    const qint64 cap = PreferencesDialog::kReplyMax;
    QTest::newRow("fetch, exactly 1 MiB") << "fetchModelsButton" << cap << "✓ Ollama running — 2 model(s) available";
    QTest::newRow("fetch, one byte more") << "fetchModelsButton" << cap + 1 << "Ollama response too large (>1 MB)";
    QTest::newRow("test, exactly 1 MiB") << "testButton" << cap << "✓ Ollama connected — 2 model(s) loaded";
    QTest::newRow("test, one byte more") << "testButton" << cap + 1 << "Ollama response too large (>1 MB)";
}

void PreferencesAiPageTest::replyCap() {
    QFETCH(QString, button);
    QFETCH(qint64, size);
    QFETCH(QString, result);
    ScriptedOllama server;
    server.setReply({200, paddedModelList(size)});
    auto dialog = ollamaDialog(server.url());
    child<QPushButton>(*dialog, qPrintable(button))->click();
    QVERIFY(waitUntil([&] { return buttonsBack(*dialog); }));
    QCOMPARE(status(*dialog), result);
}

void PreferencesAiPageTest::largeReplyIsAbortedWhileArriving() {
    // No length announced: the reply is cut off once it passes the cap,
    // and the server sees the connection close long before its end.
    ScriptedOllama server;
    const qint64 offered = 512LL * 1024 * 1024;
    server.setReply({200, {}, false, offered});
    auto dialog = ollamaDialog(server.url());
    child<QPushButton>(*dialog, "fetchModelsButton")->click();
    QVERIFY(waitUntil([&] { return buttonsBack(*dialog); }, 20000));
    QCOMPARE(status(*dialog), QString("Ollama response too large (>1 MB)"));
    QVERIFY(waitUntil([&] { return server.streamedBytes() > 0; }));
    QTRY_VERIFY(server.streamedBytes() < offered / 4);
}

void PreferencesAiPageTest::stalledServerGivesTheButtonsBack() {
    ScriptedOllama server;
    server.setReply({200, {}, true});
    auto dialog = ollamaDialog(server.url());
    dialog->setRequestTimeoutMs(300);
    child<QPushButton>(*dialog, "testButton")->click();
    child<QPushButton>(*dialog, "fetchModelsButton")->click();
    QVERIFY(!child<QPushButton>(*dialog, "testButton")->isEnabled());
    QVERIFY(waitUntil([&] { return buttonsBack(*dialog); }, 15000));
    QVERIFY2(status(*dialog).startsWith("✗ Connection failed: ") || status(*dialog).startsWith("Ollama unreachable: "),
             qPrintable(status(*dialog)));
    QCOMPARE(child<QComboBox>(*dialog, "ollamaModelCombo")->currentText(), QString("llama3.1:8b"));

    // A port nobody listens on.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    child<QLineEdit>(*dialog, "ollamaUrlEdit")->setText(QString("http://127.0.0.1:%1").arg(port));
    child<QPushButton>(*dialog, "testButton")->click();
    QVERIFY(waitUntil([&] { return buttonsBack(*dialog); }));
    QVERIFY2(status(*dialog).startsWith("✗ Connection failed: Connection refused"), qPrintable(status(*dialog)));
}

void PreferencesAiPageTest::requestCarriesUserAgentNeverTheKey() {
    ScriptedOllama server;
    server.setReply({200, ScriptedOllama::modelList({"a"})});
    auto dialog = ollamaDialog(server.url() + "/");
    child<QLineEdit>(*dialog, "ollamaKeyEdit")->setText("sk-never-sent-42");
    child<QPushButton>(*dialog, "testButton")->click();
    QVERIFY(waitUntil([&] { return buttonsBack(*dialog); }));
    child<QPushButton>(*dialog, "fetchModelsButton")->click();
    QVERIFY(waitUntil([&] { return buttonsBack(*dialog) && server.requestCount() == 2; }));
    for (const QByteArray& head : server.requestHeads()) {
        // The empty path segment is dropped: still the model list.
        QVERIFY2(head.startsWith("GET /api/tags HTTP/1.1\r\n"), head.constData());
        QVERIFY(head.contains("\r\nUser-Agent: " + PreferencesDialog::kUserAgent + "\r\n"));
        QVERIFY(PreferencesDialog::kUserAgent.startsWith("Quillon/1.0 ("));
        QVERIFY(!head.contains("sk-never-sent-42"));
        QVERIFY(!head.toLower().contains("authorization"));
    }
}

void PreferencesAiPageTest::presetsAndCounter() {
    lib_ = openLibrary("persona");
    PreferencesDialog dialog(lib_.get(), nullptr);
    auto* presets = child<QComboBox>(dialog, "personaPresetCombo");
    auto* persona = child<QPlainTextEdit>(dialog, "personaEdit");
    auto* count = child<QLabel>(dialog, "personaCountLabel");
    QCOMPARE(presets->count(), 21);
    QCOMPARE(presets->itemText(2), QString("Night Rider — Late Night Host"));
    for (int i = 0; i < PersonaPresets::count(); ++i) {
        const QString text = QString::fromUtf8(PersonaPresets::at(i).text);
        QVERIFY(text.startsWith("You are") && text.size() >= 227 && text.size() <= 312);
    }

    presets->setCurrentIndex(1);
    const QString first = QString::fromUtf8(PersonaPresets::at(0).text);
    QCOMPARE(persona->toPlainText(), first);
    QCOMPARE(presets->currentIndex(), 0);
    QCOMPARE(count->text(), QString("%1 / 500 chars").arg(first.size()));
    QCOMPARE(count->styleSheet(), QString("color: palette(mid); font-size: 10px;"));

    // Typing past the limit cuts at 500 and shows it in red; deleting one
    // character brings the grey counter back.
    persona->setFocus();
    persona->moveCursor(QTextCursor::End);
    QTest::keyClicks(persona, QString(500 - first.size(), 'x'));
    QCOMPARE(count->text(), QString("500 / 500 chars"));
    QTest::keyClicks(persona, "yz");
    QCOMPARE(persona->toPlainText().size(), 500);
    QVERIFY(persona->toPlainText().endsWith('x'));
    QCOMPARE(persona->textCursor().position(), 500);
    QCOMPARE(count->text(), QString("500 / 500 chars (max)"));
    QCOMPARE(count->styleSheet(), QString("color: #DC2626; font-size: 10px; font-weight: bold;"));
    QTest::keyClick(persona, Qt::Key_Backspace);
    QCOMPARE(count->text(), QString("499 / 500 chars"));
    QCOMPARE(count->styleSheet(), QString("color: palette(mid); font-size: 10px;"));

    // A character outside the BMP that would straddle the limit is left out
    // whole, never split.
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    persona->setPlainText(QString(499, 'a') + clef);
    QCOMPARE(persona->toPlainText(), QString(499, 'a'));
    QCOMPARE(count->text(), QString("499 / 500 chars (max)"));
}

void PreferencesAiPageTest::longStoredPersonaKeptUntilEdited() {
    lib_ = openLibrary("longpersona");
    const QString stored = QString(600, 'w');
    lib_->setSetting("ai/persona", stored.toStdString());
    PreferencesDialog dialog(lib_.get(), nullptr);
    auto* persona = child<QPlainTextEdit>(dialog, "personaEdit");
    QCOMPARE(persona->toPlainText(), stored);
    QCOMPARE(child<QLabel>(dialog, "personaCountLabel")->text(), QString("600 / 500 chars"));
    child<QPushButton>(dialog, "applyButton")->click();
    QCOMPARE(lib_->getSetting("ai/persona", ""), stored.toStdString());
    persona->setFocus();
    persona->moveCursor(QTextCursor::End);
    QTest::keyClicks(persona, "!");
    QCOMPARE(persona->toPlainText().size(), 500);
    child<QPushButton>(dialog, "applyButton")->click();
    QCOMPARE(lib_->getSetting("ai/persona", ""), std::string(500, 'w'));
}

void PreferencesAiPageTest::keysThroughTheCredentialStore() {
    lib_ = openLibrary("keys");
    lib_->setSetting("ai/anthropic_key", "sk-ant-in-clear");  // from an older build
    lib_->setSetting("ai/ollama_key", "DPAPI:AAAAgarbage==");
    {
        PreferencesDialog dialog(lib_.get(), nullptr);
        QCOMPARE(child<QLineEdit>(dialog, "anthropicKeyEdit")->text(), QString("sk-ant-in-clear"));
        QCOMPARE(child<QLineEdit>(dialog, "ollamaKeyEdit")->text(), QString());
        QVERIFY2(status(dialog).contains("Ollama API key could not be unlocked"), qPrintable(status(dialog)));
        child<QPushButton>(dialog, "applyButton")->click();
    }
    // The clear key is now protected; the unreadable one is kept as it was.
    const QString anthropic = QString::fromStdString(lib_->getSetting("ai/anthropic_key", ""));
    QVERIFY(anthropic.startsWith("DPAPI:"));
    QCOMPARE(CredentialStore::decrypt(anthropic), QString("sk-ant-in-clear"));
    QCOMPARE(lib_->getSetting("ai/ollama_key", ""), std::string("DPAPI:AAAAgarbage=="));

    // Applied untouched, a protected key is stored byte for byte as before;
    // a newly typed one replaces the unreadable key; a cleared one is empty.
    PreferencesDialog dialog(lib_.get(), nullptr);
    QCOMPARE(child<QLineEdit>(dialog, "anthropicKeyEdit")->text(), QString("sk-ant-in-clear"));
    QCOMPARE(child<QLineEdit>(dialog, "anthropicKeyEdit")->echoMode(), QLineEdit::Password);
    child<QLineEdit>(dialog, "ollamaKeyEdit")->setText("ol-new");
    child<QPushButton>(dialog, "applyButton")->click();
    QCOMPARE(QString::fromStdString(lib_->getSetting("ai/anthropic_key", "")), anthropic);
    QCOMPARE(CredentialStore::decrypt(QString::fromStdString(lib_->getSetting("ai/ollama_key", ""))),
             QString("ol-new"));
    child<QLineEdit>(dialog, "anthropicKeyEdit")->clear();
    child<QPushButton>(dialog, "applyButton")->click();
    QCOMPARE(lib_->getSetting("ai/anthropic_key", "<none>"), std::string());
}

void PreferencesAiPageTest::keyThatCannotBeProtectedKeepsTheStoredOne() {
    lib_ = openLibrary("keyfail");
    const QString old = CredentialStore::encrypt("sk-old");
    QVERIFY(old.startsWith("DPAPI:"));
    lib_->setSetting("ai/anthropic_key", old.toStdString());
    PreferencesDialog dialog(lib_.get(), nullptr);
    // The protection key cannot be made: its folder is a file.
    const QByteArray savedKeyFile = qgetenv("QLN_CREDENTIAL_KEY_FILE");
    const QString blocker = TestEnvironment::makeDir("nokey") + "/file";
    QFile(blocker).open(QIODevice::WriteOnly);
    qputenv("QLN_CREDENTIAL_KEY_FILE", (blocker + "/credential.key").toUtf8());
    child<QLineEdit>(dialog, "anthropicKeyEdit")->setText("sk-new");
    child<QPushButton>(dialog, "applyButton")->click();
    qputenv("QLN_CREDENTIAL_KEY_FILE", savedKeyFile);
    if (savedKeyFile.isEmpty()) qunsetenv("QLN_CREDENTIAL_KEY_FILE");
    QCOMPARE(QString::fromStdString(lib_->getSetting("ai/anthropic_key", "")), old);
    QVERIFY2(status(dialog).contains("could not be protected"), qPrintable(status(dialog)));
}

QLN_TEST_MAIN(PreferencesAiPageTest)
#include "PreferencesAiPageTest.moc"
