// The window's YouTube roads on the real engine and test device, with a fake
// yt-dlp first on PATH: collections listed and saved, a watch URL played as
// an audio stream from a loopback server, and Cache && Play (downloads one
// after another into the playlist's folder, the folder queued, its first
// track played, AutoDJ switched on), with its failures and bad input.
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "browser/YouTubeCacheFolder.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/TrackTags.h"
#include "support/CapturedSound.h"
#include "support/FakePrograms.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

namespace {

// The fake prints the same canned listing whatever address it is given, so this one only has to be
// recognised as a playlist by its list= part.
const QString kPlaylistUrl = "https://www.youtube.com/playlist?list=PL1";

// Wraps a path for the fake's shell script. Inside single quotes the shell expands nothing, so
// only a quote in the text needs care: it closes the string, adds an escaped quote and opens the
// string again, so it's becomes 'it'\''s'.
QByteArray shellQuoted(const QString& text) {
    QByteArray q = QFile::encodeName(text);
    q.replace("'", "'\\''");
    return "'" + q + "'";
}

// One playlist entry of a listing: the watch URL carries the id, which the
// fake's download branch reads.
struct Entry {
    QString id;
    QString title;
};

// Builds the JSON the fake prints for --flat-playlist. Titles and ids go in unescaped, so they
// must hold no double quote, backslash or control character. An empty list still gives a valid
// "entries":[], which emptyListing relies on.
QByteArray listing(const QString& title, const QList<Entry>& entries) {
    QByteArray json = "{\"title\":\"" + title.toUtf8() + "\",\"entries\":[";
    for (int i = 0; i < entries.size(); ++i) {
        // The comma goes before each entry but the first, since JSON allows none after the last.
        if (i) json += ',';
        json += "{\"id\":\"" + entries[i].id.toUtf8() + "\",\"title\":\"" + entries[i].title.toUtf8() +
                "\",\"uploader\":\"Up\"}";
    }
    return json + "]}";
}

}  // namespace

// Each test gets a fresh home, fake yt-dlp, engine and window from init. A test first shapes the
// fake's answers with setFake, then asks for a URL through a browser signal or a direct call to
// the window, and waits for a status bar message that marks the end of the work. Only then does it
// check the library, the playlist, the files and the recorded yt-dlp calls. The work runs on the
// event loop, so a check made before that message could see a half-finished run.
class MainWindowYouTubeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test runs this before each test function and again before each data row, so rows share no
    // window, home or recorded calls.
    void init();
    void cleanup();

    void cacheFolderRule_data();
    void cacheFolderRule();
    void savesCollections_data();
    void savesCollections();
    void emptyListing();
    void playsAWatchUrl();
    void cacheAndPlay();
    void cachedPlaylistShowsInItsView_data();
    void cachedPlaylistShowsInItsView();
    void failedDownloadsAreSkipped();
    void cancelMidway();
    void completeFolderSkipsTheDialog();
    void badListings_data();
    void badListings();
    void cacheFolderCannotBeMade();

private:
    // The fake yt-dlp: "--flat-playlist" prints `listingJson`, "-j" prints
    // `trackJson`; a download by id: "t…" copies the tone MP3 into the -o
    // template's folder as "Artist <id> - Song <id>.mp3" and prints its
    // path, "bad" fails, "nofile" writes nothing, "hang" never ends.
    void setFake(const QByteArray& listingJson, const QByteArray& trackJson = "{}");
    QString message() const { return window_->statusBar()->currentMessage(); }
    QDialog* cacheDialog() const;
    bool sawMessage(const QString& text) const { return messages_.contains(text); }

    // Made once in initTestCase and only read afterwards: the fake copies it for every "t…"
    // download, and playsAWatchUrl serves its bytes.
    QString mp3_;
    QString home_;
    std::unique_ptr<FakePrograms> fakes_;
    std::unique_ptr<PlayerEngine> engine_;
    // Holds a plain pointer to engine_, so the window must go first. Being declared after the
    // engine gives that order on destruction, and cleanup keeps to it explicitly.
    std::unique_ptr<MainWindow> window_;
    // Owned by the window, like browser_: both pointers dangle from cleanup until the next init.
    MediaLibrary* library_ = nullptr;
    MediaBrowserWidget* browser_ = nullptr;
    // Every status bar text since init or the last clear. The bar itself shows only the latest, so
    // sawMessage can still find one that has been replaced, while message() sees just the current
    // one.
    QStringList messages_;
};

void MainWindowYouTubeTest::initTestCase() {
    // A failure here makes Qt Test skip all the test functions, since none can do without the
    // generated tone.
    QVERIFY(Fixtures::ffmpegAvailable());
    AudioSpec spec;
    spec.fileName = "tone.mp3";
    spec.frequency = 440;
    // Long enough for cacheAndPlay to demand a duration above 1500 ms from the cached copies.
    spec.seconds = 2;
    mp3_ = Fixtures::generate(TestEnvironment::makeDir("media"), spec);
    QVERIFY(!mp3_.isEmpty());
}

void MainWindowYouTubeTest::init() {
    // Counts data rows as well as functions, so each run gets a home and a fakes folder under a
    // new name.
    static int runs = 0;
    home_ = freshHome(QString("youtube-%1").arg(++runs));
    fakes_ = std::make_unique<FakePrograms>(QString("fakes-%1").arg(runs));
    // The default answer, three tracks titled "Title". Tests that need another call setFake again,
    // and the later script answers the calls that follow.
    setFake(listing("Title", {{"t1", "One"}, {"t2", "Two"}, {"t3", "Three"}}));
    engine_ = std::make_unique<PlayerEngine>();
    window_ = std::make_unique<MainWindow>(engine_.get());
    library_ = window_->findChild<MediaLibrary*>();
    browser_ = window_->findChild<MediaBrowserWidget*>();
    QVERIFY(library_ && browser_);
    messages_.clear();
    // The connection ends with the window's status bar, so a later init doesn't record a message
    // twice.
    connect(window_->statusBar(), &QStatusBar::messageChanged, this, [this](const QString& m) { messages_ << m; });
}

void MainWindowYouTubeTest::cleanup() {
    // The window goes before the engine it points to, and before the running count below, which
    // checks that destroying the window ended its yt-dlp runs.
    window_.reset();
    if (engine_) engine_->stop();
    engine_.reset();
    // No yt-dlp run outlives the window that started it.
    QCOMPARE(fakes_->running(), 0);
    fakes_.reset();
}

// Needs fakes_ and mp3_ to be set. The JSON goes through files that the script prints with cat, so
// it needs no shell quoting; only the file paths do.
void MainWindowYouTubeTest::setFake(const QByteArray& listingJson, const QByteArray& trackJson) {
    const QString dir = TestEnvironment::makeDir("fake-data");
    const QString listingFile = dir + "/listing.json", trackFile = dir + "/track.json";
    Fixtures::writeBytes(dir, "listing.json", listingJson);
    Fixtures::writeBytes(dir, "track.json", trackJson);
    FakeBehaviour b;
    // The first argument picks a JSON answer; anything else is a download. The loop keeps the
    // value after -o and, as the URL, the last argument. Cutting through the last "v=" leaves the
    // id: watch?v=t1 gives t1. In an output template yt-dlp writes a literal percent as %%, so the
    // script turns it back before using the folder. The exec lets sleep replace the shell, so
    // ending that one process leaves no child behind.
    b.script =
        "case \"$1\" in\n"
        "  --flat-playlist) cat " +
        shellQuoted(listingFile) +
        "; exit 0;;\n"
        "  -j) cat " +
        shellQuoted(trackFile) +
        "; exit 0;;\n"
        "esac\n"
        "out=; url=; prev=\n"
        "for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; url=\"$a\"; done\n"
        "dir=$(dirname \"$out\" | sed 's/%%/%/g')\n"
        "id=${url##*v=}\n"
        "case \"$id\" in\n"
        "  bad) echo 'ERROR: Video unavailable' >&2; exit 1;;\n"
        "  nofile) exit 0;;\n"
        "  hang) exec sleep 3599;;\n"
        "esac\n"
        "f=\"$dir/Artist $id - Song $id.mp3\"\n"
        "cp " +
        shellQuoted(mp3_) +
        " \"$f\" || exit 1\n"
        "echo \"$f\"\n"
        "exit 0";
    fakes_->add("yt-dlp", b);
}

// Returns null when no such dialog is visible. The visibility test matters because a closed dialog
// can still be a child of the window, and the tests wait for this to turn null.
QDialog* MainWindowYouTubeTest::cacheDialog() const {
    for (QDialog* d : window_->findChildren<QDialog*>())
        if (d->windowTitle() == "Caching YouTube Playlist" && d->isVisible()) return d;
    return nullptr;
}

void MainWindowYouTubeTest::cacheFolderRule_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("folder");
    QTest::newRow("separators") << "a/b:c"
                                << "a_b_c";
    // Nine reserved characters give nine underscores: each is replaced on its own, and runs are
    // not merged.
    QTest::newRow("every reserved") << "<>:\"/\\|?*"
                                    << "_________";
    QTest::newRow("empty") << ""
                           << "Playlist";
    // Left as it is, this name would lead out of the cache root to its parent.
    QTest::newRow("parent") << ".."
                            << "__";
    QTest::newRow("itself") << "."
                            << "_";
    QTest::newRow("dots and spaces") << " . "
                                     << "___";
    // Dots and spaces at the end are replaced one by one, so the two after "Mix" become two
    // underscores.
    QTest::newRow("trailing") << "Mix. "
                              << "Mix__";
    // A percent sign stays in the folder name; doubling it is a matter for the download's output
    // template alone.
    QTest::newRow("percent") << "%d"
                             << "%d";
    // Control characters, DEL included, are dropped rather than replaced.
    QTest::newRow("line break") << "Top\n40\t\x7f"
                                << "Top40";
    // Nothing is left once the controls are dropped, so the name falls back as it does for an
    // empty title.
    QTest::newRow("only controls") << "\r\n"
                                   << "Playlist";
    // The limit is 200 bytes of UTF-8, not 200 characters. An x takes one byte, so 200 remain; in
    // the next row é takes two, so 100 characters fill the same 200 bytes.
    QTest::newRow("long") << QString(300, 'x') << QString(200, 'x');
    QTest::newRow("long wide") << QString(150, QChar(0x00e9)) << QString(100, QChar(0x00e9));
}

void MainWindowYouTubeTest::cacheFolderRule() {
    // Whatever the title holds, the folder is one name directly inside the
    // cache root.
    QFETCH(QString, title);
    QFETCH(QString, folder);
    const QString root = home_ + "/YouTubeCache";
    QCOMPARE(YouTubeCacheFolder::forTitle(root, title), root + "/" + folder);
}

void MainWindowYouTubeTest::savesCollections_data() {
    QTest::addColumn<QString>("url");
    // Chooses which of the browser's two signals carries the URL; the result must be the same for
    // both.
    QTest::addColumn<bool>("channelSignal");
    QTest::newRow("list=") << kPlaylistUrl << false;
    QTest::newRow("/channel/") << "https://www.youtube.com/channel/UC123" << true;
    QTest::newRow("/@") << "https://www.youtube.com/@someone/videos" << true;
}

void MainWindowYouTubeTest::savesCollections() {
    QFETCH(QString, url);
    QFETCH(bool, channelSignal);
    if (channelSignal)
        emit browser_->youtubeChannelRequested(url);
    else
        emit browser_->youtubePlaylistRequested(url);
    QVERIFY2(waitUntil([&] { return sawMessage("Saved playlist: \"Title\" (3 tracks)"); }, 10000),
             qPrintable(messages_.join('\n')));
    QVERIFY(sawMessage("Fetching playlist from YouTube Music..."));
    const StreamFavorite saved = library_->streamFavoriteByUrl(url.toStdString());
    QVERIFY(saved.id > 0);
    QCOMPARE(saved.name, std::string("Title (3 tracks)"));
    QCOMPARE(saved.genre, std::string("YouTube-Playlist"));
    // The "--" ends yt-dlp's options, so the URL after it can't be read as one.
    QCOMPARE(fakes_->calls("yt-dlp").last(), QStringList({"--flat-playlist", "-J", "--", url}));
    // The browser's saved entries follow.
    bool listed = false;
    // The browser may hold more than one tree, so all are searched at every depth for the exact
    // saved name.
    for (QTreeWidget* tree : browser_->findChildren<QTreeWidget*>())
        for (QTreeWidgetItem* item : tree->findItems("Title (3 tracks)", Qt::MatchRecursive | Qt::MatchExactly))
            listed = listed || item;
    QVERIFY(listed);

    // Saved again: the favourite stays as it was, the message still shows.
    library_->updateStreamFavorite(saved.id, [&] {
        StreamFavorite renamed = saved;
        renamed.name = "Mine";
        return renamed;
    }());
    // The second run shows the same text as the first. Without this the wait below would succeed
    // at once, before the second listing had arrived.
    messages_.clear();
    window_->openYouTubeCollection(url);
    QVERIFY(waitUntil([&] { return sawMessage("Saved playlist: \"Title\" (3 tracks)"); }, 10000));
    QCOMPARE(library_->streamFavoriteByUrl(url.toStdString()).name, std::string("Mine"));
}

void MainWindowYouTubeTest::emptyListing() {
    // Both roads, saving and caching, get this listing in turn; they report the same error under
    // different prefixes, and neither may store a favourite.
    setFake(listing("Title", {}));
    window_->openYouTubeCollection(kPlaylistUrl);
    QVERIFY(
        waitUntil([&] { return sawMessage("YouTube Music error: Playlist is empty or could not be parsed"); }, 10000));
    emit browser_->youtubePlaylistCacheRequested(kPlaylistUrl);
    QVERIFY(waitUntil([&] { return sawMessage("Playlist error: Playlist is empty or could not be parsed"); }, 10000));
    QVERIFY(!cacheDialog());
    QVERIFY(library_->streamFavorites().empty());
}

void MainWindowYouTubeTest::playsAWatchUrl() {
    QFile file(mp3_);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray body = file.readAll();
    LoopbackServer server(LoopbackServer::httpResponse(
        200, {{"Content-Type", "audio/mpeg"}, {"Content-Length", QByteArray::number(body.size())}}, body));
    // Only the -j answer matters here, so the listing is an empty object. The track's url points
    // at the loopback server, and a vcodec of "none" marks the format as audio without video.
    setFake("{}", "{\"id\":\"t1\",\"url\":\"" + server.url("/audio.mp3").toUtf8() +
                      "\",\"title\":\"Song\",\"artist\":\"Band\",\"vcodec\":\"none\"}");
    CapturedSound sound;
    window_->openYouTubeCollection("https://www.youtube.com/watch?v=t1");
    QVERIFY2(waitUntil([&] { return sawMessage("Playing: Band — Song"); }, 10000), qPrintable(messages_.join('\n')));
    QCOMPARE(engine_->streamUrl(), server.url("/audio.mp3"));
    QVERIFY(waitUntil([&] { return sound.poll() > 44100 / 2; }, 15000));
    engine_->stop();

    // A failure says so and plays nothing new.
    FakeBehaviour failing;
    failing.err = "ERROR: [youtube] t2: Video unavailable\n";
    failing.exitCode = 1;
    fakes_->add("yt-dlp", failing);
    // The short link form must reach yt-dlp too. The fake now fails, and its error text has to
    // show up in the status bar.
    window_->openYouTubeCollection("https://youtu.be/t2");
    QVERIFY(waitUntil([&] { return message().startsWith("YouTube Music error: "); }, 10000));
    QVERIFY2(message().contains("Video unavailable"), qPrintable(message()));
}

void MainWindowYouTubeTest::cacheAndPlay() {
    // A track in the playlist already and one in the library for AutoDJ.
    AudioSpec earlier;
    earlier.fileName = "earlier.mp3";
    earlier.frequency = 0;
    const QString before = Fixtures::generate(TestEnvironment::makeDir("before"), earlier);
    auto* playlist = window_->findChild<PlaylistModel*>();
    TrackRecord row;
    row.file_path = before.toStdString();
    row.title = "Earlier";
    // This takes row 0, so the checks below can tell the first cached track from the playlist's
    // first row.
    playlist->appendTrack(row);
    TrackTags tags;
    tags.file_path = before.toStdString();
    tags.title = "Library Track";
    QVERIFY(library_->addTrack(tags) > 0);
    auto* autoDj = window_->findChild<AutoDjEngine*>();
    QSignalSpy autoDjSwitched(autoDj, &AutoDjEngine::enabledChanged);
    CapturedSound sound;
    // What plays and what AutoDJ says when the caching ends (the fast test
    // device may run AutoDJ's one library track out later).
    QString playingWhenCached;
    bool onWhenCached = false, checkedWhenCached = false;
    // Runs while the message is being emitted, so it notes the state at that very moment and not
    // whenever the waiting test next looks.
    connect(window_->statusBar(), &QStatusBar::messageChanged, this, [&](const QString& m) {
        if (!m.startsWith("Cached ")) return;
        playingWhenCached = engine_->currentPath();
        onWhenCached = autoDj->isEnabled();
        checkedWhenCached = window_->findChild<QToolButton*>("AutoDjBtn")->isChecked();
    });

    emit browser_->youtubePlaylistCacheRequested(kPlaylistUrl);
    QVERIFY(waitUntil([&] { return cacheDialog() != nullptr; }, 10000));
    QDialog* dialog = cacheDialog();
    auto* bar = dialog->findChild<QProgressBar*>();
    QCOMPARE(bar->format(), QString("%v / %m tracks"));
    QCOMPARE(bar->maximum(), 3);
    QVERIFY2(waitUntil([&] { return sawMessage("Cached 3 tracks — AutoDJ enabled"); }, 20000),
             qPrintable(messages_.join('\n')));

    // One download after the other, in the playlist's order, into its folder.
    const QList<QStringList> calls = fakes_->calls("yt-dlp");
    // One listing and three downloads. The listing is calls[0], so the loop below starts at 1.
    QCOMPARE(calls.size(), 4);
    for (int i = 1; i <= 3; ++i) QCOMPARE(calls[i].last(), QString("https://www.youtube.com/watch?v=t%1").arg(i));
    const QString folder = home_ + "/YouTubeCache/Title";
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);

    // Queued in name order, named from the file names, after what was there.
    QCOMPARE(playlist->rowCount(), 4);
    // Row 0 is the earlier track, so cached track i sits in row i.
    for (int i = 1; i <= 3; ++i) {
        const TrackRecord cached = playlist->trackAt(i);
        // The fake names its file "Artist t1 - Song t1.mp3"; the part before " - " becomes the
        // artist and the part after it the title.
        QCOMPARE(QString::fromStdString(cached.artist), QString("Artist t%1").arg(i));
        QCOMPARE(QString::fromStdString(cached.title), QString("Song t%1").arg(i));
        QVERIFY(cached.duration_ms > 1500);
    }
    // The first cached track plays, not the playlist's first row.
    QCOMPARE(playingWhenCached, folder + "/Artist t1 - Song t1.mp3");
    QVERIFY(waitUntil([&] { return sound.poll() > 44100; }, 15000));
    QVERIFY(!autoDjSwitched.isEmpty());
    // Only the first switch is checked, since AutoDJ may change again once its library track has
    // run out.
    QCOMPARE(autoDjSwitched.first().first().toBool(), true);
    QVERIFY(onWhenCached);
    QVERIFY(checkedWhenCached);
    // The dialog closes on its own shortly after.
    QVERIFY(waitUntil([&] { return !cacheDialog(); }, 4000));
}

// What Cache && Play wrote is what the saved playlist's view lists: both
// name the folder from the title the same way.
void MainWindowYouTubeTest::cachedPlaylistShowsInItsView_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("saved");
    // On disk the folder ends in an underscore instead of the dot, while the saved name keeps the
    // dot and adds the track count. The view must find the folder all the same.
    QTest::newRow("trailing dot") << "Greatest Hits Vol."
                                  << "Greatest Hits Vol. (2 tracks)";
    QTest::newRow("untitled") << ""
                              << "Playlist (2 tracks)";
    // QString::arg would replace these markers if the title were put into a text that is then
    // filled in further, so they must come through unchanged.
    QTest::newRow("placeholders") << "Top %1 hits %2"
                                  << "Top %1 hits %2 (2 tracks)";
}

void MainWindowYouTubeTest::cachedPlaylistShowsInItsView() {
    QFETCH(QString, title);
    QFETCH(QString, saved);
    setFake(listing(title, {{"t1", "One"}, {"t2", "Two"}}));
    window_->openYouTubeCollection(kPlaylistUrl);
    QVERIFY2(waitUntil([&] { return sawMessage(QString("Saved playlist: \"%1\" (2 tracks)").arg(title)); }, 10000),
             qPrintable(messages_.join('\n')));
    QCOMPARE(QString::fromStdString(library_->streamFavoriteByUrl(kPlaylistUrl.toStdString()).name), saved);
    emit browser_->youtubePlaylistCacheRequested(kPlaylistUrl);
    QVERIFY2(waitUntil([&] { return sawMessage("Cached 2 tracks — AutoDJ enabled"); }, 20000),
             qPrintable(messages_.join('\n')));

    QTreeWidgetItem* node = nullptr;
    for (QTreeWidget* tree : browser_->findChildren<QTreeWidget*>())
        for (QTreeWidgetItem* item : tree->findItems(saved, Qt::MatchRecursive | Qt::MatchExactly)) node = item;
    QVERIFY(node);
    // Calls the slot directly with the saved entry, as a click on it in the tree would.
    browser_->onNavItemClicked(node, 0);
    QListWidget* view = browser_->listPage();
    QVERIFY(view);
    QCOMPARE(view->count(), 2);
    // The item carries the file's path as user data, and the first item is the first file in name
    // order.
    QVERIFY(view->item(0)->data(Qt::UserRole).toString().endsWith("/Artist t1 - Song t1.mp3"));
}

void MainWindowYouTubeTest::failedDownloadsAreSkipped() {
    // A run that ends well without writing a file, then one that fails.
    setFake(listing("Gaps", {{"nofile", "One"}, {"t2", "Two"}, {"bad", "Three"}, {"t4", "Four"}}));
    emit browser_->youtubePlaylistCacheRequested(kPlaylistUrl);
    QVERIFY(waitUntil([&] { return cacheDialog() != nullptr; }, 10000));
    // A guarded pointer turns null if the dialog deletes its label, where a plain one would
    // dangle.
    QPointer<QLabel> status;
    // The status label has no name to look up, so it is found as the one that doesn't hold the
    // dialog's heading.
    for (QLabel* l : cacheDialog()->findChildren<QLabel*>())
        if (!l->text().startsWith("Caching playlist: ")) status = l;
    QVERIFY(status);
    QVERIFY(waitUntil(
        [&] { return status->text().startsWith("Skipped track 1: Download completed but file not found"); }, 10000));
    QVERIFY(waitUntil([&] { return status->text().startsWith("Skipped track 3: yt-dlp download failed"); }, 10000));
    QVERIFY2(status->text().contains("Video unavailable"), qPrintable(status->text()));
    // The next download follows half a second later.
    QElapsedTimer skipped;
    skipped.start();
    // The listing, nofile, t2 and bad make four calls, so the fifth is the download of t4.
    QVERIFY(waitUntil([&] { return fakes_->calls("yt-dlp").size() == 5; }, 5000));
    // The clock starts only when the test notices the skip, a little after it happened, so the
    // bound is 400 ms and not the full half second.
    QVERIFY2(skipped.elapsed() >= 400, qPrintable(QString::number(skipped.elapsed())));
    // The message counts the tracks that were cached, not the entries: four less two skipped.
    QVERIFY(waitUntil([&] { return sawMessage("Cached 2 tracks — AutoDJ enabled"); }, 10000));
    QCOMPARE(window_->findChild<PlaylistModel*>()->rowCount(), 2);
}

void MainWindowYouTubeTest::cancelMidway() {
    setFake(listing("Stuck", {{"t1", "One"}, {"hang", "Two"}, {"t3", "Three"}}));
    emit browser_->youtubePlaylistCacheRequested(kPlaylistUrl);
    // Three calls are the listing, t1 and hang; one still running means the hanging download is
    // under way and t1 is done.
    QVERIFY(waitUntil([&] { return fakes_->calls("yt-dlp").size() == 3 && fakes_->running() == 1; }, 10000));
    QDialog* dialog = cacheDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QProgressBar*>()->value(), 1);
    dialog->findChild<QPushButton*>()->click();
    // Checked without waiting: the click itself must show the message and end the yt-dlp run
    // before it returns.
    QCOMPARE(message(), QString("Playlist caching cancelled"));
    QCOMPARE(fakes_->running(), 0);
    QVERIFY(waitUntil([&] { return !cacheDialog(); }, 2000));
    // Nothing of the cancelled run follows.
    QTest::qWait(700);
    QCOMPARE(fakes_->calls("yt-dlp").size(), 3);
    QVERIFY(!window_->findChild<AutoDjEngine*>()->isEnabled());
    // Even t1, which was already downloaded, is not queued after a cancel.
    QCOMPARE(window_->findChild<PlaylistModel*>()->rowCount(), 0);
}

void MainWindowYouTubeTest::completeFolderSkipsTheDialog() {
    // Five audio files for three tracks: no download, and only the four
    // patterns of a complete folder are queued (not the WebM).
    const QString folder = home_ + "/YouTubeCache/Title";
    QVERIFY(QDir().mkpath(folder));
    for (const QString& name : {QString("a.mp3"), QString("b.m4a"), QString("c.ogg"), QString("d.opus")}) {
        AudioSpec spec;
        spec.fileName = name;
        spec.seconds = 0.5;
        // One spec serves all four formats, and 48 kHz is a rate that Opus supports.
        spec.sampleRate = 48000;
        QVERIFY(!Fixtures::generate(folder, spec).isEmpty());
    }
    // Counts towards the five cached tracks in the message but is not among the four queued.
    Fixtures::writeBytes(folder, "e.webm", "not audio");
    emit browser_->youtubePlaylistCacheRequested(kPlaylistUrl);
    QVERIFY2(waitUntil([&] { return sawMessage("Playlist already cached (5 tracks) — starting AutoDJ"); }, 10000),
             qPrintable(messages_.join('\n')));
    QVERIFY(!cacheDialog());
    // The listing is still fetched, as it gives the title and the track count that the folder is
    // compared with.
    QCOMPARE(fakes_->calls("yt-dlp").size(), 1);
    auto* playlist = window_->findChild<PlaylistModel*>();
    QCOMPARE(playlist->rowCount(), 4);
    QCOMPARE(playlist->filePathAt(0), folder + "/a.mp3");
    QCOMPARE(playlist->filePathAt(3), folder + "/d.opus");

    // AutoDJ already on stays on, its button untouched.
    TrackTags tags;
    tags.file_path = mp3_.toStdString();
    tags.title = "Library Track";
    QVERIFY(library_->addTrack(tags) > 0);
    auto* autoDj = window_->findChild<AutoDjEngine*>();
    // The slot toggles, so calling it while AutoDJ is on would switch it off.
    if (!autoDj->isEnabled()) window_->onToggleAutoDj();
    QVERIFY(autoDj->isEnabled());
    // Made after AutoDJ is on, so it records only a switch caused by queueCachedFolder.
    QSignalSpy autoDjSwitched(autoDj, &AutoDjEngine::enabledChanged);
    // The pattern matches only a.mp3 of the five files, and the return value is the number queued.
    QCOMPARE(window_->queueCachedFolder(folder, {"*.mp3"}), 1);
    QVERIFY(autoDjSwitched.isEmpty());
    QVERIFY(autoDj->isEnabled());
    QVERIFY(window_->findChild<QToolButton*>("AutoDjBtn")->isChecked());
}

void MainWindowYouTubeTest::badListings_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("hang");
    QTest::addColumn<QString>("error");
    QTest::newRow("not json") << QByteArray("<html>nope</html>") << false << "Playlist error: Playlist JSON";
    QTest::newRow("nothing") << QByteArray() << false << "Playlist error: ";
    QTest::newRow("hanging") << QByteArray() << true << "Playlist error: yt-dlp timed out";
}

void MainWindowYouTubeTest::badListings() {
    QFETCH(QByteArray, output);
    QFETCH(bool, hang);
    QFETCH(QString, error);
    window_->setYouTubeTimeLimits(giveUpMs(hang, 1000), 5000);
    fakes_->add("yt-dlp", hang ? FakeBehaviour::hanging() : FakeBehaviour::printing(output));
    emit browser_->youtubePlaylistCacheRequested(kPlaylistUrl);
    // Compares only the start of the message, since what follows the prefix can vary with the
    // failure.
    QVERIFY2(waitUntil([&] { return message().startsWith(error); }, 10000), qPrintable(messages_.join('\n')));
    QCOMPARE(fakes_->running(), 0);
    QVERIFY(!cacheDialog());
    // The window goes on: the next request is heard.
    window_->setYouTubeTimeLimits(kAnsweredLimitMs, kAnsweredLimitMs);
    setFake(listing("Title", {{"t1", "One"}}));
    window_->openYouTubeCollection(kPlaylistUrl);
    QVERIFY(waitUntil([&] { return sawMessage("Saved playlist: \"Title\" (1 track)"); }, 10000));
}

void MainWindowYouTubeTest::cacheFolderCannotBeMade() {
    // A file where the cache folder would go: every track is tried and
    // skipped, and the run still ends.
    Fixtures::writeBytes(home_, "YouTubeCache", "in the way");
    setFake(listing("..", {{"t1", "One"}, {"t2", "Two"}}));
    emit browser_->youtubePlaylistCacheRequested(kPlaylistUrl);
    QVERIFY2(waitUntil([&] { return sawMessage("Cached 0 tracks — AutoDJ enabled"); }, 10000),
             qPrintable(messages_.join('\n')));
    QCOMPARE(fakes_->calls("yt-dlp").size(), 1);  // the listing only
    // The file in the way must be neither deleted nor replaced by a folder.
    QVERIFY(QFileInfo(home_ + "/YouTubeCache").isFile());
    // A playlist titled ".." stays inside the cache folder.
    QFile::remove(home_ + "/YouTubeCache");
    emit browser_->youtubePlaylistCacheRequested(kPlaylistUrl);
    // No clearing is needed first: the earlier run said "0 tracks", so this text can only come
    // from the second.
    QVERIFY(waitUntil([&] { return sawMessage("Cached 2 tracks — AutoDJ enabled"); }, 15000));
    QCOMPARE(QDir(home_ + "/YouTubeCache/__").entryList(QDir::Files).size(), 2);
    // The home is the cache folder's parent, where the files would have landed had ".." been used
    // as it stands.
    QVERIFY(QDir(home_).entryList({"*.mp3"}, QDir::Files).isEmpty());
}

QLN_TEST_MAIN(MainWindowYouTubeTest)
#include "MainWindowYouTubeTest.moc"
