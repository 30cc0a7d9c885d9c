// The stream protocol's text side: URLs, status lines, response heads,
// playlist bodies, metadata blocks (also split across reads) and codecs.
#include <QtTest>

#include "audio/IcyMetaSplitter.h"
#include "audio/IcyProtocol.h"
#include "support/TestMain.h"

using namespace qln;

class IcyProtocolTest : public QObject {
    Q_OBJECT
private slots:
    void parsesUrls_data();
    void parsesUrls();
    void redactsCredentials();
    void readsStatusLine_data();
    void readsStatusLine();
    void parsesHeaders();
    void findsPlaylistEntry_data();
    void findsPlaylistEntry();
    void extractsTitles_data();
    void extractsTitles();
    void splitsMetadataAcrossReads();
    void choosesCodec_data();
    void choosesCodec();
};

void IcyProtocolTest::parsesUrls_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("secure");
    QTest::newRow("bare host") << "http://host"
                               << "host" << 80 << "/" << false;
    QTest::newRow("https port query") << "https://host:8000/live?x=1"
                                      << "host" << 8000 << "/live?x=1" << true;
    QTest::newRow("port 0 keeps default") << "host:0/x"
                                          << "host" << 80 << "/x" << false;
    QTest::newRow("other scheme") << "ftp://x/y"
                                  << "ftp" << 80 << "//x/y" << false;
    QTest::newRow("credentials") << "http://u:p@radio.example:8080/s"
                                 << "radio.example" << 8080 << "/s" << false;
    QTest::newRow("ipv6 literal") << "http://[::1]:9000/a"
                                  << "[::1]" << 9000 << "/a" << false;
    QTest::newRow("empty") << ""
                           << "" << 80 << "/" << false;
    QTest::newRow("scheme only") << "http://"
                                 << "" << 80 << "/" << false;
}

void IcyProtocolTest::parsesUrls() {
    QFETCH(QString, url);
    const StreamUrlParts p = IcyProtocol::parseUrl(url.toStdString());
    QTEST(QString::fromStdString(p.host), "host");
    QTEST(p.port, "port");
    QTEST(QString::fromStdString(p.path), "path");
    QTEST(p.secure, "secure");
}

void IcyProtocolTest::redactsCredentials() {
    QCOMPARE(IcyProtocol::redactUrl("http://user:secret@host:8000/live"), std::string("http://host:8000/live"));
    QCOMPARE(IcyProtocol::redactUrl("https://host/a@b"), std::string("https://host/a@b"));
    QCOMPARE(IcyProtocol::redactUrl("host/x"), std::string("host/x"));
    // A token in the query or fragment goes too; a password typed with "?"
    // or "#" in it is still user info.
    QCOMPARE(IcyProtocol::redactUrl("https://host:8443/live?token=s3cr3t#x"), std::string("https://host:8443/live"));
    QCOMPARE(IcyProtocol::redactUrl("http://dj:p?ss#w@host/live?k=1"), std::string("http://host/live"));
    QCOMPARE(IcyProtocol::redactUrl("http://host:8000?auth=s3cr3t"), std::string("http://host:8000"));
    // An RTMP stream key, wherever it sits after the application name.
    QCOMPARE(IcyProtocol::redactUrl("rtmp://host/live2/KEY/"), std::string("rtmp://host/live2/***"));
    QCOMPARE(IcyProtocol::redactUrl("RTMPS://u:p@host/app/KEY/stream"), std::string("RTMPS://host/app/***"));
    QCOMPARE(IcyProtocol::redactUrl("rtmp://host/live"), std::string("rtmp://host/live"));
}

void IcyProtocolTest::readsStatusLine_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("code");
    QTest::newRow("icy") << QByteArray("ICY 200 OK\r\n\r\n") << 200;
    QTest::newRow("http/1.0") << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << 200;
    QTest::newRow("http/1.1 no reason") << QByteArray("HTTP/1.1 200\r\n\r\n") << 200;
    QTest::newRow("404 with 200 elsewhere")
        << QByteArray("HTTP/1.1 404 Not Found\r\nX-Id: 200\r\nContent-Length: 200\r\n\r\n") << 404;
    QTest::newRow("garbage") << QByteArray("hello 200 world\r\n\r\n") << -1;
    QTest::newRow("2000") << QByteArray("HTTP/1.1 2000 OK\r\n\r\n") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void IcyProtocolTest::readsStatusLine() {
    QFETCH(QByteArray, head);
    QTEST(IcyProtocol::statusCode(head.toStdString()), "code");
}

void IcyProtocolTest::parsesHeaders() {
    const std::string head =
        "ICY 200 OK\r\nICY-NAME: X\r\nicy-br: 128,128\r\nicy-metaint: 16000\r\nicy-pub: 1 \r\n"
        "icy-sr: -5\r\ncontent-type:audio/aacp\r\nicy2-show-title: Morning\nicy-genre:  Jazz\t\r\n"
        "no colon line\r\nicy-name: Y\r\n\r\n";
    const IcyHeaders h = IcyProtocol::parseHeaders(head);
    QCOMPARE(h.name, std::string("Y"));  // a repeated key overwrites
    QCOMPARE(h.bitrate, 128);
    QCOMPARE(h.metaint, 16000);
    QVERIFY(h.isPublic);
    QCOMPARE(h.sampleRate, 0);
    QCOMPARE(h.contentType, std::string("audio/aacp"));
    QCOMPARE(h.showTitle, std::string("Morning"));
    QCOMPARE(h.genre, std::string("Jazz"));
    QCOMPARE(IcyProtocol::parseHeaders("icy-br: -5\r\nicy-metaint: 2000000\r\n\r\n").bitrate, 0);
    QCOMPARE(IcyProtocol::parseHeaders("icy-metaint: 2000000\r\n\r\n").metaint, 0);
}

void IcyProtocolTest::findsPlaylistEntry_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("entry");
    QTest::newRow("pls any case") << "/a.PLS" << QByteArray("[playlist]\r\nfile1=http://s/x\r\n") << "http://s/x";
    QTest::newRow("pls only file2") << "/a.pls" << QByteArray("[playlist]\nFile2=http://s/x\n") << "";
    QTest::newRow("pls blanks around =") << "/a.pls" << QByteArray("File1 = http://s/x\n") << "";
    QTest::newRow("m3u") << "/a.m3u" << QByteArray("#EXTM3U\r\n\r\n  \thttp://s/live\r\nhttp://t/\r\n")
                         << "http://s/live";
    QTest::newRow("m3u comments only") << "/a.m3u" << QByteArray("#EXTM3U\n#EXTINF:-1,x\n") << "";
}

void IcyProtocolTest::findsPlaylistEntry() {
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    const auto kind = IcyProtocol::playlistKind(path.toStdString());
    QVERIFY(kind != IcyProtocol::PlaylistKind::None);
    QTEST(QString::fromStdString(IcyProtocol::playlistEntry(body.toStdString(), kind)), "entry");
    QCOMPARE(IcyProtocol::playlistKind("/live.m3u8"), IcyProtocol::PlaylistKind::None);
    QCOMPARE(IcyProtocol::playlistKind("/x.pls?a=1"), IcyProtocol::PlaylistKind::None);
}

void IcyProtocolTest::extractsTitles_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("url");
    const QByteArray pad(16, '\0');
    QTest::newRow("padded") << QByteArray("StreamTitle='A - B';") + pad << "A - B"
                            << "";
    QTest::newRow("apostrophe") << QByteArray("StreamTitle='Rock 'n' Roll';") << "Rock 'n' Roll"
                                << "";
    QTest::newRow("empty title") << QByteArray("StreamTitle='';StreamUrl='x';") << ""
                                 << "x";
    QTest::newRow("no closer, padding") << QByteArray("StreamTitle='Live'") + pad << "Live"
                                        << "";
    QTest::newRow("no closer, no quote") << QByteArray("StreamTitle='Live") + pad << "Live"
                                         << "";
    QTest::newRow("no key") << QByteArray("garbage") << ""
                            << "";
}

void IcyProtocolTest::extractsTitles() {
    QFETCH(QByteArray, block);
    const IcyTrackMeta m = IcyProtocol::parseMetadata(block.toStdString());
    QTEST(QString::fromStdString(m.title), "title");
    QTEST(QString::fromStdString(m.url), "url");
    QCOMPARE(m.raw.size(), size_t(block.size()));
}

void IcyProtocolTest::splitsMetadataAcrossReads() {
    // 8192 audio bytes, a 32-byte block, 8192 audio, an empty block, 100 audio.
    QByteArray block = QByteArray("StreamTitle='A - B';");
    block.append(32 - block.size(), '\0');
    QByteArray wire(8192, 'a');
    wire += char(2);
    wire += block;
    wire += QByteArray(8192, 'b');
    wire += char(0);
    wire += QByteArray(100, 'c');
    for (int readSize : {1, 7, 4096, int(wire.size())}) {
        IcyMetaSplitter splitter(8192);
        std::vector<uint8_t> audio;
        QList<IcyTrackMeta> metas;
        size_t counted = 0;
        for (int pos = 0; pos < wire.size(); pos += readSize) {
            const QByteArray part = wire.mid(pos, readSize);
            counted += splitter.feed(reinterpret_cast<const uint8_t*>(part.constData()), size_t(part.size()), audio,
                                     [&](const IcyTrackMeta& m) { metas << m; });
        }
        QCOMPARE(counted, size_t(8192 + 8192 + 100));
        QCOMPARE(audio.size(), counted);
        QCOMPARE(audio[8191], uint8_t('a'));
        QCOMPARE(audio[8192], uint8_t('b'));
        QCOMPARE(audio.back(), uint8_t('c'));
        QCOMPARE(metas.size(), 1);
        QCOMPARE(metas[0].title, std::string("A - B"));
        QCOMPARE(metas[0].raw.size(), size_t(32));
    }
}

void IcyProtocolTest::choosesCodec_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("codec");
    QTest::newRow("mpeg") << "audio/mpeg" << int(StreamCodec::Mp3);
    QTest::newRow("mpegurl") << "audio/mpegurl" << int(StreamCodec::Mp3);
    QTest::newRow("aacp") << "audio/aacp" << int(StreamCodec::Aac);
    QTest::newRow("aac charset") << "Audio/AAC; charset=x" << int(StreamCodec::Aac);
    QTest::newRow("ogg") << "application/ogg" << int(StreamCodec::Ogg);
    QTest::newRow("opus") << "audio/opus" << int(StreamCodec::Opus);
    QTest::newRow("flac") << "audio/x-flac" << int(StreamCodec::Flac);
    QTest::newRow("html") << "text/html" << int(StreamCodec::Unknown);
}

void IcyProtocolTest::choosesCodec() {
    QFETCH(QString, type);
    QTEST(int(IcyProtocol::codecFromContentType(type.toStdString())), "codec");
}

QLN_TEST_MAIN(IcyProtocolTest)
#include "IcyProtocolTest.moc"
