// What a listener hears on a device with a real clock: the private
// PulseAudio daemon of the tests (a null sink reached through ALSA's pulse
// plug-in, its monitor read back). Every figure is read off the monitor's
// recording, in milliseconds per iteration (manual time):
//
//   BM_CartFireToSound        a cart fired on the wall (its stream running)
//   BM_CartOverPlayingCart    0 the silence a looping cart plays through
//                             when another is fired over it (the wall's
//                             stream restarts from what was heard), 1 a
//                             playing cart's stop to silence
//   BM_EnginePlayToSound      the engine's Play on a stopped output
//   BM_EngineTrackChangeSilence
//                             silence between two tracks, the second played
//                             from the first's endOfTrack as the window does
//   BM_EngineTransport        0 pause to silence, 1 resume to sound, 2 seek to
//                             sound, 3 a track replaced by another to its
//                             sound, 4 stop to silence
//
//   BM_CoveredTrackToSound    Play to sound (play0) and a playing track
//                             replaced to its sound (replace1) for a FLAC of
//                             the same tone with no cover (none0), a genuine
//                             6 MB 3000-pixel progressive JPEG cover
//                             (genuine1) and a crafted one (crafted2: a 1x1
//                             PNG followed by a GiB of image data)
//
// The cart's fire-to-sound is the reference: at the end the run prints each
// figure's mean as a ratio against it ("quiet-machine figures against the
// cart"), and each covered track's against the same without a cover. A
// track change should add no silence, and a cover no time to sound.
//
//   BM_DropoutsUnderLoad      dropouts per hour on a busy machine
//
// That one loads the machine itself: twice as many busy shell loops as cores,
// two compile loops (g++ -O2 on a generated file, no cache) and a build of
// this project on as many jobs as cores, without a compiler cache, cleaned
// and built again throughout (QLN_BENCH_BUILD_JOBS sets the jobs, 0 leaves
// the build out), all at normal priority (see BusyLoad), while the program and two reference
// players, the ffmpeg program (-f pulse) and paplay, play a 1 kHz tone at the
// same time, each to a null sink of its own, for QLN_BENCH_LOADED_MINUTES
// (10) each. Nothing else should run on the machine. A silence over 5 ms
// inside the tone is a dropout. The program plays (arg) 0 a FLAC file, 1
// tracks of 15 s that AutoDJ picks one after the other in the window, 2 an
// internet stream from a loopback Icecast (the references play the same
// mount; paplay through the ffmpeg program's decoding), 3 a looping cart on
// the cart wall (its stream as deep as the engine's; the references play
// the file).
// Counters: dropouts per hour of sound for each player and the longest in
// ms; which side ran short: the engine's ring underruns (the decoder late),
// the device's underflows (the output's callback, or the sound server,
// late) and, with AutoDJ, the longest step from a track's end to the next
// one decoding (the GUI thread's road); and the longest the sound server
// itself was kept waiting to run. Each dropout is printed with its time.
//
// QLN_OUTPUT_DEPTH_MS sets the device buffer the engine's and the cart
// wall's outputs ask for (else the default), and QLN_OUTPUT_REALTIME=0 or 1
// whether their callback threads ask for real-time scheduling (else the
// default), to compare on one machine; the run says which it used. With
// QLN_BENCH_BUSY=1 the quiet-machine figures run under the same load too.
//
//   build/bench/broadcast/bench_real_time_output [--benchmark_filter=Dropouts]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "MusicWebFixtures.h"
#include "audio/AudioSink.h"
#include "audio/OutputStreamOpener.h"
#include "audio/PlayerEngine.h"
#include "broadcast/CartWall.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "library/TagIO.h"
#include "platform/AppPaths.h"
#include "support/BenchFfmpeg.h"
#include "support/BusyLoad.h"
#include "support/ChildProcessSupport.h"
#include "support/CraftedPictures.h"
#include "support/DropoutMeter.h"
#include "support/IcecastServer.h"
#include "support/PulseDevice.h"
#include "support/StallProbe.h"
#include "support/TestEnvironment.h"
#include "ui/MainWindow.h"

namespace {

using qln::PlayerEngine;
using qln::PlayerState;
using qln::test::BusyLoad;
using qln::test::DropoutMeter;
using qln::test::IcecastServer;
using qln::test::PulseDevice;
namespace heard = qln::test::heard;

PulseDevice* g_device = nullptr;
// With QLN_BENCH_BUSY=1: the load every benchmark runs under.
std::unique_ptr<BusyLoad> g_busy;
// The sinks the reference players play to.
constexpr const char* kFfmpegSink = "reference_ffmpeg";
constexpr const char* kPaplaySink = "reference_paplay";

// The mean of each quiet-machine figure, for the ratios against the cart.
std::map<std::string, std::pair<double, int>> g_means;

double msOf(qint64 frames) {
    return double(frames) * 1000.0 / PulseDevice::kRate;
}

void note(const std::string& figure, double ms) {
    auto& [sum, count] = g_means[figure];
    sum += ms;
    ++count;
}

double meanOf(const std::string& figure) {
    const auto it = g_means.find(figure);
    return it == g_means.end() || it->second.second == 0 ? -1 : it->second.first / it->second.second;
}

// The names of BM_CoveredTrackToSound's figures.
const char* const kCovers[] = {"no cover", "genuine cover", "crafted cover"};
std::string coveredFigure(bool replaced, int cover) {
    return std::string(replaced ? "replaced by " : "play of ") + kCovers[cover] + ", to sound";
}

void printRatios() {
    const double reference = meanOf("cart fire to sound");
    if (reference < 0) return;
    std::fprintf(stderr, "\nQuiet-machine figures against the cart (device buffer asked for: %.0f ms):\n",
                 qln::requestedOutputLatency() * 1000.0);
    for (const auto& [figure, total] : g_means) {
        const double mean = total.first / std::max(1, total.second);
        std::fprintf(stderr, "  %-34s %7.1f ms  %5.2f x the cart\n", figure.c_str(), mean,
                     reference > 0 ? mean / reference : 0.0);
    }
    for (const bool replaced : {false, true})
        for (const int cover : {1, 2}) {
            const double plain = meanOf(coveredFigure(replaced, 0)), covered = meanOf(coveredFigure(replaced, cover));
            if (plain > 0 && covered >= 0)
                std::fprintf(stderr, "  %-34s %5.2f x the same without a cover\n",
                             coveredFigure(replaced, cover).c_str(), covered / plain);
        }
}

// Reads the monitor and runs events until pred holds (or 10 s pass).
bool recordUntil(const std::function<bool()>& pred) {
    return g_device->recordUntil(pred);
}

bool recordFor(int ms) {
    return g_device->recordFor(ms);
}

// Milliseconds from frame `from` to the first sound after it; -1 if none.
double soundAfter(qint64 from) {
    if (!recordUntil([&] { return heard::firstSound(g_device->samples(), from) >= 0; })) return -1;
    return msOf(heard::firstSound(g_device->samples(), from) - from);
}

struct Files {
    QTemporaryDir dir;
    QString first, second, late, held;
    Files() {
        first = dir.filePath("first.wav");
        held = dir.filePath("held.wav");
        second = dir.filePath("second.wav");
        late = dir.filePath("late.wav");
        qln::bench::requireFixture(
            qln::bench::runFfmpeg(
                {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", first}) &&
            qln::bench::runFfmpeg(
                {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=1", "-ac", "2", second}) &&
            // Long enough that a pause or stop comes well before the track
            // ends, with the deepest device buffer and the end's lead: after
            // that, its tail plays out whatever is pressed.
            qln::bench::runFfmpeg(
                {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4", "-ac", "2", held}) &&
            // Silent for two seconds, then the tone: a seek to 2 s is heard.
            qln::bench::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=4", "-af",
                                   "volume=volume=0:enable='lt(t,2)'", "-ac", "2", late}));
    }
};

const Files& files() {
    static Files f;
    return f;
}

// A fresh recording each time: one left unread while a fixture was made has
// lost audio to its full pipe.
bool restartRecording(benchmark::State& state) {
    if (g_device->record()) return true;
    state.SkipWithError(qPrintable(g_device->error()));
    return false;
}

void report(benchmark::State& state, const std::string& figure, double ms) {
    if (ms < 0) {
        state.SkipWithError("no sound");
        return;
    }
    note(figure, ms);
    state.SetIterationTime(ms / 1000.0);
}

void BM_CartFireToSound(benchmark::State& state) {
    // The engine initialises PortAudio for the wall, as in the program.
    PlayerEngine engine;
    qln::CartWall wall(1, 1, 44100, 2);
    auto audio = std::make_shared<qln::CartAudio>();
    audio->samples.resize(size_t(44100) * 2 / 2);
    for (size_t n = 0; n < audio->samples.size(); ++n) audio->samples[n] = 0.3f * std::sin(0.06f * float(n / 2));
    wall.cartAt(0)->finishLoading(audio, "/carts/bench.wav", false);
    // The wall opens its stream at the first fire and keeps it running. (The
    // monitor is read meanwhile: recordFor() waits on what it delivers.)
    if (!restartRecording(state)) return;
    wall.fire(0);
    recordFor(700);
    for (auto _ : state) {
        if (!restartRecording(state)) return;
        const qint64 atFire = g_device->poll();
        wall.fire(0);
        report(state, "cart fire to sound", soundAfter(atFire));
        recordFor(700);
    }
}

// A second of a 1 kHz tone (a whole number of periods: it loops seamlessly),
// or of silence.
std::shared_ptr<qln::CartAudio> cartAudio(bool tone) {
    auto audio = std::make_shared<qln::CartAudio>();
    audio->samples.assign(size_t(44100) * 2, 0.0f);
    if (tone)
        for (size_t n = 0; n < audio->samples.size(); ++n)
            audio->samples[n] = 0.3f * float(std::sin(2.0 * M_PI * 1000.0 * double(n / 2) / 44100.0));
    return audio;
}

// args: 0 the longest silence in a looping tone while a silent cart is fired
// over it, 1 the tone's stop to silence.
void BM_CartOverPlayingCart(benchmark::State& state) {
    const bool stop = state.range(0) == 1;
    PlayerEngine engine;
    qln::CartWall wall(1, 2, 44100, 2);
    wall.setTickInterval(0);
    wall.cartAt(0)->finishLoading(cartAudio(true), "/carts/tone.wav", false);
    wall.cartAt(0)->loop = true;
    wall.cartAt(1)->finishLoading(cartAudio(false), "/carts/silence.wav", false);
    for (auto _ : state) {
        if (!restartRecording(state)) return;
        wall.fire(0);
        recordFor(500);
        const qint64 at = g_device->poll();
        double ms = -1;
        if (stop) {
            wall.stop(0);
            recordFor(300);
            ms = std::max(0.0, msOf(heard::lastSound(g_device->samples()) - at));
            report(state, "cart stop to silence", ms);
            continue;
        }
        wall.fire(1);
        recordFor(300);
        // From a little before the fire: the monitor is read late.
        const qint64 from = std::max<qint64>(0, at - PulseDevice::kRate / 10);
        const qint64 to = std::min<qint64>(g_device->frames(), at + PulseDevice::kRate / 4);
        const QVector<float> around = g_device->samples().mid(int(from * 2), int((to - from) * 2));
        report(state, "cart fired over a cart: its gap", msOf(heard::longestGap(around).length));
        wall.stop(0);
    }
}

void BM_EnginePlayToSound(benchmark::State& state) {
    // The fixtures are made before the clock runs: their first use makes
    // them with the ffmpeg program.
    const QString first = files().first;
    PlayerEngine engine;
    for (auto _ : state) {
        if (!restartRecording(state)) return;
        const qint64 atPlay = g_device->poll();
        engine.playFile(first);
        const double ms = soundAfter(atPlay);
        // Each one apart: the first Play starts the device's stream for the
        // first time since it was opened.
        std::fprintf(stderr, "Play to sound: %.1f ms\n", ms);
        report(state, "play to sound", ms);
        engine.stop();
    }
}

void BM_EngineTrackChangeSilence(benchmark::State& state) {
    PlayerEngine engine;
    bool followed = false;
    QObject::connect(&engine, &PlayerEngine::endOfTrack, [&] {
        if (!followed) engine.playFile(files().second);
        followed = true;
    });
    for (auto _ : state) {
        if (!restartRecording(state)) return;
        followed = false;
        const qint64 atPlay = g_device->poll();
        engine.playFile(files().first);
        const auto ended = [&] {
            return followed && engine.state() == PlayerState::Stopped && !engine.audioSink()->isRunning();
        };
        if (!recordUntil(ended) || !recordFor(300)) {
            state.SkipWithError("the tracks did not end");
            return;
        }
        const heard::Gap gap = heard::longestGap(g_device->samples(), atPlay);
        std::fprintf(stderr, "Track change silence: %.1f ms\n", msOf(gap.length));
        note("track change silence", msOf(gap.length));
        state.SetIterationTime(msOf(gap.length) / 1000.0);
    }
}

// args: 0 pause to silence, 1 resume to sound, 2 seek to sound, 3 a track
// replaced by another to its sound, 4 stop to silence.
void BM_EngineTransport(benchmark::State& state) {
    static const char* const kFigures[] = {"pause to silence", "resume to sound", "seek to sound",
                                           "track replaced to sound", "stop to silence"};
    const int which = int(state.range(0));
    PlayerEngine engine;
    for (auto _ : state) {
        if (!restartRecording(state)) return;
        const QVector<float>& s = g_device->samples();
        // The seek and the replaced track start from the silent opening of
        // `late`: what follows them is heard as the first sound.
        engine.playFile(which == 2 || which == 3 ? files().late : files().held);
        recordFor(300);
        if (engine.state() != PlayerState::Playing) {
            state.SkipWithError("the track was no longer playing");
            return;
        }
        const qint64 at = g_device->poll();
        double ms = -1;
        if (which == 2) {
            engine.seek(2000);
            ms = soundAfter(at);
        } else if (which == 3) {
            engine.playFile(files().second);
            ms = soundAfter(at);
        } else if (which == 4) {
            engine.stop();
            recordFor(300);
            // The monitor delivers the sound a little late: a sound that
            // ended before the call reached it counts as 0.
            ms = std::max(0.0, msOf(heard::lastSound(s) - at));
        } else {
            engine.pause();
            recordFor(300);
            if (which == 0) {
                ms = std::max(0.0, msOf(heard::lastSound(s) - at));
            } else {
                const qint64 atResume = g_device->poll();
                engine.play();
                ms = soundAfter(atResume);
            }
        }
        engine.stop();
        report(state, kFigures[which], ms);
    }
}

// The tone of `second` as FLAC, bare and with each cover.
struct CoveredFiles {
    QTemporaryDir dir;
    QString track[3];
    CoveredFiles() {
        track[0] = dir.filePath("plain.flac");
        qln::bench::requireFixture(qln::bench::runFfmpeg(
            {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=1", "-ac", "2", track[0]}));
        const QByteArray covers[] = {qln::test::CraftedPictures::photo(QSize(3000, 3000)),
                                     qln::test::CraftedPictures::bytes("1x1 PNG followed by a GiB of image data")};
        for (int i = 1; i < 3; ++i) {
            track[i] = dir.filePath(QString("covered%1.flac").arg(i));
            qln::TrackTags tags;
            tags.art.assign(covers[i - 1].begin(), covers[i - 1].end());
            tags.art_mime = "image/jpeg";
            qln::bench::requireFixture(QFile::copy(track[0], track[i]) &&
                                       qln::TagIO().readTags(track[i].toStdString(), tags, false) &&
                                       qln::TagIO().writeTagsAndPicture(track[i].toStdString(), tags));
        }
    }
};

// args: the cover (0 none, 1 genuine, 2 crafted); 0 Play on a stopped
// output, 1 a playing track replaced by the covered one.
void BM_CoveredTrackToSound(benchmark::State& state) {
    static const CoveredFiles covered;
    const int cover = int(state.range(0));
    const bool replace = state.range(1) == 1;
    PlayerEngine engine;
    for (auto _ : state) {
        if (!restartRecording(state)) return;
        if (replace) {
            // From the silent opening of `late`: what follows is the new track.
            engine.playFile(files().late);
            recordFor(300);
            if (engine.state() != PlayerState::Playing) {
                state.SkipWithError("the track was no longer playing");
                return;
            }
        }
        const qint64 at = g_device->poll();
        engine.playFile(covered.track[cover]);
        const double ms = soundAfter(at);
        engine.stop();
        report(state, coveredFigure(replace, cover), ms);
    }
}

// The jobs of the project's build in the load: as many as cores unless
// QLN_BENCH_BUILD_JOBS says otherwise (0: no build).
int buildJobs() {
    bool set = false;
    const int jobs = qEnvironmentVariableIntValue("QLN_BENCH_BUILD_JOBS", &set);
    return set ? std::max(0, jobs) : QThread::idealThreadCount();
}

// The load of the dropout runs.
std::unique_ptr<BusyLoad> makeLoad() {
    auto load = std::make_unique<BusyLoad>(BusyLoad::twiceTheCores(), BusyLoad::kCompilers, buildJobs());
    if (!load->buildError().isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(load->buildError()));
    return load;
}

int loadedSeconds() {
    const int minutes = qEnvironmentVariableIntValue("QLN_BENCH_LOADED_MINUTES");
    return (minutes > 0 ? minutes : 10) * 60;
}

constexpr int kTrackSeconds = 15;

// A tone long enough for the whole run, and the same tone as 15 s tracks.
struct LoadedFiles {
    QTemporaryDir dir;
    QString tone;
    QStringList tracks;
    LoadedFiles() {
        const int seconds = loadedSeconds() + 60;
        tone = dir.filePath("tone.flac");
        qln::bench::requireFixture(qln::bench::runFfmpeg(
            {"-f", "lavfi", "-i", QString("sine=frequency=1000:sample_rate=44100:duration=%1").arg(seconds), "-ac", "2",
             tone}));
        for (int i = 0; i * kTrackSeconds < seconds; ++i) {
            tracks << dir.filePath(QString("track%1.flac").arg(i, 3, 10, QChar('0')));
            qln::bench::requireFixture(qln::bench::runFfmpeg({"-i", tone, "-ss", QString::number(i * kTrackSeconds),
                                                              "-t", QString::number(kTrackSeconds), tracks.last()}));
        }
    }
};

const LoadedFiles& loadedFiles() {
    static LoadedFiles f;
    return f;
}

IcecastServer& icecast() {
    static std::unique_ptr<IcecastServer> server;
    if (!server) {
        server = std::make_unique<IcecastServer>();
        if (!server->start() || !server->addSource({"/tone", IcecastServer::Codec::Mp3, 1000, 128, {}})) {
            std::fprintf(stderr, "cannot start the loopback icecast2: %s\n", qPrintable(server->error()));
            std::exit(1);
        }
    }
    return *server;
}

// A home of its own for each kind of run.
void useHome(const QString& name) {
    qputenv("QUILLON_HOME", QFile::encodeName(qln::test::TestEnvironment::makeDir("homes/" + name)));
}

// A library of the tracks, so AutoDJ picks among them.
void fillLibrary(const QStringList& tracks) {
    qln::MediaLibrary library(qln::AppPaths::file("library.db").toStdString());
    if (!library.open()) qFatal("cannot open the benchmark's library");
    for (int i = 0; i < tracks.size(); ++i) {
        qln::TrackTags tags;
        tags.file_path = tracks[i].toStdString();
        tags.format = "flac";
        tags.file_size = QFileInfo(tracks[i]).size();
        tags.title = QString("Tone %1").arg(i).toStdString();
        tags.artist = QString("Artist %1").arg(i).toStdString();
        tags.duration_ms = kTrackSeconds * 1000;
        tags.sample_rate = 44100;
        tags.channels = 2;
        library.addTrack(tags);
    }
}

// The two reference players of the tone (or of the stream at `url`).
struct References {
    QProcess ffmpeg, decoder, paplay;
    References(const QString& file, const QString& url) {
        const QString ffmpegProgram = "ffmpeg";
        const QStringList quiet = {"-nostdin", "-hide_banner", "-loglevel", "error"};
        ffmpeg.start(ffmpegProgram, quiet + QStringList{"-i", url.isEmpty() ? file : url, "-f", "pulse", "-device",
                                                        kFfmpegSink, "reference"});
        if (url.isEmpty()) {
            paplay.start("paplay", {"--device=" + QString(kPaplaySink), file});
        } else {
            // paplay reads no URL: the ffmpeg program decodes the stream for it.
            decoder.setStandardOutputProcess(&paplay);
            decoder.start(ffmpegProgram,
                          quiet + QStringList{"-i", url, "-f", "s16le", "-ac", "2", "-ar", "44100", "-"});
            paplay.start("paplay", {"--raw", "--format=s16le", "--rate=44100", "--channels=2",
                                    "--device=" + QString(kPaplaySink)});
        }
    }
    ~References() {
        qln::test::endProcess(ffmpeg);
        qln::test::endProcess(decoder);
        qln::test::endProcess(paplay);
    }
};

double perHour(const DropoutMeter& m) {
    const double hours = double(m.soundFrames()) / PulseDevice::kRate / 3600.0;
    return hours > 0 ? double(m.dropouts().size()) / hours : 0;
}

void printDropouts(const char* who, const DropoutMeter& m) {
    for (const DropoutMeter::Dropout& d : m.dropouts())
        std::fprintf(stderr, "%s: dropout of %.1f ms at %.3f s\n", who, msOf(d.frames),
                     double(d.at) / PulseDevice::kRate);
}

// args: 0 a file, 1 AutoDJ's track changes, 2 an internet stream, 3 a cart.
void BM_DropoutsUnderLoad(benchmark::State& state) {
    const int which = int(state.range(0));
    const LoadedFiles& files = loadedFiles();
    const QString url = which == 2 ? icecast().url("/tone") : QString();
    useHome(QString("loaded-%1").arg(which));
    if (which == 1) fillLibrary(files.tracks);
    qln::test::pointMusicServicesNowhere();
    for (auto _ : state) {
        PlayerEngine engine;
        // The road from one track to the next on the GUI thread: from a
        // track's end to the next one decoding (connected before the window
        // makes its own connections, so it sees the end first).
        QElapsedTimer sinceEnd;
        qint64 longestChangeMs = 0;
        QObject::connect(&engine, &PlayerEngine::endOfTrack, [&] { sinceEnd.start(); });
        QObject::connect(&engine, &PlayerEngine::trackChanged, [&] {
            if (!sinceEnd.isValid()) return;
            longestChangeMs = std::max(longestChangeMs, sinceEnd.elapsed());
            sinceEnd.invalidate();
        });
        qln::MainWindow window(&engine);
        window.show();
        // Before the meters: configuring the build takes a while, and an
        // unread meter loses what its monitor delivers meanwhile.
        const std::unique_ptr<BusyLoad> load = g_busy ? nullptr : makeLoad();
        DropoutMeter ours(PulseDevice::kSink), ffmpeg(kFfmpegSink), paplay(kPaplaySink);
        if (!ours.start() || !ffmpeg.start() || !paplay.start()) {
            state.SkipWithError(qPrintable(ours.error() + ffmpeg.error() + paplay.error()));
            return;
        }
        const qln::test::StallProbe server(g_device->daemonPid());
        const References references(files.tone, url);
        // A second of the tone, looped: a whole number of its periods, so
        // the loop is seamless.
        std::unique_ptr<qln::CartWall> wall;
        if (which == 3) {
            wall = std::make_unique<qln::CartWall>(1, 1, 44100, 2);
            wall->cartAt(0)->loop = true;
            wall->cartAt(0)->finishLoading(cartAudio(true), "/carts/tone.wav", false);
        }
        const uint64_t underrunsBefore = engine.audioSink()->underruns();
        const uint64_t underflowsBefore = engine.audioSink()->deviceUnderflows();
        if (which == 0) {
            engine.playFile(files.tone);
        } else if (which == 1) {
            window.onToggleAutoDj();
        } else if (which == 2) {
            engine.loadStream(url);
        } else {
            wall->fire(0);
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < qint64(loadedSeconds()) * 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            ours.poll();
            ffmpeg.poll();
            paplay.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const uint64_t underruns = engine.audioSink()->underruns() - underrunsBefore;
        const uint64_t underflows = engine.audioSink()->deviceUnderflows() - underflowsBefore;
        if (auto* autoDj = window.findChild<qln::AutoDjEngine*>(); autoDj && autoDj->isEnabled())
            window.onToggleAutoDj();
        engine.stop();
        wall.reset();
        ours.stop();
        ffmpeg.stop();
        paplay.stop();
        static const char* const kScenarios[] = {"a file", "AutoDJ's track changes", "an Icecast stream", "a cart"};
        std::fprintf(stderr, "\n%s under load, device buffer asked for: %.0f ms, real-time output threads %s\n",
                     kScenarios[which], qln::requestedOutputLatency() * 1000.0,
                     qln::realtimeOutputThreads() ? "asked for" : "not asked for");
        printDropouts("quillon", ours);
        printDropouts("ffmpeg", ffmpeg);
        printDropouts("paplay", paplay);
        const BusyLoad& busy = g_busy ? *g_busy : *load;
        std::fprintf(stderr, "%s; sound heard: quillon %.0f s, ffmpeg %.0f s, paplay %.0f s\n",
                     qPrintable(busy.describe()), double(ours.soundFrames()) / PulseDevice::kRate,
                     double(ffmpeg.soundFrames()) / PulseDevice::kRate,
                     double(paplay.soundFrames()) / PulseDevice::kRate);
        std::fprintf(stderr,
                     "dropouts per hour: quillon %.1f (longest %.1f ms), ffmpeg %.1f (longest %.1f ms), paplay %.1f "
                     "(longest %.1f ms); the sound server waited up to %.1f ms\n",
                     perHour(ours), ours.longestDropoutMs(), perHour(ffmpeg), ffmpeg.longestDropoutMs(),
                     perHour(paplay), paplay.longestDropoutMs(), server.longestStallMs());
        state.counters["busy"] = busy.spinning();
        state.counters["compiling"] = busy.compiling();
        state.counters["build_jobs"] = busy.building();
        state.counters["quillon_per_hour"] = perHour(ours);
        state.counters["quillon_longest_ms"] = ours.longestDropoutMs();
        state.counters["server_waited_ms"] = server.longestStallMs();
        state.counters["ring_underruns"] = double(underruns);
        state.counters["device_underflows"] = double(underflows);
        if (which == 1) state.counters["longest_change_ms"] = double(longestChangeMs);
        state.counters["ffmpeg_per_hour"] = perHour(ffmpeg);
        state.counters["ffmpeg_longest_ms"] = ffmpeg.longestDropoutMs();
        state.counters["paplay_per_hour"] = perHour(paplay);
        state.counters["paplay_longest_ms"] = paplay.longestDropoutMs();
        state.SetIterationTime(double(ours.soundFrames()) / PulseDevice::kRate);
    }
}

}  // namespace

BENCHMARK(BM_CartFireToSound)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CartOverPlayingCart)
    ->ArgName("fire0_stop1")
    ->DenseRange(0, 1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnginePlayToSound)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineTrackChangeSilence)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineTransport)
    ->ArgName("pause0_resume1_seek2_replace3_stop4")
    ->DenseRange(0, 4)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoveredTrackToSound)
    ->ArgNames({"none0_genuine1_crafted2", "play0_replace1"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropoutsUnderLoad)
    ->ArgName("file0_autodj1_stream2_cart3")
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    qln::test::TestEnvironment::setUp();
    // Before anything opens PortAudio or ALSA: both read their configuration once.
    PulseDevice device;
    if (!device.start()) {
        std::fprintf(stderr, "no real-time device: %s\n", qPrintable(device.error()));
        return 1;
    }
    if (!device.addSink(kFfmpegSink) || !device.addSink(kPaplaySink)) {
        std::fprintf(stderr, "%s\n", qPrintable(device.error()));
        return 1;
    }
    g_device = &device;
    if (const int depthMs = qEnvironmentVariableIntValue("QLN_OUTPUT_DEPTH_MS"); depthMs > 0)
        qln::setRequestedOutputLatency(depthMs / 1000.0);
    if (qEnvironmentVariableIsSet("QLN_OUTPUT_REALTIME"))
        qln::setRealtimeOutputThreads(qEnvironmentVariableIntValue("QLN_OUTPUT_REALTIME") != 0);
    std::fprintf(
        stderr, "The engine's output asks for a device buffer of %.0f ms; its thread %s real-time scheduling\n",
        qln::requestedOutputLatency() * 1000.0, qln::realtimeOutputThreads() ? "asks for" : "does not ask for");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (qEnvironmentVariableIntValue("QLN_BENCH_BUSY") > 0) g_busy = makeLoad();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_busy.reset();
    printRatios();
    return 0;
}
