// The now-playing ticker: the track and stream lines, when it scrolls, and
// how it copes with titles and header values as long as a peer can send.
#include <QImage>
#include <QtTest>

#include "support/TestMain.h"
#include "ui/NowPlayingTicker.h"

using namespace qln;

namespace {
const QString kSep = QStringLiteral("   \u00B7   ");

QString joined(const QStringList& parts) {
    return parts.join(kSep);
}

// Ticks until the offset wraps to 0; returns the largest offset reached,
// or -1 when it never wrapped.
float tickUntilWrap(NowPlayingTicker& t) {
    float highest = 0;
    const int limit = int((t.width() + t.lineWidth()) / 1.5f) + 10;
    for (int i = 0; i < limit; ++i) {
        t.onTick();
        if (t.offset() == 0) return highest;
        highest = t.offset();
    }
    return -1;
}
}  // namespace

class NowPlayingTickerTest : public QObject {
    Q_OBJECT
private slots:
    void trackLine_data();
    void trackLine();
    void streamLine_data();
    void streamLine();
    void scrollsOnlyWhenTooWide();
    void remoteTextAsLongAsAPeerSends_data();
    void remoteTextAsLongAsAPeerSends();
    void controlCharactersShowAsSpaces();
};

void NowPlayingTickerTest::trackLine_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<QString>("expected");
    QTest::newRow("six parts") << "Song"
                               << "Band"
                               << ""
                               << "flac" << 44100 << 0 << 2 << qint64(187000)
                               << joined({"Song", "Band", "flac", "44.1 kHz", "Stereo", "3:07"});
    QTest::newRow("whole kHz") << "Song"
                               << ""
                               << ""
                               << "" << 48000 << 0 << 0 << qint64(0) << joined({"Song", "48 kHz"});
    QTest::newRow("22.05 kHz rounds") << "Song"
                                      << ""
                                      << ""
                                      << "" << 22050 << 0 << 0 << qint64(0) << joined({"Song", "22.1 kHz"});
    QTest::newRow("6 channels, mono") << ""
                                      << ""
                                      << ""
                                      << "" << 0 << 0 << 6 << qint64(0) << "6ch";
    QTest::newRow("mono") << ""
                          << ""
                          << ""
                          << "" << 0 << 0 << 1 << qint64(0) << "Mono";
    QTest::newRow("zeros add nothing") << "Song"
                                       << ""
                                       << ""
                                       << "" << 0 << 0 << 0 << qint64(0) << "Song";
    QTest::newRow("every part") << "T"
                                << "A"
                                << "Alb"
                                << "mp3" << 44100 << 320 << 2 << qint64(61000)
                                << joined({"T", "A", "Alb", "mp3", "44.1 kHz", "320 kbps", "Stereo", "1:01"});
    QTest::newRow("minutes not folded into hours") << "Long"
                                                   << ""
                                                   << ""
                                                   << "" << 0 << 0 << 0 << qint64(3725999) << joined({"Long", "62:05"});
}

void NowPlayingTickerTest::trackLine() {
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(QString, album);
    QFETCH(QString, format);
    QFETCH(int, sampleRate);
    QFETCH(int, bitrate);
    QFETCH(int, channels);
    QFETCH(qint64, durationMs);
    QFETCH(QString, expected);
    NowPlayingTicker t;
    QVERIFY(t.isHidden());
    t.setTrack(title, artist, album, format, sampleRate, bitrate, channels, durationMs);
    QCOMPARE(t.lineText(), expected);
    QVERIFY(!t.isStreamMode());
    QVERIFY(!t.isHidden());
}

void NowPlayingTickerTest::streamLine_data() {
    QTest::addColumn<IcyHeaders>("headers");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    IcyHeaders basic;
    basic.name = "Radio One";
    basic.bitrate = 128;
    basic.contentType = "audio/mpeg";
    QTest::newRow("name, bitrate, codec") << basic << "" << joined({"Radio One", "128 kbps", "MP3"});
    QTest::newRow("title first") << basic << "Artist - Song"
                                 << joined({"\u25B6  Artist - Song", "Radio One", "128 kbps", "MP3"});

    const auto codec = [](const char* type) {
        IcyHeaders h;
        h.contentType = type;
        return h;
    };
    QTest::newRow("aacp is AAC") << codec("audio/aacp") << ""
                                 << "AAC";
    QTest::newRow("application/ogg") << codec("application/ogg") << ""
                                     << "OGG";
    QTest::newRow("audio/mp3") << codec("audio/mp3") << ""
                               << "MP3";
    QTest::newRow("upper-case AAC: no codec") << codec("audio/AAC") << ""
                                              << "";
    QTest::newRow("opus alone: no codec") << codec("audio/opus") << ""
                                          << "";

    IcyHeaders genres;
    genres.genre = "Rock";
    QTest::newRow("icy-genre") << genres << ""
                               << "Rock";
    genres.icy2Genre = "Indie Rock";
    QTest::newRow("icy2 genre wins") << genres << ""
                                     << "Indie Rock";

    IcyHeaders icy2;
    icy2.showTitle = "Morning Show";
    icy2.sampleRate = 44100;
    QTest::newRow("show and sample rate") << icy2 << "" << joined({"Show: Morning Show", "44100 Hz", "ICY 2.2 \u2713"});
    IcyHeaders id;
    id.stationId = "st-1";
    QTest::newRow("station id alone marks ICY 2.2") << id << ""
                                                    << "ICY 2.2 \u2713";

    const QString forty(40, QLatin1Char('a'));
    const auto url = [](const QString& u) {
        IcyHeaders h;
        h.stationUrl = u.toStdString();
        return h;
    };
    QTest::newRow("https scheme removed, 40 kept") << url("https://" + forty) << "" << forty;
    QTest::newRow("http scheme removed") << url("http://station.example/") << ""
                                         << "station.example/";
    QTest::newRow("41 left out") << url("https://" + forty + "b") << ""
                                 << "";
    QTest::newRow("no scheme, 41 left out") << url(forty + "b") << ""
                                            << "";
    QTest::newRow("scheme test is case-sensitive") << url("HTTPS://a.example") << ""
                                                   << "HTTPS://a.example";
}

void NowPlayingTickerTest::streamLine() {
    QFETCH(IcyHeaders, headers);
    QFETCH(QString, title);
    QFETCH(QString, expected);
    NowPlayingTicker t;
    t.setStreamInfo(headers, title);
    QCOMPARE(t.lineText(), expected);
    QVERIFY(t.isStreamMode());
    QVERIFY(!t.isHidden());
}

void NowPlayingTickerTest::scrollsOnlyWhenTooWide() {
    NowPlayingTicker t;
    t.resize(400, 22);
    t.setTrack("Short", "", "", "", 0, 0, 0, 0);
    QVERIFY(!t.isScrolling());
    QVERIFY(!t.isTimerRunning());

    // Just under and just over the strip less 64 pixels.
    QString line = "x";
    while (t.fontMetrics().horizontalAdvance(line + "x") <= 400 - 64) line += "x";
    t.setTrack(line, "", "", "", 0, 0, 0, 0);
    QVERIFY(!t.isScrolling());
    t.setTrack(line + "xx", "", "", "", 0, 0, 0, 0);
    QVERIFY(t.isScrolling());
    QVERIFY(t.isTimerRunning());

    // The tick moves only while the strip is visible.
    t.onTick();
    QCOMPARE(t.offset(), 1.5f);
    t.hide();
    t.onTick();
    QCOMPARE(t.offset(), 1.5f);
    t.show();

    // Widening re-measures: the line fits, the timer stops, the offset resets.
    t.resize(800, 22);
    QVERIFY(!t.isScrolling());
    QVERIFY(!t.isTimerRunning());
    QCOMPARE(t.offset(), 0.0f);
    t.resize(300, 22);
    QVERIFY(t.isTimerRunning());

    t.clear();
    QVERIFY(t.isHidden());
    QVERIFY(!t.isTimerRunning());
    QVERIFY(!t.isScrolling());
    QVERIFY(t.lineText().isEmpty());
}

void NowPlayingTickerTest::remoteTextAsLongAsAPeerSends_data() {
    QTest::addColumn<IcyHeaders>("headers");
    QTest::addColumn<QString>("title");
    // A metadata block is at most 16 x 255 bytes: "StreamTitle='...';" fills about 4 KB.
    QTest::newRow("4 KB ICY title") << IcyHeaders() << QString(4060, QLatin1Char('T'));
    IcyHeaders huge;
    huge.name = std::string(64 * 1024, 'N');
    QTest::newRow("64 KB header value") << huge << QString();
}

void NowPlayingTickerTest::remoteTextAsLongAsAPeerSends() {
    QFETCH(IcyHeaders, headers);
    QFETCH(QString, title);
    NowPlayingTicker t;
    t.resize(400, 22);
    t.setStreamInfo(headers, title);
    t.show();
    QCOMPARE(t.height(), 22);
    QCOMPARE(t.sizeHint().height(), 22);
    QVERIFY(t.lineWidth() > 4000);
    QVERIFY(t.isScrolling());
    QVERIFY(t.isTimerRunning());

    // Scrolls through the whole line and one strip width, then wraps to 0.
    const float highest = tickUntilWrap(t);
    QVERIFY(highest > float(t.width() + t.lineWidth()) - 1.5f);
    QVERIFY(highest <= float(t.width() + t.lineWidth()));
    for (int i = 0; i < 100; ++i) t.onTick();
    QCOMPARE(t.offset(), 150.0f);
    const QImage frame = t.grab().toImage();
    QCOMPARE(frame.height(), 22);

    t.clear();
    QVERIFY(!t.isTimerRunning());
    QVERIFY(t.isHidden());
}

void NowPlayingTickerTest::controlCharactersShowAsSpaces() {
    NowPlayingTicker t;
    t.setStreamInfo(IcyHeaders(), QStringLiteral("Line one\nLine\ttwo\r\u2028end"));
    QCOMPARE(t.lineText(), QStringLiteral("\u25B6  Line one Line two  end"));
    IcyHeaders h;
    h.name = "Radio\nTwo";
    t.setStreamInfo(h, QString());
    QCOMPARE(t.lineText(), QStringLiteral("Radio Two"));
    t.setTrack("A\tB", "", "", "", 0, 0, 0, 0);
    QCOMPARE(t.lineText(), QStringLiteral("A B"));
}

QLN_TEST_MAIN(NowPlayingTickerTest)
#include "NowPlayingTickerTest.moc"
