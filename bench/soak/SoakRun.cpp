#include "SoakRun.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QXmlStreamReader>

#include <sqlite3.h>

#include <cmath>
#include <cstdio>

#include "audio/AudioSink.h"
#include "audio/DspChain.h"
#include "audio/PlayerEngine.h"
#include "broadcast/BroadcasterConfig.h"
#include "broadcast/CartWall.h"
#include "broadcast/EventScheduler.h"
#include "broadcast/OnAirState.h"
#include "library/AutoDjEngine.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "platform/AppPaths.h"
#include "MusicWebFixtures.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"
#include "ui/MainWindow.h"

namespace qln::soak {

namespace {

// Short, so that a fault is told close to what caused it.
constexpr int kTickMs = 20;
// How far back (wall-clock) the events told with a fault go: what the device
// plays lags what the program did by its buffer (tens of milliseconds here)
// and the stats file's own pace.
constexpr qint64 kGapWindowMs = 400;
constexpr qint64 kUnderrunWindowMs = 150;
constexpr int kProgressEveryMin = 15;
constexpr int kCartEveryMin = 10;
constexpr int kEqSwitchEveryMin = 10;
constexpr int kStallLimitMs = 50;
constexpr double kRssSlackMb = 10;
// How long (wall-clock) the now-playing files may take to show a change.
constexpr qint64 kExportWaitMs = 2000;

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lines of text without the empty ones.
QList<QByteArray> lines(const QByteArray& text) {
    QList<QByteArray> out;
    for (const QByteArray& l : text.split('\n'))
        if (!l.isEmpty()) out << l;
    return out;
}

}  // namespace

void SoakRun::DeviceTotals::take(const test::PacedDevice::Stats& s) {
    if (!s.valid) return;
    // A stream opened afresh counts from nothing: keep what the last one had.
    if (s.framesPlayed < last.framesPlayed) {
        frames += last.framesPlayed;
        underrunFrames += last.underrunFrames;
        gaps += last.gaps;
    }
    longestGapMs = std::max(longestGapMs, s.longestGapMs);
    last = s;
}

SoakRun::SoakRun(const SoakOptions& options, std::vector<SoakTrack> tracks)
    : options_(options), tracks_(std::move(tracks)) {
    exportDir_ = test::TestEnvironment::makeDir("now-playing");
    cartStatsPath_ = QDir(test::TestEnvironment::root()).filePath("cart.stats");
    base_ = QDateTime(QDate::currentDate(), QTime(0, 0));
}

SoakRun::~SoakRun() {
    window_.reset();
    engine_.reset();
}

qint64 SoakRun::simulatedMs() const {
    return qint64(double(wall_.elapsed()) * options_.speed);
}

QString SoakRun::clockText(qint64 s) const {
    return QString("%1:%2:%3")
        .arg(s / 3600, 2, 10, QChar('0'))
        .arg(s / 60 % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

void SoakRun::fillLibrary() {
    MediaLibrary library(AppPaths::file("library.db").toStdString());
    if (!library.open()) qFatal("soak: cannot open the library");
    LibraryTransaction batch(library);
    for (const SoakTrack& t : tracks_) {
        TrackTags tags;
        tags.file_path = t.path.toStdString();
        tags.format = QFileInfo(t.path).suffix().toStdString();
        tags.file_size = QFileInfo(t.path).size();
        tags.title = t.title.toStdString();
        tags.artist = t.artist.toStdString();
        tags.duration_ms = int64_t(t.seconds) * 1000;
        tags.sample_rate = 44100;
        tags.channels = 2;
        library.addTrack(tags);
    }
    batch.commit();

    // The hourly playlist: a broken file, the NaN file and three good ones.
    playlistPath_ = QDir(test::TestEnvironment::root()).filePath("hourly.m3u");
    QFile list(playlistPath_);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Text)) qFatal("soak: cannot write the playlist");
    QByteArray text = "#EXTM3U\n";
    int good = 0;
    for (const SoakTrack& t : tracks_)
        if (t.broken || t.title == "NaN sample") text += t.path.toUtf8() + "\n";
    for (const SoakTrack& t : tracks_)
        if (!t.broken && good < 3 && t.artist != "Broken Files") {
            text += t.path.toUtf8() + "\n";
            ++good;
        }
    list.write(text);
}

void SoakRun::setUpWindow() {
    // The intel panel looks up every track it shows: on a closed loopback
    // port, so the day never leaves the machine.
    test::pointMusicServicesNowhere();
    engine_ = std::make_unique<PlayerEngine>();
    window_ = std::make_unique<MainWindow>(engine_.get());
    window_->show();
    library_ = window_->findChild<MediaLibrary*>();
    cartWall_ = window_->findChild<CartWall*>();
    auto* scheduler = window_->findChild<EventScheduler*>();
    auto* onAir = window_->findChild<OnAirState*>();
    auto* autoDj = window_->findChild<AutoDjEngine*>();
    if (!library_ || !cartWall_ || !scheduler || !onAir || !autoDj) qFatal("soak: the window lacks a part");

    QObject::connect(engine_.get(), &PlayerEngine::trackChanged, [this] {
        ++tracksStarted_;
        timeline_->note("track started " + QFileInfo(engine_->currentPath()).fileName());
        ++exportChecks_;
        exportCheckPending_ = true;
        exportChangedAt_ = wall_.isValid() ? wall_.elapsed() : 0;
    });
    QObject::connect(engine_.get(), &PlayerEngine::endOfTrack, [this] {
        ++tracksEnded_;
        timeline_->note("track ended");
    });
    QObject::connect(scheduler, &EventScheduler::playlistChangeRequested, [this] {
        ++scheduledLoads_;
        timeline_->note("scheduled playlist loaded");
    });

    // Every now-playing format into the scratch folder; the encoder link
    // finds nothing on the discard port and keeps trying, as a station's
    // would while its encoder is down.
    BroadcasterConfig cfg;
    cfg.enabled = true;
    cfg.port = 9;
    cfg.export_txt = cfg.export_log = cfg.export_m3u = cfg.export_pls = cfg.export_xspf = cfg.export_m3u8 = true;
    cfg.export_dir = exportDir_.toStdString();
    onAir->applySettings(cfg);

    // Every stage on; the equaliser in the path switches between the two.
    DspChain* dsp = engine_->dspChain();
    EqBand band = dsp->eq10().bands()[3];
    band.gain_db = 3;
    dsp->eq10().setBand(3, band);
    dsp->eq10().setEnabled(true);
    SonicConfig sonic = dsp->sonic().config();
    sonic.enabled = true;
    dsp->sonic().configure(sonic, dsp->sampleRate());
    AgcConfig agc = dsp->agc().config();
    agc.enabled = true;
    dsp->agc().setConfig(agc);
    dsp->agc().setEnabled(true);

    // One cart, fired every ten simulated minutes.
    test::AudioSpec spec;
    spec.fileName = "cart.wav";
    spec.frequency = 880;
    spec.seconds = 8;
    const QString cart = test::Fixtures::generate(test::TestEnvironment::makeDir("carts"), spec);
    if (cart.isEmpty() || !cartWall_->loadCart(0, cart.toStdString())) qFatal("soak: cannot load the cart");

    // The scheduler on the simulated clock: an event at the top of every hour.
    scheduler->setClock([this] { return base_.addMSecs(simulatedMs()); });
    for (int h = 0; h < 24; ++h) {
        ScheduledEvent e;
        e.name = QString("Hour %1").arg(h);
        e.playlist = playlistPath_;
        e.hour = h;
        e.minute = 0;
        e.duration_min = 30;
        e.recurrence = ScheduledEvent::Daily;
        scheduler->addEvent(e);
    }
    scheduler->start();

    AutoDjConfig adj = autoDj->config();
    adj.artist_separation = 3;
    autoDj->setConfig(adj);
    window_->onToggleAutoDj();
}

void SoakRun::changeDsp(int minute) {
    DspChain* dsp = engine_->dspChain();
    const float wave = float(std::sin(minute * 0.7));
    static const char* const kStages[] = {"eq10 band", "eq31 band", "enhancer", "agc"};
    timeline_->note(QString("dsp %1 changed").arg(kStages[minute % 4]));
    switch (minute % 4) {
        case 0: {
            EqBand band = dsp->eq10().bands()[size_t(minute % 10)];
            band.gain_db = 4.0f * wave;
            dsp->eq10().setBand(minute % 10, band);
            break;
        }
        case 1:
            dsp->eq31().setGain(minute % 31, 4.0f * wave);
            break;
        case 2: {
            SonicConfig c = dsp->sonic().config();
            c.process = 5.0f + 3.0f * wave;
            dsp->sonic().configure(c, dsp->sampleRate());
            break;
        }
        default: {
            AgcConfig c = dsp->agc().config();
            c.thresholdDb = -18.0f + 4.0f * wave;
            dsp->agc().setConfig(c);
            break;
        }
    }
    // Both equalisers take turns in the path.
    if (minute % kEqSwitchEveryMin == 0) {
        timeline_->note("equaliser switched");
        if ((minute / kEqSwitchEveryMin) % 2)
            dsp->eq31().setEnabled(true);
        else
            dsp->eq10().setEnabled(true);
    }
    ++dspChanges_;
}

void SoakRun::fireCart() {
    timeline_->note(cartWall_->isStreamOpen() ? "cart fired" : "cart fired (opening its stream)");
    // The cart wall opens its own stream on the device: its figures go to a
    // file of their own, so they never mix with the engine's.
    if (!cartWall_->isStreamOpen()) {
        const QByteArray engineStats = qgetenv("QLN_PACED_STATS");
        qputenv("QLN_PACED_STATS", QFile::encodeName(cartStatsPath_));
        cartWall_->fire(0);
        qputenv("QLN_PACED_STATS", engineStats);
    } else {
        cartWall_->fire(0);
    }
    ++cartsFired_;
}

void SoakRun::checkExports(bool last) {
    if (!exportCheckPending_) return;
    QStringList faults = exportFaults();
    // The last look waits for the writer rather than count a change it has
    // not finished as a fault.
    if (last) {
        QElapsedTimer waited;
        waited.start();
        while (!faults.isEmpty() && waited.elapsed() < kExportWaitMs) {
            QThread::msleep(10);
            faults = exportFaults();
        }
    }
    if (faults.isEmpty()) {
        exportCheckPending_ = false;
        return;
    }
    if (!last && wall_.elapsed() - exportChangedAt_ < kExportWaitMs) return;
    exportCheckPending_ = false;
    ++exportFaults_;
    std::printf("soak: now-playing files wrong after track %d: %s\n", exportChecks_, qPrintable(faults.join(", ")));
    std::fflush(stdout);
}

QStringList SoakRun::exportFaults() const {
    const QDir dir(exportDir_);
    const int entries = std::min(exportChecks_, 100);
    QStringList faults;
    const QList<QByteArray> txt = lines(readAll(dir.filePath("now_playing.txt")));
    if (txt.isEmpty()) faults << "now_playing.txt empty";
    const QList<QByteArray> log = lines(readAll(dir.filePath("playback.log")));
    if (log.size() != exportChecks_ || !log.last().startsWith('['))
        faults << QString("playback.log has %1 lines").arg(log.size());
    const QList<QByteArray> m3u = lines(readAll(dir.filePath("now_playing.m3u")));
    if (m3u.value(0) != "#EXTM3U" || m3u.size() != 1 + 2 * entries) faults << "now_playing.m3u";
    const QList<QByteArray> m3u8 = lines(readAll(dir.filePath("now_playing.m3u8")));
    if (m3u8.value(0) != "#EXTM3U" || m3u8.size() != 2 + 2 * entries) faults << "now_playing.m3u8";
    const QByteArray pls = readAll(dir.filePath("now_playing.pls"));
    if (!pls.startsWith("[playlist]\nNumberOfEntries=" + QByteArray::number(entries) + "\n") ||
        !pls.endsWith("Version=2\n"))
        faults << "now_playing.pls";
    QXmlStreamReader xml(readAll(dir.filePath("now_playing.xspf")));
    int xmlTracks = 0;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("track")) ++xmlTracks;
    if (xml.hasError() || xmlTracks != entries) faults << "now_playing.xspf";
    return faults;
}

qint64 SoakRun::playsCounted() {
    // One sum on a connection of the soak's own, read-only: reading every
    // row through the window's library would itself stall the GUI thread.
    sqlite3* db = nullptr;
    qint64 plays = -1;
    const QByteArray path = QFile::encodeName(AppPaths::file("library.db"));
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* sum = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COALESCE(SUM(play_count), 0) FROM tracks", -1, &sum, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(sum) == SQLITE_ROW)
            plays = sqlite3_column_int64(sum, 0);
        sqlite3_finalize(sum);
    }
    sqlite3_close(db);
    if (plays < 0) std::fprintf(stderr, "soak: cannot count the plays in %s\n", path.constData());
    return plays;
}

void SoakRun::progress(qint64 simSeconds) {
    timeline_->note("soak's progress line");
    const ProcessFigures now = ProcessFigures::now();
    std::printf(
        "soak: %s tracks=%d plays=%lld gaps=%lld underruns=%llu carts=%d dsp=%d scheduled=%d rss_mb=%.1f "
        "heap_mb=%.1f sqlite_mb=%.1f fds=%d threads=%d stalls=%d\n",
        qPrintable(clockText(simSeconds)), tracksEnded_, playsCounted(), device_.totalGaps(),
        static_cast<unsigned long long>(engine_->audioSink()->underruns()), cartsFired_, dspChanges_, scheduledLoads_,
        now.rssMb, now.heapMb, now.sqliteMb, now.fds, now.threads, stalls_->stalls());
    std::fflush(stdout);
}

void SoakRun::lookForFaults() {
    const qint64 gaps = device_.totalGaps();
    if (gaps > gapsTold_) {
        const test::PacedDevice::Stats& s = device_.last;
        const qint64 endMs = s.rate > 0 ? s.lastGapEndAt * 1000 / s.rate : 0;
        timeline_->report(QString("gap of %1 ms (%2 in all), ending %3 into the device's stream")
                              .arg(s.lastGapMs, 0, 'f', 1)
                              .arg(gaps)
                              .arg(soakClock(endMs)),
                          kGapWindowMs);
        gapsTold_ = gaps;
    }
    const quint64 underruns = engine_->audioSink()->underruns();
    if (underruns > underrunsTold_) {
        timeline_->report(QString("%1 underruns (%2 in all)").arg(underruns - underrunsTold_).arg(underruns),
                          kUnderrunWindowMs);
        underrunsTold_ = underruns;
    }
    const qint64 deviceUnderrun = device_.totalUnderrunFrames();
    if (deviceUnderrun > deviceUnderrunFramesTold_) {
        timeline_->report(
            QString("the device found nothing queued for %1 frames").arg(deviceUnderrun - deviceUnderrunFramesTold_),
            kGapWindowMs);
        deviceUnderrunFramesTold_ = deviceUnderrun;
        // Where the thread that feeds the device was while it was late.
        const test::PacedDevice::Stats& s = device_.last;
        if (!s.feederStack.isEmpty() && s.feederStackAt != feederStackTold_) {
            feederStackTold_ = s.feederStackAt;
            std::printf("soak:   feeding thread late, at %lld frames: %s\n", s.feederStackAt,
                        qPrintable(stackLine(s.feederStack.split('|'), 16)));
            std::fflush(stdout);
        }
    }
}

void SoakRun::tick() {
    device_.take(test::PacedDevice::stats());
    lookForFaults();
    checkExports();
    const qint64 simMs = simulatedMs();
    const qint64 minute = simMs / 60000;
    const double endMs = options_.hours * 3600000.0;
    // The baseline is taken once the program has settled: after the first
    // simulated hour, or on a run of an hour or less once the first cart
    // (at minute five) has opened the cart wall's own stream and the first
    // scheduled load has run.
    const qint64 settleMs = options_.hours > 1 ? 3600000 : 480000;
    if (!baselineTaken_ && simMs >= settleMs) {
        baseline_ = ProcessFigures::now();
        baselineTaken_ = true;
    }
    if (double(simMs) >= endMs) {
        finish();
        return;
    }
    if (minute != lastMinute_) {
        lastMinute_ = minute;
        // Descriptors and threads: their floor over the stretch after the
        // baseline (an hour at most, half of what is left on a short run)
        // against their floor over the same stretch at the day's end.
        const double stretchMs = std::min(3600000.0, (endMs - double(settleMs)) / 2);
        const bool inFirst = double(simMs) >= double(settleMs) && double(simMs) < double(settleMs) + stretchMs;
        const bool inLast = double(simMs) >= endMs - stretchMs;
        if (inFirst || inLast) {
            const ProcessFigures counts = ProcessFigures::counts();
            if (inFirst) startFloor_.take(counts);
            if (inLast) endFloor_.take(counts);
        }
        if (minute > 0) changeDsp(int(minute));
        if (minute % kCartEveryMin == kCartEveryMin / 2) fireCart();
        if (minute % kProgressEveryMin == 0 && minute != lastProgress_) {
            lastProgress_ = minute;
            progress(minute * 60);
        }
    }
}

void SoakRun::finish() {
    tickTimer_.stop();
    // What comes after the day (stopping, closing the window) is not on air.
    const int stalls = stalls_->stalls();
    const qint64 longestStall = stalls_->longestMs();
    stalls_.reset();
    checkExports(true);
    // Taken while the day still plays, so the decoder's thread and the
    // device's files count on both sides.
    const ProcessFigures end = ProcessFigures::now();
    if (!baselineTaken_) baseline_ = end;
    if (!startFloor_.taken()) startFloor_.take(baseline_);
    if (!endFloor_.taken()) endFloor_.take(end);
    const qint64 plays = playsCounted();
    const int tracks = tracksEnded_;
    const quint64 underruns = engine_->audioSink()->underruns();
    device_.take(test::PacedDevice::stats());
    const qint64 gaps = device_.totalGaps();

    std::printf(
        "soak: started=%d carts=%d dsp_changes=%d scheduled_loads=%d export_checks=%d export_faults=%d "
        "device_underrun_frames=%lld longest_gap_ms=%.1f longest_stall_ms=%lld\n",
        tracksStarted_, cartsFired_, dspChanges_, scheduledLoads_, exportChecks_, exportFaults_,
        device_.totalUnderrunFrames(), device_.longestGapMs, longestStall);
    const QString hours = QString::number(options_.hours);
    std::printf(
        "soak: hours=%s tracks=%d plays_counted=%lld gaps_over_25ms=%lld underruns=%llu rss_start_mb=%.0f "
        "rss_end_mb=%.0f fds_start=%d fds_end=%d threads_start=%d threads_end=%d stalls_over_50ms=%d "
        "crashes=0\n",
        qPrintable(hours), tracks, plays, gaps, static_cast<unsigned long long>(underruns), baseline_.rssMb, end.rssMb,
        startFloor_.fds, endFloor_.fds, startFloor_.threads, endFloor_.threads, stalls);
    std::fflush(stdout);

    const bool held = gaps == 0 && underruns == 0 && plays == tracks && end.rssMb - baseline_.rssMb <= kRssSlackMb &&
                      endFloor_.fds <= startFloor_.fds && endFloor_.threads <= startFloor_.threads && stalls == 0 &&
                      exportFaults_ == 0;
    exitCode_ = held ? 0 : 1;
    if (auto* autoDj = window_->findChild<AutoDjEngine*>(); autoDj && autoDj->isEnabled()) window_->onToggleAutoDj();
    engine_->stop();
    cartWall_->stopAll();
    QApplication::quit();
}

int SoakRun::exec() {
    // The shared pool lets a thread go after 30 s without work: on the
    // day's clock that is N times as long at N x, so a thread a moment's
    // burst needed would stay for hours that never come. Scaled like the
    // day's other clocks.
    QThreadPool::globalInstance()->setExpiryTimeout(
        std::max(100, int(QThreadPool::globalInstance()->expiryTimeout() / options_.speed)));
    timeline_ = std::make_unique<SoakTimeline>([this] { return wall_.isValid() ? simulatedMs() : 0; });
    fillLibrary();
    setUpWindow();
    // Start-up is not on air: the watch starts once the window has painted
    // its first frame.
    if (!QTest::qWaitForWindowExposed(window_.get())) qFatal("soak: the window was never shown");
    QApplication::processEvents();
    stalls_ = std::make_unique<StallWatch>(kStallLimitMs, [this](qint64 lateMs, const QStringList& stacks) {
        timeline_->report(QString("GUI thread stalled %1 ms").arg(lateMs), lateMs + kUnderrunWindowMs);
        for (const QString& stack : stacks) std::printf("soak:   %s\n", qPrintable(stack));
        std::fflush(stdout);
    });
    wall_.start();
    tickTimer_.setInterval(kTickMs);
    QObject::connect(&tickTimer_, &QTimer::timeout, [this] { tick(); });
    tickTimer_.start();
    QApplication::exec();
    return exitCode_;
}

}  // namespace qln::soak
