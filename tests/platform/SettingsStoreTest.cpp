// The settings store's own INI format: the text it writes is the text Qt's
// native store writes, what it reads from any text is what Qt reads, it uses
// the native store's file, and a save cut short keeps the old file.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/SettingsStore.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

const QString& scratch() {
    static const QString dir = TestEnvironment::makeDir("settings");
    return dir;
}

// A file name no QSettings of this process has seen: Qt keeps what it read
// or wrote of a file in memory, so only a new file makes it read the text.
QString freshName() {
    static int counter = 0;
    return QString("%1.ini").arg(++counter);
}

// Qt's own reading of an INI text.
QSettings::SettingsMap qtReading(const QByteArray& text) {
    QSettings settings(Fixtures::writeBytes(scratch(), freshName(), text), QSettings::IniFormat);
    QSettings::SettingsMap map;
    for (const QString& key : settings.allKeys()) map.insert(key, settings.value(key));
    return map;
}

void compareMaps(const QSettings::SettingsMap& ours, const QSettings::SettingsMap& qts) {
    QCOMPARE(ours.keys(), qts.keys());
    for (auto it = qts.cbegin(); it != qts.cend(); ++it) {
        // A key of a broken line ("/c", "") is listed but cannot be asked for.
        if (it.key().isEmpty() || it.key().startsWith(u'/') || it.key().endsWith(u'/') || it.key().contains("//"))
            continue;
        const QVariant mine = ours.value(it.key());
        QVERIFY2(mine.metaType() == it.value().metaType(), qPrintable(it.key() + ": " + mine.metaType().name()));
        QVERIFY2(mine == it.value(), qPrintable(it.key() + ": " + mine.toString() + " | " + it.value().toString()));
    }
}

}  // namespace

class SettingsStoreTest : public QObject {
    Q_OBJECT

private slots:
    // Written as Qt's native store writes them, byte for byte, and read back
    // as Qt reads that text.
    void valuesAsQtWritesThem_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QByteArray allBytes;
        for (int i = 0; i < 256; ++i) allBytes += char(i);
        QTest::newRow("plain text") << "player/theme" << QVariant("Dark Studio");
        QTest::newRow("empty text") << "player/theme" << QVariant(QString());
        QTest::newRow("blanks around") << "a/b" << QVariant("  padded  ");
        QTest::newRow("separators") << "a/b" << QVariant("one; two, three = four");
        QTest::newRow("quotes and backslashes") << "a/b" << QVariant("say \"hi\" to C:\\music\\");
        QTest::newRow("control characters")
            << "a/b" << QVariant(QString("tab\there\nline\r") + QChar(1) + "1f\a\b\f\v");
        QTest::newRow("accents and emoji") << "a/b" << QVariant(QString::fromUtf8("Café Ωmega 🎵"));
        QTest::newRow("at sign first") << "a/b" << QVariant("@ByteArray(not really)");
        QTest::newRow("NUL inside") << "a/b" << QVariant(QString("a") + QChar(0) + "1b");
        QTest::newRow("int") << "player/repeat" << QVariant(2);
        QTest::newRow("negative") << "a/b" << QVariant(-7);
        QTest::newRow("64-bit") << "a/b" << QVariant(qint64(1) << 40);
        QTest::newRow("bool") << "player/shuffle" << QVariant(true);
        QTest::newRow("float") << "player/volume" << QVariant(0.8f);
        QTest::newRow("double") << "a/b" << QVariant(0.1);
        QTest::newRow("bytes") << "mainwindow/state" << QVariant(allBytes);
        QTest::newRow("bytes with hex digits after escapes")
            << "a/b" << QVariant(QByteArray::fromHex("0161627f390063"));
        QTest::newRow("string list") << "a/b" << QVariant(QStringList{"one", "two, three", " four ", "@five"});
        QTest::newRow("empty list") << "a/b" << QVariant(QStringList{});
        QTest::newRow("list of one") << "a/b" << QVariant(QStringList{"only"});
        QTest::newRow("mixed list") << "a/b" << QVariant(QVariantList{1, "two", QByteArray("3")});
        QTest::newRow("rect") << "a/b" << QVariant(QRect(-1, 2, 300, 400));
        QTest::newRow("size") << "a/b" << QVariant(QSize(640, 480));
        QTest::newRow("point") << "a/b" << QVariant(QPoint(5, -6));
        QTest::newRow("date and time") << "a/b" << QVariant(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));
        QTest::newRow("map") << "a/b" << QVariant(QVariantMap{{"k", 1}, {"l", "m"}});
        QTest::newRow("invalid") << "a/b" << QVariant();
        QTest::newRow("outside a group") << "volume" << QVariant(1);
        QTest::newRow("array element") << "sftp_connections/12/host" << QVariant("studio.example.net");
        QTest::newRow("odd key") << QString::fromUtf8("my group/key with spaces%é/Ω") << QVariant(1);
        QTest::newRow("group named General") << "General/x" << QVariant(1);
    }
    void valuesAsQtWritesThem() {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        const QString path = scratch() + "/" + freshName();
        {
            QSettings native(path, QSettings::IniFormat);
            native.setValue(key, value);
        }
        const QByteArray text = Fixtures::readBytes(path);
        QCOMPARE(SettingsStore::toText({{key, value}}), text);
        compareMaps(SettingsStore::fromText(text), qtReading(text));
    }

    // A whole store at once: sections and keys in name order, "[General]" first.
    void wholeStoreAsQtWritesIt() {
        const QSettings::SettingsMap map{{"volume", 1},
                                         {"mainwindow/geometry", QByteArray("\x01\xd9\xd0\xcb", 4)},
                                         {"mainwindow/tab_index", 2},
                                         {"player/volume", 0.35f},
                                         {"sftp_connections/1/host", "one"},
                                         {"sftp_connections/2/host", "two"},
                                         {"sftp_connections/size", 2}};
        const QString path = scratch() + "/" + freshName();
        {
            QSettings native(path, QSettings::IniFormat);
            for (auto it = map.cbegin(); it != map.cend(); ++it) native.setValue(it.key(), it.value());
        }
        QCOMPARE(SettingsStore::toText(map), Fixtures::readBytes(path));
        // Two things Qt loses that the store keeps: the case of a group named
        // "general" (in a form Qt reads), and a U+FEFF that starts a value.
        QCOMPARE(qtReading(SettingsStore::toText({{"general/x", 1}, {"GENERAL/y", 2}})).keys(),
                 (QStringList{"GENERAL/y", "general/x"}));
        const QString marked = QChar(0xfeff) + QString("\tmarked");
        QCOMPARE(SettingsStore::fromText(SettingsStore::toText({{"a/b", marked}})).value("a/b").toString(), marked);
    }

    // Texts written by hand or by other programs: read as Qt reads them.
    void textsAsQtReadsThem_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("comments and blank lines")
            << QByteArray("; a comment\n\n  [player]\n  volume = 0.5 ; trailing note\n;x=1\nshuffle=true\n");
        QTest::newRow("CRLF") << QByteArray("[a]\r\nb=1\r\nc=two words\r\n");
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[a]\nb=1\n");
        QTest::newRow("quoted, the last quote open at the end")
            << QByteArray("[a]\nb=\" x; y, z \"\nc=\"one\", two ,  \"three\"  \nd=\"open");
        QTest::newRow("continued line") << QByteArray("[a]\nb=first \\\n  second\nc=1\\\r\n2\n");
        QTest::newRow("escapes") << QByteArray("[a]\nb=\\x41\\x42z\\101\\7\\q\\\nc=\\xg\nd=\\");
        QTest::newRow("escaped keys") << QByteArray("[my%20group]\nkey%U00e9=1\na\\b=2\n%zz=3\n%4=4\n");
        QTest::newRow("general sections") << QByteArray("[general]\nx=1\n[%General]\ny=2\n[%general]\nz=3\n");
        QTest::newRow("repeated sections and keys") << QByteArray("[a]\nb=1\n[c]\nd=2\n[a]\nb=3\ne=4\n");
        QTest::newRow("tagged values") << QByteArray(
            "[a]\nb=@Rect(1 2 3)\nc=@Size(4 5)\nd=@Point()\ne=@@x\nf=@Invalid()\ng=@ByteArray(\\xff)\nh=@Unknown(1)\n"
            "i=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\nj=@Variant(garbage)\nk=@String(a\\0b)\nl=@x, y\n");
        QTest::newRow("empty") << QByteArray();
    }
    void textsAsQtReadsThem() {
        QFETCH(QByteArray, text);
        compareMaps(SettingsStore::fromText(text), qtReading(text));
    }

    // The file of the native store, so what an earlier version left loads.
    void usesTheNativeStoresFile() {
        QCOMPARE(SettingsStore::open().fileName(), QSettings("Vardex", "Quillon").fileName());
        QVERIFY(SettingsStore::open().fileName().endsWith("/Vardex/Quillon.conf"));
        const QByteArray earlier =
            "[General]\nlegacy=1\n\n[mainwindow]\nstate=@ByteArray(\\0\\0\\0\\xff)\n\n[player]\nvolume=0.35\n\n"
            "[sftp_connections]\n1\\host=studio.example.net\n1\\password=DPAPI:AAAA\nsize=1\n";
        QVERIFY(QDir().mkpath(QFileInfo(SettingsStore::open().fileName()).absolutePath()));
        const QFileInfo file(SettingsStore::open().fileName());
        QVERIFY(!Fixtures::writeBytes(file.path(), file.fileName(), earlier).isEmpty());
        QSettings store = SettingsStore::open();
        QCOMPARE(store.value("mainwindow/state").toByteArray(), QByteArray("\0\0\0\xff", 4));
        QCOMPARE(store.value("player/volume").toString(), QString("0.35"));
        QCOMPARE(store.beginReadArray("sftp_connections"), 1);
        store.setArrayIndex(0);
        QCOMPARE(store.value("host").toString(), QString("studio.example.net"));
        QCOMPARE(store.value("password").toString(), QString("DPAPI:AAAA"));
        store.endArray();
        QCOMPARE(store.status(), QSettings::NoError);
    }

    // A save cut short keeps the old file whole and the changes pending:
    // the next save that can write writes them, through this object or
    // another.
    void failedSaveKeepsOldFile() {
        const QString path = TestEnvironment::makeDir("cut-save") + "/store.conf";
        QSettings store(path, SettingsStore::format());
        for (int i = 0; i < 40; ++i) store.setValue(QString("servers/%1/host").arg(i), QString("studio-%1").arg(i));
        QVERIFY(SettingsStore::save(store));
        const QByteArray old = Fixtures::readBytes(path);
        QVERIFY(old.size() > 512);
        store.setValue("player/volume", 0.5);
        QString reason;
        {
            FileSizeLimit limit(512);
            QVERIFY(limit.active());
            QVERIFY(!SettingsStore::save(store, &reason));
        }
        QCOMPARE(reason, QString("File too large"));
        QCOMPARE(Fixtures::readBytes(path), old);
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(path).fileName()});
        QSettings again(path, SettingsStore::format());
        QVERIFY(SettingsStore::save(again));
        QCOMPARE(qtReading(Fixtures::readBytes(path)).value("player/volume").toString(), QString("0.5"));
        store.setValue("player/volume", 0.25);
        QVERIFY(SettingsStore::save(store));
        QCOMPARE(qtReading(Fixtures::readBytes(path)).value("player/volume").toString(), QString("0.25"));

        // Failures before the text is written (the lock, the temporary file)
        // are explained by trying to write beside the file.
        const QString blocker = Fixtures::writeBytes(TestEnvironment::makeDir("blocked"), "a file", "x");
        QVERIFY(!blocker.isEmpty());
        QSettings nowhere(blocker + "/store.conf", SettingsStore::format());
        nowhere.setValue("player/volume", 0.5);
        QVERIFY(!SettingsStore::save(nowhere, &reason));
        QCOMPARE(reason, QString("Not a directory"));
    }

    // A store whose file could not be read when it was opened (a folder in
    // its place; a file this user may not read, as one left by a run under
    // sudo) says so, and a save to it reports the failure instead of
    // success: nothing was written, and the file stays as it is.
    void unreadableFileIsNeitherReadNorWritten_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder") << "folder";
        QTest::newRow("no read permission") << "mode";
    }
    void unreadableFileIsNeitherReadNorWritten() {
        QFETCH(QString, kind);
        const QString dir = TestEnvironment::makeDir("unreadable-" + kind);
        const QString path = dir + "/store.conf";
        const QByteArray text = "[player]\nvolume=0.5\n";
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else {
            if (::geteuid() == 0) QSKIP("root reads any file; the folder stands for it");
            QVERIFY(!Fixtures::writeBytes(dir, "store.conf", text).isEmpty());
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0), 0);
        }
        QString reason;
        {
            QSettings store(path, SettingsStore::format());
            QCOMPARE(store.status(), QSettings::AccessError);
            const QString problem = SettingsStore::problem(store);
            QVERIFY2(problem.startsWith(path + " cannot be read or written by this user: "), qPrintable(problem));
            store.setValue("player/volume", 0.25);
            QVERIFY(!SettingsStore::save(store, &reason));
            QCOMPARE(reason, problem);
        }
        if (kind == "folder") {
            QVERIFY(QFileInfo(path).isDir());
        } else {
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
            QCOMPARE(Fixtures::readBytes(path), text);
        }
    }

    // What no writer makes is not read as Qt reads it: "#" starts a comment
    // as ";" does, and a line that is neither a section name nor a setting
    // as a writer makes them cannot be read. Such a line ends at its line
    // break, and the keys after it stay out up to the next section name that
    // can be read: the line may have been, or hidden, their section's name,
    // and read into the section above they would replace its values.
    void damagedLinesAreSkipped_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("settings");  // key=value, as read
        QTest::addColumn<int>("unreadable");
        QTest::newRow("# notes") << QByteArray("# was 0.8 before the party\n[player]\nvolume=0.5\n  #muted=true\n")
                                 << QStringList{"player/volume=0.5"} << 0;
        QTest::newRow("# inside a value")
            << QByteArray("[a]\nb=#1 ; note\nc=x#y\n") << QStringList{"a/b=#1", "a/c=x#y"} << 0;
        QTest::newRow("brackets and quotes where a writer puts them")
            << QByteArray("[player] ; note\ntitle=[live] show\n[%5Bx%5D]\n%5Bk%5D=\"[y; z]\"\n")
            << QStringList{"[x]/[k]=[y; z]", "player/title=[live] show"} << 0;
        QTest::newRow("quote open at the end of its line")
            << QByteArray("[a]\nb=\"first\nc=1\nd=second\"\ne=2\n[f]\ng=3\n") << QStringList{"f/g=3"} << 2;
        QTest::newRow("CRLF line with an open quote")
            << QByteArray("[a]\r\nb=\"x\r\nc=1\r\n[d]\r\ne=2\r\n") << QStringList{"d/e=2"} << 1;
        QTest::newRow("binary garbage between settings")
            << QByteArray("[a]\nb=1\n") + QByteArray("\x00\x93\"\x01=\x7f;[\xff\\", 10) +
                   QByteArray("\nc=2\n[d]\ne=3\n")
            << QStringList{"a/b=1", "d/e=3"} << 1;
        QTest::newRow("damaged section name")
            << QByteArray("[player]\nvolume=0.5\n[mix\x01er]\nvolume=0.9\n") << QStringList{"player/volume=0.5"} << 1;
        QTest::newRow("damaged section name first in the file")
            << QByteArray("[mix\x01er]\nvolume=0.9\n[player]\nvolume=0.5\n") << QStringList{"player/volume=0.5"} << 1;
        QTest::newRow("section name with an open quote")
            << QByteArray("[a]\nb=1\n[x\"y]\nb=2\n[c]\nd=3\n") << QStringList{"a/b=1", "c/d=3"} << 1;
        QTest::newRow("control character before a section name")
            << QByteArray("[a]\nb=1\n\x02[x]\nb=2\n") << QStringList{"a/b=1"} << 1;
        QTest::newRow("garbage that looks like a section, then keys outside a group")
            << QByteArray("[a]\nb=1\n[\x02x]\nc=2\n[General]\nd=4\n") << QStringList{"a/b=1", "d=4"} << 1;
        QTest::newRow("escaped control character")
            << QByteArray("[a]\nb=x\\\x01y\nc=2\n[d]\ne=3\n") << QStringList{"d/e=3"} << 1;
        QTest::newRow("zeros after a crash")
            << QByteArray("[player]\nvolume=0.5\n") + QByteArray(64, '\0') << QStringList{"player/volume=0.5"} << 1;
        QTest::newRow("line without a value") << QByteArray("[a]\nvolume 0.5\nc=2\n") << QStringList{} << 1;
        // Section names a writer does not make: Qt reads each as a section
        // (or "[]" as one the next save writes as "[General]") that the keys
        // below may not belong to.
        QTest::newRow("section name without its ]")
            << QByteArray("[a]\nb=1\n[player\nvolume=0.9\n[c]\nd=3\n") << QStringList{"a/b=1", "c/d=3"} << 1;
        QTest::newRow("text after a section name")
            << QByteArray("[player]\nvolume=0.5\n[a]J[mixer]\nvolume=0.9\n") << QStringList{"player/volume=0.5"} << 1;
        QTest::newRow("empty section name")
            << QByteArray("volume=1\n[player]\nvolume=0.5\n[ ]\nvolume=0.9\n")
            << QStringList{"player/volume=0.5", "volume=1"} << 1;
        QTest::newRow("bracket in a section name")
            << QByteArray("[a]\nb=1\n[[[mainwindow]\nb=2\n") << QStringList{"a/b=1"} << 1;
        // Settings a writer does not make.
        QTest::newRow("key with a bracket")
            << QByteArray("[player]\nvolume=0.5\nmixer]volume=0.9\nvolume=0.9\n")
            << QStringList{"player/volume=0.5"} << 1;
        QTest::newRow("empty key") << QByteArray("[a]\nb=1\n=empty key\nb=2\n") << QStringList{"a/b=1"} << 1;
        QTest::newRow("byte order mark before a key")
            << QByteArray("[player]\nvolume=0.5\n\xef\xbb\xbfvolume=0.9\n") << QStringList{"player/volume=0.5"} << 1;
        // Nothing continues a line onto a section name: the name is read,
        // with its keys.
        QTest::newRow("line continued onto a section name")
            << QByteArray("[player]\nvolume=0.5\nrepeat=1\\\r\n  [mixer]\nvolume=0.9\n")
            << QStringList{"mixer/volume=0.9", "player/volume=0.5"} << 1;
        QTest::newRow("broken lines") << QByteArray("[a\nb=1\nno equals sign\n=empty key\n[]\nc=2\n") << QStringList{}
                                      << 4;
        QTest::newRow("garbage without control characters")
            << QByteArray("[[[mainwindow\n=\n\xff\xfe garbage = \xc3") << QStringList{} << 2;
    }
    void damagedLinesAreSkipped() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, settings);
        QFETCH(int, unreadable);
        int counted = -1;
        const QSettings::SettingsMap map = SettingsStore::fromText(text, &counted);
        QStringList read;
        for (auto it = map.cbegin(); it != map.cend(); ++it) read << it.key() + "=" + it.value().toString();
        QCOMPARE(read, settings);
        QCOMPARE(counted, unreadable);
    }

    // No damaged line moves a value into another section, neither as read
    // nor in the next save: the keys that may belong to a damaged section
    // stay out (and in the copy aside), and the sections before the damage
    // and from the next readable section name on are read and saved as they
    // stand. The rows are the program's own store.
    void damagedLineMovesNoValue_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("settings");  // key=value, as read
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<bool>("damaged");
        const QByteArray before = "[mainwindow]\ntab_index=2\n\n[player]\nvolume=0.5\n";
        const QByteArray after = "\nvolume=0.9\nrepeat=1\n\n[playlist]\nheader_state=@ByteArray(AB)\n";
        const QStringList settings{"mainwindow/tab_index=2", "player/volume=0.5", "playlist/header_state=AB"};
        const QByteArray saved =
            "[mainwindow]\nradio_in_tab=false\ntab_index=2\n\n[player]\nvolume=0.5\n\n[playlist]\n"
            "header_state=@ByteArray(AB)\n";
        // A damaged line after [player], where a section name was.
        const QList<std::pair<const char*, QByteArray>> lines{
            {"section name without its [", "mixer]"},
            {"section name with its [ changed", "Kmixer]"},
            {"byte order mark before a section name", "\xef\xbb\xbf[mixer]"},
            {"zeros over a section name's start", QByteArray("\0\0\0xer]", 7)},
            {"control character in a section name", "[mix\x01er]"},
            {"zeros over the line break before a section name", QByteArray("repeat=1\0\0\0[mixer]", 18)},
            {"control character over the line break before a section name", "repeat=1\x0b[mixer]"},
            {"control character in a setting", "shuffle=\x02true"}};
        for (const auto& [tag, line] : lines) QTest::newRow(tag) << before + line + after << settings << saved << true;
        QTest::newRow("player] among the program's own sections")
            << QByteArray("[mainwindow]\ntab_index=2\nplayer]\nrepeat=1\nshuffle=true\nvolume=0.9\n\n[playlist]\n"
                          "header_state=@ByteArray(AB)\n")
            << QStringList{"mainwindow/tab_index=2", "playlist/header_state=AB"}
            << QByteArray("[mainwindow]\nradio_in_tab=false\ntab_index=2\n\n[playlist]\nheader_state=@ByteArray(AB)\n")
            << true;
        QTest::newRow("control character in the first section")
            << QByteArray("[mainwindow]\ngeometry=@ByteArray(\x01\xd9)\ntab_index=2\n\n[player]\nvolume=0.5\n\n"
                          "[playlist]\nheader_state=@ByteArray(AB)\n")
            << QStringList{"player/volume=0.5", "playlist/header_state=AB"}
            << QByteArray("[mainwindow]\nradio_in_tab=false\n\n[player]\nvolume=0.5\n\n[playlist]\n"
                          "header_state=@ByteArray(AB)\n")
            << true;
        QTest::newRow("byte order mark at the start")
            << "\xef\xbb\xbf" + before + "repeat=1\n\n[playlist]\nheader_state=@ByteArray(AB)\n"
            << QStringList{"mainwindow/tab_index=2", "player/repeat=1", "player/volume=0.5", "playlist/header_state=AB"}
            << QByteArray("[mainwindow]\nradio_in_tab=false\ntab_index=2\n\n[player]\nrepeat=1\nvolume=0.5\n\n"
                          "[playlist]\nheader_state=@ByteArray(AB)\n")
            << false;
    }
    void damagedLineMovesNoValue() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, settings);
        QFETCH(QByteArray, saved);
        QFETCH(bool, damaged);
        // A folder of its own for each row: QSettings keeps what it read of
        // a path in memory.
        static int row = 0;
        const QString dir = TestEnvironment::makeDir(QString("damaged-line-%1").arg(++row));
        const QString path = Fixtures::writeBytes(dir, "Quillon.conf", text);
        QVERIFY(!path.isEmpty());
        {
            QSettings store(path, SettingsStore::format());
            QStringList read;
            for (const QString& key : store.allKeys()) read << key + "=" + store.value(key).toString();
            QCOMPARE(read, settings);
            const QString problem = SettingsStore::problem(store);
            QCOMPARE(problem.startsWith(path + " could not be read in full: a copy is kept at "), damaged);
            QCOMPARE(problem.isEmpty(), !damaged);
            store.setValue("mainwindow/radio_in_tab", false);
            QVERIFY(SettingsStore::save(store));
        }
        QCOMPARE(Fixtures::readBytes(path), saved);
        const QStringList copies = QDir(dir).entryList({"Quillon.conf.unreadable-*"}, QDir::Files);
        QCOMPARE(copies.size(), damaged ? 1 : 0);
        if (damaged) QCOMPARE(Fixtures::readBytes(dir + "/" + copies.front()), text);
    }

    // A "#" note is a comment: the file is read whole and saved as usual
    // (the note goes, as Qt drops comments).
    void noteLineIsAComment() {
        const QString dir = TestEnvironment::makeDir("note");
        const QString path =
            Fixtures::writeBytes(dir, "store.conf", "# was 0.8 before the party\n[player]\nvolume=0.5\n");
        QSettings store(path, SettingsStore::format());
        QCOMPARE(SettingsStore::problem(store), QString());
        QCOMPARE(store.value("player/volume").toString(), QString("0.5"));
        store.setValue("player/shuffle", true);
        QVERIFY(SettingsStore::save(store));
        QCOMPARE(Fixtures::readBytes(path), QByteArray("[player]\nshuffle=true\nvolume=0.5\n"));
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"store.conf"});
    }

    // A file with a line that cannot be read is copied aside whole, once,
    // and said; then it is saved as usual with everything that could be
    // read, and read whole from then on. A copy of the same bytes kept
    // before (a run that ended before it saved) is not made again.
    void damagedFileIsCopiedAside() {
        const QString dir = TestEnvironment::makeDir("damaged");
        const QByteArray damaged = QByteArray("[player]\nvolume=0.5\n") +
                                   QByteArray("\x00\x93\"\x01=\x7f;[\xff\n", 10) +
                                   "[sftp_connections]\n1\\host=studio.example.net\nsize=1\n";
        const QString path = Fixtures::writeBytes(dir, "store.conf", damaged);
        QVERIFY(!path.isEmpty());
        QString copy;
        {
            QSettings store(path, SettingsStore::format());
            const QStringList copies = QDir(dir).entryList({"store.conf.unreadable-*"}, QDir::Files);
            QCOMPARE(copies.size(), 1);
            copy = dir + "/" + copies.front();
            QCOMPARE(Fixtures::readBytes(copy), damaged);
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(copy).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
            QCOMPARE(SettingsStore::problem(store), path + " could not be read in full: a copy is kept at " + copy);
            // Another QSettings on it (the window opens several) reads the same
            // bytes: no second copy.
            QSettings again(path, SettingsStore::format());
            QCOMPARE(SettingsStore::problem(again), SettingsStore::problem(store));
            QCOMPARE(store.value("player/volume").toString(), QString("0.5"));
            store.setValue("player/volume", 0.25);
            QString reason;
            QVERIFY2(SettingsStore::save(store, &reason), qPrintable(reason));
        }
        QCOMPARE(Fixtures::readBytes(copy), damaged);
        int unreadable = -1;
        const auto saved = SettingsStore::fromText(Fixtures::readBytes(path), &unreadable);
        QCOMPARE(unreadable, 0);
        QCOMPARE(saved.value("player/volume").toString(), QString("0.25"));
        QCOMPARE(saved.value("sftp_connections/1/host").toString(), QString("studio.example.net"));
        {
            QSettings later(path, SettingsStore::format());
            QCOMPARE(SettingsStore::problem(later), QString());
            later.setValue("player/shuffle", true);
            QVERIFY(SettingsStore::save(later));
        }
        QCOMPARE(QDir(dir).entryList({"store.conf.unreadable-*"}, QDir::Files).size(), 1);

        // The same damaged bytes again, with the copy an earlier run kept.
        const QString other = TestEnvironment::makeDir("damaged-again");
        const QString earlier = Fixtures::writeBytes(other, "store.conf.unreadable-20240506-070809", damaged);
        const QString second = Fixtures::writeBytes(other, "store.conf", damaged);
        QSettings store(second, SettingsStore::format());
        QCOMPARE(SettingsStore::problem(store), second + " could not be read in full: a copy is kept at " + earlier);
        QCOMPARE(QDir(other).entryList(QDir::Files).size(), 2);
    }

    // When no copy can be made (here a size limit stands for a full disk)
    // the damaged file is kept as it is and saves are refused with why; the
    // next save tries the copy again and goes through once it can.
    void damagedFileWithoutCopyIsKept() {
        const QString dir = TestEnvironment::makeDir("damaged-nocopy");
        // Larger than the limit, unlike the lock file QSettings writes.
        QByteArray damaged = "[player]\nvolume=0.5\n\x01\x02 not a setting\n[mainwindow\ntab_index=2\n[servers]\n";
        for (int i = 1; i <= 300; ++i) damaged += QString("%1\\host=studio-%1.example.net\n").arg(i).toLatin1();
        const QString path = Fixtures::writeBytes(dir, "store.conf", damaged);
        QVERIFY(!path.isEmpty());
        std::unique_ptr<QSettings> store;
        {
            FileSizeLimit limit(4096);
            QVERIFY(limit.active());
            store = std::make_unique<QSettings>(path, SettingsStore::format());
            const QString problem = SettingsStore::problem(*store);
            const QString expected = QString(
                                         "%1 is damaged: 2 line(s) cannot be read, and no copy of it could be kept "
                                         "(only 4096 of %2 bytes written: File too large)")
                                         .arg(path)
                                         .arg(damaged.size());
            QVERIFY2(problem.startsWith(expected), qPrintable(problem));
            store->setValue("player/volume", 0.25);
            QString reason;
            QVERIFY(!SettingsStore::save(*store, &reason));
            QCOMPARE(reason, problem);
        }
        QCOMPARE(Fixtures::readBytes(path), damaged);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"store.conf"});
        QVERIFY(SettingsStore::save(*store));
        store.reset();
        const QStringList copies = QDir(dir).entryList({"store.conf.unreadable-*"}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(Fixtures::readBytes(dir + "/" + copies.front()), damaged);
        const auto saved = SettingsStore::fromText(Fixtures::readBytes(path));
        QCOMPARE(saved.value("player/volume").toString(), QString("0.25"));
        // Under a section name without its "]": kept in the copy only.
        QVERIFY(!saved.contains("mainwindow/tab_index"));
        QCOMPARE(saved.value("servers/300/host").toString(), QString("studio-300.example.net"));
    }
};

QLN_TEST_MAIN(SettingsStoreTest)
#include "SettingsStoreTest.moc"
