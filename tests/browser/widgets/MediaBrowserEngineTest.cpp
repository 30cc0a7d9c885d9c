// The media browser's station page in the web engine: paging, views, the
// filter, action links clicked in the page, navigations the page must not
// make, and station texts that try to become markup.
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "BrowserTestSupport.h"
#include "browser/PageSchemeHandler.h"
#include "browser/PodcastPlugin.h"
#include "browser/widgets/MediaBrowserPage.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "library/MediaLibrary.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/WebEngineTestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// Builds stations whose fields follow from the index, so that counts and order can be worked out
// by hand. Every third station from 0 on is "jazz", every fourth plays nothing, and the bitrate
// climbs from 32 and starts over after 300 stations. Station 7 becomes "Station 00007", "pop
// dance", "MP3", 39 kbps, "Artist 7 - Song".
QList<YpStation> generated(int count) {
    QList<YpStation> list;
    for (int i = 0; i < count; ++i) {
        YpStation s;
        s.name = QString("Station %1").arg(i, 5, 10, QChar('0'));
        // The address carries "&", "=" and "+" on purpose, since these are the characters that go
        // wrong when an address is packed into a link and unpacked again.
        s.url = QString("http://s%1.test:8000/live?a=1&b=2+3").arg(i);
        s.genre = i % 3 ? "pop dance" : "jazz";
        s.codec = i % 2 ? "MP3" : "AAC";
        s.bitrate = 32 + i % 300;
        s.nowPlaying = i % 4 ? QString("Artist %1 - Song").arg(i) : QString();
        list << s;
    }
    return list;
}

// Each text aims at a different place where a value may be pasted: a quoted string, an escape
// sequence, a line of script, the end of a script block, and attributes in single or double
// quotes. Any that succeeds leaves an element or sets window.pwned, which the tests can look for.
const QStringList kHostile{"Say \"hi\"",
                           "back\\slash",
                           "two\nlines",
                           "</script><script>window.pwned=1</script>",
                           "'><img src=x onerror=window.pwned=2>",
                           "\"><b id=made>bold</b>"};

// Elements and scripts that station, feed or favourite texts could have made.
const char kMadeByText[] =
    "document.querySelectorAll('img:not(.thumb), b#made, i, iframe, body script').length + "
    "(typeof window.pwned === 'undefined' ? 0 : 100)";

// Keeps one visible widget for the length of a test and reads the page back through script. The
// helpers look elements up afresh on each call, so they still hold after the page has been
// replaced, but they answer for whatever page is there at that moment. Call show() or loaded()
// before using them.
struct ShownBrowser {
    // The size is set before show() so that the page is laid out for a known window. The library
    // pointer is only passed on, so the caller must keep the library alive longer than this
    // struct.
    explicit ShownBrowser(MediaLibrary* library = nullptr) : w(library) {
        w.resize(900, 600);
        w.show();
    }
    // Shows the list and waits until the page has run its script.
    bool show(const QList<YpStation>& stations, const QString& title = "Stations") {
        w.showStationList(stations, title);
        // A finished load proves only that the document arrived. The count line has no text until
        // the page's script fills it in, so non-empty text there shows that the cards or rows can
        // be counted.
        return loaded() && js("document.getElementById('count').textContent.length > 0").toBool();
    }
    bool loaded() {
        // The wait comes first because script evaluated too early would answer for the page before
        // this one.
        if (!WebEngineTestSetup::waitForLoad(w.page())) return false;
        return js("document.readyState === 'complete'").toBool();
    }
    QVariant js(const QString& script) { return WebEngineTestSetup::evaluate(w.page(), script); }
    int cards() { return js("document.querySelectorAll('#card-grid .card').length").toInt(); }
    int rows() { return js("document.querySelectorAll('#list-body tr').length").toInt(); }
    QString text(const char* id) { return js(QString("document.getElementById('%1').textContent").arg(id)).toString(); }
    bool visible(const char* id) {
        // Reads the computed style, so hiding through a style sheet counts as well as hiding
        // through the element itself. It looks at this element alone: a hidden parent would not be
        // noticed.
        return js(QString("getComputedStyle(document.getElementById('%1')).display !== 'none'").arg(id)).toBool();
    }
    QString location() { return js("location.href").toString(); }

    MediaBrowserWidget w;
};

}  // namespace

// Each test builds its own widget or page, drives it with script and checks the result on both
// sides: what the page now holds, and which signals or outside addresses came out. Signals caused
// by a click are waited for, since they do not have to arrive before the script call returns.
class MediaBrowserEngineTest : public QObject {
    Q_OBJECT

private slots:
    void viewIsCreatedOnlyForAShownPage() {
        MediaBrowserWidget hidden(nullptr);
        // The list is handed over while the widget is hidden and must be kept until show(), which
        // creates the view and then loads it. Creating the view earlier would start the web engine
        // for users who never open this page.
        hidden.showStationList(generated(3), "x");
        QVERIFY(!hidden.pageView());
        hidden.show();
        QVERIFY(hidden.pageView());
        QVERIFY(WebEngineTestSetup::waitForLoad(hidden.page()));
    }

    void pagesOfEighty() {
        ShownBrowser b;
        // 170 stations make two full pages and a short one, 80 + 80 + 10, so the button is seen
        // with a full page left, with a partial page left and with nothing left.
        QVERIFY(b.show(generated(170)));
        QCOMPARE(b.cards(), 80);
        QCOMPARE(b.text("count"), "170 / 170 stations");
        QCOMPARE(b.text("load-more"), "Load more… (90 remaining)");
        b.js("document.getElementById('load-more').click()");
        QCOMPARE(b.cards(), 160);
        QCOMPARE(b.text("load-more"), "Load more… (10 remaining)");
        b.js("document.getElementById('load-more').click()");
        QCOMPARE(b.cards(), 170);
        QVERIFY(!b.visible("load-more"));
        // Bitrate first: the highest is on top.
        QCOMPARE(b.js("document.querySelector('.card .meta').textContent").toString(), "pop dance · 201 kbps");
        // A filter keystroke narrows the list.
        b.js(
            "const s = document.getElementById('search'); s.value = 'JAZZ'; "
            "s.dispatchEvent(new Event('input'));");
        // The indexes 0, 3, 6 up to 168 are jazz, which makes 57. The second number stays the size
        // of the whole list.
        QCOMPARE(b.text("count"), "57 / 170 stations");
        b.js(
            "const t = document.getElementById('search'); t.value = 'no such station'; "
            "t.dispatchEvent(new Event('input'));");
        QCOMPARE(b.text("count"), "0 / 170 stations");
        QVERIFY(b.visible("empty"));
    }

    void emptyList() {
        ShownBrowser b;
        // An empty list must still run the page's script to the end: show() waits for the count
        // line, which reads "0 / 0 stations" here and is not left blank.
        QVERIFY(b.show({}));
        QCOMPARE(b.text("count"), "0 / 0 stations");
        QVERIFY(b.visible("empty"));
        QVERIFY(!b.visible("load-more"));
    }

    void listViewStartsAsATable() {
        ShownBrowser b;
        // The view is chosen before the list is shown, so the choice has to travel into the
        // generated page. It is not switched afterwards.
        b.w.findChild<QComboBox*>("viewModeCombo")->setCurrentIndex(1);
        QVERIFY(b.show(generated(100)));
        QVERIFY(b.visible("list-wrap"));
        QVERIFY(!b.visible("card-grid"));
        QCOMPARE(b.rows(), 80);
        // Only the view in use is filled. Cards built behind the table would double the work for
        // each page of 80.
        QCOMPARE(b.cards(), 0);
        // The page's own button switches locally.
        b.js("document.getElementById('view-btn').click()");
        QCOMPARE(b.cards(), 80);
        // The button names the view it would switch to, so it offers the list while cards are on
        // screen.
        QCOMPARE(b.text("view-btn"), "≡ List");
        // The switch stays inside the page and does not write back to the window's combo box,
        // which keeps the table chosen for the next list.
        QCOMPARE(b.w.findChild<QComboBox*>("viewModeCombo")->currentIndex(), 1);
    }

    void clicksInThePageReachTheWindow() {
        ShownBrowser b;
        QList<YpStation> list = generated(1);
        // A space and a letter outside ASCII join "&", "=" and "+". The signal must carry the very
        // same string, so encoding and decoding on the way have to cancel out exactly.
        list[0].url = "http://h.test:8000/s?a=1&b=2+3 é=x";
        // The generated station 0 plays nothing, so a song is set here to give the search button
        // something to look for.
        list[0].nowPlaying = "Björk – Jóga";
        QVERIFY(b.show(list));
        // Remembered so that the end of the test can show that none of the action links replaced
        // the page.
        const QString page = b.location();
        QSignalSpy tuneIn(&b.w, &MediaBrowserWidget::tuneInRequested);
        QSignalSpy favorite(&b.w, &MediaBrowserWidget::addFavoriteRequested);
        b.js("document.querySelector('.btn-tune').click()");
        QVERIFY(waitForCount(tuneIn, 1));
        QCOMPARE(tuneIn.first().first().toString(), list[0].url);
        b.js("document.querySelector('.btn-fav').click()");
        QVERIFY(waitForCount(favorite, 1));
        // Address, name and genre arrive in this order. Comparing the whole argument list also
        // catches a value that is swapped or missing.
        QCOMPARE(favorite.first(), (QVariantList{list[0].url, list[0].name, list[0].genre}));
        // Created before the click so that it is in place when the address is handed to the
        // desktop.
        RecordingLauncher launcher;
        b.js("document.querySelector('.btn-mb').click()");
        QVERIFY(waitUntil([&] { return !launcher.opened.isEmpty(); }));
        // The encoded form is compared because the decoded one would hide a mistake: the spaces
        // must be %20, and the letters and the dash must be UTF-8 bytes in percent form.
        QCOMPARE(launcher.opened.first().toEncoded(),
                 "https://musicbrainz.org/search?query=Bj%C3%B6rk%20%E2%80%93%20J%C3%B3ga&type=recording");

        // The context menu opens inside the window near its corner and tunes in.
        b.js(
            "const c = document.querySelector('.card'); c.dispatchEvent(new MouseEvent('contextmenu', "
            "{bubbles: true, cancelable: true, clientX: innerWidth - 2, clientY: innerHeight - 2}));");
        // The click lies 2 pixels from the corner, so a menu opening down and to the right would
        // hang over the edge. The page has to push it back until 8 pixels are left on both sides.
        const QVariantList box = b.js("const r = document.getElementById('ctx-menu').getBoundingClientRect(); "
                                      "[r.right, r.bottom, innerWidth, innerHeight]")
                                     .toList();
        QCOMPARE(box.size(), 4);
        QVERIFY(box[0].toDouble() <= box[2].toDouble() - 8 && box[1].toDouble() <= box[3].toDouble() - 8);
        b.js("document.querySelector('.ctx-item[data-action=tunein]').click()");
        // The count is 2 because the spy still holds the click on the card's own button.
        QVERIFY(waitForCount(tuneIn, 2));
        QCOMPARE(tuneIn.last().first().toString(), list[0].url);
        QVERIFY(!b.visible("ctx-menu"));
        QCOMPARE(b.location(), page);
    }

    // Only link clicks to the web leave, and only for the desktop's browser;
    // nothing replaces the generated page.
    void navigationsThePageMustNotMake_data() {
        // Each row is a script run in a finished page, with the address that may reach the
        // desktop's browser. An empty address means that nothing may be opened. The rows cover a
        // link click, script changing the location, and frames.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https link clicked")
            << "const a = document.createElement('a'); a.href = 'https://example.org/x';"
               "document.body.appendChild(a); a.click();"
            << "https://example.org/x";
        QTest::newRow("file") << "location.href = 'file:///etc/passwd';"
                              << "";
        QTest::newRow("data") << "location.href = 'data:text/html,<b>x</b>';"
                              << "";
        QTest::newRow("frame to the web")
            << "const f = document.createElement('iframe'); f.src = 'https://example.org/f';"
               "document.body.appendChild(f);"
            << "";
        QTest::newRow("frame to a file") << "const g = document.createElement('iframe'); g.src = 'file:///etc/hosts';"
                                            "document.body.appendChild(g);"
                                         << "";
        // Even an address of the program's own scheme is refused when the page itself asks for it,
        // so a page cannot move on to another one by guessing its number.
        QTest::newRow("another page of ours") << "location.href = 'quillon://browser/page/999';"
                                              << "";
    }
    void navigationsThePageMustNotMake() {
        QFETCH(QString, script);
        QFETCH(QString, opened);
        ShownBrowser b;
        QVERIFY(b.show(generated(2)));
        // The location is taken before the script runs and compared after the wait. The count line
        // is checked as well, because the address alone would not show that the content is still
        // the generated page.
        const QString page = b.location();
        RecordingLauncher launcher;
        b.js(script);
        // A refused navigation ends in a failed load; give it the time.
        QSignalSpy loads(b.w.page(), &QWebEnginePage::loadFinished);
        // The result is ignored on purpose: some rows may end without any load signal, and for
        // them this is just a pause of at most 1.5 seconds.
        loads.wait(1500);
        QCOMPARE(b.location(), page);
        QCOMPARE(b.text("count"), "2 / 2 stations");
        // A frame counts as empty when its document is out of reach, has no body or has an empty
        // body. Reading a frame of another origin may throw, which the catch accepts. Without
        // frames the check holds by itself, so it can run for every row.
        QCOMPARE(b.js("Array.from(document.querySelectorAll('iframe')).every(f => { try { "
                      "return !f.contentDocument || f.contentDocument.body === null || "
                      "f.contentDocument.body.innerHTML === ''; } catch (e) { return true; } })")
                     .toBool(),
                 true);
        if (opened.isEmpty()) {
            QVERIFY(launcher.opened.isEmpty());
        } else {
            QCOMPARE(launcher.opened, QList<QUrl>{QUrl(opened)});
        }
    }

    void hostileStationTextsStayText() {
        const QStringList names{"Say \"hi\"",
                                "back\\slash",
                                "two\nlines",
                                "</script><script>window.pwned=1</script>",
                                "'><img src=x onerror=window.pwned=2>",
                                "\"><b id=made>bold</b>"};
        QList<YpStation> list;
        // The texts are shifted by one and two places, so each of them appears once as name, once
        // as genre and once as the playing song. For i = 5 the name is the sixth text, the genre
        // the first and the song the second.
        for (int i = 0; i < names.size(); ++i) {
            YpStation s;
            s.name = names[i];
            s.genre = names[(i + 1) % names.size()];
            s.nowPlaying = names[(i + 2) % names.size()];
            s.url = "http://h.test/" + QString::number(i) + "?x=\"'<>";
            s.codec = "<i>MP3</i>";
            // Falling bitrates, 100 down to 95, keep the stations in the order of the list,
            // because the page sorts the highest first. The cells can then be compared with the
            // names directly.
            s.bitrate = 100 - i;
            list << s;
        }
        // Cards and table are built by different parts of the page, so both need the same check.
        for (int view : {0, 1}) {
            ShownBrowser b;
            b.w.findChild<QComboBox*>("viewModeCombo")->setCurrentIndex(view);
            QVERIFY(b.show(list, "<img src=x onerror=window.pwned=3>"));
            QCOMPARE(b.text("count"), "6 / 6 stations");
            const QString nameCells = view == 0 ? "#card-grid .name" : "#list-body tr td:first-child";
            QCOMPARE(b.js(QString("Array.from(document.querySelectorAll('%1')).map(e => e.textContent)").arg(nameCells))
                         .toStringList(),
                     names);
            // The table repeats the name as a tooltip. That is an attribute, where a quote does
            // the harm that "<" does in text, so it is compared separately.
            if (view == 1) {
                QCOMPARE(b.js("Array.from(document.querySelectorAll('#list-body tr td:first-child'))"
                              ".map(e => e.title)")
                             .toStringList(),
                         names);
            }
            // The one element found is the page's own script. Any more would have come out of a
            // station's text.
            QCOMPARE(b.js("document.querySelectorAll('img, b#made, i, script').length").toInt(), 1);
            QCOMPARE(b.js("typeof window.pwned").toString(), "undefined");
            QCOMPARE(b.js("document.title").toString(), "<img src=x onerror=window.pwned=3>");
        }
    }

    void twelveThousandStations() {
        ShownBrowser b;
        QList<YpStation> list = generated(12000);
        for (YpStation& s : list) {
            s.name += " - the long name a real directory gives a station";
            s.genre = "pop dance electronic house techno trance ambient";
        }
        // More than 2 MB matters because QWebEnginePage::setHtml cannot show content above that
        // size. 2 * 1024 * 1024 bytes over 12000 stations is about 175 bytes each, which the long
        // name and genre help to reach.
        QVERIFY(b.w.buildStationPage(list, "x").toUtf8().size() > 2 * 1024 * 1024);
        QVERIFY(b.show(list));
        QCOMPARE(b.text("count"), "12000 / 12000 stations");
        // All 12000 stations are in the page, but only the first 80 become elements. That keeps a
        // list of this size quick to show.
        QCOMPARE(b.cards(), 80);
    }
    // "&" and "=" in an episode's title and address reach the queue and the
    // download intact through real clicks.
    void showPageClicks() {
        // Declared before the server, which writes to it through a pointer, so that it is
        // destroyed after the server.
        RequestLog requests;
        LoopbackServer server(httpReply(&requests, 200, QByteArray(2000, 'a'), {{"Content-Type", "audio/mpeg"}}));
        ShownBrowser b;
        PodcastShow show;
        show.feedUrl = show.title = "http://f.test/feed";
        PodcastEpisode ep;
        ep.title = "Q&A = fun + more";
        ep.enclosureUrl = server.url("/ep 1.mp3?a=1&b=2");
        ep.guid = "tag:x,2024:1&2";
        // Just over a minute, so the display needs both a minute part and a zero in front of the
        // seconds: "1:01".
        ep.durationSecs = 61;
        show.episodes = {ep};
        b.w.showPodcastShow(show);
        QVERIFY(b.loaded());
        QCOMPARE(b.js("document.querySelector('.ep-dur').textContent").toString(), "1:01");
        QSignalSpy queue(&b.w, &MediaBrowserWidget::addToQueueRequested);
        QSignalSpy stream(&b.w, &MediaBrowserWidget::tuneInRequested);
        // The spies are connected before the clicks. A download from the local server can finish
        // quickly, and a signal sent before the spy exists would be lost.
        QSignalSpy done(b.w.podcasts(), &PodcastPlugin::episodeDownloaded);
        b.js("document.querySelector('.btn-queue').click()");
        QVERIFY(waitForCount(queue, 1));
        QCOMPARE(queue.first(), (QVariantList{ep.enclosureUrl, ep.title}));
        b.js("document.querySelector('.btn-stream').click()");
        QVERIFY(waitForCount(stream, 1));
        QCOMPARE(stream.first().first().toString(), ep.enclosureUrl);
        QSignalSpy failed(b.w.podcasts(), &PodcastPlugin::feedFetchError);
        b.js("document.querySelector('.btn-dl').click()");
        // A failed download says why; neither signal means the click never arrived.
        QVERIFY(waitUntil([&] { return !done.isEmpty() || !failed.isEmpty(); }, 10000));
        // value() gives an empty default when there is no failure, so the message can be put
        // together in either case.
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(1).toString()));
        QCOMPARE(done.first().first().toString(), ep.guid);
        // The space in the path is sent as %20 while "&" and "=" stay as they are. The blank at
        // the end of the text marks the end of the address in the request line, so nothing may
        // follow "b=2".
        QVERIFY(requests.last().startsWith("GET /ep%201.mp3?a=1&b=2 "));
    }

    // Feed and favourite texts that try to become markup stay text.
    void hostileFeedAndFavouriteTexts() {
        // Declared before the browser, which gets only a plain pointer, so that the library is
        // destroyed last.
        auto library =
            std::make_unique<MediaLibrary>((TestEnvironment::makeDir("hostile") + "/library.db").toStdString());
        QVERIFY(library->open());
        for (int i = 0; i < kHostile.size(); ++i) {
            library->addStreamFavorite(
                ("https://youtu.be/" + QString("%1").arg(i, 11, 10, QChar('x')) + "?q=" + kHostile[i]).toStdString(),
                kHostile[i].toStdString(), "YouTube", 0);
        }
        ShownBrowser b(library.get());
        PodcastShow show;
        show.feedUrl = "http://f.test/feed";
        show.title = kHostile[3];
        show.author = kHostile[4];
        show.description = kHostile[5];
        for (const QString& text : kHostile) {
            PodcastEpisode ep;
            ep.title = text;
            ep.description = text;
            ep.pubDate = text;
            ep.enclosureUrl = "http://e.test/" + text;
            show.episodes << ep;
        }
        b.w.showPodcastShow(show);
        QVERIFY(b.loaded());
        QCOMPARE(b.js("Array.from(document.querySelectorAll('.ep-name')).map(e => e.textContent)").toStringList(),
                 kHostile);
        // Zero means no stray element and no script that ran. Elements add 1 each and a set
        // window.pwned adds 100, so a failing number tells which of the two happened.
        QCOMPARE(b.js(kMadeByText).toInt(), 0);
        QCOMPARE(b.js("document.querySelector('.show-author').textContent").toString(), "by " + kHostile[4]);
        auto* title = b.w.findChild<QLabel*>("titleLabel");
        QCOMPARE(title->text(), kHostile[3]);
        // A QLabel left on automatic format would show text that looks like HTML as rich text, so
        // the window's own title needs the plain format as much as the page needs its escaping.
        QCOMPARE(title->textFormat(), Qt::PlainText);

        b.w.showSavedVideos();
        QVERIFY(b.loaded());
        // Both sides are sorted because the order of the cards is not the point here. Script and
        // QStringList both compare by UTF-16 code unit, so they agree on the order.
        QCOMPARE(
            b.js("Array.from(document.querySelectorAll('.card .title')).map(e => e.textContent).sort()").toStringList(),
            [] {
                QStringList sorted = kHostile;
                sorted.sort();
                return sorted;
            }());
        QCOMPARE(b.js(kMadeByText).toInt(), 0);
        // Takes out the refused thumbnail requests this page caused, so that they are not left for
        // the next test that reads the shared list.
        WebEngineTestSetup::interceptor()->takeRefused();
    }

    // The thumbnails point at the video service's image host: refused, and
    // nothing else tried to leave. A removal link refreshes page and count.
    void savedVideosPage() {
        auto library =
            std::make_unique<MediaLibrary>((TestEnvironment::makeDir("videos") + "/library.db").toStdString());
        QVERIFY(library->open());
        library->addStreamFavorite("https://www.youtube.com/watch?v=dQw4w9WgXcQ", "One", "YouTube", 0);
        library->addStreamFavorite("https://youtu.be/AAAAAAAAAAA", "Two", "YouTube", 0);
        library->addStreamFavorite("https://example.test/pl", "List", "YouTube-Playlist", 0);
        ShownBrowser b(library.get());
        // Starts from an empty list, because the interceptor is shared by all tests and the hosts
        // are checked one by one below.
        WebEngineTestSetup::interceptor()->takeRefused();
        b.w.showSavedVideos();
        QVERIFY(b.loaded());
        // The playlist is saved too but is not counted, since this page shows single videos only.
        QCOMPARE(b.text("hdr-count"), "2 saved videos");
        // One thumbnail is expected for each video. The requests may still be under way when the
        // load is reported, so they are waited for.
        QVERIFY(waitUntil([] { return WebEngineTestSetup::interceptor()->refused().size() >= 2; }, 10000));
        QSignalSpy video(&b.w, &MediaBrowserWidget::openVideoRequested);
        b.js("document.querySelector('.btn-play').click()");
        QVERIFY(waitForCount(video, 1));
        QSignalSpy loads(b.w.page(), &QWebEnginePage::loadFinished);
        b.js("document.querySelector('.btn-rm').click()");
        // Polled, because the removal loads a new page and the old text can still be read for a
        // moment. One entry also takes the singular.
        QVERIFY(waitUntil([&] { return b.text("hdr-count") == "1 saved video"; }, 10000));
        // The tree counts saved entries of every kind: the remaining video and the playlist make
        // 2, while the page's header says 1.
        QCOMPARE(b.w.findChild<QTreeWidget*>("navTree")
                     ->findItems("Saved Videos (2)", Qt::MatchExactly | Qt::MatchRecursive)
                     .size(),
                 1);
        const QList<QUrl> refused = WebEngineTestSetup::interceptor()->takeRefused();
        // At least two, not exactly two: the page loaded after the removal may ask for the
        // remaining picture again.
        QVERIFY(refused.size() >= 2);
        for (const QUrl& url : refused) QCOMPARE(url.host(), "i.ytimg.com");
    }

    // Markup that slipped past its escaping does nothing: each page carries a
    // policy that lets only its own script run.
    void pagesRunOnlyTheirOwnScript() {
        // Never shown. It only produces the HTML, which is then changed by hand to stand for a
        // text that was not escaped.
        MediaBrowserWidget builder(nullptr);
        QString html = builder.buildStationPage(generated(3), "Stations");
        html.replace("</title>", "</title><script>window.pwned = 1;</script>");
        // Adds the two other ways to run script, an error handler that fires by itself and a click
        // handler that has to be triggered, next to the script block put in the head.
        html.replace("<body>",
                     "<body><img src=x onerror=\"window.pwned = 2\"><p id=trap onclick=\"window.pwned = 3\">");
        QWebEnginePage page;
        PageSchemeHandler* handler = PageSchemeHandler::forProfile(page.profile());
        page.load(handler->publish(html.toUtf8()));
        QVERIFY(WebEngineTestSetup::waitForLoad(&page));
        // Three cards prove that the page's own script did run. Without this check, a policy that
        // blocked everything would pass too.
        QCOMPARE(WebEngineTestSetup::evaluate(&page, "document.querySelectorAll('#card-grid .card').length").toInt(),
                 3);
        WebEngineTestSetup::evaluate(&page, "document.getElementById('trap').click()");
        QCOMPARE(WebEngineTestSetup::evaluate(&page, "typeof window.pwned").toString(), "undefined");
    }

    // A page of the program's scheme reads nothing from the disk, even
    // without a policy of its own.
    void pagesCannotReadLocalFiles() {
        // A real picture that can be decoded, so that a width of 0 can only come from the refusal
        // and not from a missing or broken file.
        const QString picture = TestEnvironment::makeDir("local") + "/pic.png";
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(picture));
        QWebEnginePage page;
        PageSchemeHandler* handler = PageSchemeHandler::forProfile(page.profile());
        page.load(handler->publish(QString("<!DOCTYPE html><html><body><img id=pic src='%1'></body></html>")
                                       .arg(QUrl::fromLocalFile(picture).toString())
                                       .toUtf8()));
        QVERIFY(WebEngineTestSetup::waitForLoad(&page));
        // The width would be 4 if the file had been read.
        QCOMPARE(WebEngineTestSetup::evaluate(&page, "document.getElementById('pic').naturalWidth").toInt(), 0);
    }

    void fiveThousandEpisodes() {
        ShownBrowser b;
        PodcastShow show;
        show.feedUrl = show.title = "http://f.test/big";
        // Unlike the station page, this one writes a row for each episode. The descriptions alone
        // make 5000 * 400 = 2,000,000 bytes, and titles and addresses carry the page past 2 MB.
        for (int i = 0; i < 5000; ++i) {
            PodcastEpisode ep;
            ep.title = QString("Episode %1 of a long running show").arg(i);
            ep.description = QString(400, 'd');
            ep.enclosureUrl = QString("http://e.test/episodes/%1/audio-file-with-a-long-name.mp3").arg(i);
            ep.guid = ep.enclosureUrl;
            ep.pubDate = "Mon, 02 Jan 2024 10:00:00 GMT";
            ep.durationSecs = i;
            show.episodes << ep;
        }
        QVERIFY(b.w.buildShowPage(show).toUtf8().size() > 2 * 1024 * 1024);
        b.w.showPodcastShow(show);
        QVERIFY(b.loaded());
        QCOMPARE(b.js("document.querySelectorAll('tbody tr').length").toInt(), 5000);
        // Held back while the page arrives, laid out once it is complete.
        QVERIFY(b.js("document.querySelector('tbody tr:last-child').offsetHeight").toInt() > 0);
    }
};

QLN_WEBENGINE_TEST_MAIN(MediaBrowserEngineTest)
#include "MediaBrowserEngineTest.moc"
