/*
 * Runs the M3U reader over small byte arrays, one trait of the format to a row, and the writer
 * over records built by hand, all in memory and without files. Parsed records are reduced to
 * "name|url" texts, so a failed comparison shows readable lines; the writer is checked byte for
 * byte. The last test joins the two, feeding what was written back to the reader. Text is UTF-8 in
 * the records, whatever the encoding of the input.
 */
#include "browser/BookmarkM3u.h"

#include "support/TestMain.h"

#include <QStringEncoder>
#include <QTest>

namespace qln {

namespace {

// "name|url" per parsed record.
QStringList entries(const std::vector<StreamFavorite>& records) {
    // Covers name and URL alone; the other fields have a test of their own.
    QStringList out;
    for (const StreamFavorite& r : records) out << QString::fromStdString(r.name) + "|" + QString::fromStdString(r.url);
    return out;
}

StreamFavorite record(const std::string& name, const std::string& url) {
    StreamFavorite r;
    r.name = name;
    r.url = url;
    return r;
}

}  // namespace

class BookmarkM3uTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void parsedRecordsAreDefaults();
    void writeKeepsEachBookmarkOnTwoLines();
    void writtenFileReadsBack();
};

void BookmarkM3uTest::parse_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("named entry") << QByteArray("#EXTM3U\n#EXTINF:-1,Jazz FM\nhttp://jazz.test/live\n")
                                 << QStringList{"Jazz FM|http://jazz.test/live"};
    // The name starts after the first comma and keeps later ones. The space at its end is trimmed.
    QTest::newRow("duration and comma in name") << QByteArray("#EXTINF:123,Talk, News & More \nhttp://t.test/\n")
                                                << QStringList{"Talk, News & More|http://t.test/"};
    QTest::newRow("url alone is named after itself")
        << QByteArray("http://a.test/x\n") << QStringList{"http://a.test/x|http://a.test/x"};
    // A URL uses up the pending name, so the second URL falls back to its own text and is not
    // called One as well.
    QTest::newRow("name is used once") << QByteArray("#EXTINF:-1,One\nhttp://1.test/\nhttp://2.test/\n")
                                       << QStringList{"One|http://1.test/", "http://2.test/|http://2.test/"};
    // The second line has no comma and so offers no name; it must not wipe out Kept, which still
    // waits for its URL.
    QTest::newRow("no comma keeps the pending name")
        << QByteArray("#EXTINF:-1,Kept\n#EXTINF:-1 no comma\nhttp://k.test/\n") << QStringList{"Kept|http://k.test/"};
    QTest::newRow("empty name after comma")
        << QByteArray("#EXTINF:-1,\nhttp://e.test/\n") << QStringList{"http://e.test/|http://e.test/"};
    // The tag is matched by case: #extinf is just another comment, so the URL is named after
    // itself and not "lower".
    QTest::newRow("other comments and blanks")
        << QByteArray("#EXTM3U x\n\n   \n#EXTGRP:Rock\n# note\n#extinf:-1,lower\nhttp://c.test/\n")
        << QStringList{"http://c.test/|http://c.test/"};
    QTest::newRow("CRLF and no final newline")
        << QByteArray("#EXTM3U\r\n#EXTINF:-1,A\r\nhttp://a.test/\r\n#EXTINF:-1,B\r\nhttp://b.test/")
        << QStringList{"A|http://a.test/", "B|http://b.test/"};
    QTest::newRow("lone CR") << QByteArray("#EXTINF:-1,A\rhttp://a.test/\r") << QStringList{"A|http://a.test/"};
    // Left in place, the mark would become part of the first URL.
    QTest::newRow("UTF-8 byte-order mark")
        << QByteArray("\xEF\xBB\xBFhttp://bom.test/\n") << QStringList{"http://bom.test/|http://bom.test/"};
    // The encoder writes the mark ahead of the text, which lets the reader tell UTF-16 from UTF-8.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringEncoder::Flag::WriteBom);
    QTest::newRow("UTF-16 with byte-order mark")
        << QByteArray(utf16.encode(u"#EXTM3U\n#EXTINF:-1,Café Ümlaut\nhttp://u.test/ä\n"))
        << QStringList{"Café Ümlaut|http://u.test/ä"};
    // Nothing is resolved against a folder or turned into a file URL.
    QTest::newRow("relative paths and file lines stored as they stand")
        << QByteArray("music/a.mp3\n../b.ogg\nfile:///tmp/c.mp3\n/abs/d.flac\n")
        << QStringList{"music/a.mp3|music/a.mp3", "../b.ogg|../b.ogg", "file:///tmp/c.mp3|file:///tmp/c.mp3",
                       "/abs/d.flac|/abs/d.flac"};
    QTest::newRow("spaces and non-ASCII in a URL")
        << QByteArray("http://höst.test/my stream\n")
        << QStringList{"http://höst.test/my stream|http://höst.test/my stream"};
    QTest::newRow("empty file") << QByteArray() << QStringList();
}

void BookmarkM3uTest::parse() {
    QFETCH(QByteArray, data);
    QFETCH(QStringList, expected);
    QCOMPARE(entries(BookmarkM3u::parse(data)), expected);
}

void BookmarkM3uTest::parsedRecordsAreDefaults() {
    // Garbage, a 2 MB line, NUL bytes: every non-comment line is a URL;
    // nothing crashes and the defaults hold.
    QByteArray garbage;
    // 7919 is odd, so its multiples run through all 256 byte values, each 16 times in 4096 steps.
    // Line breaks, NUL bytes and invalid UTF-8 are all among them.
    for (int i = 0; i < 4096; ++i) garbage += char((i * 7919) & 0xff);
    const QByteArray longLine(2 * 1024 * 1024, 'x');
    // The line break between the two parts makes the long line a record of its own, the last one.
    // Its URL must have the full 2,097,152 characters, neither cut nor split.
    const auto records = BookmarkM3u::parse(garbage + "\n" + longLine + "\n");
    QVERIFY(!records.empty());
    QCOMPARE(records.back().url.size(), size_t(longLine.size()));
    for (const StreamFavorite& r : records) {
        QCOMPARE(r.id, int64_t(0));
        QCOMPARE(r.category_id, int64_t(0));
        QCOMPARE(r.bitrate_kbps, 0);
        QVERIFY(r.is_active);
        QVERIFY(!r.url.empty());
    }
}

// Each line-break character becomes one space, so \r\n leaves two. Kept as it was, a break in a
// name or URL would start a new line, which a reader would take for another entry. An empty name
// leaves nothing after the comma.
void BookmarkM3uTest::writeKeepsEachBookmarkOnTwoLines() {
    const QByteArray out =
        BookmarkM3u::write({record("Plain, with comma", "http://a.test/"), record("", "http://b.test/"),
                            record("Two\nLines\r\nhttp://evil.test/", "http://c.test/\n#x")});
    QCOMPARE(out, QByteArray("#EXTM3U\n"
                             "#EXTINF:-1,Plain, with comma\nhttp://a.test/\n"
                             "#EXTINF:-1,\nhttp://b.test/\n"
                             "#EXTINF:-1,Two Lines  http://evil.test/\nhttp://c.test/ #x\n"));
    // Without bookmarks the header is still written.
    QCOMPARE(BookmarkM3u::write({}), QByteArray("#EXTM3U\n"));
}

// Only names that are not empty and have no line breaks can come back equal: the writer changes
// breaks to spaces, and the reader replaces an empty name with the URL.
void BookmarkM3uTest::writtenFileReadsBack() {
    const std::vector<StreamFavorite> written{record("Ünïcode <b>FM</b>", "http://u.test/é"),
                                              record("Second", "https://s.test:8443/m")};
    QCOMPARE(entries(BookmarkM3u::parse(BookmarkM3u::write(written))), entries(written));
}

}  // namespace qln

using qln::BookmarkM3uTest;
QLN_TEST_MAIN(BookmarkM3uTest)
#include "BookmarkM3uTest.moc"
