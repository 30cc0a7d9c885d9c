// The window's track intel panel, AI ticker and AI service on the real
// engine and test device, offscreen: the stored AI rows, the Ollama probe,
// library tracks, AutoDJ and a loopback Icecast stream through the panel and
// the ticker, a new queue from the panel, artist intel from the queue's
// menu, and bad input from every side.
#include <QAbstractButton>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QtTest>

#include <memory>

#include "MusicWebFixtures.h"
#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "intel/AiConfig.h"
#include "intel/AiService.h"
#include "intel/MusicWebConfig.h"
#include "intel/widgets/AiTickerWidget.h"
#include "intel/widgets/ArtistIntelDialog.h"
#include "intel/widgets/TrackIntelPanel.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/TrackTags.h"
#include "platform/CredentialStore.h"
#include "support/Fixtures.h"
#include "support/IcecastServer.h"
#include "support/IcyStreamScript.h"
#include "support/LoopbackServer.h"
#include "support/ModalDriver.h"
#include "support/ScriptedChatServer.h"
#include "support/ScriptedOllama.h"
#include "support/ScriptedPrompts.h"
#include "support/ScriptedWebServer.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"
#include "ui/MainWindow.h"
#include "ui/PreferencesDialog.h"
#include "ui/QueueListWidget.h"
#include "ui/StreamInfoPanel.h"
#include "ui/TransportBar.h"
#include "widgets/PanelTexts.h"

using namespace qln;
using namespace qln::test;

namespace {

const QString kMount = "/jazz";

using Rows = std::vector<std::pair<std::string, std::string>>;

const QString kPlaceholder = "Select a track\nfor broadcaster intel";

}  // namespace

class MainWindowIntelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void aiRows_data();
    void aiRows();
    void ollamaProbeAndPreferencesOk();
    void libraryTrack_data();
    void libraryTrack();
    void autoDjHandOverLooksUpOnce();
    void stationAndTitles();
    void repeatedStreamTitleIsOneSong();
    void newPlaylistWithTrack_data();
    void newPlaylistWithTrack();
    void queueArtistIntel_data();
    void queueArtistIntel();
    void badInput_data();
    void badInput();
    void closeWhileBriefingStreamsAndDialogOpen();

private:
    void openWindow(const Rows& rows = {});
    // A chat server the window's AI service talks to (Anthropic, configured).
    void answerWithChatServer();
    // A short generated tone stored in the library with these tags.
    int64_t addTone(const QString& title, const QString& artist, double seconds = 0.3);
    // Queues the track alone and plays it.
    void play(int64_t id);
    QString message() const { return window_->statusBar()->currentMessage(); }
    QStringList texts() const { return qln::test::texts(*panel_); }

    std::unique_ptr<IcecastServer> icecast_;
    std::unique_ptr<ScriptedWebServer> web_;
    std::unique_ptr<ScriptedChatServer> chat_;
    std::unique_ptr<PlayerEngine> engine_;
    std::unique_ptr<MainWindow> window_;
    MediaLibrary* library_ = nullptr;
    PlaylistModel* model_ = nullptr;
    TrackIntelPanel* panel_ = nullptr;
    AiTickerWidget* ticker_ = nullptr;
    AiService* service_ = nullptr;
    QString dir_;
};

void MainWindowIntelTest::initTestCase() {
    // Before any test points them elsewhere, the window tests' music
    // services go to a closed loopback port.
    const MusicWebConfig& c = MusicWebConfig::current();
    for (const QString& address : {c.musicBrainz, c.wikipedia, c.coverArtArchive, c.lyrics, c.itunes, c.deezer})
        QCOMPARE(address, QString("http://127.0.0.1:1"));
    QVERIFY(Fixtures::ffmpegAvailable());
    if (!IcecastServer::available()) return;
    icecast_ = std::make_unique<IcecastServer>();
    QVERIFY2(icecast_->start(), qPrintable(icecast_->error()));
    QVERIFY2(icecast_->addSource({kMount, IcecastServer::Codec::Mp3, 440, 320, "Jazz"}), qPrintable(icecast_->error()));
}

void MainWindowIntelTest::init() {
    dir_ = freshHome(currentTestName());
    web_ = std::make_unique<ScriptedWebServer>();
    pointMusicServicesAt(*web_);
}

void MainWindowIntelTest::cleanup() {
    window_.reset();
    if (engine_) engine_->stop();
    engine_.reset();
    pointMusicServicesNowhere();
    web_.reset();
    chat_.reset();
}

void MainWindowIntelTest::openWindow(const Rows& rows) {
    if (!rows.empty()) storeSettings(rows);
    engine_ = std::make_unique<PlayerEngine>();
    window_ = std::make_unique<MainWindow>(engine_.get());
    library_ = window_->findChild<MediaLibrary*>();
    model_ = window_->findChild<PlaylistModel*>();
    panel_ = window_->findChild<TrackIntelPanel*>();
    ticker_ = window_->findChild<AiTickerWidget*>();
    service_ = window_->findChild<AiService*>();
    QVERIFY(library_ && model_ && panel_ && ticker_ && service_);
}

void MainWindowIntelTest::answerWithChatServer() {
    chat_ = std::make_unique<ScriptedChatServer>(ChatWire::Anthropic);
    chat_->setConcurrent(true);
    service_->setServiceBaseUrls(chat_->baseUrl(), chat_->baseUrl());
}

int64_t MainWindowIntelTest::addTone(const QString& title, const QString& artist, double seconds) {
    AudioSpec spec;
    spec.fileName = title + ".wav";
    spec.seconds = seconds;
    spec.tags = {{"title", title}, {"artist", artist}};
    const QString path = Fixtures::generate(dir_, spec);
    if (path.isEmpty()) return 0;
    TrackTags tags;
    tags.file_path = path.toStdString();
    tags.title = title.toStdString();
    tags.artist = artist.toStdString();
    tags.album = "Loopback Sessions";
    tags.genre = "Test Tones";
    tags.year = 2024;
    tags.format = "wav";
    tags.sample_rate = 44100;
    tags.channels = 2;
    tags.duration_ms = qint64(seconds * 1000);
    return library_->addTrack(tags);
}

void MainWindowIntelTest::play(int64_t id) {
    model_->clear();
    window_->addDroppedTrackIdsToQueue(QByteArray::number(id));
    window_->onQueueDoubleClick(0);
}

// ---------------------------------------------------------------------------

void MainWindowIntelTest::aiRows_data() {
    QTest::addColumn<QStringList>("rows");  // key, value, key, value, ...
    QTest::addColumn<int>("backend");
    QTest::addColumn<QString>("anthropicKey");
    QTest::addColumn<bool>("complaint");  // "[MainWindow]" names ai/anthropic_key
    QTest::addColumn<QString>("persona");

    const QString secret = "sk-ant-stored-secret";
    const QString protectedKey = CredentialStore::encrypt(secret);
    const QString def = AiConfig().persona;
    const QString garbage = "DPAPI:" + QByteArray("not a blob of ours").toBase64();
    QTest::newRow("nothing stored") << QStringList() << 1 << "" << false << def;
    QTest::newRow("backend 7") << QStringList{"ai/backend", "7"} << 4 << "" << false << def;
    QTest::newRow("backend -3") << QStringList{"ai/backend", "-3"} << 0 << "" << false << def;
    QTest::newRow("backend abc") << QStringList{"ai/backend", "abc"} << 0 << "" << false << def;
    QTest::newRow("backend empty") << QStringList{"ai/backend", ""} << 0 << "" << false << def;
    QTest::newRow("backend 12abc") << QStringList{"ai/backend", "12abc"} << 4 << "" << false << def;
    QTest::newRow("backend 1e99") << QStringList{"ai/backend", "1e99"} << 1 << "" << false << def;
    QTest::newRow("backend 100 KB of digits")
        << QStringList{"ai/backend", QString(100 * 1024, '9')} << 4 << "" << false << def;
    QTest::newRow("protected key") << QStringList{"ai/backend", "2", "ai/anthropic_key", protectedKey} << 2 << secret
                                   << false << def;
    QTest::newRow("plain key") << QStringList{"ai/anthropic_key", "sk-plain"} << 1 << "sk-plain" << false << def;
    QTest::newRow("undecryptable key") << QStringList{"ai/backend", "2", "ai/anthropic_key", garbage} << 2 << "" << true
                                       << def;
    QTest::newRow("bare prefix") << QStringList{"ai/anthropic_key", "DPAPI:"} << 1 << "" << false << def;
    QTest::newRow("100 KB garbage key") << QStringList{"ai/anthropic_key", "DPAPI:" + QString(100 * 1024, 'Z')} << 1
                                        << "" << true << def;
    QTest::newRow("own persona") << QStringList{"ai/persona", "You are Rita."} << 1 << "" << false << "You are Rita.";
}

void MainWindowIntelTest::aiRows() {
    QFETCH(QStringList, rows);
    QFETCH(int, backend);
    QFETCH(QString, anthropicKey);
    QFETCH(bool, complaint);
    QFETCH(QString, persona);
    Rows stored;
    for (int i = 0; i + 1 < rows.size(); i += 2) stored.push_back({rows[i].toStdString(), rows[i + 1].toStdString()});
    // The Ollama probe of back-end 1 goes to a closed loopback port.
    stored.push_back({"ai/ollama_url", "http://127.0.0.1:1"});
    StderrCapture err;
    openWindow(stored);
    const QString log = err.text();

    const AiConfig& c = service_->config();
    QCOMPARE(c.backend, backend);
    QCOMPARE(c.anthropicKey, anthropicKey);
    QCOMPARE(c.persona, persona);
    QCOMPARE(c.openaiModel, QString("gpt-4.1-nano"));
    QCOMPARE(c.anthropicModel, QString("claude-haiku-4-5-20251001"));
    QCOMPARE(c.ollamaModel, QString("llama3.1:8b"));
    QCOMPARE(log.contains("[MainWindow] Cannot unprotect the stored ai/anthropic_key"), complaint);
    // Neither a stored value nor a key in clear reaches the log.
    for (int i = 1; i < rows.size(); i += 2)
        if (rows[i - 1].endsWith("_key") && rows[i].size() > 18) QVERIFY(!log.contains(rows[i].mid(6, 12)));
    QVERIFY(!log.contains("sk-ant-stored-secret"));
    QVERIFY(!log.contains("sk-plain"));
}

void MainWindowIntelTest::ollamaProbeAndPreferencesOk() {
    ScriptedOllama first, second;
    first.setReply({200, ScriptedOllama::modelList({"llama3.1:8b"})});
    second.setReply({200, ScriptedOllama::modelList({"llama3.1:8b"})});
    openWindow({{"ai/backend", "1"}, {"ai/ollama_url", first.url().toStdString()}});
    QVERIFY(waitUntil([&] { return first.requestCount() == 1; }));
    QVERIFY(first.requestHeads().first().startsWith("GET /api/tags "));
    QVERIFY(waitUntil([&] { return service_->isConfigured(); }));

    // The user points the preferences at another server and presses OK.
    library_->setSetting("ai/ollama_url", second.url().toStdString());
    QVERIFY(QMetaObject::invokeMethod(window_.get(), "onPreferences"));
    auto* preferences = window_->findChild<PreferencesDialog*>();
    QVERIFY(preferences);
    preferences->accept();
    QCOMPARE(service_->config().ollamaUrl, second.url());
    QVERIFY(waitUntil([&] { return second.requestCount() == 1; }));
    QCOMPARE(first.requestCount(), 1);
}

void MainWindowIntelTest::libraryTrack_data() {
    QTest::addColumn<bool>("ai");
    QTest::newRow("without AI") << false;
    QTest::newRow("AI back-end answering") << true;
}

void MainWindowIntelTest::libraryTrack() {
    QFETCH(bool, ai);
    web_->setReply("/wiki/w/api.php",
                   ScriptedWebServer::json(R"({"query":{"pages":{"1":{"extract":"A loop band."}}}})"));
    web_->setReply("/lyrics/v1/Loop%20Band/Sine%20Song", ScriptedWebServer::json(R"({"lyrics":"La la la"})"));
    openWindow(ai ? Rows{{"ai/backend", "2"}, {"ai/anthropic_key", "sk-test"}} : Rows{{"ai/backend", "0"}});
    if (ai) answerWithChatServer();
    const int64_t id = addTone("Sine Song", "Loop Band");
    QVERIFY(id > 0);
    play(id);

    // Track mode from the library record, then the look-ups from the
    // scripted servers, and nothing asked anywhere else.
    QCOMPARE(texts().mid(0, 6), (QStringList{"[TRACK INFO]", "Sine Song", "Loop Band", "Loopback Sessions (2024)",
                                             "Test Tones", "wav · 44.1 kHz · Stereo · 0:00"}));
    QVERIFY2(waitUntil([&] { return texts().contains("La la la") && texts().contains("A loop band."); }),
             qPrintable(texts().join('|')));
    QCOMPARE(web_->requestsUnder("/lyrics/v1/").size(), 1);
    QCOMPARE(web_->requestsUnder("/mb/ws/2/recording/").size(), 1);

    if (!ai) {
        QVERIFY(!texts().contains("[AI DJ CUE CARD]"));
        QCOMPARE(ticker_->text(), QString("  ♪  Sine Song  —  Loop Band  ♪  "));
        return;
    }
    // The cue card streams in; the ticker asks its four segments one after
    // the other, each after the last has ended.
    QVERIFY2(waitUntil([&] { return texts().contains("Hello, world"); }), qPrintable(texts().join('|')));
    QVERIFY(waitUntil([&] { return chat_->requestCount() == 5; }, 10000));
    QVERIFY(waitUntil([&] {
        int headers = 0;
        for (const TickerSegment& s : ticker_->tickerSegments()) headers += s.isHeader;
        return headers == 4 && ticker_->text().count("Hello, world") == 4;
    }));
    QTest::qWait(200);
    QCOMPARE(chat_->requestCount(), 5);
    QVERIFY(!ticker_->text().contains('\n'));
}

void MainWindowIntelTest::autoDjHandOverLooksUpOnce() {
    openWindow({{"ai/backend", "0"}});
    QVERIFY(addTone("First", "Alpha", 0.4) > 0);
    QVERIFY(addTone("Second", "Beta", 0.4) > 0);
    auto* autoDj = window_->findChild<AutoDjEngine*>();
    predictableAutoDj(autoDj);
    QStringList shown;
    connect(autoDj, &AutoDjEngine::nextTrackQueued, window_.get(), [&] { shown << texts().value(1); });
    window_->onToggleAutoDj();
    QVERIFY(waitUntil([&] { return shown.size() == 2; }, 20000));
    QCOMPARE(shown, (QStringList{"First", "Second"}));
    QTest::qWait(300);
    // One look-up per track, not one from the track change and another from
    // the hand-over.
    QCOMPARE(web_->requestsUnder("/lyrics/v1/Alpha/First").size(), 1);
    QCOMPARE(web_->requestsUnder("/lyrics/v1/Beta/Second").size(), 1);
}

void MainWindowIntelTest::stationAndTitles() {
    if (!icecast_) QSKIP("the icecast2 program is not installed");
    openWindow({{"ai/backend", "0"}});
    QVERIFY(icecast_->setTitle(kMount, "Loopback Band - First Song"));
    const QString url = icecast_->url(kMount);
    // Started as the window's stream roads start an audio stream: the engine
    // loads it and the transport bar goes live.
    engine_->loadStream(url);
    if (auto* transport = window_->findChild<TransportBar*>()) transport->setLive(true);
    QVERIFY2(waitUntil([&] { return texts().contains("<b>Loopback Band</b><br>First Song"); }, 15000),
             qPrintable(texts().join('|')));
    const QStringList station = texts();
    QCOMPARE(station.mid(0, 4), (QStringList{"[ON AIR — RADIO STATION]", "Loopback jazz", "Jazz", url}));
    QVERIFY(station.contains("[NOW PLAYING: LOOPBACK BAND]"));
    // The ticker names the station and the artist alone.
    QCOMPARE(ticker_->text(), QString("  ★  Loopback jazz  —  NOW PLAYING: Loopback Band  ★  "));

    // A station page in the headers gives the website button (http only).
    IcyHeaders headers = *engine_->currentStreamHeaders();
    headers.url = "https://loopback.example/";
    window_->onStreamHeadersReceived(headers, false);
    QVERIFY(findButton(*panel_, "\U0001F310  Open Station Website"));
    headers.url = "ftp://loopback.example/";
    window_->onStreamHeadersReceived(headers, false);
    QVERIFY(!findButton(*panel_, "\U0001F310  Open Station Website"));

    // A hostile title: plain text in the panel, one line in the ticker.
    QString hostile = "<img src=x onerror=alert(1)>\x01\x1b[31m\r\nEvil - ";
    while (hostile.size() < 4096) hostile += "<b>bold</b>\t\n";
    window_->onStreamMetadataChanged(hostile, QString());
    for (QLabel* label : panel_->findChildren<QLabel*>())
        if (label->textFormat() != Qt::PlainText) QVERIFY(!label->text().contains("<img"));
    QVERIFY(!ticker_->text().contains('\n') && !ticker_->text().contains('\r'));
    QVERIFY(!ticker_->text().contains(QChar(0x1b)));

    // Stop clears the panel and resets the ticker.
    engine_->stop();
    QVERIFY(waitUntil([&] { return texts() == QStringList{kPlaceholder}; }));
    QVERIFY(ticker_->text().isEmpty());

    // So does an error.
    window_->onStreamHeadersReceived(headers, false);
    QVERIFY(texts().value(0) == "[ON AIR — RADIO STATION]");
    window_->onStreamStateChanged(StreamState::Error);
    QCOMPARE(texts(), QStringList{kPlaceholder});
    QVERIFY(ticker_->text().isEmpty());
}

// Many stations send the title again in every metadata block. Each song
// reaches the window once: one title, one card in the feed, one song
// briefing, one new ticker line.
void MainWindowIntelTest::repeatedStreamTitleIsOneSong() {
    openWindow({{"ai/backend", "2"}, {"ai/anthropic_key", "sk-test"}});
    answerWithChatServer();
    IcyStreamScript::Stream stream;
    // Below the prebuffer, so that no output starts: the titles come at once.
    stream.audio = IcyStreamScript::mp3Tone(3).left(24000);
    QVERIFY(!stream.audio.isEmpty());
    stream.metaint = 2000;
    for (int i = 0; i < 12; ++i)
        stream.metaBlocks << IcyStreamScript::metaBlock(i < 5 ? "StreamTitle='Band - First';"
                                                              : "StreamTitle='Band - Second';");
    // Sent as a station sends it, a block of audio and its title at a time,
    // so that every request the window makes leaves before the next title.
    LoopbackServer server([&stream](LoopbackConnection& c) {
        if (c.readHead().isEmpty() || !c.write(IcyStreamScript::head(stream))) return;
        const QByteArray body = IcyStreamScript::body(stream);
        for (qsizetype at = 0; at < body.size(); at += stream.metaint) {
            if (!c.write(body.mid(at, stream.metaint))) return;
            QThread::msleep(100);
        }
        c.waitForPeerClose(20000);
    });
    // The engine lets go of the server before it closes, whatever the outcome.
    const auto stopAtExit = qScopeGuard([this] { engine_->stop(); });
    auto* feed = window_->findChild<StreamInfoPanel*>();
    QVERIFY(feed);
    QSignalSpy titles(engine_.get(), &PlayerEngine::streamMetadataChanged);
    QSignalSpy progress(engine_.get(), &PlayerEngine::bufferingProgress);

    engine_->loadStream(server.url("/live"));
    const int cards = feed->cards();
    // Every block read: the progress counts all 24,000 audio bytes.
    QVERIFY(waitUntil([&] { return !progress.isEmpty() && progress.last().at(0).toFloat() >= 24000.0f / 32768.0f; },
                      10000));
    QTest::qWait(300);
    QCOMPARE(titles.count(), 2);
    QCOMPARE(titles.at(0).at(0).toString(), QString("Band - First"));
    QCOMPARE(titles.at(1).at(0).toString(), QString("Band - Second"));
    QCOMPARE(feed->cards(), cards + 3);  // the station's, then one per song

    const auto asked = [&](const QString& text) {
        int n = 0;
        for (const ScriptedChatServer::Request& r : chat_->requests()) {
            const QJsonArray messages = r.json().value("messages").toArray();
            n += messages.last().toObject().value("content").toString().contains(text);
        }
        return n;
    };
    QVERIFY(waitUntil([&] { return asked("the song \"Second\"") == 1; }));
    QTest::qWait(300);
    QCOMPARE(asked("the song \"First\""), 1);
    QCOMPARE(asked("the song \"Second\""), 1);
    // The ticker starts its station line for the station, then once per song.
    QVERIFY(asked("on-air intro") <= 3);
}

void MainWindowIntelTest::newPlaylistWithTrack_data() {
    QTest::addColumn<QVariant>("answer");  // a name, or invalid for cancel
    QTest::addColumn<bool>("inLibrary");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("named") << QVariant("  Morning Show ") << true << true;
    QTest::newRow("blank name") << QVariant("   ") << true << false;
    QTest::newRow("cancelled") << QVariant() << true << false;
    QTest::newRow("file outside the library") << QVariant("Morning Show") << false << false;
}

void MainWindowIntelTest::newPlaylistWithTrack() {
    QFETCH(QVariant, answer);
    QFETCH(bool, inLibrary);
    QFETCH(bool, replaced);
    openWindow({{"ai/backend", "0"}});
    const int64_t a = addTone("Kept A", "X");
    const int64_t b = addTone("Kept B", "X");
    const int64_t song = addTone("Panel Song", "Y");
    window_->addDroppedTrackIdsToQueue(QByteArray::number(a) + "\n" + QByteArray::number(b));
    // The panel in track mode for the song, as after a track change.
    panel_->setTrack("Panel Song", "Y", "", "", 0, 0, 0, 0, "", 0, inLibrary ? song : 0);
    QTabWidget* tabs = nullptr;
    for (QTabWidget* t : window_->findChildren<QTabWidget*>())
        for (int i = 0; i < t->count(); ++i)
            if (t->tabText(i) == "Playlist") tabs = t;
    QVERIFY(tabs);
    tabs->setCurrentIndex(0);
    const int tabBefore = tabs->currentIndex();

    ScriptedPrompts prompts;
    if (answer.isValid())
        prompts.answer(answer);
    else
        prompts.cancel();
    findButton(*panel_, "New Playlist")->click();

    if (replaced) {
        QCOMPARE(prompts.calls().size(), 1);
        QCOMPARE(prompts.calls().first().title, QString("New Playlist"));
        QCOMPARE(prompts.calls().first().text, QString("Playlist name:"));
        QCOMPARE(model_->rowCount(), 1);
        QCOMPARE(model_->trackIdAt(0), song);
        QCOMPARE(tabs->tabText(tabs->currentIndex()), QString("Playlist"));
        QCOMPARE(message(), QString("New playlist \"Morning Show\" — add more tracks from the Library tab"));
        return;
    }
    QCOMPARE(model_->rowCount(), 2);
    QCOMPARE(tabs->currentIndex(), tabBefore);
    if (!inLibrary) {
        QVERIFY(prompts.calls().isEmpty());
        QCOMPARE(message(), QString("Track not in library — add it first"));
    }
}

void MainWindowIntelTest::queueArtistIntel_data() {
    QTest::addColumn<QString>("artist");
    QTest::addColumn<int>("saved");
    QTest::addColumn<bool>("libraryOpen");
    QTest::addColumn<bool>("aiConfigured");
    QTest::addColumn<QString>("entry");        // the entry chosen ("" for none)
    QTest::addColumn<QStringList>("offered");  // the artist-intel entries offered
    QTest::addColumn<QString>("outcome");      // the dialog's title, or the status text

    const QString view = "View Artist Intel...", generate = "Generate AI Artist Intel...";
    QTest::newRow("no artist") << "" << 0 << true << true << "" << QStringList() << "";
    QTest::newRow("no saved report, AI") << "Alpha" << 0 << true << true << generate << QStringList{generate}
                                         << "Generating Artist Intel — Alpha";
    QTest::newRow("no saved report, no AI")
        << "Alpha" << 0 << true << false << generate << QStringList{generate} << "Configure AI in Preferences first";
    QTest::newRow("one saved, view") << "Alpha" << 1 << true << false << view << QStringList{view, generate}
                                     << "Artist Intel — Alpha";
    QTest::newRow("three saved") << "Alpha" << 3 << true << true << view << QStringList{view} << "Artist Intel — Alpha";
    QTest::newRow("no library, AI") << "Alpha" << 0 << false << true << generate << QStringList{generate}
                                    << "Generating Artist Intel — Alpha";
}

void MainWindowIntelTest::queueArtistIntel() {
    QFETCH(QString, artist);
    QFETCH(int, saved);
    QFETCH(bool, libraryOpen);
    QFETCH(bool, aiConfigured);
    QFETCH(QString, entry);
    QFETCH(QStringList, offered);
    QFETCH(QString, outcome);
    if (!libraryOpen) {
        // Not a database: the window comes up without its library.
        QFile file(dir_ + "/library.db");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    openWindow(libraryOpen ? Rows{{"ai/backend", aiConfigured ? "2" : "0"}, {"ai/anthropic_key", "sk-test"}} : Rows{});
    if (!libraryOpen && aiConfigured) {
        AiConfig c;
        c.backend = 2;
        c.anthropicKey = "sk-test";
        service_->setConfig(c);
    }
    answerWithChatServer();
    QCOMPARE(service_->isConfigured(), aiConfigured);
    TrackRecord track;
    track.id = libraryOpen ? addTone("Song", artist) : 0;
    track.file_path = (dir_ + "/Song.wav").toStdString();
    track.title = "Song";
    track.artist = artist.toStdString();
    model_->appendTrack(track);
    for (int v = 1; v <= saved; ++v) {
        ArtistIntelProfile profile;
        profile.artist_name = artist.toStdString();
        profile.profile_text = "Report " + std::to_string(v);
        profile.version = v;
        QVERIFY(library_->saveArtistIntel(profile) > 0);
    }
    window_->findChild<QueueListWidget*>()->setCurrentRow(0);
    ModalDriver driver(entry.isEmpty() ? QString("-none-") : entry);
    window_->showQueueContextMenu(QPoint(1, 1));
    QVERIFY(driver.done());
    const QStringList all = driver.offered();
    QStringList intel = all.filter("Artist Intel...");
    QCOMPARE(intel, offered);
    // After the reveal entry and the tag edits.
    if (!offered.isEmpty()) QCOMPARE(all.at(all.indexOf("Edit Tags...") + 1), offered.first());
    if (entry.isEmpty()) return;
    const QList<ArtistIntelDialog*> dialogs = window_->findChildren<ArtistIntelDialog*>();
    if (outcome.contains("Artist Intel")) {
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first()->windowTitle(), outcome);
        QVERIFY(dialogs.first()->isVisible());
        QVERIFY(!dialogs.first()->isModal());
        QVERIFY(dialogs.first()->testAttribute(Qt::WA_DeleteOnClose));
        QPointer<ArtistIntelDialog> dialog = dialogs.first();
        dialog->close();
        QVERIFY(waitUntil([&] { return dialog.isNull(); }));
    } else {
        QVERIFY(dialogs.isEmpty());
        QCOMPARE(message(), outcome);
    }
}

void MainWindowIntelTest::badInput_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("Ollama address of another scheme") << "scheme";
    QTest::newRow("AI server that never answers") << "silent";
    QTest::newRow("50 track changes in a row") << "fifty";
}

void MainWindowIntelTest::badInput() {
    QFETCH(QString, fault);
    if (fault == "scheme") {
        ScriptedOllama ollama;
        QString address = ollama.url();
        address.replace("http://", "ftp://");
        openWindow({{"ai/backend", "1"}, {"ai/ollama_url", address.toStdString()}});
        QTest::qWait(300);
        QCOMPARE(ollama.requestCount(), 0);
        QVERIFY(!service_->isConfigured());
    } else if (fault == "silent") {
        openWindow({{"ai/backend", "2"}, {"ai/anthropic_key", "sk-test"}});
        answerWithChatServer();
        ScriptedChatServer::Reply silent;
        silent.silent = true;
        chat_->setChatReply(silent);
        // Long enough that a busy GUI thread (a track change on a loaded
        // machine) is not taken for a silent server.
        service_->setInactivityLimits(1500, 1500);
        QSignalSpy errors(service_, &AiService::requestError);
        play(addTone("Quiet", "Nobody"));
        // The time limit ends what the server never answers.
        QVERIFY(waitUntil([&] { return errors.size() >= 1; }, 15000));
        // The next track works once the server answers again.
        service_->setInactivityLimits(kAnsweredLimitMs, kAnsweredLimitMs);
        chat_->setChatReply(ScriptedChatServer::streamed(ChatWire::Anthropic, {"Back", " again"}));
        play(addTone("Loud", "Somebody"));
        QVERIFY2(waitUntil([&] { return texts().contains("Back again"); }, 15000), qPrintable(texts().join('|')));
    } else {
        openWindow({{"ai/backend", "2"}, {"ai/anthropic_key", "sk-test"}});
        answerWithChatServer();
        // Answers that never end: every request stays open until cancelled.
        chat_->setChatReply(ScriptedChatServer::heldOpen(ChatWire::Anthropic, {"Still"}));
        const int64_t a = addTone("Ping", "A", 2.0);
        const int64_t b = addTone("Pong", "B", 2.0);
        for (int i = 0; i < 50; ++i) play(i % 2 ? b : a);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(300);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The panel's cue card and the ticker's segment of the last track.
        int open = 0;
        for (QNetworkReply* reply : service_->findChildren<QNetworkReply*>()) open += reply->isRunning();
        QVERIFY2(open <= 2, qPrintable(QString::number(open)));
        QCOMPARE(texts().value(1), QString("Pong"));
    }
    // The window stays usable.
    window_->onTrackChanged("After", "All");
    QVERIFY(window_->windowTitle().startsWith("After"));
}

void MainWindowIntelTest::closeWhileBriefingStreamsAndDialogOpen() {
    openWindow({{"ai/backend", "2"}, {"ai/anthropic_key", "sk-test"}});
    answerWithChatServer();
    chat_->setChatReply(ScriptedChatServer::heldOpen(ChatWire::Anthropic, {"Stream", "ing"}));
    play(addTone("Long", "Artist", 2.0));
    QVERIFY(waitUntil([&] { return texts().join('|').contains("Streaming"); }));
    window_->findChild<QueueListWidget*>()->setCurrentRow(0);
    ModalDriver driver(QString("Generate AI Artist Intel..."));
    window_->showQueueContextMenu(QPoint(1, 1));
    QVERIFY(driver.done());
    QVERIFY(window_->findChild<ArtistIntelDialog*>());
    QVERIFY(window_->close());
    window_.reset();
    QTest::qWait(100);
}

QLN_TEST_MAIN(MainWindowIntelTest)
#include "MainWindowIntelTest.moc"
