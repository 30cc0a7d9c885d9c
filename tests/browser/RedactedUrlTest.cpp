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
    QTest::newRow("stream key") << "rtmp://host/live/abcd-1234"
                                << "rtmp://host/live/***";
    QTest::newRow("everything secret") << "rtmps://user:pw@host:443/app/key?token=x#frag"
                                       << "rtmps://host:443/app/***";
    QTest::newRow("trailing slash keeps the path") << "http://host/dir/"
                                                   << "http://host/dir/";
    QTest::newRow("query on the root") << "http://host/?auth=1"
                                       << "http://host/";
    QTest::newRow("host only") << "http://host"
                               << "http://host";
    QTest::newRow("at sign in the path is not user info") << "http://host/a@b/c"
                                                          << "http://host/a@b/***";
    QTest::newRow("local path unchanged") << "/home/dj/clip.webm"
                                          << "/home/dj/clip.webm";
    QTest::newRow("file url unchanged") << "file:///home/dj/clip.webm"
                                        << "file:///home/dj/clip.webm";
    QTest::newRow("empty") << ""
                           << "";
}

void RedactedUrlTest::address() {
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(RedactedUrl::of(url), shown);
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
