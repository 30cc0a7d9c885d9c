// Starts the real program as a user would, on the offscreen platform with the
// test audio device, and checks what it does with its command line, and that
// the signals a session or `kill` send end it through the window's close path.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <functional>

#include "support/AlsaCapture.h"
#include "support/CapturedSound.h"
#include "support/Fixtures.h"
#include "support/IcecastServer.h"
#include "support/PacedDevice.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using namespace qln::test;

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
    void playsIcecastStream();
    void loadsEnabledCrossfader();
    void signalRunsTheClosePath_data();
    void signalRunsTheClosePath();

private:
    // Runs the program with args until it has logged logLine and heard() is
    // true; then ends it. Its log goes to err.
    static bool runUntil(const QStringList& args, const QString& logLine, const std::function<bool()>& heard,
                         QByteArray& err);
};

void StartupTest::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<bool>("plays");
    const QString dir = TestEnvironment::makeDir("startup");
    AudioSpec spec;
    spec.fileName = "tone.flac";
    spec.frequency = 1000;
    spec.seconds = 0.5;
    const QString tone = Fixtures::generate(dir, spec);
    QTest::newRow("bare path") << QStringList{tone} << "[Quillon] File: " + tone << true;
    QTest::newRow("file option") << QStringList{"--file=" + tone} << "[Quillon] File: " + tone << true;
    QTest::newRow("missing file") << QStringList{dir + "/missing.mp3"} << "[FileSource] Cannot open: " << false;
    QTest::newRow("video wins over file")
        << QStringList{tone, "--video-stream-url=http://127.0.0.1:9/clip.mp4"}
        << "[Quillon] Video: http://127.0.0.1:9/***" << false;
}

bool StartupTest::runUntil(const QStringList& args, const QString& logLine, const std::function<bool()>& heard,
                           QByteArray& err) {
    QProcess quillon;
    quillon.setProgram(QUILLON_BINARY);
    quillon.setArguments(args);
    quillon.start();
    if (!quillon.waitForStarted(10000)) return false;
    const bool logged = waitUntil(
        [&] {
            err += quillon.readAllStandardError();
            return err.contains(logLine.toUtf8()) && heard();
        },
        scaledMs(15000));
    quillon.terminate();
    if (!quillon.waitForFinished(scaledMs(5000))) quillon.kill();
    err += quillon.readAllStandardError();
    return logged;
}

// The program plays the tone on the suite's test device, which runs at 20
// times real time: a machine too busy to run the program's output every
// few milliseconds starves it, and the host's recovery from that drops a
// block of the tone, which is then never heard whole. Such a run says
// nothing of the program: once the device has starved and the program's
// output has gone quiet, it is made again (up to three runs in all).
void StartupTest::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, logLine);
    QFETCH(bool, plays);
    constexpr qint64 kToneFrames = 22050;
    for (int attempt = 1;; ++attempt) {
        PacedDevice::watchDefault();
        const qint64 mark = AlsaCapture::mark();
        QByteArray err;
        qint64 audible = 0, captured = -1;
        QElapsedTimer sinceGrowth;
        sinceGrowth.start();
        auto heard = [&] {
            if (!plays) return true;
            if (const qint64 size = AlsaCapture::mark(); size != captured) {
                captured = size;
                sinceGrowth.restart();
            }
            audible = audibleFrames(AlsaCapture::samplesSince(mark), 2);
            return audible >= kToneFrames - 64 || (PacedDevice::starved() && sinceGrowth.elapsed() > scaledMs(1000));
        };
        QVERIFY2(runUntil(args, logLine, heard, err), err.constData());
        if (!plays) {
            QCOMPARE(audibleFrames(AlsaCapture::samplesSince(mark), 2), qint64(0));
            return;
        }
        const bool whole = audible >= kToneFrames - 64;
        if (PacedDevice::playAgain(attempt, whole)) continue;
        QVERIFY2(whole, qPrintable(QString("%1 of the tone's %2 frames heard").arg(audible).arg(kToneFrames)));
        const ToneStats st = analyseTone(AlsaCapture::samplesSince(mark), 2, 44100);
        QVERIFY2(std::abs(st.frequency - 1000) < 5, qPrintable(QString::number(st.frequency)));
        return;
    }
}

void StartupTest::playsIcecastStream() {
    if (!IcecastServer::available()) QSKIP("the icecast2 program is not installed");
    IcecastServer icecast;
    QVERIFY2(icecast.start(), qPrintable(icecast.error()));
    QVERIFY2(icecast.addSource({"/live", IcecastServer::Codec::Mp3, 880, 128}), qPrintable(icecast.error()));
    // The server holds the prebuffer and a second after it by the time the
    // program connects.
    QTest::qWait(3500);
    const QString url = icecast.url("/live");
    // The device pads the waits of a live stream with silence: only sound is kept.
    CapturedSound sound;
    QByteArray err;
    QVERIFY2(runUntil({"--audio-stream-url=" + url}, "[Quillon] Stream: " + url,
                      [&] { return sound.poll() >= 4096 + 22050; }, err),
             err.constData());
    // The encoder's start (near silence with the source's faint noise) is left out.
    const ToneStats st = analyseTone(sound.samples().mid(2 * 4096), 2, 44100);
    QVERIFY2(std::abs(st.frequency - 880) < 5, qPrintable(QString::number(st.frequency)));
}

void StartupTest::loadsEnabledCrossfader() {
    // An application folder as a user leaves it: the crossfader copied into
    // its Plugins folder and enabled in the state file.
    const QString home = TestEnvironment::makeDir("startup-plugins");
    const QString plugins = home + "/Plugins";
    const QFile::Permissions trusted = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                       QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QDir().mkpath(plugins));
    QFile::setPermissions(plugins, trusted);
    QVERIFY(QFile::copy(QLN_CROSSFADER_LIBRARY, plugins + "/dsp_qn7crossfader.so"));
    QFile::setPermissions(plugins + "/dsp_qn7crossfader.so", trusted);
    QFile state(home + "/plugin_state.json");
    QVERIFY(state.open(QIODevice::WriteOnly));
    state.write(QString(R"({"plugins":[{"enabled":true,"path":"%1/dsp_qn7crossfader.so"}]})").arg(plugins).toUtf8());
    state.close();

    const QByteArray ownHome = qgetenv("QUILLON_HOME");
    qputenv("QUILLON_HOME", QFile::encodeName(home));
    QByteArray err;
    // The command line's line comes once the window stands and the signals
    // are taken: the plug-in is loaded by then.
    const bool started = runUntil(
        {home + "/none.mp3"},
        "[Quillon] File: ", [&] { return err.contains("[PLUGIN/INFO] dsp_qn7crossfader: init OK"); }, err);
    qputenv("QUILLON_HOME", ownHome);
    QVERIFY2(started, err.constData());
    // Ended by a signal, through the window's close: the plug-in is shut
    // down and its settings saved beside it.
    QVERIFY2(err.contains("[PLUGIN/INFO] dsp_qn7crossfader: shutdown"), err.constData());
    QVERIFY(QFile::exists(plugins + "/dsp_crossfader.yaml"));
}

void StartupTest::signalRunsTheClosePath_data() {
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void StartupTest::signalRunsTheClosePath() {
    QFETCH(int, number);
    AudioSpec spec;
    spec.fileName = "long.flac";
    spec.seconds = 20;
    const QString tone = Fixtures::generate(TestEnvironment::makeDir("startup-signal"), spec);
    QVERIFY(!tone.isEmpty());
    const QString state = QDir(qEnvironmentVariable("QUILLON_HOME")).filePath("player_state.yaml");
    const QString settings = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Vardex/Quillon.conf");
    QFile::remove(state);
    QFile::remove(settings);

    QProcess quillon;
    quillon.setProgram(QUILLON_BINARY);
    quillon.setArguments({tone});
    quillon.start();
    QVERIFY(quillon.waitForStarted(10000));
    CapturedSound sound;
    QByteArray err;
    QVERIFY(waitUntil(
        [&] {
            err += quillon.readAllStandardError();
            return sound.poll() > 4410;
        },
        scaledMs(15000)));
    QVERIFY(!QFile::exists(state));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(quillon.processId()), number), 0);
    const bool ended = quillon.waitForFinished(scaledMs(5000));
    if (!ended) quillon.kill();
    err += quillon.readAllStandardError();
    QVERIFY2(ended && clock.elapsed() < scaledMs(3000), err.constData());
    QCOMPARE(quillon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(quillon.exitCode(), 0);
    QVERIFY2(err.contains(QString("[Quillon] Signal %1: closing").arg(number).toUtf8()), err.constData());
    QVERIFY(QFile::exists(state));
    QFile conf(settings);
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QVERIFY(conf.readAll().contains("volume="));
}

QLN_TEST_MAIN(StartupTest)
#include "StartupTest.moc"
