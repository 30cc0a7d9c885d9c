// The media browser's page texts and action links, without the web engine:
// the station data and its escaping, the page's fixed structure, which
// navigations the page accepts, and what every action link does.
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>

#include "BrowserTestSupport.h"
#include "browser/PodcastPlugin.h"
#include "browser/widgets/MediaBrowserPage.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "library/MediaLibrary.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// What the pages' encodeURIComponent makes of a value.
QString enc(const QString& value) {
    // Besides letters, digits and -._~, which Qt leaves alone anyway, encodeURIComponent keeps
    // !'()* as they are, hence the exclusion list. For example "a b&c" becomes "a%20b%26c". The
    // result is pure ASCII, so fromLatin1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "!'()*"));
}

// Every signal of the widget, as "name|arg|arg" lines in order.
QStringList* recordSignals(MediaBrowserWidget& w) {
    // The log belongs to the widget: it is deleted when the widget is destroyed, so callers
    // neither free it nor read it afterwards.
    auto* log = new QStringList;
    QObject::connect(&w, &QObject::destroyed, [log] { delete log; });
    QObject::connect(&w, &MediaBrowserWidget::tuneInRequested, [log](const QString& u) { *log << "tuneIn|" + u; });
    // An empty argument still gets its separator, so a favourite without a genre ends in a bar:
    // "favorite|u|N|".
    QObject::connect(
        &w, &MediaBrowserWidget::addFavoriteRequested,
        [log](const QString& u, const QString& n, const QString& g) { *log << "favorite|" + u + "|" + n + "|" + g; });
    QObject::connect(&w, &MediaBrowserWidget::openVideoRequested, [log](const QString& u) { *log << "video|" + u; });
    QObject::connect(&w, &MediaBrowserWidget::addToQueueRequested,
                     [log](const QString& u, const QString& t) { *log << "queue|" + u + "|" + t; });
    QObject::connect(&w, &MediaBrowserWidget::statusMessage,
                     [log](const QString& m, int ms) { *log << "status|" + m + "|" + QString::number(ms); });
    return log;
}

// The defaults let a row state only what it is about: station("A", "u1") is a rock station with
// MP3 at 128 and an empty nowPlaying.
YpStation station(const QString& name, const QString& url, const QString& genre = "rock", const QString& codec = "MP3",
                  int bitrate = 128, const QString& np = QString()) {
    YpStation s;
    s.name = name;
    s.url = url;
    s.genre = genre;
    s.codec = codec;
    s.bitrate = bitrate;
    s.nowPlaying = np;
    return s;
}

}  // namespace

// Each function ending in _data fills a table, and Qt Test runs the function of the same name once
// per row, fetching values by column name. The remaining functions run once. Only the removal test
// gives the widget a library; the others pass null.
class MediaBrowserActionsTest : public QObject {
    Q_OBJECT

private slots:
    void jsonEscape_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("plain") << "Radio 1"
                               << "Radio 1";
        // The literals are escaped for C++ as well: the input is a, one backslash, b, and the
        // result holds two backslashes.
        QTest::newRow("backslash") << "a\\b"
                                   << "a\\\\b";
        QTest::newRow("double quote") << "say \"hi\""
                                      << "say \\\"hi\\\"";
        QTest::newRow("line breaks and tab") << "a\nb\rc\td"
                                             << "a\\nb\\rc\\td";
        QTest::newRow("closing script tag") << "</script><b>"
                                            << "\\u003c/script>\\u003cb>";
        // A single quote can stay because stationsJson puts its values in double quotes.
        QTest::newRow("single quote and non-ASCII stay") << "l'été ♪"
                                                         << "l'été ♪";
        QTest::newRow("empty") << ""
                               << "";
    }
    void jsonEscape() {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(MediaBrowserWidget::jsonEscape(text), escaped);
    }

    void stationsJson_data() {
        QTest::addColumn<QList<YpStation>>("stations");
        QTest::addColumn<QString>("json");
        // No stations still gives a complete array, so the page's STATIONS constant remains valid
        // script.
        QTest::newRow("none") << QList<YpStation>{} << "[]";
        // The bitrate is written as a bare number, the other five values as strings.
        QTest::newRow("one") << QList<YpStation>{station("A", "http://a/", "pop", "AAC+", 64, "Song")}
                             << R"([{"n":"A","u":"http://a/","g":"pop","c":"AAC+","b":64,"np":"Song"}])";
        // An empty genre and a bitrate of 0 are written out rather than dropped, so each object
        // has the same six keys.
        QTest::newRow("two, no blanks between") << QList<YpStation>{station("A", "u1"), station("B", "u2", "", "?", 0)}
                                                << R"([{"n":"A","u":"u1","g":"rock","c":"MP3","b":128,"np":""},)"
                                                   R"({"n":"B","u":"u2","g":"","c":"?","b":0,"np":""}])";
        // A value holding %1..%6 is not expanded again.
        QTest::newRow("placeholders in values") << QList<YpStation>{station("%2 %6", "%1", "%3")}
                                                << R"([{"n":"%2 %6","u":"%1","g":"%3","c":"MP3","b":128,"np":""}])";
    }
    void stationsJson() {
        QFETCH(QList<YpStation>, stations);
        QFETCH(QString, json);
        QCOMPARE(MediaBrowserWidget::stationsJson(stations), json);
    }

    void stationPageStructure() {
        MediaBrowserWidget w(nullptr);
        const QString page = w.buildStationPage({station("</script><img src=x>", "http://a/")}, "Rock & \"Roll\" <3");
        QVERIFY(page.startsWith("<!DOCTYPE html>"));
        QVERIFY(page.contains("<html lang=\"en\">"));
        QVERIFY(page.contains("<title>Rock &amp; &quot;Roll&quot; &lt;3</title>"));
        // The id doubles as the failure message, so a failed run names the element that is absent.
        for (const char* id : {"header", "search", "sort-sel", "view-btn", "count", "card-grid", "list-wrap",
                               "list-table", "list-body", "empty", "load-more", "ctx-menu"}) {
            QVERIFY2(page.contains(QStringLiteral("id=\"%1\"").arg(id)), id);
        }
        QVERIFY(page.contains("'use strict';\nconst STATIONS = [{\"n\":\"\\u003c/script>\\u003cimg src=x>\""));
        QVERIFY(page.contains("const INIT_VIEW = 'card';"));
        QVERIFY(page.contains("const PAGE_SIZE = 80;"));
        // Exactly one script element: no station text ends it.
        QCOMPARE(page.count("</script>"), 1);
        QVERIFY(!page.contains("http://") || page.count("http://") == 1);  // no external resource

        // The widget's combo box decides the starting view at the moment a page is built:
        // untouched it gave 'card' above, at index 1 it gives 'list'. It is looked up by object
        // name, so renaming it makes findChild return null here.
        auto* combo = w.findChild<QComboBox*>("viewModeCombo");
        combo->setCurrentIndex(1);
        QVERIFY(w.buildStationPage({}, "x").contains("const INIT_VIEW = 'list';"));
    }

    void navigationDecisions_data() {
        using D = MediaBrowserPage::Decision;
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("mainFrame");
        // Decisions and navigation types travel as int and are cast in the test function, so
        // neither enum needs to be known to Qt's metatype system as a table column.
        QTest::addColumn<int>("decision");
        // This must stay equal to the current address that navigationDecisions passes to decide();
        // the "own page" rows depend on the match.
        const QString own = "quillon://browser/page/3";
        const int link = QWebEnginePage::NavigationTypeLinkClicked;
        const int typed = QWebEnginePage::NavigationTypeTyped;
        const int other = QWebEnginePage::NavigationTypeOther;
        QTest::newRow("own page") << own << typed << true << int(D::Accept);
        QTest::newRow("own page in a frame") << own << other << false << int(D::Refuse);
        // Sharing scheme and host with the current page is not enough to be loaded: page/2 differs
        // from page/3 and is dispatched like an action link.
        QTest::newRow("another page of ours") << "quillon://browser/page/2" << typed << true << int(D::Dispatch);
        QTest::newRow("action link") << "quillon://tunein?url=x" << link << true << int(D::Dispatch);
        QTest::newRow("action from a script") << "quillon://copy?url=x" << other << true << int(D::Dispatch);
        // The same link is dispatched in the main frame, so here the frame alone causes the
        // refusal.
        QTest::newRow("action in a frame") << "quillon://tunein?url=x" << link << false << int(D::Refuse);
        // Opening outside takes a web address, a clicked link and the main frame together. The
        // later https rows change the type, the frame or both, and are refused.
        QTest::newRow("https link") << "https://example.org/" << link << true << int(D::OpenExternally);
        QTest::newRow("http link") << "http://example.org/" << link << true << int(D::OpenExternally);
        QTest::newRow("https redirect") << "https://example.org/" << int(QWebEnginePage::NavigationTypeRedirect) << true
                                        << int(D::Refuse);
        QTest::newRow("https in a frame") << "https://example.org/" << other << false << int(D::Refuse);
        QTest::newRow("https typed") << "https://example.org/" << typed << true << int(D::Refuse);
        // This and the next two rows are clicked links in the main frame, just like the accepted
        // https row, so only the scheme can be the reason for refusing them.
        QTest::newRow("file") << "file:///etc/passwd" << link << true << int(D::Refuse);
        QTest::newRow("data") << "data:text/html,<b>x</b>" << link << true << int(D::Refuse);
        QTest::newRow("javascript") << "javascript:alert(1)" << link << true << int(D::Refuse);
        QTest::newRow("about") << "about:blank" << typed << true << int(D::Refuse);
    }
    void navigationDecisions() {
        QFETCH(QString, url);
        QFETCH(int, type);
        QFETCH(bool, mainFrame);
        QFETCH(int, decision);
        // decide() is called on the class, with everything it needs passed in, so no page object
        // has to exist.
        const auto got = MediaBrowserPage::decide(QUrl(url), QWebEnginePage::NavigationType(type), mainFrame,
                                                  QUrl("quillon://browser/page/3"));
        QCOMPARE(int(got), decision);
    }

    void actionLinks_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("events");
        // An empty cell in this column means that the clipboard must be left untouched, and in the
        // next one that nothing may be opened.
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("opened");
        // Each of these characters could damage a query value. The & travels as %26 and the + as
        // %2B; left bare, the & would end the value after "a=1".
        const QString tricky = "http://h.test:8000/s?a=1&b=2+3 x=é";
        QTest::newRow("tune in, value with & = + blank non-ASCII")
            << "quillon://tunein?url=" + enc(tricky) << QStringList{"tuneIn|" + tricky} << ""
            << "";
        // Form decoding would turn this plus into a blank. The pages write blanks as %20, so a
        // plus in a link is always meant literally.
        QTest::newRow("a bare plus stays a plus") << "quillon://tunein?url=a+b" << QStringList{"tuneIn|a+b"} << ""
                                                  << "";
        QTest::newRow("favourite") << "quillon://favorite?url=" + enc(tricky) + "&name=" + enc("Jazz & Co = 1") +
                                          "&genre=" + enc("jazz swing")
                                   << QStringList{"favorite|" + tricky + "|Jazz & Co = 1|jazz swing"} << ""
                                   << "";
        // The genre is optional: the signal is still sent, with an empty third argument. A missing
        // url, tested further down, suppresses it.
        QTest::newRow("favourite without genre")
            << "quillon://favorite?url=u&name=N" << QStringList{"favorite|u|N|"} << ""
            << "";
        QTest::newRow("copy") << "quillon://copy?url=" + enc(tricky)
                              << QStringList{"status|Stream URL copied to clipboard|3000"} << tricky << "";
        // enc() leaves the parentheses bare, yet the expected address has %28 and %29: the query
        // is decoded and then encoded anew, not passed through. Likewise ö, two bytes in UTF-8,
        // becomes %C3%B6.
        QTest::newRow("musicbrainz") << "quillon://musicbrainz?query=" + enc("Björk – Jóga (live)") << QStringList{}
                                     << ""
                                     << "https://musicbrainz.org/search?query=Bj%C3%B6rk%20%E2%80%93%20J%C3%B3ga%20"
                                        "%28live%29&type=recording";
        // Podcast streams leave through the same signal as stations, so a receiver of
        // tuneInRequested gets both.
        QTest::newRow("podcast stream") << "quillon://podcast-stream?url=" + enc("http://p.test/e 1.mp3")
                                        << QStringList{"tuneIn|http://p.test/e 1.mp3"} << ""
                                        << "";
        QTest::newRow("podcast add to queue")
            << "quillon://podcast-addqueue?url=" + enc("http://p.test/e.mp3?a=1&b=2") + "&title=" + enc("Q&A = fun")
            << QStringList{"queue|http://p.test/e.mp3?a=1&b=2|Q&A = fun"} << ""
            << "";
        QTest::newRow("video") << "quillon://youtube-play?url=" + enc("https://youtu.be/abc?t=1&x=2")
                               << QStringList{"video|https://youtu.be/abc?t=1&x=2"} << ""
                               << "";
        // This differs from the station copy above in its text and in its shorter display time,
        // 2000 against 3000.
        QTest::newRow("video address copied")
            << "quillon://youtube-copy?url=" + enc("https://youtu.be/abc")
            << QStringList{"status|URL copied to clipboard|2000"} << "https://youtu.be/abc"
            << "";
        // With a null library the action ends silently, without claiming in a status message that
        // something was removed.
        QTest::newRow("removal without a library") << "quillon://youtube-remove?url=u" << QStringList{} << ""
                                                   << "";
        // An empty value counts the same as an absent one: no signal, no status message and
        // nothing opened.
        QTest::newRow("empty value") << "quillon://tunein?url=" << QStringList{} << ""
                                     << "";
        QTest::newRow("missing key") << "quillon://favorite?name=N" << QStringList{} << ""
                                     << "";
        QTest::newRow("empty query") << "quillon://musicbrainz?query=" << QStringList{} << ""
                                     << "";
        QTest::newRow("base address") << "quillon://browser/" << QStringList{} << ""
                                      << "";
        QTest::newRow("unknown action") << "quillon://launch?url=x" << QStringList{} << ""
                                        << "";
    }
    void actionLinks() {
        QFETCH(QString, link);
        QFETCH(QStringList, events);
        QFETCH(QString, clipboard);
        QFETCH(QString, opened);
        RecordingLauncher launcher;
        // The clipboard outlives a row, so it is reset each time; otherwise an address copied by
        // an earlier row could be mistaken for this row's result.
        QGuiApplication::clipboard()->setText("before");
        MediaBrowserWidget w(nullptr);
        QStringList* log = recordSignals(w);
        w.handleActionUrl(QUrl(link));
        // The log is compared right after the call, with no event loop in between, so an action
        // has to send its signals before handleActionUrl returns.
        QCOMPARE(*log, events);
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard.isEmpty() ? QString("before") : clipboard);
        if (opened.isEmpty()) {
            QVERIFY(launcher.opened.isEmpty());
        } else {
            QCOMPARE(launcher.opened.size(), 1);
            // The encoded bytes are compared because a readable form of the address could hide a
            // difference such as %28 against a bare parenthesis.
            QCOMPARE(QString::fromLatin1(launcher.opened.first().toEncoded()), opened);
        }
    }

    void removingASavedVideoTwice() {
        MediaLibrary library((TestEnvironment::makeDir("remove") + "/library.db").toStdString());
        QVERIFY(library.open());
        library.addStreamFavorite("https://youtu.be/abc", "A video", "YouTube", 0);
        // A stored favourite has an id above 0 and an unknown address gives 0. Without this check,
        // the test for 0 after the removal would also pass if nothing had been saved.
        QVERIFY(library.streamFavoriteByUrl("https://youtu.be/abc").id > 0);
        MediaBrowserWidget w(&library);
        QStringList* log = recordSignals(w);
        const QUrl link("quillon://youtube-remove?url=" + enc("https://youtu.be/abc"));
        w.handleActionUrl(link);
        QCOMPARE(library.streamFavoriteByUrl("https://youtu.be/abc").id, 0);
        QCOMPARE(*log, QStringList{"status|Removed from YouTube saved videos|2000"});
        // The page can still show a link to a video that is already gone. The second call finds
        // nothing to remove, so the log stays at its one line.
        w.handleActionUrl(link);
        QCOMPARE(log->size(), 1);
    }

    void downloadLinkReachesThePodcastSource() {
        RequestLog requests;
        LoopbackServer server(httpReply(&requests, 200, QByteArray(3000, 'a'), {{"Content-Type", "audio/mpeg"}}));
        MediaBrowserWidget w(nullptr);
        QStringList* log = recordSignals(w);
        // The spy is attached before the link is handled, so the end of the download cannot slip
        // past it.
        QSignalSpy done(w.podcasts(), &PodcastPlugin::episodeDownloaded);
        const QString url = server.url("/ep 1.mp3?a=1&b=2");
        w.handleActionUrl(QUrl("quillon://podcast-download?url=" + enc(url) + "&guid=&title=" + enc("Q&A = 1")));
        // The status message is there as soon as the call returns, before the download has
        // finished.
        QCOMPARE(*log, QStringList{"status|Downloading: Q&A = 1|3000"});
        // wait() succeeds only for a signal that arrives while it runs, so this relies on the
        // download finishing in the event loop and not inside handleActionUrl.
        QVERIFY(done.wait(10000));
        // Without a guid the episode is keyed by its address.
        QCOMPARE(done.first().at(0).toString(), url);
        QVERIFY(QFile::exists(done.first().at(1).toString()));
        // The address survives decoding and sending: the blank goes out as %20, while & and =
        // still separate the server's own parameters. The blank at the end of the expected text
        // marks the end of the request target, so nothing may follow b=2.
        QVERIFY(requests.last().startsWith("GET /ep%201.mp3?a=1&b=2 "));
    }
};

QLN_TEST_MAIN(MediaBrowserActionsTest)
#include "MediaBrowserActionsTest.moc"
