// The station page scraper on small pages, its text step against the plain
// pattern-based conversion it replaces, and StationWebFetcher against a
// scripted server: the record, abort, the size cap, the time limit and
// failures.
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include "MusicWebFixtures.h"
#include "intel/StationPageScraper.h"
#include "intel/StationWebFetcher.h"
#include "support/ScriptedWebServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// The page-text conversion written with whole-page patterns: quadratic on
// some pages, but the reference for what ordinary pages must give.
QString patternPageText(QString html) {
    // Scripts and styles go first, together with their content; if the tags were removed first,
    // the code between them would be left as text. Either closing name ends either element.
    html.remove(
        QRegularExpression("<(script|style)[^>]*>.*?</(script|style)>",
                           QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption));
    // At least one character is needed between the brackets, so "<>" stays in the text.
    html.remove(QRegularExpression("<[^>]+>"));
    // The order matters twice. Tags are already gone, so a bracket that comes from an entity is
    // not taken for one. And &amp; is replaced first, so "&amp;lt;" turns into "&lt;" and then
    // into "<".
    html.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", "\"");
    html.replace("&#39;", "'").replace("&nbsp;", " ").replace("&mdash;", QString(QChar(0x2014)));
    // Comes after &nbsp; has become a blank, so those blanks are merged as well. Line breaks are
    // left alone here and only runs of three or more shrink to two.
    html.replace(QRegularExpression("[ \\t]+"), " ");
    html.replace(QRegularExpression("\\n{3,}"), "\n\n");
    return html.trimmed();
}

// The three items found with the whole-page patterns the scraper replaces:
// quadratic on hostile pages, the reference on ordinary ones.
QStringList patternItems(const QString& html) {
    // The text has to be non-empty and free of tags; a title that is not is passed over and the
    // search goes on to the next.
    static const QRegularExpression title("<title[^>]*>([^<]+)</title>", QRegularExpression::CaseInsensitiveOption);
    // The second group is what follows the heading, at most 400 characters of raw page. The
    // closing level need not match the opening one.
    static const QRegularExpression schedule(
        "<h[1-4][^>]*>[^<]*(show|schedule|programme|program|on air|lineup)[^<]*</h[1-4]>([\\s\\S]{0,400})",
        QRegularExpression::CaseInsensitiveOption);
    // The greedy run before href= makes the last href of a tag win. The words have to stand in the
    // link's own text, with no markup inside the link.
    static const QRegularExpression donate(
        "<a[^>]+href=['\"]([^'\"]+)['\"][^>]*>([^<]*(?:donat|support|contribut|give|sponsor)[^<]*)</a>",
        QRegularExpression::CaseInsensitiveOption);
    // A pattern that finds nothing yields an empty string, which is how the comparison below
    // recognises a missing item.
    return {title.match(html).captured(1), schedule.match(html).captured(2), donate.match(html).captured(1)};
}

// Builds words of six letters separated by single blanks, exactly length characters long, so that
// a row can hit a length limit precisely. The length has to be at least 1. For 70 the last
// character would be a blank, since 69 % 7 is 6, and is overwritten with a letter.
QString line(int length, QChar fill = 'w') {
    QString text;
    while (text.size() < length) text += text.size() % 7 == 6 ? QChar(' ') : fill;
    text.truncate(length);
    text[length - 1] = fill;  // a line ends in a letter, so trimming keeps its length
    return text;
}

}  // namespace

class StationWebFetcherTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedWebServer> server_;

private slots:
    void init() {
        server_ = std::make_unique<ScriptedWebServer>();
        pointMusicServicesAt(*server_);
    }
    void cleanup() { server_.reset(); }

    void scrape_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("expected");
        // Ends in a slash below the root, so the donate rows can tell apart a link resolved
        // against the host from one appended to the page's address.
        const QString base = "https://radio.example/about/";

        QTest::newRow("title trimmed to 80") << "<TITLE lang=en>  " + QString(100, 't') + " </title>"
                                             << "title" << QString(80, 't');
        // Unlike the schedule text, the title does not go through the entity replacement.
        QTest::newRow("title entities kept") << "<title>A &amp; B</title>"
                                             << "title"
                                             << "A &amp; B";
        QTest::newRow("no title") << "<p>x</p>"
                                  << "title"
                                  << "";
        // Lines count from 60 characters upwards and are joined with one blank.
        QTest::newRow("description keeps 60 and 61, not 59")
            << "<p>" + line(59) + "</p>\n<p>" + line(60) + "</p>\n<p>" + line(61) + "</p>"
            << "description" << line(60) + " " + line(61);
        // With their extra signs the first two lines are 67 and 70 characters long, enough to
        // qualify, so only the bars and slashes can rule them out.
        QTest::newRow("description skips three bars and five slashes")
            << "<div>" + line(64) + "|||</div>\n<div>" + line(65) + "/////</div>\n<div>" + line(70, 'k') + "</div>"
            << "description" << line(70, 'k');
        // Three lines of 93 and two joining blanks make 281 characters; 277 of them and the three
        // dots give 280. The fourth line is not used.
        QTest::newRow("description: three of four lines, 281 cut to 277")
            << "<p>" + line(93, 'a') + "</p>\n<p>" + line(93, 'b') + "</p>\n<p>" + line(93, 'c') + "</p>\n<p>" +
                   line(93, 'd') + "</p>"
            << "description" << (line(93, 'a') + " " + line(93, 'b') + " " + line(93, 'c')).left(277) + "...";
        QTest::newRow("description from a meta-free page ignores scripts")
            << "<script>var s = '" + line(80) + "';</script><p>" + line(62, 'q') + "</p>"
            << "description" << line(62, 'q');
        // Tags vanish without leaving a blank, so "Drive" and "more" run together, while the line
        // break between the two list items survives.
        QTest::newRow("schedule after a show heading")
            << "<h2 class=x>Our Shows</h2><ul><li>Breakfast &amp; News</li>\n<li>Drive</li></ul><p>more</p>"
            << "schedule"
            << "Breakfast & News\nDrivemore";
        QTest::newRow("schedule heading case-insensitive, text cut to 200")
            << "<H3>ON AIR now</H3>" + QString(500, 'z') << "schedule" << QString(200, 'z');
        QTest::newRow("heading without the words") << "<h2>News</h2><p>Text</p>"
                                                   << "schedule"
                                                   << "";
        // An address starting with two slashes takes only the scheme from the page.
        QTest::newRow("donate: two slashes") << "<a class=b href=\"//pay.example/give\">Donate now</a>"
                                             << "donateUrl"
                                             << "https://pay.example/give";
        // One leading slash replaces the whole path, so "/about/" disappears from the result.
        QTest::newRow("donate: one slash, single quotes") << "<a href='/support-us'>SUPPORT us</a>"
                                                          << "donateUrl"
                                                          << "https://radio.example/support-us";
        QTest::newRow("donate: bare relative name appended") << "<a href=\"donate.html\">Contribute</a>"
                                                             << "donateUrl" << base + "donate.html";
        QTest::newRow("donate: absolute unchanged") << "<a href=\" http://x.example/sponsor \">Sponsors</a>"
                                                    << "donateUrl"
                                                    << "http://x.example/sponsor";
        // The word appears only in the address and the alt text, and the link has no text of its
        // own, so no donate address is found.
        QTest::newRow("donate: image-only link does not match")
            << "<a href=\"/donate\"><img src=\"d.png\" alt=\"donate\"></a>"
            << "donateUrl"
            << "";
    }
    void scrape() {
        QFETCH(QString, html);
        QFETCH(QString, field);
        QFETCH(QString, expected);
        const StationWebInfo info = StationPageScraper::scrape(html, "https://radio.example/about/");
        // Any field name other than the first three selects donateUrl, so a misspelt name in a row
        // would compare the wrong item.
        const QString actual = field == "title"         ? info.title
                               : field == "description" ? info.description
                               : field == "schedule"    ? info.schedule
                                                        : info.donateUrl;
        QCOMPARE(actual, expected);
    }

    // The linear text step gives what the plain patterns give on ordinary
    // pages, and ends on pages that would make them crawl.
    void pageTextMatchesPatterns_data() {
        QTest::addColumn<QString>("html");
        QTest::newRow("page") << "<html><head><style>p{color:red}</style><title>T</title></head>\n"
                                 "<body>\n\n\n\n<p>One&nbsp;&amp;&nbsp;two &mdash; &lt;b&gt;</p>\t\t<br/>"
                                 "<SCRIPT type=x>if (a < b) {}</SCRIPT>&quot;q&#39;\n\n\n</body></html>";
        // Each block is closed by the other's name and both disappear, which leaves "abc".
        QTest::newRow("mixed closing names") << "a<script>x</style>b<style>y</script>c";
        // Without a closing tag there is no block to remove. Only the tags go and the script's
        // content stays: "abc".
        QTest::newRow("unclosed script") << "a<script>b<p>c</p>";
        // "< 2 and 3 >" goes as if it were a tag, "<>" stays, and "<<b>" goes as one tag and
        // leaves its second closing bracket: "1 2 <> > x <".
        QTest::newRow("stray brackets") << "1 < 2 and 3 > 2 <> <<b>> x <";
        QTest::newRow("double-escaped entity") << "&amp;lt;tag&amp;gt;";
        // Nothing closes the bracket, so the text has to come through unchanged.
        QTest::newRow("script without its bracket") << "text <script src=x";
    }
    void pageTextMatchesPatterns() {
        QFETCH(QString, html);
        QCOMPARE(StationPageScraper::pageText(html), patternPageText(html));
    }

    // The plain searches find what the patterns find on pages of every
    // shape the patterns care about.
    void itemsMatchPatterns_data() {
        QTest::addColumn<QString>("html");
        QTest::newRow("ordinary page") << "<html><head><TITLE lang=en> Radio One </TITLE></head><body><h1>Radio</h1>"
                                          "<h2 class='x'>Our Shows</h2><ul><li>Breakfast</li></ul>"
                                          "<a class=btn href=\"/donate\">Donate now</a></body></html>";
        // An empty title does not count, so the result is "Second".
        QTest::newRow("empty title, then a real one") << "<title></title><title>Second</title>";
        QTest::newRow("title without its end") << "<title>Open<b>x</b></title><title>Closed</title>";
        // A tag runs to the first closing bracket, even across another opening one, so "<title
        // <title>" is a single tag and the title is "T".
        QTest::newRow("name repeated inside a tag") << "<title <title>T</title> <h2 <h3>On Air</h2>tail";
        // Only levels 1 to 4 open a schedule heading. The h4 counts although it is closed as H1,
        // and the text is "after".
        QTest::newRow("heading of level 5 and 0") << "<h5>Shows</h5><h0>Shows</h0><h4>Lineup</H1>after";
        QTest::newRow("heading closed by another level") << "<h2>Schedule</h3>text after";
        QTest::newRow("heading without the words, then one") << "<h2>News</h2><h3>Programme</h3>rest";
        QTest::newRow("heading text with markup") << "<h2>Our <em>Shows</em></h2>x<h2>shows</h2>y";
        QTest::newRow("link text with markup, then plain") << "<a href='/a'><b>Donate</b></a><a href='/b'>Give</a>";
        QTest::newRow("link without attributes, then one") << "<a>Support</a><a  href=\"x\">Support</a>";
        // The last href wins, even as the tail of data-href: "/second".
        QTest::newRow("several hrefs in one tag") << "<a href='/first' data-href=\"/second\" x>Sponsors</a>";
        // The first link has no quotes, and in the second a blank before the equals sign spoils
        // the first href, so "/ok" is found.
        QTest::newRow("href without quotes, then quoted")
            << "<a href=/bare>Donate</a><a title='t' href = '/spaced' href=\"/ok\">Donate</a>";
        QTest::newRow("mixed quotes") << "<a href=\"/mixed'>Contribute</a>";
        // An empty value is passed over, but a single blank counts as a value. It trims to
        // nothing, so for this row the check comes down to some address being found.
        QTest::newRow("empty href value") << "<a href=''>Donate</a><a href=' '>Donate</a>";
        // The search asks for "<a" and any further characters, so a tag whose name merely begins
        // with that letter is accepted.
        QTest::newRow("abbr counts like the pattern") << "<abbr href='/abbr'>give</a>";
        QTest::newRow("unclosed everything") << "<title>t<h1>show<a href='x'>donate";
    }
    void itemsMatchPatterns() {
        QFETCH(QString, html);
        const StationWebInfo info = StationPageScraper::scrape(html, "https://radio.example/");
        const QStringList expected = patternItems(html);
        // The patterns return raw text, so the scraper's trimming and its limits of 80 and 200 are
        // applied to the expected values here.
        QCOMPARE(info.title, expected[0].trimmed().left(80));
        QCOMPARE(info.schedule, StationPageScraper::pageText(expected[1]).left(200));
        QCOMPARE(info.donateUrl.isEmpty(), expected[2].isEmpty());
        // The scraper resolves the link to a full address while the pattern returns it as written,
        // so only the end can be compared.
        if (!expected[2].isEmpty())
            QVERIFY2(info.donateUrl.endsWith(expected[2].trimmed()), qPrintable(info.donateUrl));
    }

    // Pages of 2 MiB built to make the patterns backtrack (about 17 minutes
    // each): the scraper reads them in one pass. The bound only tells a pass
    // from a crawl; the figures are the benchmark's.
    void hostilePagesEndSoon_data() {
        QTest::addColumn<QString>("html");
        // Each unit is repeated n divided by its own length, which keeps every page at about 2
        // MiB.
        const int n = 2 * 1024 * 1024;
        // Every repetition looks like the start of a tag, and a search for its end from each of
        // them would run to the end of the page: quadratic work unless the scraper remembers that
        // there is none.
        QTest::newRow("title tags without an end") << QString("<title").repeated(n / 6);
        QTest::newRow("headings without an end") << QString("<h1").repeated(n / 3);
        QTest::newRow("heading with endless text") << QString("<h1>show ").repeated(n / 9);
        // The text is full of the wanted words, but h5 is no valid end, so a pattern would try
        // every word as its match before giving up.
        QTest::newRow("heading of show words, closed as h5") << "<h1>" + QString("show ").repeated(n / 5) + "</h5>";
        QTest::newRow("links with endless text") << QString("<a href='x'>donate ").repeated(n / 19);
        QTest::newRow("link tags without an end, then one")
            << QString("<a href='x' donate ").repeated(n / 19) + "></a>";
        QTest::newRow("links without an end") << QString("<a hre").repeated(n / 6);
        QTest::newRow("one tag of href attributes") << "<a " + QString("href='x' ").repeated(n / 9) + ">donate</a>";
        QTest::newRow("unclosed scripts") << QString("<script>").repeated(n / 8);
    }
    void hostilePagesEndSoon() {
        QFETCH(QString, html);
        QElapsedTimer timer;
        // The page was built in the data function, so only the scraper is measured.
        timer.start();
        const StationWebInfo info = StationPageScraper::scrape(html, "https://radio.example/");
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(info.title.size() <= 80);
    }

    void onlyWebPagesAreFetched() {
        StationWebFetcher fetcher;
        QSignalSpy failed(&fetcher, &StationWebFetcher::failed);
        for (const QString& url :
             QStringList{"file:///etc/passwd", "ftp://127.0.0.1/", "data:text/html,x", "not a url"})
            fetcher.fetch(url);
        // Checked without running the event loop, so each address has to be refused inside fetch()
        // itself.
        QCOMPARE(failed.size(), 4);
        QCOMPARE(failed.first().first().toString(), QString("Only http and https pages can be fetched"));
        QCOMPARE(server_->requestCount(), 0);
    }

    void fetchScrapesThePage() {
        server_->setReply("/home", ScriptedWebServer::redirect(server_->url("/new/")));
        server_->setReply("/new/", ScriptedWebServer::bytes("<title>Radio ☺</title><a href=\"give\">Give</a>",
                                                            "text/html; charset=utf-8"));
        StationWebFetcher fetcher;
        QSignalSpy ready(&fetcher, &StationWebFetcher::infoReady);
        fetcher.fetch(server_->url("/home"));
        QVERIFY(ready.wait());
        const auto info = ready.first().first().value<StationWebInfo>();
        QVERIFY(info.valid);
        // The record keeps the address that was asked for, even though the page came from the one
        // it redirected to.
        QCOMPARE(info.url, server_->url("/home"));
        QCOMPARE(info.title, QString("Radio ☺"));
        // Resolved against "/home" the link would have become "/give".
        QCOMPARE(info.donateUrl, server_->url("/new/give"));  // against the final address
        QCOMPARE(server_->requests().first().userAgent, QByteArray("Quillon/1.0 ( support@quillon.invalid )"));
    }

    void failures_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");  // prefix
        // An empty prefix fits any reason, because the wording of network errors is not fixed
        // here; the test separately demands that the reason is not empty.
        QTest::newRow("404") << 0 << "";
        QTest::newRow("never answers") << 1 << "";
        QTest::newRow("over 2 MiB") << 2 << "Page too large (>2 MiB)";
    }
    void failures() {
        QFETCH(int, kind);
        QFETCH(QString, reason);
        // The short limit lets the row that never answers fail within the 3000 ms waited below.
        pointMusicServicesAt(*server_, 10, 400);
        ScriptedWebServer::Reply reply = ScriptedWebServer::json("", 404);
        if (kind == 1) reply.silent = true;
        // One byte above the limit; exactlyTwoMiBIsRead covers the limit itself.
        if (kind == 2) reply = ScriptedWebServer::bytes(QByteArray(2 * 1024 * 1024 + 1, 'x'), "text/html");
        server_->setReply("/page", reply);
        StationWebFetcher fetcher;
        QSignalSpy ready(&fetcher, &StationWebFetcher::infoReady);
        QSignalSpy failed(&fetcher, &StationWebFetcher::failed);
        fetcher.fetch(server_->url("/page"));
        QVERIFY(failed.wait(3000));
        QVERIFY(failed.first().first().toString().startsWith(reason));
        QVERIFY(!failed.first().first().toString().isEmpty());
        QCOMPARE(ready.size(), 0);
    }

    void exactlyTwoMiBIsRead() {
        QByteArray page = "<title>Big</title>";
        // Blanks after the title fill the page up to exactly 2 MiB without changing what is
        // scraped.
        page.append(QByteArray(2 * 1024 * 1024 - page.size(), ' '));
        server_->setReply("/page", ScriptedWebServer::bytes(page, "text/html"));
        StationWebFetcher fetcher;
        QSignalSpy ready(&fetcher, &StationWebFetcher::infoReady);
        fetcher.fetch(server_->url("/page"));
        QVERIFY(ready.wait());
        QCOMPARE(ready.first().first().value<StationWebInfo>().title, QString("Big"));
    }

    // abort right after fetch, and a fetch that replaces a pending one: only
    // the current request reports.
    void abortAndReplace() {
        ScriptedWebServer::Reply slow = ScriptedWebServer::bytes("<title>Old</title>", "text/html");
        // Shorter than the 300 ms waits below, so an old reply that was not dropped would arrive
        // in time to be counted.
        slow.delayMs = 200;
        server_->setReply("/old", slow);
        server_->setReply("/new", ScriptedWebServer::bytes("<title>New</title>", "text/html"));
        StationWebFetcher fetcher;
        QSignalSpy ready(&fetcher, &StationWebFetcher::infoReady);
        QSignalSpy failed(&fetcher, &StationWebFetcher::failed);
        fetcher.fetch(server_->url("/old"));
        fetcher.abort();
        fetcher.abort();  // nothing pending: nothing happens
        QTest::qWait(300);
        // An abort is silent: it reports neither a record nor a failure.
        QCOMPARE(ready.size() + failed.size(), 0);

        fetcher.fetch(server_->url("/old"));
        // The second fetch replaces the first, which is still pending, and the one it drops must
        // not be reported as failed.
        fetcher.fetch(server_->url("/new"));
        QVERIFY(ready.wait());
        // The new page is ready first; this wait gives the old one time to turn up as a second
        // record.
        QTest::qWait(300);
        QCOMPARE(ready.size(), 1);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(ready.first().first().value<StationWebInfo>().title, QString("New"));
    }
};

QLN_TEST_MAIN(StationWebFetcherTest)
#include "StationWebFetcherTest.moc"
