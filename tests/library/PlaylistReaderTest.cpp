// Playlist file reading: format choice, the location rule, each parser's
// rules, and bad input (the reader must return entries or nothing, never
// crash, expand entities or fetch anything).
#include <QDir>
#include <QFile>
#include <QProcess>

#include <string>
#include <vector>

#include "library/PlaylistReader.h"
#include "support/Fixtures.h"
#include "support/TestMain.h"

using qln::PlaylistEntry;
using qln::PlaylistReader;
using qln::test::Fixtures;
using qln::test::TestEnvironment;

namespace {

// "location|title|duration" per entry, for compact comparisons.
QStringList describe(const std::vector<PlaylistEntry>& entries) {
    // Each entry becomes one string, so a failed comparison shows location, title and seconds
    // together. Two bars side by side, as in "/m3u.mp3||-1", mean an empty title.
    QStringList out;
    for (const PlaylistEntry& e : entries)
        out << QString::fromStdString(e.location + "|" + e.title + "|" + std::to_string(e.duration_secs));
    return out;
}

// Goes through the public read, so the choice of parser, the size limit and the decoding of bytes
// are tested too. The per-format tests call a parser directly and skip those steps.
std::vector<PlaylistEntry> readFile(const QString& dir, const QString& name, const QByteArray& bytes) {
    return PlaylistReader::read(Fixtures::writeBytes(dir, name, bytes).toStdString());
}

}  // namespace

// Qt Test pairs each slot whose name ends in _data with the slot of the same name and runs that
// slot once per row. A row's columns are fetched by name, so the names in addColumn and QFETCH
// must agree.
class PlaylistReaderTest : public QObject {
    Q_OBJECT
private slots:
    void formatFollowsExtensionOnly_data();
    void formatFollowsExtensionOnly();
    void locationRule_data();
    void locationRule();
    void m3u_data();
    void m3u();
    void pls_data();
    void pls();
    void xspf_data();
    void xspf();
    void plainText();
    void sizeLimit();
    void missingAndSpecialFiles();
    void badInput_data();
    void badInput();
};

// The parser is chosen by the lower-cased text after the last dot of the
// whole path, whatever the content says.
void PlaylistReaderTest::formatFollowsExtensionOnly_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("expected");
    // The same bytes mean something different to each parser (%1 is the folder).
    const QStringList asM3u{"/m3u.mp3||-1", "/text.mp3|T|5", "%1/File1=/pls.mp3||-1"};
    // Of the four lines only "File1=/pls.mp3" is a PLS key. A missing length gives 0 here, where
    // M3U gives -1, so the duration also shows which parser ran.
    const QStringList asPls{"/pls.mp3||0"};
    QTest::newRow("m3u8 upper case") << "list.M3U8" << asM3u;
    QTest::newRow("m3u") << "list.m3u" << asM3u;
    QTest::newRow("pls upper case") << "list.PLS" << asPls;
    // Plain text takes the "#EXTINF:5,T" line as a comment, so /text.mp3 has no title and no
    // duration. That is the one difference from the M3U result.
    QTest::newRow("txt") << "list.txt" << QStringList{"/m3u.mp3||-1", "/text.mp3||-1", "%1/File1=/pls.mp3||-1"};
    QTest::newRow("asx is read as m3u") << "mix.asx" << asM3u;
    // M3U is the fallback: it takes a name without an extension as well as an extension that has
    // no parser of its own, such as asx.
    QTest::newRow("no extension") << "mix" << asM3u;
    // The extension runs from the last dot of the whole path: here ".pls/mix".
    QTest::newRow("dot in a folder name")
        << "sub.pls/mix" << QStringList{"/m3u.mp3||-1", "/text.mp3|T|5", "%1/sub.pls/File1=/pls.mp3||-1"};
}

// One set of bytes is written under each row's name, so a different result can come only from the
// name.
void PlaylistReaderTest::formatFollowsExtensionOnly() {
    QFETCH(QString, name);
    QFETCH(QStringList, expected);
    const QString dir = TestEnvironment::makeDir("formats");
    // The "dot in a folder name" row writes its file into this folder.
    QDir(dir).mkpath("sub.pls");
    // The rows are built before the folder is known, so they hold %1 where its path belongs. A
    // string without %1 comes out of arg unchanged, with a warning from Qt in the log.
    for (QString& e : expected) e = e.arg(dir);
    // For M3U and plain text "File1=/pls.mp3" is a location. It does not start with a slash, so it
    // is relative and is joined to the folder as a whole, equals sign included.
    QCOMPARE(describe(readFile(dir, name, "/m3u.mp3\n#EXTINF:5,T\n/text.mp3\nFile1=/pls.mp3\n")), expected);
}

// None of these paths is created by the test, so the rule has to work on the text alone.
void PlaylistReaderTest::locationRule_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");
    // Joining gives /music/sets/../one.mp3, and cleaning that path lets ".." cancel "sets".
    QTest::newRow("parent folder") << "../one.mp3"
                                   << "/music/sets"
                                   << "/music/one.mp3";
    // The joined path /music/sets/./a/./b/../c.mp3 loses both "." parts, and ".." takes "b" with
    // it.
    QTest::newRow("dot segments") << "./a/./b/../c.mp3"
                                  << "/music/sets"
                                  << "/music/sets/a/c.mp3";
    // A stream address must reach the server as written, so the ".." in it is not folded as in a
    // file path.
    QTest::newRow("http unchanged") << "http://h/x/../y"
                                    << "/music/sets"
                                    << "http://h/x/../y";
    QTest::newRow("https unchanged") << "https://h/s"
                                     << "/music"
                                     << "https://h/s";
    QTest::newRow("rtmp unchanged") << "rtmp://h/live"
                                    << "/music"
                                    << "rtmp://h/live";
    QTest::newRow("file url loses prefix only") << "file:///x/y%20z.mp3"
                                                << "/music"
                                                << "/x/y%20z.mp3";
    QTest::newRow("upper-case HTTP is a relative path") << "HTTP://h/s"
                                                        << "/music"
                                                        << "/music/HTTP:/h/s";
    QTest::newRow("other scheme is a relative path") << "mms://h/s"
                                                     << "/music"
                                                     << "/music/mms:/h/s";
    // Cleaning belongs to joining: an absolute path keeps its ".." and does not turn into /x.mp3.
    QTest::newRow("absolute unchanged") << "/abs/../x.mp3"
                                        << "/music"
                                        << "/abs/../x.mp3";
    // With no folder to join to, the location is returned uncleaned.
    QTest::newRow("no folder keeps relative") << "../x.mp3"
                                              << ""
                                              << "../x.mp3";
    // Joining an empty location would give /music, the folder itself, as a track.
    QTest::newRow("empty stays empty") << ""
                                       << "/music"
                                       << "";
}

void PlaylistReaderTest::locationRule() {
    QFETCH(QString, location);
    QFETCH(QString, base);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(PlaylistReader::resolveLocation(location.toStdString(), base.toStdString())),
             expected);
}

void PlaylistReaderTest::m3u_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");
    // The duration is the number at the start of the text before the comma, so the attribute after
    // 123 is passed over. A written -1 gives the same value as a missing duration.
    QTest::newRow("extended") << QByteArray("#EXTM3U\n#EXTINF:123 tvg-id=x,Song\n/a.mp3\n#EXTINF:-1,Radio\nhttp://s\n")
                              << QStringList{"/a.mp3|Song|123", "http://s|Radio|-1"};
    // Without a comma the whole text is the duration and the title is empty. Nothing after the
    // colon gives -1.
    QTest::newRow("no comma") << QByteArray("#EXTINF:42\n/a.mp3\n#EXTINF:\n/b.mp3\n")
                              << QStringList{"/a.mp3||42", "/b.mp3||-1"};
    // The title starts after the first comma, so "  A, B  " keeps its own comma and loses the
    // outer spaces.
    QTest::newRow("title keeps commas, trimmed")
        << QByteArray("#EXTINF:7,  A, B  \n/a.mp3\n") << QStringList{"/a.mp3|A, B|7"};
    // 99999999999 is above the largest int, 2147483647, and counts as unreadable like "abc"; the
    // titles are kept in both cases. " +8s" gives 8, so a leading space, a plus sign and a
    // trailing unit are accepted.
    QTest::newRow("unreadable and overflowing durations")
        << QByteArray("#EXTINF:abc,X\n/a.mp3\n#EXTINF:99999999999,Y\n/b.mp3\n#EXTINF: +8s,Z\n/c.mp3\n")
        << QStringList{"/a.mp3|X|-1", "/b.mp3|Y|-1", "/c.mp3|Z|8"};
    // The second info line replaces the first, and an ordinary comment does not clear it. /a.mp3
    // uses it up, so nothing is left for /b.mp3.
    QTest::newRow("info applies to the next location only")
        << QByteArray("#EXTINF:1,One\n#EXTINF:2,Two\n# comment\n/a.mp3\n/b.mp3\n")
        << QStringList{"/a.mp3|Two|2", "/b.mp3||-1"};
    QTest::newRow("info without locations") << QByteArray("#EXTM3U\n#EXTINF:1,One\n#EXTINF:2,Two\n") << QStringList{};
    QTest::newRow("bare file:// names nothing") << QByteArray("#EXTINF:3,T\nfile://\n/a.mp3\n")
                                                << QStringList{"/a.mp3||-1"};
    QTest::newRow("relative joined to folder")
        << QByteArray("../one.mp3\nsub/two.mp3\n") << QStringList{"/music/one.mp3||-1", "/music/sets/sub/two.mp3||-1"};
}

void PlaylistReaderTest::m3u() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    // The second argument is the folder that relative locations are joined to.
    QCOMPARE(describe(PlaylistReader::parseM3u(content.toStdString(), "/music/sets")), expected);
}

void PlaylistReaderTest::pls_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");
    // Title3 has no File3, so it gives no entry, and NumberOfEntries=3 does not add a third one.
    QTest::newRow("index order, not file order, missing length is 0")
        << QByteArray("[playlist]\nFile2=/b.mp3\nFile1=/a.mp3\nTitle3=Orphan\nNumberOfEntries=3\nVersion=2\n")
        << QStringList{"/a.mp3||0", "/b.mp3||0"};
    // Length2=long is present but unreadable and gives -1, unlike a length that is missing, which
    // gives 0.
    QTest::newRow("titles and lengths")
        << QByteArray("[playlist]\nFile1=x.mp3\nTitle1=  Song  \nLength1=215\nFile2=/y\nLength2=long\n")
        << QStringList{"/music/x.mp3|Song|215", "/y||-1"};
    // Keys are matched by the value of their number, so 01, 1 and 001 are all index 1. The later
    // File1 replaces /a.mp3.
    QTest::newRow("File01 and File1 are one entry; later line wins")
        << QByteArray("File01=/a.mp3\nFile1=/b.mp3\nTitle001=T\n") << QStringList{"/b.mp3|T|0"};
    // Each line breaks one rule: lower-case key, space before the number, unknown key, no index,
    // no prefix, no equals sign, empty value.
    QTest::newRow("keys that name nothing")
        << QByteArray("file1=/lower\nTitle 1=x\nComment1=c\nFile=/noindex\n1=/noprefix\nFile1\nFile2=\n")
        << QStringList{};
    // 99999999999 does not fit an int and its line is dropped, while 2147483647, the largest int,
    // is still a valid index.
    QTest::newRow("index beyond int is ignored")
        << QByteArray("File99999999999=/huge\nFile2147483647=/max\n") << QStringList{"/max||0"};
    // Section headers do not separate entries: File1 from [a] takes Title1 from [b].
    QTest::newRow("sections merge") << QByteArray("[a]\nFile1=/a\n[b]\nTitle1=T\n") << QStringList{"/a|T|0"};
}

void PlaylistReaderTest::pls() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(PlaylistReader::parsePls(content.toStdString(), "/music")), expected);
}

void PlaylistReaderTest::xspf_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");
    // XSPF durations are in milliseconds and are cut, not rounded: 215999 / 1000 gives 215.
    // Creator and title are joined with " - ".
    QTest::newRow("creator, title, duration")
        << QByteArray(
               "<?xml version=\"1.0\"?><playlist version=\"1\"><trackList>"
               "<track><location>a.mp3</location><creator>Band</creator><title>Song</title>"
               "<duration>215999</duration></track></trackList></playlist>")
        << QStringList{"/music/a.mp3|Band - Song|215"};
    // The identifier is used where no location is given. A creator alone becomes the title without
    // the dash.
    QTest::newRow("identifier, creator alone, unreadable duration")
        << QByteArray(
               "<trackList><track><identifier>http://x/s</identifier><creator>C</creator>"
               "<duration>n/a</duration></track></trackList>")
        << QStringList{"http://x/s|C|-1"};
    // <track/> has no closing tag. Taken for an opening tag, it would run on into the track after
    // it.
    QTest::newRow("track without location dropped, self-closing skipped")
        << QByteArray(
               "<trackList><track/><track><title>none</title></track>"
               "<track><location>/b.mp3</location></track></trackList>")
        << QStringList{"/b.mp3||-1"};
    // Only a bare <title> is matched, so the title stays empty while the location of the same
    // track is still read.
    QTest::newRow("element with attributes is not read")
        << QByteArray("<trackList><track><location>/c</location><title lang=\"en\">T</title></track></trackList>")
        << QStringList{"/c||-1"};
    // Text is XML text: what other programs escape comes back as written.
    QTest::newRow("entities and references decoded")
        << QByteArray(
               "<trackList><track><location>http://h/s?a=1&amp;b=2</location>"
               "<title>Rock &amp; Roll &lt;Live&gt; &quot;&#233;&#x263A;&apos;</title></track></trackList>")
        << QStringList{QString::fromUtf8("http://h/s?a=1&b=2|Rock & Roll <Live> \"\u00e9\u263a'|-1")};
    // XSPF locations are URIs, so after the prefix is removed %20, %26, %23 and %25 become a
    // space, "&", "#" and "%", and the pair %C3%A9 becomes the one character é.
    QTest::newRow("file URL percent-decoded")
        << QByteArray(
               "<trackList><track><location>file:///m/a%20b%20%26%20%231%20100%25%20caf%C3%A9.mp3"
               "</location></track></trackList>")
        << QStringList{QString::fromUtf8("/m/a b & #1 100% caf\u00e9.mp3||-1")};
    // Inside CDATA "&amp;" is five plain characters, so decoding it here would change the file
    // name.
    QTest::newRow("CDATA taken verbatim")
        << QByteArray("<trackList><track><location><![CDATA[/m/a&amp;b.mp3]]></location></track></trackList>")
        << QStringList{"/m/a&amp;b.mp3||-1"};
    // These are a null character, a lone surrogate, 1114112 (one past the last code point,
    // 0x10FFFF), an unknown name, and a reference without its semicolon. None has a valid
    // character to stand for, so the text is kept.
    QTest::newRow("bad references kept as written")
        << QByteArray(
               "<trackList><track><location>/m/&#0;&#xD800;&#1114112;&bogus;&amp</location></track>"
               "</trackList>")
        << QStringList{"/m/&#0;&#xD800;&#1114112;&bogus;&amp||-1"};
}

void PlaylistReaderTest::xspf() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(PlaylistReader::parseXspf(content.toStdString(), "/music")), expected);
}

void PlaylistReaderTest::plainText() {
    QCOMPARE(describe(PlaylistReader::parseText("  a.mp3 \n\n#x\nfile://\nhttp://s\r\n", "/m")),
             (QStringList{"/m/a.mp3||-1", "http://s||-1"}));
}

// Exactly 10 MiB is read; one byte more is not, whatever it holds.
void PlaylistReaderTest::sizeLimit() {
    const QString dir = TestEnvironment::makeDir("size");
    QByteArray content = "/first.mp3\n";
    // The filler is one long comment line. With 11 bytes before it and 10 after, 10485760 - 21 =
    // 10485739 "#" characters make the size exact.
    content += QByteArray(int(PlaylistReader::kMaxFileBytes) - content.size() - 10, '#');
    content += "\n/last.mp3";
    QCOMPARE(content.size(), int(PlaylistReader::kMaxFileBytes));
    // The entry after the filler shows that the file was read to its very end.
    QCOMPARE(describe(readFile(dir, "exact.m3u", content)), (QStringList{"/first.mp3||-1", "/last.mp3||-1"}));
    // The added line break gives no entry of its own, so only the size can be the reason for an
    // empty result.
    QVERIFY(readFile(dir, "over.m3u", content + "\n").empty());
}

void PlaylistReaderTest::missingAndSpecialFiles() {
    const QString dir = TestEnvironment::makeDir("special");
    QVERIFY(PlaylistReader::read((dir + "/missing.m3u").toStdString()).empty());
    QVERIFY(PlaylistReader::read(dir.toStdString()).empty());  // a folder
    QVERIFY(PlaylistReader::read("").empty());
    // A pipe without a writer would block the read for ever.
    const QString fifo = dir + "/pipe.m3u";
    // The result is 0 only when mkfifo ran and succeeded. A reader that opened the pipe would hang
    // here and not merely fail.
    QCOMPARE(QProcess::execute("mkfifo", {fifo}), 0);
    QVERIFY(PlaylistReader::read(fifo.toStdString()).empty());
    QFile unreadable(Fixtures::writeBytes(dir, "locked.m3u", "/a.mp3\n"));
    unreadable.setPermissions(QFile::WriteOwner);
    // Permission bits do not stop every user, root for one. The test tries the open itself and
    // skips if it works, since the reader would then succeed as well.
    if (QFile(unreadable.fileName()).open(QIODevice::ReadOnly)) QSKIP("running as a user who reads any file");
    QVERIFY(PlaylistReader::read(unreadable.fileName().toStdString()).empty());
}

// What real files hold: Windows line ends and byte-order marks, UTF-16 from
// old editors, broken or hostile content. Each gives entries or nothing.
void PlaylistReaderTest::badInput_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("expected");

    // A carriage return left on the line would become part of the title or the path.
    QTest::newRow("crlf m3u") << "a.m3u" << QByteArray("#EXTM3U\r\n#EXTINF:10,A\r\n/a.mp3\r\n")
                              << QStringList{"/a.mp3|A|10"};
    QTest::newRow("crlf pls") << "a.pls" << QByteArray("[playlist]\r\nFile1=/a.mp3\r\nLength1=3\r\n")
                              << QStringList{"/a.mp3||3"};
    // Left in place, the three mark bytes would keep the first line from starting with "#", and it
    // would be taken for a location.
    QTest::newRow("utf-8 bom") << "a.m3u8" << QByteArray("\xEF\xBB\xBF#EXTM3U\n#EXTINF:1,A\n/a.mp3\n")
                               << QStringList{"/a.mp3|A|1"};
    QTest::newRow("utf-8 bom xspf") << "a.xspf"
                                    << QByteArray(
                                           "\xEF\xBB\xBF<trackList><track><location>/a</location></track></trackList>")
                                    << QStringList{"/a||-1"};
    // The character U+1F3B5 takes two UTF-16 units, so the decoder has to join a surrogate pair
    // besides reading plain units.
    const QString utf16Text = QString::fromUtf8("#EXTM3U\r\n#EXTINF:5,Caf\u00e9 \U0001F3B5\r\n/m/\u00e9.mp3\r\n");
    QByteArray le("\xFF\xFE", 2);
    QByteArray be("\xFE\xFF", 2);
    for (const QChar c : utf16Text) {
        // The same text is written in both byte orders: é (0x00E9) becomes E9 00 in the first
        // array and 00 E9 in the second.
        le += char(c.unicode() & 0xFF);
        le += char(c.unicode() >> 8);
        be += char(c.unicode() >> 8);
        be += char(c.unicode() & 0xFF);
    }
    const QStringList utf16Expected{QString::fromUtf8("/m/\u00e9.mp3|Caf\u00e9 \U0001F3B5|5")};
    QTest::newRow("utf-16le") << "a.m3u" << le << utf16Expected;
    QTest::newRow("utf-16be") << "a.m3u" << be << utf16Expected;
    // After the mark come "/", "a", the lone surrogate D800, a line break and half a unit. The
    // surrogate becomes U+FFFD and the last byte is dropped. The length 11 is given because the
    // literal holds null bytes.
    QTest::newRow("utf-16le odd length, lone surrogate")
        << "a.txt" << QByteArray("\xFF\xFE/\0a\0\x00\xD8\n\0z", 11) << QStringList{QString::fromUtf8("/a\uFFFD||-1")};
    QTest::newRow("empty file") << "a.m3u" << QByteArray() << QStringList{};
    // Index 1 has a title, index 2 a length and index 3 an empty file name, so no index has a
    // location.
    QTest::newRow("pls missing fields")
        << "a.pls" << QByteArray("[playlist]\nTitle1=only a title\nLength2=5\nFile3=\nNumberOfEntries=3\n")
        << QStringList{};
    // The track that was closed is kept; the one cut off by the end of the file is dropped.
    QTest::newRow("xspf unterminated") << "a.xspf"
                                       << QByteArray(
                                              "<trackList><track><location>/a</location></track><track><location>/b")
                                       << QStringList{"/a||-1"};
    // The search for ">" meets the end of the data and has to stop there.
    QTest::newRow("xspf no closing bracket") << "a.xspf" << QByteArray("<track") << QStringList{};
    // The entity declared in the document type is unknown to the reader, so its name stays as
    // text. As a location, that text is a relative path and is joined to the folder.
    QTest::newRow("xspf external entity is not fetched")
        << "a.xspf"
        << QByteArray(
               "<?xml version=\"1.0\"?><!DOCTYPE playlist [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"
               "<playlist><trackList><track><location>/m/a.mp3</location><title>&xxe;</title></track>"
               "<track><location>&xxe;</location></track></trackList></playlist>")
        << QStringList{"/m/a.mp3|&xxe;|-1", QString("%1/&xxe;||-1")};
    // Each level names the one below it ten times, so lol9 would expand to 10^9 copies of "lol",
    // about 3 GB. The expected title is the seven characters that were written.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        laughs += QByteArray("<!ENTITY lol") + QByteArray::number(i) + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += (i == 1 ? QByteArray("&lol;") : "&lol" + QByteArray::number(i - 1) + ";");
        laughs += "\">";
    }
    laughs +=
        "]><playlist><trackList><track><location>/m/a.mp3</location><title>&lol9;</title></track>"
        "</trackList></playlist>";
    QTest::newRow("xspf billion laughs is not expanded") << "a.xspf" << laughs << QStringList{"/m/a.mp3|&lol9;|-1"};
}

void PlaylistReaderTest::badInput() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, expected);
    const QString dir = TestEnvironment::makeDir("bad");
    // Only the row with the entity as a location holds a %1 to fill in.
    for (QString& e : expected) e = e.arg(dir);
    QCOMPARE(describe(readFile(dir, name, content)), expected);
}

QLN_TEST_MAIN(PlaylistReaderTest)
#include "PlaylistReaderTest.moc"
