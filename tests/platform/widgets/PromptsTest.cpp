/*
 * Covers the two replaceable services, Prompts and DesktopLauncher, through which code asks the
 * user something or hands a file or URL to the desktop. Building a ScriptedPrompts or
 * RecordingLauncher makes it the current object, and the end of its scope brings the former one
 * back. Each test therefore keeps the replacement in an inner block and compares addresses after
 * it. Scripted answers are queued first and then used up by the calls in the same order.
 */
#include <QColor>

#include "platform/DesktopLauncher.h"
#include "platform/widgets/Prompts.h"
#include "support/ScriptedPrompts.h"
#include "support/TestMain.h"

using namespace qln;
using qln::test::RecordingLauncher;
using qln::test::ScriptedPrompts;

class PromptsTest : public QObject {
    Q_OBJECT
private slots:
    void scriptAnswersInOrderAndRecords() {
        Prompts& qtDialogs = Prompts::current();
        {
            ScriptedPrompts script;
            QCOMPARE(&Prompts::current(), static_cast<Prompts*>(&script));
            script.answer(QStringLiteral("/tmp/a.m3u"));
            script.cancel();
            script.answer(42);
            script.answer(int(QMessageBox::Yes));
            script.answer(QColor(Qt::red));

            Prompts& p = Prompts::current();
            QCOMPARE(p.openFileName(nullptr, "Open", "/", "*.m3u"), QStringLiteral("/tmp/a.m3u"));
            // Starts as true so that the check after the cancelled call proves that cancelling
            // writes false.
            bool ok = true;
            QCOMPARE(p.text(nullptr, "Name", "Playlist name:", "x", &ok), QString());
            QVERIFY(!ok);
            QCOMPARE(p.integer(nullptr, "Cart Volume", "Volume", 50, 0, 100, 5, &ok), 42);
            QVERIFY(ok);
            QCOMPARE(p.question(nullptr, "Remove", "Sure?"), QMessageBox::Yes);
            // A warning is recorded but takes no answer from the queue, so the red queued fifth is
            // still there for color().
            p.warning(nullptr, "Save", "Cannot write");
            QCOMPARE(p.color(nullptr, Qt::black, "Colour"), QColor(Qt::red));
            // An empty script cancels: no dialog ever opens in a test.
            QCOMPARE(p.existingDirectory(nullptr, "Folder", "/"), QString());
            // With the queue used up, a question counts as answered No.
            QCOMPARE(p.question(nullptr, "Again", "Sure?"), QMessageBox::No);

            QCOMPARE(script.kinds(), (QStringList{"open", "text", "int", "question", "warning",
                                                   "color", "dir", "question"}));
            // Records count from 0 and include calls that took no answer: 1 is the text prompt, 4
            // the warning.
            QCOMPARE(script.calls().at(1).text, QStringLiteral("Playlist name:"));
            QCOMPARE(script.calls().at(4).text, QStringLiteral("Cannot write"));
        }
        QCOMPARE(&Prompts::current(), &qtDialogs);
    }

    void launcherRecordsAndDefaultRefusesMissingFiles() {
        DesktopLauncher& desktop = DesktopLauncher::current();
        QVERIFY(!desktop.revealFile(QStringLiteral("/nonexistent/file.mp3")));
        QVERIFY(!desktop.revealFile(QString()));
        QVERIFY(!desktop.openUrl(QUrl()));
        {
            RecordingLauncher launcher;
            QVERIFY(DesktopLauncher::current().openUrl(QUrl("https://example.org/")));
            QVERIFY(DesktopLauncher::current().revealFile("/music/a.mp3"));
            QCOMPARE(launcher.opened, (QList<QUrl>{QUrl("https://example.org/")}));
            QCOMPARE(launcher.revealed, QStringList{"/music/a.mp3"});
        }
        QCOMPARE(&DesktopLauncher::current(), &desktop);
    }
};

QLN_TEST_MAIN(PromptsTest)
#include "PromptsTest.moc"
