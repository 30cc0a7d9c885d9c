/*
 * Drives the podcast plugin against loopback HTTP servers and checks what comes out: its signals,
 * the saved feed list and the files in the download folder. The usual path is to prepare the list
 * or a server, construct the plugin, attach spies, call subscribe() or downloadEpisode(), then
 * wait in the event loop for a signal. Feed and episode failures arrive through the same signal,
 * feedFetchError, whose first argument is the feed address or the episode guid. The tests share
 * one feed list and one download folder on disk, so init() clears both before each test and data
 * row.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include <atomic>

#include "BrowserTestSupport.h"
#include "browser/EpisodeDownload.h"
#include "browser/PodcastPlugin.h"
#include "platform/AppPaths.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestCertificates.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using namespace qln;
using namespace qln::test;

namespace {

// The tests write and read this file behind the plugin's back, so the name has to stay equal to
// the one the plugin uses.
QString feedsFile() {
    return AppPaths::file("podcast_feeds.json");
}
QString podcastsDir() {
    return AppPaths::file("Podcasts");
}

// A file that cannot be opened gives a marker text instead of no bytes, so a comparison tells a
// missing file from an empty one.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// QVERIFY returns from the function it stands in, so this helper must return void. A failure marks
// the test as failed, but the caller still runs on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Builds a feed with one item, or with none when no enclosure address is given. Title and address
// go in without XML escaping, so an address with an ampersand would make the feed malformed. The
// length of 10 is not the size of the audio served.
QByteArray feedBody(const QString& title, const QString& enclosureUrl = QString()) {
    QByteArray items;
    if (!enclosureUrl.isEmpty())
        items = "<item><title>Ep. 12: Héllo</title><guid>g1</guid><enclosure url=\"" + enclosureUrl.toUtf8() +
                "\" type=\"audio/ogg\" length=\"10\"/></item>";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"><channel><title>" + title.toUtf8() +
           "</title>" + items + "</channel></rss>";
}

QStringList titlesOf(const QList<PodcastShow>& shows) {
    QStringList titles;
    for (const PodcastShow& s : shows) titles << s.title;
    return titles;
}

// Hidden files are listed too, so a leftover temporary file with a leading dot is counted.
// Subfolders are left out, and a folder that does not exist gives an empty list.
QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// One episode to download, as the page action builds it.
PodcastEpisode episode(const QString& url, const QString& guid = "g1", const QString& title = "Ep. 12: Héllo") {
    // The default guid and title repeat the item that feedBody() writes, so a download made from
    // this episode can be compared with the one the plugin read from the feed.
    PodcastEpisode e;
    e.guid = guid;
    e.title = title;
    e.enclosureUrl = url;
    return e;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// rows for the slot of the same name, which then runs once for each row.
class PodcastPluginTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void answersAsAPodcastSource();
    void subscribeSavesAndFetches();
    void feedListRoundTrip();
    void unsubscribeDuringAFetchReportsIt();
    void brokenFeedList_data();
    void brokenFeedList();
    void unwritableFeedListIsLogged();
    void feedFailures_data();
    void feedFailures();
    void downloadSavesEpisodeOnce();
    void downloadLimits_data();
    void downloadLimits();
    void onlySuccessMakesAnEpisode_data();
    void onlySuccessMakesAnEpisode();
    void errorPageIsNeverHeld_data();
    void errorPageIsNeverHeld();
    void failedFetchesShowNoSecrets();
    void equalTitlesGetTheirOwnFiles();
    void anotherEpisodesFileIsKept();
};

// Runs once before the tests. The https row of feedFailures() needs the test CA to be accepted, or
// the fetch would stop at the certificate and never see the redirect. A failure here keeps the
// other tests from running.
void PodcastPluginTest::initTestCase() {
    QVERIFY(trustTestCa());
}

// Runs before each test and each data row. It has to come before a plugin is constructed, because
// the constructor reads the saved list.
void PodcastPluginTest::init() {
    QFile::remove(feedsFile());
    QFile::remove(feedsFile() + ".broken");
    // QFile::remove() does not delete a folder, and unwritableFeedListIsLogged() leaves one at the
    // path of the file.
    QDir(feedsFile()).removeRecursively();
    QDir(podcastsDir()).removeRecursively();
}

void PodcastPluginTest::answersAsAPodcastSource() {
    PodcastPlugin source(nullptr);
    QCOMPARE(source.pluginId(), QString("builtin.podcast"));
    QCOMPARE(source.name(), QString("Podcasts"));
    QCOMPARE(source.description(), QString("Subscribe to RSS podcast feeds and download episodes"));
    QCOMPARE(source.kind(), 1);
    QCOMPARE(source.version(), QString("1.0"));
    QVERIFY(!source.isBusy());
    QVERIFY(source.stations().isEmpty());
    QVERIFY(source.shows().isEmpty());
    // init() removed this folder, so finding it here shows that constructing the plugin is enough
    // to create it.
    QVERIFY(QDir(podcastsDir()).exists());
    QCOMPARE(source.downloadsFolder(), podcastsDir());
    // Asking for an address that is not subscribed gives a default show, not a failure.
    QVERIFY(source.show("nothing").feedUrl.isEmpty());
}

void PodcastPluginTest::subscribeSavesAndFetches() {
    RequestLog log;
    // Declared before the plugin here and in the other tests: locals are destroyed in reverse
    // order, so the server outlives the plugin that talks to it.
    LoopbackServer server(httpReply(&log, 200, feedBody("My Show")));
    server.setConcurrent(true);
    PodcastPlugin source(nullptr);
    QSignalSpy updated(&source, &MediaBrowserPlugin::showsUpdated);
    const QString url = server.url("/feed");
    source.subscribe(url);
    // No event loop has run since subscribe() was called, so the signal, the new show and the
    // saved file must all be there when it returns. Only the fetch finishes later.
    QCOMPARE(updated.count(), 1);
    QCOMPARE(titlesOf(source.shows()), QStringList{url});  // until the feed is read
    QCOMPARE(readFile(feedsFile()), QByteArray("[\"" + url.toUtf8() + "\"]"));
    // The first update came from subscribing, the second comes when the feed has been read and the
    // title replaced.
    QVERIFY(waitForCount(updated, 2, 10000));
    QCOMPARE(source.show(url).title, QString("My Show"));
    const QByteArray head = log.last();
    QCOMPARE(headerValue(head, "User-Agent"),
             QByteArray("Quillon/0.1 (Podcast Browser; contact: support@quillon.invalid)"));
    QCOMPARE(headerValue(head, "Accept"), QByteArray("application/rss+xml, application/xml, text/xml, */*"));

    // The same address again changes nothing; another letter case is another feed.
    source.subscribe(url);
    // Gives an unwanted second fetch time to show up before the counts are compared. Without the
    // pause the check would pass too early.
    QTest::qWait(100);
    QCOMPARE(updated.count(), 2);
    QCOMPARE(server.connectionCount(), 1);
    source.subscribe(server.url("/Feed"));
    QCOMPARE(source.shows().size(), 2);
    QVERIFY(waitUntil([&] { return server.connectionCount() == 2; }));
}

void PodcastPluginTest::feedListRoundTrip() {
    RequestLog log;
    LoopbackServer server(httpReply(&log, 200, feedBody("Read")));
    server.setConcurrent(true);
    const QString a = server.url("/a"), b = server.url("/b");
    // Five entries go in: a, an empty string, a number, b and a again. Three shows come out,
    // because the two entries that are no address are dropped while the repeated address is kept.
    writeFile(feedsFile(), "[\"" + a.toUtf8() + "\", \"\", 7, \"" + b.toUtf8() + "\", \"" + a.toUtf8() + "\"]");
    PodcastPlugin source(nullptr);
    QSignalSpy updated(&source, &MediaBrowserPlugin::showsUpdated);
    QCOMPARE(source.shows().size(), 3);
    // Two updates for three shows, one for each different address. The short wait that follows
    // would let a third one appear.
    QVERIFY(waitForCount(updated, 2, 10000));
    QTest::qWait(100);
    // The repeated address is fetched once and only its first show is updated.
    // Requests are counted, not connections: the network stack may open a
    // spare connection to the host on a busy machine and never use it.
    QStringList requests;
    for (const QByteArray& head : log.heads())
        if (!head.isEmpty()) requests << QString::fromLatin1(head.left(head.indexOf(" HTTP/")));
    // The two fetches run independently and may arrive in either order, so the request lines are
    // sorted before they are compared.
    requests.sort();
    QCOMPARE(requests, (QStringList{"GET /a", "GET /b"}));
    // The second show for the same address was not updated, so it still carries the address as its
    // title.
    QCOMPARE(titlesOf(source.shows()), (QStringList{"Read", "Read", a}));

    source.unsubscribe(b);
    // Saving writes the list held in memory, so the dropped entries are gone from the file while
    // both copies of the repeated address remain.
    QCOMPARE(readFile(feedsFile()), QByteArray("[\"" + a.toUtf8() + "\",\"" + a.toUtf8() + "\"]"));
    PodcastPlugin reread(nullptr);
    QCOMPARE(reread.shows().size(), 2);
    // One call removes each show with this address: two go, and the list is saved as an empty
    // array.
    source.unsubscribe(a);
    QCOMPARE(readFile(feedsFile()), QByteArray("[]"));
    QVERIFY(source.shows().isEmpty());
}

void PodcastPluginTest::unsubscribeDuringAFetchReportsIt() {
    LoopbackServer server(silentServer());
    PodcastPlugin source(nullptr);
    // One list takes both signals because their order matters, which two separate spies could not
    // show.
    QStringList events;
    connect(&source, &MediaBrowserPlugin::feedFetchError, this,
            [&](const QString& feed, const QString&) { events << "error " + feed; });
    // The number of shows is read while the signal is being delivered, so each entry records the
    // state that a listener sees at that moment.
    connect(&source, &MediaBrowserPlugin::showsUpdated, this,
            [&] { events << QString("updated %1").arg(source.shows().size()); });
    const QString url = server.url("/slow");
    source.subscribe(url);
    // The fetch must have reached the server before unsubscribing, otherwise the test would not
    // cover a request under way.
    QVERIFY(waitUntil([&] { return server.connectionCount() == 1; }));
    source.unsubscribe(url);
    // The ended fetch is reported while the feed is being removed, before the update that
    // announces the shorter list. Nothing waits here, so all three events must have come by the
    // time unsubscribe() returns.
    QCOMPARE(events, (QStringList{"updated 1", "error " + url, "updated 0"}));
    QCOMPARE(readFile(feedsFile()), QByteArray("[]"));
    // Unsubscribing what is not there still reports and writes.
    source.unsubscribe("http://127.0.0.1:1/none");
    QCOMPARE(events.last(), QString("updated 0"));
}

// One row cannot be parsed as JSON at all, the other is valid JSON with an object where the array
// belongs.
void PodcastPluginTest::brokenFeedList_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not json") << QByteArray("http://a.test/feed\nhttp://b.test/feed\n");
    QTest::newRow("not an array") << QByteArray("{\"feeds\": [\"http://a.test/feed\"]}");
}

void PodcastPluginTest::brokenFeedList() {
    QFETCH(QByteArray, content);
    writeFile(feedsFile(), content);
    // Capturing has to start before the plugin is constructed, since the list is read and the
    // problem logged in the constructor.
    StderrCapture log;
    PodcastPlugin source(nullptr);
    QVERIFY(source.shows().isEmpty());
    QVERIFY(log.text().contains("[PodcastPlugin]"));
    // The user's list survives the next save in its copy.
    QCOMPARE(readFile(feedsFile() + ".broken"), content);
}

void PodcastPluginTest::unwritableFeedListIsLogged() {
    // A folder at this path makes opening the file for writing fail whatever rights the user has,
    // which changed permissions would not do for an administrator.
    QVERIFY(QDir().mkpath(feedsFile()));  // a folder where the file belongs
    LoopbackServer server(httpReply(nullptr, 200, feedBody("Kept")));
    PodcastPlugin source(nullptr);
    // Capturing starts only after construction, so the text holds what subscribing logs and not
    // what reading the list logged.
    StderrCapture log;
    source.subscribe(server.url("/feed"));
    const QString text = log.text();
    QVERIFY2(text.contains("[PodcastPlugin] cannot write") && text.contains("podcast_feeds.json"), qPrintable(text));
    QCOMPARE(source.shows().size(), 1);  // kept in memory
}

void PodcastPluginTest::feedFailures_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");  // empty: the feed is read
    // kind: 0 not found, 1 refused, 2 empty body, 3 exactly 10 MiB, 4 one byte more,
    // 5 stops mid-body, 6 never answers, 7 https redirected to http, 8 local file,
    // 9 ftp, 10 not XML, 11 redirected to a local file
    QTest::newRow("not found") << 0 << "server replied";
    QTest::newRow("refused") << 1 << "refused";
    QTest::newRow("empty body") << 2 << "Empty response from server";
    QTest::newRow("exactly 10 MiB") << 3 << "";
    QTest::newRow("one byte more") << 4 << "Feed response too large (>10 MB), skipping";
    QTest::newRow("stops mid-body") << 5 << "closed";
    QTest::newRow("never answers") << 6 << "No answer from the server";
    QTest::newRow("https redirected to http") << 7 << "insecure";
    QTest::newRow("local file") << 8 << "Only http and https";
    QTest::newRow("ftp") << 9 << "Only http and https";
    // A body that is not XML raises no error: the feed counts as read, and the address does not
    // stay as the title.
    QTest::newRow("not xml") << 10 << "";
    QTest::newRow("redirected to a local file") << 11 << "Unknown protocol";
}

void PodcastPluginTest::feedFailures() {
    QFETCH(int, kind);
    QFETCH(QString, message);
    // Pads a small feed to the exact limit with an XML comment, which leaves its meaning
    // unchanged. The 7 is the comment's own markup, 4 bytes to open and 3 to close. The feed is
    // 100 bytes, so with a limit of 10485760 the filler is 10485653 bytes, and 100 + 4 + 10485653
    // + 3 gives the limit again.
    const QByteArray tenMiB = [] {
        QByteArray body = feedBody("Big");
        body.insert(body.indexOf("<channel>"),
                    "<!--" + QByteArray(PodcastPlugin::kMaxFeedBytes - body.size() - 7, 'x') + "-->");
        return body;
    }();
    QCOMPARE(tenMiB.size(), PodcastPlugin::kMaxFeedBytes);
    // The target of the redirect from https to http. It must not be contacted in any row, which
    // the last check of the test confirms.
    LoopbackServer plain(httpReply(nullptr, 200, "unused"));
    std::unique_ptr<LoopbackServer> server;
    QString url;
    switch (kind) {
        case 0:
            server = std::make_unique<LoopbackServer>(httpReply(nullptr, 404, "gone"));
            break;
        case 1:
            url = QString("http://127.0.0.1:%1/feed").arg(refusedPort());
            break;
        case 2:
            server = std::make_unique<LoopbackServer>(httpReply(nullptr, 200, ""));
            break;
        case 3:
            server = std::make_unique<LoopbackServer>(httpReply(nullptr, 200, tenMiB));
            break;
        case 4:
            // A space after the closing tag is still valid XML, so the size alone can be the
            // reason to reject this body.
            server = std::make_unique<LoopbackServer>(httpReply(nullptr, 200, tenMiB + " "));
            break;
        case 5:
            server = std::make_unique<LoopbackServer>(cutOffBody(5000, 100));
            break;
        case 6:
            server = std::make_unique<LoopbackServer>(silentServer());
            break;
        case 7:
            server = std::make_unique<LoopbackServer>(
                httpReply(nullptr, 302, "", {{"Location", plain.url("/feed").toUtf8()}}),
                TestCertificates::instance().localhost);
            break;
        case 8:
            url = "file:///etc/hostname";
            break;
        case 9:
            url = "ftp://127.0.0.1/feed.xml";
            break;
        case 10:
            server = std::make_unique<LoopbackServer>(httpReply(nullptr, 200, "{\"not\": \"xml\"}"));
            break;
        case 11:
            server =
                std::make_unique<LoopbackServer>(httpReply(nullptr, 302, "", {{"Location", "file:///etc/hostname"}}));
            break;
    }
    // The rows without a server have already set their own address.
    if (server) url = server->url("/feed");

    PodcastPlugin source(nullptr);
    // Only the server that never answers depends on the time limit to end the fetch, so that row
    // is singled out.
    source.setTimeoutMs(giveUpMs(kind == 6, 500));
    QSignalSpy errors(&source, &MediaBrowserPlugin::feedFetchError);
    QSignalSpy updated(&source, &MediaBrowserPlugin::showsUpdated);
    source.subscribe(url);
    // Subscribing itself emits the first update, so only a second one means that the feed was
    // read.
    QVERIFY(waitUntil([&] { return errors.count() > 0 || updated.count() > 1; }, 20000));
    if (message.isEmpty()) {
        QCOMPARE(errors.count(), 0);
        QCOMPARE(source.show(url).title, QString(kind == 3 ? "Big" : ""));
    } else {
        QCOMPARE(errors.count(), 1);
        // The error names the address exactly as it was given to subscribe(), even when a redirect
        // was followed.
        QCOMPARE(errors.first().at(0).toString(), url);
        const QString text = errors.first().at(1).toString();
        QVERIFY2(text.contains(message, Qt::CaseInsensitive), qPrintable(text));
        QCOMPARE(source.show(url).title, url);  // unchanged
    }
    QCOMPARE(plain.connectionCount(), 0);
}

void PodcastPluginTest::downloadSavesEpisodeOnce() {
    const QByteArray audio = QByteArray("OggS") + QByteArray(200000, '\x01');
    RequestLog log;
    LoopbackServer media(httpReply(&log, 200, audio));
    media.setConcurrent(true);
    const QString enclosureUrl = media.url("/media/ep.ogg");
    LoopbackServer feed(httpReply(nullptr, 200, feedBody("Show", enclosureUrl)));
    feed.setConcurrent(true);
    PodcastPlugin source(nullptr);
    QSignalSpy updated(&source, &MediaBrowserPlugin::showsUpdated);
    source.subscribe(feed.url("/feed"));
    // The feed must be read before the download starts, so that the show holds an episode that can
    // be marked as downloaded further down.
    QVERIFY(waitForCount(updated, 2, 10000));

    QSignalSpy done(&source, &PodcastPlugin::episodeDownloaded);
    QSignalSpy progress(&source, &PodcastPlugin::episodeDownloadProgress);
    source.downloadEpisode(episode(enclosureUrl), source.downloadsFolder());
    // The repeated call is dropped while the first is running: one connection and one finished
    // signal are expected, and no error is needed to tell the caller.
    source.downloadEpisode(episode(enclosureUrl), source.downloadsFolder());  // already running
    QVERIFY(done.wait(10000));
    QTest::qWait(100);
    QCOMPARE(done.count(), 1);
    QCOMPARE(media.connectionCount(), 1);
    const QString path = done.first().at(1).toString();
    QCOMPARE(done.first().at(0).toString(), QString("g1"));
    QCOMPARE(QFileInfo(path).absolutePath(), podcastsDir());
    // Dots, spaces, colons and the accented letter each become an underscore, so "Ep. 12: Héllo"
    // turns into "Ep__12__H_llo". Eight hex digits follow, which keep episodes with the same
    // cleaned title apart.
    QVERIFY2(QRegularExpression("^Ep__12__H_llo_[0-9a-f]{8}\\.ogg$").match(QFileInfo(path).fileName()).hasMatch(),
             qPrintable(path));
    QCOMPARE(readFile(path), audio);
    // The episode is the only file in the folder, so no temporary file has outlived the download.
    QCOMPARE(filesIn(podcastsDir()), QStringList{QFileInfo(path).fileName()});
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toString(), QString("g1"));
    // The last progress report must give the full size, 4 + 200000 = 200004 bytes.
    QCOMPARE(progress.last().at(1).toLongLong(), qint64(audio.size()));
    QCOMPARE(headerValue(log.last(), "User-Agent"),
             QByteArray("Quillon/0.1 (Podcast Downloader; contact: support@quillon.invalid)"));

    const PodcastEpisode stored = source.show(feed.url("/feed")).episodes.value(0);
    QVERIFY(stored.downloaded);
    QCOMPARE(stored.localPath, path);
    // Reading the feed again forgets the mark.
    source.refreshFeed(feed.url("/feed"));
    QVERIFY(waitForCount(updated, 3, 10000));
    QVERIFY(!source.show(feed.url("/feed")).episodes.value(0).downloaded);
}

void PodcastPluginTest::downloadLimits_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");  // empty: saved
    // kind: 0 body at the cap, 1 one byte over, 2 cut off, 3 never answers,
    // 4 local file, 5 folder cannot be made, 6 not found
    QTest::newRow("at the cap") << 0 << "";
    QTest::newRow("one byte over") << 1 << "Episode download too large";
    QTest::newRow("cut off") << 2 << "closed";
    QTest::newRow("never answers") << 3 << "No answer from the server";
    QTest::newRow("local file") << 4 << "Only http and https";
    QTest::newRow("folder is a file") << 5 << "could not be written";
    QTest::newRow("not found") << 6 << "server replied";
}

void PodcastPluginTest::downloadLimits() {
    QFETCH(int, kind);
    QFETCH(QString, message);
    // A small cap lets the limit be tested with little data. It is inclusive: 300000 bytes are
    // saved and 300001 are refused.
    constexpr qint64 kCap = 300000;
    LoopbackServer::Handler handler;
    switch (kind) {
        case 1:
            handler = endlessBody(kCap + 1);
            break;
        case 2:
            handler = cutOffBody(kCap, 100000);
            break;
        case 3:
            handler = silentServer();
            break;
        case 6:
            handler = httpReply(nullptr, 404, QByteArray(5000, 'e'));
            break;
        // The rows for the local file and the unusable folder get a body that would be accepted,
        // so their failure can only come from the address or the folder.
        default:
            handler = endlessBody(kCap);
            break;
    }
    LoopbackServer media(handler);
    PodcastPlugin source(nullptr);
    source.setMaxEpisodeBytes(kCap);
    source.setTimeoutMs(giveUpMs(kind == 3, 500));
    QString folder = podcastsDir() + "/limits";
    // A plain file stands where a parent folder is needed, so the folder below it cannot be made.
    // This has to follow the plugin's construction, which creates the podcasts folder that the
    // file is written into.
    if (kind == 5) {
        writeFile(folder, "a file");
        folder += "/inside";
    }
    QSignalSpy errors(&source, &MediaBrowserPlugin::feedFetchError);
    QSignalSpy done(&source, &PodcastPlugin::episodeDownloaded);
    source.downloadEpisode(episode(kind == 4 ? "file:///etc/hostname" : media.url("/e.mp3")), folder);
    QVERIFY(waitUntil([&] { return errors.count() + done.count() > 0; }, 20000));
    // Lets a second signal arrive, so that a download reporting both success and failure, or
    // failing twice, is caught by the counts below.
    QTest::qWait(50);
    if (message.isEmpty()) {
        QCOMPARE(done.count(), 1);
        QCOMPARE(QFileInfo(done.first().at(1).toString()).size(), kCap);
        QCOMPARE(filesIn(folder).size(), 1);
    } else {
        QCOMPARE(done.count(), 0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), QString("g1"));
        const QString text = errors.first().at(1).toString();
        QVERIFY2(text.contains(message, Qt::CaseInsensitive), qPrintable(text));
        // Nothing left behind, not even a temporary file.
        if (kind != 5) QCOMPARE(filesIn(folder), QStringList{});
    }
}

void PodcastPluginTest::onlySuccessMakesAnEpisode_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");  // empty: saved
    QTest::newRow("the file") << 200 << QByteArray("ID3 episode") << "";
    QTest::newRow("through a redirect") << 302 << QByteArray("ID3 episode") << "";
    QTest::newRow("a page of choices") << 300 << QByteArray("<html><body>Pick a mirror</body></html>\n") << "300";
    // 204 and 206 are in the success range of HTTP, yet neither delivers a whole episode, so both
    // must be refused.
    QTest::newRow("no content") << 204 << QByteArray() << "204";
    QTest::newRow("a part nobody asked for") << 206 << QByteArray("ID3 part..") << "206";
}

void PodcastPluginTest::onlySuccessMakesAnEpisode() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    LoopbackServer media([&](LoopbackConnection& c) {
        const QByteArray head = c.readHead();
        QByteArray out;
        // The space after the path makes the match exact. The request that follows the redirect
        // asks for /e.mp3, falls to the other branch and is answered with 200.
        if (status == 302 && head.startsWith("GET /moved ")) {
            out = "HTTP/1.1 302 Found\r\nLocation: /e.mp3\r\nContent-Length: 0\r\n\r\n";
        } else {
            const int answer = status == 302 ? 200 : status;
            out = "HTTP/1.1 " + QByteArray::number(answer) + " Answer\r\n";
            // The range fits the body of that row: "ID3 part.." is 10 bytes long, bytes 0 to 9 of
            // 1000.
            if (answer == 206) out += "Content-Range: bytes 0-9/1000\r\n";
            out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        }
        c.write(out);
        // The connection stays open after the reply, so the client has to find the end of the body
        // from Content-Length and not from a close.
        c.waitForPeerClose(5000);
    });
    // The handler can still be waiting on the first connection when the redirected request arrives
    // on another one.
    media.setConcurrent(true);
    PodcastPlugin source(nullptr);
    QSignalSpy errors(&source, &MediaBrowserPlugin::feedFetchError);
    QSignalSpy done(&source, &PodcastPlugin::episodeDownloaded);
    source.downloadEpisode(episode(media.url(status == 302 ? "/moved" : "/e.mp3")), podcastsDir());
    QVERIFY(waitUntil([&] { return errors.count() + done.count() > 0; }, 20000));
    QTest::qWait(50);
    if (message.isEmpty()) {
        // value() gives defaults when there is no error, so the message can be built even for an
        // empty spy, where first() would not be allowed.
        QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(1).toString()));
        QCOMPARE(readFile(done.first().at(1).toString()), body);
        return;
    }
    QCOMPARE(done.count(), 0);
    QCOMPARE(errors.count(), 1);
    const QString text = errors.first().at(1).toString();
    QVERIFY2(text.startsWith("The server replied: " + message), qPrintable(text));
    QCOMPARE(filesIn(podcastsDir()), QStringList{});
}

// Without an announced length the client cannot know beforehand how large the page is, so both
// forms are tried.
void PodcastPluginTest::errorPageIsNeverHeld_data() {
    QTest::addColumn<bool>("announced");
    QTest::newRow("length announced") << true;
    QTest::newRow("length not announced") << false;
}

void PodcastPluginTest::errorPageIsNeverHeld() {
    // A failing server that sends a large error page: the download ends at
    // the status, and no more than 64 KiB of the page come in.
    QFETCH(bool, announced);
    LoopbackServer media(endlessBody(50 * 1024 * 1024, 404, announced));
    PodcastPlugin source(nullptr);
    QSignalSpy errors(&source, &MediaBrowserPlugin::feedFetchError);
    // Keeps the largest count reported during the download, since the last report alone need not
    // show the peak.
    qint64 most = 0;
    connect(&source, &PodcastPlugin::episodeDownloadProgress,
            [&](const QString&, qint64 received, qint64) { most = qMax(most, received); });
    source.downloadEpisode(episode(media.url("/e.mp3")), podcastsDir());
    QVERIFY(errors.wait(20000));
    const QString text = errors.first().at(1).toString();
    QVERIFY2(text.contains("404"), qPrintable(text));
    QVERIFY2(most <= 64 * 1024, qPrintable(QString::number(most)));
    QCOMPARE(filesIn(podcastsDir()), QStringList{});
}

void PodcastPluginTest::failedFetchesShowNoSecrets() {
    LoopbackServer server(httpReply(nullptr, 404, "gone"));
    // The user name, the password and the query value must not reach an error text. The port is
    // filled in for each address.
    const QString secrets = "dj:hunter22@127.0.0.1:%1/show/feed.xml?token=abcdef123";
    PodcastPlugin source(nullptr);
    QSignalSpy errors(&source, &MediaBrowserPlugin::feedFetchError);
    // Three ways to fail: a feed refused by the server, a feed refused for its scheme and an
    // episode refused for its scheme. The texts are collected first because their order is not
    // fixed.
    source.subscribe("http://" + secrets.arg(server.port()));
    source.subscribe("ftp://" + secrets.arg(21));
    source.downloadEpisode(episode("ftp://" + secrets.arg(21)), podcastsDir());
    QVERIFY(waitUntil([&] { return errors.count() == 3; }, 20000));
    QStringList texts;
    for (const auto& e : errors) texts << e.at(1).toString();
    for (const QString& text : texts) {
        QVERIFY2(!text.contains("hunter22") && !text.contains("dj:") && !text.contains("abcdef123"), qPrintable(text));
    }
    // The address stays recognisable: host and path are kept.
    QVERIFY2(texts.contains("Only http and https addresses can be fetched: ftp://127.0.0.1:21/show/feed.xml"),
             qPrintable(texts.join('\n')));
}

void PodcastPluginTest::equalTitlesGetTheirOwnFiles() {
    // Cyrillic titles of equal length clean to the same characters.
    LoopbackServer first(httpReply(nullptr, 200, "first episode"));
    LoopbackServer second(httpReply(nullptr, 200, "second episode"));
    PodcastPlugin source(nullptr);
    QSignalSpy done(&source, &PodcastPlugin::episodeDownloaded);
    // Both titles have six letters and clean to the same text, so only the hash can separate the
    // files. The two downloads are started together, before either has finished.
    source.downloadEpisode(episode(first.url("/ep.mp3"), "ep-1", QString::fromUtf8("Эпизод")), podcastsDir());
    source.downloadEpisode(episode(second.url("/ep.mp3"), "ep-2", QString::fromUtf8("Выпуск")), podcastsDir());
    QVERIFY(waitForCount(done, 2, 10000));
    QCOMPARE(filesIn(podcastsDir()).size(), 2);
    // Keyed by guid because the downloads may finish in either order. Each server sends its own
    // body, so swapped files would be noticed.
    QMap<QString, QByteArray> saved;
    for (const auto& d : done) saved[d.at(0).toString()] = readFile(d.at(1).toString());
    QCOMPARE(saved.value("ep-1"), QByteArray("first episode"));
    QCOMPARE(saved.value("ep-2"), QByteArray("second episode"));
}

void PodcastPluginTest::anotherEpisodesFileIsKept() {
    // Two guids whose names share the short hash: the second download must
    // not replace the first one's file.
    std::atomic<int> requests{0};
    LoopbackServer media([&](LoopbackConnection& c) {
        // The body tells the requests apart: if the second download replaced the file, "second
        // episode" would be found in it at the end.
        const QByteArray body = requests++ == 0 ? "first episode" : "second episode";
        httpReply(nullptr, 200, body)(c);
    });
    media.setConcurrent(true);
    const QString url = media.url("/ep.mp3");
    QHash<QString, QString> seen;
    QString guidA, guidB;
    // Tries guids 0, 1, 2 and so on until two give the same name. The hash has 8 hex digits, or 32
    // bits, so a pair is expected after roughly 80000 tries, not after four billion. The title and
    // address must equal those of the downloads below, or the names would not match.
    for (int i = 0; guidA.isEmpty(); ++i) {
        const QString guid = QString::number(i);
        const QString name = EpisodeDownload::baseName("Same", guid, url);
        if (seen.contains(name)) {
            guidA = seen.value(name);
            guidB = guid;
        }
        seen.insert(name, guid);
    }
    PodcastPlugin source(nullptr);
    QSignalSpy done(&source, &PodcastPlugin::episodeDownloaded);
    QSignalSpy errors(&source, &MediaBrowserPlugin::feedFetchError);
    source.downloadEpisode(episode(url, guidA, "Same"), podcastsDir());
    // The first episode must be complete before the second starts, so that its file is already in
    // place when the names meet.
    QVERIFY(done.wait(10000));
    source.downloadEpisode(episode(url, guidB, "Same"), podcastsDir());
    QVERIFY(errors.wait(10000));
    QVERIFY2(errors.first().at(1).toString().contains("already holds another episode"),
             qPrintable(errors.first().at(1).toString()));
    // The finished count stays at one and the folder still holds a single file with the first
    // body, so the refused download left nothing behind.
    QCOMPARE(done.count(), 1);
    QCOMPARE(readFile(done.first().at(1).toString()), QByteArray("first episode"));
    QCOMPARE(filesIn(podcastsDir()).size(), 1);
}

// The class is declared in a .cpp file, so the code that moc generates for it has to be included
// here, after the class definition.
QLN_TEST_MAIN(PodcastPluginTest)
#include "PodcastPluginTest.moc"
