// ArtistIntelFetcher against a scripted web server standing in for
// MusicBrainz, Wikipedia and the Cover Art Archive: the order of the steps and
// their signals, the record, paging, covers through redirects, abandoned runs,
// the MusicBrainz spacing, bad answers, the report prompt and the AI report.
#include <QJsonDocument>
#include <QtTest>

#include <memory>

#include "AiSignalLog.h"
#include "MusicWebFixtures.h"
#include "intel/AiService.h"
#include "intel/ArtistIntelFetcher.h"
#include "intel/MusicWebConfig.h"
#include "support/ScriptedChatServer.h"
#include "support/ScriptedWebServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;
using Reply = ScriptedWebServer::Reply;

namespace {

// What a fetcher emits, in order, as short texts.
class FetchLog : public QObject {
public:
    // Turns the fetcher's signals into lines of text, so a test can compare a whole run, order
    // included, with one list. The log is the context object of the connections, so they end with
    // it; tests create it after the fetcher and before fetch(), or the first signals would be
    // missed.
    explicit FetchLog(ArtistIntelFetcher& f) {
        connect(&f, &ArtistIntelFetcher::fetchStarted, this, [this](const QString& a) { events << "started " + a; });
        connect(&f, &ArtistIntelFetcher::fetchStatus, this, [this](const QString& s) { events << "status " + s; });
        // Empty fields keep their separators: a hit that has only the id "mb-2" is logged as
        // "found mb-2" followed by two blanks.
        connect(&f, &ArtistIntelFetcher::artistFoundInMb, this,
                [this](const QString& id, const QString& type, const QString& country) {
                    events << QStringList{"found", id, type, country}.join(' ');
                });
        // Members are joined with "|" because one member's text may hold commas itself, as in
        // "Angus (lead guitar, founder)".
        connect(&f, &ArtistIntelFetcher::membersReady, this,
                [this](const QStringList& m) { events << "members " + m.join('|'); });
        connect(&f, &ArtistIntelFetcher::discographyReady, this,
                [this](const QList<ArtistIntelData::ReleaseGroup>& groups) {
                    // The count covers the whole list, but only the first five years are written,
                    // which keeps a list of 500 groups readable. An undated group adds an empty
                    // string, so three groups with one undated give "discography 3 [,1999,2001]".
                    QStringList years;
                    for (const auto& g : groups) years << g.year;
                    events << QString("discography %1 [%2]").arg(groups.size()).arg(years.mid(0, 5).join(','));
                });
        connect(&f, &ArtistIntelFetcher::biographyReady, this, [this](const QString& b) { events << "bio " + b; });
        // Only the number of images goes into the log. Their addresses are built from the running
        // server's url(), so tests compare them through data() instead.
        connect(&f, &ArtistIntelFetcher::imagesReady, this,
                [this](const QStringList& u) { events << QString("images %1").arg(u.size()); });
        connect(&f, &ArtistIntelFetcher::aiTokenReady, this, [this](const QString& t) { events << "token " + t; });
        connect(&f, &ArtistIntelFetcher::aiReportReady, this, [this](const QString& r) { events << "report " + r; });
        connect(&f, &ArtistIntelFetcher::aiError, this, [this](const QString& e) { events << "aiError " + e; });
        connect(&f, &ArtistIntelFetcher::fetchFailed, this, [this](const QString& r) { events << "failed " + r; });
    }
    // The run ended: a report, an AI error or a failure.
    bool waitEnd(int timeoutMs = 8000) {
        // A false result means that no end was logged within the time limit; callers wrap it in
        // QVERIFY so that a stuck run fails the test.
        return waitUntil([this] { return ended(); }, timeoutMs);
    }
    // Looks through the whole log, not just the latest run. Once a run has ended this stays true,
    // so a test that waits for a second end has to clear the events first or replace the first run
    // before it ends.
    bool ended() const {
        for (const QString& e : events)
            if (e.startsWith("report ") || e.startsWith("aiError ") || e.startsWith("failed ")) return true;
        return false;
    }
    // Grows over all runs of the fetcher. Tests cut out one run with indexOf() and mid(), or clear
    // the list between runs.
    QStringList events;
};

// Two hits, of which the first must be taken. Its empty begin-area forces the fallback to the
// area's name, and the life-span dates differ in precision: "1973-11" and "2016-05-01" must both
// shrink to their year.
const QByteArray kSearchHit = R"({"artists":[{"id":"mb-1","country":"AU","type":"Group","gender":"",)"
                              R"("begin-area":{},"area":{"name":"Sydney"},)"
                              R"("life-span":{"begin":"1973-11","end":"2016-05-01","ended":true},)"
                              R"("tags":[{"name":"hard rock"},{"name":"rock"}]},{"id":"mb-2"}]})";

// One relation for each case the fetcher tells apart. A collaboration counts as a member too, a
// member with an empty name is dropped, and attributes go in brackets behind the name, giving
// "Angus (lead guitar, founder)" and "Guest". The Wikipedia address has a slash inside its title,
// so taking the last path segment would yield "DC" instead of "AC/DC".
const QByteArray kDetail =
    R"({"relations":[)"
    R"({"type":"member of band","artist":{"name":"Angus"},"attributes":["lead guitar","founder"]},)"
    R"({"type":"collaboration","artist":{"name":"Guest"},"attributes":[]},)"
    R"({"type":"member of band","artist":{"name":""}},)"
    R"({"type":"wikipedia","url":{"resource":"https://en.wikipedia.org/wiki/AC/DC"}},)"
    R"({"type":"official homepage","url":{"resource":"https://www.acdc.example/"}}]})";

// Wraps the extract the way the MediaWiki API does, with pages keyed by their id. An empty extract
// stands for a page without text, after which no biography event is expected.
QByteArray wikiAnswer(const QString& extract) {
    // The entry marked missing sorts before "123", so a reader that simply takes the first page
    // would publish "not this".
    QJsonObject pages{{"-1", QJsonObject{{"missing", ""}, {"extract", "not this"}}},
                      {"123", QJsonObject{{"extract", extract}}}};
    return QJsonDocument(QJsonObject{{"query", QJsonObject{{"pages", pages}}}}).toJson();
}

// The total is given apart from the groups, so a page can announce more groups than it holds; the
// paging tests rely on that.
QByteArray groupsPage(int total, const QList<QPair<QString, QString>>& groups) {
    QJsonArray array;
    for (const auto& g : groups) {
        QJsonObject o{{"id", g.first}, {"title", "Title " + g.first}, {"primary-type", "Album"}};
        // An empty date leaves the member out of the object altogether, which makes the group
        // undated rather than dated with an empty string.
        if (!g.second.isEmpty()) o["first-release-date"] = g.second;
        array.append(o);
    }
    return QJsonDocument(QJsonObject{{"release-group-count", total}, {"release-groups", array}}).toJson();
}

// Release groups numbered from `offset`, `count` of them, all dated 2000.
QList<QPair<QString, QString>> numberedGroups(int offset, int count) {
    QList<QPair<QString, QString>> groups;
    // Numbering from the offset keeps ids distinct across pages: offset 100 with count 50 gives
    // rg-100 to rg-149. A count of 0 gives an empty page.
    for (int i = 0; i < count; ++i) groups.append({QString("rg-%1").arg(offset + i), "2000-01-01"});
    return groups;
}

}  // namespace

// The tests that run a fetch share one pattern: script the server, create a fetcher and its log,
// call fetch(), wait for the end, then compare the events, the record and the requests the server
// saw. Replies have to be in place before fetch() is called.
class ArtistIntelFetcherTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedWebServer> server_;

    // Covers: the first release group's front redirects to an image, the
    // others are not found.
    void scriptCovers() {
        // Handles the paths that have no fixed reply. In fullRun the MusicBrainz and Wikipedia
        // paths are set with setReply and keep those answers, although this function would give
        // them a 404.
        server_->setResponder([this](const ScriptedWebServer::Request& r) -> Reply {
            if (r.path.startsWith("/caa/release-group/rg-a/"))
                return ScriptedWebServer::redirect(server_->url("/img/front-a.png"));
            if (r.path == "/img/front-a.png") return ScriptedWebServer::bytes(pngImage(), "image/png");
            return ScriptedWebServer::json("{}", 404);
        });
    }

private slots:
    // Qt Test calls this before each test function and each data row, so replies and recorded
    // requests start afresh. A test that needs other timings calls pointMusicServicesAt again
    // before it creates its fetcher.
    void init() {
        server_ = std::make_unique<ScriptedWebServer>();
        pointMusicServicesAt(*server_);
    }
    // Runs after the test function has returned, when its local fetcher is already gone. The
    // server therefore outlives the fetcher, and also the locals a responder might refer to.
    void cleanup() { server_.reset(); }

    void fullRun() {
        server_->setReply("/mb/ws/2/artist/", ScriptedWebServer::json(kSearchHit));
        server_->setReply("/mb/ws/2/artist/mb-1", ScriptedWebServer::json(kDetail));
        // The groups come unsorted on purpose. The record must hold them by year with the undated
        // one in front: rg-a, rg-c (1999), rg-b (2001).
        server_->setReply(
            "/mb/ws/2/release-group/",
            ScriptedWebServer::json(groupsPage(3, {{"rg-b", "2001-05-01"}, {"rg-a", ""}, {"rg-c", "1999-10"}})));
        // The blanks around the extract must be trimmed before the biography is published.
        server_->setReply("/wiki/w/api.php", ScriptedWebServer::json(wikiAnswer("  A rock band.  ")));
        scriptCovers();

        ArtistIntelFetcher fetcher;
        FetchLog log(fetcher);
        // The artist's name is trimmed as well: the started signal, the record and the search
        // phrase must all show "AC/DC" without the blanks.
        fetcher.fetch("  AC/DC  ");
        QVERIFY(log.waitEnd());
        // Comparing the complete list fixes the order of the steps and rules out extra signals.
        // Two of the three covers are not found, hence "images 1". No service was given to the
        // fetcher, so the run ends with an AI error after all the data has been published.
        QCOMPARE(log.events,
                 (QStringList{"started AC/DC", "status Searching MusicBrainz for artist...", "found mb-1 Group AU",
                              "status Found in MusicBrainz — fetching artist detail...",
                              "members Angus (lead guitar, founder)|Guest", "status Fetching discography...",
                              "discography 3 [,1999,2001]", "status Fetching biography...", "bio A rock band.",
                              "images 1", "aiError No AI service configured."}));

        const ArtistIntelData& d = fetcher.data();
        QCOMPARE(d.artist, QString("AC/DC"));
        QCOMPARE(d.origin, QString("Sydney"));  // begin-area empty: the area's name
        QCOMPARE(d.formed, QString("1973"));
        QCOMPARE(d.disbanded, QString("2016"));
        QCOMPARE(d.tags, (QStringList{"hard rock", "rock"}));
        QCOMPARE(d.officialWebsite, QString("https://www.acdc.example/"));
        QCOMPARE(d.biography, QString("A rock band."));
        // The address kept is the one the redirect led to, not the one that was requested. Covers
        // that were not found leave no empty entry.
        QCOMPARE(d.imageUrls, QStringList{server_->url("/img/front-a.png")});
        QCOMPARE(d.releaseGroups.at(0).coverUrl, server_->url("/img/front-a.png"));
        QCOMPARE(d.bandImagesJson, QString("[\"%1\"]").arg(server_->url("/img/front-a.png")));
        // Each of the three groups appears in the stored JSON by its id, while the cover address
        // stays out of it, even for rg-a, which has one.
        QCOMPARE(d.discographyJson.count("\"mbid\""), 3);
        QVERIFY(!d.discographyJson.contains("coverUrl"));

        // What went out: the undated group's cover first, the page title
        // whole, the User-Agent with the contact address.
        const auto covers = server_->requestsUnder("/caa/");
        // One request per group. The redirect of rg-a is followed to a path under /img/, so it
        // does not count here.
        QCOMPARE(covers.size(), 3);
        QCOMPARE(d.releaseGroups.at(0).mbid, QString("rg-a"));
        QCOMPARE(server_->requestsUnder("/wiki/").value(0).item("titles"), QString("AC/DC"));
        // The prefix also matches the later detail request, so the search is picked as the first
        // to arrive. If nothing had arrived, value(0) would give an empty request and the
        // comparison would fail without reading past the end.
        const auto search = server_->requestsUnder("/mb/ws/2/artist/").value(0);
        // Compares names, values and order of the parameters. The quotes around the name belong to
        // the search phrase.
        QCOMPARE(search.items(),
                 (QList<QPair<QString, QString>>{{"query", "artist:\"AC/DC\""}, {"limit", "5"}, {"fmt", "json"}}));
        // The includes reach the service as blanks, as a "+" between them would.
        QCOMPARE(server_->requestsUnder("/mb/ws/2/artist/mb-1").value(0).items(),
                 (QList<QPair<QString, QString>>{{"inc", "artist-rels url-rels tags"}, {"fmt", "json"}}));
        for (const auto& r : server_->requests())
            QCOMPARE(r.userAgent, QByteArray("Quillon/1.0 ( support@quillon.invalid )"));
    }

    void paging_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<QList<int>>("pageSizes");  // what each successive request returns
        QTest::addColumn<QStringList>("offsets");
        QTest::addColumn<QStringList>("progress");
        QTest::addColumn<int>("published");
        // 750 groups would need eight pages, but paging stops once 500 are in. Eight page sizes
        // are scripted so that a sixth request would get a normal answer and show up as an extra
        // offset. Progress is reported only when another page follows, so there is no "500/750".
        QTest::newRow("750: five pages, stops at 500")
            << 750 << QList<int>{100, 100, 100, 100, 100, 100, 100, 100} << QStringList{"0", "100", "200", "300", "400"}
            << QStringList{"100/750", "200/750", "300/750", "400/750"} << 500;
        // The second page brings 50 groups instead of 100, so the next offset is 100 + 50 = 150
        // and not 200; a fixed step would skip 50 groups. The third page brings the sum to 250,
        // the total.
        QTest::newRow("short page advances by what came")
            << 250 << QList<int>{100, 50, 100} << QStringList{"0", "100", "150"} << QStringList{"100/250", "150/250"}
            << 250;
        // An empty page would leave the offset at 100 for ever, so it must end the paging even
        // though 300 were announced. The 100 groups already read are still published, and the
        // third scripted page is not asked for.
        QTest::newRow("empty page ends the paging")
            << 300 << QList<int>{100, 0, 100} << QStringList{"0", "100"} << QStringList{"100/300"} << 100;
        QTest::newRow("no groups at all") << 0 << QList<int>{0} << QStringList{"0"} << QStringList{} << 0;
    }
    void paging() {
        QFETCH(int, total);
        QFETCH(QList<int>, pageSizes);
        QFETCH(QStringList, offsets);
        QFETCH(QStringList, progress);
        QFETCH(int, published);
        server_->setReply("/mb/ws/2/artist/", ScriptedWebServer::json(kSearchHit));
        server_->setReply("/mb/ws/2/artist/mb-1", ScriptedWebServer::json("{}"));
        server_->setReply("/wiki/w/api.php", ScriptedWebServer::json(wikiAnswer("")));
        // The responder captures by copy because the server keeps it after this function's locals
        // are gone. The counter sits behind a shared pointer so that every copy of the responder
        // counts on the same number, and it is atomic so that the count holds on whichever thread
        // the responder runs.
        auto served = std::make_shared<std::atomic<int>>(0);
        server_->setResponder([=](const ScriptedWebServer::Request& r) -> Reply {
            if (r.path != "/mb/ws/2/release-group/") return ScriptedWebServer::json("{}", 404);
            // The page size follows the order of the requests, not their offset. Past the end of
            // the list value() gives 0, which serves an empty page.
            const int n = pageSizes.value((*served)++);
            return ScriptedWebServer::json(groupsPage(total, numberedGroups(r.item("offset").toInt(), n)));
        });

        ArtistIntelFetcher fetcher;
        FetchLog log(fetcher);
        fetcher.fetch("Band");
        QVERIFY(log.waitEnd());

        QStringList sent;
        for (const auto& r : server_->requestsUnder("/mb/ws/2/release-group/")) {
            sent << r.item("offset");
            QCOMPARE(r.item("limit"), QString("100"));
            QCOMPARE(r.item("artist"), QString("mb-1"));
        }
        // The offsets show both how many pages were requested and how far each step advanced.
        QCOMPARE(sent, offsets);
        // Cuts "100/750" out of "status Fetching discography (100/750)...": first everything after
        // the bracket opens, then everything before it closes. The plain "Fetching discography..."
        // status has no bracket and is skipped.
        QStringList shown;
        for (const QString& e : log.events)
            if (e.startsWith("status Fetching discography (")) shown << e.section('(', 1).section(')', 0, 0);
        QCOMPARE(shown, progress);
        QCOMPARE(fetcher.data().releaseGroups.size(), published);
        // Covers are requested for at most six groups: 500 published groups lead to 6 requests,
        // none to 0.
        QCOMPARE(server_->requestsUnder("/caa/").size(), qMin(published, 6));
        if (published == 0) {
            // No covers: no image step, the report follows the biography.
            QVERIFY(log.events.contains("discography 0 []"));
            // With no groups the JSON texts stay empty instead of holding "[]". QCOMPARE treats a
            // null and an empty QString as equal.
            QCOMPARE(fetcher.data().bandImagesJson, QString());
            QCOMPARE(fetcher.data().discographyJson, QString());
            QCOMPARE(log.events.last(), QString("aiError No AI service configured."));
        }
    }

    // With the real spacing, MusicBrainz sees no two requests of a run closer
    // than 1100 ms.
    void musicBrainzSpacing() {
        // Replaces the settings made in init() with the default spacing of the configuration, so
        // the test measures the value the program really uses.
        pointMusicServicesAt(*server_, MusicWebConfig().musicBrainzSpacingMs);
        server_->setReply("/mb/ws/2/artist/", ScriptedWebServer::json(kSearchHit));
        server_->setReply("/mb/ws/2/artist/mb-1", ScriptedWebServer::json("{}"));
        server_->setReply("/mb/ws/2/release-group/", ScriptedWebServer::json(groupsPage(0, {})));
        ArtistIntelFetcher fetcher;
        FetchLog log(fetcher);
        fetcher.fetch("Band");
        // Three requests need two gaps, at least 2200 ms, so the limit is set well above the run's
        // shortest duration.
        QVERIFY(log.waitEnd(10000));
        const auto mb = server_->requestsUnder("/mb/");
        QCOMPARE(mb.size(), 3);
        // Measured where the requests arrive, in nanoseconds: 1100 ms are 1,100,000,000 ns. A gap
        // that is too short is printed in milliseconds.
        for (int i = 1; i < mb.size(); ++i)
            QVERIFY2(mb.at(i).arrivalNs - mb.at(i - 1).arrivalNs >= 1100LL * 1000 * 1000,
                     qPrintable(QString::number((mb.at(i).arrivalNs - mb.at(i - 1).arrivalNs) / 1000000)));
    }

    void cancelWhilePageTimerRuns() {
        pointMusicServicesAt(*server_, 300);
        server_->setReply("/mb/ws/2/artist/", ScriptedWebServer::json(kSearchHit));
        server_->setReply("/mb/ws/2/artist/mb-1", ScriptedWebServer::json("{}"));
        ArtistIntelFetcher fetcher;
        FetchLog log(fetcher);
        fetcher.fetch("Band");
        // The status is emitted before the request goes out, since the request still has to wait
        // for the 300 ms spacing. That leaves a moment in which only the timer is pending.
        QVERIFY(waitUntil([&] { return log.events.contains("status Fetching discography..."); }));
        fetcher.cancel();
        // Copied after cancel(), so the comparison below covers only what is emitted later. The
        // 700 ms wait is more than twice the spacing, enough for a timer that was left running to
        // send its request.
        const QStringList before = log.events;
        QTest::qWait(700);
        QCOMPARE(server_->requestsUnder("/mb/ws/2/release-group/").size(), 0);
        QCOMPARE(log.events, before);
    }

    // The first run's cover replies arrive during the second run and change
    // nothing: the second run's image step waits for its own cover.
    void secondFetchIgnoresEarlierCovers() {
        server_->setResponder([this](const ScriptedWebServer::Request& r) -> Reply {
            // Tells the runs apart by whatever each request carries: the name in the search, the
            // artist id in the detail path or the artist parameter, the group id in the cover
            // path. The Wikipedia answer is the same for both.
            const bool second = r.item("query").contains("Second") || r.path.contains("mb-2") ||
                                r.item("artist") == "mb-2" || r.path.contains("rg-2");
            if (r.path == "/mb/ws/2/artist/")
                return ScriptedWebServer::json(second ? R"({"artists":[{"id":"mb-2"}]})" : kSearchHit);
            if (r.path == "/mb/ws/2/release-group/")
                return ScriptedWebServer::json(groupsPage(1, {{second ? "rg-2" : "rg-1", "2000"}}));
            if (r.path == "/wiki/w/api.php") return ScriptedWebServer::json(wikiAnswer("Bio"));
            if (r.path.startsWith("/caa/")) {
                Reply reply = ScriptedWebServer::bytes(pngImage(), "image/png");
                // The first run's cover comes after 200 ms, the second's after 600 ms. If the
                // earlier reply were counted, the second run would finish its image step too soon
                // and with the wrong address.
                reply.delayMs = second ? 600 : 200;
                return reply;
            }
            return ScriptedWebServer::json("{}");
        });
        ArtistIntelFetcher fetcher;
        FetchLog log(fetcher);
        fetcher.fetch("First");
        // The first run has its discography but cannot have ended, as its cover is still
        // outstanding. That also keeps waitEnd() below from returning on an end of the first run.
        QVERIFY(waitUntil([&] { return log.events.contains("discography 1 [2000]"); }));
        // Called without cancel(): starting a new run must itself abandon the one in progress.
        fetcher.fetch("Second");
        QVERIFY(log.waitEnd());
        const int start = int(log.events.indexOf("started Second"));
        const QStringList second = log.events.mid(start);
        QCOMPARE(second.filter("images").size(), 1);
        QVERIFY(second.indexOf("images 1") < second.indexOf("aiError No AI service configured."));
        // There is no redirect here, so the requested address is the one recorded. It must belong
        // to rg-2.
        QCOMPARE(fetcher.data().imageUrls, QStringList{server_->url("/caa/release-group/rg-2/front-250")});
        QCOMPARE(log.events.filter("images").size(), 1);  // nothing of the first run
    }

    // Each row scripts the four MusicBrainz/Wikipedia answers and names the
    // events that must follow (statuses left out).
    void badAnswers_data() {
        QTest::addColumn<QString>("artist");
        QTest::addColumn<Reply>("search");
        QTest::addColumn<Reply>("detail");
        QTest::addColumn<Reply>("groups");
        QTest::addColumn<Reply>("wiki");
        QTest::addColumn<QStringList>("expected");

        const Reply hit = ScriptedWebServer::json(kSearchHit);
        const Reply ok = ScriptedWebServer::json("{}");
        const Reply noGroups = ScriptedWebServer::json(groupsPage(0, {}));
        const Reply bio = ScriptedWebServer::json(wikiAnswer("Bio"));
        const Reply garbage = ScriptedWebServer::json("<html>not json");
        // Copied from a normal reply and then marked silent, so the request is left without an
        // answer and the step has to end by the fetcher giving up.
        Reply silent = ok;
        silent.silent = true;
        Reply oneMb = ScriptedWebServer::json(kSearchHit);
        // Pads the body with blanks to 1048576 bytes. JSON allows blanks after the document, so
        // the content stays valid and only the size decides; one more blank makes it 1048577.
        oneMb.body.append(QByteArray(1048576 - oneMb.body.size(), ' '));
        Reply overMb = oneMb;
        overMb.body.append(' ');
        const QString noAi = "aiError No AI service configured.";
        // The usual start when the artist is found but there are no groups. No members event
        // belongs here, because the detail answers used with it yield no members.
        const QStringList found{"found mb-1 Group AU", "discography 0 []"};
        // Without a usable hit the run does not fail. It skips the detail and the discography and
        // looks for a biography under the artist's own name.
        const QStringList notFound{"bio Bio", noAi};

        QTest::newRow("search not json: by the artist's name") << "Band" << garbage << ok << ok << bio << notFound;
        QTest::newRow("search empty array")
            << "Band" << ScriptedWebServer::json(R"({"artists":[]})") << ok << ok << bio << notFound;
        // A failed request ends the run, unlike an answer without a hit. The star marks a prefix,
        // since the rest of the message is the network error's text.
        QTest::newRow("search 404") << "Band" << ScriptedWebServer::json("{}", 404) << ok << ok << bio
                                    << QStringList{"failed MusicBrainz search failed: *"};
        QTest::newRow("search never answers")
            << "Band" << silent << ok << ok << bio << QStringList{"failed MusicBrainz search failed: *"};
        // The search redirects to itself, so the run ends only if the fetcher stops following at
        // some point.
        QTest::newRow("search redirect loop") << "Band" << ScriptedWebServer::redirect("/mb/ws/2/artist/") << ok << ok
                                              << bio << QStringList{"failed MusicBrainz search failed: *"};
        QTest::newRow("search exactly 1 MiB is read")
            << "Band" << oneMb << ok << noGroups << bio << found + QStringList{"bio Bio", noAi};
        QTest::newRow("search one byte over")
            << "Band" << overMb << ok << ok << bio << QStringList{"failed MusicBrainz response too large (>1 MB)"};
        // Past the search, a bad answer counts as an empty one: no members, then 0 groups, and the
        // run goes on to the biography. The next rows expect the same of a timeout and a server
        // error.
        QTest::newRow("detail garbage, then groups garbage")
            << "Band" << hit << garbage << garbage << bio << found + QStringList{"bio Bio", noAi};
        QTest::newRow("detail never answers")
            << "Band" << hit << silent << noGroups << bio << found + QStringList{"bio Bio", noAi};
        QTest::newRow("groups 500 error")
            << "Band" << hit << ok << ScriptedWebServer::json("{}", 500) << bio << found + QStringList{"bio Bio", noAi};
        QTest::newRow("wiki missing page: report still follows")
            << "Band" << hit << ok << noGroups
            << ScriptedWebServer::json(R"({"query":{"pages":{"-1":{"missing":""}}}})") << found + QStringList{noAi};
        QTest::newRow("wiki never answers") << "Band" << hit << ok << noGroups << silent << found + QStringList{noAi};
        // The search finds nothing, so the name goes both into the quoted search phrase and to
        // Wikipedia as a title, two places with different rules for special characters.
        QTest::newRow("quotes, slash and non-Latin letters")
            << "Sigur \"Rós\" \\ 東京/事変" << garbage << ok << ok << bio << notFound;
    }
    void badAnswers() {
        QFETCH(QString, artist);
        QFETCH(Reply, search);
        QFETCH(Reply, detail);
        QFETCH(Reply, groups);
        QFETCH(Reply, wiki);
        QFETCH(QStringList, expected);
        pointMusicServicesAt(*server_, 10, 600);
        server_->setReply("/mb/ws/2/artist/", search);
        server_->setReply("/mb/ws/2/artist/mb-1", detail);
        server_->setReply("/mb/ws/2/release-group/", groups);
        server_->setReply("/wiki/w/api.php", wiki);

        ArtistIntelFetcher fetcher;
        FetchLog log(fetcher);
        fetcher.fetch(artist);
        QVERIFY(log.waitEnd());
        QTest::qWait(50);  // nothing may follow the end
        QStringList events;
        for (const QString& e : log.events)
            if (!e.startsWith("status ") && !e.startsWith("started ")) events << e;
        // Checked before the loop: QCOMPARE leaves the function on a mismatch, so events.at(i)
        // below stays in range.
        QCOMPARE(events.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            if (expected.at(i).endsWith('*'))
                QVERIFY2(events.at(i).startsWith(expected.at(i).chopped(1)), qPrintable(events.at(i)));
            else
                QCOMPARE(events.at(i), expected.at(i));
        }
        // The name goes into the search phrase escaped, and to Wikipedia as it is.
        QString phrase = artist;
        // Backslashes have to be doubled first. The other way round, a quote would become \" and
        // then \\", which ends the phrase early.
        phrase.replace("\\", "\\\\").replace("\"", "\\\"");
        QCOMPARE(server_->requestsUnder("/mb/ws/2/artist/").value(0).item("query"), "artist:\"" + phrase + "\"");
        // Limited to rows where no artist was found but a biography arrived; these are the ones in
        // which the title comes from the name that was typed.
        if (expected.contains("bio Bio") && !expected.contains("found mb-1 Group AU"))
            QCOMPARE(server_->requestsUnder("/wiki/").value(0).item("titles"), artist);
    }

    void reportPrompt_data() {
        QTest::addColumn<int>("shape");
        QTest::addColumn<QString>("expectedHead");  // the prompt before the closing block
        ArtistIntelData full;
        // Fields that are empty leave no line behind, so only the heading, blank lines and the
        // biography remain. The members and discography sections are left out with their headings.
        QTest::newRow("wikipedia only") << 0
                                        << "## Artist Intel Request: Solo\n\n\n### Wikipedia Biography\nShort.\n\n";
        QTest::newRow("every line, members, 30 groups show 25")
            << 1
            << QString(
                   "## Artist Intel Request: Band\n\n**Type:** Group\n**Country:** GB\n**Origin:** Leeds\n"
                   "**Formed/Born:** 1980\n**Disbanded:** 1990\n**Gender:** Other\n"
                   "**Genres/Tags:** t0, t1, t2, t3, t4, t5, t6, t7, t8, t9, t10, t11\n"
                   "**Official Website:** https://band.example/\n\n"
                   "### Members\n- A (vocals)\n- B\n\n"
                   "### Discography (25 of 30 releases)\n| Year | Title | Type |\n|------|-------|------|\n") +
                   [] {
                       // The order of the arguments matters. Each arg() fills the lowest marker
                       // left, so the literal "%1" has to go in last or the next call would
                       // replace it. Row 0 reads "| 1970 | T0 %1 | Album |", row 24 ends the table
                       // with 1994.
                       QString rows;
                       for (int i = 0; i < 25; ++i)
                           rows += QString("| 19%1 | T%2 %3 | Album |\n").arg(70 + i).arg(i).arg("%1");
                       return rows;
                   }() +
                   "\n";
        // An end year without a start year is not shown. The biography is cut to its first 2000
        // letters, with no mark where the cut was made.
        QTest::newRow("disbanded without formed; 5000-letter biography cut to 2000")
            << 2 << "## Artist Intel Request: Gone\n\n\n### Wikipedia Biography\n" + QString(2000, 'x') + "\n\n";
    }
    void reportPrompt() {
        QFETCH(int, shape);
        QFETCH(QString, expectedHead);
        ArtistIntelData d;
        if (shape == 0) {
            d.artist = "Solo";
            d.biography = "Short.";
        } else if (shape == 1) {
            d.artist = "Band";
            d.type = "Group";
            d.country = "GB";
            d.origin = "Leeds";
            d.formed = "1980";
            d.disbanded = "1990";
            d.gender = "Other";
            // Fifteen tags, t0 to t14, of which the prompt lists the first twelve, up to t11.
            for (int i = 0; i < 15; ++i) d.tags << QString("t%1").arg(i);
            d.officialWebsite = "https://band.example/";
            d.members = QStringList{"A (vocals)", "B"};
            // A title holding "%1" stays as it is: the row is filled in one pass.
            for (int i = 0; i < 30; ++i)
                d.releaseGroups.append({QString("T%1 ").arg(i) + "%1", QString("19%1").arg(70 + i), "Album", "id", ""});
        } else {
            d.artist = "Gone";
            d.disbanded = "1990";
            d.biography = QString(5000, 'x');
        }
        // This overload needs no fetcher and no run, so the record can be filled by hand.
        const QString prompt = ArtistIntelFetcher::buildReportPrompt(d);
        QVERIFY2(prompt.startsWith(expectedHead), qPrintable(prompt.left(1500)));
        // The head has just been matched, so this is exactly what follows it. Starting with the
        // rule line and holding no "###" proves that no further data section was added between or
        // after.
        const QString closing = prompt.mid(expectedHead.size());
        QVERIFY(closing.startsWith("\n---\n"));
        QVERIFY(closing.contains("**Artist Intel Report**"));
        QVERIFY(closing.contains("**DJ Talking Points**"));
        QVERIFY(!closing.contains("###"));
    }

    // The report streams from the AI server through the fetcher's signals; the
    // prompts reach the server, the biography among them.
    void reportStreamsFromAiServer() {
        ScriptedChatServer chat(ChatWire::OpenAI);
        chat.setChatReply(ScriptedChatServer::streamed(ChatWire::OpenAI, {"## Re", "port"}));
        // Declared before the fetcher, which is handed a pointer to it, so the service is
        // destroyed after the fetcher.
        AiService ai;
        pointAt(ai, chat);
        // No hits, so the run goes straight to the biography and the AI step is reached with few
        // requests.
        server_->setReply("/mb/ws/2/artist/", ScriptedWebServer::json(R"({"artists":[]})"));
        server_->setReply("/wiki/w/api.php", ScriptedWebServer::json(wikiAnswer("Bio text")));

        ArtistIntelFetcher fetcher;
        fetcher.setAiService(&ai);
        FetchLog log(fetcher);
        fetcher.fetch("Solo");
        QVERIFY(log.waitEnd());
        // The pieces are passed on one by one as they stand, and the report is their sum: "## Re"
        // and "port" give "## Report".
        QCOMPARE(log.events.mid(log.events.indexOf("bio Bio text")),
                 (QStringList{"bio Bio text", "status Generating AI artist intel report...", "token ## Re",
                              "token port", "report ## Report"}));
        QCOMPARE(chat.requestCount(), 1);
        const QJsonArray messages = chat.requests().first().json().value("messages").toArray();
        // The system message comes first and must end with the report's own prompt; endsWith
        // leaves room for text the service puts before it.
        QVERIFY(
            messages.at(0).toObject().value("content").toString().endsWith(ArtistIntelFetcher::reportSystemPrompt()));
        // This overload builds the prompt from the data of the current run, so it has to be
        // compared before the next fetch() replaces that data.
        QCOMPARE(messages.at(1).toObject().value("content").toString(), fetcher.buildReportPrompt());
        QVERIFY(fetcher.buildReportPrompt().contains("### Wikipedia Biography\nBio text\n\n"));

        // A later run drops what the earlier request still sends.
        chat.setChatReply(ScriptedChatServer::streamed(ChatWire::OpenAI, {"late"}));
        server_->setReply("/wiki/w/api.php", ScriptedWebServer::json(wikiAnswer("")));
        // Without this the wait below would find the status of the first run and return at once.
        log.events.clear();
        fetcher.fetch("Solo");
        QVERIFY(waitUntil([&] { return log.events.contains("status Generating AI artist intel report..."); }));
        Reply silent = ScriptedWebServer::json("{}");
        silent.silent = true;
        // Holds the third run at its search, so it cannot reach the AI step itself. A token or
        // report logged from now on could only come from the abandoned request.
        server_->setReply("/mb/ws/2/artist/", silent);
        fetcher.fetch("Other");
        QTest::qWait(300);
        // One request for each of the first two runs; the run for "Other" has sent none.
        QCOMPARE(chat.requestCount(), 2);
        for (const QString& e : log.events)
            QVERIFY2(!e.startsWith("token ") && !e.startsWith("report "), qPrintable(e));
    }

    // A service that refuses the request before returning its id: the error
    // is passed on, so the dialog does not wait for ever.
    void reportRefusedAtOnce() {
        AiService ai;
        AiConfig config;
        // With no backend the service reports its error while the request call is still running,
        // when the fetcher has no id yet to match it against.
        config.backend = int(AiBackend::None);
        ai.setConfig(config);
        server_->setReply("/mb/ws/2/artist/", ScriptedWebServer::json(R"({"artists":[]})"));
        server_->setReply("/wiki/w/api.php", ScriptedWebServer::json(wikiAnswer("Bio")));
        ArtistIntelFetcher fetcher;
        fetcher.setAiService(&ai);
        FetchLog log(fetcher);
        fetcher.fetch("Solo");
        QVERIFY(log.waitEnd());
        // This is the service's own message. A fetcher without a service says "No AI service
        // configured." instead, so the text shows which of the two refused.
        QCOMPARE(log.events.last(), QString("aiError No AI backend configured"));
    }

    // An empty biography while covers are still pending: the report still
    // starts once the covers are in.
    void emptyBiographyWithPendingCovers() {
        server_->setReply("/mb/ws/2/artist/", ScriptedWebServer::json(kSearchHit));
        server_->setReply("/mb/ws/2/artist/mb-1", ScriptedWebServer::json("{}"));
        server_->setReply("/mb/ws/2/release-group/", ScriptedWebServer::json(groupsPage(1, {{"rg-a", "1990"}})));
        server_->setReply("/wiki/w/api.php", ScriptedWebServer::json(wikiAnswer("")));
        Reply slowCover = ScriptedWebServer::bytes(pngImage(), "image/png");
        // The delay lets the empty Wikipedia answer arrive first. The end of the biography step
        // then cannot start the report, and the cover's arrival has to.
        slowCover.delayMs = 300;
        server_->setReply("/caa/release-group/rg-a/front-250", slowCover);
        ArtistIntelFetcher fetcher;
        FetchLog log(fetcher);
        fetcher.fetch("Band");
        QVERIFY(log.waitEnd());
        // The order matters as much as the end: the images are published before the run goes on to
        // the report.
        QCOMPARE(log.events.mid(log.events.size() - 2), (QStringList{"images 1", "aiError No AI service configured."}));
    }
};

// The class is defined in this source file, so its generated meta-object code has to be included
// below; Qt Test finds the slots through it.
QLN_TEST_MAIN(ArtistIntelFetcherTest)
#include "ArtistIntelFetcherTest.moc"
