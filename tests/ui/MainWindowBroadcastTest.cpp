// The main window's on-air side against a scripted encoder on loopback: the
// Broadcaster entry and the status texts, the track hand-off only while the
// broadcast is not off (with the file's album tag, never its path), the order
// in which a new track reaches the deck, the window and the on-air side, the
// duration handed over for a file and a stream, the scheduler entry following
// the scheduler, and the cart wall's scheduling hint.
#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

#include <memory>

#include "LibraryFixtures.h"
#include "ScriptedEncoder.h"
#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "broadcast/widgets/CartWallWidget.h"
#include "broadcast/EventScheduler.h"
#include "broadcast/MetadataSocket.h"
#include "broadcast/OnAirState.h"
#include "broadcast/widgets/SchedulerDialog.h"
#include "broadcast/SchedulerModel.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "support/Fixtures.h"
#include "support/IcyStreamScript.h"
#include "support/LoopbackServer.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "ui/DeckWidget.h"
#include "ui/MainWindow.h"
#include "ui/QueueListWidget.h"

using namespace qln;
using namespace qln::test;

namespace {

// A station display on loopback: takes the lines the window's metadata
// socket sends.
class LineListener : public QObject {
public:
    LineListener() {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = server_.nextPendingConnection())
                connect(peer, &QTcpSocket::readyRead, this, [this, peer] { bytes_ += peer->readAll(); });
        });
    }
    quint16 port() const { return server_.serverPort(); }
    QStringList lines() const { return QString::fromUtf8(bytes_).split('\n', Qt::SkipEmptyParts); }

private:
    QTcpServer server_;
    QByteArray bytes_;
};

// Puts the window on air against the encoder, with its metadata socket
// sending one "title|duration" line per track handed over.
bool goOnAir(MainWindow& w, const ScriptedEncoder& encoder, const LineListener& listener) {
    auto* onAir = w.findChild<OnAirState*>();
    auto* socket = w.findChild<MetadataSocket*>();
    if (!onAir || !socket) return false;
    BroadcasterConfig config;
    config.enabled = true;
    config.port = encoder.port();
    config.tcp_enabled = true;
    config.tcp_port = listener.port();
    config.tcp_format = "$songtitle|$duration_sec\\n";
    onAir->applySettings(config);
    return waitUntil([&] { return onAir->status() == OnAirStatus::OnAir && socket->isConnected(); }, 10000);
}

// The queue row marked as playing, empty when none is.
QString playingRow(QListWidget* queue) {
    for (int i = 0; i < queue->count(); ++i)
        if (queue->item(i)->text().startsWith(QString::fromUtf8("\u25B6"))) return queue->item(i)->text();
    return QString();
}

}  // namespace

class MainWindowBroadcastTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void onAirAgainstTheEncoder();
    void trackChangeOrder_data();
    void trackChangeOrder();
    void handedOverDuration();
    void schedulerEntry();
    void cartHintBeforeTheSchedulerDialog();

private:
    QString dir_;
    QString tagged_;
    QStringList songs_;
};

void MainWindowBroadcastTest::initTestCase() {
    dir_ = TestEnvironment::makeDir("window-broadcast");
    AudioSpec spec;
    spec.fileName = "tagged.flac";
    spec.seconds = 0.3;
    spec.tags = {{"title", "Song"}, {"artist", "Band"}, {"album", "The Album"}};
    tagged_ = Fixtures::generate(dir_, spec);
    QVERIFY(!tagged_.isEmpty());
    for (const QString name : {"A", "B"}) {
        AudioSpec song;
        song.fileName = "song" + name + ".wav";
        song.seconds = 0.2;
        song.tags = {{"title", "Song " + name}, {"artist", "Band"}};
        songs_ << Fixtures::generate(dir_, song);
        QVERIFY(!songs_.last().isEmpty());
    }
}

void MainWindowBroadcastTest::onAirAgainstTheEncoder() {
    freshHome("broadcast-on-air");
    std::unique_ptr<ScriptedEncoder> encoder(ScriptedEncoder::replying(ScriptedEncoder::ok()));
    PlayerEngine engine;
    MainWindow w(&engine);
    auto* onAir = w.findChild<OnAirState*>();
    QAction* goOnAir = entry(menuTitled(w, "&Broadcaster"), "Go &On-Air");
    QVERIFY(onAir && goOnAir);
    QStringList messages;
    connect(w.statusBar(), &QStatusBar::messageChanged, &w, [&](const QString& m) { messages << m; });

    // Off: nothing reaches the encoder.
    QVERIFY(engine.loadFile(tagged_));
    QCOMPARE(encoder->requests().size(), 0);

    // The entry starts the default link and stops it again.
    goOnAir->trigger();
    QCOMPARE(onAir->status(), OnAirStatus::Connecting);
    QCOMPARE(w.statusBar()->currentMessage(), QString("Connecting to encoder..."));
    QVERIFY(goOnAir->isChecked());
    goOnAir->trigger();
    QCOMPARE(onAir->status(), OnAirStatus::Off);
    QCOMPARE(w.statusBar()->currentMessage(), QString("Off Air"));
    QVERIFY(!goOnAir->isChecked());

    // Settings that name the scripted encoder: on air, and the mark follows.
    BroadcasterConfig config;
    config.enabled = true;
    config.port = encoder->port();
    onAir->applySettings(config);
    QVERIFY(waitUntil([&] { return onAir->status() == OnAirStatus::OnAir; }, 10000));
    QVERIFY(messages.contains("ON AIR — Connected to encoder"));
    QVERIFY(goOnAir->isChecked());

    QVERIFY(engine.loadFile(tagged_));
    QVERIFY(waitUntil([&] {
        for (const QByteArray& r : encoder->requests())
            if (r.startsWith("PUT")) return true;
        return false;
    }));
    QByteArray push;
    for (const QByteArray& r : encoder->requests())
        if (r.startsWith("PUT")) push = r;
    QVERIFY2(push.contains("\"album\":\"The Album\""), push.constData());
    QVERIFY(!push.contains(dir_.toUtf8()));
    QVERIFY(push.contains("\"title\":\"Song\""));
}

void MainWindowBroadcastTest::trackChangeOrder_data() {
    QTest::addColumn<bool>("autoDj");
    QTest::newRow("from the queue") << false;
    QTest::newRow("AutoDJ") << true;
}

// What the window shows, and what it has handed on, at the moment the
// window's own display changes and at the moment the on-air side is told.
void MainWindowBroadcastTest::trackChangeOrder() {
    QFETCH(bool, autoDj);
    const QString home = freshHome(QString("broadcast-order-%1").arg(autoDj));
    std::vector<int64_t> ids;
    {
        MediaLibrary library((home + "/library.db").toStdString());
        QVERIFY(library.open());
        for (int i = 0; i < songs_.size(); ++i)
            ids.push_back(library.addTrack(makeTags(songs_[i].toStdString(), i ? "Song B" : "Song A", "Band")));
    }
    std::unique_ptr<ScriptedEncoder> encoder(ScriptedEncoder::replying(ScriptedEncoder::ok()));
    LineListener listener;
    PlayerEngine engine;
    MainWindow w(&engine);
    auto* library = w.findChild<MediaLibrary*>();
    auto* autoDjEngine = w.findChild<AutoDjEngine*>();
    // The deck's title: the media browser has a label of that name too.
    auto* deckTitle = w.findChild<DeckWidget*>()->findChild<QLabel*>("titleLabel");
    auto* queue = w.findChild<QueueListWidget*>();
    auto* socket = w.findChild<MetadataSocket*>();
    QVERIFY(library && autoDjEngine && deckTitle && queue && socket);
    QVERIFY(goOnAir(w, *encoder, listener));

    struct Seen {
        QString window;
        QString deck;
        QString queue;
        int handedOver;
        int playsOfA;
    };
    int handedOver = 0;
    auto seen = [&] {
        return Seen{w.windowTitle(), deckTitle->text(), playingRow(queue), handedOver,
                    library->trackById(ids[0]).play_count};
    };
    QList<Seen> atWindow, atOnAir;
    connect(&w, &QWidget::windowTitleChanged, &w, [&] { atWindow << seen(); });
    connect(socket, &MetadataSocket::metadataSent, &w, [&] {
        atOnAir << seen();
        ++handedOver;
    });

    if (autoDj) {
        predictableAutoDj(autoDjEngine);
        w.findChild<QToolButton*>("AutoDjBtn")->click();
        // Both played, then nothing left to draw: AutoDJ goes off.
        QVERIFY(waitUntil([&] { return !autoDjEngine->isEnabled(); }, 20000));
    } else {
        auto* model = w.findChild<PlaylistModel*>();
        for (int64_t id : ids) model->appendTrack(library->trackById(id));
        entry(menuTitled(w, "&Controls"), "Next Track")->trigger();
    }
    // B counted: both have ended.
    QVERIFY(waitUntil([&] { return library->trackById(ids[1]).play_count == 1; }, 20000));
    QCOMPARE(library->trackById(ids[0]).play_count, 1);
    QCOMPARE(listener.lines(), QStringList({"Song A|0", "Song B|0"}));

    QCOMPARE(atWindow.size(), 2);
    QCOMPARE(atOnAir.size(), 2);
    const QStringList titles = {"Song A", "Song B"};
    for (int t = 0; t < 2; ++t) {
        const QString name = titles[t];
        // The window's display changes after the deck's, before the queue
        // view follows and before anything goes on air.
        QVERIFY2(atWindow[t].deck.contains(name), qPrintable(atWindow[t].deck));
        QCOMPARE(atWindow[t].handedOver, t);
        QVERIFY2(!atWindow[t].queue.contains(name), qPrintable(atWindow[t].queue));
        // On air only once the window shows the track; from the queue, the
        // queue view marks it by then too.
        QCOMPARE(atOnAir[t].window, name + " — Quillon");
        QVERIFY(atOnAir[t].deck.contains(name));
        if (!autoDj) QVERIFY2(atOnAir[t].queue.contains(name), qPrintable(atOnAir[t].queue));
    }
    // At the end of A: AutoDJ starts B before the window counts A; without
    // AutoDJ the window counts A, then moves on to B.
    QCOMPARE(atOnAir[1].playsOfA, autoDj ? 0 : 1);
}

// A file hands over its whole seconds, a stream 0, even right after a file.
void MainWindowBroadcastTest::handedOverDuration() {
    freshHome("broadcast-duration");
    AudioSpec spec;
    spec.fileName = "long.flac";
    spec.frequency = 0;
    spec.channels = 1;
    spec.seconds = 239.9;
    spec.tags = {{"title", "Long"}};
    const QString longFile = Fixtures::generate(dir_, spec);
    QVERIFY(!longFile.isEmpty());
    AudioSpec burst;
    burst.fileName = "burst.mp3";
    burst.seconds = 0.5;
    QFile mp3(Fixtures::generate(dir_, burst));
    QVERIFY(mp3.open(QIODevice::ReadOnly));
    IcyStreamScript::Stream stream;
    stream.audio = mp3.readAll();
    stream.metaint = 2000;
    stream.metaBlocks = {IcyStreamScript::metaBlock("StreamTitle='Night Host - Late Show';")};
    LoopbackServer station(
        IcyStreamScript::sequence({IcyStreamScript::serve(stream), IcyStreamScript::raw("HTTP/1.0 503 Busy\r\n\r\n")}));

    std::unique_ptr<ScriptedEncoder> encoder(ScriptedEncoder::replying(ScriptedEncoder::ok()));
    LineListener listener;
    PlayerEngine engine;
    MainWindow w(&engine);
    QVERIFY(goOnAir(w, *encoder, listener));

    QVERIFY(engine.loadFile(longFile));
    QVERIFY2(engine.durationMs() >= 239500 && engine.durationMs() < 240000,
             qPrintable(QString::number(engine.durationMs())));
    QVERIFY(waitUntil([&] { return listener.lines().size() == 1; }));
    QCOMPARE(listener.lines(), QStringList({"Long|239"}));

    QVERIFY(engine.loadStream(station.url("/live")));
    QVERIFY(waitUntil([&] { return listener.lines().size() >= 3; }, 10000));
    engine.stop();
    QCOMPARE(listener.lines(), QStringList({"Long|239", "Loopback FM|0", "Late Show|0"}));
}

void MainWindowBroadcastTest::schedulerEntry() {
    freshHome("broadcast-scheduler");
    PlayerEngine engine;
    MainWindow w(&engine);
    auto* scheduler = w.findChild<EventScheduler*>();
    QAction* enable = entry(menuTitled(w, "&Scheduler"), "&Enable Scheduler");
    QVERIFY(scheduler && enable);
    enable->trigger();
    QVERIFY(scheduler->running());
    QVERIFY(enable->isChecked());
    QCOMPARE(w.statusBar()->currentMessage(), QString("Scheduler started"));
    // Stopped elsewhere: the mark follows.
    scheduler->stop();
    QVERIFY(!enable->isChecked());
    enable->trigger();
    QVERIFY(scheduler->running());
    enable->trigger();
    QVERIFY(!scheduler->running());
    QCOMPARE(w.statusBar()->currentMessage(), QString("Scheduler stopped"));
}

// The hint is up before the dialog opens and while it runs; the dialog
// starts as it always does, with nothing of the cart in it.
void MainWindowBroadcastTest::cartHintBeforeTheSchedulerDialog() {
    freshHome("broadcast-cart-hint");
    PlayerEngine engine;
    MainWindow w(&engine);
    auto* carts = w.findChild<CartWallWidget*>();
    auto* scheduler = w.findChild<EventScheduler*>();
    QVERIFY(carts && scheduler);
    const size_t events = scheduler->events().size();
    QString hint;
    int rows = -1;
    bool modal = false;
    QWidget* parent = nullptr;
    ModalDriver driver([&](QDialog* d) {
        hint = w.statusBar()->currentMessage();
        auto* dialog = qobject_cast<SchedulerDialog*>(d);
        rows = dialog ? dialog->model->rowCount() : -1;
        modal = d->isModal();
        parent = d->parentWidget();
        d->reject();
    });
    // A label with a place marker of its own is shown as it is.
    emit carts->scheduleCartRequested(5, "/carts/Promo 50%.mp3", "Promo %2");
    QVERIFY(driver.done());
    QCOMPARE(hint, QString("Scheduler: create event for cart \"Promo %2\" — set Playlist to: /carts/Promo 50%.mp3"));
    QVERIFY(modal);
    QCOMPARE(parent, &w);
    QCOMPARE(rows, 0);
    QCOMPARE(scheduler->events().size(), events);
}

QLN_TEST_MAIN(MainWindowBroadcastTest)
#include "MainWindowBroadcastTest.moc"
