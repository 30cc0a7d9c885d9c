// Tag saves killed at any moment: a second process gives each of thirty long
// FLAC and thirty long MP3 files a title and a 2 MB cover (which moves their
// audio) and is killed with SIGKILL at twenty points spread over the batch.
// After every kill each file holds its audio byte for byte with either its
// old tags or its new ones, and TagLib opens it; the batch then run to its
// end saves every file and leaves no temporary file behind.
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include "library/TagIO.h"
#include "support/Fixtures.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr int kCopies = 30;
constexpr int kKills = 20;

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file's audio, seen in place: what follows its leading tags (ID3v2 tags, FLAC's
// metadata blocks) up to a trailing ID3v1 tag. Empty when those are broken.
QByteArrayView audioOf(const QByteArray& file) {
    qsizetype at = 0;
    const auto byteAt = [&file](qsizetype i) { return qsizetype(static_cast<unsigned char>(file[i])); };
    while (file.size() >= at + 10 && file.mid(at, 3) == "ID3") {
        const qsizetype size = byteAt(at + 6) << 21 | byteAt(at + 7) << 14 | byteAt(at + 8) << 7 | byteAt(at + 9);
        at += 10 + size + ((byteAt(at + 5) & 0x10) ? 10 : 0);
    }
    if (file.mid(at, 4) == "fLaC") {
        at += 4;
        for (bool last = false; !last;) {
            if (at + 4 > file.size()) return QByteArrayView();
            last = byteAt(at) & 0x80;
            at += 4 + (byteAt(at + 1) << 16 | byteAt(at + 2) << 8 | byteAt(at + 3));
        }
    }
    qsizetype end = file.size();
    if (end - at >= 128 && file.mid(end - 128, 3) == "TAG") end -= 128;
    return at < end ? QByteArrayView(file).sliced(at, end - at) : QByteArrayView();
}

}  // namespace

class TagSaveCrashTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!Fixtures::ffmpegAvailable()) QSKIP("ffmpeg is missing");
    }

    void killedSavesLeaveOldOrNewFiles() {
        const QString dir = TestEnvironment::makeDir("killed-saves");
        const QString batch = TestEnvironment::makeDir("killed-saves/batch");
        // About 10 MB each: 40 s of stereo noise as FLAC, four minutes at 320 kb/s as MP3.
        const QString flac = dir + "/master.flac";
        const QString mp3 = dir + "/master.mp3";
        QVERIFY(Fixtures::runFfmpeg({"-filter_complex",
                                     "anoisesrc=d=40:a=0.4:r=44100:seed=1[l];anoisesrc=d=40:a=0.4:r=44100:seed=2[r];"
                                     "[l][r]amerge=inputs=2",
                                     "-metadata", "title=Song", flac}));
        QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=250", "-ac", "2", "-b:a", "320k",
                                     "-metadata", "title=Song", mp3}));
        const QByteArray flacAudio = audioOf(contents(flac)).toByteArray();
        const QByteArray mp3Audio = audioOf(contents(mp3)).toByteArray();
        QVERIFY(flacAudio.size() > 8'000'000);
        QVERIFY(mp3Audio.size() > 8'000'000);

        QStringList files;
        QList<const QByteArray*> audio;
        for (int i = 0; i < kCopies; ++i) {
            for (const auto& [master, bytes] : {std::pair{flac, &flacAudio}, std::pair{mp3, &mp3Audio}}) {
                const QString copy = QString("%1/copy%2.%3").arg(batch).arg(i).arg(master.section('.', -1));
                QVERIFY(QFile::copy(master, copy));
                files << copy;
                audio << bytes;
            }
        }
        QByteArray cover(2 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(66).fillRange(reinterpret_cast<quint32*>(cover.data()), cover.size() / 4);
        const QString coverPath = dir + "/cover.jpg";
        {
            QFile file(coverPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(cover), cover.size());
        }
        const std::vector<uint8_t> coverBytes(cover.begin(), cover.end());

        // Old tags (the title Song, no picture) or new ones (Covered and the cover), never a mix.
        const auto check = [&](const QString& when) {
            for (int i = 0; i < files.size(); ++i) {
                const QString what = QString("%1 after %2").arg(files[i], when);
                const QByteArray bytes = contents(files[i]);
                QVERIFY2(audioOf(bytes) == *audio[i], qPrintable(what + ": audio changed"));
                TagLib::FileRef ref(files[i].toUtf8().constData());
                QVERIFY2(!ref.isNull() && ref.audioProperties() && ref.audioProperties()->lengthInMilliseconds() > 0,
                         qPrintable(what + ": TagLib cannot open it"));
                TrackTags tags;
                QVERIFY2(TagIO().readTags(files[i].toStdString(), tags, true), qPrintable(what));
                if (tags.title == "Song")
                    QVERIFY2(!tags.has_art, qPrintable(what + ": old title, new picture"));
                else
                    QVERIFY2(tags.title == "Covered" && tags.art == coverBytes, qPrintable(what + ": mixed tags"));
            }
        };
        const auto start = [&](QProcess& tool, int from) {
            tool.start(TAG_SAVE_TOOL, QStringList{coverPath, "Covered", QString::number(from)} + files.mid(from));
            return tool.waitForStarted(10000);
        };

        // Each run starts at the file the last one was killed in, as a user
        // would save again, and is killed a little after it reports the
        // save of a file further on: at different moments of that save.
        const int delaysMs[kKills] = {0, 30, 8, 60, 15, 2, 40, 5, 20, 90, 1, 12, 50, 25, 4, 70, 10, 35, 6, 18};
        int from = 0;
        for (int kill = 0; kill < kKills; ++kill) {
            const int target = kill * files.size() / kKills;
            QProcess tool;
            QVERIFY(start(tool, from));
            const QByteArray reached = "saving " + QByteArray::number(target) + "\n";
            QByteArray output;
            while (!output.contains(reached) && tool.state() == QProcess::Running) {
                tool.waitForReadyRead(30000);
                output += tool.readAllStandardOutput();
            }
            QVERIFY2(output.contains(reached), output.constData());
            QThread::msleep(ulong(delaysMs[kill]));
            tool.kill();
            QVERIFY(tool.waitForFinished(10000));
            output += tool.readAllStandardOutput();
            QVERIFY2(!output.contains("failed"), output.constData());
            check(QString("kill %1, %2 ms into file %3").arg(kill).arg(delaysMs[kill]).arg(target));
            if (QTest::currentTestFailed()) return;
            from = target;
        }

        QProcess tool;
        QVERIFY(start(tool, from));
        QVERIFY(tool.waitForFinished(120000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QVERIFY(!tool.readAllStandardOutput().contains("failed"));
        check("the last run");
        if (QTest::currentTestFailed()) return;
        QStringList names;
        for (const QString& file : files) names << file.section('/', -1);
        QStringList left = QDir(batch).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        names.sort();
        QCOMPARE(left, names);
        for (const QString& file : files) {
            TrackTags tags;
            QVERIFY(TagIO().readTags(file.toStdString(), tags, false));
            QCOMPARE(tags.title, std::string("Covered"));
        }
    }
};

QLN_TEST_MAIN(TagSaveCrashTest)
#include "TagSaveCrashTest.moc"
