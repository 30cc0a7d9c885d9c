// Starts the real program as a user would, on the offscreen platform with the
// test audio device, and checks what it does with its command line.
#include <QProcess>

#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using namespace qln::test;

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void commandLine_data();
    void commandLine();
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
        << "[Quillon] Video: http://127.0.0.1:9/clip.mp4" << false;
}

void StartupTest::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, logLine);
    QFETCH(bool, plays);
    const qint64 mark = AlsaCapture::mark();
    QProcess quillon;
    quillon.setProgram(QUILLON_BINARY);
    quillon.setArguments(args);
    quillon.start();
    QVERIFY(quillon.waitForStarted(10000));
    QByteArray err;
    auto heard = [&] { return audibleFrames(AlsaCapture::samplesSince(mark), 2) >= 22050 - 64; };
    const bool logged = waitUntil(
        [&] {
            err += quillon.readAllStandardError();
            return err.contains(logLine.toUtf8()) && (!plays || heard());
        },
        15000);
    quillon.terminate();
    if (!quillon.waitForFinished(5000)) quillon.kill();
    err += quillon.readAllStandardError();
    QVERIFY2(logged, err.constData());
    if (plays) {
        const ToneStats st = analyseTone(AlsaCapture::samplesSince(mark), 2, 44100);
        QVERIFY2(std::abs(st.frequency - 1000) < 5, qPrintable(QString::number(st.frequency)));
    } else {
        QCOMPARE(audibleFrames(AlsaCapture::samplesSince(mark), 2), qint64(0));
    }
}

QLN_TEST_MAIN(StartupTest)
#include "StartupTest.moc"
