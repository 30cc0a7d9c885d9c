// The main window's on-air side against a scripted encoder on loopback: the
// Broadcaster entry and the status texts, the track hand-off only while the
// broadcast is not off (with the file's album tag, never its path), and the
// scheduler entry following the scheduler.
#include <QAction>
#include <QMenu>
#include <QStatusBar>
#include <QtTest>

#include <memory>

#include "ScriptedEncoder.h"
#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "broadcast/EventScheduler.h"
#include "broadcast/OnAirState.h"
#include "support/Fixtures.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

class MainWindowBroadcastTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void onAirAgainstTheEncoder();
    void schedulerEntry();

private:
    QString dir_;
    QString tagged_;
};

void MainWindowBroadcastTest::initTestCase() {
    dir_ = TestEnvironment::makeDir("window-broadcast");
    AudioSpec spec;
    spec.fileName = "tagged.flac";
    spec.seconds = 0.3;
    spec.tags = {{"title", "Song"}, {"artist", "Band"}, {"album", "The Album"}};
    tagged_ = Fixtures::generate(dir_, spec);
    QVERIFY(!tagged_.isEmpty());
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

QLN_TEST_MAIN(MainWindowBroadcastTest)
#include "MainWindowBroadcastTest.moc"
