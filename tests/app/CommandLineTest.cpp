#include "app/CommandLine.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using qln::CommandLine;

Q_DECLARE_METATYPE(CommandLine::Action)

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void videoRule_data();
    void videoRule();
    void normalize_data();
    void normalize();
    void arguments_data();
    void arguments();
    void protocolLineHidesCredentials_data();
    void protocolLineHidesCredentials();
};

void CommandLineTest::videoRule_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("video");
    QTest::newRow("hls") << "https://cdn.example.com/live/index.m3u8" << true;
    QTest::newRow("rtmp") << "rtmp://media.example.com/app/key" << true;
    QTest::newRow("rtmps caps") << "RTMPS://media.example.com/app" << true;
    QTest::newRow("mp4 in query") << "https://x.example.com/get?f=clip.MP4&a=1" << true;
    QTest::newRow("ts inside tsv") << "https://data.example.com/stream.tsv" << true;
    QTest::newRow("mp3 stream") << "http://radio.example.com:8000/live.mp3" << false;
    QTest::newRow("aac stream") << "https://radio.example.com/stream?type=aac" << false;
    QTest::newRow("rtmp not at start") << "https://x.example.com/rtmp://" << false;
}

void CommandLineTest::videoRule() {
    QFETCH(QString, url);
    QFETCH(bool, video);
    QCOMPARE(qln::isVideoUrl(url), video);
}

void CommandLineTest::normalize_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("plain trimmed") << "  http://radio.example.com/live  " << "http://radio.example.com/live";
    QTest::newRow("own scheme") << "qn7qln://radio.example.com/live" << "https://radio.example.com/live";
    QTest::newRow("own scheme capitals") << "QN7QLN://radio.example.com/a/b" << "https://radio.example.com/a/b";
    QTest::newRow("webplayer with port")
        << "http://radio.example.com:8000/webplayer/index.html?id=42" << "https://radio.example.com:8000/stream?id=42&buf=small";
    QTest::newRow("webplayer php drops others")
        << "http://radio.example.com/webplayer.php?id=7&theme=dark#top" << "https://radio.example.com/stream?id=7&buf=small";
    QTest::newRow("webplayer via own scheme")
        << "qn7qln://radio.example.com/webplayer?id=abc" << "https://radio.example.com/stream?id=abc&buf=small";
    QTest::newRow("webplayer without id") << "http://radio.example.com/webplayer.php?x=1"
                                          << "http://radio.example.com/webplayer.php?x=1";
    QTest::newRow("webplayer empty id") << "http://radio.example.com/webplayer.php?id="
                                        << "http://radio.example.com/webplayer.php?id=";
    QTest::newRow("WebPlayer is case-sensitive") << "http://radio.example.com/WebPlayer?id=3"
                                                 << "http://radio.example.com/WebPlayer?id=3";
    QTest::newRow("encoded id kept encoded once") << "http://r.example.com/webplayer?id=a%26b"
                                                  << "https://r.example.com/stream?id=a%26b&buf=small";
}

void CommandLineTest::normalize() {
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(qln::normalizeStreamUrl(input), output);
}

void CommandLineTest::arguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("delay");
    using A = CommandLine::Action;
    QTest::newRow("nothing") << QStringList{} << A::None << "" << 100;
    QTest::newRow("bare file") << QStringList{"song.flac"} << A::File << "song.flac" << 100;
    QTest::newRow("file option, last wins") << QStringList{"--file=a.mp3", "--file=b.mp3"} << A::File << "b.mp3" << 100;
    QTest::newRow("file value untouched") << QStringList{"--file= x .mp3"} << A::File << " x .mp3" << 100;
    QTest::newRow("empty file value") << QStringList{"--file="} << A::None << "" << 100;
    QTest::newRow("audio stream, last wins")
        << QStringList{"--audio-stream-url=http://a/1", "--playlist-url=http://a/list.pls"} << A::Stream
        << "http://a/list.pls" << 100;
    QTest::newRow("stream value not normalised")
        << QStringList{"--audio-stream-url= qn7qln://a"} << A::Stream << " qn7qln://a" << 100;
    QTest::newRow("video beats stream and file")
        << QStringList{"x.mp3", "--audio-stream-url=http://a/s", "--video-stream-url=http://v/clip"} << A::Video
        << "http://v/clip" << 200;
    QTest::newRow("stream beats file") << QStringList{"--audio-stream-url=http://a/s", "x.mp3"} << A::Stream
                                       << "http://a/s" << 100;
    QTest::newRow("bare http url") << QStringList{"http://radio.example.com/live"} << A::Stream
                                   << "http://radio.example.com/live" << 100;
    QTest::newRow("bare hls url is video") << QStringList{"https://c.example.com/x.m3u8"} << A::Video
                                           << "https://c.example.com/x.m3u8" << 200;
    QTest::newRow("own scheme capitals") << QStringList{"QN7QLN://radio.example.com/live"} << A::Stream
                                         << "https://radio.example.com/live" << 100;
    QTest::newRow("own scheme video") << QStringList{"qn7qln://v.example.com/a.mp4"} << A::Video
                                      << "https://v.example.com/a.mp4" << 200;
    QTest::newRow("HTTP capitals is a stream") << QStringList{"HTTP://radio.example.com/live"} << A::Stream
                                               << "HTTP://radio.example.com/live" << 100;
    QTest::newRow("HTTPS capitals, a video") << QStringList{"HTTPS://c.example.com/clip.webm"} << A::Video
                                             << "HTTPS://c.example.com/clip.webm" << 200;
    QTest::newRow("options ignored") << QStringList{"--file", "-v", "--verbose=1"} << A::None << "" << 100;
    QTest::newRow("unicode path") << QStringList{"/music/Björk – Jóga.flac"} << A::File
                                  << "/music/Björk – Jóga.flac" << 100;
}

void CommandLineTest::arguments() {
    QFETCH(QStringList, args);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, text);
    QFETCH(int, delay);
    const CommandLine cl = CommandLine::parse(args);
    QCOMPARE(cl.action(), action);
    QCOMPARE(cl.actionText(), text);
    if (action != CommandLine::Action::None) QCOMPARE(cl.actionDelayMs(), delay);
}

// The protocol line stays, with the user name, password and query of both
// URLs left out, and a video's key; the parsed URL keeps them all for the
// stream reader and the player.
void CommandLineTest::protocolLineHidesCredentials_data() {
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("line");
    QTest::newRow("stream with a password") << "qn7qln://dj:s3cretpw@radio.example.com/live"
                                            << "qn7qln://radio.example.com/live -> https://radio.example.com/live";
    QTest::newRow("stream with a token") << "qn7qln://radio.example.com/live?token=s3cretpw"
                                         << "qn7qln://radio.example.com/live -> https://radio.example.com/live";
    QTest::newRow("video with its key in the name")
        << "qn7qln://dj:s3cretpw@cdn.example.com/hls/s3cretkey.m3u8?sig=s3cretpw"
        << "qn7qln://cdn.example.com/hls/*** -> https://cdn.example.com/hls/***";
}

void CommandLineTest::protocolLineHidesCredentials() {
    QFETCH(QString, arg);
    QFETCH(QString, line);
    qln::test::StderrCapture err;
    const CommandLine cl = CommandLine::parse({arg});
    const QString text = err.text();
    QVERIFY2(text.contains("[Quillon] Protocol: " + line + "\n"), qPrintable(text));
    QCOMPARE(cl.streamUrl + cl.videoUrl, "https://" + arg.mid(9));
    QVERIFY(!text.contains("dj:"));
    QVERIFY(!text.contains("s3cret"));
}

QLN_TEST_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
