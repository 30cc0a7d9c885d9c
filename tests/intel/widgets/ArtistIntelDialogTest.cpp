// The artist intel dialog on a real library file, with a scripted AI back-end
// and scripted music web services on loopback: saved versions, generation,
// research and questions, saving and deleting, cover thumbnails, exports and
// bad saved rows.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QtTest>

#include <chrono>
#include <memory>
#include <thread>

#include <sys/socket.h>
#include <sys/time.h>

#include "../AiSignalLog.h"
#include "../MusicWebFixtures.h"
#include "intel/AiService.h"
#include "intel/widgets/ArtistIntelDialog.h"
#include "library/MediaLibrary.h"
#include "support/CraftedPictures.h"
#include "support/LoopbackServer.h"
#include "support/ModalDriver.h"
#include "support/ScriptedChatServer.h"
#include "support/ScriptedPrompts.h"
#include "support/ScriptedWebServer.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TickWatch.h"
#include "support/TimeScale.h"

#include <sqlite3.h>

using namespace qln;
using namespace qln::test;

namespace {

// Drives the dialog the way a user does: widgets are found by their shown text, clicked, and the
// tabs, status line, window title and library rows are read back. A std::string artist opens saved
// reports; a QString with a final true has a new report written. Before each test init() starts
// new scripted servers and a new AI service aimed at them, so request counts begin at zero. The
// helpers generated(), research() and ask() wait for a visible end state, because answers arrive
// through the event loop. Tests change the scripted replies between steps, so a reply must be set
// before the click that fetches it.
const QString kUuid = "0f0d8d5c-2f3b-4f2e-9c6f-1a2b3c4d5e6f";

// Gives each test a database file in a folder named by the caller. A file that does not open gives
// null, which a test can check with QVERIFY before using the library.
std::unique_ptr<MediaLibrary> openLibrary(const QString& name) {
    auto library = std::make_unique<MediaLibrary>((TestEnvironment::makeDir(name) + "/library.db").toStdString());
    if (!library->open()) return nullptr;
    return library;
}

// Both JSON columns hold empty arrays, so a test that is not about covers or discography has none
// to load. No version is set here: the numbers checked later come from the library when it saves
// the row.
ArtistIntelProfile makeProfile(const std::string& artist, const std::string& text, const std::string& notes = {}) {
    ArtistIntelProfile p;
    p.artist_name = artist;
    p.profile_text = text;
    p.band_images_json = "[]";
    p.discography_json = "[]";
    p.ai_backend = "Ollama";
    p.notes = notes;
    return p;
}

// Opens a second connection to the file the library already has open. A trigger belongs to the
// database file, not to a connection, so what is created here also acts on the library's own
// statements.
void execSql(MediaLibrary& library, const char* sql) {
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(library.path().c_str(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

QTabWidget* tabsOf(QDialog& dialog) {
    return dialog.findChild<QTabWidget*>();
}

// The titles come in tab order with their leading marks, so comparisons must include those marks.
// Without a tab widget the loop does not run and the list is empty.
QStringList tabTexts(QDialog& dialog) {
    QStringList texts;
    QTabWidget* tabs = tabsOf(dialog);
    for (int i = 0; tabs && i < tabs->count(); ++i) texts << tabs->tabText(i);
    return texts;
}

// Takes the first tab whose title contains the given words, which lets callers leave out leading
// marks. A missing tab gives a readable text instead of a null, so a failed comparison shows which
// tab was wanted.
QString tabText(QDialog& dialog, const QString& title) {
    QTabWidget* tabs = tabsOf(dialog);
    for (int i = 0; tabs && i < tabs->count(); ++i) {
        if (tabs->tabText(i).contains(title)) return qobject_cast<QTextBrowser*>(tabs->widget(i))->toPlainText();
    }
    return "<no tab " + title + ">";
}

// The button whose text, as shown ("&&" shows as "&"), contains `text`.
QPushButton* button(QDialog& dialog, const QString& text) {
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        // text() returns a copy, so the replacement leaves the button's label alone. A label
        // "Awards && Charts" becomes "Awards & Charts" and matches the name as the user reads it.
        if (b->text().replace("&&", "&").contains(text)) return b;
    }
    return nullptr;
}

// Recognises the version list by its first entry, as the dialog has other combo boxes too. Null
// therefore also means that no versions are offered for choice, which savedVersions() checks for
// an artist with one report.
QComboBox* versionCombo(QDialog& dialog) {
    for (QComboBox* combo : dialog.findChildren<QComboBox*>()) {
        if (combo->count() > 0 && combo->itemText(0).startsWith("Report v")) return combo;
    }
    return nullptr;
}

QString status(QDialog& dialog) {
    auto* label = dialog.findChild<QLabel*>("statusLabel");
    return label ? label->text() : "<no status>";
}

// Found by its first entry, since the order in which the dialog creates its combo boxes is no
// promise.
QComboBox* themeCombo(QDialog& dialog) {
    for (QComboBox* combo : dialog.findChildren<QComboBox*>()) {
        if (combo->count() > 0 && combo->itemText(0) == "Tunvale Dark") return combo;
    }
    return nullptr;
}

// What the scripted AI was asked: the user prompt of each chat request.
QStringList userPrompts(const ScriptedChatServer& chat) {
    QStringList prompts;
    for (const auto& request : chat.requests()) {
        const QJsonArray messages = request.json().value("messages").toArray();
        // The user's words are the last message of a request, so system messages ahead of them do
        // not disturb the comparison.
        prompts << messages.last().toObject().value("content").toString();
    }
    return prompts;
}

}  // namespace

// Qt Test runs init() and cleanup() around every test function and every data row, so the three
// members below never carry replies or counts from one test into the next.
class ArtistIntelDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedWebServer> web_;
    std::unique_ptr<ScriptedChatServer> chat_;
    // Declared after the servers, so it is also destroyed before them if cleanup() has not already
    // done so.
    std::unique_ptr<AiService> ai_;

    // A dialog in generate mode whose report has arrived.
    std::unique_ptr<ArtistIntelDialog> generated(MediaLibrary* library, const QString& artist) {
        auto dialog = std::make_unique<ArtistIntelDialog>(artist, library, ai_.get(), true);
        // The "[unsaved]" ending appears in the title once the report is complete, so it serves as
        // the signal that generation is over.
        const bool ready = waitUntil([&] { return dialog->windowTitle().endsWith("[unsaved]"); }, 8000);
        if (!ready) qWarning() << "no report; status:" << status(*dialog);
        // Null tells the test that no report came; the dialog is then destroyed on return. The
        // warning above has by that time logged the status line, which usually holds the reason.
        return ready ? std::move(dialog) : nullptr;
    }

    // Runs one research topic or question to its end.
    bool research(ArtistIntelDialog& dialog, const QString& buttonText) {
        QPushButton* b = button(dialog, buttonText);
        if (!b) return false;
        // Counted before the click, so that a request sent during the click is still seen as new.
        const int before = chat_->requestCount();
        b->click();
        // A topic's button is disabled only when its answer has arrived in full; after an error it
        // stays enabled, as researchFailures() shows. This helper therefore fits only topics that
        // succeed, and times out with false for the others.
        return waitUntil([&] { return chat_->requestCount() > before && !button(dialog, buttonText)->isEnabled(); });
    }
    bool ask(ArtistIntelDialog& dialog, const QString& question) {
        auto* edit = dialog.findChild<QLineEdit*>();
        // A new answer tab is added at the end, so the old count is its index: with four tabs
        // before the question, the answer is at index 4.
        const int tabs = tabsOf(dialog)->count();
        edit->setText(question);
        button(dialog, "Ask")->click();
        // Done once the answer is shown as Markdown (while it streams, its
        // text is shown as it came, marks and all).
        return waitUntil([&] {
            // Until the tab exists widget(tabs) is null, and reading its text would crash, so the
            // count is checked first on every poll.
            if (tabsOf(dialog)->count() <= tabs) return false;
            const QString text = qobject_cast<QTextBrowser*>(tabsOf(dialog)->widget(tabs))->toPlainText();
            // This ties ask() to the scripted reply: it must contain a "##" heading and the word
            // "Text.". A reply lacking "Text." would make every question time out.
            return text.contains("Text.") && !text.contains("##");
        });
    }

private slots:
    // The service addresses are redirected before any dialog exists, so look-ups made while a
    // dialog is being built already go to loopback.
    void init() {
        web_ = std::make_unique<ScriptedWebServer>();
        pointMusicServicesAt(*web_);
        // An empty result list counts as a search that worked, and the report is still written.
        // reportErrors() replaces this reply with a 503 to get a search that fails.
        web_->setReply("/mb/ws/2/artist/", ScriptedWebServer::json(R"({"artists":[]})"));
        web_->setReply("/wiki/w/api.php", ScriptedWebServer::json(R"({"query":{"pages":{}}})"));
        chat_ = std::make_unique<ScriptedChatServer>(ChatWire::OpenAI);
        chat_->setConcurrent(true);
        // The default answer serves several checks: the heading and "Text." are what ask() waits
        // for, and the "DJ Talking Points" section is what fills the DJ Script tab of a generated
        // report.
        chat_->setChatReply(ScriptedChatServer::streamed(ChatWire::OpenAI,
                                                         {"## Overview\n\nText.\n\n", "## DJ Talking Points\n- one"}));
        ai_ = std::make_unique<AiService>();
        pointAt(*ai_, *chat_);
    }
    void cleanup() {
        // Taken down in the reverse order of init(): the service goes first, while the servers its
        // requests talk to still exist.
        ai_.reset();
        chat_.reset();
        web_.reset();
    }

    void savedVersions() {
        auto library = openLibrary("saved-versions");
        QVERIFY(library);

        // No saved version: the dialog closes itself before it is seen.
        {
            ArtistIntelDialog dialog(std::string("Nobody"), library.get(), ai_.get());
            // The spy is attached after the constructor has returned and must still catch the
            // signal, so the dialog has to finish from the event loop and not inside its
            // constructor.
            QSignalSpy finished(&dialog, &QDialog::finished);
            QVERIFY(waitForCount(finished, 1));
            QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
            QVERIFY(!dialog.isVisible());
        }

        // The notes list Zeta before Alpha on purpose: only then does the tab check below tell key
        // order from the order in which they were written.
        library->saveArtistIntel(makeProfile("Band", "# One\n\nFirst text", R"({"Zeta":"z text","Alpha":"a text"})"));
        {
            ArtistIntelDialog dialog(std::string("Band"), library.get(), ai_.get());
            // With a single version there is nothing to choose, so no version list is shown.
            QVERIFY(!versionCombo(dialog));
            QVERIFY(tabText(dialog, "Overview").contains("First text"));
            // Research tabs come back from the notes in key order.
            QCOMPARE(tabTexts(dialog).mid(4),
                     (QStringList{QString::fromUtf8("\u2713  Alpha"), QString::fromUtf8("\u2713  Zeta")}));
        }

        library->saveArtistIntel(makeProfile("Band", "# Two\n\nSecond text"));
        library->saveArtistIntel(makeProfile("Band", "# Three\n\nThird text"));
        ArtistIntelDialog dialog(std::string("Band"), library.get(), ai_.get());
        QComboBox* versions = versionCombo(dialog);
        QVERIFY(versions);
        QCOMPARE(versions->count(), 3);
        const QString today = QString::fromStdString(library->artistIntelProfiles("Band")[0].generated_at).left(10);
        // With three versions, index 1 is v2. The date is read from a saved row and cut to its
        // first ten characters, leaving out the time of day.
        QCOMPARE(versions->itemText(1), QString::fromUtf8("Report v2 \u00B7 %1").arg(today));
        versions->setCurrentIndex(1);
        QVERIFY(tabText(dialog, "Overview").contains("Second text"));
        // The first version's research stays when the second has none.
        QCOMPARE(tabTexts(dialog).size(), 6);
        QVERIFY(tabText(dialog, "Alpha").contains("a text"));

        // Links from AI text: only web addresses leave the program.
        RecordingLauncher launcher;
        auto* view = qobject_cast<QTextBrowser*>(tabsOf(dialog)->widget(0));
        for (const char* link : {"javascript:alert(1)", "file:///etc/passwd", "quillon://tunein?url=x",
                                 "https://example.org/page", "#djscript"}) {
            // Emitting the signal directly tests the link handler without rendering a page and
            // finding the link on it. The comparison after the loop is with the whole list, so one
            // extra address opened would fail it.
            emit view->anchorClicked(QUrl(link));
        }
        QCOMPARE(launcher.opened, QList<QUrl>{QUrl("https://example.org/page")});
    }

    void savedModeResearch() {
        auto library = openLibrary("saved-research");
        // The text is longer than the part that goes into a prompt: 900 letters are saved and the
        // first 800 are expected in the request.
        library->saveArtistIntel(makeProfile("Long", std::string(900, 'x')));
        ArtistIntelDialog dialog(std::string("Long"), library.get(), ai_.get());
        QVERIFY(research(dialog, "Touring History"));
        QVERIFY(tabText(dialog, "Touring History").contains("Text."));
        const QString prompt = userPrompts(*chat_).last();
        // The blank line straight after the 800 letters proves where the cut is. The next check
        // rules out that a longer run of the text appears anywhere else in the prompt.
        QVERIFY(prompt.startsWith("Artist: Long\n\nContext from saved report:\n" + QString(800, 'x') + "\n\n"));
        QVERIFY(!prompt.contains(QString(801, 'x')));

        // Another feature's answers on the shared service change nothing here.
        emit ai_->tokenReady(4242, "foreign");
        // The id 4242 belongs to no request of this dialog. The service's signals reach every
        // listener, so the dialog must compare ids before it writes into a tab.
        emit ai_->responseReady(4242, "foreign");
        QVERIFY(!tabText(dialog, "Touring History").contains("foreign"));
    }

    void generateSaveAndResearch() {
        auto library = openLibrary("generate");
        auto dialogOwner = std::make_unique<ArtistIntelDialog>(QString("Gen Band"), library.get(), ai_.get(), true);
        // The names busy and dialog, further down, refer to the same object: the first is used
        // while the report is being written, the second once it is there.
        ArtistIntelDialog& busy = *dialogOwner;
        // No event loop has run since the constructor, so the answer cannot have been received
        // yet. That makes the refusals below certain and not a matter of timing.
        QCOMPARE(busy.windowTitle(), QString::fromUtf8("Generating Artist Intel \u2014 Gen Band"));

        // Topic names with "&" show it, not a mnemonic underline.
        for (QPushButton* b : busy.findChildren<QPushButton*>())
            QVERIFY2(!b->text().remove("&&").contains('&'), qPrintable(b->text()));

        // While the report is written, research and questions are refused;
        // the question stays for the next try.
        button(busy, "Touring History")->click();
        QVERIFY(status(busy).contains(QString::fromUtf8("Please wait \u2014 \"current report\" is still generating")));
        busy.findChild<QLineEdit*>()->setText("Too early?");
        button(busy, "Ask")->click();
        QVERIFY(status(busy).contains("still generating"));
        QCOMPARE(busy.findChild<QLineEdit*>()->text(), QString("Too early?"));
        QVERIFY(waitUntil([&] { return busy.windowTitle().endsWith("[unsaved]"); }, 8000));
        QCOMPARE(busy.windowTitle(), QString::fromUtf8("Artist Intel \u2014 Gen Band  [unsaved]"));
        // A count of one after the report is done also shows that the refused topic and question
        // were dropped, not queued and sent later.
        QCOMPARE(chat_->requestCount(), 1);  // the report only
        QVERIFY(tabText(busy, "DJ Script").startsWith("DJ Talking Points"));
        ArtistIntelDialog& dialog = busy;
        // The report alone is enough for saving, but the HTML export stays off until the topics
        // and two questions below are answered.
        QVERIFY(button(dialog, "Save Report")->isEnabled());
        QVERIFY(!button(dialog, "Save as HTML")->isEnabled());

        // Five topics and two questions: Save and the export menu open up.
        for (const char* topic :
             {"Awards & Charts", "Full Timeline", "Touring History", "Musical Influences", "Gear & Equipment"}) {
            QVERIFY2(research(dialog, topic), topic);
        }
        QVERIFY(ask(dialog, "Who?"));
        // Taken after the first question. "Who!" then adds one request and the repeated "Who?"
        // adds none, hence the expected count of asked + 1.
        const int asked = chat_->requestCount();
        QVERIFY(!button(dialog, "Save as HTML")->isEnabled());
        // Differs from the first question only in its punctuation. It still counts as a new
        // question, yet both reduce to the same file name, which the export check below needs for
        // its "_2" case.
        QVERIFY(ask(dialog, "Who!"));
        QVERIFY(button(dialog, "Save as HTML")->isEnabled());
        QCOMPARE(status(dialog),
                 QString::fromUtf8("\u2713 All reports complete \u2014 save your full artist intel report."));
        // The same question again only shows its tab.
        dialog.findChild<QLineEdit*>()->setText("Who?");
        button(dialog, "Ask")->click();
        QCOMPARE(chat_->requestCount(), asked + 1);
        QCOMPARE(tabsOf(dialog)->tabText(tabsOf(dialog)->currentIndex()), QString::fromUtf8("\u26A1  Q: Who?"));

        // Saving twice leaves one row, with the same version.
        button(dialog, "Save Report")->click();
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("Artist Intel \u2014 Gen Band  [saved]"));
        auto rows = library->artistIntelProfiles("Gen Band");
        QCOMPARE(rows.size(), size_t(1));
        // The second save must replace the row of the first: the dialog has to remember that row,
        // or the library would hold two versions of one report.
        button(dialog, "Save Report")->click();
        rows = library->artistIntelProfiles("Gen Band");
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].version, 1);
        QCOMPARE(rows[0].ai_backend, std::string("OpenAI"));
        QCOMPARE(rows[0].ai_model, ai_->config().openaiModel.toStdString());
        const QString text = QString::fromStdString(rows[0].profile_text);
        QVERIFY(text.startsWith("## Overview"));
        // Research is joined to the report behind a rule and its own heading, with Awards & Charts
        // ahead of Full Timeline, the order in which they were asked.
        QVERIFY(text.indexOf("\n\n---\n\n## Awards & Charts\n\n") < text.indexOf("\n\n---\n\n## Full Timeline\n\n"));
        const QJsonObject notes = QJsonDocument::fromJson(QByteArray::fromStdString(rows[0].notes)).object();
        // Five topics and two questions make seven entries.
        QCOMPARE(notes.keys().size(), 7);
        // The button reads "Musical Influences", but the notes key is the shorter "Influences".
        // The exported file name uses the short form as well.
        QVERIFY(notes.contains("Influences"));

        // The export menu: one file per section (names that meet get a
        // number), then the combined report as version 1.
        const QString folder = TestEnvironment::makeDir("each-out");
        ScriptedPrompts prompts;
        // The answer is queued before the click, because the folder prompt is asked and answered
        // while click() is still running.
        prompts.answer(folder);
        {
            ModalDriver driver(QString::fromUtf8("\U0001F4C2  Save Each Report Individually..."));
            button(dialog, "Save as HTML")->click();
            QVERIFY(driver.done());
        }
        // Nine files: the overview, the DJ script, five topics and two questions. Spaces turn into
        // underscores, while "&" and "?" drop out, which is why "Who?" and "Who!" meet.
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
                 (QStringList{"Gen_Band_Awards_Charts.html", "Gen_Band_DJ_Script.html", "Gen_Band_Full_Timeline.html",
                              "Gen_Band_Gear_Equipment.html", "Gen_Band_Influences.html", "Gen_Band_Overview.html",
                              "Gen_Band_Q_Who.html", "Gen_Band_Q_Who_2.html", "Gen_Band_Touring_History.html"}));
        QCOMPARE(prompts.calls().last().text, QString("Saved 9 individual reports to:\n%1").arg(folder));
        // Forgets the recorded prompts, so that calls()[0] below is the save prompt of the
        // combined report.
        prompts.clear();
        prompts.answer(folder + "/combined.html");
        {
            ModalDriver driver(QString::fromUtf8("\U0001F4CB  Save Combined Report..."));
            button(dialog, "Save as HTML")->click();
            QVERIFY(driver.done());
        }
        QVERIFY(prompts.calls()[0].dir.endsWith("/Gen_Band_ArtistIntel_v1.html"));
        QFile combined(folder + "/combined.html");
        QVERIFY(combined.open(QIODevice::ReadOnly));
        const QByteArray html = combined.readAll();
        QVERIFY(html.contains("Version 1 &nbsp;"));
        QVERIFY(html.contains("Full Timeline"));
    }

    void researchFailures() {
        auto library = openLibrary("failures");
        auto dialog = generated(library.get(), "Fail Band");
        QVERIFY(dialog);

        // A failed topic shows its error and is not asked again.
        chat_->setChatReply(ScriptedChatServer::plain(500, R"({"error":{"message":"overloaded"}})"));
        // Clicked directly and not through research(), which waits for a disabled button and would
        // time out on a failed topic.
        button(*dialog, "Full Timeline")->click();
        QVERIFY(waitUntil([&] { return tabText(*dialog, "Full Timeline").contains("AI error"); }));
        const int sent = chat_->requestCount();
        QVERIFY(button(*dialog, "Full Timeline")->isEnabled());
        button(*dialog, "Full Timeline")->click();
        // The second click may show the existing tab but must not send anything, so the count
        // stays where it was after the failure.
        QCOMPARE(chat_->requestCount(), sent);

        // A request the service refuses before it returns its id ends at once.
        AiConfig none = ai_->config();
        none.backend = int(AiBackend::None);
        ai_->setConfig(none);
        button(*dialog, "Gear & Equipment")->click();
        // Checked without waiting: with no back-end chosen the error is reported during the click
        // itself. The dialog must cope with an error that arrives before it knows the request's
        // id, or it would stay busy.
        QVERIFY(tabText(*dialog, "Gear & Equipment").contains("AI error"));
        button(*dialog, "Touring History")->click();  // not busy: a new tab
        QVERIFY(tabText(*dialog, "Touring History").contains("AI error"));
    }

    void reportErrors() {
        auto library = openLibrary("report-errors");
        // An error before any text: nothing to save, and nothing is being
        // written any more: research is asked at once.
        chat_->setChatReply(ScriptedChatServer::plain(401, R"({"error":{"message":"bad key"}})"));
        {
            ArtistIntelDialog dialog(QString("Err"), library.get(), ai_.get(), true);
            QVERIFY(waitUntil([&] { return status(dialog).startsWith("AI error: "); }, 8000));
            QVERIFY(tabText(dialog, "Overview").startsWith("Error: "));
            QVERIFY(!button(dialog, "Save Report")->isEnabled());
            const int sent = chat_->requestCount();
            button(dialog, "Touring History")->click();
            // "current report" is the name used in the "Please wait" message, so its absence shows
            // that the failed report no longer blocks research.
            QVERIFY(!status(dialog).contains("current report"));
            QVERIFY(waitUntil([&] { return chat_->requestCount() == sent + 1; }));
        }
        // An error after some text: the partial report can be saved.
        // (the answer stops coming: the service gives up after its limit,
        // long enough for the head of the answer to come on a loaded machine)
        chat_->setChatReply(ScriptedChatServer::heldOpen(ChatWire::OpenAI, {"## Half a report"}));
        // The held answer sends its heading and then nothing, so only the service's own time limit
        // can end it. 1500 ms keeps the wait well inside the 8000 ms allowed below.
        ai_->setInactivityLimits(1500, 1500);
        {
            ArtistIntelDialog dialog(QString("Half"), library.get(), ai_.get(), true);
            const bool partial =
                waitUntil([&] { return status(dialog).startsWith(QString::fromUtf8("\u26A0 Partial report")); }, 8000);
            QVERIFY2(partial, qPrintable(status(dialog)));
            QVERIFY(button(dialog, "Save Report")->isEnabled());
            button(dialog, "Save Report")->click();
            QCOMPARE(library->artistIntelCount("Half"), 1);
        }
        // A failed search: the status and the header say so, and research
        // and questions about the artist are asked, not left waiting.
        ai_->setInactivityLimits(kAnsweredLimitMs, kAnsweredLimitMs);
        web_->setReply("/mb/ws/2/artist/", ScriptedWebServer::json("{}", 503));
        chat_->setChatReply(ScriptedChatServer::streamed(ChatWire::OpenAI, {"## Answer\n\nText."}));
        ArtistIntelDialog dialog(QString("Gone"), library.get(), ai_.get(), true);
        QVERIFY(waitUntil([&] { return status(dialog).startsWith("Failed: "); }, 8000));
        for (QLabel* label : dialog.findChildren<QLabel*>()) QVERIFY(!label->text().contains("Generating:"));
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("Artist Intel \u2014 Gone  [failed]"));
        const int sent = chat_->requestCount();
        QVERIFY(research(dialog, "Touring History"));
        QVERIFY(userPrompts(*chat_).last().startsWith("Artist: Gone\n\n"));
        QVERIFY(ask(dialog, "Still touring?"));
        // The failed search sent no report request that could still turn up, so the only additions
        // are one topic and one question.
        QCOMPARE(chat_->requestCount(), sent + 2);
        // An accepted question clears the field, whereas generateSaveAndResearch() shows that a
        // refused one stays there.
        QVERIFY(dialog.findChild<QLineEdit*>()->text().isEmpty());
    }

    void saveLimitsAndDelete() {
        auto library = openLibrary("limits");
        auto dialog = generated(library.get(), "Full");
        QVERIFY(dialog);
        // The report is generated first and the three rows are added behind the dialog's back, so
        // the limit has to be checked against the library at the moment of saving.
        for (int i = 0; i < 3; ++i) library->saveArtistIntel(makeProfile("Full", "old"));
        ScriptedPrompts prompts;
        button(*dialog, "Save Report")->click();
        QCOMPARE(prompts.kinds(), QStringList{"warning"});
        QCOMPARE(prompts.calls()[0].title, QString("Cannot Save"));
        QCOMPARE(library->artistIntelCount("Full"), 3);

        // The database refuses the insert.
        library->deleteArtistIntel(library->artistIntelProfiles("Full")[0].id);
        execSql(*library,
                "CREATE TRIGGER refuse BEFORE INSERT ON artist_intel_profiles "
                "BEGIN SELECT RAISE(ABORT, 'no'); END");
        button(*dialog, "Save Report")->click();
        QCOMPARE(prompts.calls().last().title, QString("Save Failed"));
        QCOMPARE(library->artistIntelCount("Full"), 2);

        // Delete: No keeps the version, Yes deletes it and closes the dialog.
        ArtistIntelDialog saved(std::string("Full"), library.get(), ai_.get());
        prompts.answer(QMessageBox::No);
        button(saved, "Delete This Report")->click();
        // The first row, v1, was deleted above, so the dialog opens on v2: versions keep their
        // numbers when an older one goes.
        QCOMPARE(prompts.calls().last().text, QString("Delete Artist Intel v2 for \"Full\"?\nThis cannot be undone."));
        QCOMPARE(library->artistIntelCount("Full"), 2);
        // Attached after the No answer, so the single count at the end belongs to the Yes alone.
        QSignalSpy finished(&saved, &QDialog::finished);
        prompts.answer(QMessageBox::Yes);
        button(saved, "Delete This Report")->click();
        QCOMPARE(library->artistIntelCount("Full"), 1);
        QCOMPARE(finished.count(), 1);
    }

    // Covers from the look-up answers: exactly at the cap, one byte over, not
    // an image, a silent server, a body that never ends (cut at the cap as it
    // arrives), and a local file's address (not fetched, no tile).
    void thumbnails() {
        const QByteArray png = pngImage(16, 0x00ff00);
        QByteArray exact = png;
        // Fills the file up to 10485760 bytes, which is 10 x 1024 x 1024. A PNG reader stops at
        // the end chunk, so the zeros add size without spoiling the picture.
        exact.append(QByteArray(10485760 - png.size(), '\0'));
        web_->setReply("/img/exact.png", ScriptedWebServer::bytes(exact, "image/png"));
        // One byte more, 10485761, has to be rejected although the picture in it is the same.
        web_->setReply("/img/over.png", ScriptedWebServer::bytes(exact + "x", "image/png"));
        web_->setReply("/img/garbage.png", ScriptedWebServer::bytes("not an image", "image/png"));
        ScriptedWebServer::Reply silent = ScriptedWebServer::bytes("", "image/png");
        silent.silent = true;
        web_->setReply("/img/silent.png", silent);
        LoopbackServer endless([&png](LoopbackConnection& c) {
            c.readHead();
            // Gives up once the dialog stops reading without closing (a
            // failed check leaves it so), so the server can still be stopped.
            const int giveUpMs = qln::test::scaledMs(10000);
            // Splits milliseconds into whole seconds and microseconds: 12500 would give 12 s and
            // 500000 us.
            const timeval giveUp{giveUpMs / 1000, (giveUpMs % 1000) * 1000};
            ::setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &giveUp, sizeof giveUp);
            // The head gives no Content-Length, so the dialog cannot refuse the body in advance
            // and has to count bytes as they come in.
            if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n" + png)) return;
            // Never ends, but paced: a writer that outruns the reader keeps
            // the dialog's network thread reading this one connection, and
            // the other covers (served meanwhile) then time out.
            const QByteArray chunk(16 * 1024, '\0');
            while (c.write(chunk)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        const QString local = TestEnvironment::makeDir("local-cover") + "/cover.png";
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The local file holds a valid picture, so a missing tile can only be due to its address.
        file.write(png);
        file.close();
        // Long enough for the 10 MB cover to arrive and decode in this build,
        // short enough for the silent server to time out.
        ArtistIntelDialog::setThumbnailTimeoutForTesting(qln::test::scaledMs(1500));

        auto library = openLibrary("thumbs");
        ArtistIntelProfile p = makeProfile("Covers", "text");
        // The tiles are checked by position, in the order of this list: 0 exact, 1 over, 2
        // garbage, 3 silent, 4 endless. The sixth address, the local file, gets no tile.
        p.band_images_json = QString(R"(["%1","%2","%3","%4","%5","%6"])")
                                 .arg(web_->url("/img/exact.png"), web_->url("/img/over.png"),
                                      web_->url("/img/garbage.png"), web_->url("/img/silent.png"),
                                      endless.url("/img/endless.png"), QUrl::fromLocalFile(local).toString())
                                 .toStdString();
        library->saveArtistIntel(p);
        // Each call accounts for one message, so there are two: one for the cover that is a byte
        // over and one for the endless body. Qt Test fails the test if either message does not
        // come.
        QTest::ignoreMessage(QtDebugMsg, "[ArtistIntelDialog] Image response too large, skipping");
        QTest::ignoreMessage(QtDebugMsg, "[ArtistIntelDialog] Image response too large, skipping");
        ArtistIntelDialog dialog(std::string("Covers"), library.get(), ai_.get());
        QList<QLabel*> tiles;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->size() == QSize(148, 148)) tiles << label;
        }
        QCOMPARE(tiles.size(), 5);
        QVERIFY(waitUntil(
            [&] {
                // A tile's text goes empty once its cover is shown or given up. Tile 2 is left
                // out, because data that arrives but is not a picture leaves the "..." in place
                // and waiting for it would never end.
                return tiles[0]->text().isEmpty() && tiles[1]->text().isEmpty() && tiles[3]->text().isEmpty() &&
                       tiles[4]->text().isEmpty();
            },
            qln::test::scaledMs(8000)));
        QVERIFY(!tiles[0]->pixmap().isNull());
        QVERIFY(tiles[1]->pixmap().isNull());
        QCOMPARE(tiles[2]->text(), QString("..."));
        QVERIFY(tiles[3]->pixmap().isNull());
        QVERIFY(tiles[4]->pixmap().isNull());
        // The limit is static and so applies to every dialog made later; without this line the
        // following tests would run with the short one.
        ArtistIntelDialog::setThumbnailTimeoutForTesting(12000);
    }

    // Thumbnails decode off the event loop: covers crafted to cost seconds
    // (a GIF whose codes expand without end took 13 s, the PNG 3 s) and a
    // genuine 3000-pixel one never hold it; the genuine and the GIF show.
    void thumbnailsDecodeOffTheEventLoop() {
        web_->setReply(
            "/img/gif",
            ScriptedWebServer::bytes(
                CraftedPictures::bytes("16x16 GIF whose codes expand to thousands of pixels, 1 MB"), "image/gif"));
        web_->setReply("/img/png", ScriptedWebServer::bytes(
                                       CraftedPictures::bytes("1x1 PNG followed by a GiB of image data"), "image/png"));
        web_->setReply("/img/jpeg", ScriptedWebServer::bytes(CraftedPictures::genuine(QSize(3000, 3000), "JPEG", true),
                                                             "image/jpeg"));
        auto library = openLibrary("crafted-thumbs");
        ArtistIntelProfile p = makeProfile("Crafted", "text");
        p.band_images_json = QString(R"(["%1","%2","%3"])")
                                 .arg(web_->url("/img/gif"), web_->url("/img/png"), web_->url("/img/jpeg"))
                                 .toStdString();
        library->saveArtistIntel(p);
        ArtistIntelDialog dialog(std::string("Crafted"), library.get(), ai_.get());
        // From here on the dialog only waits for its thumbnails.
        TickWatch ticks;
        QList<QLabel*> tiles;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (label->size() == QSize(148, 148)) tiles << label;
        QCOMPARE(tiles.size(), 3);
        // Tile 1 is not waited for, since the crafted PNG never yields a picture. The wait keeps
        // the event loop turning, which is what lets the ticks be measured.
        QVERIFY(
            waitUntil([&] { return !tiles[0]->pixmap().isNull() && !tiles[2]->pixmap().isNull(); }, scaledMs(30000)));
        QCOMPARE(tiles[0]->pixmap().size(), QSize(148, 148));
        QCOMPARE(tiles[2]->pixmap().size(), QSize(148, 148));
        QCOMPARE(tiles[1]->text(), QString("..."));
        // A decode on the event loop would hold back a tick for as long as it ran: 3 seconds for
        // the PNG against the 50 ms allowed here, before scaling.
        QVERIFY2(ticks.worst() <= scaledMs(50), qPrintable(QString("a tick waited %1 ms").arg(ticks.worst())));
    }

    void exports() {
        auto library = openLibrary("exports");
        ArtistIntelProfile p = makeProfile("AC/DC: Live!", "# Report\n\n## DJ Talking Points\n- loud");
        p.discography_json =
            QString(R"([{"title":"Back","year":"1980","type":"Album","mbid":"%1"}])").arg(kUuid).toStdString();
        p.band_images_json = R"(["https://img.example/a.jpg"])";
        library->saveArtistIntel(p);
        // The same profile saved twice gives v1 and v2, so the "_v2" name and "Version 2" below
        // prove that the export follows the chosen version.
        library->saveArtistIntel(p);
        ArtistIntelDialog dialog(std::string("AC/DC: Live!"), library.get(), ai_.get());
        versionCombo(dialog)->setCurrentIndex(1);
        themeCombo(dialog)->setCurrentIndex(4);
        const QString folder = TestEnvironment::makeDir("export-out");
        ScriptedPrompts prompts;
        RecordingLauncher launcher;
        prompts.answer(folder + "/report.html");
        // Answers are used in the order they are queued: first the path for the save prompt, then
        // Yes to the question whether to open the file, which leads to the one launched address.
        prompts.answer(QMessageBox::Yes);
        button(dialog, "Save Report as HTML")->click();
        QCOMPARE(prompts.kinds(), (QStringList{"save", "question"}));
        // The slash, colon and exclamation mark are dropped and the spaces become underscores, so
        // "AC/DC: Live!" turns into "ACDC_Live".
        QVERIFY(prompts.calls()[0].dir.endsWith("/ACDC_Live_ArtistIntel_v2.html"));
        QCOMPARE(launcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder + "/report.html")});
        QFile file(folder + "/report.html");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(file.readAll());
        QVERIFY(html.startsWith("<!DOCTYPE html><html><head><meta charset=\"utf-8\""));
        QVERIFY(html.contains("ON AIR"));  // theme 4's script
        QVERIFY(html.contains("<h1>AC/DC: Live!</h1>"));
        QVERIFY(html.contains("Version 2 &nbsp;"));
        QVERIFY(html.contains("/release-group/" + kUuid));
        // This anchor is the target that a "#djscript" link inside the page jumps to.
        QVERIFY(html.contains("<a name='djscript'></a>"));

        // Theme 0 (and anything out of range) writes no script; a folder that
        // cannot be written says so and leaves nothing behind.
        themeCombo(dialog)->setCurrentIndex(-1);
        // An ordinary file stands where the path needs a folder, so the write fails for every
        // user, even one whom folder permissions would not stop.
        QFile blocker(folder + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        prompts.clear();
        prompts.answer(folder + "/blocker/report.html");
        button(dialog, "Save Report as HTML")->click();
        QCOMPARE(prompts.kinds(), (QStringList{"save", "warning"}));
        QCOMPARE(prompts.calls()[1].title, QString("Save Failed"));
        QCOMPARE(prompts.calls()[1].text, "Could not write to:\n" + folder + "/blocker/report.html");
        prompts.clear();
        prompts.answer(folder + "/plain.html");
        prompts.answer(QMessageBox::No);
        button(dialog, "Save Report as HTML")->click();
        QFile plain(folder + "/plain.html");
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QVERIFY(!plain.readAll().contains("<script"));
    }

    void badSavedRows_data() {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QByteArray>("images");
        QTest::addColumn<QByteArray>("discography");
        QTest::addColumn<QByteArray>("notes");
        QTest::addColumn<int>("textBytes");
        QTest::newRow("nothing is JSON") << "Broken" << QByteArray("{[") << QByteArray("not json") << QByteArray("[1,2")
                                         << 10;
        // Valid JSON of the wrong shape: objects where lists belong, and notes whose values are a
        // number, a list and an empty text. None of these may open a research tab.
        QTest::newRow("wrong JSON kinds") << "Kinds" << QByteArray(R"({"a":1})") << QByteArray(R"({"b":2})")
                                          << QByteArray(R"({"x":1,"y":["z"],"w":""})") << 10;
        // 1 << 20 is 1048576 bytes, which must pass through both the display and the export.
        QTest::newRow("megabyte of text") << "Big" << QByteArray("[]") << QByteArray("[]") << QByteArray() << (1 << 20);
        QTest::newRow("no Latin letters")
            << QString::fromUtf8("東京") << QByteArray("[]") << QByteArray("[]") << QByteArray() << 10;
        QTest::newRow("name with slash colon quotes")
            << QString::fromUtf8("A/B: \"C\" 'D' 東") << QByteArray("[]") << QByteArray("[]") << QByteArray() << 10;
    }
    void badSavedRows() {
        QFETCH(QString, artist);
        QFETCH(QByteArray, images);
        QFETCH(QByteArray, discography);
        QFETCH(QByteArray, notes);
        QFETCH(int, textBytes);
        auto library = openLibrary("bad-" + QString(QTest::currentDataTag()).replace(' ', '-'));
        ArtistIntelProfile p =
            makeProfile(artist.toStdString(), std::string(size_t(textBytes), 'w'), notes.toStdString());
        p.band_images_json = images.toStdString();
        p.discography_json = discography.toStdString();
        library->saveArtistIntel(p);
        ArtistIntelDialog dialog(artist.toStdString(), library.get(), ai_.get());
        // Unreadable or misshapen columns have to look exactly like empty ones, which is why the
        // same two texts are expected for every row.
        QVERIFY(tabText(dialog, "Discography").contains("No discography data."));
        QVERIFY(tabText(dialog, "Images").contains("No Album Art Available"));
        QCOMPARE(tabTexts(dialog).size(), 4);  // notes that are not texts open no tab
        const QString folder =
            TestEnvironment::makeDir("bad-out-" + QString(QTest::currentDataTag()).replace(' ', '-'));
        ScriptedPrompts prompts;
        prompts.answer(folder + "/out.html");
        button(dialog, "Save Report as HTML")->click();
        QVERIFY(QFile::exists(folder + "/out.html"));
        QVERIFY(!prompts.calls()[0].dir.contains(':'));
        const QString proposed = QFileInfo(prompts.calls()[0].dir).fileName();
        // A name such as "東京" has no Latin letters to keep. The proposal must still have something
        // in front of "_ArtistIntel_v1.html", so it may not begin with the underscore.
        QVERIFY2(proposed.endsWith("_ArtistIntel_v1.html") && !proposed.startsWith('_'), qPrintable(proposed));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its generated moc code is included after it,
// where the full class is known.
QLN_TEST_MAIN(ArtistIntelDialogTest)
#include "ArtistIntelDialogTest.moc"
