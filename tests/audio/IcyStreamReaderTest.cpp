// The stream reader against scripted loopback servers: every codec comes out
// as 44.1 kHz stereo with the tone's frequency; titles arrive; drops, stalls,
// bad responses, bad playlists and bad TLS peers lead to the reconnect policy
// or a clear error, never a crash or a hang; stop() returns in every state.
#include <QDir>
#include <QFile>
#include <QtTest>

#include <cmath>
#include <mutex>

#include "audio/FfmpegStreamDecoder.h"
#include "audio/IcyStreamReader.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/IcyStreamScript.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// Collects what a reader delivers, from its threads.
struct PcmSink {
    // Held for each access to samples and in the callback, because audio arrives on the reader's
    // side while the test polls frames() from its own thread.
    std::mutex mutex;
    QVector<float> samples;
    bool wrongFormat = false;
    // The returned function keeps a pointer to this sink, so the sink has to stay alive as long as
    // audio can still be delivered. A wrong format is only noted here and checked by the test
    // afterwards, since a failed check on another thread could not end the test function.
    PcmCallback callback() {
        return [this](const float* s, size_t frames, int channels, int rate) {
            std::lock_guard<std::mutex> lock(mutex);
            if (channels != 2 || rate != 44100) wrongFormat = true;
            for (size_t i = 0; i < frames * 2; ++i) samples << s[i];
        };
    }
    // Samples are interleaved stereo, two floats per frame: 88200 stored floats are 44100 frames,
    // one second of sound. Tests poll this while the stream runs.
    qint64 frames() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples.size() / 2;
    }
    QVector<float> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples;
    }
};

// Delays short enough for a test to go through several reconnects. A silent connection is given up
// after 1.5 s, so a script that stalls on purpose has to expect a reconnect after that time.
// Fields not set here keep the reader's defaults.
IcyStreamReader::Timings quickTimings() {
    IcyStreamReader::Timings t;
    t.reconnectBaseMs = 20;
    t.reconnectMaxMs = 200;
    t.stallTimeoutMs = 1500;
    return t;
}

// Turns the recorded signals into a list in order of arrival. State changes reach the spy through
// the event loop, so the list can lag behind reader.streamState(); a check on a late state needs
// waitUntil around it.
QList<StreamState> states(const QSignalSpy& spy) {
    QList<StreamState> out;
    for (const auto& args : spy) out << args.at(0).value<StreamState>();
    return out;
}

}  // namespace

// The tests share only the encoded clips in files_; each builds its own server, reader and spies,
// so they can run alone or in any order. A slot ending in _data supplies the rows that the slot of
// the same name is run with.
class IcyStreamReaderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void codecsDecodeToEngineFormat_data();
    void codecsDecodeToEngineFormat();
    void reportsHeadersTitlesAndProgress();
    void oggLinksCarryTheirTitles_data();
    void oggLinksCarryTheirTitles();
    void reconnectsAfterDropAndRecovers();
    void badResponsesFollowReconnectPolicy_data();
    void badResponsesFollowReconnectPolicy();
    void resolvesPlaylists();
    void playlistErrorEndsStream();
    void tlsPeers_data();
    void tlsPeers();
    void triesEachAddress();
    void stopReturnsInEveryState_data();
    void stopReturnsInEveryState();
    void oggQueueStaysBounded();
    void failedDecoderEndsConnection();

private:
    // An unknown key yields an empty array, not a failure, so a mistyped name shows up only as a
    // stream without audio.
    QByteArray fixture(const QString& ext) const { return files_.value(ext); }
    // Encoded clips by format key, filled once in initTestCase() and only read after that.
    QMap<QString, QByteArray> files_;
};

// Encodes one generated tone to every format in a single ffmpeg run and keeps the files in memory.
// QtTest runs this before the other slots, and a failure here keeps them from running with missing
// clips.
void IcyStreamReaderTest::initTestCase() {
    QVERIFY(Fixtures::ffmpegAvailable());
    const QString dir = TestEnvironment::makeDir("streams");
    // The first part is both the key for fixture() and the end of the file name, so "mono.mp3"
    // becomes tone.mono.mp3. Each entry names its container with -f, which leaves the result
    // independent of that file name.
    const QList<QPair<QString, QStringList>> formats = {
        {"mp3", {"-ar", "48000", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"}},
        {"mono.mp3", {"-ar", "22050", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "96k", "-f", "mp3"}},
        {"aac", {"-ar", "48000", "-c:a", "aac", "-b:a", "128k", "-f", "adts"}},
        {"ogg", {"-ar", "44100", "-c:a", "libvorbis", "-b:a", "128k", "-f", "ogg"}},
        {"opus", {"-ar", "48000", "-c:a", "libopus", "-b:a", "128k", "-f", "ogg"}},
        {"flac", {"-ar", "44100", "-c:a", "flac", "-f", "flac"}},
    };
    // Four seconds of a 1000 Hz sine with amplitude 0.5, plus noise of at most 0.004 either way,
    // so the source never exceeds 0.504. The limits on frequency and peak in the codec test rest
    // on these figures.
    QStringList args{"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*1000*t)+0.004*(2*random(0)-1):s=48000:d=4"};
    // ffmpeg applies output options to the next file named after them, so the channel count and
    // codec arguments have to come before each file name.
    for (const auto& f : formats)
        args << "-ac" << (f.first.startsWith("mono") ? "1" : "2") << f.second << QDir(dir).filePath("tone." + f.first);
    QVERIFY(Fixtures::runFfmpeg(args));
    for (const auto& f : formats) {
        QFile file(QDir(dir).filePath("tone." + f.first));
        QVERIFY(file.open(QIODevice::ReadOnly));
        files_[f.first] = file.readAll();
        // The title test needs four metadata blocks at an interval of 8192, which takes 4 * 8192 =
        // 32768 bytes of audio. A clip below this floor could end before the last title was sent.
        QVERIFY2(files_[f.first].size() > 34000, qPrintable(f.first + " " + QString::number(files_[f.first].size())));
    }
}

// The clip and the declared content type are separate columns, so a row can make them disagree:
// the last one sends MP3 bytes as text/html and still expects the tone. The mono row needs both a
// second channel and a change of rate from 22050 to 44100.
void IcyStreamReaderTest::codecsDecodeToEngineFormat_data() {
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("mp3 48k") << "mp3" << QByteArray("audio/mpeg");
    QTest::newRow("mp3 mono 22k") << "mono.mp3" << QByteArray("audio/mpeg");
    QTest::newRow("aac adts 48k") << "aac" << QByteArray("audio/aacp");
    QTest::newRow("ogg vorbis") << "ogg" << QByteArray("application/ogg");
    QTest::newRow("ogg opus") << "opus" << QByteArray("audio/ogg");
    QTest::newRow("flac") << "flac" << QByteArray("audio/flac");
    QTest::newRow("unknown type as mp3") << "mp3" << QByteArray("text/html");
}

void IcyStreamReaderTest::codecsDecodeToEngineFormat() {
    QFETCH(QString, ext);
    QFETCH(QByteArray, contentType);
    IcyStreamScript::Stream s;
    s.contentType = contentType;
    s.audio = fixture(ext);
    // In the ICY scheme metadata sits between the audio bytes at this interval. The reader has to
    // take it out before decoding, for the Ogg and FLAC rows as much as for MP3.
    s.metaint = 8000;
    LoopbackServer server(IcyStreamScript::serve(s));
    PcmSink sink;
    IcyStreamReader reader;
    reader.setTimings(quickTimings());
    QVERIFY(reader.open(server.url("/stream").toStdString()));
    QVERIFY(reader.start(sink.callback()));
    // Most of the 4 s tone (the prebuffer is played too, nothing is lost).
    QVERIFY2(waitUntil([&] { return sink.frames() > 44100 * 3.5; }, 15000), qPrintable(QString::number(sink.frames())));
    // Delivery is ended before wrongFormat is read, because that read does not take the sink's
    // mutex.
    reader.stop();
    QVERIFY(!sink.wrongFormat);
    const QVector<float> pcm = sink.take();
    // Offsets count floats, not frames: the window starts at float 44100, which is 0.5 s in, and
    // holds 176400 floats, which is 2 s. It ends at frame 110250, well inside the 154350 frames
    // waited for above, and leaves out the codec's start and the clip's end.
    const ToneStats st = analyseTone(pcm.mid(44100 * 2 / 2, 44100 * 2 * 2), 2, 44100);
    // Catches audio passed on at the wrong rate: 48 kHz samples labelled as 44.1 kHz would turn
    // 1000 Hz into about 919 Hz.
    QVERIFY2(std::fabs(st.frequency - 1000) < 5, qPrintable(QString::number(st.frequency)));
    // The source peaks near 0.5, and the range leaves room for lossy coding. A halved level (0.25)
    // or a doubled one (1.0) falls outside.
    QVERIFY2(st.peak > 0.3 && st.peak < 0.7, qPrintable(QString::number(st.peak)));
}

void IcyStreamReaderTest::reportsHeadersTitlesAndProgress() {
    IcyStreamScript::Stream s;
    s.audio = fixture("mp3");
    s.metaint = 8192;
    s.chunk = 1000;  // blocks split across reads
    // Only the first and the last block may raise metadataChanged. The empty block and the empty
    // title between them must pass silently, and the last title counts although its closing
    // semicolon is missing.
    s.metaBlocks = {IcyStreamScript::metaBlock("StreamTitle='A - B';"), QByteArray(),
                    IcyStreamScript::metaBlock("StreamTitle='';StreamUrl='x';"),
                    IcyStreamScript::metaBlock("StreamTitle='Live'")};
    LoopbackServer server(IcyStreamScript::serve(s));
    PcmSink sink;
    IcyStreamReader reader;
    reader.setTimings(quickTimings());
    QSignalSpy headers(&reader, &IcyStreamReader::headersReceived);
    QSignalSpy metas(&reader, &IcyStreamReader::metadataChanged);
    QSignalSpy progress(&reader, &IcyStreamReader::bufferingProgress);
    QSignalSpy stateSpy(&reader, &IcyStreamReader::streamStateChanged);
    QVERIFY(reader.open(server.url("/").toStdString()));
    QVERIFY(reader.start(sink.callback()));
    QVERIFY(waitForCount(metas, 2, 10000));
    // The clip runs out and the connection ends, which the reader treats as a drop and not as a
    // regular end of the stream.
    QVERIFY(waitUntil([&] { return states(stateSpy).contains(StreamState::Reconnecting); }, 10000));
    reader.stop();
    QCOMPARE(headers.count(), 1);
    const IcyHeaders h = headers.at(0).at(0).value<IcyHeaders>();
    QCOMPARE(h.name, std::string("Loopback FM"));
    QCOMPARE(h.metaint, 8192);
    QCOMPARE(reader.headers().name, std::string("Loopback FM"));
    QVERIFY(!reader.isSecure());
    QCOMPARE(metas.at(0).at(0).value<IcyTrackMeta>().title, std::string("A - B"));
    // The text StreamTitle='A - B'; has 20 characters, and ICY blocks are filled up to a multiple
    // of 16, so raw holds 32 bytes with the padding kept.
    QCOMPARE(metas.at(0).at(0).value<IcyTrackMeta>().raw.size(), size_t(32));
    // Being second in the list, this also proves that the two blocks without a title raised no
    // signal.
    QCOMPARE(metas.at(1).at(0).value<IcyTrackMeta>().title, std::string("Live"));
    // Progress rises to 1.0 once; Playing follows it.
    QVERIFY(progress.count() >= 2);
    QCOMPARE(progress.last().at(0).toFloat(), 1.0f);
    for (int i = 1; i < progress.count(); ++i)
        QVERIFY(progress.at(i).at(0).toFloat() >= progress.at(i - 1).at(0).toFloat());
    const QList<StreamState> seen = states(stateSpy);
    QVERIFY(seen.size() >= 4);
    // Only the first four states are compared, as more may follow once the reader starts to
    // reconnect.
    QCOMPARE(seen.mid(0, 4), (QList<StreamState>{StreamState::Connecting, StreamState::Buffering, StreamState::Playing,
                                                 StreamState::Reconnecting}));
    QVERIFY(waitUntil([&] { return states(stateSpy).last() == StreamState::Idle; }));
}

// The rate is that of the encoded source, while marks are counted in delivered 44.1 kHz frames.
// The Opus row therefore shows whether a position was converted, which the Vorbis row at 44100
// cannot.
void IcyStreamReaderTest::oggLinksCarryTheirTitles_data() {
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("coder");
    QTest::newRow("opus") << "opus" << 48000 << "libopus";
    QTest::newRow("vorbis") << "ogg" << 44100 << "libvorbis";
}

void IcyStreamReaderTest::oggLinksCarryTheirTitles() {
    // A source that starts a new link for each song: every link's comment
    // header is a title of its own (not added to the ones before it), marked
    // with the place in the delivered audio where that link begins.
    QFETCH(QString, ext);
    QFETCH(int, rate);
    QFETCH(QString, coder);
    constexpr double kLinkSeconds = 3;  // three links outlast the prebuffer at any rate
    QList<AudioSpec> links;
    for (int i = 1; i <= 3; ++i) {
        AudioSpec spec;
        spec.fileName = QString("link%1.%2").arg(i).arg(ext);
        spec.sampleRate = rate;
        spec.seconds = kLinkSeconds;
        spec.tags = {{"artist", "Band"}, {"title", QString("Song %1").arg(i)}};
        spec.codecArgs = {"-c:a", coder, "-b:a", "96k", "-f", "ogg"};
        links << spec;
    }
    IcyStreamScript::Stream s;
    s.contentType = "audio/ogg";
    s.audio = Fixtures::concatenated(TestEnvironment::makeDir("links-" + ext), links);
    QVERIFY(!s.audio.isEmpty());
    // The connection stays open after the third link, so a new pass that would repeat the titles
    // cannot begin before the stall limit.
    s.stallAtEnd = true;
    LoopbackServer server(IcyStreamScript::serve(s));
    PcmSink sink;
    IcyStreamReader reader;
    reader.setTimings(quickTimings());
    QSignalSpy metas(&reader, &IcyStreamReader::metadataChanged);
    QVERIFY(reader.open(server.url("/").toStdString()));
    QVERIFY(reader.start(sink.callback()));
    // The result is kept so that the reader is stopped before a failed check leaves the function.
    const bool all = waitForCount(metas, 3, 15000);
    reader.stop();
    QVERIFY2(all, qPrintable(QString("%1 titles").arg(metas.count())));
    for (int i = 0; i < 3; ++i) {
        const IcyTrackMeta meta = metas.at(i).at(0).value<IcyTrackMeta>();
        QCOMPARE(QString::fromStdString(meta.title), QString("Band - Song %1").arg(i + 1));
        // In delivered frames the links begin at 0, 132300 and 264600. A mark left in 48 kHz
        // frames would read 144000 for the second link, 11700 off and far beyond the 2048 frames
        // allowed (about 46 ms).
        const double linkStart = i * kLinkSeconds * 44100;
        QVERIFY2(std::fabs(double(meta.pcmFrame) - linkStart) < 2048,
                 qPrintable(QString("link %1 marked at frame %2").arg(i + 1).arg(meta.pcmFrame)));
    }
}

void IcyStreamReaderTest::reconnectsAfterDropAndRecovers() {
    IcyStreamScript::Stream dropped;
    dropped.audio = fixture("mp3");
    dropped.dropAfter = 20000;  // before the prebuffer is full: nothing decoded
    // Copied from the dropped script, so it falls silent after the same 20000 bytes; the reader
    // has to end this connection itself.
    IcyStreamScript::Stream stalled = dropped;
    stalled.stallAtEnd = true;  // goes silent: dropped after the stall limit
    IcyStreamScript::Stream full = dropped;
    full.dropAfter = -1;
    // Successive connections get the handlers in this order: closed early, silent, then complete.
    LoopbackServer server(IcyStreamScript::sequence(
        {IcyStreamScript::serve(dropped), IcyStreamScript::serve(stalled), IcyStreamScript::serve(full)}));
    PcmSink sink;
    IcyStreamReader reader;
    reader.setTimings(quickTimings());
    QSignalSpy stateSpy(&reader, &IcyStreamReader::streamStateChanged);
    QSignalSpy errors(&reader, &IcyStreamReader::streamError);
    QVERIFY(reader.open(server.url("/live").toStdString()));
    QVERIFY(reader.start(sink.callback()));
    QVERIFY(waitUntil([&] { return sink.frames() > 44100 * 3; }, 15000));
    // Samples arrive on the reader's thread; the state change comes through the
    // event loop and may still be on its way.
    QVERIFY(waitUntil([&] { return states(stateSpy).contains(StreamState::Playing); }, 5000));
    reader.stop();
    QVERIFY(server.connectionCount() >= 3);
    // Drops and stalls that the reader recovers from show up as states only; streamError stays
    // quiet.
    QCOMPARE(errors.count(), 0);
    const QList<StreamState> seen = states(stateSpy);
    // The first two connections end before the prebuffer is full, so neither may announce Playing.
    QCOMPARE(seen.count(StreamState::Playing), 1);
    QVERIFY(seen.count(StreamState::Reconnecting) >= 2);
    QVERIFY(!seen.contains(StreamState::Error));
}

// An empty error column means that single attempts raise no streamError and only the final message
// arrives. In the first two rows a 200 stands somewhere other than in a valid status line and must
// not be accepted.
void IcyStreamReaderTest::badResponsesFollowReconnectPolicy_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");
    QTest::newRow("404 with 200 elsewhere")
        << QByteArray("HTTP/1.1 404 Not Found\r\nX-Count: 200\r\n\r\n") << "Server returned non-200 response";
    QTest::newRow("garbage head") << QByteArray("\x01\x02 200 \xff\xfe\r\n\r\nzzzz", 17)
                                  << "Server returned non-200 response";
    // The status is good, but no blank line ever ends the head, so the reader has to give up
    // instead of collecting bytes without end.
    QTest::newRow("endless head") << QByteArray("ICY 200 OK\r\n") + QByteArray(20000, 'x') << "";
    QTest::newRow("closed at once") << QByteArray() << "";
}

void IcyStreamReaderTest::badResponsesFollowReconnectPolicy() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    LoopbackServer server(IcyStreamScript::raw(reply));
    IcyStreamReader reader;
    IcyStreamReader::Timings t = quickTimings();
    t.reconnectBaseMs = 1;
    t.reconnectMaxMs = 4;
    reader.setTimings(t);
    QSignalSpy stateSpy(&reader, &IcyStreamReader::streamStateChanged);
    QSignalSpy errors(&reader, &IcyStreamReader::streamError);
    PcmSink sink;
    QVERIFY(reader.open(server.url("/").toStdString()));
    QVERIFY(reader.start(sink.callback()));
    // Eleven attempts, then Error.
    QVERIFY(waitUntil([&] { return !reader.isRunning(); }, 20000));
    QVERIFY(waitUntil([&] { return states(stateSpy).contains(StreamState::Error); }));
    // The first attempt and ten reconnects.
    QCOMPARE(server.connectionCount(), 11);
    // With an error per attempt there are eleven of them plus the final one, twelve in all;
    // without, only the final one.
    QVERIFY(waitForCount(errors, error.isEmpty() ? 1 : 12));
    QCOMPARE(errors.last().at(0).toString(), QString("Max reconnect attempts reached"));
    if (!error.isEmpty()) QCOMPARE(errors.first().at(0).toString(), error);
    QCOMPARE(sink.frames(), 0);
    reader.stop();
}

void IcyStreamReaderTest::resolvesPlaylists() {
    IcyStreamScript::Stream s;
    s.audio = fixture("mp3");
    LoopbackServer stream(IcyStreamScript::serve(s));
    for (const QByteArray& kind : {QByteArray("pls"), QByteArray("m3u")}) {
        // The upper-case FILE1 checks that the key is matched regardless of case. Both kinds are
        // served with the same content type, so that header alone cannot tell them apart.
        const QByteArray body = kind == "pls" ? "[playlist]\nFILE1=" + stream.url("/live").toUtf8() + "\n"
                                              : "#EXTM3U\n" + stream.url("/live").toUtf8() + "\n";
        LoopbackServer list(LoopbackServer::httpResponse(200, {{"Content-Type", "audio/x-scpls"}}, body));
        PcmSink sink;
        IcyStreamReader reader;
        reader.setTimings(quickTimings());
        QVERIFY(reader.open(list.url("/radio." + kind).toStdString()));
        QVERIFY(reader.start(sink.callback()));
        QVERIFY2(waitUntil([&] { return sink.frames() > 44100; }, 10000), kind.constData());
        reader.stop();
        // After resolving, path() gives the stream's full URL and no longer the playlist's.
        QCOMPARE(reader.path(), stream.url("/live").toStdString());
    }
}

void IcyStreamReaderTest::playlistErrorEndsStream() {
    // A 404 whose body looks like a playlist, and a playlist with no entry.
    const QList<QPair<QString, LoopbackServer::Handler>> cases = {
        {"/x.pls", LoopbackServer::httpResponse(404, {}, "[playlist]\nFile1=http://127.0.0.1:1/x\n")},
        {"/x.m3u", LoopbackServer::httpResponse(200, {}, "#EXTM3U\n#comment\n")},
    };
    for (const auto& c : cases) {
        LoopbackServer list(c.second);
        IcyStreamReader reader;
        QSignalSpy errors(&reader, &IcyStreamReader::streamError);
        QSignalSpy stateSpy(&reader, &IcyStreamReader::streamStateChanged);
        PcmSink sink;
        QVERIFY(reader.open(list.url(c.first).toStdString()));
        QVERIFY(reader.start(sink.callback()));
        QVERIFY(waitForCount(errors, 1));
        QCOMPARE(errors.at(0).at(0).toString(), QString("Failed to resolve playlist URL"));
        QVERIFY(waitUntil([&] { return !reader.isRunning(); }));
        // Unlike a failed stream connection, a failed playlist is final: one request, no
        // reconnect. That is why this test can leave the timings at their defaults.
        QCOMPARE(list.connectionCount(), 1);
        QVERIFY(states(stateSpy).contains(StreamState::Error));
        reader.stop();
    }
}

void IcyStreamReaderTest::tlsPeers_data() {
    // The test authority has to be in place before a reader connects, or the row meant to play
    // would be refused as well.
    QVERIFY(TestCertificates::useTrustedCa());
    const TestCertificates& certs = TestCertificates::instance();
    QTest::addColumn<const TestCertificates::Identity*>("identity");
    QTest::addColumn<bool>("plays");
    QTest::newRow("trusted") << &certs.localhost << true;
    QTest::newRow("wrong host name") << &certs.otherName << false;
    QTest::newRow("untrusted") << &certs.untrusted << false;
}

void IcyStreamReaderTest::tlsPeers() {
    QFETCH(const TestCertificates::Identity*, identity);
    QFETCH(bool, plays);
    IcyStreamScript::Stream s;
    s.audio = fixture("mp3");
    LoopbackServer server(IcyStreamScript::serve(s), *identity);
    PcmSink sink;
    IcyStreamReader reader;
    IcyStreamReader::Timings t = quickTimings();
    t.reconnectBaseMs = 1;
    t.reconnectMaxMs = 2;
    reader.setTimings(t);
    QSignalSpy headers(&reader, &IcyStreamReader::headersReceived);
    // The host is given by name because the certificate is checked against it, and because a TLS
    // client announces a host name to the server, which the serverNames() check relies on.
    QVERIFY(reader.open(QString("https://localhost:%1/live").arg(server.port()).toStdString()));
    QVERIFY(reader.start(sink.callback()));
    if (plays) {
        // The short clip may end and the reader reconnect meanwhile: the
        // connection it plays on is a verified one.
        QVERIFY(waitUntil([&] { return sink.frames() > 44100 && reader.isSecure(); }, 10000));
        QCOMPARE(server.serverNames().value(0), QString("localhost"));
    } else {
        QVERIFY(waitUntil([&] { return !reader.isRunning(); }, 20000));
        QCOMPARE(reader.streamState(), StreamState::Error);
        // The server notes a refused handshake on its own thread, possibly after the reader gave up.
        QVERIFY(waitUntil([&] { return server.tlsFailures() >= 11; }, 5000));
        // The wait above accepts eleven or more; this exact comparison catches a twelfth attempt.
        QCOMPARE(server.tlsFailures(), 11);
        // A refused peer must not get as far as a stream response, let alone deliver audio.
        QCOMPARE(headers.count(), 0);
        QCOMPARE(sink.frames(), 0);
    }
    reader.stop();
    QVERIFY(!reader.isSecure());
}

void IcyStreamReaderTest::triesEachAddress() {
    // "localhost" resolves to ::1 and 127.0.0.1; the server listens on the
    // IPv4 address only, so whichever comes first may refuse.
    IcyStreamScript::Stream s;
    s.audio = fixture("mp3");
    LoopbackServer server(IcyStreamScript::serve(s));
    PcmSink sink;
    IcyStreamReader reader;
    reader.setTimings(quickTimings());
    QSignalSpy stateSpy(&reader, &IcyStreamReader::streamStateChanged);
    QVERIFY(reader.open(QString("http://localhost:%1/").arg(server.port()).toStdString()));
    QVERIFY(reader.start(sink.callback()));
    QVERIFY(waitUntil([&] { return sink.frames() > 44100; }, 10000));
    reader.stop();
    // Moving on to the next address belongs to the same attempt and must not count as a reconnect.
    QVERIFY(!states(stateSpy).contains(StreamState::Reconnecting));
}

void IcyStreamReaderTest::stopReturnsInEveryState_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("connecting to a silent server") << "silent";
    QTest::newRow("tls handshake") << "tls";
    QTest::newRow("prebuffering") << "prebuffer";
    QTest::newRow("playing, callback blocked") << "blocked";
    QTest::newRow("waiting to reconnect") << "reconnect";
    QTest::newRow("stalled server") << "stall";
}

void IcyStreamReaderTest::stopReturnsInEveryState() {
    QFETCH(QString, when);
    IcyStreamScript::Stream s;
    // The blocked row uses Ogg, whose decoder works on a thread of its own, so stop() has to end a
    // callback that is stuck there.
    s.audio = fixture(when == "blocked" ? "ogg" : "mp3");
    s.contentType = when == "blocked" ? "application/ogg" : "audio/mpeg";
    // 10000 bytes do not fill the prebuffer, as even 20000 do not in the reconnect test, so the
    // reader stays in Buffering with an open, silent connection.
    if (when == "prebuffer" || when == "stall") {
        s.dropAfter = 10000;
        s.stallAtEnd = true;
    }
    LoopbackServer::Handler handler = IcyStreamScript::serve(s);
    // Accepts and says nothing until the reader closes its end, which leaves the reader waiting
    // for a response or for the handshake.
    if (when == "silent" || when == "tls") handler = [](LoopbackConnection& c) { c.waitForPeerClose(30000); };
    if (when == "reconnect") handler = IcyStreamScript::raw("HTTP/1.0 500 Oops\r\n\r\n");
    std::unique_ptr<LoopbackServer> server;
    // For "tls" a plain server that never answers the handshake.
    server = std::make_unique<LoopbackServer>(handler);
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    IcyStreamReader reader;
    IcyStreamReader::Timings t;  // real timings: stop must not wait for them
    reader.setTimings(t);
    QSignalSpy stateSpy(&reader, &IcyStreamReader::streamStateChanged);
    const QString scheme = when == "tls" ? "https" : "http";
    QVERIFY(reader.open(QString("%1://127.0.0.1:%2/").arg(scheme).arg(server->port()).toStdString()));
    // The callback returns once isRunning() turns false. stop() therefore has to clear that state
    // before it waits for the delivering thread, or the two would wait for each other.
    QVERIFY(reader.start([&](const float*, size_t, int, int) {
        ++calls;
        // Blocks like the engine's writer with a full ring: until stopped.
        while (!release.load() && reader.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    // From here on each row waits for the sign that its state has been reached, since stopping
    // earlier would test a different state.
    if (when == "silent" || when == "tls") QVERIFY(waitUntil([&] { return server->connectionCount() == 1; }));
    if (when == "prebuffer" || when == "stall")
        QVERIFY(waitUntil([&] { return states(stateSpy).contains(StreamState::Buffering); }));
    if (when == "blocked") QVERIFY(waitUntil([&] { return calls.load() > 0; }, 10000));
    if (when == "reconnect") QVERIFY(waitUntil([&] { return states(stateSpy).contains(StreamState::Reconnecting); }));
    // Gives the reader time to settle into the blocking wait itself, as the signs above can come
    // shortly before it.
    QTest::qWait(50);
    reader.stop();  // the test's time limit catches a hang
    QVERIFY(!reader.isRunning());
    QCOMPARE(reader.streamState(), StreamState::Idle);
}

void IcyStreamReaderTest::oggQueueStaysBounded() {
    // A decoder whose output is not taken (the ring is full): the feeding side
    // waits instead of queueing the stream without end.
    std::atomic<bool> stop{false};
    std::atomic<bool> blocked{false};
    // The callback holds the decoder's output until stop is set, and the decoder watches the same
    // flag.
    FfmpegStreamDecoder decoder(
        StreamCodec::Ogg, 44100, 2,
        [&](const float*, size_t, int, int) {
            blocked = true;
            while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        &stop);
    QVERIFY(decoder.open());
    const QByteArray ogg = fixture("ogg");
    std::atomic<qint64> fed{0};
    std::atomic<size_t> maxQueued{0};
    // feed() waits while the queue is full, so it needs a thread of its own; called from the test
    // it would block the checks below. At 64 rounds of a clip over 34000 bytes there are more than
    // 2 MB to offer.
    std::thread feeder([&] {
        for (int round = 0; round < 64 && !stop.load(); ++round) {
            for (qint64 pos = 0; pos < ogg.size() && !stop.load(); pos += 4096) {
                const QByteArray part = ogg.mid(pos, 4096);
                if (!decoder.feed(reinterpret_cast<const uint8_t*>(part.constData()), size_t(part.size()))) return;
                fed += part.size();
                // Only this thread writes maxQueued, so the separate load and store cannot lose a
                // larger value.
                maxQueued = std::max(maxQueued.load(), decoder.queuedBytes());
            }
        }
    });
    QVERIFY(waitUntil([&] { return blocked.load(); }, 10000));
    // The feeder comes to a halt at the bound.
    QVERIFY(waitUntil([&] { return decoder.queuedBytes() >= FfmpegStreamDecoder::kQueueLimit - 4096; }, 10000));
    // fed counts all accepted bytes, both those still queued and those already consumed. Staying
    // below twice the limit shows that the feeder is really held back.
    QVERIFY(fed.load() < qint64(2 * FfmpegStreamDecoder::kQueueLimit));
    // The order matters: the flag frees the blocked callback and ends the feeder's loops, abort()
    // then releases a feed() that is still waiting, and only after that can join() return.
    stop = true;
    decoder.abort();
    feeder.join();
    QVERIFY(maxQueued.load() <= FfmpegStreamDecoder::kQueueLimit);
}

void IcyStreamReaderTest::failedDecoderEndsConnection() {
    // Bytes that are no Ogg at all under an Ogg type: the decoder thread gives
    // up, and the connection ends with an error instead of staying up silent.
    IcyStreamScript::Stream s;
    s.contentType = "application/ogg";
    s.audio = QByteArray(128 * 1024, 'x');
    // The server will not close the connection, so its end has to come from the reader.
    s.stallAtEnd = true;
    LoopbackServer server(IcyStreamScript::serve(s));
    PcmSink sink;
    IcyStreamReader reader;
    reader.setTimings(quickTimings());
    QSignalSpy errors(&reader, &IcyStreamReader::streamError);
    QSignalSpy stateSpy(&reader, &IcyStreamReader::streamStateChanged);
    QVERIFY(reader.open(server.url("/ogg").toStdString()));
    QVERIFY(reader.start(sink.callback()));
    QVERIFY(waitForCount(errors, 1, 10000));
    // The message tells a failed decoder from the stall limit, which would also end this silent
    // connection in time.
    QCOMPARE(errors.at(0).at(0).toString(), QString("Audio decoder failed"));
    QVERIFY(waitUntil([&] { return states(stateSpy).contains(StreamState::Reconnecting); }));
    // A decoder failure follows the reconnect policy, unlike a playlist error, so a second
    // connection has to arrive.
    QVERIFY(waitUntil([&] { return server.connectionCount() >= 2; }));
    reader.stop();
    QCOMPARE(sink.frames(), 0);
}

QLN_TEST_MAIN(IcyStreamReaderTest)
#include "IcyStreamReaderTest.moc"
