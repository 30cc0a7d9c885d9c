// The HLS relay against a loopback server of playlists and made-up
// segments, asked what the media back-end asks: what it holds for the open
// stays within one limit however many variants the master names, and after
// the open nothing is fetched that is not asked for; a live playlist's
// addresses do not pile up; a byte range the server answers with the whole
// file is an error at once.
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

#include "browser/HlsRelay.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using qln::HlsRelay;
using qln::test::Fixtures;
using qln::test::LoopbackConnection;
using qln::test::LoopbackServer;
using qln::test::TestEnvironment;
using qln::test::waitUntil;

namespace {

struct Response {
    QByteArray body;
    QByteArray type = "video/mp2t";
    int status = 200;
};

// Answers each path as `route` says and records the requests ("path" or
// "path range"). Ranges are answered with 206 unless ignoreRanges() is set.
class HlsServer {
public:
    using Route = std::function<Response(const QByteArray& path)>;
    explicit HlsServer(Route route) : route_(std::move(route)), server_([this](LoopbackConnection& c) { serve(c); }) {
        server_.setConcurrent(true);
    }
    QUrl url(const QString& path) const { return QUrl(server_.url(path)); }
    void ignoreRanges() { ignoreRanges_ = true; }
    QStringList requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    bool asked(const QString& request) const { return requests().contains(request); }

private:
    void serve(LoopbackConnection& c) {
        const QByteArray head = c.readHead();
        const QList<QByteArray> words = head.split(' ');
        if (words.size() < 2) return;
        const QByteArray path = words[1];
        QByteArray range;
        const qsizetype at = head.toLower().indexOf("range: bytes=");
        if (at >= 0) range = head.mid(at + 13, head.indexOf('\r', at) - at - 13).trimmed();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_ << QString::fromUtf8(range.isEmpty() ? path : path + " " + range);
        }
        const Response r = route_(path);
        if (r.status != 200) {
            c.write("HTTP/1.0 " + QByteArray::number(r.status) + " Nope\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        QByteArray body = r.body;
        QByteArray status = "200 OK";
        QByteArray extra;
        if (!range.isEmpty() && !ignoreRanges_) {
            const qint64 from = range.left(range.indexOf('-')).toLongLong();
            const qint64 to = qMin<qint64>(range.mid(range.indexOf('-') + 1).toLongLong(), body.size() - 1);
            extra = "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(to) + "/" +
                    QByteArray::number(body.size()) + "\r\n";
            body = body.mid(from, to - from + 1);
            status = "206 Partial Content";
        }
        c.write("HTTP/1.0 " + status + "\r\nContent-Type: " + r.type + "\r\n" + extra +
                "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
        for (qint64 from = 0; from < body.size(); from += 256 * 1024)
            if (!c.write(body.mid(from, 256 * 1024))) return;
        c.close();
    }

    Route route_;
    std::atomic<bool> ignoreRanges_{false};
    mutable std::mutex mutex_;
    QStringList requests_;
    LoopbackServer server_;
};

const QByteArray kPlaylistType = "application/vnd.apple.mpegurl";

QByteArray mediaPlaylist(int first, int count, bool ended, int seconds = 1) {
    QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:" + QByteArray::number(seconds) +
                      "\n#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(first) + "\n";
    for (int i = first; i < first + count; ++i)
        text += "#EXTINF:" + QByteArray::number(seconds) + ".0,\ns" + QByteArray::number(i) + ".ts\n";
    return ended ? text + "#EXT-X-ENDLIST\n" : text;
}

// What the relay answered, as the back-end gets it.
struct Answer {
    int status = 0;
    QByteArray body;
};

Answer fetch(const QUrl& url, const QByteArray& range = QByteArray()) {
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    if (!socket.waitForConnected(5000)) return {};
    socket.write("GET " + url.path(QUrl::FullyEncoded).toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
                 (range.isEmpty() ? QByteArray() : "Range: bytes=" + range + "\r\n") + "\r\n");
    QByteArray all;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        socket.waitForReadyRead(100);
        all += socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) break;
    }
    const int end = all.indexOf("\r\n\r\n");
    if (end < 0) return {};
    return Answer{all.left(all.indexOf('\r')).split(' ').value(1).toInt(), all.mid(end + 4)};
}

// The addresses a playlist served by the relay names, in order.
QList<QUrl> addressesIn(const QByteArray& playlist) {
    QList<QUrl> out;
    for (const QByteArray& line : playlist.split('\n'))
        if (line.startsWith("http://")) out << QUrl(QString::fromUtf8(line));
    return out;
}

// Every address the media back-end reads in a playlist, read by its rules:
// a line ends at LF, CR, CRLF or NUL; a tag's URI attribute (exactly that
// name, its value quoted with backslash escapes or bare up to a comma or
// blank) and every line that is no tag.
QList<QByteArray> backEndAddresses(const QByteArray& text) {
    QList<QByteArray> out;
    QByteArray line;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\n';
        if (c != '\n' && c != '\r' && c != '\0') {
            line += c;
            continue;
        }
        line = line.trimmed();
        if (!line.startsWith('#')) {
            if (!line.isEmpty()) out << line;
        } else if (line.contains(':')) {
            const QByteArray list = line.mid(line.indexOf(':') + 1);
            qsizetype at = 0;
            while (at < list.size()) {
                while (at < list.size() && (list[at] == ',' || QChar::isSpace(uchar(list[at])))) ++at;
                const qsizetype eq = list.indexOf('=', at);
                if (at >= list.size() || eq < 0) break;
                const QByteArray name = list.mid(at, eq - at);
                QByteArray value;
                at = eq + 1;
                const bool quoted = at < list.size() && list[at] == '"';
                for (at += quoted; at < list.size(); ++at) {
                    if (quoted && list[at] == '"') break;
                    if (!quoted && (list[at] == ',' || QChar::isSpace(uchar(list[at])))) break;
                    if (quoted && list[at] == '\\' && at + 1 < list.size()) ++at;
                    value += list[at];
                }
                at += quoted;
                if (name == "URI") out << value;
            }
        }
        line.clear();
    }
    return out;
}

// Starts the relay and runs the events until it reports; true when ready.
// `mostHeld`: the most it held meanwhile.
bool open(HlsRelay& relay, qint64* mostHeld = nullptr, QString* failure = nullptr) {
    QSignalSpy ready(&relay, &HlsRelay::ready);
    QSignalSpy failed(&relay, &HlsRelay::failed);
    relay.start();
    QElapsedTimer clock;
    clock.start();
    qint64 most = 0;
    while (ready.isEmpty() && failed.isEmpty() && clock.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        most = qMax(most, relay.heldBytes());
    }
    if (mostHeld) *mostHeld = most;
    if (failure && !failed.isEmpty()) *failure = failed.first().first().toString();
    return !ready.isEmpty();
}

}  // namespace

class HlsRelayTest : public QObject {
    Q_OBJECT
    // A second of picture in a transport stream, starting with a key frame:
    // a live stream's start the back-end's open can read.
    QByteArray segment;

private slots:
    void initTestCase() {
        const QString dir = TestEnvironment::makeDir("relay");
        QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=1", "-c:v", "libx264",
                                     "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mpegts", dir + "/s.ts"}));
        segment = Fixtures::readBytes(dir + "/s.ts");
        QVERIFY(!segment.isEmpty());
    }

    // Masters of many variants of big segments: what is held before the
    // back-end opens the stream stays within the limit; the variants offered
    // are those the back-end's probe can read a second of each of (by the
    // bandwidth the master gives, or else by the rate of their starts), as
    // many as fit; each has its start held, and no more than the probe
    // reads. The back-end, asking as it does, gets each start whole, or an
    // error at once for a variant not offered; once it has opened the
    // stream, only what it asks for is fetched and nothing stays held.
    void manyVariantsStartWithinOneLimit_data() {
        QTest::addColumn<int>("variants");
        QTest::addColumn<int>("segmentKiB");
        QTest::addColumn<int>("segmentSeconds");
        QTest::addColumn<int>("bandwidth");  // as the master says
        QTest::addColumn<int>("offered");    // -1: as many as fit in the limit
        QTest::addColumn<int>("heldEach");   // segments held of each variant offered
        QTest::addRow("16 variants of 2 MiB a second") << 16 << 2048 << 1 << 16800000 << 2 << 3;
        QTest::addRow("the same, said to be slow") << 16 << 2048 << 1 << 100000 << 2 << 3;
        QTest::addRow("64 variants of 4 MiB in 20 s") << 64 << 4096 << 20 << 1700000 << -1 << 1;
        // A slow stream: the probe reads its first seconds.
        QTest::addRow("one variant of 64 KiB a second") << 1 << 64 << 1 << 524288 << 1 << HlsRelay::kHoldSegments;
    }

    void manyVariantsStartWithinOneLimit() {
        QFETCH(int, variants);
        QFETCH(int, segmentKiB);
        QFETCH(int, segmentSeconds);
        QFETCH(int, bandwidth);
        QFETCH(int, offered);
        QFETCH(int, heldEach);
        const QByteArray segment(segmentKiB * 1024, 'x');
        QByteArray master = "#EXTM3U\n";
        for (int i = 0; i < variants; ++i)
            master += "#EXT-X-STREAM-INF:BANDWIDTH=" + QByteArray::number(bandwidth + i) + "\nv" +
                      QByteArray::number(i) + "/index.m3u8\n";
        HlsServer server([&](const QByteArray& path) {
            if (path == "/master.m3u8") return Response{master, kPlaylistType};
            if (path.endsWith("/index.m3u8"))
                return Response{mediaPlaylist(0, 12, true, segmentSeconds), kPlaylistType};
            return Response{segment};
        });
        HlsRelay relay(server.url("/master.m3u8"), 15000);
        qint64 mostHeld = 0;
        QVERIFY(open(relay, &mostHeld));
        QVERIFY2(mostHeld <= HlsRelay::kMaxHeldTotal, qPrintable(QString::number(mostHeld)));

        const Answer top = fetch(relay.relayUrl());
        QCOMPARE(top.status, 200);
        const QList<QUrl> playlists = addressesIn(top.body);
        QCOMPARE(playlists.size(), variants);
        int offeredNow = 0;
        QUrl next;  // the first variant's segment after those held
        for (int i = 0; i < variants; ++i) {
            const QString v = QString("/v%1/").arg(i);
            const Answer playlist = fetch(playlists[i]);
            if (playlist.status != 200) {
                QCOMPARE(playlist.status, 503);
                QVERIFY2(i > 0, "the first variant is always offered");
                // Not fetched at all when the master said it was too much.
                if (bandwidth > 1000000 && offered > 0) QVERIFY(!server.asked(v + "s0.ts"));
                continue;
            }
            ++offeredNow;
            for (int s = 0; s < 12; ++s)
                QVERIFY2(server.asked(v + QString("s%1.ts").arg(s)) == (s < heldEach),
                         qPrintable(v + QString::number(s)));
            const QList<QUrl> segments = addressesIn(playlist.body);
            for (int s = 0; s < heldEach; ++s) QCOMPARE(fetch(segments[s]).body.size(), segment.size());
            if (i == 0) next = segments[heldEach];
        }
        if (offered > 0)
            QCOMPARE(offeredNow, offered);
        else
            QVERIFY2(offeredNow >= 8 && offeredNow <= HlsRelay::kMaxHeldTotal / segment.size(),
                     qPrintable(QString::number(offeredNow)));
        // The back-end took what it reads while opening: the rest is asked for.
        relay.setOpened();
        QCOMPARE(fetch(next).body.size(), segment.size());
        QVERIFY(server.asked(QString("/v0/s%1.ts").arg(heldEach)));
        QVERIFY2(waitUntil([&] { return relay.heldBytes() == 0; }), qPrintable(QString::number(relay.heldBytes())));
        for (int i = 1; i < variants; ++i) QVERIFY(!server.asked(QString("/v%1/s%2.ts").arg(i).arg(heldEach)));
    }

    // Playlists crafted to be read two ways: lines ended by CR, CRLF or
    // NUL, an unquoted URI, look-alikes (X-URI, a list with no URI name, a
    // lower-case tag, tags the back-end skips, an address after no #EXTINF,
    // a name that holds an address). The relay fetches what the back-end
    // would read as an address and nothing else, and what it serves names,
    // by the back-end's rules, only addresses of its own: the foreign ones
    // (port 1) are never among them.
    void servesOnlyItsOwnAddresses_data() {
        QTest::addColumn<QByteArray>("playlist");
        QTest::addColumn<QStringList>("fetched");  // for the open, besides /index.m3u8
        QTest::addColumn<int>("addresses");        // in what the relay serves for it
        const QByteArray foreign = "https://127.0.0.1:1/";
        QTest::addRow("lone CR") << QByteArray(
                                        "#EXTM3U\r#EXT-X-TARGETDURATION:1\r#EXTINF:1,\rs0.ts\r#EXTINF:1,\rs1.ts\r"
                                        "#EXT-X-ENDLIST\r")
                                 << QStringList{"/s0.ts", "/s1.ts"} << 2;
        QTest::addRow("CRLF and LF CR") << QByteArray(
                                               "#EXTM3U\r\n#EXT-X-TARGETDURATION:1\n\r#EXTINF:1,\r\ns0.ts\n\r"
                                               "#EXT-X-ENDLIST\r\n")
                                        << QStringList{"/s0.ts"} << 1;
        QTest::addRow("NUL") << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,") + QByteArray(1, '\0') +
                                    "s0.ts\n#EXT-X-ENDLIST\n"
                             << QStringList{"/s0.ts"} << 1;
        QTest::addRow("unquoted URI of a rendition")
            << QByteArray(
                   "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=audio.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=100000,AUDIO=\"a\"\rv0.m3u8\n")
            << QStringList{"/audio.m3u8", "/v0.m3u8", "/s0.ts"} << 2;
        QTest::addRow("X-URI before URI")
            << "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",X-URI=\"" + foreign +
                   "x.m3u8\",URI=\"audio.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=100000,AUDIO=\"a\"\nv0.m3u8\n"
            << QStringList{"/audio.m3u8", "/v0.m3u8"} << 2;
        QTest::addRow("unquoted key and init section, escaped quote")
            << QByteArray(
                   "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-KEY:METHOD=AES-128,URI=key.bin\n"
                   "#EXT-X-MAP:URI=\"in\\\"it.mp4\",BYTERANGE=\"100@0\"\n#EXTINF:1,\ns0.ts\n#EXT-X-ENDLIST\n")
            << QStringList{"/key.bin", "/in%22it.mp4 0-99", "/s0.ts"} << 3;
        QTest::addRow("look-alikes and tags the back-end skips")
            << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-I-FRAME-STREAM-INF:URI=\"" + foreign +
                   "i.m3u8\"\n"
                   "#EXT-X-SESSION-KEY:METHOD=AES-128,URI=\"" +
                   foreign + "k1\"\n#ext-x-key:METHOD=AES-128,URI=\"" + foreign + "k2\"\n#EXT-X-KEY:METHOD,URI=\"" +
                   foreign + "k3\"\n#EXT-X-MAP:X-URI=\"" + foreign + "m\"\n" + foreign +
                   "orphan.ts\n#EXTINF:1,\ns0.ts\n#EXT-X-ENDLIST\n"
            << QStringList{"/s0.ts"} << 1;
        QTest::addRow("a name that holds an address")
            << "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\\\",URI=\\\"" + foreign +
                   "n.m3u8\",URI=\"audio.m3u8\"\n#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"s\",URI=\"" +
                   foreign + "s.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv0.m3u8\n"
            << QStringList{"/audio.m3u8", "/v0.m3u8"} << 2;
    }

    void servesOnlyItsOwnAddresses() {
        QFETCH(QByteArray, playlist);
        QFETCH(QStringList, fetched);
        QFETCH(int, addresses);
        HlsServer server([&](const QByteArray& path) {
            if (path == "/index.m3u8") return Response{playlist, kPlaylistType};
            if (path.endsWith(".m3u8")) return Response{mediaPlaylist(0, 1, true), kPlaylistType};
            return Response{QByteArray(1000, 'x')};
        });
        HlsRelay relay(server.url("/index.m3u8"), 15000);
        QString failure;
        QVERIFY2(open(relay, nullptr, &failure), qPrintable(failure));
        for (const QString& path : fetched) QVERIFY2(server.asked(path), qPrintable(server.requests().join(' ')));
        const QString own =
            relay.relayUrl().toString(QUrl::RemovePath) + "/" + relay.relayUrl().path().section('/', 1, 1) + "/";
        const Answer top = fetch(relay.relayUrl());
        QCOMPARE(top.status, 200);
        QCOMPARE(backEndAddresses(top.body).size(), addresses);
        QList<QByteArray> served = backEndAddresses(top.body);
        for (const QByteArray& address : backEndAddresses(top.body)) {
            const Answer nested = fetch(QUrl(QString::fromUtf8(address)));
            if (nested.body.startsWith("#EXTM3U")) served += backEndAddresses(nested.body);
        }
        for (const QByteArray& address : served) QVERIFY2(address.startsWith(own.toUtf8()), address.constData());
    }

    // A live playlist that moves on by ten segments each time it is asked
    // for, asked for 360 times (an hour of one-second segments): the
    // addresses the relay answers for stay those of its last two versions.
    void liveAddressesDoNotPileUp() {
        std::atomic<int> loads{0};
        HlsServer server([&](const QByteArray& path) {
            if (path == "/live.m3u8") return Response{mediaPlaylist(10 * loads++, 6, false), kPlaylistType};
            return Response{segment};
        });
        HlsRelay relay(server.url("/live.m3u8"), 15000);
        QVERIFY(open(relay));
        relay.setOpened();
        QList<QUrl> previous, last;
        for (int i = 0; i < 360; ++i) {
            const Answer playlist = fetch(relay.relayUrl());
            QCOMPARE(playlist.status, 200);
            previous = last;
            last = addressesIn(playlist.body);
            QCOMPARE(last.size(), 6);
            QVERIFY2(relay.addressCount() <= 1 + 2 * 6, qPrintable(QString::number(relay.addressCount())));
        }
        QCOMPARE(fetch(last.last()).status, 200);
        QCOMPARE(fetch(previous.first()).status, 200);
        const QUrl gone = previous.first();
        fetch(relay.relayUrl());
        fetch(relay.relayUrl());
        QCOMPARE(fetch(gone).status, 404);
    }

    // A playlist past one of the relay's bounds ends the open at once with
    // an error that names it, however long the rest of it is; one at its
    // bounds opens.
    void boundsEndTheOpen_data() {
        QTest::addColumn<QByteArray>("playlist");
        QTest::addColumn<QString>("error");  // empty: it opens
        const auto variants = [](int n) {
            QByteArray text = "#EXTM3U\n";
            for (int i = 0; i < n; ++i) text += "#EXT-X-STREAM-INF:BANDWIDTH=1\nv" + QByteArray::number(i) + ".m3u8\n";
            return text;
        };
        const auto renditions = [](int n) {
            QByteArray text = "#EXTM3U\n";
            for (int i = 0; i < n; ++i)
                text += "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"" + QByteArray::number(i) + "\",URI=\"a" +
                        QByteArray::number(i) + ".m3u8\"\n";
            return text + "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv.m3u8\n";
        };
        const auto keys = [](int n) {
            QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
            for (int i = 0; i < n; ++i) text += "#EXT-X-KEY:METHOD=AES-128,URI=\"k" + QByteArray::number(i) + "\"\n";
            return text + "#EXTINF:1.0,\ns0.ts\n#EXT-X-ENDLIST\n";
        };
        QTest::addRow("256 variants") << variants(256) << QString();
        QTest::addRow("257 variants") << variants(257) << "The playlist names more than 256 variants";
        QTest::addRow("100,000 variants") << variants(100000) << "The playlist names more than 256 variants";
        QTest::addRow("257 renditions") << renditions(257) << "The playlist names more than 256 renditions";
        QTest::addRow("50,001 segments") << mediaPlaylist(0, 50001, true)
                                         << "The playlist names more than 50000 segments";
        QTest::addRow("60,001 keys") << keys(60001) << "The playlist names more than 60000 addresses";
    }

    void boundsEndTheOpen() {
        QFETCH(QByteArray, playlist);
        QFETCH(QString, error);
        HlsServer server([&](const QByteArray& path) {
            if (path == "/index.m3u8") return Response{playlist, kPlaylistType};
            if (path.endsWith(".m3u8")) return Response{mediaPlaylist(0, 1, true), kPlaylistType};
            return Response{QByteArray(100, 'x')};
        });
        HlsRelay relay(server.url("/index.m3u8"), 15000);
        QElapsedTimer clock;
        clock.start();
        QString failure;
        const bool opened = open(relay, nullptr, &failure);
        QCOMPARE(failure, error);
        QCOMPARE(opened, error.isEmpty());
        // At once: the time to fetch and read it, no limit waited out.
        QVERIFY2(clock.elapsed() < qln::test::scaledMs(5000), qPrintable(QString::number(clock.elapsed())));
        if (!opened) QCOMPARE(server.requests().size(), 1);
    }

    // Segments that are byte ranges of one file, from a server that answers
    // a range with the whole file: not waited on for the 15 s limit, but an
    // error at once, whether the relay is holding the stream's start or the
    // back-end asks once it has opened it.
    void rangeAnsweredWithTheWholeFileFailsAtOnce_data() {
        QTest::addColumn<bool>("whileOpening");
        QTest::addRow("while opening") << true;
        QTest::addRow("once opened") << false;
    }

    void rangeAnsweredWithTheWholeFileFailsAtOnce() {
        QFETCH(bool, whileOpening);
        const QByteArray file(4 * 1024 * 1024, 'x');
        QByteArray playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MAP:URI=\"f.mp4\",BYTERANGE=\"1000@0\"\n";
        for (int i = 0; i < 12; ++i)
            playlist += "#EXTINF:1.0,\n#EXT-X-BYTERANGE:100000@" + QByteArray::number(1000 + i * 100000) + "\nf.mp4\n";
        playlist += "#EXT-X-ENDLIST\n";
        HlsServer server([&](const QByteArray& path) {
            if (path == "/index.m3u8") return Response{playlist, kPlaylistType};
            return Response{file, "video/mp4"};
        });
        if (whileOpening) server.ignoreRanges();
        HlsRelay relay(server.url("/index.m3u8"), 15000);
        QElapsedTimer clock;
        clock.start();
        QString failure;
        const bool ready = open(relay, nullptr, &failure);
        if (whileOpening) {
            QVERIFY(!ready);
            QCOMPARE(failure, QString("The server did not send the part of the file asked for"));
            QVERIFY2(clock.elapsed() < qln::test::scaledMs(3000), qPrintable(QString::number(clock.elapsed())));
            return;
        }
        QVERIFY2(ready, qPrintable(failure));
        relay.setOpened();
        server.ignoreRanges();
        const QUrl address = addressesIn(fetch(relay.relayUrl()).body).value(11);
        clock.restart();
        const Answer answer =
            fetch(address, QByteArray::number(1000 + 11 * 100000) + "-" + QByteArray::number(1000 + 12 * 100000 - 1));
        QCOMPARE(answer.status, 502);
        QVERIFY2(clock.elapsed() < qln::test::scaledMs(3000), qPrintable(QString::number(clock.elapsed())));
    }
};

QLN_TEST_MAIN(HlsRelayTest)
#include "HlsRelayTest.moc"
