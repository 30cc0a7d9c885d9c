// Discovery, loading, unloading and reloading of plug-in libraries by the
// manager, against the fixture plug-ins.

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <unistd.h>

#include "PluginFixtures.h"
#include "plugins/PluginHostContext.h"
#include "plugins/PluginManager.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// Compares the path byte for byte and returns -1 when it is not listed. Callers index entries()
// with the result, so it is meant for paths known to be there, and it has to be asked again after
// a rescan.
int indexOf(const PluginManager& manager, const QString& path) {
    const std::string p = path.toStdString();
    for (size_t i = 0; i < manager.entries().size(); ++i) {
        if (manager.entries()[i].path == p) return int(i);
    }
    return -1;
}

// Keeps the order of the entries, so comparing the list checks the sorting too.
QStringList paths(const PluginManager& manager) {
    QStringList list;
    for (const PluginEntry& e : manager.entries()) list.append(QString::fromStdString(e.path));
    return list;
}

}  // namespace

// The tests build a manager over a folder of their own, scan it, act on entries by index and then
// compare the entry's fields, the signals and the counters inside the library.
class PluginManagerTest : public QObject {
    Q_OBJECT

private slots:
    void discoveryCopiesInfo_data();
    void discoveryCopiesInfo();
    void loadingReportsEachFailure_data();
    void loadingReportsEachFailure();
    void loadFailsForLibraryGoneSinceScan();
    void nestedFoldersListEachLibraryOnce();
    void badFilesAreSkipped_data();
    void badFilesAreSkipped();
    void disableKeepsLoadedAndReloadKeepsChoice();
    void rescanCarriesStateAndReleasesVanished();
    void destructorUnloadsLastFirst();
    void operationsIgnoreBadIndexes();

private:
    // Shared by the tests, and outlives the managers, which are local to each of them.
    PluginHostContext context_;
};

// Rows with "listed" false expect the scan to pass over the library; their texts and type are then
// not looked at.
void PluginManagerTest::discoveryCopiesInfo_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QStringList>("texts");  // name, author, description, version
    QTest::addColumn<int>("type");
    const QStringList fixtureTexts{"Valid", "Fixture Author", "A plug-in the tests load.", "1.2.3"};
    QTest::newRow("valid") << "fx_valid" << true << fixtureTexts << 0;
    QTest::newRow("sdk version 1") << "fx_sdk1" << false << QStringList() << 0;
    QTest::newRow("null info") << "fx_null_info" << false << QStringList() << 0;
    // Null strings become defaults: "Unknown" for the name, "0.0" for the version, and empty text
    // for author and description.
    QTest::newRow("null strings") << "fx_null_strings" << true << QStringList{"Unknown", "", "", "0.0"} << 0;
    // A type number the host does not know is copied as it is and does not keep the plug-in off
    // the list.
    QTest::newRow("type 99") << "fx_type99" << true
                             << QStringList{"Type99", "Fixture Author", "A plug-in the tests load.", "1.2.3"} << 99;
}

void PluginManagerTest::discoveryCopiesInfo() {
    QFETCH(QString, fixture);
    QFETCH(bool, listed);
    QFETCH(QStringList, texts);
    QFETCH(int, type);
    const QString dir = PluginFixtures::makeFolder("discovery");
    const QString path = PluginFixtures::install(fixture, dir);
    PluginManager manager(context_.context());
    manager.addScanDir(dir.toStdString());
    QSignalSpy complete(&manager, &PluginManager::scanComplete);
    QCOMPARE(PluginFixtures::counter(path, PluginFixtures::Info), 0);  // keeps it mapped, counters and all
    StderrCapture capture;
    manager.rescan();
    QCOMPARE(capture.text(), QString());  // skipped without a message
    QCOMPARE(complete.count(), 1);
    // The argument of the signal is the number of plug-ins listed, which is 0 when the only
    // library was passed over.
    QCOMPARE(complete.first().first().toInt(), listed ? 1 : 0);
    QCOMPARE(int(manager.entries().size()), listed ? 1 : 0);
    // Discovery calls the info function only.
    QCOMPARE(PluginFixtures::counter(path, PluginFixtures::Info), 1);
    QCOMPARE(PluginFixtures::counter(path, PluginFixtures::Init), 0);
    if (!listed) return;
    const PluginEntry& e = manager.entries()[0];
    QCOMPARE(QString::fromStdString(e.path), path);
    QCOMPARE((QStringList{QString::fromStdString(e.name), QString::fromStdString(e.author),
                          QString::fromStdString(e.description), QString::fromStdString(e.version)}),
             texts);
    QCOMPARE(e.type, type);
    // After discovery an entry is a mere description: nothing is loaded, enabled or held open.
    QVERIFY(!e.enabled && !e.loaded && !e.module && !e.ui);
}

// "inits" tells the two kinds of failure apart: 0 when a missing symbol stops the load before init
// is called, 1 when init itself ran and returned an error.
void PluginManagerTest::loadingReportsEachFailure_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("error");  // empty: loads
    QTest::addColumn<int>("inits");
    QTest::newRow("valid") << "fx_valid" << QString() << 1;
    QTest::newRow("no init") << "fx_no_init"
                             << "Missing required symbols in NoInit" << 0;
    QTest::newRow("init returns -1") << "fx_init_fails"
                                     << "Plugin init failed (rc=-1): InitFails" << 1;
    QTest::newRow("type 7, three base functions") << "fx_type7" << QString() << 1;
    QTest::newRow("visualization without push") << "fx_vis" << QString() << 1;
    QTest::newRow("crossfader without blend") << "fx_xf_no_blend"
                                              << "Missing required symbols in XfNoBlend" << 0;
    QTest::newRow("crossfader with blend") << "fx_xf" << QString() << 1;
    QTest::newRow("dsp without process") << "fx_plain"
                                         << "Missing required symbols in Plain" << 0;
}

void PluginManagerTest::loadingReportsEachFailure() {
    QFETCH(QString, fixture);
    QFETCH(QString, error);
    QFETCH(int, inits);
    const QString dir = PluginFixtures::makeFolder("loading");
    const QString path = PluginFixtures::install(fixture, dir);
    PluginManager manager(context_.context());
    manager.addScanDir(dir.toStdString());
    manager.rescan();
    // Plug-ins that cannot be loaded are still listed, because the scan does not look at their
    // entry points.
    QCOMPARE(int(manager.entries().size()), 1);

    QSignalSpy loaded(&manager, &PluginManager::pluginLoaded);
    QSignalSpy errors(&manager, &PluginManager::pluginError);
    StderrCapture capture;
    const bool ok = manager.load(0);
    const QString log = capture.text();
    // An empty error text in the row stands for a load that succeeds.
    QCOMPARE(ok, error.isEmpty());
    QCOMPARE(PluginFixtures::counter(path, PluginFixtures::Init), inits);
    const PluginEntry& e = manager.entries()[0];
    if (ok) {
        QCOMPARE(loaded.count(), 1);
        QVERIFY(e.loaded && e.module && e.has(EpInit));
        QVERIFY(log.contains("[PLUGIN/INFO]"));  // the fixture logs through the host's callback
        QVERIFY(manager.load(0));                // already loaded: nothing more
        // Still 1: the second load answers true without running init again.
        QCOMPARE(PluginFixtures::counter(path, PluginFixtures::Init), 1);
        return;
    }
    QCOMPARE(errors.count(), 1);
    // The signal carries the index of the entry first and the message second.
    QCOMPARE(errors.first().at(0).toInt(), 0);
    QCOMPARE(errors.first().at(1).toString(), error);
    QVERIFY(!e.loaded && !e.module && !e.enabled);
    // A failed load also clears the entry points found so far, so no pointer into the library is
    // left in the entry.
    QVERIFY(std::all_of(e.entryPoints.begin(), e.entryPoints.end(), [](void* p) { return !p; }));
    // No shutdown for a plug-in whose init failed, not even at unload.
    manager.unload(0);
    // Shutdown pairs with a successful init, so it stays at 0 even where init was called and
    // failed.
    QCOMPARE(PluginFixtures::counter(path, PluginFixtures::Shutdown), 0);
}

void PluginManagerTest::loadFailsForLibraryGoneSinceScan() {
    const QString dir = PluginFixtures::makeFolder("gone");
    // The unusual file name lets the check below find it in the loader's message.
    const QString path = PluginFixtures::install("fx_valid", dir, "vanishing.so");
    PluginManager manager(context_.context());
    manager.addScanDir(dir.toStdString());
    manager.rescan();
    QVERIFY(QFile::remove(path));
    QSignalSpy errors(&manager, &PluginManager::pluginError);
    QVERIFY(!manager.load(0));
    QCOMPARE(errors.count(), 1);
    const QString error = errors.first().at(1).toString();
    // The rest of the message is the loader's own wording, so only the prefix and the file name
    // are compared.
    QVERIFY2(error.startsWith("Load failed: ") && error.contains("vanishing.so"), qPrintable(error));
}

// deep.so can be reached twice, through the inner folder itself and through the outer one. It must
// show up once, and the order of the list must not depend on which folder was added first.
void PluginManagerTest::nestedFoldersListEachLibraryOnce() {
    const QString outer = PluginFixtures::makeFolder("nested");
    const QString inner = outer + "/deeper/inner";
    const QString top = PluginFixtures::install("fx_valid", outer, "top.so");
    const QString deep = PluginFixtures::install("fx_vis", inner, "deep.so");

    PluginManager first(context_.context());  // the outer folder reached first
    first.addScanDir(outer.toStdString());
    first.addScanDir(inner.toStdString());
    first.addScanDir(outer.toStdString());  // byte-equal: kept once
    // Three calls leave two folders: the repeated outer one is dropped, while the inner one stays
    // although it lies within the outer.
    QCOMPARE(int(first.scanDirs().size()), 2);
    first.rescan();
    // The list is ordered by path, not by depth or by time of discovery: "deeper/inner/deep.so"
    // comes before "top.so" because d sorts before t.
    QCOMPARE(paths(first), (QStringList{deep, top}));

    PluginManager second(context_.context());  // the inner folder reached first
    second.addScanDir(inner.toStdString());
    second.addScanDir(outer.toStdString());
    second.rescan();
    QCOMPARE(paths(second), (QStringList{deep, top}));
    QCOMPARE(indexOf(second, deep), 0);
}

// "kind" selects how badFilesAreSkipped prepares the bad file; "line" is a part of the log line
// expected for it, and an empty one means that the scan has to stay silent.
void PluginManagerTest::badFilesAreSkipped_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("line");
    QTest::newRow("text file named .so") << "text"
                                         << "[PLUGIN/WARN] Failed to load";
    QTest::newRow("truncated library") << "truncated"
                                       << "[PLUGIN/WARN] Failed to load";
    QTest::newRow("group-writable file") << "groupWritable"
                                         << "[PLUGIN/SEC] Skipping untrusted plugin file";
    QTest::newRow("world-writable folder") << "openFolder"
                                           << "[PLUGIN/SEC] Skipping untrusted plugin file";
    QTest::newRow("another user's file") << "otherOwner"
                                         << "[PLUGIN/SEC] Skipping untrusted plugin file";
    QTest::newRow("folder named .so") << "folder"
                                      << "";
    QTest::newRow("scan folder is a file") << "scanFile"
                                           << "";
}

void PluginManagerTest::badFilesAreSkipped() {
    QFETCH(QString, kind);
    QFETCH(QString, line);
    const QString dir = PluginFixtures::makeFolder("bad");
    // A good library lies next to the bad one in each case, to show that the scan goes on after a
    // file it refuses.
    const QString good = PluginFixtures::install("fx_valid", dir, "good.so");
    QString bad = dir + "/bad.so";
    QString scanDir = dir;
    if (kind == "text") {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a library\n");
    } else if (kind == "truncated") {
        QFile::copy(good, bad);
        // Cut down to its first 4096 bytes, the file still begins like a library but is no longer
        // whole.
        QVERIFY(QFile::resize(bad, 4096));
    } else if (kind == "groupWritable") {
        PluginFixtures::install("fx_vis", dir, "bad.so");
        // Turns mode 0755 into 0775; that one extra bit is enough for the file to be refused.
        QVERIFY(QFile::setPermissions(bad, QFile::permissions(bad) | QFile::WriteGroup));
    } else if (kind == "openFolder") {
        const QString open = dir + "/open";
        bad = PluginFixtures::install("fx_vis", open, "bad.so");
        // Here the file itself keeps 0755 and only its folder becomes writable for others: the
        // trust check looks at the folder as well.
        QVERIFY(QFile::setPermissions(open, QFile::permissions(open) | QFile::WriteOther));
    } else if (kind == "otherOwner") {
        // Changing the owner of a file needs root, so for other users this row is skipped and not
        // failed.
        if (::geteuid() != 0) QSKIP("only root can give a file to another user");
        PluginFixtures::install("fx_vis", dir, "bad.so");
        QCOMPARE(::chown(QFile::encodeName(bad).constData(), 65534, 65534), 0);
    } else if (kind == "folder") {
        // A folder whose name ends in .so is neither loaded as a library nor worth a message.
        QVERIFY(QDir().mkpath(bad));
    } else if (kind == "scanFile") {
        // Hands the manager a file where it expects a folder.
        scanDir = good;
    }
    PluginManager manager(context_.context());
    manager.addScanDir(scanDir.toStdString());
    StderrCapture capture;
    manager.rescan();
    const QString log = capture.text();
    if (kind == "scanFile") {
        // Even the good library is not listed, since the scan folder given is the library itself.
        QVERIFY(manager.entries().empty());
        return;
    }
    QCOMPARE(paths(manager), QStringList{good});
    if (line.isEmpty()) {
        QCOMPARE(log, QString());
    } else {
        // The line has to name the bad file too, so that a user can tell which one was left out.
        QVERIFY2(log.contains(line) && log.contains(bad), qPrintable(log));
        if (line.contains("SEC")) {
            // Refused before the loader ran any of its code.
            QFile::setPermissions(bad, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            // The folder gets 0700 as well, which takes back the write bit set for "openFolder"
            // before the library is opened.
            QFile::setPermissions(QFileInfo(bad).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QCOMPARE(PluginFixtures::counter(bad, PluginFixtures::Info), 0);
        }
    }
}

// "Loaded" and "enabled" are separate: disabling leaves the library running, reloading keeps the
// enabled flag as it was, and unloading clears both.
void PluginManagerTest::disableKeepsLoadedAndReloadKeepsChoice() {
    const QString dir = PluginFixtures::makeFolder("choice");
    const QString path = PluginFixtures::install("fx_valid", dir);
    PluginManager manager(context_.context());
    manager.addScanDir(dir.toStdString());
    manager.rescan();
    // This reference is read after each operation below, so they have to change the entry in
    // place; a rescan in between would not allow that.
    const PluginEntry& e = manager.entries()[0];

    QVERIFY(manager.enable(0));
    QVERIFY(e.loaded && e.enabled);
    manager.disable(0);
    QVERIFY(e.loaded && !e.enabled);

    QVERIFY(manager.reload(0));  // not enabled: loaded again, still not enabled
    QVERIFY(e.loaded && !e.enabled);
    QCOMPARE(PluginFixtures::counter(path, PluginFixtures::Shutdown), 1);
    // Init ran for the first enable and for the reload; the disable between them caused neither a
    // shutdown nor an init.
    QCOMPARE(PluginFixtures::counter(path, PluginFixtures::Init), 2);

    QVERIFY(manager.enable(0));
    QVERIFY(manager.reload(0));  // enabled: enabled again
    QVERIFY(e.loaded && e.enabled);

    QSignalSpy unloaded(&manager, &PluginManager::pluginUnloaded);
    manager.unload(0);
    QVERIFY(!e.loaded && !e.enabled && !e.module);
    QCOMPARE(unloaded.count(), 1);
    // Three shutdowns: one for each of the two reloads and one for the unload. Enabling a plug-in
    // that is already loaded adds none.
    QCOMPARE(PluginFixtures::counter(path, PluginFixtures::Shutdown), 3);
    manager.unload(0);  // not loaded: nothing
    QCOMPARE(unloaded.count(), 1);
}

// A rescan builds a new list. Entries whose file is still there take their state along, even to a
// new index, and a loaded plug-in whose file is gone is shut down and left out.
void PluginManagerTest::rescanCarriesStateAndReleasesVanished() {
    const QString dir = PluginFixtures::makeFolder("carry");
    const QString stays = PluginFixtures::install("fx_valid", dir, "b_stays.so");
    const QString goes = PluginFixtures::install("fx_vis", dir, "c_goes.so");
    PluginManager manager(context_.context());
    manager.addScanDir(dir.toStdString());
    manager.rescan();
    QVERIFY(manager.enable(indexOf(manager, stays)));
    QVERIFY(manager.load(indexOf(manager, goes)));
    // Kept for the comparison after the rescan: the same handle shows that the library was carried
    // over and not opened anew.
    const void* module = manager.entries()[indexOf(manager, stays)].module;

    // The name sorts before "b_stays.so", which therefore moves from index 0 to 1.
    PluginFixtures::install("fx_xf", dir, "a_new.so");  // moves the others down the list
    // Moved out of the scan folder: the same file (the loader knows it by its
    // identity), so its counters stay readable.
    const QString moved = PluginFixtures::makeFolder("carry-moved") + "/c_goes.so";
    QVERIFY(QFile::rename(goes, moved));
    QSignalSpy unloaded(&manager, &PluginManager::pluginUnloaded);
    manager.rescan();
    // The two are the new library and the one that stayed; the vanished one no longer counts.
    QCOMPARE(int(manager.entries().size()), 2);
    // Fetched anew by path, since an index or a reference from before the rescan may mean another
    // entry or none.
    const PluginEntry& kept = manager.entries()[indexOf(manager, stays)];
    QCOMPARE(indexOf(manager, stays), 1);
    QVERIFY(kept.loaded && kept.enabled && kept.has(EpCreateUi));
    QCOMPARE(kept.module, module);
    // Init still counts 1: carrying the state over does not start the plug-in a second time.
    QCOMPARE(PluginFixtures::counter(stays, PluginFixtures::Init), 1);
    QCOMPARE(PluginFixtures::counter(moved, PluginFixtures::Shutdown), 1);  // released, without a signal
    QCOMPARE(PluginFixtures::counter(stays, PluginFixtures::Shutdown), 0);
    QCOMPARE(unloaded.count(), 0);
}

// The manager unloads its plug-ins in reverse list order: a.so and b.so are loaded at 0 and 1, and
// the signals arrive for b first, then a.
void PluginManagerTest::destructorUnloadsLastFirst() {
    const QString dir = PluginFixtures::makeFolder("order");
    const QString a = PluginFixtures::install("fx_valid", dir, "a.so");
    const QString b = PluginFixtures::install("fx_vis", dir, "b.so");
    QStringList order;
    {
        // The inner block runs the destructor while the order list and the test object are still
        // alive.
        PluginManager manager(context_.context());
        manager.addScanDir(dir.toStdString());
        manager.rescan();
        QVERIFY(manager.load(0) && manager.load(1));
        // The handler runs inside the manager's destructor and reads entries() there, so the
        // signal must be sent while the entries still exist and the index still fits.
        connect(&manager, &PluginManager::pluginUnloaded, this,
                [&](int index) { order.append(QString::fromStdString(manager.entries()[index].path)); });
    }
    QCOMPARE(order, (QStringList{b, a}));
    // Each plug-in is shut down exactly once.
    QCOMPARE(PluginFixtures::counter(a, PluginFixtures::Shutdown), 1);
    QCOMPARE(PluginFixtures::counter(b, PluginFixtures::Shutdown), 1);
}

void PluginManagerTest::operationsIgnoreBadIndexes() {
    PluginManager manager(context_.context());
    // No folder was added, so the list is empty and 0 is as much out of range as -1 and 5. Calls
    // with a result answer false, and unload and disable simply return.
    for (int index : {-1, 0, 5}) {
        QVERIFY(!manager.load(index));
        QVERIFY(!manager.enable(index));
        QVERIFY(!manager.reload(index));
        manager.unload(index);
        manager.disable(index);
        QVERIFY(!manager.openSettingsDialog(index, nullptr));
    }
}

QLN_TEST_MAIN(PluginManagerTest)
#include "PluginManagerTest.moc"
