// A stream title that carries line breaks and playlist syntax, from a
// scripted loopback ICY server through the real engine, the now-playing
// hand-off and the exporter: every file holds exactly the lines it holds for
// a plain title, and the text itself arrives as one line.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "audio/PlayerEngine.h"
#include "broadcast/BroadcasterConfig.h"
#include "broadcast/MetadataExporter.h"
#include "broadcast/NowPlayingHandoff.h"
#include "broadcast/SingleLine.h"
#include "support/Fixtures.h"
#include "support/IcyStreamScript.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

const char* const kFiles[] = {"now_playing.txt", "playback.log",     "now_playing.m3u",
                              "now_playing.pls", "now_playing.xspf", "now_playing.m3u8"};

struct Exported {
    NowPlayingInfo info;
    QMap<QString, QByteArray> files;
};

// Plays a stream whose only title is `streamTitle` and exports what the
// hand-off makes of the engine's report.
Exported exportStreamTitle(const QByteArray& mp3, const QByteArray& streamTitle) {
    IcyStreamScript::Stream s;
    s.audio = mp3;
    s.metaint = 8000;
    s.metaBlocks = {IcyStreamScript::metaBlock("StreamTitle='" + streamTitle + "';")};
    LoopbackServer server(IcyStreamScript::serve(s));
    PlayerEngine engine;
    QSignalSpy tracks(&engine, &PlayerEngine::trackChanged);
    Exported out;
    // The station's name comes first, from the response head; then the title.
    const auto titleAt = [&]() -> qsizetype {
        for (qsizetype i = 0; i < tracks.size(); ++i)
            if (tracks.at(i).at(0).toString() != QString(s.name)) return i;
        return -1;
    };
    if (!engine.loadStream(server.url("/live")) || !waitUntil([&] { return titleAt() >= 0; }, 10000)) return out;
    const QList<QVariant> track = tracks.at(titleAt());
    out.info = nowPlayingHandoff(track.at(0).toString(), track.at(1).toString(), engine);
    engine.stop();

    QTemporaryDir dir;
    BroadcasterConfig c;
    c.export_txt = c.export_log = c.export_m3u = c.export_pls = c.export_xspf = c.export_m3u8 = true;
    c.export_dir = dir.path().toStdString();
    MetadataExporter exporter;
    exporter.configure(c);
    exporter.setClock([] { return QTime(12, 0, 0); });
    exporter.exportTrack(out.info);
    for (const char* name : kFiles) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly)) out.files[name] = f.readAll();
    }
    return out;
}

}  // namespace

class NowPlayingPeerTextTest : public QObject {
    Q_OBJECT
private slots:
    void singleLine_data();
    void singleLine();
    void forgedLinesNeverReachTheFiles();
};

void NowPlayingPeerTextTest::singleLine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << QByteArray("A - B") << QByteArray("A - B");
    QTest::newRow("CR LF run") << QByteArray("A\r\n\r\nB") << QByteArray("A B");
    QTest::newRow("tab, NUL-free C0, DEL") << QByteArray(
                                                  "A\tB\x01\x1f"
                                                  "C\x7f")
                                           << QByteArray("A B C ");
    QTest::newRow("UTF-8 kept") << QByteArray("Die \xc3\x84rzte\n") << QByteArray("Die \xc3\x84rzte ");
}

void NowPlayingPeerTextTest::singleLine() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, line);
    QCOMPARE(QByteArray::fromStdString(qln::singleLine(text.toStdString())), line);
}

void NowPlayingPeerTextTest::forgedLinesNeverReachTheFiles() {
    QVERIFY(Fixtures::ffmpegAvailable());
    const QByteArray mp3 = IcyStreamScript::mp3Tone(1);
    QVERIFY(!mp3.isEmpty());
    const Exported plain = exportStreamTitle(mp3, "A - B");
    const Exported forged = exportStreamTitle(mp3, "A - B\r\nhttp://x/p.mp3\r\n#EXTINF:0,Forged\nTitle2=Evil");
    QCOMPARE(plain.files.size(), 6);
    QCOMPARE(forged.files.size(), 6);

    for (const std::string* field : {&forged.info.title, &forged.info.artist, &forged.info.album})
        QVERIFY(field->find_first_of("\r\n") == std::string::npos);
    QVERIFY2(forged.info.title.find("http://x/p.mp3") != std::string::npos, forged.info.title.c_str());

    // With the forged title's one-line text put back to the plain one, every
    // file is the plain run's, byte for byte: no line, key or entry more.
    for (const char* name : kFiles) {
        QByteArray text = forged.files.value(name);
        text.replace(QByteArray::fromStdString(forged.info.title), QByteArray::fromStdString(plain.info.title));
        text.replace(QByteArray::fromStdString(forged.info.artist), QByteArray::fromStdString(plain.info.artist));
        QCOMPARE(text, plain.files.value(name));
    }
}

QLN_TEST_MAIN(NowPlayingPeerTextTest)
#include "NowPlayingPeerTextTest.moc"
