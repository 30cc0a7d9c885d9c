// Video player benchmarks, each against its reference, as ratios:
//   - GuiTimePerVideoSecond: a 60 s 1280x720 MP4 (generated, video only: the
//     benchmark has no sound device) played from a loopback HTTP server; the
//     GUI thread's CPU time per second of video (time label, overlays,
//     buffer reports, the picture) against a bare QMediaPlayer with a
//     QVideoWidget playing the same file (target: at most 1.5x). Each side
//     plays QLN_BENCH_VIDEO_SECONDS seconds of it (10 by default; 60 plays
//     it all).
//   - FirstPictureOverHttp/<KiB per s>: openUrl of the 60 s 1280x720 MP4
//     from a loopback HTTP server sending at that rate (0: unpaced) until
//     the first picture, against a bare QMediaPlayer given the address (the
//     back-end fetching it itself, on the GUI thread). The player holds the
//     first part of the file before the back-end gets it: the difference is
//     what that costs. Also the most memory the player's fetch held while
//     playing QLN_BENCH_VIDEO_SECONDS seconds (held_mib).
//   - FirstPictureOverHls/<KiB per s>: openUrl of an HLS recording of the
//     same picture (2 s MPEG-TS segments) from a loopback HTTP server at that
//     rate (0: unpaced) until the first picture, against a bare QMediaPlayer
//     given the address. The player's relay holds the playlist and the first
//     seconds of segments before the back-end is given its address: the
//     difference is what that costs. Also the most memory the relay held
//     while playing QLN_BENCH_VIDEO_SECONDS seconds (held_mib).
//   - FirstPictureByIndexPlace/<index after the pictures>/<range delay ms>:
//     openUrl of a 60 s 1280x720 MP4 of 23 MB with its index before (0) or
//     after (1) its pictures, from a loopback HTTP server that answers byte ranges,
//     each range past the start only after the delay (300: a far request
//     over the internet), until the first picture, against a bare
//     QMediaPlayer given the address. Also the most the player held.
//   - OpenPipeToStarted: openUrl of a WebM file (the ffmpeg pipe) until
//     ffmpeg has started, against starting the same ffmpeg command with a
//     bare QProcess.
//   - HlsManyVariants/live:0: a master playlist of 16 variants, each a
//     640x360 recording of 1 s segments of about 2 MiB (noise at 16.8
//     Mbit/s; the 16 reach the same files under other addresses), from a
//     loopback HTTP server: until the first picture, the most the relay held
//     (held_mib_at_picture) and the process's peak resident size
//     (peak_rss_mib_at_picture, counted from the open).
//   - HlsManyVariants/live:1: the same master of a live stream, made by
//     ffmpeg in real time, played QLN_BENCH_LIVE_SECONDS seconds (600 by
//     default): the figures at the first picture as above, then at the end
//     what the relay holds (held_mib_after), the most it held while playing
//     (held_mib_max_playing), the peak and present resident sizes
//     (peak_rss_mib_after, rss_mib_after), the addresses the relay answers
//     for (addresses_after) and how far it played (played_s).
//
//   QT_QPA_PLATFORM=offscreen QT_MEDIA_BACKEND=ffmpeg build/bench/browser/bench_video_player
//   (HlsManyVariants alone: add --benchmark_filter=HlsManyVariants)
#include <benchmark/benchmark.h>
#include <time.h>
#include <functional>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaPlayer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include "browser/HlsRelay.h"
#include "browser/RtmpIoDevice.h"
#include "browser/WebVideoDevice.h"
#include "browser/widgets/VideoPlayerWidget.h"
#include "platform/ProgramSearch.h"
#include "support/BenchTiming.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/TestEnvironment.h"

using namespace qln;
using namespace qln::test;

namespace {

double threadCpuMillis() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

int playSeconds() {
    const int s = qEnvironmentVariableIntValue("QLN_BENCH_VIDEO_SECONDS");
    return s > 0 ? qMin(s, 60) : 10;
}

const QString& scratch() {
    static const QString dir = TestEnvironment::makeDir("bench-video");
    return dir;
}

const QString& longVideo() {
    static const QString path = [] {
        const QString p = scratch() + "/long.mp4";
        Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25:duration=60", "-c:v", "libx264",
                             "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", p});
        return p;
    }();
    return path;
}

// Serves one file over HTTP/1.0 at about `bytesPerSecond` (0: unpaced).
LoopbackServer::Handler pacedFileHandler(const QString& path, qint64 bytesPerSecond) {
    return [path, bytesPerSecond](LoopbackConnection& c) {
        c.readHead();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return;
        const QByteArray body = f.readAll();
        c.write("HTTP/1.0 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n\r\n");
        const qint64 step = bytesPerSecond > 0 ? qMax<qint64>(1024, bytesPerSecond / 50) : body.size();
        for (qint64 at = 0; at < body.size(); at += step) {
            if (!c.write(body.mid(at, step))) return;
            if (bytesPerSecond > 0) QThread::msleep(20);
        }
        c.close();
    };
}

// A 60 s 1280x720 film of 23 MB (3 Mbit/s, held to it with filler), with
// its index before its pictures (`late` false) or after them, as a camera
// writes it.
const QString& filmVideo(bool late) {
    static const QString after = [] {
        const QString p = scratch() + "/film-late.mp4";
        Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25:duration=60", "-c:v", "libx264",
                             "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-b:v", "3M", "-minrate", "3M", "-maxrate",
                             "3M", "-bufsize", "3M", "-x264-params", "nal-hrd=cbr", p});
        return p;
    }();
    static const QString before = [] {
        const QString p = scratch() + "/film-early.mp4";
        Fixtures::runFfmpeg({"-i", after, "-c", "copy", "-movflags", "+faststart", p});
        return p;
    }();
    return late ? after : before;
}

// Serves one file over HTTP/1.0, unpaced, with byte ranges: a range past the
// start is answered after `delayMs`.
LoopbackServer::Handler rangedFileHandler(const QString& path, int delayMs) {
    return [path, delayMs](LoopbackConnection& c) {
        const QByteArray head = c.readHead();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return;
        QByteArray body = f.readAll();
        const qint64 size = body.size();
        const qsizetype range = head.toLower().indexOf("range: bytes=");
        const qint64 from = range < 0 ? 0 : head.mid(range + 13, head.indexOf('-', range + 13) - range - 13).toLongLong();
        if (from > 0) QThread::msleep(delayMs);
        body = body.mid(from);
        QByteArray reply = range < 0 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 206 Partial Content\r\n";
        reply += "Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\n";
        if (range >= 0)
            reply += "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(size - 1) + "/" +
                     QByteArray::number(size) + "\r\n";
        c.write(reply + "Connection: close\r\n\r\n");
        for (qint64 at = 0; at < body.size(); at += 64 * 1024)
            if (!c.write(body.mid(at, 64 * 1024))) return;
        c.close();
    };
}

const QString& hlsVideo() {
    static const QString path = [] {
        const QString dir = scratch() + "/hls";
        QDir().mkpath(dir);
        const QString p = dir + "/index.m3u8";
        Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25:duration=60", "-c:v", "libx264",
                             "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "50", "-f", "hls", "-hls_time", "2",
                             "-hls_list_size", "0", "-hls_playlist_type", "vod", p});
        return p;
    }();
    return path;
}

// Serves the files of `dir` over HTTP/1.0 at about `bytesPerSecond` each (0: unpaced).
LoopbackServer::Handler pacedDirHandler(const QString& dir, qint64 bytesPerSecond) {
    return [dir, bytesPerSecond](LoopbackConnection& c) {
        const QList<QByteArray> words = c.readHead().split(' ');
        if (words.size() < 2 || words[1].contains("..")) return;
        QFile f(dir + QString::fromUtf8(words[1]));
        if (!f.open(QIODevice::ReadOnly)) {
            c.write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const QByteArray body = f.readAll();
        const QByteArray type = words[1].endsWith(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t";
        c.write("HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
        const qint64 step = bytesPerSecond > 0 ? qMax<qint64>(1024, bytesPerSecond / 50) : body.size();
        for (qint64 at = 0; at < body.size(); at += step) {
            if (!c.write(body.mid(at, step))) return;
            if (bytesPerSecond > 0) QThread::msleep(20);
        }
        c.close();
    };
}

// Runs the event loop until `player` has played `seconds` of video; the GUI
// thread's CPU milliseconds meanwhile, or a negative value when it did not play.
double guiMillisWhilePlaying(QMediaPlayer* player, int seconds) {
    QElapsedTimer limit;
    limit.start();
    const double start = threadCpuMillis();
    while (player->position() < qint64(seconds) * 1000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (limit.elapsed() > (seconds + 20) * 1000 || player->mediaStatus() == QMediaPlayer::InvalidMedia) return -1;
    }
    return threadCpuMillis() - start;
}

void GuiTimePerVideoSecond(benchmark::State& state) {
    LoopbackServer server(pacedFileHandler(longVideo(), 0));
    server.setConcurrent(true);
    const QString url = server.url("/long.mp4");
    const int seconds = playSeconds();
    std::vector<double> ours, bare;
    for (auto _ : state) {
        {
            VideoPlayerWidget player;
            player.resize(960, 600);
            player.show();
            player.openUrl(url);
            const double ms = guiMillisWhilePlaying(player.mediaPlayer(), seconds);
            if (ms < 0) return state.SkipWithError("the player did not play");
            ours.push_back(ms / seconds);
        }
        {
            QMediaPlayer player;
            QVideoWidget video;
            video.resize(960, 540);
            video.show();
            player.setVideoOutput(&video);
            player.setSource(QUrl(url));
            player.play();
            const double ms = guiMillisWhilePlaying(&player, seconds);
            if (ms < 0) return state.SkipWithError("the bare player did not play");
            bare.push_back(ms / seconds);
        }
    }
    state.counters["gui_ms_per_video_s"] = bench::median(ours);
    state.counters["bare_gui_ms_per_video_s"] = bench::median(bare);
    state.counters["vs_bare_player"] = bench::median(ours) / bench::median(bare);
}
BENCHMARK(GuiTimePerVideoSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Milliseconds from open() to the first picture in `sink`; negative when none came.
double millisToFirstPicture(QVideoSink* sink, const std::function<void()>& open) {
    bool shown = false;
    const auto connection = QObject::connect(sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& frame) {
        if (frame.isValid()) shown = true;
    });
    QElapsedTimer clock;
    clock.start();
    open();
    while (!shown && clock.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    QObject::disconnect(connection);
    return shown ? double(clock.elapsed()) : -1.0;
}

// Time to the first picture through the player, against a bare media player
// given the same address, and the most the player held in memory meanwhile
// (`held` reads it from the player).
void firstPictureAgainstBare(benchmark::State& state, const QString& url,
                             const std::function<qint64(VideoPlayerWidget&)>& held) {
    std::vector<double> ours, bare;
    double heldMiB = 0;
    for (auto _ : state) {
        {
            VideoPlayerWidget player;
            player.resize(960, 600);
            player.show();
            const double ms = millisToFirstPicture(player.findChild<QVideoWidget*>()->videoSink(),
                                                   [&] { player.openUrl(url); });
            if (ms < 0) return state.SkipWithError("the player showed no picture");
            ours.push_back(ms);
            QElapsedTimer playing;
            playing.start();
            while (playing.elapsed() < playSeconds() * 1000) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
                heldMiB = qMax(heldMiB, double(held(player)) / (1024.0 * 1024.0));
            }
        }
        {
            QMediaPlayer player;
            QVideoWidget video;
            video.resize(960, 540);
            video.show();
            player.setVideoOutput(&video);
            const double ms = millisToFirstPicture(video.videoSink(), [&] {
                player.setSource(QUrl(url));
                player.play();
            });
            if (ms < 0) return state.SkipWithError("the bare player showed no picture");
            bare.push_back(ms);
        }
    }
    state.counters["first_picture_ms"] = bench::median(ours);
    state.counters["bare_first_picture_ms"] = bench::median(bare);
    state.counters["vs_bare_player"] = bench::median(ours) / bench::median(bare);
    state.counters["held_mib"] = heldMiB;
}

void FirstPictureOverHttp(benchmark::State& state) {
    LoopbackServer server(pacedFileHandler(longVideo(), state.range(0) * 1024));
    server.setConcurrent(true);
    firstPictureAgainstBare(state, server.url("/long.mp4"), [](VideoPlayerWidget& player) -> qint64 {
        auto* device = player.findChild<WebVideoDevice*>();
        return device ? device->heldBytes() : 0;
    });
}
// Unpaced, about 8 Mbit/s and about 2 Mbit/s.
BENCHMARK(FirstPictureOverHttp)->Arg(0)->Arg(1024)->Arg(256)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void FirstPictureByIndexPlace(benchmark::State& state) {
    LoopbackServer server(rangedFileHandler(filmVideo(state.range(0) != 0), int(state.range(1))));
    server.setConcurrent(true);
    firstPictureAgainstBare(state, server.url("/long.mp4"), [](VideoPlayerWidget& player) -> qint64 {
        auto* device = player.findChild<WebVideoDevice*>();
        return device ? device->heldBytes() : 0;
    });
}
BENCHMARK(FirstPictureByIndexPlace)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 300})
    ->Args({1, 300})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void FirstPictureOverHls(benchmark::State& state) {
    LoopbackServer server(pacedDirHandler(QFileInfo(hlsVideo()).absolutePath(), state.range(0) * 1024));
    server.setConcurrent(true);
    firstPictureAgainstBare(state, server.url("/index.m3u8"), [](VideoPlayerWidget& player) -> qint64 {
        auto* relay = player.findChild<HlsRelay*>();
        return relay ? relay->heldBytes() : 0;
    });
}
// Unpaced, about 8 Mbit/s and about 2 Mbit/s (per connection).
BENCHMARK(FirstPictureOverHls)->Arg(0)->Arg(1024)->Arg(256)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpenPipeToStarted(benchmark::State& state) {
    const QString webm = scratch() + "/clip.webm";
    if (!QFile::exists(webm))
        Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10:duration=5", "-c:v", "libvpx", webm});
    const QString ffmpeg = ProgramSearch::inPath("ffmpeg");
    std::vector<double> ours, bare;
    VideoPlayerWidget player;
    for (auto _ : state) {
        bool started = false;
        auto start = bench::BenchClock::now();
        player.openUrl(webm);
        if (auto* device = player.findChild<RtmpIoDevice*>()) started = device->isOpen();
        ours.push_back(bench::microsSince(start));
        if (!started) return state.SkipWithError("ffmpeg did not start");
        player.openUrl("ftp://example.invalid/stop");  // stops it, outside the measure

        QProcess process;
        start = bench::BenchClock::now();
        process.start(ffmpeg, RtmpIoDevice::ffmpegArguments(webm));
        process.waitForStarted();
        bare.push_back(bench::microsSince(start));
        process.kill();
        process.waitForFinished();
    }
    state.counters["open_us"] = bench::median(ours);
    state.counters["bare_qprocess_us"] = bench::median(bare);
    state.counters["vs_bare_qprocess"] = bench::median(ours) / bench::median(bare);
}
BENCHMARK(OpenPipeToStarted)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// A field of /proc/self/status ("VmRSS", "VmHWM") in MiB.
double statusMiB(const QByteArray& field) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ":")) return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// From now on the peak resident size counts from the present one.
void resetPeakResident() {
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

constexpr int kManyVariants = 16;
const QStringList kNoisyVariant = {"-vf", "noise=alls=100:allf=t+u", "-c:v", "libx264", "-preset", "ultrafast",
                                   "-b:v", "16800k", "-maxrate", "16800k", "-bufsize", "16800k", "-g", "25",
                                   "-f", "hls", "-hls_time", "1"};

// A recording of 12 one-second segments of about 2 MiB each.
const QString& noisyRecording() {
    static const QString dir = [] {
        const QString d = scratch() + "/noisy";
        QDir().mkpath(d);
        Fixtures::runFfmpeg(QStringList{"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=12"} +
                            kNoisyVariant +
                            QStringList{"-hls_list_size", "0", "-hls_playlist_type", "vod", "-hls_segment_filename",
                                        d + "/seg%d.ts", d + "/index.m3u8"});
        return d;
    }();
    return dir;
}

// Serves `master` at /master.m3u8 and the files of `dir` under /v<n>/ for
// every n: the variants of the master are the same stream at other addresses.
LoopbackServer::Handler variantsHandler(const QString& dir, const QByteArray& master) {
    return [dir, master](LoopbackConnection& c) {
        const QList<QByteArray> words = c.readHead().split(' ');
        if (words.size() < 2 || words[1].contains("..")) return;
        static const QRegularExpression variant("^/v\\d+/");
        const QString path = QString::fromUtf8(words[1]);
        QByteArray body;
        bool found = true;
        if (path == "/master.m3u8") {
            body = master;
        } else {
            QFile f(dir + "/" + QString(path).remove(variant));
            found = variant.match(path).hasMatch() && f.open(QIODevice::ReadOnly);
            if (found) body = f.readAll();
        }
        if (!found) {
            c.write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const QByteArray type = path.endsWith(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t";
        c.write("HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
        for (qint64 at = 0; at < body.size(); at += 256 * 1024)
            if (!c.write(body.mid(at, 256 * 1024))) return;
        c.close();
    };
}

QByteArray masterOfVariants(int count) {
    QByteArray master = "#EXTM3U\n";
    for (int i = 0; i < count; ++i)
        master += "#EXT-X-STREAM-INF:BANDWIDTH=" + QByteArray::number(16800000 + i) + ",RESOLUTION=640x360\nv" +
                  QByteArray::number(i) + "/index.m3u8\n";
    return master;
}

void HlsManyVariants(benchmark::State& state) {
    const bool live = state.range(0) != 0;
    QString dir = noisyRecording();
    QProcess encoder;
    if (live) {
        // In real time, a window of six segments.
        dir = scratch() + "/noisy-live";
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        encoder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        encoder.start(ProgramSearch::inPath("ffmpeg"),
                      QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i",
                                  "testsrc=size=640x360:rate=25"} +
                          kNoisyVariant +
                          QStringList{"-hls_list_size", "6", "-hls_flags", "delete_segments+temp_file",
                                      "-hls_segment_filename", dir + "/seg%d.ts", dir + "/index.m3u8"});
        QElapsedTimer wait;
        wait.start();
        while (Fixtures::readBytes(dir + "/index.m3u8").count("#EXTINF") < 5 && wait.elapsed() < 30000)
            QThread::msleep(100);
    }
    LoopbackServer server(variantsHandler(dir, masterOfVariants(kManyVariants)));
    server.setConcurrent(true);
    const int liveSeconds = qEnvironmentVariableIsSet("QLN_BENCH_LIVE_SECONDS")
                                ? qEnvironmentVariableIntValue("QLN_BENCH_LIVE_SECONDS")
                                : 600;
    for (auto _ : state) {
        resetPeakResident();
        VideoPlayerWidget player;
        player.resize(960, 600);
        player.show();
        const auto held = [&player]() -> double {
            auto* relay = player.findChild<HlsRelay*>();
            return relay ? double(relay->heldBytes()) / (1024.0 * 1024.0) : 0.0;
        };
        bool shown = false;
        const auto connection = QObject::connect(player.findChild<QVideoWidget*>()->videoSink(),
                                                 &QVideoSink::videoFrameChanged,
                                                 [&](const QVideoFrame& frame) { shown = shown || frame.isValid(); });
        double heldAtPicture = 0;
        QElapsedTimer clock;
        clock.start();
        player.openUrl(server.url("/master.m3u8"));
        while (!shown && clock.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            heldAtPicture = qMax(heldAtPicture, held());
        }
        QObject::disconnect(connection);
        if (!shown) return state.SkipWithError("the player showed no picture");
        state.counters["first_picture_ms"] = double(clock.elapsed());
        state.counters["held_mib_at_picture"] = heldAtPicture;
        state.counters["peak_rss_mib_at_picture"] = statusMiB("VmHWM");
        if (!live) continue;
        double heldPlaying = 0;
        clock.restart();
        while (clock.elapsed() < qint64(liveSeconds) * 1000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
            heldPlaying = qMax(heldPlaying, held());
        }
        auto* relay = player.findChild<HlsRelay*>();
        state.counters["held_mib_after"] = held();
        state.counters["held_mib_max_playing"] = heldPlaying;
        state.counters["peak_rss_mib_after"] = statusMiB("VmHWM");
        state.counters["rss_mib_after"] = statusMiB("VmRSS");
        state.counters["addresses_after"] = relay ? relay->addressCount() : -1;
        state.counters["played_s"] = double(player.mediaPlayer()->position()) / 1000.0;
    }
    if (live) {
        encoder.kill();
        encoder.waitForFinished();
    }
}
BENCHMARK(HlsManyVariants)->ArgName("live")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    TestEnvironment::setUp();
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
