#include "browser/RedactedUrl.h"
#include "support/TestMain.h"

using qln::RedactedUrl;

class RedactedUrlTest : public QObject {
    Q_OBJECT
private slots:
    void address_data();
    void address();
    void text_data();
    void text();
};

void RedactedUrlTest::address_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("feed");  // as a feed's address is shown (its file name kept)
    QTest::newRow("stream key") << "rtmp://host/live/abcd-1234"
                                << "rtmp://host/live/***"
                                << "rtmp://host/live/***";
    QTest::newRow("stream key, trailing slash") << "rtmp://host/live2/KEY-9f8e/"
                                                << "rtmp://host/live2/***"
                                                << "rtmp://host/live2/***";
    QTest::newRow("stream key in the middle") << "rtmp://host/app/KEY-9f8e/stream"
                                              << "rtmp://host/app/***"
                                              << "rtmp://host/app/***";
    QTest::newRow("key after an instance") << "rtmpt://host:80/app/_definst_/KEY-9f8e/"
                                           << "rtmpt://host:80/app/***"
                                           << "rtmpt://host:80/app/***";
    QTest::newRow("application alone") << "rtmp://host/live"
                                       << "rtmp://host/live"
                                       << "rtmp://host/live";
    QTest::newRow("everything secret") << "rtmps://user:pw@host:443/app/key?token=x#frag"
                                       << "rtmps://host:443/app/***"
                                       << "rtmps://host:443/app/***";
    QTest::newRow("scheme in capitals") << "RTMP://host/app/KEY-9f8e/x"
                                        << "RTMP://host/app/***"
                                        << "RTMP://host/app/***";
    QTest::newRow("web path, trailing slash") << "http://host/dir/KEY-9f8e/"
                                              << "http://host/dir/***"
                                              << "http://host/dir/KEY-9f8e/";
    QTest::newRow("query keys") << "https://cdn/hls/index.m3u8?key=SECRET&sig=abc"
                                << "https://cdn/hls/***"
                                << "https://cdn/hls/index.m3u8";
    QTest::newRow("query on the root") << "http://host/?auth=1"
                                       << "http://host/"
                                       << "http://host/";
    QTest::newRow("query straight after the host") << "http://dj:pw@host:8000?auth=SECRET"
                                                   << "http://host:8000"
                                                   << "http://host:8000";
    QTest::newRow("password with ? and #") << "http://dj:p?ss#w0rd@host/live"
                                           << "http://host/***"
                                           << "http://host/live";
    QTest::newRow("host only") << "http://host"
                               << "http://host"
                               << "http://host";
    QTest::newRow("at sign in the path is not user info") << "http://host/a@b/c"
                                                          << "http://host/a@b/***"
                                                          << "http://host/a@b/c";
    QTest::newRow("local path unchanged") << "/home/dj/clip.webm"
                                          << "/home/dj/clip.webm"
                                          << "/home/dj/clip.webm";
    QTest::newRow("file url unchanged") << "file:///home/dj/clip.webm"
                                        << "file:///home/dj/clip.webm"
                                        << "file:///home/dj/clip.webm";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void RedactedUrlTest::address() {
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QFETCH(QString, feed);
    QCOMPARE(RedactedUrl::of(url), shown);
    QCOMPARE(RedactedUrl::of(url, RedactedUrl::LastSegment::Shown), feed);
}

void RedactedUrlTest::text_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    const QString url = "rtmp://dj:hunter22@host/live/sk-9f8e7d";
    QTest::newRow("address in a sentence") << "rtmp://dj:hunter22@host/live/sk-9f8e7d: Connection refused." << url
                                           << "rtmp://host/live/***: Connection refused.";
    QTest::newRow("pieces on their own") << "auth failed for dj:hunter22, key sk-9f8e7d rejected" << url
                                         << "auth failed for ***, key *** rejected";
    QTest::newRow("key in the middle, quoted alone")
        << "rtmp://host/app/sk-9f8e7d/cam1/: I/O error; stream sk-9f8e7d/cam1 refused"
        << "rtmp://host/app/sk-9f8e7d/cam1/"
        << "rtmp://host/app/***: I/O error; stream ***/*** refused";
    QTest::newRow("user name and query values alone") << "user djane refused; token abcdef123 expired"
                                                      << "https://djane:pw@cdn/v.m3u8?token=abcdef123&x=1"
                                                      << "user *** refused; token *** expired";
    QTest::newRow("two addresses") << "from http://a/x?k=1 to https://b/y"
                                   << ""
                                   << "from http://a/*** to https://b/***";
    QTest::newRow("short pieces are left alone") << "live at host"
                                                 << "rtmp://host/live/a"
                                                 << "live at host";
}

void RedactedUrlTest::text() {
    QFETCH(QString, text);
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(RedactedUrl::inText(text, url), shown);
}

QLN_TEST_MAIN(RedactedUrlTest)
#include "RedactedUrlTest.moc"
