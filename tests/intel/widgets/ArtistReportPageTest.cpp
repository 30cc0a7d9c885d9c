// The artist report's page builders: Markdown without raw HTML, the
// discography and gallery tables with only well-formed ids and web addresses
// in their attributes, the DJ talking points and the safe file names.
#include <QRegularExpression>
#include <QtTest>

#include "intel/widgets/ArtistIntelDialog.h"
#include "support/TestMain.h"

using namespace qln;

// Passes literal input to the static page builders of ArtistIntelDialog and inspects the HTML or
// text they return, so no dialog is created. The larger checks come in pairs: a slot ending in
// _data fills a table, and Qt Test runs the slot of the same name once per row, where QFETCH reads
// the columns by name and type. The slots share no state, so each can run alone. Many checks look
// for exact substrings, so changed wording, quoting or escaping in a builder must be matched here.
class ArtistReportPageTest : public QObject {
    Q_OBJECT
private slots:
    void markdownWithoutRawHtml() {
        // QString comparison treats null and empty as equal, so either result passes.
        QCOMPARE(ArtistIntelDialog::markdownToHtml(QString()), QString());
        const QString html = ArtistIntelDialog::markdownToHtml(
            "# Title\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~ "
            "<script>alert(1)</script> <img src=x onerror=alert(2)>\n\n[home](https://example.org/)");
        // The result must be a fragment without a body element of its own.
        QVERIFY(!html.contains("<body"));
        QVERIFY(!html.contains("</body>"));
        // The tag is matched without its closing bracket so that attributes may follow the name.
        QVERIFY(html.contains("<h1"));
        QVERIFY(html.contains("<table"));
        QVERIFY(html.contains("https://example.org/"));
        // Raw HTML in AI text is shown as text, never kept as markup.
        QVERIFY(!html.contains("<script"));
        QVERIFY(!html.contains("<img"));
        // The escaped form proves that the text survived; a builder that simply dropped the tag
        // would pass the two absence checks above.
        QVERIFY(html.contains("&lt;script&gt;"));
    }

    // Links and images of AI text keep only web addresses: the page may be
    // opened in the desktop's browser.
    void markdownLinks_data() {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("kept");  // the one address left in the HTML, or empty
        QTest::addColumn<QString>("text");  // what must still show
        QTest::newRow("javascript link") << "[x](javascript:alert(1))"
                                         << ""
                                         << ">x<";
        // Blanks and capitals around the scheme must not get it past the address check.
        QTest::newRow("javascript in capitals") << "[click]( JAVASCRIPT:alert(1) )"
                                                << ""
                                                << "click";
        QTest::newRow("data link") << "[d](data:text/html;base64,PHNjcmlwdD4=)"
                                   << ""
                                   << ">d<";
        QTest::newRow("local file") << "[f](file:///etc/passwd)"
                                    << ""
                                    << ">f<";
        // A bare mail address must stay readable without becoming a mailto link.
        QTest::newRow("mail autolink") << "write to dj@example.org"
                                       << ""
                                       << "dj@example.org";
        // A relative target has no web scheme, so the link goes and its label stays.
        QTest::newRow("relative") << "[r](../report.html)"
                                  << ""
                                  << ">r<";
        QTest::newRow("https link") << "[home](https://example.org/a?b=1)"
                                    << "https://example.org/a?b=1"
                                    << "home";
        // The bare www host is expected to gain the http scheme when it becomes a link.
        QTest::newRow("http autolink") << "see www.example.org now"
                                       << "http://www.example.org"
                                       << "see ";
        QTest::newRow("javascript image") << "![pic](javascript:alert(1)) after"
                                          << ""
                                          << "after";
        // Every string contains the empty string, so this row rests on the address list alone.
        QTest::newRow("local image") << "![pic](file:///home/dj/secret.png)"
                                     << ""
                                     << "";
        QTest::newRow("web image") << "![pic](https://img.example/a.jpg)"
                                   << "https://img.example/a.jpg"
                                   << "";
        // Dropping the outer link must leave the image inside it in place.
        QTest::newRow("web image in a javascript link") << "[![pic](https://img.example/a.jpg)](javascript:alert(1))"
                                                        << "https://img.example/a.jpg"
                                                        << "";
    }
    void markdownLinks() {
        QFETCH(QString, markdown);
        QFETCH(QString, kept);
        QFETCH(QString, text);
        const QString html = ArtistIntelDialog::markdownToHtml(markdown);
        QStringList addresses;
        static const QRegularExpression attribute("(?:href|src)\\s*=\\s*\"([^\"]*)\"");
        for (auto it = attribute.globalMatch(html); it.hasNext();) addresses << it.next().captured(1);
        // Comparing the whole list also catches a surplus or repeated address, which a substring
        // search would miss.
        QCOMPARE(addresses, kept.isEmpty() ? QStringList() : QStringList{kept});
        QVERIFY2(html.contains(text), qPrintable(html));
    }

    void discography_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        const QString id = "0f0d8d5c-2f3b-4f2e-9c6f-1a2b3c4d5e6f";
        // Groups go by the exact spelling of the type: "Album" counts under Studio Albums, while
        // "album" and the empty type make Other (2). The cell keeps the spelling given, an empty
        // id gives no link, and groups without releases get no heading.
        QTest::newRow("grouping by exact type")
            << QByteArray(R"([{"title":"A","year":"1990","type":"Album","mbid":""},)"
                          R"({"title":"B","year":"1991","type":"album","mbid":""},)"
                          R"({"title":"C","year":"1992","type":"","mbid":""}])")
            << QStringList{"— 3 releases", "Studio Albums (1)", "Other (2)",
                           "<td class='year'>1991</td><td>B</td><td class='type-album'>album</td>"}
            << QStringList{"<a ", "EPs", "Singles"};
        // The single comes first in the input, so the EP heading can only lead if the builder
        // orders the groups itself. The ampersand in the title must be escaped inside the link.
        QTest::newRow("order and link")
            << QString(R"([{"title":"S","year":"2001","type":"Single","mbid":""},)"
                       R"({"title":"E & F","year":"2000","type":"EP","mbid":"%1"}])")
                   .arg(id)
                   .toUtf8()
            << QStringList{"EPs (1)", "Singles (1)",
                           QString("<td><a href='https://musicbrainz.org/release-group/%1'>E &amp; F</a></td>").arg(id)}
            << QStringList{"Studio Albums"};
        // The type is lowercased and escaped before it enters the class attribute, so its quote
        // cannot end the attribute. The malformed id yields no link and is not shown as text
        // either.
        QTest::newRow("an id that is not one stays out of the page")
            << QByteArray(
                   "[{\"title\":\"T\",\"year\":\"1\",\"type\":\"Album'><script>\",\"mbid\":\"x' "
                   "onmouseover='alert(1)\"}]")
            << QStringList{"<td>T</td>", "class='type-album&#39;&gt;&lt;script&gt;'"}
            << QStringList{"<a ", "onmouseover", "<script"};
        // Unparsable input and an empty array lead to the same message.
        QTest::newRow("not JSON") << QByteArray("{oops") << QStringList{"No discography data."}
                                  << QStringList{"<table"};
        QTest::newRow("empty array") << QByteArray("[]") << QStringList{"No discography data."} << QStringList{};
    }
    void discography() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        const QString html = ArtistIntelDialog::discographyHtml(json.toStdString());
        for (const QString& text : present) QVERIFY2(html.contains(text), qPrintable(text + " in " + html));
        for (const QString& text : absent) QVERIFY2(!html.contains(text), qPrintable(text + " in " + html));
        if (html.contains("Studio Albums") && html.contains("EPs")) {
            QVERIFY(html.indexOf("Studio Albums") < html.indexOf("EPs"));
        }
        // The guard skips rows that lack one of the two headings; indexOf then compares their
        // first occurrences.
        if (html.contains("EPs") && html.contains("Singles")) QVERIFY(html.indexOf("EPs") < html.indexOf("Singles"));
    }

    void gallery() {
        // The empty middle entry counts in the total but gets no number: three entries give covers
        // 1 and 2 of 3.
        QString html =
            ArtistIntelDialog::galleryHtml("[\"https://img.example/a.jpg\",\"\",\"https://img.example/b'c.jpg\"]");
        QVERIFY(html.contains("3 cover art images"));
        QVERIFY(html.contains("Cover 1 of 3"));
        QVERIFY(html.contains("Cover 2 of 3"));
        QVERIFY(!html.contains("Cover 3 of 3"));
        // The attribute is single-quoted, so an unescaped apostrophe would cut the address off
        // after "b".
        QVERIFY(html.contains("<img src='https://img.example/b&#39;c.jpg'"));

        // Only web addresses become images and links.
        html =
            ArtistIntelDialog::galleryHtml("[\"javascript:alert(1)\",\"file:///etc/passwd\",\"https://ok.example/x\"]");
        QVERIFY(!html.contains("javascript"));
        QVERIFY(!html.contains("file:"));
        // Rejected addresses behave like the empty one: the third entry becomes cover 1, and the
        // total stays 3.
        QVERIFY(html.contains("Cover 1 of 3"));

        // An object is valid JSON but not an array, so it ends in the same message as empty or
        // broken input.
        for (const char* json : {"", "[]", "{\"a\":1}", "not json"}) {
            QVERIFY(ArtistIntelDialog::galleryHtml(json).contains("No Album Art Available"));
        }
    }

    void talkingPoints() {
        // The result starts at the heading's text, without its ## marks, and runs on to the end;
        // the introduction is cut.
        QCOMPARE(ArtistIntelDialog::djTalkingPoints("Intro\n\n## dj talking points\n- one"),
                 QString("dj talking points\n- one"));
        // Without such a heading the whole text comes back unchanged.
        QCOMPARE(ArtistIntelDialog::djTalkingPoints("No such part"), QString("No such part"));
    }

    void safeNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        // Punctuation is removed rather than replaced; only the blank turns into an underscore.
        QTest::newRow("slash and colon") << "AC/DC: Live!"
                                         << "ACDC_Live";
        // Outer blanks vanish and a run of inner ones gives a single underscore.
        QTest::newRow("blanks") << "  Foo   Bar "
                                << "Foo_Bar";
        QTest::newRow("question") << "Q: Who produced the 1999 album?"
                                  << "Q_Who_produced_the_1999_album";
        QTest::newRow("quotes") << "The \"Band\" 'x'"
                                << "The_Band_x";
        QTest::newRow("accents dropped") << QString::fromUtf8("Björk") << "Bjrk";
        // Nothing is left of such a name, so callers must be ready for an empty result.
        QTest::newRow("no Latin letters") << QString::fromUtf8("東京事変") << "";
    }
    void safeNames() {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(ArtistIntelDialog::safeName(name), safe);
    }
};

// The moc output is included after this because a Q_OBJECT class defined in a source file needs it
// there; Qt Test finds the slots through that meta-object.
QLN_TEST_MAIN(ArtistReportPageTest)
#include "ArtistReportPageTest.moc"
