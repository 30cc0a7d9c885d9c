// Every file format and source layout comes out of the engine as 44.1 kHz
// stereo with the tone's frequency, level and full length, its last block
// included, judged by the samples that reached the test device.
#include <QDir>
#include <QtTest>

#include <cmath>
#include <cstring>

#include "EngineTestSupport.h"
#include "audio/PlayerEngine.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/PacedDevice.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

struct Row {
    QString name;
    AudioSpec spec;
    QString path;
    QVector<float> reference;  // as the ffmpeg program decodes it, padding removed
};

}  // namespace

class EngineFormatsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void formatsComeOutAsEngineFormat_data();
    void formatsComeOutAsEngineFormat();

private:
    QList<Row> rows_;
};

void EngineFormatsTest::initTestCase() {
    QVERIFY(Fixtures::ffmpegAvailable());
    const QString dir = TestEnvironment::makeDir("formats");
    const QList<QPair<QString, QStringList>> formats = {
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},  // mpg123
        {"flac", {}},
        {"ogg", {"-c:a", "libvorbis", "-q:a", "6"}},
        {"opus", {"-c:a", "libopus", "-b:a", "128k"}},
        {"m4a", {"-c:a", "aac", "-b:a", "192k"}},
        {"wav", {}},
    };
    const QList<QPair<int, int>> layouts = {{44100, 2}, {48000, 2}, {22050, 1}};
    for (const auto& fmt : formats) {
        for (const auto& layout : layouts) {
            // Opus encodes 48 kHz and a few lower rates, not 44.1 or 22.05 kHz.
            if (fmt.first == "opus" && layout.first != 48000) continue;
            Row row;
            row.name = QString("tone_%1_%2.%3").arg(layout.first).arg(layout.second).arg(fmt.first);
            row.spec.sampleRate = layout.first;
            row.spec.channels = layout.second;
            row.spec.codecArgs = fmt.second;
            rows_ << row;
        }
    }
    // One ffmpeg process encodes every file and one decodes them all back,
    // to keep the start-up cost of the program out of each row.
    QStringList encode{"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*1000*t):s=48000:d=0.75"};
    for (Row& row : rows_) {
        row.path = QDir(dir).filePath(row.name);
        encode << "-ac" << QString::number(row.spec.channels) << "-ar" << QString::number(row.spec.sampleRate)
               << row.spec.codecArgs << row.path;
    }
    QVERIFY(Fixtures::runFfmpeg(encode));
    QStringList decode;
    for (const Row& row : rows_) decode << "-i" << row.path;
    for (int i = 0; i < rows_.size(); ++i)
        decode << "-map" << QString("%1:a").arg(i) << "-ac" << QString::number(rows_[i].spec.channels) << "-ar"
               << "44100"
               << "-f"
               << "f32le" << rows_[i].path + ".ref.raw";
    QVERIFY(Fixtures::runFfmpeg(decode));
    for (Row& row : rows_) {
        QFile f(row.path + ".ref.raw");
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(row.name));
        const QByteArray raw = f.readAll();
        QVector<float> in(raw.size() / 4);
        std::memcpy(in.data(), raw.constData(), size_t(in.size()) * 4);
        if (row.spec.channels == 1) {  // the engine plays a mono file on both sides
            QVector<float> both;
            for (float v : in) both << v << v;
            in = both;
        }
        row.reference = withoutPadding(in, 2);
        QVERIFY2(!row.reference.isEmpty(), qPrintable(row.name));
    }
}

void EngineFormatsTest::formatsComeOutAsEngineFormat_data() {
    QTest::addColumn<int>("row");
    for (int i = 0; i < rows_.size(); ++i) QTest::newRow(qPrintable(rows_[i].name)) << i;
}

void EngineFormatsTest::formatsComeOutAsEngineFormat() {
    QFETCH(int, row);
    const Row& r = rows_[row];

    const qint64 expected = audibleFrames(r.reference, 2, 0.01f);
    QVector<float> played;
    for (int attempt = 1;; ++attempt) {
        PacedDevice::watchDefault();
        PlayerEngine engine;
        QSignalSpy ends(&engine, &PlayerEngine::endOfTrack);
        const qint64 mark = AlsaCapture::mark();
        QVERIFY(engine.playFile(r.path));
        QVERIFY(waitForTrackEnd(engine, ends, 1, 10000));
        QCOMPARE(engine.state(), PlayerState::Stopped);
        played = withoutPadding(AlsaCapture::samplesSince(mark), 2);
        QTest::qWait(50);
        QCOMPARE(ends.count(), 1);  // one end per track
        const bool whole = std::llabs(audibleFrames(played, 2, 0.01f) - expected) <= 64;
        if (!PacedDevice::playAgain(attempt, whole)) break;
    }
    const ToneStats st = analyseTone(audiblePart(played, 2), 2, 44100);
    QVERIFY2(std::fabs(st.frequency - 1000) < 3, qPrintable(QString::number(st.frequency)));
    // Peak and length as the ffmpeg program decodes the same file (its stereo
    // files hold the generated tone at -3 dB, and lossy codecs overshoot a
    // little), the last block included.
    const ToneStats ref = analyseTone(audiblePart(r.reference, 2), 2, 44100);
    QVERIFY2(std::fabs(st.peak - ref.peak) < 0.02, qPrintable(QString("%1 vs %2").arg(st.peak).arg(ref.peak)));
    const qint64 audible = audibleFrames(played, 2, 0.01f);
    QVERIFY(expected > 44100 * 0.7);
    QVERIFY2(std::llabs(audible - expected) <= 64, qPrintable(QString("%1 vs %2").arg(audible).arg(expected)));
    // Both channels carry the tone, also from a mono file.
    double left = 0, right = 0;
    for (int i = 0; i + 1 < played.size(); i += 2) {
        left += std::fabs(played[i]);
        right += std::fabs(played[i + 1]);
    }
    QVERIFY(left > 0 && std::fabs(left - right) / left < 0.01);
}

QLN_TEST_MAIN(EngineFormatsTest)
#include "EngineFormatsTest.moc"
