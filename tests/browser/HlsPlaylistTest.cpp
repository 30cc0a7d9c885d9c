// A live playlist kept whole while it moves on: later versions extend it
// by what they name past its end (their keys and init sections with them),
// numbered as the back-end numbers them, and what is written of it reads
// back the same; a version that starts past its end adds nothing.
#include "browser/HlsPlaylist.h"
#include "support/TestMain.h"

using qln::HlsPlaylist;

namespace {

const QUrl kBase("http://host/live/index.m3u8");

// Each segment as "sequence address key map", read back from what the
// playlist writes with its own addresses.
QStringList described(const HlsPlaylist& playlist) {
    QList<QByteArray> served;
    for (const QUrl& url : playlist.addresses) served << url.toEncoded();
    const HlsPlaylist p = HlsPlaylist::read(playlist.write(served), kBase);
    QStringList out;
    for (qsizetype i = 0; i < p.segments.size(); ++i) {
        const HlsPlaylist::Segment& s = p.segments[i];
        const QString key = s.key < 0 ? "-" : p.addresses[p.keys[s.key].address].path() + p.keys[s.key].iv;
        const QString map =
            s.map < 0 ? "-" : p.addresses[p.maps[s.map].address].path() + "@" + p.maps[s.map].range();
        out << QString("%1 %2 %3 %4").arg(p.sequenceOf(i)).arg(p.addresses[s.address].path(), key, map);
    }
    if (p.ended) out << "end";
    return out;
}

}  // namespace

class HlsPlaylistTest : public QObject {
    Q_OBJECT
private slots:
    void extendedByLaterVersions_data() {
        QTest::addColumn<QByteArray>("older");
        QTest::addColumn<QByteArray>("newer");
        QTest::addColumn<QStringList>("whole");
        QTest::addColumn<bool>("startsPast");
        const QByteArray keyed =
            "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:10\n#EXT-X-KEY:METHOD=AES-128,URI=\"k1\",IV=0x01\n"
            "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"100@0\"\n#EXTINF:2,\ns10.m4s\n#EXTINF:2,\ns11.m4s\n#EXTINF:2,\n"
            "s12.m4s\n";
        QTest::addRow("overlapping, a new key, the same init section")
            << keyed
            << QByteArray(
                   "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:11\n#EXT-X-KEY:METHOD=AES-128,URI=\"k1\",IV=0x01\n"
                   "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"100@0\"\n#EXTINF:2,\ns11.m4s\n#EXTINF:2,\ns12.m4s\n"
                   "#EXTINF:2,\ns13.m4s\n#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\n#EXTINF:2,\ns14.m4s\n")
            << QStringList{"10 /live/s10.m4s /live/k10x01 /live/init.mp4@0-99",
                           "11 /live/s11.m4s /live/k10x01 /live/init.mp4@0-99",
                           "12 /live/s12.m4s /live/k10x01 /live/init.mp4@0-99",
                           "13 /live/s13.m4s /live/k10x01 /live/init.mp4@0-99",
                           "14 /live/s14.m4s /live/k2 /live/init.mp4@0-99"}
            << false;
        QTest::addRow("no sequence named, then the end")
            << QByteArray("#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n")
            << QByteArray("#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n#EXTINF:1,\nc.ts\n#EXT-X-ENDLIST\n")
            << QStringList{"0 /live/a.ts - -", "1 /live/b.ts - -", "2 /live/c.ts - -", "end"} << false;
        QTest::addRow("nothing new")
            << keyed << QByteArray("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:9\n#EXTINF:2,\ns9.m4s\n#EXTINF:2,\ns10.m4s\n")
            << QStringList{"10 /live/s10.m4s /live/k10x01 /live/init.mp4@0-99",
                           "11 /live/s11.m4s /live/k10x01 /live/init.mp4@0-99",
                           "12 /live/s12.m4s /live/k10x01 /live/init.mp4@0-99"}
            << false;
        QTest::addRow("starts past its end")
            << keyed << QByteArray("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:14\n#EXTINF:2,\ns14.m4s\n")
            << QStringList{"10 /live/s10.m4s /live/k10x01 /live/init.mp4@0-99",
                           "11 /live/s11.m4s /live/k10x01 /live/init.mp4@0-99",
                           "12 /live/s12.m4s /live/k10x01 /live/init.mp4@0-99"}
            << true;
    }

    void extendedByLaterVersions() {
        QFETCH(QByteArray, older);
        QFETCH(QByteArray, newer);
        QFETCH(QStringList, whole);
        QFETCH(bool, startsPast);
        HlsPlaylist list = HlsPlaylist::read(older, kBase);
        const HlsPlaylist later = HlsPlaylist::read(newer, kBase);
        QCOMPARE(list.startsPast(later), startsPast);
        const qsizetype before = list.addresses.size();
        const QList<int> taken = list.extend(later);
        QCOMPARE(described(list), whole);
        // Each address taken is the newer version's, in the order added.
        QCOMPARE(list.addresses.size(), before + taken.size());
        for (qsizetype i = 0; i < taken.size(); ++i) QCOMPARE(list.addresses[before + i], later.addresses[taken[i]]);
        // As it stood earlier: its first segments only, never ended.
        const QStringList first = described(list.firstSegments(2));
        QCOMPARE(first, whole.mid(0, 2));
    }
};

QLN_TEST_MAIN(HlsPlaylistTest)
#include "HlsPlaylistTest.moc"
