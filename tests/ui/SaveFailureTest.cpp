// Every writer of settings and state files on a disk that fills up under
// it: the layout and the SFTP servers in the settings store, the podcast
// subscriptions, the crossfader's settings, an episode download, the album-art
// cache, the player state, a playlist export and a schedule. Each must report
// the failure and leave its old file byte for byte, with nothing else beside
// it. Two faults: a file size limit (any machine), and a small file system
// with no room left (where the test may mount one).
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <memory>
#include <optional>

#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "broadcast/EventScheduler.h"
#include "browser/PodcastPlugin.h"
#include "cloud/CloudSyncScanner.h"
#include "library/AlbumArtCache.h"
#include "library/PlaylistExporter.h"
#include "platform/SettingsStore.h"
#include "plugins/PluginInterface.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"
#include "ui/PlayerStateFile.h"

using namespace qln;
using namespace qln::test;

namespace {

// The data table carries a value as an int and the test casts it back. prepare and save each
// switch on it, so a new value needs a case in both and an entry in the table of writers.
enum class Writer {
    Layout,
    SftpList,
    PodcastList,
    CrossfaderConfig,
    Episode,
    ArtCache,
    PlayerState,
    PlaylistExport,
    Schedule
};

// Every entry below `dir` with its bytes, a full disk's filler left out.
QMap<QString, QByteArray> snapshot(const QString& dir) {
    // QMap keeps its keys sorted, so the key lists of two snapshots compare equal whatever order
    // the folder was read in.
    QMap<QString, QByteArray> entries;
    // Hidden and system entries are included so that a leftover temporary file with a dot name
    // shows up as an extra key.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(dir).relativeFilePath(path);
        if (name == FullDisk::kFiller) continue;
        // A folder has no bytes to read, so a fixed marker stands for it; one that appears or
        // vanishes still changes the keys.
        entries.insert(name, it.fileInfo().isDir() ? QByteArray("<folder>") : Fixtures::readBytes(path));
    }
    return entries;
}

// Kept outside the test class because the plugin's callback is a plain function that gets no
// pointer to the test object. An entry reads like "4 dsp_qn7crossfader: config saved", level
// first.
QStringList crossfaderLog;
void recordCrossfaderLog(int32_t level, const char* message) {
    crossfaderLog << QString("%1 %2").arg(level).arg(message);
}

// The count sets the size of a playlist: three tracks make the small old file, and forty, with
// paths of at least 40 characters each, make a new one meant to pass the row's limit of 1024
// bytes.
std::vector<TrackRecord> tracks(int count) {
    std::vector<TrackRecord> list(size_t(count), TrackRecord{});
    for (int i = 0; i < count; ++i) {
        TrackRecord& t = list[size_t(i)];
        t.file_path = QString("/srv/music/Evening Programme/Track %1.mp3").arg(i).toStdString();
        t.title = QString("Track %1").arg(i).toStdString();
        t.artist = "Studio Band";
        t.duration_ms = 180000;
    }
    return list;
}

}  // namespace

// For each row, prepare writes the old file, a snapshot is taken, save runs under the fault, and a
// second snapshot must match the first. The members carry the writer's objects from prepare to
// save, and release takes them down.
class SaveFailureTest : public QObject {
    Q_OBJECT

    // What a row keeps alive from preparing its old file to the save.
    std::unique_ptr<PlayerEngine> engine_;
    // Holds a raw pointer to engine_, so it has to go first. Members are destroyed in reverse
    // order of declaration, and release keeps the same order.
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<CloudSyncScanner> scanner_;
    std::unique_ptr<PodcastPlugin> podcasts_;
    std::unique_ptr<LoopbackServer> server_;
    std::unique_ptr<EventScheduler> scheduler_;
    // host_ points into these bytes, so they must stay unchanged for as long as the plugin may use
    // the host data.
    QByteArray pluginDir_;
    HostContext host_{};
    // True from the second init in prepare until the shutdown in save. When a check fails in
    // between, release uses it to shut the plugin down, and it prevents a second shutdown.
    bool crossfaderRunning_ = false;
    QString track_;

    static QString settingsFolder() { return QFileInfo(SettingsStore::open().fileName()).absolutePath(); }
    void storeServers(CloudSyncScanner& scanner, int count);
    void prepare(Writer writer, const QString& dir);
    QString save(Writer writer, const QString& dir);
    void release();

private slots:
    // Qt Test runs this after each row, also a failed or skipped one. After a row that already
    // called release it does nothing more, as the pointers are empty and the flag is false.
    void cleanup() { release(); }
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
};

// Servers with protected passwords, as a station keeps them.
void SaveFailureTest::storeServers(CloudSyncScanner& scanner, int count) {
    // Counting starts at 1, so twelve servers are studio-1 to studio-12 and the studio-13 that
    // save adds is a new host.
    for (int i = 1; i <= count; ++i) {
        SftpConnection c;
        c.displayName = QString("Studio %1 archive").arg(i);
        c.host = QString("studio-%1.example.net").arg(i);
        c.username = "broadcast";
        c.authType = Password;
        c.password = QString("secret-%1").arg(i);
        c.remotePath = "/srv/media/archive";
        // A failed check returns from this helper only, and prepare carries on. The test therefore
        // asks for failures once prepare is back.
        QVERIFY(scanner.addOrUpdateSftpConnection(c));
    }
}

// Runs before the fault is switched on and must leave at least one entry in dir, with the writer
// ready to save something different from it.
void SaveFailureTest::prepare(Writer writer, const QString& dir) {
    switch (writer) {
        case Writer::Layout:
            // Twelve servers and a first run's layout; the window then
            // changes one value and saves, as at every close.
            freshHome(currentTestName());
            scanner_ = std::make_unique<CloudSyncScanner>();
            storeServers(*scanner_, 12);
            engine_ = std::make_unique<PlayerEngine>();
            window_ = std::make_unique<MainWindow>(engine_.get());
            window_->resetPanelLayout();
            break;
        case Writer::SftpList:
            freshHome(currentTestName());
            scanner_ = std::make_unique<CloudSyncScanner>();
            storeServers(*scanner_, 12);
            break;
        case Writer::PodcastList: {
            // Both the variable and the feed file have to be in place before the plugin is built;
            // the count of 30 shows below proves that it read this file.
            qputenv("QUILLON_HOME", QFile::encodeName(dir));
            QStringList feeds;
            for (int i = 0; i < 30; ++i)
                feeds << QString("\"http://127.0.0.1:%1/shows/programme-%2/feed.xml\"").arg(closedPort()).arg(i);
            // Thirty quoted addresses of at least 47 characters come to more than 1400 bytes, so
            // the list is already over the row's limit of 1024 before save adds another.
            QVERIFY(!Fixtures::writeBytes(dir, "podcast_feeds.json", "[" + feeds.join(',').toUtf8() + "]").isEmpty());
            podcasts_ = std::make_unique<PodcastPlugin>(nullptr);
            QCOMPARE(int(podcasts_->shows().size()), 30);
            break;
        }
        case Writer::CrossfaderConfig:
            pluginDir_ = QFile::encodeName(dir);
            host_ = HostContext{44100, 2, 1024, 0, "1.0", pluginDir_.constData(), recordCrossfaderLog};
            QCOMPARE(qln_plugin_init(&host_), 0);
            // The first run stores 0.25 at shutdown and the second sets 0.75. With equal values,
            // an overwritten file could not be told from an untouched one.
            qln_plugin_set_param("position", 0.25);
            qln_plugin_shutdown();
            QVERIFY(crossfaderLog.contains("4 dsp_qn7crossfader: config saved"));
            QCOMPARE(qln_plugin_init(&host_), 0);
            crossfaderRunning_ = true;
            qln_plugin_set_param("position", 0.75);
            // Drops the "config saved" line of the first shutdown, which save would otherwise take
            // for the success of the second.
            crossfaderLog.clear();
            break;
        case Writer::Episode:
            // The plugin's home is a separate folder, so whatever it writes there stays out of the
            // snapshots of the download folder.
            qputenv("QUILLON_HOME", QFile::encodeName(TestEnvironment::makeDir(currentTestName() + "-home")));
            podcasts_ = std::make_unique<PodcastPlugin>(nullptr);
            // Smaller than a save file's buffer: all of it is still
            // buffered when the download ends.
            server_ = std::make_unique<LoopbackServer>(
                LoopbackServer::httpResponse(200, {{"Content-Type", "audio/mpeg"}}, QByteArray(12000, 'a')));
            // The old file has a different name from the download, so this row shows that a
            // neighbour stays intact and that no part of the new episode is left behind.
            QVERIFY(!Fixtures::writeBytes(dir, "Last_Week.mp3", QByteArray(3000, 'o')).isEmpty());
            break;
        case Writer::ArtCache: {
            // A track with a cover, and a cut copy of it in the cache from
            // an older version, which the cache takes again from the track.
            const QString source = TestEnvironment::makeDir(currentTestName() + "-track");
            AudioSpec spec;
            spec.fileName = "plain.mp3";
            spec.seconds = 0.2;
            const QString plain = Fixtures::generate(source, spec);
            QVERIFY(!plain.isEmpty());
            QImage cover(300, 300, QImage::Format_RGB32);
            QPainter painter(&cover);
            QLinearGradient gradient(0, 0, 300, 300);
            gradient.setColorAt(0, Qt::darkBlue);
            gradient.setColorAt(1, Qt::yellow);
            painter.fillRect(cover.rect(), gradient);
            painter.drawText(cover.rect(), Qt::AlignCenter, "Evening Programme");
            painter.end();
            QVERIFY(cover.save(source + "/cover.png"));
            track_ = source + "/track.mp3";
            // Takes the sound from the first input and the picture from the second, copies both
            // without encoding them again, and marks the picture as the attached cover.
            QVERIFY(Fixtures::runFfmpeg({"-i", plain, "-i", source + "/cover.png", "-map", "0:a", "-map", "1:v", "-c",
                                         "copy", "-id3v2_version", "3", "-disposition:v", "attached_pic", track_}));
            const QString copy =
                QString::fromStdString(AlbumArtCache(dir.toStdString()).cacheFileFor(track_.toStdString()));
            // The space after \xe0 matters: a hex escape takes in every hex digit that follows, so
            // the letter a would otherwise become part of it.
            QVERIFY(
                !Fixtures::writeBytes(dir, QFileInfo(copy).fileName(), "\xff\xd8\xff\xe0 a cover cut short").isEmpty());
            break;
        }
        case Writer::PlayerState:
            QVERIFY(PlayerStateFile::save(nullptr, dir + "/player_state.yaml", PlayerStateFile::Variant::OnApply));
            break;
        case Writer::PlaylistExport:
            QVERIFY(PlaylistExporter::writeM3u(tracks(3), dir + "/evening.m3u"));
            break;
        case Writer::Schedule:
            scheduler_ = std::make_unique<EventScheduler>();
            // The file is written at i == 1, when two events have been added, while the loop goes
            // on to thirty. The later save therefore has much more to write than the old file
            // holds. Hours wrap, so event 24 is at hour 0 again.
            for (int i = 0; i < 30; ++i) {
                ScheduledEvent event;
                event.name = QString("News at %1").arg(i % 24);
                event.playlist = "News";
                event.hour = i % 24;
                scheduler_->addEvent(event);
                if (i == 1) QVERIFY(scheduler_->saveToFile(dir + "/schedule.json"));
            }
            break;
    }
}

// The save that meets the fault; returns the failure as the writer tells it
// ("saved: false" for those that answer whether they saved) with whatever it
// printed.
QString SaveFailureTest::save(Writer writer, const QString& dir) {
    // The line break at the end lets an expected text span the answer and what follows it, as in
    // "saved: false\nonly ".
    auto saved = [](bool ok) { return QString("saved: %1\n").arg(ok ? "true" : "false"); };
    switch (writer) {
        case Writer::Layout:
            window_->resize(window_->width() + 40, window_->height());
            window_->resetPanelLayout();
            // This writer gives no answer to its caller, so the row rests on what the test
            // captures from stderr.
            return QString();
        case Writer::SftpList: {
            SftpConnection c;
            c.host = "studio-13.example.net";
            c.username = "broadcast";
            QString reason;
            const bool ok = scanner_->addOrUpdateSftpConnection(c, &reason);
            return saved(ok) + reason + "\n";
        }
        case Writer::PodcastList:
            podcasts_->subscribe(QString("http://127.0.0.1:%1/shows/late-night/feed.xml").arg(closedPort()));
            return QString();
        case Writer::CrossfaderConfig:
            // Shutdown is what saves the settings, and its result is read from the log: the row
            // needs the "config saved" line to be absent and the error line to be present.
            qln_plugin_shutdown();
            crossfaderRunning_ = false;
            return saved(crossfaderLog.contains("4 dsp_qn7crossfader: config saved")) + crossfaderLog.join('\n');
        case Writer::Episode: {
            // Both spies are attached before the download starts, so neither outcome can be
            // missed.
            QSignalSpy done(podcasts_.get(), &PodcastPlugin::episodeDownloaded);
            QSignalSpy failed(podcasts_.get(), &MediaBrowserPlugin::feedFetchError);
            PodcastEpisode episode;
            episode.guid = "evening-42";
            episode.title = "This Week";
            episode.enclosureUrl = server_->url("/this-week.mp3");
            podcasts_->downloadEpisode(episode, dir);
            // Runs the event loop until one of the signals arrives, for at most 20 seconds. "no
            // answer" holds none of the expected texts, so a timeout fails the row.
            if (!QTest::qWaitFor([&] { return done.count() + failed.count() > 0; }, 20000)) return "no answer";
            return saved(done.count() > 0) + (failed.isEmpty() ? QString() : failed.first().at(1).toString());
        }
        case Writer::ArtCache:
            AlbumArtCache(dir.toStdString()).pixmapFor(track_.toStdString(), 150);
            return QString();
        case Writer::PlayerState: {
            QString error;
            const bool ok =
                PlayerStateFile::save(nullptr, dir + "/player_state.yaml", PlayerStateFile::Variant::OnExit, &error);
            return saved(ok) + error;
        }
        case Writer::PlaylistExport:
            return saved(PlaylistExporter::writeM3u(tracks(40), dir + "/evening.m3u"));
        case Writer::Schedule:
            return saved(scheduler_->saveToFile(dir + "/schedule.json"));
    }
    return QString();
}

// The window goes before the engine it points to, and the podcast plugin before the server it
// downloads from. The log is cleared last because the plugin's shutdown may still write to it.
void SaveFailureTest::release() {
    window_.reset();
    engine_.reset();
    scanner_.reset();
    podcasts_.reset();
    server_.reset();
    scheduler_.reset();
    if (crossfaderRunning_) qln_plugin_shutdown();
    crossfaderRunning_ = false;
    crossfaderLog.clear();
}

void SaveFailureTest::failedSaveKeepsOldFile_data() {
    QTest::addColumn<int>("writer");
    QTest::addColumn<bool>("fullDisk");
    // Below the size of the new file, above what the row prints meanwhile.
    QTest::addColumn<qint64>("limit");
    // Texts the report holds; "%reason" stands for the system's reason.
    QTest::addColumn<QStringList>("expected");
    const struct {
        const char* name;
        Writer writer;
        qint64 limit;
        QStringList expected;
    } writers[] = {
        {"layout", Writer::Layout, 2048, {"[MainWindow] Cannot save the window layout to ", "Quillon.conf: %reason\n"}},
        {"SFTP servers",
         Writer::SftpList,
         1024,
         {"saved: false\n%reason\n", "[CloudSyncScanner] The SFTP server list could not be written to "}},
        {"podcast subscriptions",
         Writer::PodcastList,
         1024,
         {"[PodcastPlugin] cannot write ", "podcast_feeds.json: only ", " bytes written: %reason; the change is kept"}},
        {"crossfader settings",
         Writer::CrossfaderConfig,
         16,
         {"saved: false\n", "3 dsp_qn7crossfader: could not write config"}},
        {"episode", Writer::Episode, 4096, {"saved: false\n", "/This_Week_", ".mp3 could not be written: %reason"}},
        {"album art", Writer::ArtCache, 1024, {"[AlbumArtCache] Cannot write the cover to ", ": %reason\n"}},
        {"player state", Writer::PlayerState, 256, {"saved: false\nonly ", " bytes written: %reason"}},
        {"playlist export", Writer::PlaylistExport, 1024, {"saved: false\n"}},
        {"schedule",
         Writer::Schedule,
         1024,
         {"saved: false\n", "[EventScheduler] Cannot save the schedule to ",
          " bytes written: %reason; the old file is kept"}},
    };
    // Nine writers under two faults give eighteen rows, named like "layout, size limit". The limit
    // is passed to the full disk rows too, but the test does not use it there.
    for (bool fullDisk : {false, true}) {
        for (const auto& w : writers) {
            QTest::addRow("%s, %s", w.name, fullDisk ? "full disk" : "size limit")
                << int(w.writer) << fullDisk << w.limit << w.expected;
        }
    }
}

void SaveFailureTest::failedSaveKeepsOldFile() {
    QFETCH(int, writer);
    QFETCH(bool, fullDisk);
    QFETCH(qint64, limit);
    QFETCH(QStringList, expected);
    const bool settings = Writer(writer) == Writer::Layout || Writer(writer) == Writer::SftpList;
    const QString dir = settings ? settingsFolder() : TestEnvironment::makeDir(currentTestName());
    QVERIFY(QDir().mkpath(dir));
    std::optional<FullDisk> disk;
    if (fullDisk) {
        // Set up before prepare, so that the old file is written to the small file system while it
        // still has room.
        disk.emplace(dir);
        if (!disk->mounted()) QSKIP(qPrintable(disk->why()));
    }
    prepare(Writer(writer), dir);
    if (QTest::currentTestFailed()) return;
    const QMap<QString, QByteArray> before = snapshot(dir);
    // With an empty snapshot the comparison at the end would pass without having checked a file.
    QVERIFY(!before.isEmpty());

    QString report;
    {
        StderrCapture capture;
        {
            // Lives in the inner block so that the limit ends before the captured text is read and
            // the second snapshot is taken.
            std::optional<FileSizeLimit> sizeLimit;
            if (fullDisk) {
                // The settings store's lock file takes a page of its own.
                QVERIFY(disk->fill(settings ? 4096 : 0));
            } else {
                sizeLimit.emplace(limit);
                QVERIFY(sizeLimit->active());
            }
            report = save(Writer(writer), dir);
        }
        report += capture.text();
    }
    if (disk) disk->release();
    const QString reason = fullDisk ? "No space left on device" : "File too large";
    // The loop takes each text by value because replace changes it in place. Under the size limit
    // "saved: false\n%reason\n" becomes "saved: false\nFile too large\n". A failure prints the
    // whole report.
    for (QString text : expected) QVERIFY2(report.contains(text.replace("%reason", reason)), qPrintable(report));

    const QMap<QString, QByteArray> after = snapshot(dir);
    // Equal names rule out both a leftover temporary file and a lost old one; the loop below then
    // compares the bytes.
    QCOMPARE(after.keys(), before.keys());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + " changed"));
    release();
}

QLN_TEST_MAIN(SaveFailureTest)
#include "SaveFailureTest.moc"
