#include <QFile>
#include <QSignalSpy>

#include <sqlite3.h>

#include "BrowserTestSupport.h"
#include "browser/RadioDirectoryPlugin.h"
#include "browser/YpDatabase.h"
#include "browser/YpParser.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr qint64 kNow = 1700000000;

QList<YpStation> listOf(const QList<QVariant>& emission) {
    return emission.first().value<QList<YpStation>>();
}

QStringList namesOf(const QList<YpStation>& list) {
    QStringList names;
    for (const YpStation& s : list) names << s.name;
    return names;
}

QByteArray twoStations() {
    return ypDocument({ypEntry("beta Radio", "http://b.test/"), ypEntry("Alpha Radio", "http://a.test/")});
}

void execSql(const QString& path, const char* statement) {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_exec(db, statement, nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Downloads through the source and waits for its save job.
QList<YpStation> download(RadioDirectoryPlugin& source) {
    QSignalSpy ready(&source, &MediaBrowserPlugin::stationsReady);
    source.refresh();
    if (!ready.wait(10000)) return {QList<YpStation>{YpStation{"timeout", "", "", "", "", "", 0, 0, 0}}};
    source.waitForSaves(10000);
    return listOf(ready.first());
}

}  // namespace

class RadioDirectoryPluginTest : public QObject {
    Q_OBJECT
private slots:
    void answersAsADirectory();
    void downloadIsShownAndCached();
    void cacheAge_data();
    void cacheAge();
    void emptySourceKeyNeverCaches();
    void emptyDownloadEmptiesTheCache();
    void failedDownloadKeepsTheList();
    void unusableCacheStillDownloads_data();
    void unusableCacheStillDownloads();
};

void RadioDirectoryPluginTest::answersAsADirectory() {
    RadioDirectoryPlugin source("xiph", "Xiph", "The Xiph directory", "http://127.0.0.1:1/", QIcon(), nullptr, "xiph");
    QCOMPARE(source.pluginId(), QString("xiph"));
    QCOMPARE(source.name(), QString("Xiph"));
    QCOMPARE(source.description(), QString("The Xiph directory"));
    QCOMPARE(source.kind(), 0);
    QCOMPARE(source.version(), QString("1.0"));
    QVERIFY(!source.isBusy());
    QVERIFY(source.stations().isEmpty());
    QVERIFY(source.shows().isEmpty());
    QVERIFY(!source.loadCachedStations());  // no cache at all
}

void RadioDirectoryPluginTest::downloadIsShownAndCached() {
    LoopbackServer server(httpReply(nullptr, 200, twoStations()));
    YpDatabase db;
    QVERIFY(db.open(TestEnvironment::makeDir("cached") + "/ypdb.db"));
    RadioDirectoryPlugin source("xiph", "Xiph", "", server.url(), QIcon(), &db, "xiph");
    QSignalSpy progress(&source, &MediaBrowserPlugin::progress);
    const QList<YpStation> shown = download(source);
    // Shown in directory order, cached sorted.
    QCOMPARE(namesOf(shown), (QStringList{"beta Radio", "Alpha Radio"}));
    QCOMPARE(source.stations(), shown);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(namesOf(db.loadStations("xiph")), (QStringList{"Alpha Radio", "beta Radio"}));

    RadioDirectoryPlugin fresh("xiph", "Xiph", "", server.url(), QIcon(), &db, "xiph");
    QSignalSpy ready(&fresh, &MediaBrowserPlugin::stationsReady);
    QVERIFY(fresh.loadCachedStations());
    QCOMPARE(namesOf(fresh.stations()), (QStringList{"Alpha Radio", "beta Radio"}));
    QCOMPARE(ready.count(), 0);
}

void RadioDirectoryPluginTest::cacheAge_data() {
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("withRecord");
    QTest::addColumn<bool>("loads");
    QTest::newRow("just written") << qint64(0) << true << true;
    QTest::newRow("four hours to the second") << qint64(14400) << true << true;
    QTest::newRow("one second more") << qint64(14401) << true << false;
    QTest::newRow("a week") << qint64(7 * 86400) << true << false;
    QTest::newRow("clock set back") << qint64(-3600) << true << true;
    QTest::newRow("no record, any age") << qint64(30 * 86400) << false << true;
}

void RadioDirectoryPluginTest::cacheAge() {
    QFETCH(qint64, age);
    QFETCH(bool, withRecord);
    QFETCH(bool, loads);
    const QString path = TestEnvironment::makeDir(QString("age-%1").arg(QTest::currentDataTag())) + "/ypdb.db";
    YpDatabase db;
    QVERIFY(db.open(path));
    db.setClock([] { return kNow; });
    YpStation s;
    s.name = "Cached Radio";
    s.url = "http://c.test/";
    QVERIFY(db.replaceStations({s}, "xiph"));
    if (!withRecord) execSql(path, "DELETE FROM yp_meta");

    RadioDirectoryPlugin source("xiph", "Xiph", "", "http://127.0.0.1:1/", QIcon(), &db, "xiph");
    source.setClock([age] { return kNow + age; });
    QCOMPARE(source.loadCachedStations(), loads);
    QCOMPARE(source.stations().size(), loads ? 1 : 0);
}

void RadioDirectoryPluginTest::emptySourceKeyNeverCaches() {
    LoopbackServer server(httpReply(nullptr, 200, twoStations()));
    YpDatabase db;
    QVERIFY(db.open(TestEnvironment::makeDir("nokey") + "/ypdb.db"));
    RadioDirectoryPlugin source("other", "Other", "", server.url(), QIcon(), &db, "");
    QCOMPARE(download(source).size(), 2);
    QCOMPARE(db.stationCount(), qint64(0));
    QVERIFY(!source.loadCachedStations());
}

void RadioDirectoryPluginTest::emptyDownloadEmptiesTheCache() {
    const QString path = TestEnvironment::makeDir("emptied") + "/ypdb.db";
    YpDatabase db;
    QVERIFY(db.open(path));
    YpStation s;
    s.name = "Old Radio";
    s.url = "http://o.test/";
    QVERIFY(db.replaceStations({s}, "xiph"));

    LoopbackServer server(httpReply(nullptr, 200, ypDocument({})));
    RadioDirectoryPlugin source("xiph", "Xiph", "", server.url(), QIcon(), &db, "xiph");
    QVERIFY(source.loadCachedStations());
    QVERIFY(download(source).isEmpty());
    QVERIFY(source.stations().isEmpty());
    QCOMPARE(db.stationCount("xiph"), qint64(0));
    QVERIFY(!source.loadCachedStations());
}

void RadioDirectoryPluginTest::failedDownloadKeepsTheList() {
    LoopbackServer good(httpReply(nullptr, 200, twoStations()));
    LoopbackServer bad(httpReply(nullptr, 500, "oops"));
    RadioDirectoryPlugin source("xiph", "Xiph", "", good.url(), QIcon(), nullptr, "xiph");
    QCOMPARE(download(source).size(), 2);

    RadioDirectoryPlugin failing("xiph", "Xiph", "", bad.url(), QIcon(), nullptr, "xiph");
    QSignalSpy error(&failing, &MediaBrowserPlugin::error);
    QSignalSpy ready(&failing, &MediaBrowserPlugin::stationsReady);
    failing.refresh();
    QVERIFY(error.wait(10000));
    QVERIFY(!error.first().first().toString().isEmpty());
    QCOMPARE(ready.count(), 0);
    QVERIFY(!failing.isBusy());
}

void RadioDirectoryPluginTest::unusableCacheStillDownloads_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("not a database") << false;
    QTest::newRow("read-only") << true;
}

void RadioDirectoryPluginTest::unusableCacheStillDownloads() {
    QFETCH(bool, readOnly);
    const QString path = TestEnvironment::makeDir(readOnly ? "ro" : "junk") + "/ypdb.db";
    if (readOnly) {
        YpDatabase first;
        QVERIFY(first.open(path));
        first.close();
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, '\x5a'));
    }
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();

    StderrCapture log;
    LoopbackServer server(httpReply(nullptr, 200, twoStations()));
    YpDatabase db;
    db.open(path);
    RadioDirectoryPlugin source("xiph", "Xiph", "", server.url(), QIcon(), &db, "xiph");
    QVERIFY(!source.loadCachedStations());
    QCOMPARE(download(source).size(), 2);
    QCOMPARE(source.stations().size(), 2);
    db.close();
    QVERIFY(log.text().contains("[YpDatabase]"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

QLN_TEST_MAIN(RadioDirectoryPluginTest)
#include "RadioDirectoryPluginTest.moc"
