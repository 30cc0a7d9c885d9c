// The window's video side: the Video tab and the status bar's buffer bar, a
// generated MP4 served on loopback played from each road, the status query
// of a video stream's server, pop-out and dock-in with the tab bar's menu,
// the routing of URLs between the video player, the audio engine and the
// YouTube resolver, the player's keys beside the window's, and the close of
// a window whose player is popped out. The clips are video only: the media
// back-end stops a clip with sound when there is no sound device.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDockWidget>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QMediaPlayer>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>

#include <atomic>
#include <memory>
#include <mutex>

#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "browser/RedactedUrl.h"
#include "browser/YtAudioResolver.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "browser/widgets/VideoPlayerWidget.h"
#include "platform/AppPaths.h"
#include "support/FakePrograms.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"
#include "ui/StreamInfoPanel.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr int kPlayWaitMs = 20000;

// Serves the clip at any ".mp4" path and a scripted status document at
// "/status-json.xsl", each connection on a thread of its own.
class VideoServer {
public:
    explicit VideoServer(const QByteArray& clip) : clip_(clip), server_([this](LoopbackConnection& c) { serve(c); }) {
        server_.setConcurrent(true);
    }
    QString url(const QString& path) const { return server_.url(path); }
    quint16 port() const { return server_.port(); }
    // The whole response to a status request; `hang`: the head and "{",
    // then nothing until the client goes.
    void setStatus(const QByteArray& response, bool hang = false) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = response;
        hang_ = hang;
    }
    int statusRequests() const { return statusRequests_.load(); }

private:
    void serve(LoopbackConnection& c) {
        const QList<QByteArray> words = c.readHead().split(' ');
        if (words.size() < 2) return;
        const QByteArray path = words[1];
        if (path == "/status-json.xsl") {
            ++statusRequests_;
            QByteArray response;
            bool hang = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                response = status_;
                hang = hang_;
            }
            if (hang) {
                c.write("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{");
                c.waitForPeerClose(20000);
                return;
            }
            c.write(response);
            c.close();
            return;
        }
        if (!path.endsWith(".mp4")) {
            c.write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        c.write("HTTP/1.0 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + QByteArray::number(clip_.size()) +
                "\r\nConnection: close\r\n\r\n");
        c.write(clip_);
        c.close();
    }

    const QByteArray clip_;
    std::mutex mutex_;
    QByteArray status_;
    bool hang_ = false;
    std::atomic<int> statusRequests_{0};
    LoopbackServer server_;
};

QByteArray json(const QByteArray& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

QByteArray source(const QByteArray& listenPath, const QByteArray& name) {
    return "{\"listenurl\":\"http://127.0.0.1:8000" + listenPath + "\",\"server_name\":\"" + name +
           "\",\"genre\":\"Jazz\",\"listeners\":3,\"listener_peak\":9,\"bitrate\":800,"
           "\"server_type\":\"video/mp4\",\"server_url\":\"http://site.example/\"}";
}

}  // namespace

class MainWindowVideoTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tabBarAndTitle();
    void playsFromEachRoad();
    void statusReply_data();
    void statusReply();
    void badStatusReplies();
    void popOutAndDockIn();
    void tabMenuOffersNothingElsewhere();
    void addressesAreShownWithoutSecrets_data();
    void addressesAreShownWithoutSecrets();
    void routing_data();
    void routing();
    void localFilesPlayWhateverTheirNames_data();
    void localFilesPlayWhateverTheirNames();
    void otherSchemesEndInAnError_data();
    void otherSchemesEndInAnError();
    void keysStayWithThePlayer();
    // Last: closing shuts the process's worker pool down.
    void closeTakesThePlayerBack();
    void fullScreenPictureGoesWithTheWindow();

private:
    QTabWidget* tabs() const { return window_->centralWidget()->findChild<QTabWidget*>(); }
    // Found once: popped out, the player is no child of the window.
    VideoPlayerWidget* player() const { return player_; }
    QProgressBar* bufferBar() const;
    bool playing() const;
    bool sawMessage(const QString& text) const { return messages_.contains(text); }
    // The roads of a station's address: 1 a favourite, 2 a bookmark, 3 a
    // tune-in from the directory.
    void openFromStationList(int road, const QString& url);

    QString clipPath_;
    QString mkvPath_;
    QString tonePath_;
    std::unique_ptr<VideoServer> server_;
    std::unique_ptr<FakePrograms> fakes_;
    std::unique_ptr<PlayerEngine> engine_;
    std::unique_ptr<MainWindow> window_;
    QStringList messages_;
    QPointer<VideoPlayerWidget> player_;
};

void MainWindowVideoTest::initTestCase() {
    QVERIFY(Fixtures::ffmpegAvailable());
    const QString dir = TestEnvironment::makeDir("videos");
    clipPath_ = dir + "/clip.mp4";
    QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=2", "-c:v", "libx264",
                                 "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", clipPath_}));
    // The same in Matroska (before the fake ffmpeg of each test).
    mkvPath_ = dir + "/clip.mkv";
    QVERIFY(Fixtures::runFfmpeg({"-i", clipPath_, "-c", "copy", mkvPath_}));
    QFile clip(clipPath_);
    QVERIFY(clip.open(QIODevice::ReadOnly));
    server_ = std::make_unique<VideoServer>(clip.readAll());
    AudioSpec spec;
    spec.fileName = "tone.wav";
    spec.seconds = 5;
    tonePath_ = Fixtures::generate(dir, spec);
    QVERIFY(!tonePath_.isEmpty());
}

void MainWindowVideoTest::init() {
    static int runs = 0;
    freshHome(QString("video-%1").arg(++runs));
    // Nothing reaches yt-dlp's sites or an RTMP server: the fakes answer.
    fakes_ = std::make_unique<FakePrograms>(QString("video-fakes-%1").arg(runs));
    fakes_->add("yt-dlp", FakeBehaviour::printing("{}"));
    fakes_->add("ffmpeg", FakeBehaviour::hanging());
    server_->setStatus(json("{}"));
    engine_ = std::make_unique<PlayerEngine>();
    window_ = std::make_unique<MainWindow>(engine_.get());
    player_ = window_->findChild<VideoPlayerWidget*>();
    QVERIFY(player_);
    messages_.clear();
    connect(window_->statusBar(), &QStatusBar::messageChanged, this, [this](const QString& m) { messages_ << m; });
}

void MainWindowVideoTest::cleanup() {
    window_.reset();
    if (engine_) engine_->stop();
    engine_.reset();
    QCOMPARE(fakes_->running(), 0);
    fakes_.reset();
}

QProgressBar* MainWindowVideoTest::bufferBar() const {
    for (QProgressBar* bar : window_->statusBar()->findChildren<QProgressBar*>())
        if (bar->toolTip() == "Video stream buffer") return bar;
    return nullptr;
}

bool MainWindowVideoTest::playing() const {
    const QMediaPlayer::MediaStatus status = player()->mediaPlayer()->mediaStatus();
    return status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
}

void MainWindowVideoTest::tabBarAndTitle() {
    QCOMPARE(tabs()->tabText(0), QString("Video"));
    QCOMPARE(tabs()->widget(0), player());
    QVERIFY(!tabs()->tabIcon(0).isNull());
    QProgressBar* bar = bufferBar();
    QVERIFY(bar);
    QCOMPARE(bar->size(), QSize(120, 12));
    QVERIFY(!bar->isTextVisible());
    QVERIFY(bar->isHidden());

    emit player()->bufferProgressChanged(0.5f);
    QVERIFY(!bar->isHidden());
    QCOMPARE(bar->value(), 50);
    emit player()->bufferProgressChanged(1.0f);
    QVERIFY(bar->isHidden());
    emit player()->titleChanged("Clip");
    QCOMPARE(window_->windowTitle(), QString("Clip — Quillon"));
}

void MainWindowVideoTest::playsFromEachRoad() {
    ScriptedPrompts prompts;
    const QString fromFile = server_->url("/file.mp4");
    prompts.answer(QString("  " + fromFile + " "));
    tabs()->setCurrentIndex(1);
    entry(menuTitled(*window_, "&File"), "Open &Video URL...")->trigger();
    QCOMPARE(prompts.calls().last().title, QString("Open Video URL"));
    QCOMPARE(prompts.calls().last().text, QString("Enter a video URL (file, HTTP, HLS, RTMP, YouTube, Vimeo):"));
    QCOMPARE(tabs()->currentWidget(), player());
    QVERIFY(waitUntil([&] { return playing(); }, kPlayWaitMs));
    QCOMPARE(player()->mediaPlayer()->source(), QUrl(fromFile));

    const QString fromBrowser = server_->url("/browser.mp4");
    tabs()->setCurrentIndex(1);
    emit window_->findChild<MediaBrowserWidget*>()->openVideoRequested(fromBrowser);
    QCOMPARE(tabs()->currentWidget(), player());
    QVERIFY(sawMessage("Opening video: " + RedactedUrl::of(fromBrowser)));
    QVERIFY(
        waitUntil([&] { return playing() && player()->mediaPlayer()->source() == QUrl(fromBrowser); }, kPlayWaitMs));

    const QString fromBookmark = server_->url("/bookmark.MP4");
    tabs()->setCurrentIndex(1);
    QListWidgetItem item;
    item.setData(Qt::UserRole + 1, fromBookmark);
    window_->onBookmarkDoubleClick(&item);
    QCOMPARE(tabs()->currentWidget(), player());
    QVERIFY(!engine_->isStream());
    // The server has no such file: the player says so, and never hands the
    // error page to the media back-end.
    QCOMPARE(player()->title(), fromBookmark);
    QVERIFY(waitUntil(
        [&] {
            return player()->findChild<QLabel*>("overlayLabel")->text() == "Error: The server replied: 404 Not Found";
        },
        kPlayWaitMs));
}

void MainWindowVideoTest::statusReply_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("station");
    const QString shown = "Video: %1 — Jazz — 3 listeners (peak 9) — %2";
    QTest::newRow("one object") << QByteArray(R"({"icestats":{"server_id":"Icecast 2.4","source":)") +
                                       source("/other", "Only") + "}}"
                                << shown.arg("Only", "Icecast 2.4") << "Only";
    QTest::newRow("array, path matched") << QByteArray(R"({"icestats":{"server_id":"Icecast 2.4","source":[)") +
                                                source("/other", "Other") + "," + source("/live/clip.mp4", "Live") +
                                                "]}}"
                                         << shown.arg("Live", "Icecast 2.4") << "Live";
    QTest::newRow("array, no match") << QByteArray(R"({"icestats":{"server_id":"X","source":[)") +
                                            source("/a", "First") + "," + source("/b", "Second") + "]}}"
                                     << shown.arg("First", "X") << "First";
    QTest::newRow("blank before the document")
        << QByteArray(" \n{\"icestats\":{\"server_id\":\"X\",\"source\":") + source("/x", "Blank") + "}}"
        << shown.arg("Blank", "X") << "Blank";
    QTest::newRow("empty server id") << QByteArray(R"({"icestats":{"server_id":"","source":)") + source("/x", "Anon") +
                                            "}}"
                                     << shown.arg("Anon", "") << "Anon";
}

void MainWindowVideoTest::statusReply() {
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    QFETCH(QString, station);
    server_->setStatus(json(body));
    auto* panel = window_->findChild<StreamInfoPanel*>();
    const int before = server_->statusRequests();
    const QString url = server_->url("/live/clip.mp4");
    window_->openVideoStream(url);
    QVERIFY(sawMessage("Opening video stream: " + RedactedUrl::of(url)));
    QCOMPARE(tabs()->currentWidget(), player());
    QVERIFY2(waitUntil([&] { return sawMessage(message); }, 10000), qPrintable(messages_.join('\n')));
    QCOMPARE(server_->statusRequests(), before + 1);
    // The headers reach the stream display once, and its dock shows.
    QCOMPARE(panel->cards(), 1);
    bool named = false;
    for (QLabel* label : panel->findChildren<QLabel*>()) named = named || label->text().contains("Station: " + station);
    QVERIFY(named);
    QVERIFY(!window_->findChild<QDockWidget*>("StreamInfoDock")->isHidden());
    QVERIFY(waitUntil(
        [&] { return window_->findChildren<QNetworkAccessManager*>(Qt::FindDirectChildrenOnly).isEmpty(); }, 5000));
}

void MainWindowVideoTest::badStatusReplies() {
    const auto videoMessages = [this] { return messages_.filter(QRegularExpression("^Video: ")); };
    // No port: no query at all.
    const int before = server_->statusRequests();
    window_->openVideoStream("http://127.0.0.1/clip.mp4");
    QVERIFY(window_->findChildren<QNetworkAccessManager*>(Qt::FindDirectChildrenOnly).isEmpty());

    // Not JSON, and far too much: nothing shown, nothing left behind.
    for (const QByteArray& response :
         {json("<html>status</html>"),
          "HTTP/1.0 200 OK\r\nContent-Length: 10485760\r\n\r\n" + QByteArray(10485760, ' ')}) {
        const int asked = server_->statusRequests();
        server_->setStatus(response);
        window_->openVideoStream(server_->url("/clip.mp4"));
        QVERIFY(waitUntil([&] { return server_->statusRequests() == asked + 1; }, 5000));
        QVERIFY(waitUntil(
            [&] { return window_->findChildren<QNetworkAccessManager*>(Qt::FindDirectChildrenOnly).isEmpty(); },
            10000));
    }
    QVERIFY(videoMessages().isEmpty());

    // A status page that never ends: the next video's query replaces it,
    // one query in flight.
    server_->setStatus(QByteArray(), true);
    window_->openVideoStream(server_->url("/clip.mp4"));
    QVERIFY(waitUntil([&] { return server_->statusRequests() == before + 3; }, 5000));
    server_->setStatus(json(R"({"icestats":{"server_id":"S","source":)" + source("/clip.mp4", "After") + "}}"));
    window_->openVideoStream(server_->url("/clip.mp4"));
    // Counted at once: the managers of finished queries are deleted later,
    // whenever the event loop comes round, so they are no measure.
    int running = 0;
    for (QNetworkAccessManager* manager : window_->findChildren<QNetworkAccessManager*>(Qt::FindDirectChildrenOnly))
        for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>()) running += reply->isRunning();
    QCOMPARE(running, 1);
    QVERIFY(waitUntil([&] { return sawMessage("Video: After — Jazz — 3 listeners (peak 9) — S"); }, 10000));
    // The hanging query was cut off, not left to run: no reply still open
    // (the finished ones' managers go once the event loop gets to them).
    for (QNetworkAccessManager* manager : window_->findChildren<QNetworkAccessManager*>(Qt::FindDirectChildrenOnly))
        for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>()) QVERIFY(reply->isFinished());

    // A URL of 64 KB: the window stays usable.
    const QString huge = server_->url("/" + QString(64 * 1024, 'v') + ".mp4");
    window_->openVideoStream(huge);
    QVERIFY(sawMessage("Opening video stream: " + RedactedUrl::of(huge)));
    window_->openVideoStream(server_->url("/clip.mp4"));
    QVERIFY(waitUntil([&] { return playing(); }, kPlayWaitMs));
}

void MainWindowVideoTest::addressesAreShownWithoutSecrets_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    // Nothing listens on port 1: each road fails at once, after printing.
    QTest::newRow("key at the end") << "rtmp://127.0.0.1:1/live/SECRET-key1"
                                    << "rtmp://127.0.0.1:1/live/***";
    QTest::newRow("trailing slash") << "rtmp://127.0.0.1:1/live2/SECRET-key1/"
                                    << "rtmp://127.0.0.1:1/live2/***";
    QTest::newRow("key in the middle") << "rtmp://127.0.0.1:1/app/SECRET-key1/stream"
                                       << "rtmp://127.0.0.1:1/app/***";
    QTest::newRow("query keys") << "http://127.0.0.1:1/hls/index.m3u8?token=SECRET-key1&sig=SECRET-sig2"
                                << "http://127.0.0.1:1/hls/***";
    QTest::newRow("user and password") << "rtmps://djuser:SECRET-pw1@127.0.0.1:1/live/cam"
                                       << "rtmps://127.0.0.1:1/live/***";
    QTest::newRow("user and password on the web") << "https://djuser:SECRET-pw1@127.0.0.1:1/clip.mp4"
                                                  << "https://127.0.0.1:1/***";
}

void MainWindowVideoTest::addressesAreShownWithoutSecrets() {
    QFETCH(QString, url);
    QFETCH(QString, shown);
    StderrCapture err;
    // Every road that shows or logs the address: the video stream slot, the
    // media browser's request, and the audio engine's stream reader.
    window_->openVideoStream(url);
    QVERIFY(sawMessage("Opening video stream: " + shown));
    QTest::qWait(300);
    emit window_->findChild<MediaBrowserWidget*>()->openVideoRequested(url);
    QVERIFY(sawMessage("Opening video: " + shown));
    QTest::qWait(300);
    engine_->loadStream(url);
    QTest::qWait(300);
    engine_->stop();
    QStringList seen = messages_;
    for (QLabel* label : player()->findChildren<QLabel*>()) seen << label->text();
    QFile log(AppPaths::file("video_debug.log"));
    if (log.open(QIODevice::ReadOnly)) seen << QString::fromUtf8(log.readAll());
    seen << err.text();
    const QString all = seen.join('\n');
    QVERIFY2(!all.contains("SECRET") && !all.contains("djuser"), qPrintable(all));
}

void MainWindowVideoTest::popOutAndDockIn() {
    QVERIFY(showActive(*window_));
    QTabBar* bar = tabs()->tabBar();
    const int pages = tabs()->count();
    {
        ModalDriver menu("Pop Out to Standalone Window");
        emit bar->customContextMenuRequested(bar->tabRect(0).center());
        QVERIFY(menu.done());
        QCOMPARE(menu.offered(), QStringList({"Pop Out to Standalone Window", "Open Video URL..."}));
    }
    QCOMPARE(tabs()->count(), pages - 1);
    QCOMPARE(tabs()->indexOf(player()), -1);
    QVERIFY(player()->isWindow());
    QVERIFY(player()->isVisible());

    // View "&Video Player" raises the window and adds no tab.
    player()->hide();
    entry(menuTitled(*window_, "&View"), "&Video Player")->trigger();
    QVERIFY(player()->isVisible());
    QCOMPARE(tabs()->count(), pages - 1);

    // The player's own request docks it back as the first tab.
    emit player()->requestDockIn();
    QVERIFY(!player()->isWindow());
    QCOMPARE(tabs()->count(), pages);
    QCOMPARE(tabs()->widget(0), player());
    QCOMPARE(tabs()->tabText(0), QString("Video"));
    QCOMPARE(tabs()->currentIndex(), 0);
    QVERIFY(window_->isVisible());

    // Its own close button docks it back too.
    emit player()->requestPopOut();
    QVERIFY(player()->isWindow());
    player()->close();
    QVERIFY(!player()->isWindow());
    QCOMPARE(tabs()->indexOf(player()), 0);
}

void MainWindowVideoTest::tabMenuOffersNothingElsewhere() {
    QVERIFY(showActive(*window_));
    QTabBar* bar = tabs()->tabBar();
    // The Playlist page and the bar beside the last tab.
    int playlist = 0;
    while (playlist < bar->count() && bar->tabText(playlist) != QString("Playlist")) ++playlist;
    QVERIFY(playlist < bar->count());
    for (const QPoint& at :
         {bar->tabRect(playlist).center(), bar->tabRect(bar->count() - 1).topRight() + QPoint(40, 2)}) {
        ModalDriver menu(QString("anything"));
        emit bar->customContextMenuRequested(at);
        QCoreApplication::processEvents();
        QVERIFY(!menu.done());
    }
    // The menu's second entry asks for a URL.
    ScriptedPrompts prompts;
    prompts.cancel();
    ModalDriver menu("Open Video URL...");
    emit bar->customContextMenuRequested(bar->tabRect(0).center());
    QVERIFY(menu.done());
    QCOMPARE(prompts.kinds(), QStringList({"text"}));
}

void MainWindowVideoTest::routing_data() {
    // What each road does with a URL: Y the YouTube resolver, V the video
    // player, A the audio engine, - nothing (the dialog refuses it). Hosts
    // are loopback; the YouTube ones only look like YouTube addresses.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("roads");  // open URL, favourite, bookmark, tune-in, browser video
    QTest::newRow("watch") << "http://127.0.0.1:1/youtube.com/watch?v=abc"
                           << "YAAAV";
    QTest::newRow("watch in a playlist") << "http://127.0.0.1:1/youtube.com/watch?v=abc&list=PL1"
                                         << "YAAAV";
    QTest::newRow(".mp4") << "http://127.0.0.1:1/clip.mp4"
                          << "VVVVV";
    QTest::newRow(".MP4") << "http://127.0.0.1:1/CLIP.MP4"
                          << "VVVVV";
    QTest::newRow(".mov") << "http://127.0.0.1:1/clip.mov"
                          << "VVAVV";
    QTest::newRow("rtmp") << "rtmp://127.0.0.1:1/live/key"
                          << "-VVVV";
    QTest::newRow("stream") << "http://127.0.0.1:1/stream"
                            << "AAAAV";
}

void MainWindowVideoTest::routing() {
    QFETCH(QString, url);
    QFETCH(QString, roads);
    auto* browser = window_->findChild<MediaBrowserWidget*>();
    const QStringList names = {"open URL", "favourite", "bookmark", "tune-in", "browser video"};
    for (int road = 0; road < names.size(); ++road) {
        // Each road its own address, so that what took it is unmistakable.
        const QString u = url + (url.contains('?') ? "&road=" : "?road=") + QString::number(road);
        switch (road) {
            case 0: {
                ModalDriver fill([&](QDialog* d) {
                    d->findChild<QLineEdit*>()->setText(u);
                    QTest::keyClick(d, Qt::Key_Return);
                    if (d->isVisible()) d->reject();
                });
                ScriptedPrompts refusal;
                entry(menuTitled(*window_, "&File"), "Open Stream &URL...")->trigger();
                QVERIFY(fill.done());
                break;
            }
            case 1:
            case 2:
            case 3:
                openFromStationList(road, u);
                if (QTest::currentTestFailed()) return;
                break;
            case 4:
                emit browser->openVideoRequested(u);
                break;
        }
        auto* resolver = window_->findChild<YtAudioResolver*>();
        QString took = "-";
        if (resolver && resolver->property("pending_url").toString() == u) took = "Y";
        if (player()->title() == u) took += "V";
        if (engine_->streamUrl() == u) took += "A";
        if (took.size() > 1) took.remove('-');
        QVERIFY2(took == roads.at(road), qPrintable(names[road] + ": " + took));
    }
}

void MainWindowVideoTest::openFromStationList(int road, const QString& url) {
    switch (road) {
        case 1: {
            ModalDriver play([&](QDialog* d) {
                QMetaObject::invokeMethod(d, "playStream", Q_ARG(QString, url));
                d->reject();
            });
            entry(menuTitled(*window_, "&File"), "Stream &Favorites...")->trigger();
            QVERIFY(play.done());
            break;
        }
        case 2: {
            QListWidgetItem item;
            item.setData(Qt::UserRole + 1, url);
            window_->onBookmarkDoubleClick(&item);
            break;
        }
        case 3:
            emit window_->findChild<MediaBrowserWidget*>()->tuneInRequested(url);
            break;
    }
}

void MainWindowVideoTest::localFilesPlayWhateverTheirNames_data() {
    QTest::addColumn<QString>("name");
    for (const char* name : {"Café.mp4", "音楽.mp4", "🎵 Beyoncé – Live.mkv", "a b #1?.mp4", "100%.mp4"})
        QTest::newRow(name) << QString::fromUtf8(name);
}

// A local file of any name plays from every road that opens one (Open
// Video URL, the player's own box and a drop, the command line, a
// favourite, a bookmark, the media browser), the back-end reading the file
// that was probed, open; it seeks, and plays to its end.
void MainWindowVideoTest::localFilesPlayWhateverTheirNames() {
    QFETCH(QString, name);
    const QString dir = TestEnvironment::makeDir("named");
    const QString path = dir + "/" + name;
    QVERIFY(QFile::copy(name.endsWith(".mkv") ? mkvPath_ : clipPath_, path));
    auto* browser = window_->findChild<MediaBrowserWidget*>();
    auto* overlay = player()->findChild<QLabel*>("overlayLabel");
    const QStringList names = {"Open Video URL", "the player's box", "a drop",       "command line",
                               "favourite",      "bookmark",         "browser video"};
    for (int road = 0; road < names.size(); ++road) {
        player()->stop();
        switch (road) {
            case 0: {
                ScriptedPrompts prompts;
                prompts.answer(path);
                entry(menuTitled(*window_, "&File"), "Open &Video URL...")->trigger();
                break;
            }
            case 1: {
                ScriptedPrompts prompts;
                prompts.answer(path);
                ModalDriver driver(QString("Open Video URL..."));
                QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
                QApplication::sendEvent(player(), &event);
                break;
            }
            case 2: {
                QMimeData mime;
                mime.setUrls({QUrl::fromLocalFile(path)});
                QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(player(), &enter);
                QVERIFY(enter.isAccepted());
                QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(player(), &drop);
                QVERIFY(drop.isAccepted());
                break;
            }
            case 3:
                window_->openVideoStream(path);
                break;
            case 4:
            case 5:
                openFromStationList(road - 3, path);
                if (QTest::currentTestFailed()) return;
                break;
            case 6:
                emit browser->openVideoRequested(path);
                break;
        }
        QVERIFY2(waitUntil([&] { return playing() || overlay->text().startsWith("Error"); }, kPlayWaitMs),
                 qPrintable(names[road]));
        QVERIFY2(playing(), qPrintable(names[road] + ": " + overlay->text()));
        const auto* file = qobject_cast<const QFile*>(player()->mediaPlayer()->sourceDevice());
        QVERIFY2(file && file->fileName() == path, qPrintable(names[road]));
    }
    // The last road's file: a seek back and on to the end.
    QMediaPlayer* media = player()->mediaPlayer();
    media->setPosition(500);
    QVERIFY(waitUntil([&] { return media->position() >= 500 && media->position() < 1500; }, kPlayWaitMs));
    QVERIFY(waitUntil([&] { return media->mediaStatus() == QMediaPlayer::EndOfMedia; }, kPlayWaitMs));
}

void MainWindowVideoTest::otherSchemesEndInAnError_data() {
    // Addresses every road hands the video player, of schemes the media
    // back-end would open itself.
    QTest::addColumn<QString>("url");
    QTest::newRow("hls+https") << "hls+https://127.0.0.1:1/live/index.m3u8";
    QTest::newRow("concat") << "concat:http://127.0.0.1:1/a.mp4|http://127.0.0.1:1/b.mp4";
    QTest::newRow("crypto") << "crypto+http://127.0.0.1:1/clip.mp4";
}

void MainWindowVideoTest::otherSchemesEndInAnError() {
    QFETCH(QString, url);
    auto* browser = window_->findChild<MediaBrowserWidget*>();
    auto* overlay = player()->findChild<QLabel*>("overlayLabel");
    const QStringList names = {"Open Video URL", "favourite", "bookmark", "tune-in", "command line", "browser video"};
    for (int road = 0; road < names.size(); ++road) {
        const QString u = url + "?road=" + QString::number(road);
        overlay->clear();
        switch (road) {
            case 0: {
                ScriptedPrompts prompts;
                prompts.answer(u);
                entry(menuTitled(*window_, "&File"), "Open &Video URL...")->trigger();
                break;
            }
            case 1:
            case 2:
            case 3:
                openFromStationList(road, u);
                if (QTest::currentTestFailed()) return;
                break;
            case 4:
                window_->openVideoStream(u);
                break;
            case 5:
                emit browser->openVideoRequested(u);
                break;
        }
        QVERIFY2(player()->title() == u, qPrintable(names[road]));
        QVERIFY2(overlay->text().startsWith("Error: Unsupported URL scheme: "),
                 qPrintable(names[road] + ": " + overlay->text()));
        QVERIFY(player()->mediaPlayer()->source().isEmpty() && !player()->mediaPlayer()->sourceDevice());
    }
}

void MainWindowVideoTest::keysStayWithThePlayer() {
    // The engine plays a file while the Video tab has the focus: Space and
    // Escape are the player's, not the window's Play/Pause and Stop.
    QVERIFY(showActive(*window_));
    window_->openVideoStream(server_->url("/keys.mp4"));
    QVERIFY(waitUntil([&] { return playing(); }, kPlayWaitMs));
    // Paused, so that the window's Play/Pause or Stop would show.
    QVERIFY(engine_->loadFile(tonePath_));
    engine_->play();
    engine_->pause();
    QVERIFY(waitUntil([&] { return engine_->state() == PlayerState::Paused; }, 5000));
    player()->setFocus();
    QVERIFY(waitUntil([&] { return player()->hasFocus(); }, 2000));

    const QMediaPlayer::PlaybackState before = player()->mediaPlayer()->playbackState();
    QTest::keyClick(player(), Qt::Key_Space);
    QVERIFY(player()->mediaPlayer()->playbackState() != before);
    QCOMPARE(engine_->state(), PlayerState::Paused);

    QTest::keyClick(player(), Qt::Key_F);
    QVERIFY(player()->isFullScreenShown());
    QTest::keyClick(player(), Qt::Key_Escape);
    QVERIFY(!player()->isFullScreenShown());
    QCOMPARE(engine_->state(), PlayerState::Paused);
    engine_->stop();
}

void MainWindowVideoTest::closeTakesThePlayerBack() {
    // yt-dlp and ffmpeg children that never end, and a popped-out player:
    // closing the window ends them all and takes the player back.
    fakes_->add("yt-dlp", FakeBehaviour::hanging());
    window_->onVideoPlayerPopOut();
    QVERIFY(player()->isWindow());
    player()->openUrl("rtmp://127.0.0.1:1/live/key");
    window_->openYouTubeCollection("https://youtu.be/abc");
    emit window_->findChild<MediaBrowserWidget*>()->youtubePlaylistCacheRequested(
        "https://www.youtube.com/playlist?list=PL1");
    QVERIFY2(waitUntil([&] { return fakes_->running() == 3; }, 10000), qPrintable(QString::number(fakes_->running())));
    QPointer<VideoPlayerWidget> popped = player();

    QVERIFY(window_->close());
    QCOMPARE(fakes_->running(), 0);
    QVERIFY(popped);
    QVERIFY(!popped->isWindow());
    QVERIFY(!popped->isVisible());
    QCOMPARE(tabs()->indexOf(popped), 0);
    window_.reset();
    QVERIFY(!popped);
}

// Docked full screen, the picture is a window without a parent: closing the
// main window takes it back into the player, so no window is left up to
// keep the program running.
void MainWindowVideoTest::fullScreenPictureGoesWithTheWindow() {
    QVERIFY(showActive(*window_));
    QPointer<QWidget> picture = player()->findChild<QWidget*>("videoWidget");
    QVERIFY(picture);
    player()->findChild<QPushButton*>("fullscreenButton")->click();
    QVERIFY(player()->isFullScreenShown());
    QVERIFY(picture->isWindow());

    QVERIFY(window_->close());
    QVERIFY(!player()->isFullScreenShown());
    QCOMPARE(picture->parentWidget(), player());
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible() || !w->testAttribute(Qt::WA_QuitOnClose), qPrintable(w->objectName()));
    window_.reset();
    QVERIFY(!picture);
}

QLN_TEST_MAIN(MainWindowVideoTest)
#include "MainWindowVideoTest.moc"
