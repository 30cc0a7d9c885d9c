// When the start of a transport stream holds what the media back-end's
// probe reads: counted on hand-made streams here; that the counts cover the
// real probe is shown against the back-end by the video playback test.
#include <QByteArray>

#include "browser/TsProbeGauge.h"
#include "support/TestMain.h"

using qln::TsProbeGauge;

namespace {

constexpr int kPmtPid = 0x1000;
constexpr int kVideoPid = 0x100;
constexpr int kAudioPid = 0x101;

QByteArray packet(int pid, const QByteArray& payload, bool unitStart = true) {
    QByteArray p;
    p += char(0x47);
    p += char((unitStart ? 0x40 : 0) | (pid >> 8));
    p += char(pid & 0xff);
    p += char(0x10);  // payload only
    p += payload.left(184);
    p += QByteArray(188 - p.size(), char(0xff));
    return p;
}

QByteArray programTable() {
    return packet(0, QByteArray::fromHex("00"
                                         "00b00d0001c10000"
                                         "0001") +
                         char(0xe0 | (kPmtPid >> 8)) + char(kPmtPid & 0xff) + QByteArray(4, 0));
}

// streamType 0x1b (H.264) and 0x0f (AAC); `sectionLength` 0 for the right one.
QByteArray streamTable(bool video, bool audio, int sectionLength = 0) {
    QByteArray streams;
    if (video)
        streams += QByteArray::fromHex("1b") + char(0xe0 | (kVideoPid >> 8)) + char(kVideoPid & 0xff) +
                   QByteArray::fromHex("f000");
    if (audio)
        streams += QByteArray::fromHex("0f") + char(0xe0 | (kAudioPid >> 8)) + char(kAudioPid & 0xff) +
                   QByteArray::fromHex("f000");
    const int length = sectionLength ? sectionLength : 9 + int(streams.size()) + 4;
    QByteArray s = QByteArray::fromHex("0002") + char(0xb0 | (length >> 8)) + char(length & 0xff) +
                   QByteArray::fromHex("0001c10000e100f000") + streams + QByteArray(4, 0);
    return packet(kPmtPid, s);
}

QByteArray packetStart(int pid, qint64 pts) {
    QByteArray h = QByteArray::fromHex("000001e0000080800500");
    h[9] = char(0x21 | ((pts >> 29) & 0x0e));
    h += char((pts >> 22) & 0xff);
    h += char(((pts >> 14) & 0xfe) | 1);
    h += char((pts >> 7) & 0xff);
    h += char(((pts << 1) & 0xfe) | 1);
    return packet(pid, h);
}

// Tables, then `pictures` and `sounds` packet starts interleaved, the
// pictures `step` ticks of the 90 kHz clock apart from `firstPts` on.
QByteArray stream(int pictures, int sounds, qint64 step = 3600, qint64 firstPts = 0) {
    QByteArray out = programTable() + streamTable(pictures > 0, sounds > 0);
    for (int i = 0; i < qMax(pictures, sounds); ++i) {
        const qint64 pts = (firstPts + i * step) % (qint64(1) << 33);
        if (i < pictures) out += packetStart(kVideoPid, pts) + packet(kVideoPid, QByteArray(184, 'v'), false);
        if (i < sounds) out += packetStart(kAudioPid, pts);
    }
    return out;
}

bool enoughAfter(const QByteArray& bytes, int piece = 4096) {
    TsProbeGauge g;
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        g.feed(bytes.constData() + at, qMin<qsizetype>(piece, bytes.size() - at));
    return g.enough();
}

}  // namespace

class TsProbeGaugeTest : public QObject {
    Q_OBJECT
private slots:
    void countsEachStreamsStartsOrItsTime_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("enough");
        QTest::addRow("29 pictures, 3 sounds") << stream(29, 3) << false;
        QTest::addRow("30 pictures, 3 sounds") << stream(30, 3) << true;
        QTest::addRow("30 pictures, 2 sounds") << stream(30, 2) << false;
        QTest::addRow("sound only, 2") << stream(0, 2) << false;
        QTest::addRow("sound only, 3") << stream(0, 3) << true;
        // One picture a second: the probe stops at 7 s of time stamps.
        QTest::addRow("1 fps, 7 s") << stream(8, 0, 90000) << false;
        QTest::addRow("1 fps, 8 s") << stream(9, 0, 90000) << true;
        QTest::addRow("1 fps, 8 s across the clock's wrap") << stream(9, 0, 90000, (qint64(1) << 33) - 45000) << true;
        QTest::addRow("no tables") << stream(40, 40).mid(2 * 188) << false;
        QTest::addRow("stream table longer than its packet")
            << programTable() + streamTable(true, true, 400) + stream(40, 40).mid(2 * 188) << false;
    }

    void countsEachStreamsStartsOrItsTime() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, enough);
        QCOMPARE(enoughAfter(bytes), enough);
        // In any pieces, and with its sync lost between packets.
        QCOMPARE(enoughAfter(bytes, 1), enough);
        QCOMPARE(enoughAfter(bytes, 187), enough);
        QByteArray junked;
        for (qsizetype at = 0; at < bytes.size(); at += 188)
            junked += QByteArray("\x01\x02junk", 6) + bytes.mid(at, 188);
        QCOMPARE(enoughAfter(junked), enough);
    }

    // Whatever the bytes, the byte limit ends the hold.
    void noiseEndsAtTheByteLimit() {
        QByteArray noise(64 * 1024, Qt::Uninitialized);
        quint32 x = 12345;
        for (char& c : noise) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 24);
        }
        TsProbeGauge g;
        qint64 fed = 0;
        while (fed + noise.size() < TsProbeGauge::kEnoughBytes) {
            g.feed(noise.constData(), noise.size());
            fed += noise.size();
        }
        QVERIFY(!g.enough());
        g.feed(noise.constData(), TsProbeGauge::kEnoughBytes - fed);
        QVERIFY(g.enough());
    }
};

QLN_TEST_MAIN(TsProbeGaugeTest)
#include "TsProbeGaugeTest.moc"
