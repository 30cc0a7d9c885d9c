// The main window's transport, play order and AutoDJ slots on the real
// engine, library and test device: what the slots show and do per case,
// AutoDJ end to end over generated tones (every track heard whole, in order,
// and counted once after it ended), AutoDJ over files that will not play,
// bad files opened or reached by Next, and every road by which a track
// replaces one that plays heard before the window takes the change in.
#include <QAction>
#include <QFile>
#include <QTimer>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

#include <QSlider>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "LibraryFixtures.h"
#include "WindowTestSupport.h"
#include "audio/AudioSink.h"
#include "audio/EngineTestSupport.h"
#include "audio/PlayerEngine.h"
#include "broadcast/EventScheduler.h"
#include "broadcast/widgets/OnAirIndicator.h"
#include "library/AutoDjEngine.h"
#include "library/LibraryModel.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/PlaylistQueue.h"
#include "library/TagIO.h"
#include "library/widgets/AlbumArtWidget.h"
#include "support/AlsaCapture.h"
#include "support/CraftedPictures.h"
#include "support/Fixtures.h"
#include "support/PacedDevice.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "support/TickWatch.h"
#include "support/TimeScale.h"
#include "tools/LibraryBrowserWidget.h"
#include "ui/ChromeButton.h"
#include "ui/MainWindow.h"
#include "ui/NowPlayingTicker.h"
#include "ui/QueueListWidget.h"
#include "ui/SpectrumWidget.h"
#include "ui/TransportBar.h"
#include "ui/VuMeterWidget.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr int kToneFrames = 22050;

// The window's objects, found among its children.
struct Parts {
    explicit Parts(MainWindow& w)
        : autoDj(w.findChild<AutoDjEngine*>()),
          library(w.findChild<MediaLibrary*>()),
          model(w.findChild<PlaylistModel*>()),
          queue(w.findChild<PlaylistQueue*>()),
          button(w.findChild<QToolButton*>("AutoDjBtn")),
          transport(w.findChild<TransportBar*>()) {}
    AutoDjEngine* autoDj;
    MediaLibrary* library;
    PlaylistModel* model;
    PlaylistQueue* queue;
    QToolButton* button;
    TransportBar* transport;
};

int playCount(MediaLibrary* library, int64_t id) {
    return library->trackById(id).play_count;
}

}  // namespace

class MainWindowPlaybackTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void slotCases_data();
    void slotCases();
    void playWithNothingLoaded();
    void queuePlaysOnWithoutRestartingTheDevice();
    void metersRestAfterPauseStopAndEnd();
    void autoDjPlaysTheLibraryInOrder();
    void autoDjSkipsFilesThatWillNotPlay_data();
    void autoDjSkipsFilesThatWillNotPlay();
    void openFileOutsideTheLibraryShowsItsOwnFacts();
    void replacedTrackIsHeardBeforeTheWindowTakesItIn_data();
    void replacedTrackIsHeardBeforeTheWindowTakesItIn();
    void badInput_data();
    void badInput();
    void coverIsDecodedWithoutHoldingTheWindow();

private:
    // Stores tracks for the paths (title "T<n>", artist "A<n>") in the
    // library the next window opens; returns their ids in order.
    std::vector<int64_t> storeTracks(const QStringList& paths);

    QString dir_;
    QStringList tones_;
    // Long enough to be cut off while they play on a real-time device.
    QStringList longTones_;
    std::unique_ptr<PlayerEngine> engine_;
    ScriptedPrompts prompts_;
    Prompts* previousPrompts_ = nullptr;
    QString home_;
};

void MainWindowPlaybackTest::initTestCase() {
    // The test device keeps its measurements (how often its stream started).
    qputenv("QLN_PACED_STATS", PacedDevice::statsPath().toLocal8Bit());
    dir_ = TestEnvironment::makeDir("window-playback");
    const double frequencies[] = {440.0, 1000.0, 2500.0};
    for (int i = 0; i < 3; ++i) {
        AudioSpec spec;
        spec.fileName = QString("tone%1.wav").arg(i);
        spec.frequency = frequencies[i];
        spec.seconds = double(kToneFrames) / 44100.0;
        spec.tags = {{"title", QString("Tone %1").arg(i)}, {"artist", QString("Artist %1").arg(i)}};
        tones_ << Fixtures::generate(dir_, spec);
        QVERIFY(!tones_.last().isEmpty());
        spec.fileName = QString("long%1.wav").arg(i);
        spec.seconds = 4;
        longTones_ << Fixtures::generate(dir_, spec);
        QVERIFY(!longTones_.last().isEmpty());
    }
}

void MainWindowPlaybackTest::init() {
    home_ = freshHome(QString("playback-") + QTest::currentTestFunction() +
                      (QTest::currentDataTag() ? QString("-") + QTest::currentDataTag() : QString()));
    engine_ = std::make_unique<PlayerEngine>();
    prompts_.clear();
    previousPrompts_ = Prompts::install(&prompts_);
}

void MainWindowPlaybackTest::cleanup() {
    Prompts::install(previousPrompts_);
    engine_.reset();
}

std::vector<int64_t> MainWindowPlaybackTest::storeTracks(const QStringList& paths) {
    MediaLibrary library((home_ + "/library.db").toStdString());
    std::vector<int64_t> ids;
    if (!library.open()) return ids;
    for (int i = 0; i < paths.size(); ++i)
        ids.push_back(library.addTrack(makeTags(paths[i].toStdString(), QString("T%1").arg(i).toStdString(),
                                                QString("A%1").arg(i).toStdString())));
    return ids;
}

void MainWindowPlaybackTest::slotCases_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("play button pauses, resumes") << "play";
    QTest::newRow("next past the last row") << "end";
    QTest::newRow("shuffle marks the playing row") << "shuffle";
    QTest::newRow("votes need a current track") << "votes";
    QTest::newRow("empty library, then AutoDJ off") << "nocandidates";
    QTest::newRow("buffering 0.999 shows 99") << "buffering";
    QTest::newRow("AutoDJ leaves the on-air lamp alone") << "lamp";
}

void MainWindowPlaybackTest::slotCases() {
    QFETCH(QString, kind);
    const std::vector<int64_t> ids = kind == "nocandidates" ? std::vector<int64_t>{} : storeTracks(tones_);
    MainWindow w(engine_.get());
    Parts p(w);
    QVERIFY(p.autoDj && p.library && p.model && p.queue && p.button && p.transport);
    for (int64_t id : ids) p.model->appendTrack(p.library->trackById(id));

    if (kind == "end") {
        // Previous with no history does nothing at all.
        const QString before = w.statusBar()->currentMessage();
        w.onPrevTrack();
        QCOMPARE(w.statusBar()->currentMessage(), before);
        QCOMPARE(engine_->state(), PlayerState::Stopped);
    }
    if (kind == "play") {
        QAction* next = entry(menuTitled(w, "&Controls"), "Next Track");
        QVERIFY(next);
        next->trigger();
        QCOMPARE(engine_->state(), PlayerState::Playing);
        emit p.transport->playClicked();
        QCOMPARE(engine_->state(), PlayerState::Paused);
        QCOMPARE(w.statusBar()->currentMessage(), QString("Paused"));
        emit p.transport->playClicked();
        QCOMPARE(engine_->state(), PlayerState::Playing);
    } else if (kind == "end") {
        p.queue->jumpTo(2);
        w.onNextTrack();
        QCOMPARE(w.statusBar()->currentMessage(), QString("End of playlist"));
        QCOMPARE(p.transport->seekSlider->value(), 0);
    } else if (kind == "shuffle") {
        p.queue->setRandomSeed(7);
        w.onToggleShuffle();
        QCOMPARE(w.statusBar()->currentMessage(), QString("Shuffle: ON"));
        for (int i = 0; i < 3; ++i) {
            w.onNextTrack();
            const int row = p.queue->order().at(p.queue->position());
            auto* table = w.findChild<QTableView*>();
            QVERIFY(table);
            QCOMPARE(table->currentIndex().row(), row);
            QCOMPARE(engine_->currentPath(), tones_[row]);
            // Voting names the track that plays.
            const int before = p.library->trackById(ids[row]).autodj_weight;
            w.onAutoDjVoteUp();
            QCOMPARE(p.library->trackById(ids[row]).autodj_weight, std::min(100, before + 10));
        }
    } else if (kind == "votes") {
        const int before = p.library->trackById(ids[0]).autodj_weight;
        const QString shown = w.statusBar()->currentMessage();
        w.onAutoDjVoteDown();
        QCOMPARE(w.statusBar()->currentMessage(), shown);
        QCOMPARE(p.library->trackById(ids[0]).autodj_weight, before);
        w.onNextTrack();
        w.onAutoDjVoteDown();
        QCOMPARE(w.statusBar()->currentMessage(), QString("AutoDJ weight decreased for this track"));
        QCOMPARE(p.library->trackById(ids[0]).autodj_weight, before - 10);
    } else if (kind == "nocandidates") {
        QStringList messages;
        connect(w.statusBar(), &QStatusBar::messageChanged, &w, [&](const QString& m) { messages << m; });
        p.button->click();
        QVERIFY(p.autoDj->isEnabled());
        w.onNextTrack();
        QVERIFY(waitUntil([&] { return !p.autoDj->isEnabled(); }));
        // Said once, when the library had been read.
        QCOMPARE(messages.filter("AutoDJ: the library is empty").size(), 1);
        QVERIFY(
            messages.contains("AutoDJ: the library is empty — add a music folder in Library ▸ Scan Library… and "
                              "scan it, then switch AutoDJ on"));
        QCOMPARE(w.statusBar()->currentMessage(), QString("AutoDJ disabled — OFF AIR"));
        QVERIFY(!p.button->isChecked());
        QVERIFY(!entry(menuTitled(w, "&Controls"), "Toggle &AutoDJ")->isChecked());
    } else if (kind == "buffering") {
        emit engine_->bufferingProgress(0.999f);
        QList<int> values;
        for (auto* bar : w.findChildren<QProgressBar*>()) values << bar->value();
        QVERIFY2(values.contains(99), qPrintable(QString::number(values.size())));
    } else if (kind == "lamp") {
        predictableAutoDj(p.autoDj);
        QStringList messages;
        connect(w.statusBar(), &QStatusBar::messageChanged, &w, [&](const QString& m) { messages << m; });
        entry(menuTitled(w, "&Controls"), "Toggle &AutoDJ")->trigger();
        QVERIFY(p.autoDj->isEnabled());
        QVERIFY(p.button->isChecked());
        QCOMPARE(p.button->toolTip(), QString("AutoDJ ON — click to disable"));
        // The first track starts once AutoDJ has read the library.
        QVERIFY(waitUntil([&] { return messages.contains("AutoDJ ▶ tone0.wav"); }));
        // Only the encoder link lights the lamp.
        if (auto* lamp = w.findChild<OnAirIndicator*>()) QCOMPARE(lamp->currentStatus(), OnAirStatus::Off);
    }
}

// Play (Space or the button) with nothing loaded: with an empty queue it
// says so and shows nothing playing; with a queue it plays the first track.
void MainWindowPlaybackTest::playWithNothingLoaded() {
    {
        MainWindow w(engine_.get());
        Parts p(w);
        QAction* space = entry(menuTitled(w, "&Controls"), "Play/Pause");
        QVERIFY(space);
        space->trigger();
        QCOMPARE(engine_->state(), PlayerState::Stopped);
        QCOMPARE(w.statusBar()->currentMessage(), QString("Nothing to play — open a file or add tracks to the queue"));
        QVERIFY(!p.transport->playButton->active);
    }
    const std::vector<int64_t> ids = storeTracks(tones_);
    MainWindow w(engine_.get());
    Parts p(w);
    for (int64_t id : ids) p.model->appendTrack(p.library->trackById(id));
    QSignalSpy ends(engine_.get(), &PlayerEngine::endOfTrack);
    const qint64 mark = AlsaCapture::mark();
    emit p.transport->playClicked();
    QCOMPARE(engine_->state(), PlayerState::Playing);
    QCOMPARE(engine_->currentPath(), tones_[0]);
    QVERIFY(p.transport->playButton->active);
    QVERIFY(waitForCount(ends, 1, 10000));
    // A stop drops what the device still holds: the first track is heard
    // whole first.
    QVERIFY(waitUntil(
        [&] { return withoutPadding(AlsaCapture::samplesSince(mark), 2).size() >= kToneFrames * 2 - 200; }, 5000));
    engine_->stop();
    const QVector<float> heard = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    QVERIFY(heard.size() >= kToneFrames * 2 - 200);
    const ToneStats stats = analyseTone(heard.mid(2000, (kToneFrames - 2000) * 2), 2, 44100);
    QVERIFY2(qAbs(stats.frequency - 440.0) < 440.0 * 0.03, qPrintable(QString::number(stats.frequency)));
}

// The queue played to its end: one track follows the other on the running
// output (one start of the device for the whole queue), every track heard
// whole, tails included, and in order.
void MainWindowPlaybackTest::queuePlaysOnWithoutRestartingTheDevice() {
    const std::vector<int64_t> ids = storeTracks(tones_);
    MainWindow w(engine_.get());
    Parts p(w);
    for (int64_t id : ids) p.model->appendTrack(p.library->trackById(id));
    QSignalSpy ends(engine_.get(), &PlayerEngine::endOfTrack);
    const qint64 mark = AlsaCapture::mark();
    PacedDevice::reset();  // the figures of this test's output only
    emit p.transport->playClicked();
    QVERIFY(waitForTrackEnd(*engine_, ends, 3, 20000));
    QVERIFY(waitUntil([&] { return w.statusBar()->currentMessage() == QString("End of playlist"); }, 5000));
    // An underrun on a busy machine restarts the stream too: those are
    // counted apart.
    const PacedDevice::Stats device = PacedDevice::stats();
    QCOMPARE(device.starts - device.xruns, qint64(1));
    const QVector<float> heard = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    qint64 total = 0;
    for (const QString& tone : tones_) total += withoutPadding(referenceDecode(tone, 2), 2).size();
    QVERIFY2(heard.size() == total, qPrintable(QString("%1 of %2").arg(heard.size()).arg(total)));
    const double expected[] = {440.0, 1000.0, 2500.0};
    for (int i = 0; i < 3; ++i) {
        const ToneStats stats =
            analyseTone(heard.mid((i * kToneFrames + 1000) * 2, (kToneFrames - 2000) * 2), 2, 44100);
        QVERIFY2(qAbs(stats.frequency - expected[i]) < expected[i] * 0.03,
                 qPrintable(QString("track %1 at %2 Hz").arg(i).arg(stats.frequency)));
    }
}

// After a pause, a stop and the end of a track the meters fall to rest
// within a second: the VU bars at the floor, the spectrum's targets there.
void MainWindowPlaybackTest::metersRestAfterPauseStopAndEnd() {
    MainWindow w(engine_.get());
    w.show();
    auto* vu = w.findChild<VuMeterWidget*>();
    auto* spectrum = w.findChild<SpectrumWidget*>();
    QVERIFY(vu && spectrum);
    const auto loudestBar = [&] {
        const SpectrumWidget::Bands& shown = spectrum->displayLevels();
        return *std::max_element(shown.begin(), shown.end());
    };
    const auto atRest = [&] {
        const SpectrumWidget::Bands& target = spectrum->targetLevels();
        return vu->leftLevel() == VuMeterWidget::kFloorDb && vu->rightLevel() == VuMeterWidget::kFloorDb &&
               std::all_of(target.begin(), target.end(), [](float db) { return db == SpectrumWidget::kFloorDb; });
    };
    AudioSpec spec;
    spec.fileName = "meters.wav";
    spec.seconds = 30;  // the test device plays far faster than real time
    const QString tone = Fixtures::generate(dir_, spec);
    QVERIFY(!tone.isEmpty());
    for (const QString how : {"pause", "stop", "end"}) {
        QVERIFY(engine_->playFile(tone));
        QVERIFY2(waitUntil([&] { return vu->leftLevel() > -20; }, 5000), qPrintable(how));
        if (how == "pause")
            engine_->pause();
        else if (how == "stop")
            engine_->stop();
        else  // and its tail played out: the meters show the tail while it is heard
            QVERIFY(waitUntil(
                [&] { return engine_->state() == PlayerState::Stopped && !engine_->audioSink()->isRunning(); },
                30000));
        const float before = loudestBar();
        QVERIFY2(waitUntil(atRest, 1000), qPrintable(how));
        QVERIFY2(loudestBar() <= before, qPrintable(how));
    }
}

void MainWindowPlaybackTest::autoDjPlaysTheLibraryInOrder() {
    const std::vector<int64_t> ids = storeTracks(tones_);
    QCOMPARE(ids.size(), size_t(3));
    MainWindow w(engine_.get());
    Parts p(w);
    predictableAutoDj(p.autoDj);
    QSignalSpy started(p.autoDj, &AutoDjEngine::nextTrackQueued);
    QSignalSpy ends(engine_.get(), &PlayerEngine::endOfTrack);
    // What the library holds at each end, seen after every window slot ran.
    QList<QList<int>> countsAtEnd;
    connect(engine_.get(), &PlayerEngine::endOfTrack, &w, [&] {
        QList<int> counts;
        for (int64_t id : ids) counts << playCount(p.library, id);
        countsAtEnd << counts;
    });
    const qint64 mark = AlsaCapture::mark();
    p.button->click();
    QVERIFY(p.autoDj->isEnabled());
    QVERIFY(waitUntil([&] { return !p.autoDj->isEnabled(); }, 30000));
    QVERIFY(waitForTrackEnd(*engine_, ends, 3));
    QCOMPARE(started.size(), 3);

    // Each counted once, only after its own end: at the first end only the
    // first track, though the second was already current.
    QList<int64_t> order;
    for (const auto& args : started) order << args.at(1).toLongLong();
    QCOMPARE(countsAtEnd.size(), 3);
    for (int end = 0; end < 3; ++end)
        for (int t = 0; t < 3; ++t) {
            const int index = order.indexOf(ids[t]);
            QCOMPARE(countsAtEnd[end][t], index <= end ? 1 : 0);
        }

    // Every track whole, tails included, in the order AutoDJ chose.
    const QVector<float> heard = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    qint64 total = 0;
    // Compared the same way: the tones' own zero crossings drop out too.
    for (const QString& tone : tones_) total += withoutPadding(referenceDecode(tone, 2), 2).size();
    QVERIFY2(heard.size() == total, qPrintable(QString("%1 of %2").arg(heard.size()).arg(total)));
    const double expected[] = {440.0, 1000.0, 2500.0};
    for (int i = 0; i < 3; ++i) {
        const int track = int(std::find(ids.begin(), ids.end(), order[i]) - ids.begin());
        const QVector<float> part = heard.mid((i * kToneFrames + 1000) * 2, (kToneFrames - 2000) * 2);
        const ToneStats stats = analyseTone(part, 2, 44100);
        QVERIFY2(qAbs(stats.frequency - expected[track]) < expected[track] * 0.03,
                 qPrintable(QString("track %1 at %2 Hz").arg(i).arg(stats.frequency)));
    }
}

void MainWindowPlaybackTest::autoDjSkipsFilesThatWillNotPlay_data() {
    QTest::addColumn<bool>("withGoodTrack");
    QTest::newRow("one missing file among good ones") << true;
    QTest::newRow("a library of missing files") << false;
}

void MainWindowPlaybackTest::autoDjSkipsFilesThatWillNotPlay() {
    QFETCH(bool, withGoodTrack);
    QStringList paths;
    for (int i = 0; i < 8; ++i) paths << dir_ + QString("/gone%1.wav").arg(i);
    if (withGoodTrack) paths = QStringList{dir_ + "/gone.wav", tones_[0]};
    const std::vector<int64_t> ids = storeTracks(paths);
    MainWindow w(engine_.get());
    Parts p(w);
    predictableAutoDj(p.autoDj);
    QStringList messages;
    connect(w.statusBar(), &QStatusBar::messageChanged, &w, [&](const QString& m) { messages << m; });
    p.button->click();
    if (withGoodTrack) {
        QVERIFY(waitUntil([&] { return engine_->currentPath() == tones_[0]; }));
        QVERIFY(messages.contains("AutoDJ: cannot play gone.wav — skipped"));
        QVERIFY(messages.contains("AutoDJ ▶ tone0.wav"));
        QVERIFY(p.autoDj->isEnabled());
        // The id kept is the one that plays.
        w.onAutoDjVoteUp();
        QCOMPARE(p.library->trackById(ids[1]).autodj_weight, p.library->trackById(ids[0]).autodj_weight + 10);
    } else {
        QVERIFY(waitUntil([&] { return !p.autoDj->isEnabled(); }));
        QVERIFY(messages.contains("AutoDJ switched off: 5 tracks in a row could not be played"));
        QCOMPARE(messages.filter("cannot play").size(), 4);
        QCOMPARE(engine_->state(), PlayerState::Stopped);
    }
}

void MainWindowPlaybackTest::openFileOutsideTheLibraryShowsItsOwnFacts() {
    const std::vector<int64_t> ids = storeTracks({tones_[0]});
    MainWindow w(engine_.get());
    Parts p(w);
    auto* ticker = w.findChild<NowPlayingTicker*>();
    QVERIFY(ticker);
    p.model->appendTrack(p.library->trackById(ids[0]));
    w.onNextTrack();
    QVERIFY(ticker->lineText().contains("T0"));
    prompts_.answer(tones_[1]);
    entry(menuTitled(w, "&File"), "&Open File...")->trigger();
    QCOMPARE(engine_->currentPath(), tones_[1]);
    QVERIFY2(ticker->lineText().contains("Tone 1"), qPrintable(ticker->lineText()));
    QVERIFY(!ticker->lineText().contains("T0"));
    // Outside the library: the playlist stays as it was.
    QCOMPARE(p.model->rowCount(), 1);
}

// Every road by which a user or the automation replaces a track that plays:
// the new one is heard (the device has played some of it) before the
// window's listeners of the change run, with their cover and library look-
// ups, and they hear the engine's signals in the order they always did.
void MainWindowPlaybackTest::replacedTrackIsHeardBeforeTheWindowTakesItIn_data() {
    QTest::addColumn<QString>("road");
    for (const char* road : {"next", "previous", "queue double-click", "playlist double-click", "library double-click",
                             "AutoDJ next", "scheduled playlist"})
        QTest::newRow(road) << QString(road);
}

void MainWindowPlaybackTest::replacedTrackIsHeardBeforeTheWindowTakesItIn() {
    QFETCH(QString, road);
    {
        // A device at real speed (read as the engine opens its stream), so
        // that the first track still plays when it is replaced.
        const QByteArray speed = qgetenv("QLN_TEST_DEVICE_SPEED");
        qputenv("QLN_TEST_DEVICE_SPEED", "1");
        engine_ = std::make_unique<PlayerEngine>();
        qputenv("QLN_TEST_DEVICE_SPEED", speed);
    }
    const std::vector<int64_t> ids = storeTracks(longTones_);
    // Connected before the window's own: runs first. The connections end
    // with `scope`, before what they write to.
    QStringList signalsSeen;
    int changes = 0;
    bool runningAtChange = false, heardAtChange = false;
    PlayerState stateAtChange = PlayerState::Stopped;
    QObject scope;
    connect(engine_.get(), &PlayerEngine::stateChanged, &scope,
            [&](PlayerState s) { signalsSeen << QString("state %1").arg(int(s)); });
    connect(engine_.get(), &PlayerEngine::positionChanged, &scope,
            [&](int64_t ms) { signalsSeen << QString("position %1").arg(ms); });
    connect(engine_.get(), &PlayerEngine::durationChanged, &scope, [&] { signalsSeen << "duration"; });
    connect(engine_.get(), &PlayerEngine::trackChanged, &scope, [&] {
        signalsSeen << "track";
        ++changes;
        runningAtChange = engine_->audioSink()->isRunning();
        stateAtChange = engine_->state();
        // Without the event loop: the device plays the new track by itself.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!(heardAtChange = engine_->positionMs() > 0) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    MainWindow w(engine_.get());
    Parts p(w);
    for (int64_t id : ids) p.model->appendTrack(p.library->trackById(id));
    const auto playingFor = [&](const QString& path) {
        return waitUntil([&] {
            return engine_->state() == PlayerState::Playing && engine_->currentPath() == path &&
                   engine_->positionMs() > 200;
        });
    };

    if (road == "AutoDJ next") {
        predictableAutoDj(p.autoDj);
        w.onToggleAutoDj();
        QVERIFY(waitUntil([&] { return engine_->state() == PlayerState::Playing; }));
        QVERIFY(playingFor(engine_->currentPath()));
    } else {
        emit p.transport->playClicked();
        QVERIFY(playingFor(longTones_[0]));
        if (road == "previous") {
            emit p.transport->nextClicked();
            QVERIFY(playingFor(longTones_[1]));
        }
    }
    const QString before = engine_->currentPath();
    signalsSeen.clear();
    changes = 0;

    QString expected = longTones_[2];
    if (road == "next") {
        expected = longTones_[1];
        emit p.transport->nextClicked();
    } else if (road == "previous") {
        expected = longTones_[0];
        emit p.transport->prevClicked();
    } else if (road == "queue double-click") {
        auto* list = w.findChild<QueueListWidget*>();
        QVERIFY(list && list->count() == 3);
        emit list->itemDoubleClicked(list->item(2));
    } else if (road == "playlist double-click") {
        QTableView* table = nullptr;
        for (auto* view : w.findChildren<QTableView*>())
            if (view->model() == p.model) table = view;
        QVERIFY(table);
        emit table->doubleClicked(p.model->index(2, 0));
    } else if (road == "library double-click") {
        auto* browser = w.findChild<LibraryBrowserWidget*>();
        QVERIFY(browser);
        auto* proxy = qobject_cast<QSortFilterProxyModel*>(browser->tableView()->model());
        auto* model = proxy ? qobject_cast<LibraryModel*>(proxy->sourceModel()) : nullptr;
        QVERIFY(model);
        if (!model->isLoaded()) model->refresh();  // as the shown tab would
        QModelIndex row;
        for (int r = 0; r < proxy->rowCount(); ++r)
            if (model->trackAt(proxy->mapToSource(proxy->index(r, 0)).row()).file_path == expected.toStdString())
                row = proxy->index(r, 0);
        QVERIFY(row.isValid());
        emit browser->trackDoubleClicked(row);
    } else if (road == "AutoDJ next") {
        emit p.transport->nextClicked();
        expected = engine_->currentPath();
        QVERIFY(expected != before);
    } else if (road == "scheduled playlist") {
        const QString list = Fixtures::writeBytes(dir_, "scheduled.m3u", (longTones_[2] + "\n").toUtf8());
        auto* scheduler = w.findChild<EventScheduler*>();
        QVERIFY(scheduler && !list.isEmpty());
        emit scheduler->playlistChangeRequested(list);
    }

    QCOMPARE(engine_->currentPath(), expected);
    QCOMPARE(engine_->state(), PlayerState::Playing);
    QCOMPARE(changes, 1);
    QVERIFY(runningAtChange);
    QCOMPARE(stateAtChange, PlayerState::Loading);
    QVERIFY(heardAtChange);
    QCOMPARE(signalsSeen,
             (QStringList{"state 0", "position 0", "state 1", "track", "duration", "position 0", "state 2"}));
}

void MainWindowPlaybackTest::badInput_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("open a directory") << "dir";
    QTest::newRow("open an empty file") << "empty";
    QTest::newRow("open random bytes named .mp3") << "random";
    QTest::newRow("next onto a file that is gone") << "gone";
    QTest::newRow("a track removed from the library while it plays") << "deleted";
}

void MainWindowPlaybackTest::badInput() {
    QFETCH(QString, kind);
    const QString gone = dir_ + "/gone-" + kind + ".wav";
    const std::vector<int64_t> ids = storeTracks({tones_[0], gone, tones_[1]});
    MainWindow w(engine_.get());
    Parts p(w);
    for (int64_t id : ids) p.model->appendTrack(p.library->trackById(id));

    if (kind == "dir" || kind == "empty" || kind == "random") {
        w.onNextTrack();
        QCOMPARE(engine_->currentPath(), tones_[0]);
        QString path = dir_;
        if (kind == "empty") path = Fixtures::writeBytes(dir_, "empty.mp3", QByteArray());
        if (kind == "random") {
            QByteArray bytes;
            for (int i = 0; i < 4096; ++i) bytes.append(char((i * 7919 + 13) & 0xff));
            path = Fixtures::writeBytes(dir_, "random.mp3", bytes);
        }
        prompts_.answer(path);
        w.onOpenFile();
        QCOMPARE(engine_->state(), PlayerState::Stopped);
        QCOMPARE(p.model->rowCount(), 3);
        QCOMPARE(p.queue->position(), 0);
        QCOMPARE(w.statusBar()->currentMessage(), QString("Stopped"));
    } else if (kind == "gone") {
        w.onNextTrack();
        w.onNextTrack();
        QCOMPARE(engine_->state(), PlayerState::Stopped);
        w.onNextTrack();
        QCOMPARE(engine_->currentPath(), tones_[1]);
        QCOMPARE(engine_->state(), PlayerState::Playing);
    } else if (kind == "deleted") {
        p.queue->jumpTo(1);
        w.onNextTrack();
        QCOMPARE(engine_->currentPath(), tones_[1]);
        QVERIFY((p.library->deleteTrack(ids[2]), p.library->trackById(ids[2]).id == 0));
        QVERIFY(waitForSignal(engine_.get(), &PlayerEngine::endOfTrack, 10000));
        QCOMPARE(p.library->trackById(ids[0]).play_count, 0);
        QCOMPARE(w.statusBar()->currentMessage(), QString("End of playlist"));
    }
}

QLN_TEST_MAIN(MainWindowPlaybackTest)
#include "MainWindowPlaybackTest.moc"

// A track whose cover takes a quarter of a second to decode (a 3000-pixel
// progressive JPEG) starts with the placeholder in the album art while the
// window's 10 ms timer keeps ticking; the cover then takes its place.
void MainWindowPlaybackTest::coverIsDecodedWithoutHoldingTheWindow() {
    AudioSpec spec;
    spec.fileName = "covered.flac";
    spec.seconds = 3;
    spec.tags = {{"title", "Covered"}, {"artist", "Painter"}};
    const QString path = Fixtures::generate(dir_, spec);
    QVERIFY(!path.isEmpty());
    TrackTags tags;
    QVERIFY(TagIO().readTags(path.toStdString(), tags, false));
    const QByteArray cover = CraftedPictures::genuine(QSize(3000, 3000), "JPEG", true);
    tags.art.assign(cover.begin(), cover.end());
    tags.art_mime = "image/jpeg";
    QVERIFY(TagIO().writeTagsAndPicture(path.toStdString(), tags));

    MainWindow w(engine_.get());
    QVERIFY(showActive(w));
    auto* art = w.findChild<AlbumArtWidget*>();
    QVERIFY(art);
    // The top-left quarter of what the album art shows: red once the cover is
    // in place.
    const auto shownRed = [&] {
        const QImage shot = art->grab().toImage();
        const QColor c = shot.pixelColor(shot.width() / 4, shot.height() / 4);
        return c.red() > 200 && c.green() < 80 && c.blue() < 80;
    };
    bool redAtChange = true;
    TickWatch ticks;
    QTimer::singleShot(0, &w, [&] {
        engine_->playFile(path);
        redAtChange = shownRed();
    });
    QVERIFY(waitUntil(shownRed, scaledMs(10000)));
    const qint64 worst = ticks.worst();
    QCOMPARE(engine_->currentPath(), path);
    QVERIFY(!redAtChange);
    QVERIFY2(worst <= scaledMs(50), qPrintable(QString("a tick waited %1 ms").arg(worst)));
    engine_->stop();
}
