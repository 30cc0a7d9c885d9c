/*
 * Exercises the station store on real SQLite files in fresh test directories. The tests drive it
 * through its own calls and then cross-check the disk, either over a second SQLite connection or
 * by comparing raw file bytes. Replacement is the central subject: a source's stations and its
 * yp_meta record are expected to change together or to stay as they were. The clock is injected,
 * so the recorded times can be compared exactly.
 */
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include "browser/YpDatabase.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// Gives these fields fixed values, so that comparing a loaded station with the one handed in also
// shows whether the columns behind them survived the round trip.
YpStation station(const QString& name, const QString& url, int bitrate = 128) {
    YpStation s;
    s.name = name;
    s.url = url;
    s.genre = "jazz";
    s.codec = "MP3";
    s.serverType = "audio/mpeg";
    s.nowPlaying = "Tune";
    s.bitrate = bitrate;
    s.sampleRate = 44100;
    s.channels = 2;
    return s;
}

QStringList namesOf(const QList<YpStation>& list) {
    QStringList names;
    for (const YpStation& s : list) names << s.name;
    return names;
}

// Runs SQL on the file through a connection of the test's own; returns the
// first column of the first row.
QString sql(const QString& path, const QString& statement) {
    sqlite3* db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt* stmt = nullptr;
    QString value;
    // A statement that cannot be prepared returns its error text as the value, so a missing table
    // shows up in the failed comparison. A statement that yields no row, such as CREATE TRIGGER,
    // returns a null string.
    if (sqlite3_prepare_v2(db, statement.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK) {
        if (sqlite3_step(stmt) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        // Has to come before the close: sqlite3_close refuses with SQLITE_BUSY while a statement
        // is still open, and the file would stay in use.
        sqlite3_finalize(stmt);
    } else {
        value = "error: " + QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_close(db);
    return value;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

}  // namespace

class YpDatabaseTest : public QObject {
    Q_OBJECT
private slots:
    void firstOpenCreatesFileAndTables();
    void replaceStoresSortsAndCounts();
    void replacementsKeepOtherSources();
    void failedInsertKeepsOldStationsAndRecord();
    void unusableFiles_data();
    void unusableFiles();
};

void YpDatabaseTest::firstOpenCreatesFileAndTables() {
    // The test creates neither nested nor deeper, so open has to make the missing folders itself.
    const QString path = TestEnvironment::makeDir("first") + "/nested/deeper/ypdb.db";
    YpDatabase db;
    QVERIFY(db.open(path));
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(sql(path, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN ('yp_stations','yp_meta')"),
             QString("2"));
    // A source that was never stored reads as time 0 and count 0, not as an error.
    QCOMPARE(db.lastUpdated("xiph"), qint64(0));
    QCOMPARE(db.stationCount("xiph"), qint64(0));
    QCOMPARE(db.stationCount(), qint64(0));
    QVERIFY(db.loadStations("xiph").isEmpty());
    // Reopening an existing file changes nothing.
    db.close();
    QVERIFY(!db.isOpen());
    QVERIFY(db.open(path));
}

void YpDatabaseTest::replaceStoresSortsAndCounts() {
    const QString path = TestEnvironment::makeDir("sorted") + "/ypdb.db";
    YpDatabase db;
    QVERIFY(db.open(path));
    db.setClock([] { return qint64(1700000000); });
    // Six stations with five different URLs: Dup repeats the address of Alpha, which comes earlier
    // in the list and is the one kept.
    const QList<YpStation> list{station("beta", "http://b/"),    station("Alpha", "http://a/"),
                                station("Émile", "http://e/"),   station("gamma", "http://g/"),
                                station("Dup", "http://a/", 64), station("ZULU", "http://z/")};
    QVERIFY(db.replaceStations(list, "xiph"));
    // ASCII letters without case; other letters by code point, after them.
    QCOMPARE(namesOf(db.loadStations("xiph")), (QStringList{"Alpha", "beta", "gamma", "ZULU", "Émile"}));
    // Alpha moves from index 1 to the front by sorting. Comparing the whole station also shows
    // that its bitrate is still 128 and was not overwritten by the 64 of Dup.
    QCOMPARE(db.loadStations("xiph").first(), list.at(1));
    // The repeated URL is stored once but counted as handed in.
    QCOMPARE(db.stationCount("xiph"), qint64(5));
    QCOMPARE(sql(path, "SELECT station_count FROM yp_meta WHERE source='xiph'"), QString("6"));
    QCOMPARE(db.lastUpdated("xiph"), qint64(1700000000));

    // An empty list empties the source and still records the replacement.
    db.setClock([] { return qint64(1700000500); });
    QVERIFY(db.replaceStations({}, "xiph"));
    QCOMPARE(db.stationCount("xiph"), qint64(0));
    QCOMPARE(sql(path, "SELECT station_count FROM yp_meta WHERE source='xiph'"), QString("0"));
    QCOMPARE(db.lastUpdated("xiph"), qint64(1700000500));

    // No key, nothing written.
    QVERIFY(!db.replaceStations(list, QByteArray()));
    QVERIFY(!db.replaceStations(list, ""));
    // Without a source the count covers the whole table, so a row filed under any key would show
    // here.
    QCOMPARE(db.stationCount(), qint64(0));
}

void YpDatabaseTest::replacementsKeepOtherSources() {
    YpDatabase db;
    QVERIFY(db.open(TestEnvironment::makeDir("sources") + "/ypdb.db"));
    QVERIFY(db.replaceStations({station("Other One", "http://o/1"), station("Other Two", "http://o/2")}, "other"));
    QVERIFY(db.replaceStations({station("Xiph One", "http://x/1")}, "xiph"));
    QVERIFY(db.replaceStations({station("Xiph Two", "http://x/2"), station("Same Url", "http://o/1")}, "xiph"));
    QCOMPARE(namesOf(db.loadStations("other")), (QStringList{"Other One", "Other Two"}));
    QCOMPARE(namesOf(db.loadStations("xiph")), (QStringList{"Same Url", "Xiph Two"}));
    QCOMPARE(db.loadStations().size(), 4);
    QCOMPARE(db.stationCount(), qint64(4));
}

void YpDatabaseTest::failedInsertKeepsOldStationsAndRecord() {
    const QString path = TestEnvironment::makeDir("trigger") + "/ypdb.db";
    YpDatabase db;
    QVERIFY(db.open(path));
    db.setClock([] { return qint64(1000); });
    QVERIFY(db.replaceStations({station("Old One", "http://o/1"), station("Old Two", "http://o/2")}, "xiph"));
    // A trigger is part of the schema in the file, so it also fires for the store's connection
    // although this one created it. RAISE(ABORT) undoes just the failing INSERT; earlier changes
    // of the same transaction stay until the store rolls them back.
    QCOMPARE(sql(path,
                 "CREATE TRIGGER refuse BEFORE INSERT ON yp_stations WHEN NEW.name = 'Refused' "
                 "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;"),
             QString());

    db.setClock([] { return qint64(2000); });
    StderrCapture log;
    // An acceptable station stands ahead of the refused one, so a replacement that kept part of
    // its work would leave New One behind or the old stations missing.
    QVERIFY(!db.replaceStations({station("New One", "http://n/1"), station("Refused", "http://n/2")}, "xiph"));
    const QString text = log.text();
    QVERIFY2(text.contains("[YpDatabase]") && text.contains("refused by trigger"), qPrintable(text));
    QCOMPARE(namesOf(db.loadStations("xiph")), (QStringList{"Old One", "Old Two"}));
    QCOMPARE(db.lastUpdated("xiph"), qint64(1000));
    QCOMPARE(sql(path, "SELECT station_count FROM yp_meta WHERE source='xiph'"), QString("2"));
    // The connection is usable again afterwards.
    QVERIFY(db.replaceStations({station("New One", "http://n/1")}, "xiph"));
    QCOMPARE(db.lastUpdated("xiph"), qint64(2000));
}

void YpDatabaseTest::unusableFiles_data() {
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("not a database") << false;
    QTest::newRow("read-only") << true;
}

void YpDatabaseTest::unusableFiles() {
    QFETCH(bool, readOnly);
    const QString path = TestEnvironment::makeDir(readOnly ? "readonly" : "notadb") + "/ypdb.db";
    if (readOnly) {
        // The file needs valid contents before it is locked, and this connection is closed before
        // the permissions change.
        YpDatabase first;
        QVERIFY(first.open(path));
        QVERIFY(first.replaceStations({station("Kept", "http://k/")}, "xiph"));
        first.close();
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // SQLite takes a zero-length file for a new database, so there must be text: 42 bytes
        // times 200 gives 8400, well beyond the 100-byte header.
        f.write(QByteArray("This is my shopping list, not a database.\n").repeated(200));
    }
    const QByteArray before = fileBytes(path);

    StderrCapture log;
    YpDatabase db;
    // The flag doubles as the expected result: a read-only file opens and can be read but not
    // replaced, while a file that is no database does not open at all.
    QCOMPARE(db.open(path), readOnly);
    QVERIFY(!db.replaceStations({station("New", "http://n/")}, "xiph"));
    QCOMPARE(db.stationCount("xiph"), qint64(readOnly ? 1 : 0));
    QCOMPARE(namesOf(db.loadStations("xiph")), readOnly ? QStringList{"Kept"} : QStringList{});
    db.close();
    const QString text = log.text();
    QVERIFY2(text.contains("[YpDatabase]") && text.contains(path), qPrintable(text));
    // Neither the failed open nor the refused replacement may have changed a single byte.
    QCOMPARE(fileBytes(path), before);
}

QLN_TEST_MAIN(YpDatabaseTest)
#include "YpDatabaseTest.moc"
