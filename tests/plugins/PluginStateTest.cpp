// The plug-in state file: what is written, which scan folders are taken from
// it, and what a bad file does (nothing).

#include <QDir>
#include <QFile>

#include "PluginFixtures.h"
#include "plugins/PluginHostContext.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginState.h"
#include "support/FileFaults.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// Gives an empty array both for an empty file and for one that cannot be opened, so a comparison
// with empty bytes does not tell the two apart.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file, and closes it on return so the bytes are on hand before a manager reads
// them. The folder must exist already. QVERIFY and QCOMPARE return only from this helper: a
// failure here is recorded, but the calling test runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

}  // namespace

// Each test lays out libraries and a hand-written state file, runs startUp() on a new manager,
// then checks the entries, the scan folders and the exact bytes left in the file.
class PluginStateTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void writtenAfterOneEnable();
    void enabledPluginsLoadAtStart();
    void missingLibraryKeepsItsMark();
    void scanDirsFromTheFile_data();
    void scanDirsFromTheFile();
    void badFilesEnableNothing_data();
    void badFilesEnableNothing();
    void failedWriteKeepsOldFile();

private:
    // The start-up sequence of the main window, over the application folder.
    void startUp(PluginManager& manager);

    QString pluginDir_;
    QString statePath_;
};

// Qt Test calls this before each test function and again before each data row, so libraries, links
// and state files from the previous run are gone. Both path members are set here, and the tests
// rely on them.
void PluginStateTest::init() {
    QDir(TestEnvironment::appDir()).removeRecursively();
    QDir().mkpath(TestEnvironment::appDir());
    // Owner rwx, group and others r-x, set explicitly so that the mode does not depend on the
    // umask.
    QFile::setPermissions(TestEnvironment::appDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                         QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                         QFile::ExeOther);
    pluginDir_ = TestEnvironment::appDir() + "/Plugins";
    statePath_ = TestEnvironment::appDir() + "/plugin_state.json";
    // Folders under $HOME are accepted as scan folders, so it must point to a folder the tests
    // control and not to the real home.
    qputenv("HOME", QFile::encodeName(PluginFixtures::makeFolder("userhome")));
}

// The scan comes before the state file is read, so the entries already exist when the marks
// arrive, and they stay when the file is unusable. Adding the plug-in folder first also makes it
// the first item of scanDirs() and of the saved list.
void PluginStateTest::startUp(PluginManager& manager) {
    manager.addScanDir(pluginDir_.toStdString());
    manager.rescan();
    manager.loadConfig(statePath_);
}

// No explicit save is made: enable() itself must write the file. The entry in the subfolder is
// index 1, the extra folder read from the file is kept, and the unknown key "other" is dropped.
void PluginStateTest::writtenAfterOneEnable() {
    PluginHostContext context;
    const QString a = PluginFixtures::install("fx_valid", pluginDir_, "a.so");
    const QString b = PluginFixtures::install("fx_vis", pluginDir_ + "/sub", "b.so");
    const QString extra = PluginFixtures::makeFolder("userhome/extra");
    writeFile(statePath_, QByteArray("{\"scan_dirs\":[\"") + extra.toUtf8() + "\"],\"other\":1}");

    PluginManager manager(context.context());
    startUp(manager);
    QVERIFY(manager.enable(1));
    // Compared byte for byte: no whitespace, and keys in alphabetical order, "enabled" before
    // "path" and "plugins" before "scan_dirs".
    const QByteArray expected = "{\"plugins\":[{\"enabled\":false,\"path\":\"" + a.toUtf8() +
                                "\"},{\"enabled\":true,\"path\":\"" + b.toUtf8() + "\"}],\"scan_dirs\":[\"" +
                                pluginDir_.toUtf8() + "\",\"" + extra.toUtf8() + "\"]}";
    QCOMPARE(readAll(statePath_), expected);

    // Parsing the saved form and writing it again must give the same bytes, so repeated saves do
    // not alter the file.
    PluginState parsed;
    QVERIFY(PluginState::parse(expected, parsed));
    QCOMPARE(parsed.toJson(), expected);
}

void PluginStateTest::enabledPluginsLoadAtStart() {
    PluginHostContext context;
    // The prefixes a_, b_ and c_ fix the order of the entries, which are checked by index below.
    const QString good = PluginFixtures::install("fx_valid", pluginDir_, "a_good.so");
    const QString failing = PluginFixtures::install("fx_init_fails", pluginDir_, "b_failing.so");
    const QString idle = PluginFixtures::install("fx_vis", pluginDir_, "c_idle.so");
    // The first two items hold their keys in opposite order, as order must not matter. The third
    // has no "enabled" key and counts as not enabled.
    writeFile(statePath_, "{\"plugins\":[{\"path\":\"" + good.toUtf8() +
                              "\",\"enabled\":true},{\"enabled\":true,"
                              "\"path\":\"" +
                              failing.toUtf8() + "\"},{\"path\":\"" + idle.toUtf8() + "\"}]}");
    PluginManager manager(context.context());
    startUp(manager);
    const auto& e = manager.entries();
    QCOMPARE(int(e.size()), 3);
    QVERIFY(e[0].loaded && e[0].enabled);
    QVERIFY(!e[1].loaded && !e[1].enabled);  // failed to load: recorded as not enabled
    QVERIFY(!e[2].loaded && !e[2].enabled);
    // Start-up alone rewrites the file here: the failed plug-in's mark goes from true to false
    // without any call from the test.
    QVERIFY(readAll(statePath_).contains("{\"enabled\":false,\"path\":\"" + failing.toUtf8() + "\"}"));
    // A plug-in whose init failed must not get a shutdown call.
    QCOMPARE(PluginFixtures::counter(failing, PluginFixtures::Shutdown), 0);
}

// A library missing at start (its disk not mounted yet) keeps its entry and
// its mark through the saves of that run, and loads at the next start.
void PluginStateTest::missingLibraryKeepsItsMark() {
    PluginHostContext context;
    const QString present = PluginFixtures::install("fx_valid", pluginDir_, "a.so");
    const QString later = pluginDir_ + "/later/b.so";
    writeFile(statePath_, "{\"plugins\":[{\"enabled\":false,\"path\":\"" + present.toUtf8() +
                              "\"},{\"enabled\":true,\"path\":\"" + later.toUtf8() + "\"}]}");
    {
        // The block ends the first run: this manager is destroyed before the second one starts
        // from the file it left.
        PluginManager manager(context.context());
        startUp(manager);
        QCOMPARE(int(manager.entries().size()), 1);
        QVERIFY(manager.enable(0));
        // The missing library has no entry in the manager, yet its item must survive a save caused
        // by another plug-in.
        QCOMPARE(readAll(statePath_), "{\"plugins\":[{\"enabled\":true,\"path\":\"" + present.toUtf8() +
                                          "\"},{\"enabled\":true,\"path\":\"" + later.toUtf8() +
                                          "\"}],\"scan_dirs\":[\"" + pluginDir_.toUtf8() + "\"]}");
    }
    // The installed path must equal the one written above, or the kept mark would refer to another
    // library.
    QCOMPARE(PluginFixtures::install("fx_vis", pluginDir_ + "/later", "b.so"), later);
    PluginManager manager(context.context());
    startUp(manager);
    QCOMPARE(int(manager.entries().size()), 2);
    // Nothing calls enable() in this run, so both marks come from the file.
    QVERIFY(manager.entries()[0].enabled && manager.entries()[1].enabled);
    QCOMPARE(QString::fromStdString(manager.entries()[1].path), later);
    QVERIFY(manager.entries()[1].loaded);
}

void PluginStateTest::scanDirsFromTheFile_data() {
    QTest::addColumn<QString>("written");  // "@" stands for the application folder, "~" for $HOME
    QTest::addColumn<QString>("stored");   // the folder added, or empty when refused
    // The expected stderr line, or empty when no [PLUGIN/SEC] line may appear. In these columns
    // "%" stands for the test root.
    QTest::addColumn<QString>("line");
    QTest::newRow("under the application folder") << "@/more"
                                                  << "@/more"
                                                  << "";
    QTest::newRow("under $HOME") << "~/plugins"
                                 << "~/plugins"
                                 << "";
    QTest::newRow("link inside a root, stored canonical") << "@/alias"
                                                          << "@/more"
                                                          << "";
    // The target, @/more, is accepted in the first row, so it is the ".." in the written path that
    // gets this one refused.
    QTest::newRow("traversal inside the application folder")
        << "@/Plugins/../more"
        << ""
        << "[PLUGIN/SEC] Skipping scan directory with path traversal: @/Plugins/../more";
    QTest::newRow("missing") << "@/missing"
                             << ""
                             << "[PLUGIN/SEC] Skipping non-existent scan directory: @/missing";
    QTest::newRow("a file") << "@/file.txt"
                            << ""
                            << "[PLUGIN/SEC] Skipping non-existent scan directory: @/file.txt";
    QTest::newRow("outside the roots") << "%/outside"
                                       << ""
                                       << "[PLUGIN/SEC] Skipping scan directory outside safe locations: %/outside";
    // With the application folder at <root>/home this becomes <root>/homestead, which a plain
    // string prefix test would wrongly accept.
    QTest::newRow("prefix of a root is not inside it")
        << "@stead"
        << ""
        << "[PLUGIN/SEC] Skipping scan directory outside safe locations: @stead";
    // The written path lies inside a root and only its target is outside, so the check has to
    // follow the link. The message still names the path as written.
    QTest::newRow("link from inside a root to outside")
        << "@/escape"
        << ""
        << "[PLUGIN/SEC] Skipping scan directory outside safe locations: @/escape";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void PluginStateTest::scanDirsFromTheFile() {
    QFETCH(QString, written);
    QFETCH(QString, stored);
    QFETCH(QString, line);
    const QString app = TestEnvironment::appDir();
    const QString outside = PluginFixtures::makeFolder("outside");
    const QString prefixed = PluginFixtures::makeFolder("homestead");  // the application folder is <root>/home
    // Guards the "prefix of a root" row, which would prove nothing if the names did not overlap.
    QVERIFY(prefixed.startsWith(app));
    QDir().mkpath(app + "/more");
    QDir().mkpath(qEnvironmentVariable("HOME") + "/plugins");
    // QFile::link takes the target first and the link's name second.
    QFile::link(app + "/more", app + "/alias");
    QFile::link(outside, app + "/escape");
    writeFile(app + "/file.txt", "x");
    // The replacements run one after another over the whole string, so the test folders' own paths
    // must not contain "~" or "%".
    auto expand = [&](QString s) {
        return s.replace("@", app).replace("~", qEnvironmentVariable("HOME")).replace("%", TestEnvironment::root());
    };
    written = expand(written);

    PluginHostContext context;
    writeFile(statePath_, "{\"scan_dirs\":[\"" + written.toUtf8() + "\"]}");
    PluginManager manager(context.context());
    StderrCapture capture;
    startUp(manager);
    const QString log = capture.text();
    QStringList dirs;
    for (const std::string& d : manager.scanDirs()) dirs.append(QString::fromStdString(d));
    QStringList expected{pluginDir_};
    if (!stored.isEmpty()) expected.append(expand(stored));
    QCOMPARE(dirs, expected);
    if (line.isEmpty()) {
        QVERIFY2(!log.contains("[PLUGIN/SEC]"), qPrintable(log));
    } else {
        // The newline ties the match to the end of the line, so a longer path with the same start
        // does not pass.
        QVERIFY2(log.contains(expand(line) + "\n"), qPrintable(log));
    }
}

void PluginStateTest::badFilesEnableNothing_data() {
    QTest::addColumn<QByteArray>("content");
    const QByteArray plugin = "@";  // replaced by the plug-in's path
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("an array") << QByteArray("[{\"enabled\":true,\"path\":\"@\"}]");
    QTest::newRow("not json") << QByteArray("{\"plugins\":[{\"enabled\":true,\"path\":\"@\"}");
    // The padding alone is 16 * 1024 * 1024 = 16777216 bytes, and the JSON is otherwise well
    // formed with a valid enabled item, so size is the only ground for ignoring it.
    QTest::newRow("over 16 MiB") << QByteArray("{\"plugins\":[{\"enabled\":true,\"path\":\"@\"}],\"pad\":\"") +
                                        QByteArray(16 * 1024 * 1024, 'x') + "\"}";
    // The first item has the right path but the string "true" instead of a boolean, which must not
    // count as enabled.
    QTest::newRow("wrong value types") << QByteArray(
        "{\"plugins\":[{\"enabled\":\"true\",\"path\":\"@\"},{\"enabled\":true,\"path\":7},5,null],"
        "\"scan_dirs\":[1,true,{\"a\":1},[\"x\"]]}");
    QTest::newRow("plugins not an array")
        << QByteArray("{\"plugins\":{\"enabled\":true,\"path\":\"@\"},\"scan_dirs\":\"/\"}");
    QTest::newRow("libraries now gone") << QByteArray(
        "{\"plugins\":[{\"enabled\":true,\"path\":\"@.old\"},{\"enabled\":true,\"path\":\"\"}]}");
}

void PluginStateTest::badFilesEnableNothing() {
    QFETCH(QByteArray, content);
    PluginHostContext context;
    const QString path = PluginFixtures::install("fx_valid", pluginDir_);
    // replace() changes content in place, so the final comparison is against the bytes actually
    // written, with the path filled in.
    writeFile(statePath_, content.replace("@", path.toUtf8()));
    PluginManager manager(context.context());
    StderrCapture capture;
    startUp(manager);
    capture.text();
    QCOMPARE(int(manager.entries().size()), 1);  // the start-up scan stands
    QVERIFY(!manager.entries()[0].loaded && !manager.entries()[0].enabled);
    QCOMPARE(int(manager.scanDirs().size()), 1);
    QCOMPARE(readAll(statePath_), content);  // not rewritten
}

void PluginStateTest::failedWriteKeepsOldFile() {
    PluginHostContext context;
    // A long path makes the new file larger than the limit set below, which
    // still leaves room for the warning line in the captured output.
    PluginFixtures::install("fx_valid", pluginDir_ + "/" + QString(200, 'd'), QString(200, 'n') + ".so");
    const QByteArray old = "{\"plugins\":[],\"scan_dirs\":[]}";
    writeFile(statePath_, old);
    PluginManager manager(context.context());
    startUp(manager);

    // A file size limit below the new file's size: the write fails part-way.
    StderrCapture capture;
    {
        // The path below the plug-in folder alone has 200 + 1 + 200 + 3 = 404 characters, so the
        // new file cannot fit in 320 bytes. The limit is confined to this block.
        FileSizeLimit limit(320);
        QVERIFY(limit.active());
        // Enabling succeeds even though the save it triggers fails.
        QVERIFY(manager.enable(0));
    }
    const QString log = capture.text();
    QVERIFY2(log.contains("[PLUGIN/WARN] Could not write plugin state to " + statePath_), qPrintable(log));
    // The old content must be whole, neither truncated nor mixed with the part that was written.
    QCOMPARE(readAll(statePath_), old);

    // Unwritable place: reported, nothing else.
    StderrCapture capture2;
    manager.saveConfig(TestEnvironment::root() + "/no/such/folder/plugin_state.json");
    QVERIFY(capture2.text().contains("[PLUGIN/WARN] Could not write plugin state to "));
}

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file; without
// it the meta-object code would be missing at link time.
QLN_TEST_MAIN(PluginStateTest)
#include "PluginStateTest.moc"
