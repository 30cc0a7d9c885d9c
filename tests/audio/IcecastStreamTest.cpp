// The engine against a real internet radio server: Debian's icecast2 on
// loopback, fed by the ffmpeg program with a tone of its own on each mount
// (MP3, AAC, Ogg Vorbis, Ogg Opus). What reaches the file-backed test device
// is the mount's tone, whole from the prebuffer on; a title set through the
// server's admin call arrives as streamMetadataChanged, from the in-stream
// metadata of MP3 and AAC mounts and the comment headers of Ogg Vorbis ones,
// at the start and when it changes while the listener plays. The server has
// no title call for Ogg Opus mounts: their source starts a new link with a
// comment header of its own for each song, and each arrives as it plays.
#include <QtTest>

#include <cmath>
#include <memory>

#include "EngineTestSupport.h"
#include "audio/PlayerEngine.h"
#include "support/AlsaCapture.h"
#include "support/CapturedSound.h"
#include "support/Fixtures.h"
#include "support/IcecastServer.h"
#include "support/PacedDevice.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

struct Mount {
    const char* path;
    IcecastServer::Codec codec;
    double frequency;
};

// A tone per mount, so a test hears which mount it got.
const Mount kMounts[] = {
    {"/mp3", IcecastServer::Codec::Mp3, 440},
    {"/aac", IcecastServer::Codec::Aac, 550},
    {"/vorbis", IcecastServer::Codec::Vorbis, 660},
    {"/opus", IcecastServer::Codec::Opus, 770},
};

// Enough tone to cover the prebuffer and what follows it.
constexpr qint64 kFramesToHear = 44100 * 3;
// How long the sources run before the first listener: the server then holds
// the prebuffer and the seconds after it (more than 32 KiB + 3 s at 128
// kbit/s) and hands them over at once, so the tests hardly wait on real time.
constexpr int kSourceLeadMs = 6000;

}  // namespace

class IcecastStreamTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void playsEachMount_data();
    void playsEachMount();
    void adminTitleArrives_data();
    void adminTitleArrives();
    void titleChangeWhileListening_data();
    void titleChangeWhileListening();
    void opusLinksBringTheirTitles();
    void logsLeaveOutCredentials();

private:
    std::unique_ptr<IcecastServer> icecast_;
};

void IcecastStreamTest::initTestCase() {
    if (!IcecastServer::available()) QSKIP("the icecast2 program is not installed");
    icecast_ = std::make_unique<IcecastServer>();
    QVERIFY2(icecast_->start(), qPrintable(icecast_->error()));
    for (const Mount& m : kMounts)
        QVERIFY2(icecast_->addSource({m.path, m.codec, m.frequency, 128}), qPrintable(icecast_->error()));
    QTest::qWait(kSourceLeadMs);
}

void IcecastStreamTest::playsEachMount_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kMounts)); ++i) QTest::newRow(kMounts[i].path + 1) << i;
}

void IcecastStreamTest::playsEachMount() {
    QFETCH(int, index);
    const Mount& m = kMounts[index];
    // The mount's tone, continuous: a lost or repeated block after the
    // prebuffer would show as a jump. The decoder's first frames, which
    // settle in from wherever the server's burst began, are left out.
    const float expectedStep = float(0.5 * 2 * M_PI * m.frequency / 44100);
    QVector<float> tone;
    float maxStep = 0;
    qint64 at = 0;
    for (int attempt = 1;; ++attempt) {
        PacedDevice::watchDefault();
        PlayerEngine engine;
        QSignalSpy headers(&engine, &PlayerEngine::streamHeadersReceived);
        QSignalSpy errors(&engine, &PlayerEngine::streamError);
        CapturedSound sound;
        QVERIFY(engine.loadStream(icecast_->url(m.path)));
        const bool heard = waitUntil([&] { return sound.poll() >= kFramesToHear; }, 20000);
        engine.stop();
        QVERIFY2(heard, qPrintable(QString("%1 frames\n%2").arg(sound.frames()).arg(icecast_->logs())));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(headers.count(), 1);
        QCOMPARE(headers.at(0).at(0).value<IcyHeaders>().name, "Loopback " + std::string(m.path + 1));
        tone = audiblePart(sound.samples(), 2).mid(2 * 4096);
        maxStep = 0;
        for (int i = 2; i < tone.size(); i += 2) {
            const float step = std::fabs(tone[i] - tone[i - 2]);
            if (step > maxStep) {
                maxStep = step;
                at = i / 2;
            }
        }
        if (!PacedDevice::playAgain(attempt, maxStep < expectedStep * 1.6f)) break;
    }
    const ToneStats st = analyseTone(tone, 2, 44100);
    QVERIFY2(std::fabs(st.frequency - m.frequency) < m.frequency * 0.005, qPrintable(QString::number(st.frequency)));
    QVERIFY2(st.peak > 0.35 && st.peak < 0.7, qPrintable(QString::number(st.peak)));
    QVERIFY2(maxStep < expectedStep * 1.6f,
             qPrintable(QString("step %1 at frame %2 of %3").arg(maxStep).arg(at).arg(tone.size() / 2)));
}

void IcecastStreamTest::adminTitleArrives_data() {
    QTest::addColumn<QString>("mount");
    QTest::newRow("mp3") << "/mp3";
    QTest::newRow("aac") << "/aac";
    QTest::newRow("vorbis") << "/vorbis";
}

void IcecastStreamTest::adminTitleArrives() {
    QFETCH(QString, mount);
    PlayerEngine engine;
    QSignalSpy metas(&engine, &PlayerEngine::streamMetadataChanged);
    QSignalSpy tracks(&engine, &PlayerEngine::trackChanged);
    // Set before the listener comes, the title goes out in the first metadata
    // block, within the burst: no waiting on real time.
    const QString title = "Loopback Band - Song on " + mount.mid(1) + " \u00e9";
    QVERIFY(icecast_->setTitle(mount, title));
    QVERIFY(engine.loadStream(icecast_->url(mount)));
    QVERIFY(waitUntil([&] { return !metas.isEmpty(); }, 15000));
    engine.stop();
    QCOMPARE(metas.last().at(0).toString(), title);
    QCOMPARE(tracks.last().at(0).toString(), "Song on " + mount.mid(1) + " \u00e9");
    QCOMPARE(tracks.last().at(1).toString(), QString("Loopback Band"));
}

void IcecastStreamTest::titleChangeWhileListening_data() {
    adminTitleArrives_data();
}

void IcecastStreamTest::titleChangeWhileListening() {
    QFETCH(QString, mount);
    PlayerEngine engine;
    QSignalSpy metas(&engine, &PlayerEngine::streamMetadataChanged);
    QSignalSpy tracks(&engine, &PlayerEngine::trackChanged);
    CapturedSound sound;
    QVERIFY(icecast_->setTitle(mount, "Before - Change"));
    QVERIFY(engine.loadStream(icecast_->url(mount)));
    QVERIFY(waitUntil([&] { return sound.poll() > 44100; }, 15000));
    const QString title = "Later Band - Next Song " + mount.mid(1);
    QVERIFY(icecast_->setTitle(mount, title));
    const bool arrived = waitUntil([&] { return !metas.isEmpty() && metas.last().at(0).toString() == title; }, 15000);
    engine.stop();
    QVERIFY2(arrived, qPrintable(metas.isEmpty() ? QString("no title") : metas.last().at(0).toString()));
    QCOMPARE(tracks.last().at(0).toString(), "Next Song " + mount.mid(1));
    QCOMPARE(tracks.last().at(1).toString(), QString("Later Band"));
}

void IcecastStreamTest::opusLinksBringTheirTitles() {
    QList<AudioSpec> links;
    for (int i = 1; i <= 3; ++i) {
        AudioSpec spec;
        spec.fileName = QString("link%1.opus").arg(i);
        spec.frequency = 770;
        spec.sampleRate = 48000;
        spec.seconds = 2;
        spec.tags = {{"artist", "Link Band"}, {"title", QString("Song %1").arg(i)}};
        spec.codecArgs = {"-c:a", "libopus", "-b:a", "96k", "-f", "ogg"};
        links << spec;
    }
    const QByteArray chained = Fixtures::concatenated(TestEnvironment::makeDir("opus-links"), links);
    QVERIFY(!chained.isEmpty());
    QVERIFY2(icecast_->addPreparedSource("/opus-links", "audio/ogg", chained, 6.0), qPrintable(icecast_->error()));
    PlayerEngine engine;
    QSignalSpy metas(&engine, &PlayerEngine::streamMetadataChanged);
    QSignalSpy tracks(&engine, &PlayerEngine::trackChanged);
    QVERIFY(engine.loadStream(icecast_->url("/opus-links")));
    const bool arrived = waitUntil([&] { return metas.size() >= 3; }, 15000);
    engine.stop();
    icecast_->removeSource("/opus-links");
    QStringList titles;
    for (const auto& args : metas) titles << args.at(0).toString();
    QVERIFY2(arrived, qPrintable(titles.join(" | ")));
    QCOMPARE(titles, (QStringList{"Link Band - Song 1", "Link Band - Song 2", "Link Band - Song 3"}));
    QCOMPARE(tracks.last().at(0).toString(), QString("Song 3"));
    QCOMPARE(tracks.last().at(1).toString(), QString("Link Band"));
}

void IcecastStreamTest::logsLeaveOutCredentials() {
    // The server lets any listener in; the user name and password go along
    // as authorisation and appear in no log line.
    QString url = icecast_->url("/mp3");
    url.replace("http://", "http://listener:Pa55word@");
    PlayerEngine engine;
    StderrCapture log;
    QVERIFY(engine.loadStream(url));
    QVERIFY(waitUntil([&] { return engine.state() == PlayerState::Playing; }, 15000));
    engine.stop();
    const QString text = log.text();
    QVERIFY(text.contains("[PlayerEngine] Starting stream: " + icecast_->url("/mp3")));
    QVERIFY(!text.contains("Pa55word"));
    QVERIFY(!text.contains("listener"));
}

QLN_TEST_MAIN(IcecastStreamTest)
#include "IcecastStreamTest.moc"
