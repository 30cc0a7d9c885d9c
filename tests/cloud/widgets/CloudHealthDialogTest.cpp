// The cloud health dialog offscreen: one card per provider entry, its
// colours, texts and button, the System box, Refresh and Close.
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include "cloud/CloudSyncScanner.h"
#include "cloud/widgets/CloudHealthDialog.h"
#include "support/ScriptedPrompts.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using qln::CloudHealthDialog;
using qln::CloudSyncScanner;
using qln::test::RecordingLauncher;
using qln::test::TestEnvironment;

namespace {

// Snapshot of one provider card as the user sees it. The strings are copies, but buttonWidget
// still belongs to the dialog, so click it or read its properties before a refresh() replaces the
// cards.
struct Card {
    QString title;
    QString status;
    QString border;
    QString path;
    QString advice;
    QString button;
    QPushButton* buttonWidget = nullptr;
};

// A missing label and an empty one both give an empty string, so an isEmpty() check on the result
// accepts either.
QString labelText(QFrame* card, const char* name) {
    auto* l = card->findChild<QLabel*>(name);
    return l ? l->text() : QString();
}

// Reads the cards in layout order, because the tests address them by index. Walking the layout
// instead of using findChildren() also leaves out widgets no longer laid out.
QList<Card> cards(CloudHealthDialog& d) {
    QList<Card> out;
    QLayout* layout = d.findChild<QWidget*>("cardsContainer")->layout();
    for (int i = 0; i < layout->count(); ++i) {
        auto* frame = qobject_cast<QFrame*>(layout->itemAt(i)->widget());
        // The cast gives null for a spacer item, and the name check drops other frames, so the
        // heading and the trailing stretch are not counted as cards.
        if (!frame || frame->objectName() != "providerCard") continue;
        Card c;
        c.title = labelText(frame, "titleLabel");
        c.status = labelText(frame, "statusLabel");
        c.path = labelText(frame, "pathLabel");
        c.advice = labelText(frame, "adviceLabel");
        const QString style = frame->styleSheet();
        // Skips the six characters of "solid " and takes the seven of a "#rrggbb" colour: "solid
        // #1db954" gives "#1db954".
        c.border = style.mid(style.indexOf("solid ") + 6, 7);
        if (auto* b = frame->findChild<QPushButton*>()) {
            c.button = b->text();
            c.buttonWidget = b;
        }
        out << c;
    }
    return out;
}

// Appends one server to the stored array. The first call reads n = 0 and writes index 0 with size
// 1; the second reads n = 1 and writes index 1 with size 2, leaving the first entry as it was.
void writeServer(const QString& id, const QString& name, const QString& user, const QString& host) {
    QSettings s("Vardex", "Quillon");
    const int n = s.beginReadArray("sftp_connections");
    // The read array has to be closed first, or the write array would be nested inside its key
    // prefix.
    s.endArray();
    s.beginWriteArray("sftp_connections", n + 1);
    s.setArrayIndex(n);
    s.setValue("id", id);
    s.setValue("display_name", name);
    s.setValue("username", user);
    s.setValue("host", host);
    s.endArray();
    s.sync();
}

}  // namespace

class CloudHealthDialogTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void sftpCardsComeFirstAndOpenNothing();
    void cardsOfEachState();
    void refreshRebuildsOnceAndRescans();
    void systemBoxNamesTheRoot();
    void closeOnlyHides();

private:
    QString home_;
    QString programFiles_;
};

// QtTest runs this before each test function. It points the home and program folders at test
// directories, so that a scan does not depend on what is installed on the machine.
void CloudHealthDialogTest::init() {
    const QString root = TestEnvironment::makeDir("health");
    home_ = root + "/home";
    programFiles_ = root + "/pf";
    QDir().mkpath(home_);
    QDir().mkpath(programFiles_);
    qputenv("HOME", QFile::encodeName(home_));
    qputenv("ProgramFiles", QFile::encodeName(programFiles_));
    qunsetenv("LOCALAPPDATA");
    QSettings s("Vardex", "Quillon");
    // Drops servers stored by an earlier test, so writeServer() counts from zero again.
    s.clear();
    s.sync();
}

void CloudHealthDialogTest::sftpCardsComeFirstAndOpenNothing() {
    writeServer("a", "<b>Studio</b> & co", "dj<i>", "nas");
    writeServer("b", "", "me", "10.0.0.2");
    CloudSyncScanner scanner;
    // refresh() shows what the scanner already holds, so the scan has to come first.
    scanner.scan();
    CloudHealthDialog d(&scanner, nullptr);
    d.refresh();
    const QList<Card> list = cards(d);
    // Two servers plus five providers that are not installed.
    QCOMPARE(list.size(), 7);
    // Names from the user are text, not markup.
    QCOMPARE(list[0].title, QString("&lt;b&gt;Studio&lt;/b&gt; &amp; co  <span style='color:#64748b;font-size:11px'>"
                                    "dj&lt;i&gt;@nas</span>"));
    QVERIFY(list[0].status.contains("Connected"));
    QCOMPARE(list[0].border, QString("#1db954"));
    QCOMPARE(list[0].path, QString("sftp:a"));
    // An "sftp:" path is no local folder: no button to open it.
    QVERIFY(list[0].button.isEmpty());
    QVERIFY(list[1].button.isEmpty());
    for (int i = 2; i < 7; ++i) {
        QCOMPARE(list[i].border, QString("#475569"));
        QCOMPARE(list[i].status, QString("<span style='color:#ef4444'>Not installed</span>"));
        QCOMPARE(list[i].button, QString("Download…"));
    }
    QVERIFY(list[2].title.startsWith("Google Drive"));
    QVERIFY(list[6].title.startsWith("Box"));
}

void CloudHealthDialogTest::cardsOfEachState() {
    QDir(home_).mkpath("Dropbox");
    QDir(home_).mkpath("OneDrive");
    QDir(programFiles_).mkpath("Box/Box");
    // An empty file is enough: with the executable present but no sync folder, Box counts as
    // installed but not signed in.
    QFile(programFiles_ + "/Box/Box/Box.exe").open(QIODevice::WriteOnly);
    CloudSyncScanner scanner;
    scanner.scan();
    CloudHealthDialog d(&scanner, nullptr);
    d.refresh();
    const QList<Card> list = cards(d);
    QCOMPARE(list.size(), 5);  // OneDrive, Dropbox, Google Drive, iCloud Drive, Box

    QCOMPARE(list[0].title, QString("OneDrive  <span style='color:#64748b;font-size:11px'>Personal</span>"));
    QCOMPARE(list[0].path, QString("~/OneDrive"));
    QVERIFY(list[0].advice.isEmpty());
    QCOMPARE(list[0].button, QString("Open Folder"));
    // The label shortens the home folder to "~", while the button keeps the full path it has to
    // open.
    QCOMPARE(list[0].buttonWidget->property("path").toString(), home_ + "/OneDrive");

    QCOMPARE(list[2].title, QString("Google Drive"));
    QCOMPARE(list[2].advice, QString("Install the Google Drive desktop app, sign in, and let files sync. Quillon "
                                     "will detect it automatically on next scan."));

    const Card& box = list[4];
    QCOMPARE(box.border, QString("#f59e0b"));
    QCOMPARE(box.status, QString("<span style='color:#f59e0b'>Installed — not signed in</span>"));
    QCOMPARE(box.advice,
             QString("Open Box, sign in to your account, and wait for sync to complete. Then click Refresh."));
    QCOMPARE(box.button, QString("Open App"));
    QCOMPARE(box.buttonWidget->property("type").toInt(), int(qln::Box));

    RecordingLauncher launcher;
    list[0].buttonWidget->click();
    box.buttonWidget->click();
    list[2].buttonWidget->click();
    // The URLs are compared in click order: OneDrive, Box, Google Drive.
    QCOMPARE(launcher.opened,
             (QList<QUrl>{QUrl::fromLocalFile(home_ + "/OneDrive"), QUrl(CloudSyncScanner::downloadPage(qln::Box)),
                          QUrl(CloudSyncScanner::downloadPage(qln::GoogleDrive))}));

    // A folder outside the home folder is shown in full.
    const QString elsewhere = TestEnvironment::makeDir("health-elsewhere");
    // Only HOME changes and no scan follows, so the card keeps its old folder, which now lies
    // outside home.
    qputenv("HOME", QFile::encodeName(elsewhere));
    d.refresh();
    QCOMPARE(cards(d)[0].path, home_ + "/OneDrive");
}

void CloudHealthDialogTest::refreshRebuildsOnceAndRescans() {
    CloudSyncScanner scanner;
    scanner.scan();
    CloudHealthDialog d(&scanner, nullptr);
    d.refresh();
    // Created after the scan, so the card can only change if the button scans again.
    QDir(home_).mkpath("iCloudDrive");
    auto* refresh = d.findChild<QPushButton*>("refreshButton");
    refresh->click();
    refresh->click();
    // No event loop runs here, so widgets released with deleteLater() would remain children of the
    // dialog and be found by findChildren() below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QLayout* layout = d.findChild<QWidget*>("cardsContainer")->layout();
    // The heading, five cards and the closing spacer; a second click must not add another set.
    QCOMPARE(layout->count(), 1 + 5 + 1);
    QCOMPARE(d.findChildren<QLabel*>("providersHeading").size(), 1);
    QVERIFY(layout->itemAt(layout->count() - 1)->spacerItem());
    QCOMPARE(cards(d).size(), 5);
    // A provider that was found moves ahead of those that are not installed.
    QVERIFY(cards(d)[0].title.startsWith("iCloud Drive"));
}

void CloudHealthDialogTest::systemBoxNamesTheRoot() {
    // Left unscanned on purpose, so the provider list is empty.
    CloudSyncScanner scanner;
    CloudHealthDialog d(&scanner, nullptr);
    d.refresh();
    auto* label = d.findChild<QLabel*>("systemLabel");
    QVERIFY(label->text().startsWith("System: "));
    QVERIFY(label->text().endsWith("CloudStorage: " + home_ + "  ✓ found"));
    // An empty list gives the heading alone.
    QCOMPARE(cards(d).size(), 0);
    QCOMPARE(d.findChildren<QLabel*>("providersHeading").size(), 1);

    QDir(home_).removeRecursively();
    // The folder is checked again on each refresh, without a scan, and the same label is updated
    // in place.
    d.refresh();
    QVERIFY(label->text().endsWith("CloudStorage: " + home_ + "  ✗ not found"));
}

void CloudHealthDialogTest::closeOnlyHides() {
    CloudSyncScanner scanner;
    // QPointer turns null when the dialog is destroyed, so the check after the click can tell a
    // hidden dialog from a deleted one.
    QPointer<CloudHealthDialog> d = new CloudHealthDialog(&scanner, nullptr);
    d->show();
    d->findChild<QPushButton*>("closeButton")->click();
    QVERIFY(d);
    QVERIFY(!d->isVisible());
    // The dialog has no parent to delete it.
    delete d;
}

QLN_TEST_MAIN(CloudHealthDialogTest)
#include "CloudHealthDialogTest.moc"
