// The terminal shows the program's own lines only: PortAudio's first start
// keeps the back-ends' probing off it (JACK finds no server here, and would
// say so at length), FFmpeg keeps its own complaints about a damaged file to
// itself, and a playing stream adds no line a second; the program's own
// device lines stay. The debug variable lets all of it through.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <cstdio>

#include "audio/AudioSink.h"
#include "audio/FfmpegDecoder.h"
#include "audio/StreamDecoder.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln::test;

class PortAudioProbeLogTest : public QObject {
    Q_OBJECT

private slots:
    void libraryOutputIsQuiet_data() {
        QTest::addColumn<QString>("debug");
        QTest::addColumn<bool>("noise");
        QTest::newRow("default") << QString() << false;
        QTest::newRow("debug off") << QString("0") << false;
        QTest::newRow("debug on") << QString("1") << true;
    }

    // Each case in a process of its own: PortAudio starts, and FFmpeg's log
    // level is set, once per process.
    void libraryOutputIsQuiet() {
        QFETCH(QString, debug);
        QFETCH(bool, noise);
        QVERIFY(Fixtures::ffmpegAvailable());
        const QString dir = TestEnvironment::makeDir("probe-log");
        AudioSpec ogg;
        ogg.fileName = "tone.ogg";
        ogg.seconds = 3;
        ogg.codecArgs = {"-c:a", "libvorbis"};
        QFile damaged(Fixtures::generate(dir, ogg));
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        QByteArray bytes = damaged.readAll();
        for (int i = 8000; i < 9000 && i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ 0x5a);  // pages fail their CRC
        damaged.seek(0);
        damaged.write(bytes);
        damaged.close();
        AudioSpec mp3;
        mp3.fileName = "stream.mp3";
        mp3.seconds = 3;
        const QString stream = Fixtures::generate(dir, mp3);
        QVERIFY(!stream.isEmpty());

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QLN_PROBE_CHILD", "1");
        env.insert("QLN_PROBE_DAMAGED", damaged.fileName());
        env.insert("QLN_PROBE_STREAM", stream);
        env.remove("JACK_NO_START_SERVER");  // as in a user's terminal
        if (debug.isNull())
            env.remove("QUILLON_AUDIO_DEBUG");
        else
            env.insert("QUILLON_AUDIO_DEBUG", debug);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"runInChild"});
        QVERIFY(child.waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(err.contains("[Probe] done"), qPrintable(err));  // stderr itself stays open
        const bool probing = err.contains("jack", Qt::CaseInsensitive) || err.contains("ALSA lib");
        QVERIFY2(probing == noise, qPrintable(err));
        // FFmpeg's lines name the context that speaks: "[ogg @ 0x55d0...]".
        const bool ffmpeg = err.contains(QRegularExpression("\\[\\w+ @ 0x[0-9a-f]+\\]"));
        QVERIFY2(ffmpeg == noise, qPrintable(err));
        const bool figures = err.contains("mpg123: ");
        QVERIFY2(figures == noise, qPrintable(err));
    }

    // Run by the case above in a child process: lists the devices, decodes
    // the damaged file and feeds the MP3 as a stream.
    void runInChild() {
        if (qEnvironmentVariableIsEmpty("QLN_PROBE_CHILD")) QSKIP("run by libraryOutputIsQuiet");
        QVERIFY(!AudioSink::listOutputDevices().empty());

        FfmpegDecoder file(44100, 2, "Probe");
        TrackInfo info;
        QVERIFY(file.open(qEnvironmentVariable("QLN_PROBE_DAMAGED").toStdString(), info));
        while (file.decode() == AudioDecoder::Step::Block) {
        }

        QFile mp3(qEnvironmentVariable("QLN_PROBE_STREAM"));
        QVERIFY(mp3.open(QIODevice::ReadOnly));
        const QByteArray bytes = mp3.readAll();
        std::atomic<bool> stop{false};
        auto stream = qln::StreamDecoder::create(
            qln::StreamCodec::Mp3, 44100, 2, [](const float*, size_t, int, int) {}, &stop);
        QVERIFY(stream && stream->open());
        for (qsizetype at = 0; at < bytes.size(); at += 4096)
            stream->feed(reinterpret_cast<const uint8_t*>(bytes.constData()) + at,
                         size_t(std::min<qsizetype>(4096, bytes.size() - at)));
        std::fprintf(stderr, "[Probe] done\n");
    }
};

QLN_TEST_MAIN(PortAudioProbeLogTest)
#include "PortAudioProbeLogTest.moc"
