// Template expansion for the callout URL and body: one pass, values encoded
// for where they land, the template's own text and escapes kept.
#include "broadcast/BroadcasterLink.h"
#include "broadcast/MetadataTemplate.h"
#include "support/TestMain.h"

using namespace qln;

namespace {

// The values need different care in each place they land: the slash must be encoded in a URL, and
// the backslashes must be doubled in JSON but left alone in plain text. The tests replace the
// title with their own.
NowPlayingInfo sampleTrack() {
    NowPlayingInfo t;
    t.title = "Hello World";
    t.artist = "AC/DC";
    t.album = "C:\\Music\\x.mp3";
    t.genre = "Rock";
    t.year = 1980;
    t.duration_sec = 215;
    return t;
}

}  // namespace

class MetadataTemplateTest : public QObject {
    Q_OBJECT
private slots:
    void urlMode_data();
    void urlMode();
    void bodyMode_data();
    void bodyMode();
    void escapes_data();
    void escapes();
    void defaultSocketFormatDecodes();
};

void MetadataTemplateTest::urlMode_data() {
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("space in a value") << "http://h/np?t=$songtitle"
                                      << "Hello World"
                                      << "http://h/np?t=Hello%20World";
    // A percent sign with two hex digits after it is taken as already encoded. Encoding it again
    // would give %2520.
    QTest::newRow("template's own %20 kept") << "http://h/now%20playing?t=$songtitle"
                                             << "x"
                                             << "http://h/now%20playing?t=x";
    // Here no hex digits follow, so the percent sign is a plain character and becomes %25.
    QTest::newRow("stray % in the template") << "http://h/100%?t=$songtitle"
                                             << "x"
                                             << "http://h/100%25?t=x";
    // In a value these characters lose their meaning in a URL: & becomes %26, so the title cannot
    // start a parameter of its own, while the template's & before a= still separates two.
    QTest::newRow("& # ? = / : in a value are data")
        << "http://h/np?t=$songtitle&a=$artist"
        << "Rock & Roll #1? a=b/c:d"
        << "http://h/np?t=Rock%20%26%20Roll%20%231%3F%20a%3Db%2Fc%3Ad&a=AC%2FDC";
    // An encoded CR LF cannot end the request line, so the text after it does not become a header.
    QTest::newRow("UTF-8 and CR LF in a value") << "/x?t=$songtitle"
                                                << "Bj\u00f6rk\r\nX: y"
                                                << "/x?t=Bj%C3%B6rk%0D%0AX%3A%20y";
    // In the template's own text a space and a plus are encoded as well, the plus because many
    // servers read it as a space in a query.
    QTest::newRow("template's own space and +") << "http://h/a b+c?t=$songtitle"
                                                << "x"
                                                << "http://h/a%20b%2Bc?t=x";
    QTest::newRow("numbers") << "/x?y=$year&d=$duration_sec&g=$genre"
                             << "x"
                             << "/x?y=1980&d=215&g=Rock";
    QTest::newRow("a title that reads $songtitle stays") << "/x?t=$songtitle"
                                                         << "$songtitle"
                                                         << "/x?t=%24songtitle";
    // The result of one replacement is not searched again; otherwise the title would end in
    // AC%2FDC.
    QTest::newRow("a title holding a later placeholder is not expanded") << "/x?t=$songtitle"
                                                                         << "by $artist"
                                                                         << "/x?t=by%20%24artist";
    // A name that is no placeholder stays in the text, with its dollar sign not encoded, unlike a
    // dollar sign in a value.
    QTest::newRow("unknown $word stays") << "/x?$foo=$songtitle"
                                         << "x"
                                         << "/x?$foo=x";
}

void MetadataTemplateTest::urlMode() {
    QFETCH(QString, tmpl);
    QFETCH(QString, title);
    QFETCH(QString, expected);
    NowPlayingInfo track = sampleTrack();
    track.title = title.toStdString();
    // The link needs no configuration here, as the expected results depend only on the template
    // and the track. The last argument, true, selects the URL rules, and bodyMode passes false.
    BroadcasterLink link;
    QCOMPARE(QString::fromStdString(link.expandTemplate(tmpl.toStdString(), track, true)), expected);
}

// The content type decides how values are encoded: JSON escapes, form encoding, or none for other
// types.
void MetadataTemplateTest::bodyMode_data() {
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    // The title ends in a real line break, while the raw string expects a backslash and an n,
    // which is how JSON writes it.
    QTest::newRow("JSON: value escaped") << "application/json"
                                         << R"({"title":"$songtitle","album":"$album"})"
                                         << "Say \"hi\"\n"
                                         << R"({"title":"Say \"hi\"\n","album":"C:\\Music\\x.mp3"})";
    // A type ending in +json counts as JSON, and the charset after the semicolon does not get in
    // the way.
    QTest::newRow("JSON with charset, +json") << "application/vnd.x+json; charset=utf-8"
                                              << R"(["$songtitle"])"
                                              << "a\\b\tc"
                                              << R"(["a\\b\tc"])";
    QTest::newRow("JSON: control byte") << "application/json"
                                        << "\"$songtitle\"" << QString("a\x01z") << "\"a\\u0001z\"";
    // A space becomes a plus in a form body, where URL mode gives %20.
    QTest::newRow("form: value encoded") << "application/x-www-form-urlencoded"
                                         << "t=$songtitle&a=$artist"
                                         << "A & B=C"
                                         << "t=A+%26+B%3DC&a=AC%2FDC";
    QTest::newRow("other type: raw") << "text/plain"
                                     << "$artist - $songtitle"
                                     << "Say \"hi\""
                                     << "AC/DC - Say \"hi\"";
    // Only escapes typed in the template are decoded. The backslashes in the album come from a
    // value and stay.
    QTest::newRow("template escapes decoded, value's backslashes kept") << "text/plain"
                                                                        << "$songtitle\\t$album\\n"
                                                                        << "x"
                                                                        << "x\tC:\\Music\\x.mp3\n";
    QTest::newRow("one pass in a body") << "text/plain"
                                        << "$songtitle|$artist"
                                        << "$artist"
                                        << "$artist|AC/DC";
}

void MetadataTemplateTest::bodyMode() {
    QFETCH(QString, contentType);
    QFETCH(QString, tmpl);
    QFETCH(QString, title);
    QFETCH(QString, expected);
    NowPlayingInfo track = sampleTrack();
    track.title = title.toStdString();
    BroadcasterConfig config;
    // The type must be configured before expanding, because expandTemplate receives only the
    // template, the track and the mode.
    config.callout_content_type = contentType.toStdString();
    BroadcasterLink link;
    link.configure(config);
    QCOMPARE(QString::fromStdString(link.expandTemplate(tmpl.toStdString(), track, false)), expected);
}

void MetadataTemplateTest::escapes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("tab newline return") << "a\\tb\\nc\\rd"
                                        << "a\tb\nc\rd";
    // Reading goes from left to right: the two backslashes are used up as one, so the t after them
    // is a plain letter and no tab appears.
    QTest::newRow("double backslash") << "a\\\\tb"
                                      << "a\\tb";
    QTest::newRow("unknown escape kept") << "a\\qb"
                                         << "a\\qb";
    // With no character after it, the last backslash has nothing to escape and is kept, not lost
    // or read past the end.
    QTest::newRow("backslash at the end kept") << "ab\\"
                                               << "ab\\";
    QTest::newRow("one character unchanged") << "\\"
                                             << "\\";
    QTest::newRow("empty") << ""
                           << "";
}

void MetadataTemplateTest::escapes() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(MetadataTemplate::decodeEscapes(text.toStdString())), expected);
}

void MetadataTemplateTest::defaultSocketFormatDecodes() {
    const BroadcasterConfig config;
    // The length shows that the escapes are stored as typed: $artist, $songtitle and $album take 7
    // + 10 + 6 characters, and \t, \t and \n take two each, which makes 29. With real tabs and a
    // real line end it would be 26.
    QCOMPARE(config.tcp_format.size(), size_t(29));
    // Decoding comes before expanding, so that it sees the template alone. The other way round, a
    // title holding a backslash and a t would gain a real tab and with it a false field.
    const std::string line = MetadataTemplate::expand(MetadataTemplate::decodeEscapes(config.tcp_format), sampleTrack(),
                                                      MetadataTemplate::ValueEncoding::Raw);
    QCOMPARE(QString::fromStdString(line), QString("AC/DC\tHello World\tC:\\Music\\x.mp3\n"));
}

QLN_TEST_MAIN(MetadataTemplateTest)
#include "MetadataTemplateTest.moc"
