// Closing the main window: what it writes (player_state.yaml, the audio/volume
// row, the layout keys) and what a new window restores from it; the order of
// the close steps and a close arriving during them; the audio tap when the
// window goes while a file plays; and bad input in every store the window
// reads at start; the window closed while the media browser saves a station
// directory. Offscreen, on the real engine, test device and library.
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>

#include <sqlite3.h>
#include <yaml.h>

#include <atomic>
#include <chrono>

#include <map>
#include <memory>

#include "BrowserTestSupport.h"
#include "LibraryFixtures.h"
#include "WindowTestSupport.h"
#include "audio/AudioSink.h"
#include "audio/PlayerEngine.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "intel/AiConfig.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistQueue.h"
#include "platform/AppPaths.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"
#include "ui/PlayerStateFile.h"
#include "ui/TransportBar.h"

using namespace qln;
using namespace qln::test;

namespace {

// The key/value pairs of a YAML file's top mapping as libyaml's parser reads
// them, in file order; "<error>" as the only key when it cannot parse it.
std::vector<std::pair<QString, QString>> parseYaml(const QByteArray& text) {
    std::vector<std::pair<QString, QString>> pairs;
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.constData()),
                                 size_t(text.size()));
    QString key;
    bool haveKey = false;
    int depth = 0;
    for (bool done = false; !done;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            pairs = {{"<error>", QString::fromUtf8(parser.problem ? parser.problem : "")}};
            break;
        }
        switch (event.type) {
            case YAML_MAPPING_START_EVENT:
            case YAML_SEQUENCE_START_EVENT:
                ++depth;
                break;
            case YAML_MAPPING_END_EVENT:
            case YAML_SEQUENCE_END_EVENT:
                --depth;
                break;
            case YAML_SCALAR_EVENT: {
                const QString value = QString::fromUtf8(reinterpret_cast<const char*>(event.data.scalar.value),
                                                        qsizetype(event.data.scalar.length));
                if (depth != 1) {
                    pairs = {{"<error>", "nested value"}};
                    done = true;
                } else if (!haveKey) {
                    key = value;
                    haveKey = true;
                } else {
                    pairs.emplace_back(key, value);
                    haveKey = false;
                }
                break;
            }
            case YAML_STREAM_END_EVENT:
                done = true;
                break;
            default:
                break;
        }
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return pairs;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString tone(const QString& name, double seconds) {
    AudioSpec spec;
    spec.fileName = name;
    spec.seconds = seconds;
    spec.frequency = 440;
    return Fixtures::generate(TestEnvironment::makeDir("tones"), spec);
}

}  // namespace

class MainWindowCloseTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    // First: the worker pool that saves the directory is still running.
    void closedWhileTheDirectorySaves();

    void stateFileValues();
    void closeWritesAndNewWindowRestores();
    void closeOrderAndSecondClose();
    void destroyedWhilePlaying();
    void badInput_data();
    void badInput();

private:
    std::unique_ptr<PlayerEngine> engine_;
};

void MainWindowCloseTest::init() {
    freshHome(currentTestName());
    engine_ = std::make_unique<PlayerEngine>();
}

void MainWindowCloseTest::cleanup() {
    engine_.reset();
}

void MainWindowCloseTest::stateFileValues() {
    // Values the file shows "verbatim" that would break a YAML file, read
    // back by libyaml as they were stored; ordinary values stay bare.
    const std::map<std::string, std::string> stored = {
        {"library/scan_dirs", "/music/a: b;/music/#c"},
        {"interface/theme", "# not a comment"},
        {"ai/azure_endpoint", "it's \"quoted\""},
        {"ai/azure_model", "line one\nline two\n"},
        {"ai/ollama_model", "- [x]: {y}"},
        {"playback/fade_out_ms", "  padded  "},
        {"interface/font_size", "\xff\xfe broken UTF-8"},
    };
    const QByteArray text =
        PlayerStateFile::render({QString::fromUtf8(PlayerStateFile::kExitHeader)}, PlayerStateFile::exitSections(),
                                [&](const std::string& key, const std::string& fallback) {
                                    const auto it = stored.find(key);
                                    return it == stored.end() ? fallback : it->second;
                                });
    const auto pairs = parseYaml(text);
    QCOMPARE(int(pairs.size()), 94);
    std::map<QString, QString> read(pairs.begin(), pairs.end());
    for (const auto& [key, value] : stored) {
        const QString expected = key == "interface/font_size" ? QString::fromUtf8(value.data(), qsizetype(value.size()))
                                                              : QString::fromStdString(value);
        QCOMPARE(read[QString::fromStdString(key)], expected);
    }
    QCOMPARE(read["audio/volume"], QString("1.0"));
    QCOMPARE(read["interface/theme"], QString("# not a comment"));
    const QStringList lines = QString::fromUtf8(text).split('\n');
    QCOMPARE(lines.value(0), QString("# Quillon player state — saved on exit"));
    QCOMPARE(lines.value(1), QString());
    QCOMPARE(lines.value(2), QString("# Audio"));
    QVERIFY(lines.contains("audio/sample_rate: 44100"));
    QVERIFY(lines.contains("library/extensions: .mp3 .flac .ogg .aac .m4a .wav .opus .wv .ape"));
    QVERIFY(lines.contains(QString("ai/ollama_url: ") + AiConfig::kDefaultOllamaUrl));
    QVERIFY(lines.contains("dsp/eq31/band30/gain_db: 0.0"));
    for (const char* heading : {"# Library", "# Playback", "# Interface", "# AutoDJ", "# AI", "# DSP"}) {
        const int at = lines.indexOf(heading);
        QVERIFY2(at > 0 && lines[at - 1].isEmpty(), heading);
    }
}

void MainWindowCloseTest::closeWritesAndNewWindowRestores() {
    storeSettings({{"library/scan_dirs", "/srv/music: jingles #1"}, {"ai/azure_model", "two\nlines"}});
    QByteArray geometry;
    {
        MainWindow w(engine_.get());
        QVERIFY(showActive(w));
        w.resize(1111, 707);
        QDockWidget* info = dock(w, "StreamInfoDock");
        info->show();
        w.addDockWidget(Qt::BottomDockWidgetArea, info);
        engine_->setVolume(0.35f);
        w.findChild<PlaylistQueue*>()->setShuffle(true);
        w.findChild<PlaylistQueue*>()->setRepeatMode(RepeatOne);
        QApplication::processEvents();
        QVERIFY(w.close());
        geometry = w.saveGeometry();
    }
    const QByteArray text = readAll(AppPaths::file("player_state.yaml"));
    const auto pairs = parseYaml(text);
    QCOMPARE(int(pairs.size()), 94);
    std::map<QString, QString> read(pairs.begin(), pairs.end());
    QCOMPARE(read["library/scan_dirs"], QString("/srv/music: jingles #1"));
    QCOMPARE(read["ai/azure_model"], QString("two\nlines"));
    QCOMPARE(read["audio/volume"], QString("0.350000"));
    {
        MediaLibrary library(AppPaths::file("library.db").toStdString());
        QVERIFY(library.open());
        QCOMPARE(library.getSetting("audio/volume", ""), std::string("0.350000"));
    }
    QSettings store("Vardex", "Quillon");
    for (const char* key : {"mainwindow/geometry", "mainwindow/state", "mainwindow/splitter", "mainwindow/tab_index",
                            "player/volume", "player/shuffle", "player/repeat", "library/header_state",
                            "playlist/header_state"})
        QVERIFY2(store.contains(key), key);
    QCOMPARE(store.value("player/volume").toFloat(), 0.35f);

    // A new window (on a new engine, as at the next start) restores them.
    engine_ = std::make_unique<PlayerEngine>();
    MainWindow again(engine_.get());
    QVERIFY(showActive(again));
    QCOMPARE(engine_->volume(), 0.35f);
    QCOMPARE(again.findChild<TransportBar*>()->volumeSlider->value(),
             qRound(0.35 * again.findChild<TransportBar*>()->volumeSlider->maximum()));
    auto* queue = again.findChild<PlaylistQueue*>();
    QVERIFY(queue->isShuffle());
    QCOMPARE(queue->repeatMode(), RepeatOne);
    QCOMPARE(again.size(), QSize(1111, 707));
    QDockWidget* info = dock(again, "StreamInfoDock");
    QVERIFY(!info->isHidden());
    QCOMPARE(again.dockWidgetArea(info), Qt::BottomDockWidgetArea);
    // The left group holds whatever was stored.
    QVERIFY(again.tabifiedDockWidgets(dock(again, "QueueDock")).contains(dock(again, "BookmarksDock")));
}

void MainWindowCloseTest::closeOrderAndSecondClose() {
    const QString file = tone("close.wav", 20);
    QVERIFY(!file.isEmpty());
    MainWindow w(engine_.get());
    QVERIFY(showActive(w));
    int streamStateCalls = 0;
    connect(engine_.get(), &PlayerEngine::streamStateChanged, &w, [&] { ++streamStateCalls; });
    QVERIFY(engine_->playFile(file));
    QVERIFY(waitUntil([&] { return engine_->positionMs() > 200; }));
    QVERIFY(engine_->audioSink()->hasTap());

    // When the engine stops, the state file and the layout are written and
    // the stream-state connection is gone; a close asked for then is ignored.
    const QString stateFile = AppPaths::file("player_state.yaml");
    bool stoppedSeen = false, filesBeforeStop = false, secondCloseAccepted = true;
    connect(engine_.get(), &PlayerEngine::stateChanged, &w, [&](PlayerState s) {
        if (s != PlayerState::Stopped || stoppedSeen) return;
        stoppedSeen = true;
        filesBeforeStop = QFile::exists(stateFile) && QSettings("Vardex", "Quillon").contains("mainwindow/state");
        // A close event arriving while the first close runs (from an event
        // loop a step runs, or the window system) is refused.
        QCloseEvent second;
        QApplication::sendEvent(&w, &second);
        secondCloseAccepted = second.isAccepted();
        emit engine_->streamStateChanged(StreamState::Idle);
    });
    QVERIFY(w.close());
    QVERIFY(stoppedSeen);
    QVERIFY(filesBeforeStop);
    QVERIFY(!secondCloseAccepted);
    QCOMPARE(streamStateCalls, 0);
    QVERIFY(!w.isVisible());
    QCOMPARE(engine_->state(), PlayerState::Stopped);
    QVERIFY(!engine_->audioSink()->hasTap());
    // The window can be closed again later (the flag is clear).
    w.show();
    QVERIFY(w.close());
}

void MainWindowCloseTest::destroyedWhilePlaying() {
    // The engine outlives the window: its audio thread must never call into
    // the destroyed spectrum widget (AddressSanitizer shows it if it does).
    const QString file = tone("destroy.wav", 20);
    QVERIFY(!file.isEmpty());
    auto w = std::make_unique<MainWindow>(engine_.get());
    QVERIFY(showActive(*w));
    QVERIFY(engine_->playFile(file));
    QVERIFY(waitUntil([&] { return engine_->positionMs() > 300; }));
    QVERIFY(engine_->audioSink()->hasTap());
    // The test device has no clock: on a slow machine the tone can play out
    // while the window is being destroyed, so its end counts as going on too.
    QSignalSpy ended(engine_.get(), &PlayerEngine::endOfTrack);
    w.reset();
    QVERIFY(!engine_->audioSink()->hasTap());
    const int64_t at = engine_->positionMs();
    QVERIFY(waitUntil([&] { return !ended.isEmpty() || engine_->positionMs() > at + 500; }));
    if (ended.isEmpty()) QCOMPARE(engine_->state(), PlayerState::Playing);
    engine_->stop();
}

void MainWindowCloseTest::badInput_data() {
    QTest::addColumn<QString>("settingsText");  // written as the layout store's file
    QTest::addColumn<QString>("library");       // "garbage": library.db of random bytes
    QTest::addColumn<bool>("unwritableHome");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("garbage settings file")
        << QString("\x01\x02[[[mainwindow\n=\n\xff\xfe garbage") << "" << false << "";
    QTest::newRow("values of the wrong kinds")
        << "[mainwindow]\ngeometry=abc\nstate=@ByteArray(\\0\\xff\\x1)\nsplitter=7\ntab_index=many\n"
           "[player]\nvolume=loud\nshuffle=@Variant(garbage)\nrepeat=x\n[playlist]\nheader_state=1\n"
           "[library]\nheader_state=@ByteArray(\\0\\xff)\n"
        << "" << false << "";
    QTest::newRow("tab index past the end") << "[mainwindow]\ntab_index=99\n"
                                            << "" << false << "";
    QTest::newRow("negative tab index") << "[mainwindow]\ntab_index=-5\n"
                                        << "" << false << "";
    QTest::newRow("volume far too loud") << "[player]\nvolume=7.5\nrepeat=9\n"
                                         << "" << false << "";
    QTest::newRow("negative volume") << "[player]\nvolume=-1\nrepeat=-2\n"
                                     << "" << false << "";
    QTest::newRow("volume nan") << "[player]\nvolume=nan\n"
                                << "" << false << "";
    QTest::newRow("garbage library.db") << ""
                                        << "garbage" << false << "[MainWindow] Library not opened";
    QTest::newRow("unwritable application directory") << ""
                                                      << "" << true << "[MainWindow] Cannot write";
}

void MainWindowCloseTest::badInput() {
    QFETCH(QString, settingsText);
    QFETCH(QString, library);
    QFETCH(bool, unwritableHome);
    QFETCH(QString, logLine);
    const QString home = QString::fromLocal8Bit(qgetenv("QUILLON_HOME"));
    if (!settingsText.isEmpty()) {
        const QString path = QSettings("Vardex", "Quillon").fileName();
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(settingsText.toLatin1());
    }
    QByteArray libraryDigest;
    if (library == "garbage") {
        QByteArray bytes(8192, 0);
        for (int i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919 + 13) & 0xff);
        QFile f(home + "/library.db");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        libraryDigest = fileDigest(home + "/library.db");
    }
    if (unwritableHome) {
        // Below a plain file: nothing can be created there, whoever runs it.
        QFile blocker(home + "/blocker");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        qputenv("QUILLON_HOME", QFile::encodeName(home + "/blocker/home"));
    }

    StderrCapture err;
    {
        MainWindow w(engine_.get());
        QVERIFY(showActive(w));
        QVERIFY(engine_->volume() >= 0.0f && engine_->volume() <= 1.0f);
        auto* tabs = w.centralWidget()->findChild<QTabWidget*>();
        QVERIFY(tabs->currentIndex() >= 0 && tabs->currentIndex() < tabs->count());
        auto* queue = w.findChild<PlaylistQueue*>();
        QVERIFY(queue->repeatMode() >= RepeatOff && queue->repeatMode() <= RepeatOne);
        if (library == "garbage") QVERIFY(w.statusBar()->currentMessage().startsWith("Library could not be opened"));
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
    }
    const QString log = err.text();
    if (!logLine.isEmpty()) QVERIFY2(log.contains(logLine), qPrintable(log));
    if (library == "garbage") QCOMPARE(fileDigest(home + "/library.db"), libraryDigest);
    qputenv("QUILLON_HOME", QFile::encodeName(home));
}

namespace {

// The stations in the directory cache (-1 when it cannot be read).
int cachedStations() {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(AppPaths::file("ypdb.db").toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM yp_stations", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            count = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return count;
}

}  // namespace

void MainWindowCloseTest::closedWhileTheDirectorySaves() {
    // A directory of one station is cached; a refresh brings 20,000 and the
    // window closes as they are saved: the close ends within the pool's
    // limit and the cache holds the old list or the new one, whole.
    constexpr int kNew = 20000;
    std::atomic<int> stations{1};
    QList<QByteArray> big;
    for (int i = 0; i < kNew; ++i)
        big << ypEntry(QString("Station %1").arg(i), QString("http://127.0.0.1:1/%1").arg(i));
    const QByteArray bigDocument = ypDocument(big);
    const QByteArray smallDocument = ypDocument({ypEntry("Old", "http://127.0.0.1:1/old")});
    LoopbackServer directory([&](LoopbackConnection& c) {
        c.readHead();
        const QByteArray body = stations.load() == 1 ? smallDocument : bigDocument;
        c.write("HTTP/1.0 200 OK\r\nContent-Type: application/xml\r\nContent-Length: " +
                QByteArray::number(body.size()) + "\r\n\r\n" + body);
        c.close();
    });
    auto window = std::make_unique<MainWindow>(engine_.get());
    auto* browser = window->findChild<MediaBrowserWidget*>();
    browser->setDirectoryAddress(directory.url("/yp.xml"));
    QAction* refresh = nullptr;
    for (QAction* a : browser->findChildren<QAction*>())
        if (a->text() == "Refresh") refresh = a;
    QVERIFY(refresh);
    refresh->trigger();
    QVERIFY(waitUntil([] { return cachedStations() == 1; }, 20000));

    stations = kNew;
    QSignalSpy loaded(browser, &MediaBrowserWidget::statusMessage);
    refresh->trigger();
    QVERIFY(waitUntil(
        [&] {
            for (const auto& args : loaded)
                if (args.first().toString().contains(QString("loaded %1 stations").arg(kNew))) return true;
            return false;
        },
        30000));
    const auto start = std::chrono::steady_clock::now();
    QVERIFY(window->close());
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    QVERIFY2(ms < 7 * 3000, qPrintable(QString::number(ms)));
    window.reset();
    const int cached = cachedStations();
    QVERIFY2(cached == 1 || cached == kNew, qPrintable(QString::number(cached)));
}

QLN_TEST_MAIN(MainWindowCloseTest)
#include "MainWindowCloseTest.moc"
