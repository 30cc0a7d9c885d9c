// Playlist file writing: byte-exact files against hand-written golden files,
// format names, failures that must leave files alone, and round trips
// through the reader for paths that need escaping.
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QXmlStreamReader>

#include <string>
#include <vector>

#include "library/PlaylistExporter.h"
#include "library/PlaylistReader.h"
#include "support/Fixtures.h"
#include "support/TestMain.h"

using qln::PlaylistEntry;
using qln::PlaylistExporter;
using qln::PlaylistFormat;
using qln::PlaylistReader;
using qln::TrackRecord;
using qln::test::Fixtures;
using qln::test::TestEnvironment;

namespace {

// QStringLiteral takes only a string literal, so the build must define the macro as a quoted path.
// The tests add the "/" themselves.
const QString kPlaylists = QStringLiteral(QLN_PLAYLIST_FILES);

// The text arguments initialise strings, so pass "" for a missing tag and never a null pointer.
TrackRecord track(const char* path, const char* title, const char* artist, int64_t ms, const char* album = "") {
    TrackRecord t;
    t.file_path = path;
    t.title = title;
    t.artist = artist;
    t.album = album;
    t.duration_ms = ms;
    return t;
}

// The tracks of the golden files.
std::vector<TrackRecord> goldenTracks() {
    // The durations sit on edges: 215999 is one millisecond short of 216 seconds, 999 is under one
    // second, and -2500 is negative. The titles, artists and album bring in "&", "<", ">", "#" and
    // non-ASCII letters, and some tracks have no tags at all. Changing a value or the order here
    // means changing the golden files with it.
    return {track("/music/sets/Band - Song.mp3", "Song", "Band", 215999, "Live & Loud"),
            track("/music/new take.mp3", "", "", 0), track("/music/100% live/a.b.mp3", "Caf\u00e9 & Bar #1", "", 61000),
            track("/music/x.ogg", "", "Se\u00f1or <X>", 999), track("/music/a.b.mp3", "", "", -2500)};
}

// An unreadable file yields a marker instead of an empty array, so it cannot pass for a file that
// exists but is empty.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Order and duplicates are kept, so comparing two of these lists also checks the number of entries
// and their sequence.
QStringList locations(const std::vector<PlaylistEntry>& entries) {
    QStringList out;
    for (const PlaylistEntry& e : entries) out << QString::fromStdString(e.location);
    return out;
}

}  // namespace

// Lets the enum travel through QVariant, which the data columns and QFETCH rely on. It has to
// stand at global scope and before the first addColumn<PlaylistFormat>.
Q_DECLARE_METATYPE(PlaylistFormat)

class PlaylistExporterTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with its "_data" slot by name alone, fills the table first and then
    // runs the test once per row. Renaming one of the two breaks the pair.
    void goldenFiles_data();
    void goldenFiles();
    void m3uAndM3u8AreIdentical();
    void formatsByPathAndName_data();
    void formatsByPathAndName();
    void displayTitle_data();
    void displayTitle();
    void failuresLeaveFilesAlone();
    void lineBreakInTitleAddsNoEntry();
    void roundTrip_data();
    void roundTrip();
    void asxHrefsAreTheFileUrls();
};

void PlaylistExporterTest::goldenFiles_data() {
    QTest::addColumn<PlaylistFormat>("format");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("golden");
    const std::pair<PlaylistFormat, const char*> formats[] = {
        {qln::M3U, "m3u"}, {qln::PLS, "pls"}, {qln::XSPF, "xspf"}, {qln::ASX, "asx"}};
    // Two rows per format make eight. The extension names both the row and the file to compare
    // with, so "pls" leads to golden.pls and empty.pls. M3U8 has no row because
    // m3uAndM3u8AreIdentical ties it to M3U.
    for (const auto& [format, ext] : formats) {
        QTest::addRow("%s", ext) << format << false << QString("golden.%1").arg(ext);
        QTest::addRow("%s empty list", ext) << format << true << QString("empty.%1").arg(ext);
    }
}

void PlaylistExporterTest::goldenFiles() {
    QFETCH(PlaylistFormat, format);
    QFETCH(bool, empty);
    QFETCH(QString, golden);
    // The name has no suffix, so the format can come only from the argument.
    const QString path = TestEnvironment::makeDir("golden") + "/out";
    // The empty list goes together with an empty playlist title, so the empty.* files cover both
    // cases at once.
    QVERIFY(PlaylistExporter::write(empty ? std::vector<TrackRecord>() : goldenTracks(), path, format,
                                    empty ? QString() : QString("Quillon Queue")));
    QCOMPARE(QString::fromUtf8(fileBytes(path)), QString::fromUtf8(fileBytes(kPlaylists + "/" + golden)));
}

// The two playlist titles differ on purpose: equal bytes then also show that the title ends up in
// neither file.
void PlaylistExporterTest::m3uAndM3u8AreIdentical() {
    const QString dir = TestEnvironment::makeDir("m3u8");
    QVERIFY(PlaylistExporter::write(goldenTracks(), dir + "/a.m3u", qln::M3U, "x"));
    QVERIFY(PlaylistExporter::write(goldenTracks(), dir + "/a.m3u8", qln::M3U8, "y"));
    QCOMPARE(fileBytes(dir + "/a.m3u8"), fileBytes(dir + "/a.m3u"));
}

void PlaylistExporterTest::formatsByPathAndName_data() {
    QTest::addColumn<QString>("path");
    // The column holds plain numbers, so the rows pin the enum values 0 to 4 as well as the
    // lookup. Reordering the enum fails here.
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::newRow("m3u") << "/a/list.m3u" << 0 << "M3U Playlist"
                         << "m3u";
    QTest::newRow("m3u8 upper case") << "LIST.M3U8" << 1 << "M3U8 Playlist (UTF-8)"
                                     << "m3u8";
    QTest::newRow("pls") << "x.pls" << 2 << "PLS Playlist (Winamp)"
                         << "pls";
    // Only the last suffix counts, and its case does not matter: "x.y.Xspf" is XSPF.
    QTest::newRow("xspf") << "x.y.Xspf" << 3 << "XSPF Playlist (XML Shareable)"
                          << "xspf";
    QTest::newRow("asx") << "x.asx" << 4 << "ASX Playlist (Windows Media)"
                         << "asx";
    // Without a suffix, or with an unknown one as in the next row, the format falls back to M3U.
    QTest::newRow("no suffix") << "list" << 0 << "M3U Playlist"
                               << "m3u";
    QTest::newRow("txt") << "list.txt" << 0 << "M3U Playlist"
                         << "m3u";
}

void PlaylistExporterTest::formatsByPathAndName() {
    QFETCH(QString, path);
    QFETCH(int, format);
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QCOMPARE(int(PlaylistExporter::formatFromPath(path)), format);
    QCOMPARE(PlaylistExporter::formatName(PlaylistFormat(format)), name);
    QCOMPARE(PlaylistExporter::formatExtension(PlaylistFormat(format)), extension);
    // Numbers outside the enum must still get an answer: a generic name here, and the M3U
    // extension below.
    QCOMPARE(PlaylistExporter::formatName(PlaylistFormat(9)), QString("Playlist"));
    QCOMPARE(PlaylistExporter::formatExtension(PlaylistFormat(-1)), QString("m3u"));
}

void PlaylistExporterTest::displayTitle_data() {
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both") << "Band"
                          << "Song"
                          << "/x.mp3" << QString::fromUtf8("Band \u2014 Song");
    QTest::newRow("artist only") << "Band"
                                 << ""
                                 << "/x.mp3"
                                 << "Band";
    QTest::newRow("title only") << ""
                                << "Song"
                                << "/x.mp3"
                                << "Song";
    QTest::newRow("base name to the first dot") << ""
                                                << ""
                                                << "/music/a.b.mp3"
                                                << "a";
    QTest::newRow("spaces kept") << ""
                                 << ""
                                 << "/music/new take.mp3"
                                 << "new take";
}

void PlaylistExporterTest::displayTitle() {
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    TrackRecord t;
    t.artist = artist.toStdString();
    t.title = title.toStdString();
    t.file_path = path.toStdString();
    QCOMPARE(PlaylistExporter::displayTitle(t), expected);
}

// A write that cannot happen says so and changes nothing on disk.
void PlaylistExporterTest::failuresLeaveFilesAlone() {
    const QString dir = TestEnvironment::makeDir("failures");
    QVERIFY(!PlaylistExporter::write(goldenTracks(), dir + "/no/such/folder/a.m3u", qln::M3U, ""));
    // Checks the topmost missing folder, so a writer that created even part of the path would be
    // caught.
    QVERIFY(!QFileInfo::exists(dir + "/no"));

    const QString existing = Fixtures::writeBytes(dir, "keep.m3u", "#EXTM3U\n/old.mp3\n");
    // 5 is one past ASX, the last format. The refusal has to come before the existing file is
    // truncated, which the next line checks.
    QVERIFY(!PlaylistExporter::write(goldenTracks(), existing, PlaylistFormat(5), ""));
    QCOMPARE(fileBytes(existing), QByteArray("#EXTM3U\n/old.mp3\n"));

    // Write permission is taken from the folder, while that of keep.m3u is left as it was. So
    // write() must fail when it cannot create files beside the target, even if the target itself
    // could be opened.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner);
    // Permission bits do not stop a user such as root. If the probe can be created, the writes
    // below would succeed too, so the loop is left out.
    const bool privileged = QFile(dir + "/probe").open(QIODevice::WriteOnly);
    for (const auto format : {qln::M3U, qln::PLS, qln::XSPF, qln::ASX}) {
        if (privileged) break;
        QVERIFY(!PlaylistExporter::write(goldenTracks(), existing, format, "t"));
        QCOMPARE(fileBytes(existing), QByteArray("#EXTM3U\n/old.mp3\n"));
    }
    // QSKIP returns from the function at once, so the permissions go back first. Without them the
    // folder's contents could not be removed later.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (privileged) QSKIP("running as a user who writes into read-only folders");
}

// A line break in a tag would start a line of its own in M3U and PLS and be
// read back as a location.
void PlaylistExporterTest::lineBreakInTitleAddsNoEntry() {
    const QString dir = TestEnvironment::makeDir("linebreak");
    const std::vector<TrackRecord> tracks{track("/a.mp3", "One\n/etc/passwd\r\nTwo", "", 1000)};
    for (const QString name : {"a.m3u", "a.pls"}) {
        const QString path = dir + "/" + name;
        QVERIFY(PlaylistExporter::write(tracks, path, PlaylistExporter::formatFromPath(path), ""));
        const auto entries = PlaylistReader::read(path.toStdString());
        // QCOMPARE returns on a mismatch, so entries[0] below is reached only when there is
        // exactly one entry.
        QCOMPARE(locations(entries), QStringList{"/a.mp3"});
        // Each break character becomes one space: "\n" gives one and "\r\n" gives two, hence the
        // double space before "Two".
        QCOMPARE(QString::fromStdString(entries[0].title), QString("One /etc/passwd  Two"));
    }
}

// A playlist read from a file, written in each format and read again keeps
// its locations: spaces, "&", "#", "%", escapes that must stay literal,
// non-ASCII letters, relative paths and a stream URL.
void PlaylistExporterTest::roundTrip_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<PlaylistFormat>("format");
    const std::pair<PlaylistFormat, const char*> formats[] = {
        {qln::M3U, "m3u"}, {qln::M3U8, "m3u8"}, {qln::PLS, "pls"}, {qln::XSPF, "xspf"}};
    // Four sources times four formats make 16 rows. All the sources must hold the same five
    // locations, since roundTrip has a single expected list. ASX is checked by
    // asxHrefsAreTheFileUrls instead.
    for (const char* source : {"tricky.m3u", "tricky.pls", "tricky.txt", "tricky.xspf"}) {
        for (const auto& [format, ext] : formats) QTest::addRow("%s to %s", source, ext) << source << format;
    }
}

void PlaylistExporterTest::roundTrip() {
    QFETCH(QString, source);
    QFETCH(PlaylistFormat, format);
    const auto first = PlaylistReader::read((kPlaylists + "/" + source).toStdString());
    // "a%20b.flac" is a literal file name: decoding it once too often would turn it into "a
    // b.flac". The relative entry is expected already joined to the playlist's folder, so it still
    // points to the same file when written to another folder.
    const QStringList expected{"/music/My Song & Friends #1.mp3", "/music/100% Pure/a%20b.flac",
                               QString::fromUtf8("/music/Caf\u00e9 \u00dcber/\u00e9t\u00e9 \u2603.ogg"),
                               QDir::cleanPath(kPlaylists + "/relative dir/with space.mp3"),
                               "http://radio.example/live?a=1&b=2#frag"};
    // Checking the first read separately tells a reading error from a writing one.
    QCOMPARE(locations(first), expected);

    std::vector<TrackRecord> tracks;
    // Only location and title are carried over; the artist is empty and the duration 0, as the
    // final comparison looks at locations alone.
    for (const PlaylistEntry& e : first) tracks.push_back(track(e.location.c_str(), e.title.c_str(), "", 0));
    const QString out = TestEnvironment::makeDir("roundtrip") + "/again." + PlaylistExporter::formatExtension(format);
    QVERIFY(PlaylistExporter::write(tracks, out, format, "Round & Trip"));
    QCOMPARE(locations(PlaylistReader::read(out.toStdString())), expected);
}

void PlaylistExporterTest::asxHrefsAreTheFileUrls() {
    const QString out = TestEnvironment::makeDir("asx") + "/a.asx";
    QVERIFY(PlaylistExporter::write(goldenTracks(), out, qln::ASX, "T"));
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    QStringList paths;
    while (!xml.atEnd()) {
        // The XML reader undoes the entity escapes and QUrl the percent encoding. toLocalFile()
        // gives an empty string for a URL that is not a local file, so such an href fails the
        // comparison below.
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"ref")
            paths << QUrl(xml.attributes().value("href").toString()).toLocalFile();
    }
    // atEnd() is also true after a parse error, so malformed XML would otherwise just look like a
    // shorter list.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QStringList expected;
    for (const TrackRecord& t : goldenTracks()) expected << QString::fromStdString(t.file_path);
    QCOMPARE(paths, expected);
}

QLN_TEST_MAIN(PlaylistExporterTest)
#include "PlaylistExporterTest.moc"
