// MusicLookupService against a scripted web server standing in for its six
// services: the first requests and their follow-ups, the findings, the
// introduction's cut, the caps, abandoned look-ups and bad answers, each
// ending in exactly one lookupComplete.
#include <QJsonDocument>
#include <QtTest>

#include <memory>

#include "MusicWebFixtures.h"
#include "intel/MusicLookupService.h"
#include "support/CraftedPictures.h"
#include "support/ScriptedWebServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "support/TickWatch.h"
#include "support/TimeScale.h"

using namespace qln;
using namespace qln::test;
using Reply = ScriptedWebServer::Reply;
using Items = QList<QPair<QString, QString>>;

namespace {

// What a look-up emits, in order, as short texts.
class LookupLog : public QObject {
public:
    // Connects every signal with the log as context object, so the connections end with the log.
    // It has to exist before lookup() is called, or "started" is missed, and the tests declare it
    // after the service so that it goes first.
    explicit LookupLog(MusicLookupService& s) {
        connect(&s, &MusicLookupService::lookupStarted, this, [this] { events << "started"; });
        connect(&s, &MusicLookupService::trackInfoReady, this,
                [this](const QString& t, const QString& a, const QString& album, int year, const QString& id) {
                    // Bars separate the fields so that a missing one stays visible: a recording
                    // without a release gives "track Song Title|A||0|rec-1", with an empty album
                    // and the year 0.
                    events << QString("track %1|%2|%3|%4|%5").arg(t, a, album).arg(year).arg(id);
                });
        connect(&s, &MusicLookupService::artistBioReady, this,
                [this](const QString& a, const QString& b) { events << "bio " + a + "|" + b; });
        connect(&s, &MusicLookupService::lyricsReady, this, [this](const QString& l) { events << "lyrics " + l; });
        // Only the width is kept, which is enough to name a picture, since the tests serve each
        // cover in a size of its own.
        connect(&s, &MusicLookupService::coverArtReady, this,
                [this](const QPixmap& p) { events << QString("cover %1").arg(p.width()); });
        connect(&s, &MusicLookupService::discographyReady, this,
                [this](const QStringList& a) { events << "albums " + a.join('|'); });
        // The source comes before the reason, so a prefix such as "failed lyrics" picks out one
        // step whatever its reason says.
        connect(&s, &MusicLookupService::lookupFailed, this,
                [this](const QString& source, const QString& reason) { events << "failed " + source + " " + reason; });
        connect(&s, &MusicLookupService::lookupComplete, this, [this] { events << "complete"; });
    }
    // Looks at the recorded events rather than waiting for a signal, so a look-up that has already
    // completed counts too. The default of 8000 ms is longer than the 5000 ms the fixtures give a
    // request by default. It returns at the first "complete" and says nothing about a second one.
    bool waitComplete(int timeoutMs = 8000) {
        return waitUntil([this] { return events.contains("complete"); }, timeoutMs);
    }
    // Keeps the order of arrival, so callers that compare racing events have to sort the result
    // first.
    QStringList matching(const QString& prefix) const {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(prefix)) out << e;
        return out;
    }
    QStringList events;
};

// The two flags decide which follow-up requests the answer can lead to: "rel-1" is what the front
// cover is asked for with, "art-1" what the release groups are asked for with. With both false a
// look-up ends after its five first requests. The date goes in unchecked, so a row can pass a
// malformed one such as "87".
QByteArray recordingAnswer(const QString& releaseDate, bool withRelease = true, bool withArtist = true) {
    QJsonObject recording{{"id", "rec-1"}, {"title", "Song Title"}};
    if (withArtist) recording["artist-credit"] = QJsonArray{QJsonObject{{"artist", QJsonObject{{"id", "art-1"}}}}};
    if (withRelease)
        recording["releases"] = QJsonArray{QJsonObject{{"id", "rel-1"}, {"title", "The Album"}, {"date", releaseDate}}};
    return QJsonDocument(QJsonObject{{"recordings", QJsonArray{recording}}}).toJson();
}

// The page sits under its page id, here "7", as MediaWiki answers do, so the service has to find
// the extract without knowing the key.
QByteArray wikiAnswer(const QString& extract) {
    return QJsonDocument(
               QJsonObject{{"query", QJsonObject{{"pages", QJsonObject{{"7", QJsonObject{{"extract", extract}}}}}}}})
        .toJson();
}

// The size is both width and height, and so the number the log shows after "cover".
Reply image(int size) {
    return ScriptedWebServer::bytes(pngImage(size), "image/png");
}

}  // namespace

// QtTest runs each private slot as a test, and one whose name ends in _data supplies the rows for
// the slot it is named after. The tests share one pattern: script the server, make the service,
// attach the log, start the look-up, wait for "complete", then compare what was emitted and what
// the server was asked.
class MusicLookupServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedWebServer> server_;

    // Every service answers well; covers of sizes 10 (release), 20 (iTunes)
    // and 30 (Deezer) tell the three downloads apart. An album title holds a
    // placeholder, which must stay as it is beside its year.
    void scriptHappyPath() {
        server_->setReply("/mb/ws/2/recording/", ScriptedWebServer::json(recordingAnswer("1987-03-09")));
        // Given out of order on purpose. The expected list is newest first, 2005 before 1999, with
        // the undated album last and the one with an empty title left out.
        server_->setReply(
            "/mb/ws/2/release-group/",
            ScriptedWebServer::json(R"({"release-groups":[{"title":"Nineties %1","first-release-date":"1999-01"},)"
                                    R"({"title":"Undated"},{"title":"","first-release-date":"2010"},)"
                                    R"({"title":"Noughties","first-release-date":"2005"}]})"));
        server_->setReply("/wiki/w/api.php", ScriptedWebServer::json(wikiAnswer(" Intro. ")));
        // The path is scripted in its percent-encoded form and without the blanks that surround
        // the names in the look-up, so lyrics arrive only if the service trims and encodes both
        // parts.
        server_->setReply("/lyrics/v1/The%20Artist/Song%20Title", ScriptedWebServer::json(R"({"lyrics":" La la \n"})"));
        // The artwork address names the 100x100bb picture, but only the 600x600bb one is scripted
        // below. A cover of width 20 therefore proves that the service asked for the larger size.
        server_->setReply(
            "/itunes/search",
            ScriptedWebServer::json(
                QString(R"({"results":[{"artworkUrl100":"%1"}]})").arg(server_->url("/img/100x100bb.jpg")).toUtf8()));
        server_->setReply(
            "/deezer/search",
            ScriptedWebServer::json(
                QString(R"({"data":[{"album":{"cover_big":"%1"}}]})").arg(server_->url("/img/deezer.png")).toUtf8()));
        // Uses the release id from recordingAnswer; a change to one needs the same change in the
        // other.
        server_->setReply("/caa/release/rel-1/front-250", image(10));
        server_->setReply("/img/600x600bb.jpg", image(20));
        server_->setReply("/img/deezer.png", image(30));
    }

private slots:
    // Runs before every data row as well as every plain test, so request counts start at zero each
    // time. The configuration is process-wide, which is why it is set again here: it also undoes
    // the short time limit that silentServers leaves behind.
    void init() {
        server_ = std::make_unique<ScriptedWebServer>();
        pointMusicServicesAt(*server_);
    }
    // Runs after the test function has returned, when its local service is already gone, so no
    // service outlives the server it talks to.
    void cleanup() { server_.reset(); }

    void wholeLookup() {
        scriptHappyPath();
        MusicLookupService service;
        LookupLog log(service);
        service.lookup(" Song Title ", " The Artist ");
        // Read before the event loop has run, so the five first requests have to be counted inside
        // lookup() itself.
        QCOMPARE(service.pendingLookupCount(), 5);
        QVERIFY(log.waitComplete());
        // The wait returns at the first "complete". These extra 50 ms let a second one, or a
        // finding that comes too late, reach the log; without them the checks on the last event
        // and on the count would show little.
        QTest::qWait(50);

        QCOMPARE(log.events.first(), QString("started"));
        QCOMPARE(log.events.last(), QString("complete"));
        QCOMPARE(log.events.count("complete"), 1);
        // The signal carries title and artist with the blanks the caller gave, although the search
        // below is sent with trimmed names.
        QCOMPARE(log.matching("track"), QStringList{"track Song Title| The Artist |The Album|1987|rec-1"});
        // Two blanks follow "bio": one belongs to the log's text, the other to the artist's name
        // as given. The introduction itself comes out trimmed.
        QCOMPARE(log.matching("bio"), QStringList{"bio  The Artist |Intro."});
        QCOMPARE(log.matching("lyrics"), QStringList{"lyrics La la"});
        QCOMPARE(log.matching("albums"), QStringList{"albums Noughties (2005)|Nineties %1 (1999)|Undated"});
        // The three downloads race one another, so their order is not fixed and the list is sorted
        // before the comparison.
        QStringList covers = log.matching("cover");
        covers.sort();
        QCOMPARE(covers, (QStringList{"cover 10", "cover 20", "cover 30"}));
        QVERIFY(log.matching("failed").isEmpty());
        QCOMPARE(service.pendingLookupCount(), 0);

        // The five first requests, then the follow-ups.
        const auto one = [this](const QByteArray& path) { return server_->requestsUnder(path).value(0); };
        // Items is a list of pairs, so the order of the query parameters is compared too, not only
        // their values. Had no request been made under the path, value(0) would yield an empty one
        // and the comparison would fail rather than read out of range.
        QCOMPARE(
            one("/mb/ws/2/recording/").items(),
            (Items{{"query", "recording:\"Song Title\" AND artist:\"The Artist\""}, {"limit", "5"}, {"fmt", "json"}}));
        // This query keeps the blanks around the artist, unlike the search phrases for the other
        // services.
        QCOMPARE(one("/wiki/").items(), (Items{{"action", "query"},
                                               {"titles", " The Artist "},
                                               {"prop", "extracts"},
                                               {"exintro", "1"},
                                               {"explaintext", "1"},
                                               {"redirects", "1"},
                                               {"format", "json"}}));
        QCOMPARE(one("/itunes/").items(),
                 (Items{{"term", "The Artist Song Title"}, {"media", "music"}, {"entity", "song"}, {"limit", "5"}}));
        QCOMPARE(one("/deezer/").items(), (Items{{"q", "artist:\"The Artist\" track:\"Song Title\""}, {"limit", "5"}}));
        // The artist id can only come from the recording answer, so this request also shows that
        // the follow-up waited for it.
        QCOMPARE(one("/mb/ws/2/release-group/").items(),
                 (Items{{"artist", "art-1"}, {"type", "album"}, {"limit", "25"}, {"fmt", "json"}}));
        QCOMPARE(server_->requestsUnder("/lyrics/").size(), 1);
        QCOMPARE(server_->requestsUnder("/img/600x600bb.jpg").size(), 1);
        QCOMPARE(server_->requestsUnder("/img/100x100bb.jpg").size(), 0);
        // Five first requests plus four follow-ups: the release groups, the front cover, the
        // iTunes picture and the Deezer picture.
        QCOMPARE(server_->requestCount(), 9);
        for (const auto& r : server_->requests())
            QCOMPARE(r.userAgent, QByteArray("Quillon/1.0 ( support@quillon.invalid )"));
    }

    // The rows fix the rule from both sides: up to 1200 characters stay whole, and a longer text
    // is cut at its last blank if that lies beyond 900, otherwise at 1200 exactly.
    void introductionCut_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("blankAt");
        QTest::addColumn<int>("kept");  // characters before "..."; -1: unchanged
        // The blank at 1100 would be a valid place to cut, so the row fails if a text of exactly
        // 1200 is treated as too long.
        QTest::newRow("1200 letters stay") << 1200 << 1100 << -1;
        QTest::newRow("last blank at 1150: cut there") << 1500 << 1150 << 1150;
        QTest::newRow("last blank at 850: cut at 1200") << 1500 << 850 << 1200;
        // The boundary itself: a blank at exactly 900 is not far enough along, so the cut falls in
        // the middle of a word, at 1200.
        QTest::newRow("last blank at 900: cut at 1200") << 1500 << 900 << 1200;
        QTest::newRow("no blank at all") << 1500 << -1 << 1200;
    }
    void introductionCut() {
        QFETCH(int, length);
        QFETCH(int, blankAt);
        QFETCH(int, kept);
        // One repeated letter with at most one blank, so that the blank chosen by the row is the
        // only place where a word can end.
        QString text(length, 'a');
        if (blankAt >= 0) text[blankAt] = ' ';
        const QString shortened = MusicLookupService::shortenBio(text);
        if (kept < 0) {
            QCOMPARE(shortened, text);
        } else {
            // The blank at index kept is not part of left(kept). With a blank at 1150 the result
            // is 1150 letters and three dots, with no space before the dots.
            QCOMPARE(shortened, text.left(kept) + "...");
            // 1200 characters plus the three dots is the longest result possible.
            QVERIFY(shortened.size() <= 1203);
        }
    }

    // One row per finding or failure of a single step, the others answering
    // 404 (their failures are left out of the comparison).
    void steps_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QStringList>("expected");  // events of that step, "*" ends a prefix
        // Five means that the step led to no further request, six that it led to one. A cover that
        // is fetched but not shown differs from one never asked for only in this number.
        QTest::addColumn<int>("requests");          // requests in all; -1: not counted

        const QByteArray rec = "/mb/ws/2/recording/";
        const QByteArray lyr = "/lyrics/v1/A/T";
        QTest::newRow("recording without releases") << rec << ScriptedWebServer::json(recordingAnswer("", false, false))
                                                    << QStringList{"track Rec*|A||0|rec-1"} << 5;
        // The release id is present, so the front cover is requested as the sixth request,
        // although no year can be read from a date of two digits.
        QTest::newRow("release date 87 gives 0") << rec << ScriptedWebServer::json(recordingAnswer("87", true, false))
                                                 << QStringList{"track Rec*|A|The Album|0|rec-1"} << 6;
        QTest::newRow("no recordings") << rec << ScriptedWebServer::json(R"({"recordings":[]})")
                                       << QStringList{"failed musicbrainz No recordings found"} << 5;
        // A body that does not parse is reported in the same words as an empty list of recordings.
        QTest::newRow("recording not json")
            << rec << ScriptedWebServer::json("<html>") << QStringList{"failed musicbrainz No recordings found"} << 5;
        // The path redirects to itself until the network layer gives up. How many requests that
        // takes and how the error is worded are not the service's doing, so the count is skipped
        // and only the prefix is compared.
        QTest::newRow("recording redirect loop")
            << rec << ScriptedWebServer::redirect("/mb/ws/2/recording/") << QStringList{"failed musicbrainz *"} << -1;
        QTest::newRow("lyrics error wins over lyrics")
            << lyr << ScriptedWebServer::json(R"({"error":"No lyrics found","lyrics":"la"})")
            << QStringList{"failed lyrics No lyrics found"} << 5;
        QTest::newRow("lyrics blank") << lyr << ScriptedWebServer::json(R"({"lyrics":"  "})")
                                      << QStringList{"failed lyrics Empty lyrics response"} << 5;
        // Valid JSON, but an array where an object is expected; it ends like a blank text.
        QTest::newRow("lyrics missing member")
            << lyr << ScriptedWebServer::json("[1,2]") << QStringList{"failed lyrics Empty lyrics response"} << 5;
        QTest::newRow("wiki empty extract") << QByteArray("/wiki/w/api.php") << ScriptedWebServer::json(wikiAnswer(""))
                                            << QStringList{"failed wikipedia No article found"} << 5;
        // IMG stands for the server's picture address, which steps() fills in because the port is
        // known only once the server runs.
        QTest::newRow("itunes url without 100x100bb is fetched as it is")
            << QByteArray("/itunes/search") << ScriptedWebServer::json(R"({"results":[{"artworkUrl100":"IMG/a.png"}]})")
            << QStringList{"cover 4"} << 6;
        // The picture is downloaded, hence six requests, but no cover is emitted. An empty
        // expected list says nothing about failures from this source, because steps() filters
        // those out.
        QTest::newRow("artwork that does not decode")
            << QByteArray("/deezer/search")
            << ScriptedWebServer::json(R"({"data":[{"album":{"cover_big":"IMG/broken.png"}}]})") << QStringList{} << 6;
        QTest::newRow("artwork declaring 20000 x 20000 pixels")
            << QByteArray("/deezer/search")
            << ScriptedWebServer::json(R"({"data":[{"album":{"cover_big":"IMG/crafted.jpg"}}]})") << QStringList{} << 6;
        QTest::newRow("artwork outside the web is not fetched")
            << QByteArray("/deezer/search")
            << ScriptedWebServer::json("{\"data\":[{\"album\":{\"cover_big\":\"file:/\" \"//etc/passwd\"}}]}")
            << QStringList{} << 5;
        QTest::newRow("itunes empty results")
            << QByteArray("/itunes/search") << ScriptedWebServer::json(R"({"results":[]})") << QStringList{} << 5;
    }
    void steps() {
        QFETCH(QByteArray, path);
        QFETCH(Reply, reply);
        QFETCH(QStringList, expected);
        QFETCH(int, requests);
        reply.body.replace("IMG", server_->url("/img").toUtf8());
        server_->setReply(path, reply);
        // These pictures are scripted for all rows, but only a row whose answer names one of them
        // leads to a request for it.
        server_->setReply("/img/a.png", image(4));
        server_->setReply("/img/broken.png", ScriptedWebServer::bytes("not an image", "image/png"));
        server_->setReply("/img/crafted.jpg",
                          ScriptedWebServer::bytes(CraftedPictures::bytes("progressive JPEG"), "image/jpeg"));
        server_->setReply("/caa/release/rel-1/front-250", ScriptedWebServer::json("{}", 404));

        MusicLookupService service;
        LookupLog log(service);
        service.lookup("T", "A");
        QVERIFY(log.waitComplete());
        QTest::qWait(50);
        QCOMPARE(log.events.count("complete"), 1);
        QCOMPARE(log.events.last(), QString("complete"));
        // Keeps what belongs to the row: every finding, but a failure only if its source is the
        // one the row scripts. A lyrics row keeps "failed lyrics ..." and drops the failures of
        // musicbrainz and wikipedia, which met a 404.
        QStringList own;
        const bool recordingRow = path.startsWith("/mb/");
        for (const QString& e : log.events) {
            if (e == "started" || e == "complete") continue;
            // Failures of the steps that answer 404 in this row.
            if (e.startsWith("failed ") && !(e.startsWith("failed musicbrainz") && recordingRow) &&
                !(e.startsWith("failed lyrics") && path.startsWith("/lyrics/")) &&
                !(e.startsWith("failed wikipedia") && path.startsWith("/wiki/")))
                continue;
            own << e;
        }
        // Has to come before the loop, which indexes both lists by the length of expected.
        QCOMPARE(own.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            // "Rec*" is short for the title in recordingAnswer. The look-up asked for "T", so
            // these rows also show that the reported title is the one found, while the artist
            // stays "A" as asked. The replacement comes first so that a star left at the end can
            // only mean a prefix.
            const QString want = QString(expected.at(i)).replace("Rec*", "Song Title");
            if (want.endsWith('*'))
                QVERIFY2(own.at(i).startsWith(want.chopped(1)), qPrintable(own.at(i)));
            else
                QCOMPARE(own.at(i), want);
        }
        if (requests >= 0) QCOMPARE(server_->requestCount(), requests);
    }

    // Covers decode off the event loop: one crafted to cost seconds (a GIF
    // whose codes expand without end took 13 s; the PNG, 3 s) or a genuine
    // 3000-pixel one never holds it; what shows still shows, whole.
    void coversDecodeOffTheEventLoop_data() {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<QStringList>("expected");
        // The picture itself is only 16 pixels wide and has to be shown, so refusing the file
        // would not pass this row.
        QTest::newRow("GIF whose codes expand to thousands of pixels")
            << CraftedPictures::bytes("16x16 GIF whose codes expand to thousands of pixels, 1 MB")
            << QStringList{"cover 16"};
        QTest::newRow("PNG inflating to a GiB")
            << CraftedPictures::bytes("1x1 PNG followed by a GiB of image data") << QStringList{};
        QTest::newRow("arithmetic-coded JPEG cut short")
            << CraftedPictures::bytes("8192 arithmetic-coded JPEG cut to 20 KB") << QStringList{};
        QTest::newRow("genuine 3000 progressive JPEG")
            << CraftedPictures::genuine(QSize(3000, 3000), "JPEG", true) << QStringList{"cover 3000"};
    }
    void coversDecodeOffTheEventLoop() {
        QFETCH(QByteArray, picture);
        QFETCH(QStringList, expected);
        // Deezer alone is scripted, so the picture under test is the only cover that can appear.
        server_->setReply(
            "/deezer/search",
            ScriptedWebServer::json(
                QString(R"({"data":[{"album":{"cover_big":"%1"}}]})").arg(server_->url("/img/cover")).toUtf8()));
        // Every row is served as image/jpeg, even the GIF, which still has to give its cover: the
        // declared type does not decide how the bytes are decoded.
        server_->setReply("/img/cover", ScriptedWebServer::bytes(picture, "image/jpeg"));
        MusicLookupService service;
        LookupLog log(service);
        service.lookup("T", "A");
        // From the requests out (the network's first set-up is no cover's).
        TickWatch ticks;
        QVERIFY(log.waitComplete(scaledMs(30000)));
        // Compared without further waiting, so a cover still being decoded has to hold back
        // "complete".
        QCOMPARE(log.matching("cover"), expected);
        QCOMPARE(log.events.count("complete"), 1);
        // A decode on the event loop would delay a tick by its whole cost, far more than this
        // bound.
        QVERIFY2(ticks.worst() <= scaledMs(50), qPrintable(QString("a tick waited %1 ms").arg(ticks.worst())));
    }

    // Bodies at their caps are used; one byte more is refused.
    void caps_data() {
        QTest::addColumn<bool>("image");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("used");
        QTest::newRow("json 1 MiB") << false << qint64(1048576) << true;
        QTest::newRow("json 1 MiB + 1") << false << qint64(1048577) << false;
        QTest::newRow("image 10 MiB") << true << qint64(10485760) << true;
        QTest::newRow("image 10 MiB + 1") << true << qint64(10485761) << false;
    }
    void caps() {
        QFETCH(bool, image);
        QFETCH(qint64, size);
        QFETCH(bool, used);
        if (image) {
            // The cover is asked for only after a recording with a release has been found, so this
            // answer is needed to reach the picture at all.
            server_->setReply("/mb/ws/2/recording/", ScriptedWebServer::json(recordingAnswer("2000", true, false)));
            QByteArray png = pngImage(8);
            png.append(QByteArray(size - png.size(), '\0'));  // after the image's end: ignored by the decoder
            server_->setReply("/caa/release/rel-1/front-250", ScriptedWebServer::bytes(png, "image/png"));
        } else {
            QByteArray body = recordingAnswer("2000", false, false);
            // Blanks after the closing brace are insignificant in JSON, so the body grows to the
            // exact size without changing its meaning, and only the cap can decide the outcome.
            body.append(QByteArray(size - body.size(), ' '));
            server_->setReply("/mb/ws/2/recording/", ScriptedWebServer::json(body));
        }
        MusicLookupService service;
        LookupLog log(service);
        service.lookup("T", "A");
        QVERIFY(log.waitComplete());
        if (image)
            QCOMPARE(log.matching("cover"), used ? QStringList{"cover 8"} : QStringList{});
        else
            QCOMPARE(log.matching("track").size() == 1, used);
        if (!image && !used) QVERIFY(log.events.contains("failed musicbrainz Response too large (>1 MB)"));
    }

    // Servers that never answer: the time limit ends each step as a network
    // error, and the look-up still completes once.
    void silentServers() {
        // Replaces the settings made by init, before the service exists, with a limit of 400 ms,
        // so that all steps run out well within the 5000 ms waited below.
        pointMusicServicesAt(*server_, 10, 400);
        Reply silent;
        silent.silent = true;
        server_->setResponder([silent](const ScriptedWebServer::Request&) { return silent; });
        MusicLookupService service;
        LookupLog log(service);
        service.lookup("T", "A");
        QVERIFY(log.waitComplete(5000));
        // Five requests go unanswered but only three failures are expected: two of the sources end
        // without reporting one.
        QCOMPARE(log.matching("failed").size(), 3);
        QCOMPARE(log.events.count("complete"), 1);
    }

    // A new look-up or cancel drops what the earlier one still receives.
    void staleRepliesDropped() {
        scriptHappyPath();
        server_->setResponder(nullptr);
        // Only the lyrics path contains the names, so this is the one reply that can be scripted
        // for the old look-ups alone.
        Reply slow = ScriptedWebServer::json(R"({"lyrics":"old"})");
        slow.delayMs = 300;
        server_->setReply("/lyrics/v1/Old/Old", slow);
        MusicLookupService service;
        LookupLog log(service);
        service.lookup("Old", "Old");
        service.cancel();
        QCOMPARE(service.pendingLookupCount(), 0);
        service.lookup("Old", "Old");
        // Replaces the look-up before it without a call to cancel(), the second way in which one
        // is abandoned.
        service.lookup(" Song Title ", " The Artist ");
        QVERIFY(log.waitComplete());
        QTest::qWait(500);  // the old look-ups' slow lyrics arrive meanwhile
        QCOMPARE(log.events.count("complete"), 1);
        // Each look-up announces its start, but the cancelled one and the replaced one send no
        // "complete": three starts, one end.
        QCOMPARE(log.events.count("started"), 3);
        QCOMPARE(log.matching("lyrics"), QStringList{"lyrics La la"});
        // The recording answer is the same for all three look-ups, so a single track event shows
        // that those meant for the first two were dropped.
        QCOMPARE(log.matching("track").size(), 1);
    }

    // Names with quotes, slashes and non-Latin letters: escaped inside the
    // search phrases, every byte outside the unreserved set encoded in the
    // lyrics path.
    void awkwardNames() {
        // Nothing is scripted here. The services answer with failures, but the server still
        // records the requests, and those are all this test compares.
        MusicLookupService service;
        LookupLog log(service);
        service.lookup("Say \"Hi\" / \\", "東京 AC/DC");
        QVERIFY(log.waitComplete());
        const auto one = [this](const QByteArray& path) { return server_->requestsUnder(path).value(0); };
        // Quotes and backslashes each gain a backslash. The name ends in a backslash, which left
        // alone would escape the closing quote of the phrase and run the title into the artist.
        QCOMPARE(one("/mb/").item("query"), QString("recording:\"Say \\\"Hi\\\" / \\\\\" AND artist:\"東京 AC/DC\""));
        QCOMPARE(one("/deezer/").item("q"), QString("artist:\"東京 AC/DC\" track:\"Say \\\"Hi\\\" / \\\\\""));
        QCOMPARE(one("/wiki/").item("titles"), QString("東京 AC/DC"));
        // The slash in AC/DC becomes %2F, so the artist stays one path segment and the title the
        // next. Letters are encoded byte by byte from UTF-8: the first character gives %E6%9D%B1.
        QCOMPARE(one("/lyrics/").path,
                 QByteArray("/lyrics/v1/%E6%9D%B1%E4%BA%AC%20AC%2FDC/Say%20%22Hi%22%20%2F%20%5C"));
    }

    // A plus sign in a name reaches the services as a plus sign, not as the
    // blank a web server reads a bare "+" as.
    void plusSignsInNames() {
        MusicLookupService service;
        LookupLog log(service);
        service.lookup("Dog Days Are Over", "Florence + the Machine");
        QVERIFY(log.waitComplete());
        const auto one = [this](const QByteArray& path) { return server_->requestsUnder(path).value(0); };
        QCOMPARE(one("/mb/").item("query"),
                 QString("recording:\"Dog Days Are Over\" AND artist:\"Florence + the Machine\""));
        QCOMPARE(one("/wiki/").item("titles"), QString("Florence + the Machine"));
        // The artist comes first and the title follows after one blank. A bare plus would show up
        // here as a third blank between "Florence" and "the".
        QCOMPARE(one("/itunes/").item("term"), QString("Florence + the Machine Dog Days Are Over"));
    }
};

// A class with Q_OBJECT declared in a source file needs its generated code included after it, or
// the test does not link.
QLN_TEST_MAIN(MusicLookupServiceTest)
#include "MusicLookupServiceTest.moc"
