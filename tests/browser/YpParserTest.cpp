/*
 * Tests the station directory parser at three levels: the helpers that label a MIME type and judge
 * a station, the XML parse of byte arrays, and whole downloads from loopback servers. Tables of
 * rows feed the first two. The download tests script a server reply, attach signal spies, call
 * fetch and then let the event loop run. A fetch is expected to end in exactly one finished or
 * error signal, unless it is aborted or displaced by a later fetch, in which case it stays silent.
 */
#include <QElapsedTimer>
#include <QSignalSpy>

#include "BrowserTestSupport.h"
#include "browser/YpParser.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using namespace qln;
using namespace qln::test;

namespace {

// What one fetch came to. At most one of the two flags is set; both false means that no signal
// came or more than one did.
struct Outcome {
    bool finished = false;
    bool failed = false;
    QList<YpStation> stations;
    QString message;
};

// Runs one fetch to its end. The spies are attached before the fetch starts, because a QSignalSpy
// records only what is emitted after its construction.
Outcome fetchFrom(YpParser& parser, const QString& url) {
    QSignalSpy finished(&parser, &YpParser::finished);
    QSignalSpy error(&parser, &YpParser::error);
    parser.fetch(url);
    // The result of the wait is not looked at here: after a timeout the sum is still 0, and the
    // check at the end returns an empty Outcome.
    waitUntil([&] { return finished.count() + error.count() > 0; }, 20000);
    QTest::qWait(20);  // nothing further may follow
    Outcome out;
    out.finished = finished.count() == 1;
    out.failed = error.count() == 1;
    // The arguments are read only when the spy holds exactly one emission, since first() needs a
    // non-empty list.
    if (out.finished) out.stations = finished.first().first().value<QList<YpStation>>();
    if (out.failed) out.message = error.first().first().toString();
    // One finished plus one error would have set both flags. Clearing them makes the outcome match
    // neither success nor failure, so the caller's comparison fails.
    if (finished.count() + error.count() != 1) out = Outcome();
    return out;
}

QStringList urlsOf(const QList<YpStation>& stations) {
    QStringList urls;
    for (const YpStation& s : stations) urls << s.url;
    return urls;
}

}  // namespace

class YpParserTest : public QObject {
    Q_OBJECT
private slots:
    void codecLabels_data();
    void codecLabels();
    void stationFilter_data();
    void stationFilter();
    void parseReadsEveryField();
    void parseDocuments_data();
    void parseDocuments();
    void fetchSendsHeadersAndDeliversStations();
    void abortIsSilent();
    void secondFetchAbandonsTheFirst();
    void badInput_data();
    void badInput();
};

void YpParserTest::codecLabels_data() {
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("label");
    QTest::newRow("mpeg") << "audio/mpeg"
                          << "MP3";
    // Capitals and surrounding blanks do not matter for the label.
    QTest::newRow("capitals and blank") << "Audio/MPEG "
                                        << "MP3";
    QTest::newRow("aacp") << "audio/aacp"
                          << "AAC+";
    QTest::newRow("aac") << "audio/aac"
                         << "AAC";
    QTest::newRow("application ogg") << "application/ogg"
                                     << "OGG";
    QTest::newRow("audio ogg") << "audio/ogg"
                               << "OGG";
    QTest::newRow("opus") << "audio/opus"
                          << "Opus";
    QTest::newRow("flac") << "audio/flac"
                          << "FLAC";
    QTest::newRow("webm") << "audio/webm"
                          << "WebM";
    // This type contains "aac" as well as "aacp", so the longer name has to be tried first;
    // otherwise the label would be AAC.
    QTest::newRow("x-aacp before aac") << "audio/x-aacp"
                                       << "AAC+";
    QTest::newRow("x-aac") << "audio/x-aac"
                           << "AAC";
    // The label depends on how the type begins or what it contains, not on the whole string: this
    // type is not audio/mpeg and still gets MP3.
    QTest::newRow("mpegurl") << "audio/mpegurl"
                             << "MP3";
    // The codecs parameter is not consulted; the container decides, so this is OGG and not Opus.
    QTest::newRow("ogg with codec") << "audio/ogg; codecs=opus"
                                    << "OGG";
    QTest::newRow("x-opus") << "audio/x-opus"
                            << "Opus";
    QTest::newRow("x-flac") << "audio/x-flac"
                            << "FLAC";
    // Unlike audio/webm above, this type gets no label: containing "webm" is not enough.
    QTest::newRow("webm contained is unknown") << "video/webm"
                                               << "?";
    QTest::newRow("nsv") << "video/nsv"
                         << "?";
    QTest::newRow("empty") << ""
                           << "?";
}

void YpParserTest::codecLabels() {
    QFETCH(QString, mime);
    QFETCH(QString, label);
    QCOMPARE(codecLabelForMime(mime), label);
}

void YpParserTest::stationFilter_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<bool>("usable");
    const QString http = "http://radio.test/live";
    QTest::newRow("ordinary") << "Radio X" << http << 128 << true;
    QTest::newRow("https") << "Radio X"
                           << "https://radio.test/live" << 128 << true;
    // The scheme is compared with case, so a URL in capitals is turned away although its host is
    // the same as in the accepted rows.
    QTest::newRow("scheme in capitals") << "Radio X"
                                        << "HTTP://radio.test/live" << 128 << false;
    QTest::newRow("other scheme") << "Radio X"
                                  << "rtsp://radio.test/live" << 128 << false;
    QTest::newRow("blank url") << "Radio X"
                               << "   " << 128 << false;
    QTest::newRow("blank name") << "  " << http << 128 << false;
    // This row and the next pin the limit: 23 is rejected and 24, the lowest accepted bitrate,
    // passes.
    QTest::newRow("bitrate 23") << "Radio X" << http << 23 << false;
    QTest::newRow("bitrate 24") << "Radio X" << http << 24 << true;
    QTest::newRow("bitrate 0") << "Radio X" << http << 0 << false;
    QTest::newRow("two letters") << "FM" << http << 128 << false;
    // The length counts after trimming: six characters here, but only two letters remain.
    QTest::newRow("two letters padded") << "  FM  " << http << 128 << false;
    // Generic names are matched against the whole trimmed name. "Radio" alone is rejected, while
    // "Radio X" in the rows above passes.
    QTest::newRow("generic padded") << " Radio " << http << 128 << false;
    QTest::newRow("generic two words") << " Web Radio " << http << 128 << false;
    QTest::newRow("generic loopback host") << "LocalHost" << http << 128 << false;
    // Junk phrases, in contrast, count anywhere in the name and in any case.
    QTest::newRow("junk any case") << "Please IGNORE this" << http << 128 << false;
    QTest::newRow("junk test server") << "Test Server 2" << http << 128 << false;
    QTest::newRow("dot breaks junk") << "SHOUTcast.net" << http << 128 << true;
}

void YpParserTest::stationFilter() {
    QFETCH(QString, name);
    QFETCH(QString, url);
    QFETCH(int, bitrate);
    QFETCH(bool, usable);
    // The remaining fields keep their defaults, so the verdict rests on name, url and bitrate
    // alone.
    YpStation s;
    s.name = name;
    s.url = url;
    s.bitrate = bitrate;
    QCOMPARE(isUsableStation(s), usable);
}

void YpParserTest::parseReadsEveryField() {
    // The blanks and the line break around the values check trimming, &amp; checks entity
    // decoding, and the unknown element at the end has to be skipped without ending the entry.
    const QByteArray xml =
        ypDocument({"<entry>\n <server_name>  Radio &amp; X </server_name>"
                    "<listen_url> http://r.test/a </listen_url><genre> jazz  blues </genre>"
                    "<server_type> Audio/AACP </server_type><bitrate> 96 </bitrate>"
                    "<samplerate>48000</samplerate><channels>1</channels>"
                    "<current_song> Now </current_song><extra>ignored</extra></entry>"});
    const QList<YpStation> list = parseYpXml(xml);
    QCOMPARE(list.size(), 1);
    const YpStation& s = list.first();
    QCOMPARE(s.name, QString("Radio & X"));
    QCOMPARE(s.url, QString("http://r.test/a"));
    // Only the ends are trimmed; the double blank inside the genre stays.
    QCOMPARE(s.genre, QString("jazz  blues"));
    QCOMPARE(s.serverType, QString("Audio/AACP"));
    // No element supplies the codec. It is derived from server_type, which itself keeps its
    // capitals: "Audio/AACP" gives "AAC+".
    QCOMPARE(s.codec, QString("AAC+"));
    QCOMPARE(s.nowPlaying, QString("Now"));
    QCOMPARE(s.bitrate, 96);
    QCOMPARE(s.sampleRate, 48000);
    QCOMPARE(s.channels, 1);
}

void YpParserTest::parseDocuments_data() {
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("urls");
    const QByteArray a = ypEntry("Alpha FM", "http://a.test/");
    const QByteArray b = ypEntry("Beta FM", "http://b.test/");
    // Beta stands ahead of Alpha, so a parser that sorted its result would fail here.
    QTest::newRow("in document order") << ypDocument({b, a}) << QStringList{"http://b.test/", "http://a.test/"};
    QTest::newRow("same url twice: first wins") << ypDocument({a, ypEntry("Other Name", "http://a.test/"), b})
                                                << QStringList{"http://a.test/", "http://b.test/"};
    // FM is too short a name for isUsableStation. Its URL must not be remembered as seen, or Gamma
    // FM would be dropped as a duplicate and the list would be empty.
    QTest::newRow("rejected entry does not take its url")
        << ypDocument({ypEntry("FM", "http://a.test/"), ypEntry("Gamma FM", "http://a.test/")})
        << QStringList{"http://a.test/"};
    QByteArray cut = ypDocument({a, b});
    // Takes 13 + 100 = 113 bytes off the end, so that the second entry is never completed. Entries
    // finished before the cut are still delivered.
    cut.chop(QByteArray("</bitrate>...").size() + 100);
    QTest::newRow("last entry cut off") << cut << QStringList{"http://a.test/"};
    // A text field that holds an element stops the parse at that point: Alpha, already complete,
    // is kept, and Beta after it is not reached.
    QTest::newRow("child holding elements ends the parse")
        << ypDocument({a, "<entry><server_name><b>x</b></server_name></entry>", b}) << QStringList{"http://a.test/"};
    // Input without any entry gives an empty list and no separate error, as the next two rows also
    // show.
    QTest::newRow("not xml") << QByteArray("{\"stations\": []}") << QStringList{};
    QTest::newRow("html") << QByteArray("<html><body>502 Bad Gateway</body></html>") << QStringList{};
    QTest::newRow("empty") << QByteArray() << QStringList{};
    QTest::newRow("entries nested anywhere") << QByteArray("<a><b>" + a + "</b></a>") << QStringList{"http://a.test/"};
    // The replacement changes the opening and the closing tag alike, so the document stays
    // well-formed and only the name differs.
    QTest::newRow("entry name is case-sensitive")
        << ypDocument({QByteArray(a).replace("entry>", "Entry>")}) << QStringList{};
    // Builds nested entities: l0 has 3 characters and each level names the one below ten times, so
    // l1 stands for 30 and l9 for 3 × 10^9 characters.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j) laughs += "&l" + QByteArray::number(i - 1) + ";";
        laughs += "\">";
    }
    // The entry that uses l9 sits between Alpha and Beta. Only Alpha is expected, so the parse has
    // to stop at the entity instead of expanding it and going on.
    laughs += "]><directory>" + a + "<entry><server_name>&l9;</server_name></entry>" + b + "</directory>";
    QTest::newRow("billion laughs") << laughs << QStringList{"http://a.test/"};
}

void YpParserTest::parseDocuments() {
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, urls);
    // The time limit matters for the nested entities: expanding them would take far longer than
    // two seconds, even if the resulting list were right.
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(urlsOf(parseYpXml(xml)), urls);
    QVERIFY2(timer.elapsed() < 2000, "the parse must not blow up");
}

void YpParserTest::fetchSendsHeadersAndDeliversStations() {
    RequestLog log;
    QByteArray body = ypDocument({ypEntry("Alpha FM", "http://a.test/"), ypEntry("Beta FM", "http://b.test/")});
    LoopbackServer server(httpReply(&log, 200, body, {{"Content-Type", "text/xml"}}));
    YpParser parser;
    QSignalSpy progress(&parser, &YpParser::downloadProgress);
    QSignalSpy finished(&parser, &YpParser::finished);
    parser.fetch(server.url("/yp.xml"));
    // Busy holds as soon as fetch returns, before the event loop has run, and is over once
    // finished has been delivered.
    QVERIFY(parser.isBusy());
    QVERIFY(finished.wait(10000));
    QVERIFY(!parser.isBusy());
    QCOMPARE(urlsOf(finished.first().first().value<QList<YpStation>>()),
             (QStringList{"http://a.test/", "http://b.test/"}));
    QVERIFY(!progress.isEmpty());
    // The first argument of the last progress signal is the number of bytes received, which must
    // have reached the full body size.
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(body.size()));

    const QByteArray head = log.last();
    QVERIFY(head.startsWith("GET /yp.xml "));
    QCOMPARE(headerValue(head, "User-Agent"),
             QByteArray("Quillon/0.1 (Internet Radio Browser; contact: support@quillon.invalid)"));
    QCOMPARE(headerValue(head, "Accept"), QByteArray("application/xml, text/xml, */*"));
}

void YpParserTest::abortIsSilent() {
    YpParser parser;
    QSignalSpy finished(&parser, &YpParser::finished);
    QSignalSpy error(&parser, &YpParser::error);
    parser.abort();  // idle: nothing happens
    QVERIFY(!parser.isBusy());

    LoopbackServer server(silentServer());
    parser.fetch(server.url());
    // Waits for the connection, so that the abort meets a fetch that is really under way and not
    // one still being set up.
    QVERIFY(waitUntil([&] { return server.connectionCount() == 1; }));
    parser.abort();
    QVERIFY(!parser.isBusy());
    // Keeps the event loop running, so that a signal queued by the aborted transfer would be
    // delivered and counted.
    QTest::qWait(200);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(error.count(), 0);
}

void YpParserTest::secondFetchAbandonsTheFirst() {
    // This server never answers, so the first fetch cannot end by itself; a signal from it could
    // only come from being abandoned.
    LoopbackServer stalled(silentServer());
    LoopbackServer good(httpReply(nullptr, 200, ypDocument({ypEntry("Alpha FM", "http://a.test/")})));
    YpParser parser;
    QSignalSpy finished(&parser, &YpParser::finished);
    QSignalSpy error(&parser, &YpParser::error);
    parser.fetch(stalled.url());
    QVERIFY(waitUntil([&] { return stalled.connectionCount() == 1; }));
    parser.fetch(good.url());
    QVERIFY(finished.wait(10000));
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(error.count(), 0);
}

void YpParserTest::badInput_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<int>("stations");
    QTest::addColumn<QString>("message");
    // kind: 0 body as given below, 1 404, 2 refused, 3 cut off mid-body,
    // 4 never answers, 5 100 MB body
    QTest::newRow("broken xml") << 0 << false << 1 << "";
    QTest::newRow("not found") << 1 << true << 0 << "server replied";
    QTest::newRow("refused") << 2 << true << 0 << "refused";
    QTest::newRow("stops mid-body") << 3 << true << 0 << "";
    QTest::newRow("never answers") << 4 << true << 0 << "No answer from the server";
    QTest::newRow("100 MB directory") << 5 << true << 0 << "too large";
}

void YpParserTest::badInput() {
    QFETCH(int, kind);
    QFETCH(bool, fails);
    QFETCH(int, stations);
    QFETCH(QString, message);
    LoopbackServer::Handler handler;
    switch (kind) {
        case 0:
            handler = httpReply(nullptr, 200, ypDocument({ypEntry("Alpha FM", "http://a.test/")}) + "</broken><<");
            break;
        case 1:
            handler = httpReply(nullptr, 404, "not here");
            break;
        case 3:
            handler = cutOffBody(100000, 500);
            break;
        case 4:
            handler = silentServer();
            break;
        case 5:
            handler = endlessBody(100 * 1000 * 1000);
            break;
        // Kind 2 ends up here. The server still gets a handler, but the URL below points to a
        // refusing port, so this one is not contacted.
        default:
            handler = [](LoopbackConnection&) {};
            break;
    }
    LoopbackServer server(handler);
    const QString url = kind == 2 ? QString("http://127.0.0.1:%1/").arg(refusedPort()) : server.url();
    YpParser parser;
    // Only the server that never answers is meant to run into the time limit, with 500 ms as its
    // base; giveUpMs is told which case this is so that the other rows do not race it.
    parser.setTimeoutMs(giveUpMs(kind == 4, 500));
    const Outcome out = fetchFrom(parser, url);
    // Both flags are compared, so an Outcome with neither set, meaning no signal or too many,
    // fails one of the two checks in any row.
    QCOMPARE(out.failed, fails);
    QCOMPARE(out.finished, !fails);
    QCOMPARE(out.stations.size(), stations);
    QVERIFY2(out.message.contains(message, Qt::CaseInsensitive), qPrintable(out.message));
    QVERIFY(!parser.isBusy());
}

QLN_TEST_MAIN(YpParserTest)
#include "YpParserTest.moc"
