// TrackIntelPanel offscreen: its sections after each operation, its buttons'
// signals, look-up results against pending texts, the AI briefings' prompts,
// ids and token routing with scripted servers, and hostile or oversized text.
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QtTest>

#include <memory>

#include "AiSignalLog.h"
#include "MusicWebFixtures.h"
#include "PanelTexts.h"
#include "intel/AiBackend.h"
#include "intel/AiService.h"
#include "intel/widgets/AiTickerWidget.h"
#include "intel/widgets/TrackIntelPanel.h"
#include "support/ScriptedChatServer.h"
#include "support/ScriptedWebServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// A track known by title and artist alone: the empty strings and zeros stand for unknown values,
// which get no row in the panel.
void setPlainTrack(TrackIntelPanel& panel, const QString& title, const QString& artist, qint64 id = 7) {
    panel.setTrack(title, artist, QString(), QString(), 0, 0, 0, 0, QString(), 0, id);
}

// The user prompt of each chat request the server received.
QStringList userPrompts(const ScriptedChatServer& chat) {
    // The user's text is the last message of a request, after the persona, which the briefings
    // test finds in the first one. Prompts come in the order the server received the requests,
    // which need not be the order of their ids.
    QStringList out;
    for (const auto& r : chat.requests()) {
        const QJsonArray messages = r.json().value("messages").toArray();
        out << messages.last().toObject().value("content").toString();
    }
    return out;
}

}  // namespace

// Each test drives a panel through its setters and slots and reads it back with texts(), often by
// position in that list, so a row or section added to the panel shifts the indexes used here.
// Look-ups go to web_, while chat requests go to a ScriptedChatServer local to the test that needs
// one.
class TrackIntelPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedWebServer> web_;

private slots:
    // QtTest runs this before each test function and each data row, so request counts start from
    // zero and replies scripted by one test do not reach the next. The services must point at the
    // new server before a panel starts a look-up.
    void init() {
        web_ = std::make_unique<ScriptedWebServer>();
        pointMusicServicesAt(*web_);
    }
    // Runs after the test function has returned, when its local panel is already destroyed, so the
    // server outlives the panel that sends it requests.
    void cleanup() { web_.reset(); }

    void audioLine_data() {
        QTest::addColumn<int>("kbps");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("line");
        // 185000 ms is 185 s, shown as 3:05, and 44100 Hz keeps its one decimal. The next row
        // shows that 48000 Hz has no ".0".
        QTest::newRow("mp3") << 320 << 44100 << 2 << qint64(185000) << "mp3"
                             << "mp3 · 320 kbps · 44.1 kHz · Stereo · 3:05";
        QTest::newRow("whole kilohertz, mono") << 0 << 48000 << 1 << qint64(0) << ""
                                               << "48 kHz · Mono";
        // Minutes do not roll over into hours: 3725000 ms is 3725 s, which is 62 minutes and 5
        // seconds. Channel counts other than 1 and 2 are shown as a number.
        QTest::newRow("surround, long") << 0 << 0 << 6 << qint64(3725000) << "flac"
                                        << "flac · 6ch · 62:05";
        // A zero or an empty format drops its part together with the separator, so with nothing
        // known the line is empty.
        QTest::newRow("nothing known") << 0 << 0 << 0 << qint64(0) << ""
                                       << "";
    }
    void audioLine() {
        QFETCH(int, kbps);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(qint64, ms);
        QFETCH(QString, format);
        QFETCH(QString, line);
        QCOMPARE(TrackIntelPanel::audioLine(kbps, rate, channels, ms, format), line);
    }

    void sections() {
        TrackIntelPanel panel;
        panel.clear();
        QCOMPARE(texts(panel), QStringList{"Select a track\nfor broadcaster intel"});

        // An empty title gets a placeholder, but an empty artist just loses its row. The three
        // look-up sections still appear with their pending texts, although no look-up starts.
        panel.setTrack("", "", "Album", "Jazz", 0, 0, 0, 0, "", 1999, 3);
        QCOMPARE(texts(panel),
                 (QStringList{"[TRACK INFO]", "(Unknown Title)", "Album (1999)", "Jazz", "<+ Playlist>",
                              "<New Playlist>", "[ARTIST & BROADCASTER INTEL]", "Looking up artist info...", "[LYRICS]",
                              "Searching for lyrics...", "[DISCOGRAPHY]", "Loading discography..."}));
        // The wait gives a request sent by mistake time to arrive; checked at once, the count
        // would be zero in any case.
        QTest::qWait(100);
        QCOMPARE(web_->requestCount(), 0);  // nothing to look up

        // The year is shown only beside an album. Here there is a year but no album, so the audio
        // line follows the artist directly.
        panel.setTrack("Song", "Artist", "", "", 320, 44100, 2, 185000, "mp3", 1999, 4);
        QCOMPARE(texts(panel).mid(0, 4),
                 (QStringList{"[TRACK INFO]", "Song", "Artist", "mp3 · 320 kbps · 44.1 kHz · Stereo · 3:05"}));
        // With the year 0 the album stands alone, without brackets.
        panel.setTrack("Song", "", "Album", "", 0, 0, 0, 0, "", 0, 4);
        QCOMPARE(texts(panel).mid(0, 3), (QStringList{"[TRACK INFO]", "Song", "Album"}));

        // The website's scheme is in upper case and the expected list has no website button, while
        // the lower-case address below gets one. The stream address fills the row under the name;
        // in the next call the genre stands there.
        panel.setStation("", "http://stream.example/live", "", "HTTP://CAPS.example/");
        QCOMPARE(texts(panel),
                 (QStringList{"[ON AIR — RADIO STATION]", "(Unknown Station)", "http://stream.example/live",
                              "[ABOUT THIS STATION]", "Researching station...", "[NOW PLAYING]",
                              "Waiting for stream metadata...", "Song intel will appear here..."}));
        panel.setStation("Radio", "", "Soul", "https://radio.example/");
        QCOMPARE(texts(panel).mid(0, 4),
                 (QStringList{"[ON AIR — RADIO STATION]", "Radio", "Soul", "<\U0001F310  Open Station Website>"}));
        // The playlist buttons belong to the track view and must be gone as soon as setStation
        // returns, before any deferred deletion has run.
        QVERIFY(!findButton(panel, "New Playlist"));
    }

    void streamTitles() {
        TrackIntelPanel panel;
        setPlainTrack(panel, "", "");
        panel.setStreamMetadata("Ignored - In track mode");
        QVERIFY(!texts(panel).join('|').contains("Ignored"));

        panel.setStation("Radio", "http://s.example/", "", "");
        // Positions 0 to 4 hold the station header, name, address, about header and about text, so
        // 5 is the now-playing header, 6 the title and 7 the song intel.
        const auto now = [&] { return texts(panel).mid(5, 2); };
        // Artist and title are split at " - ". The header shows the artist in upper case with its
        // raw characters, while the title label is rich text and so has both halves escaped.
        panel.setStreamMetadata("Ar<t>ist - Ti&tle");
        QCOMPARE(now(), (QStringList{"[NOW PLAYING: AR<T>IST]", "<b>Ar&lt;t&gt;ist</b><br>Ti&amp;tle"}));
        QCOMPARE(texts(panel).value(7), QString("Configure AI (Settings > AI) for song intel."));
        // Nothing stands before the separator, so the text is not split: the whole of it goes into
        // the header and the bold line, with no line break.
        panel.setStreamMetadata(" - Only title");
        QCOMPARE(now(), (QStringList{"[NOW PLAYING: - ONLY TITLE]", "<b> - Only title</b>"}));
        panel.setStreamMetadata("");
        QCOMPARE(now(), (QStringList{"[NOW PLAYING: ]", "—"}));
        panel.setStreamMetadata("A - B");
        panel.setStreamMetadata("A - B");  // the same title again: nothing
        QTest::qWait(200);
        // Exactly one lyrics request for the pair shows that the repeated title started no second
        // look-up. The wait before it leaves time for a second one to show up.
        QCOMPARE(web_->requestsUnder("/lyrics/v1/A/B").size(), 1);
    }

    void buttons() {
        TrackIntelPanel panel;
        QSignalSpy add(&panel, &TrackIntelPanel::addToPlaylistRequested);
        QSignalSpy create(&panel, &TrackIntelPanel::newPlaylistWithTrackRequested);
        QSignalSpy open(&panel, &TrackIntelPanel::openStationBrowserRequested);
        setPlainTrack(panel, "First", "A", 11);
        // The second track replaces the first before any button is clicked, so the signals must
        // carry id 12 and not 11.
        setPlainTrack(panel, "Second", "A", 12);
        findButton(panel, "+ Playlist")->click();
        findButton(panel, "New Playlist")->click();
        QCOMPARE(add.size(), 1);
        QCOMPARE(create.size(), 1);
        // The signal carries the track's id first and its title second.
        QCOMPARE(create.first().at(0).value<int64_t>(), int64_t(12));
        QCOMPARE(create.first().at(1).toString(), QString("Second"));
        panel.setStation("Radio", "", "", "https://radio.example/");
        findButton(panel, "\U0001F310  Open Station Website")->click();
        QCOMPARE(open.first().first().toString(), QString("https://radio.example/"));
    }

    // Results fill only what still waits; failures never replace a result.
    void lookupResults() {
        web_->setReply("/wiki/w/api.php",
                       ScriptedWebServer::json(R"({"query":{"pages":{"1":{"extract":"Bio <b>bold</b>"}}}})"));
        // The lyrics server answers with an error and the discography has no scripted reply, so
        // one of the three look-ups succeeds and two fail.
        web_->setReply("/lyrics/v1/Artist/Song", ScriptedWebServer::json(R"({"error":"none"})"));
        TrackIntelPanel panel;
        setPlainTrack(panel, "Song", "Artist");
        // Only the discography is awaited. The bio and the lyrics are read from the snapshot taken
        // right after it, so they must have ended by then too.
        QVERIFY(waitUntil([&] { return texts(panel).contains("Discography not found."); }));
        const QStringList shown = texts(panel);
        QVERIFY(shown.contains("[ARTIST: ARTIST]"));
        QVERIFY(shown.contains("Bio <b>bold</b>"));
        QVERIFY(shown.contains("Lyrics not available."));
        panel.onLookupFailed("wikipedia", "late");
        // The lyrics section already says "Lyrics not available.", yet a later result still fills
        // it. The failure that follows must leave that result alone.
        panel.onLyricsReady("La la");
        panel.onLookupFailed("lyrics", "late");
        QVERIFY(texts(panel).contains("Bio <b>bold</b>"));
        QVERIFY(texts(panel).contains("La la"));
        panel.clear();
        panel.onArtistBioReady("X", "late");  // its section is gone
        // The one text left is the placeholder for no selection, so the late bio has not brought a
        // section back.
        QCOMPARE(texts(panel).size(), 1);
    }

    void briefings() {
        ScriptedChatServer chat(ChatWire::OpenAI);
        chat.setConcurrent(true);
        // The held-open replies carry no tokens and keep the requests in flight. The texts below
        // therefore come from tokens fed to the panel by hand, under the ids the service gives out
        // in order: cue card 1, station 2 and 3, songs 4 and 5, second cue card 6.
        chat.setChatReply(ScriptedChatServer::heldOpen(ChatWire::OpenAI, {}));
        AiService ai;
        pointAt(ai, chat);
        AiSignalLog log(ai);
        TrackIntelPanel panel;
        panel.setAiService(&ai);

        // Track with an empty title: still a cue card, its prompt with an empty Track line.
        panel.setTrack("", "", "", "", 0, 0, 0, 0, "", 0, 1);
        // With neither title nor artist there is no briefing, so no id is used up and the next
        // request is number 1.
        QVERIFY(!texts(panel).join('|').contains("CUE CARD"));
        panel.setTrack("", "Artist", "", "", 0, 0, 0, 0, "", 0, 1);  // request 1
        QVERIFY(texts(panel).contains("[AI DJ CUE CARD]"));
        QVERIFY(waitUntil([&] { return chat.requestCount() == 1; }));
        // The year 0 and the empty genre are replaced by words, while the empty title is left
        // blank.
        QVERIFY(
            userPrompts(chat).value(0).contains("\n\nTrack: \nArtist: Artist\nYear: unknown year\nGenre: music\n\n"));
        QVERIFY(chat.requests()
                    .value(0)
                    .json()
                    .value("messages")
                    .toArray()
                    .first()
                    .toObject()
                    .value("content")
                    .toString()
                    .startsWith(ai.config().persona));

        // The first token replaces the pending text and later ones are appended to it.
        panel.onAiToken(1, "Point one");
        QCOMPARE(texts(panel).last(), QString("Point one"));
        panel.onAiToken(1, ", two");
        QCOMPARE(texts(panel).last(), QString("Point one, two"));
        // No section waits for id 99, so its token is dropped.
        panel.onAiToken(99, "stray");
        // The final answer replaces the streamed text instead of extending it, trimmed of its
        // outer white space. After that the id is spent and its tokens are ignored.
        panel.onAiResponse(1, "  Final.\n");
        QCOMPARE(texts(panel).last(), QString("Final."));
        panel.onAiToken(1, "after the end");
        QCOMPARE(texts(panel).last(), QString("Final."));

        // Station: about (2) and intel (3); no website: the stream address stands in.
        panel.setStation("Radio \"X\"", "http://s.example/live", "", "");
        QVERIFY(waitUntil([&] { return chat.requestCount() == 3; }));
        // The two station requests go out together: either may arrive first.
        const QStringList station = userPrompts(chat).mid(1, 2);
        // The filters count matches instead of comparing positions, as the order of arrival is
        // open. The quotes in the station's name go into the prompt as they are.
        QCOMPARE(station
                     .filter("Tell me about the radio station \"Radio \"X\"\" (website: http://s.example/live) "
                             "(music format).")
                     .size(),
                 1);
        QCOMPARE(station.filter("Give me a broadcaster briefing for \"Radio \"X\"\" (music radio station).").size(), 1);
        // The tokens come in the opposite order to the ids, to show that they are routed by id and
        // not by which section asked first.
        panel.onAiToken(3, "Intel");
        panel.onAiToken(2, "About");
        QVERIFY(texts(panel).contains("Intel"));
        QVERIFY(texts(panel).contains("About"));

        // Songs: 4, then 5 cancels 4; an empty title asks for nothing.
        panel.setStreamMetadata("Artist - Song");
        QVERIFY(waitUntil([&] { return chat.requestCount() == 4; }));
        QVERIFY(userPrompts(chat).value(3).startsWith(
            "Give me a quick broadcaster briefing for the song \"Song\" by Artist."));
        // There is no " - " in this title, so the prompt names the whole text without "by".
        panel.setStreamMetadata("Just Artist");
        // Checked without waiting: the service reports the cancelled request as an error before
        // setStreamMetadata returns.
        QVERIFY(log.events.filter(QRegularExpression("^error 4 ")).size() == 1);
        QVERIFY(waitUntil([&] { return chat.requestCount() == 5; }));
        QVERIFY(userPrompts(chat).value(4).startsWith("Give me a quick broadcaster briefing for \"Just Artist\"."));
        panel.onAiToken(4, "old song");
        QVERIFY(!texts(panel).contains("old song"));
        // A first token that begins like the pending text is replaced by the next one, not
        // extended, so only the second token remains.
        panel.onAiToken(5, "Researching shows a pending word; ");
        panel.onAiToken(5, "replaced");
        QCOMPARE(texts(panel).value(7), QString("replaced"));
        // An empty title brings the pending text back but sends nothing. The count of 5 after the
        // wait confirms it.
        panel.setStreamMetadata("");
        QCOMPARE(texts(panel).value(7), QString("Researching song..."));
        QTest::qWait(100);
        QCOMPARE(chat.requestCount(), 5);

        // A new track ends the station's briefings still streaming (about 2,
        // intel 3), so the service's requests in flight cannot pile up over
        // track changes; clear ends the track's cue card.
        const int errorsBefore = int(log.events.filter("error ").size());
        panel.setTrack("T", "A", "", "", 0, 0, 0, 0, "", 0, 2);  // cue 6
        // The two new errors are those of requests 2 and 3. Comparing with the count taken before
        // leaves out the errors already logged for the songs.
        QCOMPARE(int(log.events.filter("error ").size()), errorsBefore + 2);
        QVERIFY(log.events.filter(QRegularExpression("^error 2 ")).size() == 1);
        QVERIFY(log.events.filter(QRegularExpression("^error 3 ")).size() == 1);
        panel.onAiToken(2, "late about");  // its label is gone
        QVERIFY(!texts(panel).contains("late about"));
        panel.clear();
        QVERIFY(log.events.filter(QRegularExpression("^error 6 ")).size() == 1);

        // Replaced, then no service: nothing more is asked for.
        panel.setAiService(nullptr);
        setPlainTrack(panel, "T", "A");
        QVERIFY(!texts(panel).join('|').contains("CUE CARD"));
    }

    // A briefing whose request fails ends its section with a short reason
    // instead of its pending text; "Configure AI" is said only when no
    // back-end is chosen, not when the chosen Ollama server is not found.
    void failedBriefingsSayWhy() {
        ScriptedChatServer chat(ChatWire::OpenAI);
        chat.setConcurrent(true);
        // Each chat request is answered with status 503, so every briefing ends in an error and
        // none of them gets a token.
        chat.setChatReply(ScriptedChatServer::plain(503, R"({"error":{"message":"overloaded"}})"));
        AiService ai;
        pointAt(ai, chat);
        TrackIntelPanel panel;
        panel.setAiService(&ai);
        // Counts the sections that have given up, so waiting for a number of them also shows that
        // none is left pending.
        const auto reasons = [&] { return texts(panel).filter(QRegularExpression("^AI unavailable: ")); };
        setPlainTrack(panel, "Song", "Band");
        QVERIFY(waitUntil([&] { return reasons().size() == 1; }));
        QVERIFY(!texts(panel).join('|').contains("Generating"));
        // The limit of 120 characters includes the "AI unavailable: " prefix.
        QVERIFY2(reasons().first().size() <= 120, qPrintable(reasons().first()));

        // Station: its about text, its intel and the song intel.
        panel.setStation("Radio", "http://s.example/", "", "");
        panel.setStreamMetadata("Band - Song");
        // Three and not four: the failed cue card went away with the track view.
        QVERIFY2(waitUntil([&] { return reasons().size() == 3; }), qPrintable(texts(panel).join('|')));

        AiConfig config = ai.config();
        // Without a server found the briefing fails before any request is sent, so the reason is
        // compared at once, with no wait.
        config.backend = int(AiBackend::Ollama);  // never probed: not found
        ai.setConfig(config);
        panel.setStation("Radio", "http://s.example/", "", "");
        // The titles differ from call to call because the panel ignores one that repeats the last.
        panel.setStreamMetadata("Band - Other");
        QCOMPARE(texts(panel).value(7), QString("AI unavailable: the Ollama server did not answer"));
        config.backend = int(AiBackend::None);
        ai.setConfig(config);
        panel.setStation("Radio", "http://s.example/", "", "");
        panel.setStreamMetadata("Band - Third");
        QCOMPARE(texts(panel).value(7), QString("Configure AI (Settings > AI) for song intel."));
    }

    // Text from outside never renders as markup; oversized text keeps the
    // panel in its column.
    void hostileText_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("markup") << "<h1>SPOOF</h1><img src=file:///etc/passwd>";
        QTest::newRow("control characters") << QString("a\x01\x1b[31mb\r\nc");
        // A single word with no place to break, the case most likely to push the column wider.
        QTest::newRow("4 KB") << QString(4096, 'w');
        // 13000 lines of 5 characters make 65000 characters, which tests height instead of width.
        QTest::newRow("64 KB of lines") << QString("line\n").repeated(13000);
    }
    void hostileText() {
        QFETCH(QString, text);
        TrackIntelPanel panel;
        panel.resize(220, 400);
        panel.show();
        // Taken before any text is set, so the comparison at the end shows whether some text has
        // raised the panel's minimum size.
        const QSize hint = panel.minimumSizeHint();
        // The same text goes into every field and every look-up result, so each label of the track
        // view is tried with it.
        panel.setTrack(text, text, text, text, 0, 0, 0, 0, text.left(8), 0, 1);
        panel.onArtistBioReady(text, text);
        panel.onLyricsReady(text);
        panel.onDiscographyReady({text, text});
        for (QLabel* label : panel.widget()->findChildren<QLabel*>()) QCOMPARE(label->textFormat(), Qt::PlainText);
        panel.setStation(text.left(1000), text, text, text);
        panel.setStreamMetadata(text + " - " + text);
        // Lets the event loop lay out the new sections and delete the old ones before the labels
        // are checked.
        QTest::qWait(20);
        for (QLabel* label : panel.widget()->findChildren<QLabel*>()) {
            // The now-playing title is the one label allowed to be rich text, recognised by the
            // "<b>" the panel puts first. In it the outside text must be escaped, so no raw "<h1>"
            // may be left. None of the rows starts with "<b>", so a plain label cannot slip into
            // this branch.
            if (label->text().startsWith("<b>")) {
                QVERIFY(!label->text().contains("<h1>"));
                continue;
            }
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        QCOMPARE(panel.minimumSizeHint(), hint);
        QCOMPARE(panel.width(), 220);
    }

    // A long answer grows in its briefing's label, which holds the text as
    // streamed; the final answer replaces it, and a new stream title brings
    // back the pending text.
    void longAnswer() {
        ScriptedChatServer chat(ChatWire::OpenAI);
        chat.setConcurrent(true);
        chat.setChatReply(ScriptedChatServer::heldOpen(ChatWire::OpenAI, {}));
        AiService ai;
        pointAt(ai, chat);
        TrackIntelPanel panel;
        panel.resize(220, 400);
        panel.show();
        panel.setAiService(&ai);
        panel.setTrack("T", "A", "", "", 0, 0, 0, 0, "", 0, 1);  // cue card: request 1
        // The cue card is the last section, so what follows its header is its one label. If the
        // header were missing, indexOf would give -1 and the whole list would be returned, which
        // fails the comparison.
        const auto cueTexts = [&] {
            const QStringList all = texts(panel);
            return all.mid(all.indexOf("[AI DJ CUE CARD]") + 1);
        };
        QString fed;
        for (int i = 0; i < 600; ++i) {
            const QString token = i % 10 == 9 ? QString("end.\n") : QString("word%1 ").arg(i);
            panel.onAiToken(1, token);
            fed += token;
            // Handling events along the way makes the label lay out and paint half-grown text, so
            // growth is tested from a state already measured.
            if (i % 50 == 0) QCoreApplication::processEvents();
        }
        // Streamed text is kept exactly, with its last line break; trimming happens only with the
        // final answer.
        QCOMPARE(cueTexts(), QStringList{fed});
        // The section is as tall as the whole text needs.
        QCoreApplication::processEvents();
        // Relies on the cue card's label being the last one created in the panel.
        auto* cue = qobject_cast<QLabel*>(panel.widget()->findChildren<QLabel*>().last());
        QVERIFY(cue && cue->text() == fed);
        QCOMPARE(cue->height(), cue->heightForWidth(cue->width()));
        // Every tenth of the 600 tokens ends a line, giving 60 lines before any wrapping, so 30
        // line heights is a low bar that a label stuck at its first height would still miss.
        QVERIFY(cue->height() > 30 * cue->fontMetrics().height());
        panel.onAiResponse(1, "  " + fed + "  ");
        QCOMPARE(cueTexts(), QStringList{fed.trimmed()});
        panel.onAiResponse(1, "late");  // the id is spent
        QCOMPARE(cueTexts(), QStringList{fed.trimmed()});

        panel.setStation("R", "http://s.example/", "", "");  // about 2, intel 3
        panel.setStreamMetadata("A - B");                    // song 4
        for (int i = 0; i < 300; ++i) panel.onAiToken(4, i % 10 == 9 ? "x.\n" : "words ");
        // 30 tokens "x.\n" of 3 characters and 270 tokens "words " of 6 make 90 + 1620 = 1710
        // characters, so no token was lost and none of the white space was trimmed.
        QCOMPARE(texts(panel).value(7).size(), 30 * 3 + 270 * 6);
        panel.setStreamMetadata("C - D");
        QTest::qWait(10);
        QCOMPARE(texts(panel).value(7), QString("Researching song..."));
        // The section after the song's is still at its place, so resetting the long label has
        // neither added nor removed a row.
        QCOMPARE(texts(panel).value(8), QString("[★ AI RADIO INTEL]"));
    }

    // Oversized and hostile input and services that change mid-answer: the
    // panel keeps its column, the ticker its one line, the look-up still ends.
    void badInput_data() {
        QTest::addColumn<QString>("streamTitle");
        QTest::addColumn<QString>("stationName");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("change");  // 0 none, 1 another service mid-answer, 2 none mid-answer
        QTest::addColumn<bool>("silentLookup");
        QTest::newRow("4 KB stream title") << QString(2048, 'a') + " - " + QString(2048, 'b') << "R"
                                           << "t" << 0 << false;
        QTest::newRow("token with control characters") << "A - B"
                                                       << "R" << QString("x\x01\x1b[2J\ry") << 0 << false;
        QTest::newRow("token with line breaks") << "A - B"
                                                << "R"
                                                << "one\ntwo\n\n"
                                                << 0 << false;
        QTest::newRow("64 KB token") << "A - B"
                                     << "R" << QString(65536, 'k') << 0 << false;
        QTest::newRow("1,000-letter station name") << "A - B" << QString(1000, 'n') << "t" << 0 << false;
        QTest::newRow("look-up server never answers") << "A - B"
                                                      << "R"
                                                      << "t" << 0 << true;
        QTest::newRow("service replaced mid-answer") << "A - B"
                                                     << "R"
                                                     << "t" << 1 << false;
        QTest::newRow("service gone mid-answer") << "A - B"
                                                 << "R"
                                                 << "t" << 2 << false;
    }
    void badInput() {
        QFETCH(QString, streamTitle);
        QFETCH(QString, stationName);
        QFETCH(QString, token);
        QFETCH(int, change);
        QFETCH(bool, silentLookup);
        if (silentLookup) {
            pointMusicServicesAt(*web_, 10, 300);
            ScriptedWebServer::Reply silent;
            silent.silent = true;
            // Each look-up is accepted but gets no reply, so the wait for "Discography not found."
            // below passes only if the look-up gives up by itself.
            web_->setResponder([silent](const ScriptedWebServer::Request&) { return silent; });
        }
        ScriptedChatServer chat(ChatWire::OpenAI);
        chat.setConcurrent(true);
        // For a change of service the reply stays open after one token, so an answer is still
        // running when the service goes. In the other rows the answer ends normally, with the
        // token sent twice.
        chat.setChatReply(change ? ScriptedChatServer::heldOpen(ChatWire::OpenAI, {token})
                                 : ScriptedChatServer::streamed(ChatWire::OpenAI, {token, token}));
        AiService ai;
        pointAt(ai, chat);
        // Both services are declared before the panel and the ticker, so they are destroyed after
        // them, whichever one is set at the end.
        AiService other;
        pointAt(other, chat);

        TrackIntelPanel panel;
        AiTickerWidget ticker;
        panel.setAiService(&ai);
        ticker.setAiService(&ai);
        panel.resize(220, 400);
        ticker.resize(400, 32);
        panel.show();
        ticker.show();
        const QSize hint = panel.minimumSizeHint();

        panel.setTrack("T", "A", "", "", 0, 0, 0, 0, "", 0, 1);
        ticker.setTrack("T", "A");
        // The track's look-ups must end before the station view replaces their sections, or this
        // text would never appear.
        QVERIFY(waitUntil([&] { return texts(panel).contains("Discography not found."); }, 5000));
        // The cue card and the ticker's segment reach the server before the
        // station mode cancels the cue card; otherwise a request cancelled
        // before it was sent never counts.
        QVERIFY2(waitUntil([&] { return chat.requestCount() >= 2; }, 15000),
                 qPrintable(QString::number(chat.requestCount())));
        panel.setStation(stationName, "http://s.example/", "", "");
        panel.setStreamMetadata(streamTitle);
        ticker.setStation(stationName, streamTitle, "");
        // Which requests came, by the start of each prompt, when one is missing.
        auto seen = [&] {
            QStringList starts;
            for (const QString& prompt : userPrompts(chat)) starts << prompt.left(60);
            return QString("%1 requests: %2").arg(chat.requestCount()).arg(starts.join(" | "));
        };
        // The count includes the two requests awaited above, so at least three more must come from
        // the station, its title and the ticker.
        QVERIFY2(waitUntil([&] { return chat.requestCount() >= 5; }, 15000), qPrintable(seen()));
        if (change == 1) {
            panel.setAiService(&other);
            ticker.setAiService(&other);
            // A new title and a new track make both widgets ask the second service while the first
            // one's answers are still open.
            panel.setStreamMetadata("C - D");
            ticker.setTrack("T2", "A2");
        } else if (change == 2) {
            panel.setAiService(nullptr);
            ticker.setAiService(nullptr);
        }
        // Leaves time for remaining tokens and cancelled replies to arrive at widgets whose
        // service has changed or gone; the checks then look at the settled state.
        QTest::qWait(300);
        QCOMPARE(panel.minimumSizeHint(), hint);
        QCOMPARE(panel.width(), 220);
        QCOMPARE(ticker.height(), 32);
        // Answers with line breaks must be joined into one line, as the ticker's height stays at
        // 32.
        QVERIFY(!ticker.text().contains('\n'));
        for (QLabel* label : panel.widget()->findChildren<QLabel*>())
            if (!label->text().startsWith("<b>")) QCOMPARE(label->textFormat(), Qt::PlainText);
    }
};

QLN_TEST_MAIN(TrackIntelPanelTest)
#include "TrackIntelPanelTest.moc"
