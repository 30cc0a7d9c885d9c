// PortAudio's first start keeps the back-ends' probing off the terminal
// (JACK finds no server here, and would say so at length) while the
// program's own device lines stay; the debug variable lets the probing
// through.
#include <QProcess>
#include <QtTest>

#include <cstdio>

#include "audio/AudioSink.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using namespace qln::test;

class PortAudioProbeLogTest : public QObject {
    Q_OBJECT

private slots:
    void probingIsQuiet_data() {
        QTest::addColumn<QString>("debug");
        QTest::addColumn<bool>("noise");
        QTest::newRow("default") << QString() << false;
        QTest::newRow("debug off") << QString("0") << false;
        QTest::newRow("debug on") << QString("1") << true;
    }

    // Each case in a process of its own: PortAudio starts once per process.
    void probingIsQuiet() {
        QFETCH(QString, debug);
        QFETCH(bool, noise);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QLN_PROBE_CHILD", "1");
        env.remove("JACK_NO_START_SERVER");  // as in a user's terminal
        if (debug.isNull())
            env.remove("QUILLON_AUDIO_DEBUG");
        else
            env.insert("QUILLON_AUDIO_DEBUG", debug);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"listDevices"});
        QVERIFY(child.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(err.contains("[Probe] devices listed"), qPrintable(err));  // stderr itself stays open
        const bool heard = err.contains("jack", Qt::CaseInsensitive) || err.contains("ALSA lib");
        QVERIFY2(heard == noise, qPrintable(err));
    }

    // Run by the case above in a child process.
    void listDevices() {
        if (qEnvironmentVariableIsEmpty("QLN_PROBE_CHILD")) QSKIP("run by probingIsQuiet");
        QVERIFY(!AudioSink::listOutputDevices().empty());
        std::fprintf(stderr, "[Probe] devices listed\n");
    }
};

QLN_TEST_MAIN(PortAudioProbeLogTest)
#include "PortAudioProbeLogTest.moc"
