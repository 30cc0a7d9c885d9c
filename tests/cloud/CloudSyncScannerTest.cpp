// The sync-folder scanner and the stored SFTP list, in a home folder, client
// folders and a settings store of the test's own.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include "cloud/CloudSyncScanner.h"
#include "platform/CredentialStore.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using qln::CloudProvider;
using qln::CloudSyncScanner;
using qln::CredentialStore;
using qln::MediaKind;
using qln::SftpConnection;
using qln::test::TestEnvironment;

namespace {

// Hands back a new QSettings on each call, built straight into the caller's variable because the
// type cannot be copied. The two names must stay those the scanner uses, since the tests write
// here what it loads and read here what it saves.
QSettings store() {
    return QSettings(QStringLiteral("Vardex"), QStringLiteral("Quillon"));
}

void clearStore() {
    QSettings s = store();
    s.clear();
    s.sync();
}

// Writes the array as an edited settings file might hold it: each element a
// map of keys (a key left out is missing from the element).
void writeElements(const QList<QVariantMap>& elements) {
    QSettings s = store();
    // Dropping the whole array first keeps leftovers out: a longer earlier list, or a key the new
    // element leaves out, would otherwise still be found.
    s.remove("sftp_connections");
    // Giving the size up front stores it even for an empty list, so no servers reads as an array
    // of size 0.
    s.beginWriteArray("sftp_connections", int(elements.size()));
    for (int i = 0; i < elements.size(); ++i) {
        s.setArrayIndex(i);
        for (auto it = elements[i].begin(); it != elements[i].end(); ++it) s.setValue(it.key(), it.value());
    }
    s.endArray();
    s.sync();
}

// Reads one element back as raw stored values, without the scanner's defaults or decryption. The
// index counts from 0, and an index past the stored size gives an empty map, which
// storedKeysAndDefaults uses to show that nothing follows the last element.
QVariantMap storedElement(int index) {
    QSettings s = store();
    QVariantMap map;
    const int n = s.beginReadArray("sftp_connections");
    if (index < n) {
        s.setArrayIndex(index);
        for (const QString& key : s.childKeys()) map.insert(key, s.value(key));
    }
    s.endArray();
    return map;
}

// Returns the raw settings file, so that a password can be searched for wherever it might have
// landed. A file that cannot be opened gives empty bytes, in which no text is ever found, so a
// caller looking for absent text should also check that there are bytes.
QByteArray storeFileBytes() {
    QSettings s = store();
    s.sync();
    QFile f(s.fileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Packs an entry into one comparable line: kind, name, available, installed and icon name. An
// available Dropbox folder with the icon :/icons/cloud_dropbox.svg becomes "3 Dropbox a1 i1
// cloud_dropbox".
QString describe(const CloudProvider& p) {
    return QString("%1 %2 a%3 i%4 %5")
        .arg(p.kind)
        .arg(p.name)
        .arg(int(p.available))
        .arg(int(p.installed))
        .arg(QFileInfo(p.icon).baseName());
}

QStringList describeAll(const QList<CloudProvider>& list) {
    QStringList out;
    for (const CloudProvider& p : list) out << describe(p);
    return out;
}

// Creates an empty file together with its parent folders. An existing file at that path is
// emptied.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

// What a scan yields when nothing is found. The position of each line equals its kind number, so
// rows can use kNothing[3] for an absent Dropbox. Box shares the Dropbox icon.
const QStringList kNothing{"0 Google Drive a0 i0 cloud_google_drive", "1 OneDrive a0 i0 cloud_onedrive",
                           "2 iCloud Drive a0 i0 cloud_icloud", "3 Dropbox a0 i0 cloud_dropbox",
                           "4 Box a0 i0 cloud_dropbox"};

}  // namespace

// Qt Test runs init and cleanup around each test function, and around each row of a function that
// has a _data partner, so no row sees the folders, variables or servers of the one before. A new
// test must be a private slot to be run.
class CloudSyncScannerTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void scans_data();
    void scans();
    void homeThatIsMissingOrAFile_data();
    void homeThatIsMissingOrAFile();
    void entriesOfFoldersAndServers();
    void mediaKindForSuffix_data();
    void mediaKindForSuffix();
    void watchesFoldersOnceAndReportsChanges();
    void opensPagesAndFoldersThroughTheLauncher();
    void storedKeysAndDefaults();
    void storedElementsOfBadInput_data();
    void storedElementsOfBadInput();
    void addingAndReplacingServers();
    void plainPasswordIsWrittenProtected();
    void passwordThatCannotBeProtectedKeepsTheStoredOne();
    void passwordThatCannotBeReadIsKeptBySave();
    void everyScanReadsTheStoreAgain();
    void tenThousandServers();

private:
    QString home_;
    QString programFiles_;
    QString localAppData_;
    // HOME as it was before init changed it, put back by cleanup, also after the row that unsets
    // it.
    QByteArray savedHome_;
};

// Points the three variables at new empty folders, so that neither the real home nor clients
// installed on the machine can affect a result, and starts with an empty store.
void CloudSyncScannerTest::init() {
    const QString root = TestEnvironment::makeDir("scan");
    home_ = root + "/home";
    programFiles_ = root + "/ProgramFiles";
    localAppData_ = root + "/LocalAppData";
    for (const QString& d : {home_, programFiles_, localAppData_}) QDir().mkpath(d);
    savedHome_ = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home_));
    qputenv("ProgramFiles", QFile::encodeName(programFiles_));
    qputenv("LOCALAPPDATA", QFile::encodeName(localAppData_));
    clearStore();
}

void CloudSyncScannerTest::cleanup() {
    qputenv("HOME", savedHome_);
    qunsetenv("ProgramFiles");
    qunsetenv("LOCALAPPDATA");
    // entriesOfFoldersAndServers moves the working directory. Going back to the root here covers
    // the case where that test stops early at a failed check.
    QDir::setCurrent(TestEnvironment::root());
}

// Each row lists what to create and the describe lines expected, in order. A path in the two
// client columns that ends in "/" is made as a folder, any other as an empty file.
void CloudSyncScannerTest::scans_data() {
    QTest::addColumn<QStringList>("homeFolders");
    QTest::addColumn<QStringList>("programFiles");  // client programs below %ProgramFiles%
    QTest::addColumn<QStringList>("localAppData");  // and below %LOCALAPPDATA%
    QTest::addColumn<QStringList>("servers");       // display names of stored SFTP servers
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nothing present: the catalogue")
        << QStringList() << QStringList() << QStringList() << QStringList() << kNothing;
    // The folders are created in another order than the expected one, which shows that the order
    // comes from the scanner and not from the disk.
    QTest::newRow("every sync folder: found in their order, Box from the catalogue")
        << QStringList{"iCloudDrive", "Dropbox", "Google Drive", "OneDrive"} << QStringList() << QStringList()
        << QStringList()
        << QStringList{"1 OneDrive a1 i1 cloud_onedrive", "0 Google Drive a1 i1 cloud_google_drive",
                       "3 Dropbox a1 i1 cloud_dropbox", "2 iCloud Drive a1 i1 cloud_icloud",
                       "4 Box a0 i0 cloud_dropbox"};
    // Installed and available are separate: the program alone gives a0 i1, and a sync folder is
    // what turns available on.
    QTest::newRow("client installed under ProgramFiles, no folder: not signed in")
        << QStringList() << QStringList{"Microsoft OneDrive/OneDrive.exe"} << QStringList() << QStringList()
        << QStringList{kNothing[0], "1 OneDrive a0 i1 cloud_onedrive", kNothing[2], kNothing[3], kNothing[4]};
    QTest::newRow("client found only under LOCALAPPDATA")
        << QStringList() << QStringList() << QStringList{"Dropbox/Client/Dropbox.exe", "Box/Box/Box.exe"}
        << QStringList()
        << QStringList{kNothing[0], kNothing[1], kNothing[2], "3 Dropbox a0 i1 cloud_dropbox",
                       "4 Box a0 i1 cloud_dropbox"};
    // The trailing slash makes scans() create a directory with the program's name, which must not
    // count as installed.
    QTest::newRow("a folder named like the program is not the program")
        << QStringList() << QStringList() << QStringList{"Google/Drive/googledrivesync.exe/"} << QStringList()
        << kNothing;
    // Found folders come first, then servers in stored order (Studio before Archive, so not
    // sorted), then the kinds that were not found. Dropbox was found and is not repeated, which
    // gives 1 + 2 + 4 = 7 entries.
    QTest::newRow("SFTP servers between folders and catalogue")
        << QStringList{"Dropbox"} << QStringList() << QStringList() << QStringList{"Studio", "Archive"}
        << QStringList{"3 Dropbox a1 i1 cloud_dropbox",
                       "5 Studio a1 i1 cloud_sftp",
                       "5 Archive a1 i1 cloud_sftp",
                       kNothing[0],
                       kNothing[1],
                       kNothing[2],
                       kNothing[4]};
}

void CloudSyncScannerTest::scans() {
    QFETCH(QStringList, homeFolders);
    QFETCH(QStringList, programFiles);
    QFETCH(QStringList, localAppData);
    QFETCH(QStringList, servers);
    QFETCH(QStringList, expected);
    for (const QString& f : homeFolders) QDir(home_).mkpath(f);
    // Both branches of the conditional must have the same type. touch returns nothing, so the bool
    // from mkpath is cast to void.
    for (const QString& f : programFiles)
        f.endsWith('/') ? void(QDir(programFiles_).mkpath(f)) : touch(programFiles_ + "/" + f);
    for (const QString& f : localAppData)
        f.endsWith('/') ? void(QDir(localAppData_).mkpath(f)) : touch(localAppData_ + "/" + f);
    QList<QVariantMap> elements;
    // The id is the lower-cased name, so "Studio" is stored under "studio". Port and auth type are
    // left out and take their defaults.
    for (const QString& name : servers)
        elements << QVariantMap{{"id", name.toLower()}, {"display_name", name}, {"host", "h"}, {"username", "u"}};
    writeElements(elements);

    CloudSyncScanner scanner;
    // The spy has to exist before the scan, or the single signal checked below would be missed.
    QSignalSpy changed(&scanner, &CloudSyncScanner::providersChanged);
    const QList<CloudProvider> result = scanner.scan();
    QCOMPARE(describeAll(result), expected);
    QCOMPARE(describeAll(scanner.providers()), expected);
    QCOMPARE(changed.count(), 1);
    // The home folder is watched in each row, including those where no sync folder exists.
    QVERIFY(scanner.watchedDirectories().contains(home_));
    for (const CloudProvider& p : result) {
        // Icons are resource paths beginning with ":/", which QFile::exists can check like
        // ordinary files. This catches an icon that is missing from the resources.
        QVERIFY2(QFile::exists(p.icon), qPrintable(p.icon));
        // Servers have no download page and no folder on disk, so the remaining checks apply to
        // the sync clients alone.
        if (p.kind == qln::Sftp) continue;
        QCOMPARE(p.downloadUrl, CloudSyncScanner::downloadPage(p.kind));
        QVERIFY(!p.downloadUrl.isEmpty());
        // An available client has a path inside the test's home, and that path is watched too. One
        // that is not available must carry neither path nor account, even if its program is
        // installed.
        if (p.available) {
            QVERIFY(p.localPath.startsWith(home_ + "/"));
            QVERIFY(scanner.watchedDirectories().contains(p.localPath));
            QVERIFY(p.clientId.isEmpty());
        } else {
            QVERIFY(p.localPath.isEmpty());
            QVERIFY(p.account.isEmpty());
        }
    }
}

// The column holds a keyword that the test body turns into a state of the home folder.
void CloudSyncScannerTest::homeThatIsMissingOrAFile_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a file") << "file";
    QTest::newRow("unset") << "unset";
    QTest::newRow("sync folders that are a file and a dangling link") << "odd folders";
}

void CloudSyncScannerTest::homeThatIsMissingOrAFile() {
    QFETCH(QString, how);
    // init has already created the home, so it is removed first. The "missing" row needs nothing
    // more, and "file" puts a plain file in its place.
    QDir(home_).removeRecursively();
    if (how == "file") touch(home_);
    if (how == "unset") qunsetenv("HOME");
    if (how == "odd folders") {
        QDir().mkpath(home_);
        touch(home_ + "/OneDrive");
        // The target "gone" is never created, so the link dangles. Neither it nor the plain file
        // named OneDrive may count as a sync folder.
        QFile::link(home_ + "/gone", home_ + "/Dropbox");
    }
    CloudSyncScanner scanner;
    QCOMPARE(describeAll(scanner.scan()), kNothing);
    // Checked for these two rows because home_ is then no directory. In "odd folders" it is a real
    // one.
    if (how == "missing" || how == "file") QVERIFY(!scanner.watchedDirectories().contains(home_));
}

void CloudSyncScannerTest::entriesOfFoldersAndServers() {
    QDir(home_).mkpath("OneDrive");
    QDir(home_).mkpath("Google Drive");
    // A drive-letter path is a relative one here: a folder of that name in the
    // working directory is not a Google Drive folder.
    const QString work = TestEnvironment::makeDir("scan-cwd");
    QDir(work).mkpath("G:/My Drive");
    QDir::setCurrent(work);
    // The first server has no display name and an unusual port, the second has a name and no port.
    // Together they cover both ways of building the name and the account.
    writeElements({{{"id", "a"}, {"host", "nas.local"}, {"username", "dj"}, {"port", 2222}},
                   {{"id", "b"}, {"display_name", "Studio"}, {"host", "10.0.0.2"}, {"username", "me"}}});

    CloudSyncScanner scanner;
    const QList<CloudProvider> list = scanner.scan();
    // Two folders, two servers and the three kinds left over: iCloud Drive, Dropbox and Box.
    QCOMPARE(list.size(), 7);
    QCOMPARE(list[0].localPath, home_ + "/OneDrive");
    // A folder called plainly OneDrive is labelled as the personal account, while the Google Drive
    // folder gives no account.
    QCOMPARE(list[0].account, QString("Personal"));
    QCOMPARE(list[1].localPath, home_ + "/Google Drive");
    QVERIFY(list[1].account.isEmpty());

    const CloudProvider& unnamed = list[2];
    // Without a display name the entry is called user@host, with the port added because 2222 is
    // not the default. The stored id "a" returns as clientId and, behind "sftp:", as localPath.
    QCOMPARE(unnamed.name, QString("dj@nas.local:2222"));
    QCOMPARE(unnamed.account, QString("dj@nas.local:2222"));
    QCOMPARE(unnamed.localPath, QString("sftp:a"));
    QCOMPARE(unnamed.clientId, QString("a"));
    QVERIFY(unnamed.downloadUrl.isEmpty());
    QCOMPARE(unnamed.icon, QString(":/icons/cloud_sftp.svg"));
    QCOMPARE(list[3].name, QString("Studio"));
    // No port was stored, so it is 22 and is left out of the text.
    QCOMPARE(list[3].account, QString("me@10.0.0.2"));
    QCOMPARE(list[4].name, QString("iCloud Drive"));
}

// Suffixes are expected without their dot and in any letter case: "MP3" is audio, ".mp3" is not
// recognised.
void CloudSyncScannerTest::mediaKindForSuffix_data() {
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("kind");
    QTest::newRow("upper case") << "MP3" << int(MediaKind::Audio);
    QTest::newRow("empty") << "" << int(MediaKind::Other);
    QTest::newRow("with its dot") << ".mp3" << int(MediaKind::Other);
    QTest::newRow("video") << "mKv" << int(MediaKind::Video);
    QTest::newRow("four letters") << "m2ts" << int(MediaKind::Video);
    QTest::newRow("image") << "HEIC" << int(MediaKind::Image);
    QTest::newRow("unknown") << "txt" << int(MediaKind::Other);
    QTest::newRow("longer than any") << "mp3mp3" << int(MediaKind::Other);
}

void CloudSyncScannerTest::mediaKindForSuffix() {
    QFETCH(QString, suffix);
    QFETCH(int, kind);
    QCOMPARE(int(CloudSyncScanner::mediaKindForSuffix(suffix)), kind);
    // Every entry of the three lists is what the lists say.
    for (const QString& s : CloudSyncScanner::audioExtensions())
        QCOMPARE(CloudSyncScanner::mediaKindForSuffix(s), MediaKind::Audio);
    for (const QString& s : CloudSyncScanner::videoExtensions())
        QCOMPARE(CloudSyncScanner::mediaKindForSuffix(s), MediaKind::Video);
    for (const QString& s : CloudSyncScanner::imageExtensions())
        QCOMPARE(CloudSyncScanner::mediaKindForSuffix(s), MediaKind::Image);
    // The sizes are fixed here, so adding or removing an extension means changing these numbers as
    // well.
    QCOMPARE(CloudSyncScanner::audioExtensions().size(), 15);
    QCOMPARE(CloudSyncScanner::videoExtensions().size(), 15);
    QCOMPARE(CloudSyncScanner::imageExtensions().size(), 15);
}

void CloudSyncScannerTest::watchesFoldersOnceAndReportsChanges() {
    CloudSyncScanner scanner;
    const QString dir = home_ + "/Music";
    QDir().mkpath(dir);
    scanner.watchDirectory(dir);
    // Watching the same folder again adds nothing, and the empty path that follows is ignored.
    scanner.watchDirectory(dir);
    scanner.watchDirectory(QString());
    // Compared as a whole list before any scan, because scanning adds the home folder.
    QCOMPARE(scanner.watchedDirectories(), QStringList{dir});
    // The second scan must not add the home folder again, and neither scan may drop a folder that
    // was added by hand.
    scanner.scan();
    scanner.scan();
    QCOMPARE(scanner.watchedDirectories().count(home_), 1);
    QCOMPARE(scanner.watchedDirectories().count(dir), 1);

    QSignalSpy changed(&scanner, &CloudSyncScanner::directoryChanged);
    touch(dir + "/new.mp3");
    // File system notifications arrive later through the event loop, so the test waits instead of
    // reading the count at once.
    QVERIFY(qln::test::waitForCount(changed, 1));
    // The signal carries the watched folder, not the path of the new file.
    QCOMPARE(changed.first().first().toString(), dir);
}

void CloudSyncScannerTest::opensPagesAndFoldersThroughTheLauncher() {
    qln::test::RecordingLauncher launcher;
    // Eight calls open five pages: kinds 0 to 4 have one, while -1, 5 (SFTP) and 6 open nothing.
    // As -1 leaves no entry, the position in the recorded list equals the kind.
    for (int kind = -1; kind <= 6; ++kind) CloudSyncScanner::openDownloadPage(kind);
    QCOMPARE(launcher.opened.size(), 5);
    for (int kind = 0; kind <= 4; ++kind) {
        QCOMPARE(launcher.opened[kind].toString(), CloudSyncScanner::downloadPage(kind));
        QCOMPARE(launcher.opened[kind].scheme(), QString("https"));
    }
    CloudSyncScanner::openFolder(home_);
    QCOMPARE(launcher.opened.last(), QUrl::fromLocalFile(home_));
    QVERIFY(launcher.revealed.isEmpty());
}

// Loads four elements: one with hardly any keys, one without a host, one with nearly all keys, and
// one with an empty password. The one without a host is dropped, so "y" moves from stored index 2
// to list index 1.
void CloudSyncScannerTest::storedKeysAndDefaults() {
    writeElements({{{"id", "x"}, {"host", "h1"}},
                   {{"id", "nohost"}, {"username", "u"}},
                   {{"id", "y"},
                    {"host", "h2"},
                    {"auth_type", 2},
                    {"port", 2200},
                    {"remote_path", "/music"},
                    {"auto_connect", true},
                    {"key_path", "/k"},
                    {"display_name", "D"},
                    {"test_passed", true}},
                   {{"id", "z"}, {"host", "h3"}, {"auth_type", 0}, {"password", ""}}});
    CloudSyncScanner scanner;
    scanner.loadSftpConnections();
    const QList<SftpConnection>& list = scanner.sftpConnections();
    QCOMPARE(list.size(), 3);
    // A missing auth_type means key login. The stored value 2 is also read as Key and is written
    // back as 1 by the save below.
    QCOMPARE(list[0].authType, int(qln::Key));
    QCOMPARE(list[0].port, 22);
    QCOMPARE(list[0].remotePath, QString("/"));
    QCOMPARE(list[0].autoConnect, false);
    QCOMPARE(list[0].testPassed, false);
    QCOMPARE(list[1].id, QString("y"));
    QCOMPARE(list[1].authType, int(qln::Key));
    QCOMPARE(list[1].port, 2200);
    QCOMPARE(list[1].remotePath, QString("/music"));
    QCOMPARE(list[1].autoConnect, true);
    QCOMPARE(list[1].keyPath, QString("/k"));
    QCOMPARE(list[1].displayName, QString("D"));
    QCOMPARE(list[1].testPassed, true);
    QCOMPARE(list[2].authType, int(qln::Password));
    QVERIFY(list[2].password.isEmpty());

    scanner.saveSftpConnections();
    // Saving rewrites the array from the loaded list, so the dropped element is gone from the
    // store and index 1 is now "y".
    const QVariantMap written = storedElement(1);
    QCOMPARE(written.value("auth_type").toInt(), 1);
    QCOMPARE(written.value("test_passed").toBool(), true);
    // An exact set comparison: an added key fails just as a missing one does, so a new stored
    // field has to be entered here.
    QCOMPARE(QSet<QString>(written.keyBegin(), written.keyEnd()),
             (QSet<QString>{"id", "display_name", "host", "port", "username", "auth_type", "password", "key_path",
                            "remote_path", "auto_connect", "test_passed"}));
    // An empty password is stored as empty text and not as an encrypted empty string.
    QCOMPARE(storedElement(2).value("password").toString(), QString());
    QCOMPARE(store().value("sftp_connections/size").toInt(), 3);
    QVERIFY(storedElement(3).isEmpty());
}

void CloudSyncScannerTest::storedElementsOfBadInput_data() {
    QTest::addColumn<QVariantMap>("element");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("keyPath");

    const QVariantMap base{{"id", "e"}, {"host", "h"}, {"username", "u"}};
    // Copies the valid base element and sets one key, replacing the value if the key is already
    // there, so each row differs from a good server in a single point.
    auto with = [&](const QString& key, const QVariant& value) {
        QVariantMap m = base;
        m.insert(key, value);
        return m;
    };
    // Hostile names load as stored; the ssh test refuses them (see the ssh test's own table).
    QTest::newRow("user as an option") << with("username", "-oProxyCommand=touch x") << true << 22 << "";
    QTest::newRow("host as an option") << with("host", "-p1") << true << 22 << "";
    QTest::newRow("host with a space") << with("host", "a b") << true << 22 << "";
    QTest::newRow("user with a line break") << with("username", "a\nb") << true << 22 << "";
    // The port and key path of this row are never compared, because the test returns once it has
    // seen that nothing loaded.
    QTest::newRow("empty host: dropped") << with("host", "") << false << 0 << "";
    // A port that is zero, negative, above 65535 or not a number becomes 22 and the server is
    // kept. Numeric text such as "2022" is accepted.
    QTest::newRow("port 0") << with("port", 0) << true << 22 << "";
    QTest::newRow("port 70000") << with("port", 70000) << true << 22 << "";
    QTest::newRow("port -1") << with("port", -1) << true << 22 << "";
    QTest::newRow("port abc") << with("port", "abc") << true << 22 << "";
    QTest::newRow("port as text") << with("port", "2022") << true << 2022 << "";
    QTest::newRow("key path with spaces and quotes")
        << with("key_path", "/keys/my \"studio\" 'key'") << true << 22 << "/keys/my \"studio\" 'key'";
}

void CloudSyncScannerTest::storedElementsOfBadInput() {
    QFETCH(QVariantMap, element);
    QFETCH(bool, loaded);
    QFETCH(int, port);
    QFETCH(QString, keyPath);
    writeElements({element});
    CloudSyncScanner scanner;
    scanner.scan();
    QCOMPARE(scanner.sftpConnections().size(), loaded ? 1 : 0);
    if (!loaded) return;
    const SftpConnection& c = scanner.sftpConnections().first();
    // Host and user must come through unchanged, with leading dashes, spaces and line breaks
    // intact.
    QCOMPARE(c.host, element.value("host").toString());
    QCOMPARE(c.username, element.value("username").toString());
    QCOMPARE(c.port, port);
    QCOMPARE(c.keyPath, keyPath);
    if (!keyPath.isEmpty()) {
        const QStringList args = CloudSyncScanner::sshTestArguments(c);
        // The path is a single list element right after -i, so its spaces and quotes need no
        // escaping.
        QCOMPARE(args.at(args.indexOf("-i") + 1), keyPath);
    }
}

void CloudSyncScannerTest::addingAndReplacingServers() {
    CloudSyncScanner scanner;
    // This first scan happens before the spy is attached, so the two signals counted below come
    // from the two additions.
    scanner.scan();
    QSignalSpy changed(&scanner, &CloudSyncScanner::providersChanged);
    // The id is left empty, so the scanner assigns one: a lower-case UUID without braces,
    // different for each server.
    SftpConnection first;
    first.host = "one";
    first.username = "u";
    scanner.addOrUpdateSftpConnection(first);
    SftpConnection second;
    second.host = "two";
    second.username = "u";
    scanner.addOrUpdateSftpConnection(second);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(scanner.sftpConnections().size(), 2);
    const QString id = scanner.sftpConnections().first().id;
    QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$").match(id).hasMatch());
    QVERIFY(id != scanner.sftpConnections().last().id);

    // The copy keeps its id, and that id makes the call replace instead of add. The server also
    // keeps its place at the front of the list.
    SftpConnection replacement = scanner.sftpConnections().first();
    replacement.host = "uno";
    scanner.addOrUpdateSftpConnection(replacement);
    QCOMPARE(scanner.sftpConnections().size(), 2);
    QCOMPARE(scanner.sftpConnections().first().host, QString("uno"));
    QCOMPARE(scanner.sftpConnections().first().id, id);
    // With no sync folder in the home, servers are the first providers, so indexes 0 and 1 are the
    // two servers.
    QCOMPARE(scanner.providers().first().account, QString("u@uno"));
    QCOMPARE(scanner.providers().at(1).account, QString("u@two"));

    // A second scanner that has never scanned adds to what is stored, never over it.
    CloudSyncScanner other;
    SftpConnection third;
    third.host = "three";
    third.username = "u";
    other.addOrUpdateSftpConnection(third);
    QCOMPARE(other.sftpConnections().size(), 3);
}

void CloudSyncScannerTest::plainPasswordIsWrittenProtected() {
    writeElements({{{"id", "p"}, {"host", "h"}, {"auth_type", 0}, {"password", "plain-Secret-1"}}});
    CloudSyncScanner scanner;
    scanner.scan();
    // A password stored without the prefix is loaded as it stands. It becomes protected at the
    // next save, which adding the second server brings about.
    QCOMPARE(scanner.sftpConnections().first().password, QString("plain-Secret-1"));
    SftpConnection added;
    added.host = "h2";
    added.authType = qln::Password;
    // The trailing space is deliberate: it has to survive encryption, storage and decryption.
    added.password = "typed Secret 2 ";
    scanner.addOrUpdateSftpConnection(added);

    const QString first = storedElement(0).value("password").toString();
    const QString second = storedElement(1).value("password").toString();
    QVERIFY(first.startsWith("DPAPI:"));
    QVERIFY(second.startsWith("DPAPI:"));
    QCOMPARE(CredentialStore::decrypt(first), QString("plain-Secret-1"));
    QCOMPARE(CredentialStore::decrypt(second), QString("typed Secret 2 "));
    const QByteArray file = storeFileBytes();
    // An unreadable file would give empty bytes and let the next check pass for nothing.
    QVERIFY(!file.isEmpty());
    QVERIFY(!file.contains("Secret"));
    // Protection applies to the stored copy, while the list in memory keeps the readable password.
    QCOMPARE(scanner.sftpConnections().last().password, QString("typed Secret 2 "));
}

void CloudSyncScannerTest::passwordThatCannotBeProtectedKeepsTheStoredOne() {
    // Encrypted while the key can still be used. The exact text is compared later, so it must be
    // made before the key file variable changes.
    const QString old = CredentialStore::encrypt("old-Secret");
    writeElements({{{"id", "k"}, {"host", "h"}, {"auth_type", 0}, {"password", old}}});
    CloudSyncScanner scanner;
    scanner.scan();

    const QByteArray savedKeyFile = qgetenv("QLN_CREDENTIAL_KEY_FILE");
    // A regular file stands where the key's folder would be, so a key file below it can be neither
    // read nor created, whatever rights the test runs with.
    const QString blocker = TestEnvironment::makeDir("nokey") + "/file";
    touch(blocker);
    qputenv("QLN_CREDENTIAL_KEY_FILE", (blocker + "/credential.key").toUtf8());
    qln::test::StderrCapture err;
    SftpConnection changed = scanner.sftpConnections().first();
    changed.password = "new-Secret";
    scanner.addOrUpdateSftpConnection(changed);
    SftpConnection fresh;
    fresh.host = "h2";
    fresh.authType = qln::Password;
    fresh.password = "fresh-Secret";
    scanner.addOrUpdateSftpConnection(fresh);
    const QString log = err.text();
    // The variable is restored before the first check, because a failed QCOMPARE returns from the
    // function at once and would leave later tests without a usable key. An empty saved value is
    // taken as not set.
    qputenv("QLN_CREDENTIAL_KEY_FILE", savedKeyFile);
    if (savedKeyFile.isEmpty()) qunsetenv("QLN_CREDENTIAL_KEY_FILE");

    // The changed server keeps its earlier encrypted password. The new server has none to fall
    // back on, so its field is stored empty and not in plain text.
    QCOMPARE(storedElement(0).value("password").toString(), old);
    QCOMPARE(storedElement(1).value("password").toString(), QString());
    QVERIFY(!storeFileBytes().contains("Secret"));
    QVERIFY2(log.contains("[CloudSyncScanner]") && log.contains("could not be protected"), qPrintable(log));
    // The warning must not give away the password it is about.
    QVERIFY(!log.contains("Secret"));
}

void CloudSyncScannerTest::passwordThatCannotBeReadIsKeptBySave() {
    // Carries the prefix and valid Base64, but the 40 bytes inside were not produced by encrypt,
    // so it cannot be decrypted.
    const QString unreadable = "DPAPI:" + QString::fromLatin1(QByteArray(40, 'x').toBase64());
    writeElements({{{"id", "u"}, {"host", "h"}, {"auth_type", 0}, {"password", unreadable}},
                   {{"id", "v"}, {"host", "h"}, {"auth_type", 0}, {"password", ""}}});
    CloudSyncScanner scanner;
    scanner.scan();
    // In memory both servers now have an empty password. The save still has to tell them apart:
    // "u" gets its unreadable text back unchanged, "v" stays empty.
    QVERIFY(scanner.sftpConnections().first().password.isEmpty());
    scanner.saveSftpConnections();
    QCOMPARE(storedElement(0).value("password").toString(), unreadable);
    QCOMPARE(storedElement(1).value("password").toString(), QString());
}

// Two scanners share nothing but the store. The first has already scanned when the second adds a
// server, so finding it shows that a scan reloads the list.
void CloudSyncScannerTest::everyScanReadsTheStoreAgain() {
    CloudSyncScanner browserScanner;
    QCOMPARE(describeAll(browserScanner.scan()), kNothing);
    CloudSyncScanner elsewhere;
    SftpConnection c;
    c.host = "later";
    c.username = "u";
    elsewhere.addOrUpdateSftpConnection(c);
    QCOMPARE(browserScanner.scan().first().account, QString("u@later"));
}

// A large list must load, scan and save complete and in order. With no sync folders the servers
// fill indexes 0 to 9999, and the five catalogue entries follow.
void CloudSyncScannerTest::tenThousandServers() {
    QList<QVariantMap> elements;
    for (int i = 0; i < 10000; ++i)
        elements << QVariantMap{{"id", QString::number(i)}, {"host", QString("h%1").arg(i)}, {"username", "u"}};
    writeElements(elements);
    CloudSyncScanner scanner;
    const QList<CloudProvider> list = scanner.scan();
    QCOMPARE(list.size(), 10000 + 5);
    QCOMPARE(list.at(9999).account, QString("u@h9999"));
    scanner.saveSftpConnections();
    QCOMPARE(storedElement(9999).value("host").toString(), QString("h9999"));
}

// The class with Q_OBJECT is defined in this .cpp file, so its generated .moc has to be included
// after it. Without that include the program would not link.
QLN_TEST_MAIN(CloudSyncScannerTest)
#include "CloudSyncScannerTest.moc"
