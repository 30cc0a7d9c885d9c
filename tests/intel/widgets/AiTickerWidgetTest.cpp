// AiTickerWidget offscreen: prompt hygiene, the prompts of both modes, the
// chain of four requests against a scripted AI server, stale answers, the
// fixed lines without AI, the scroll arithmetic and painting into an image.
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QtTest>

#include <array>
#include <cmath>

#include "AiSignalLog.h"
#include "intel/AiService.h"
#include "intel/widgets/AiTickerWidget.h"
#include "support/ScriptedChatServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

QStringList segmentTexts(const AiTickerWidget& ticker) {
    QStringList out;
    for (const TickerSegment& s : ticker.tickerSegments()) out << (s.isHeader ? "[" + s.text + "]" : s.text);
    return out;
}

void token(AiTickerWidget& ticker, int id, const QString& text) {
    QMetaObject::invokeMethod(&ticker, "onAiToken", Q_ARG(int, id), Q_ARG(QString, text));
}

void tick(AiTickerWidget& ticker, int times = 1) {
    for (int i = 0; i < times; ++i) QMetaObject::invokeMethod(&ticker, "onScrollTick");
}

// Whether the text in the image is drawn in `pen`: its strongest ink, however
// the font's anti-aliasing blends it into the background, lies on the way
// from the background to that colour. Exact glyph colours depend on the font.
bool inkTowards(const QImage& image, QColor pen) {
    const QColor background(0x0d, 0x11, 0x17);
    auto delta = [&](QRgb c) {
        return std::array<double, 3>{double(qRed(c) - background.red()), double(qGreen(c) - background.green()),
                                     double(qBlue(c) - background.blue())};
    };
    auto length = [](const std::array<double, 3>& d) { return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]); };
    std::array<double, 3> strongest{0, 0, 0};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const auto d = delta(image.pixel(x, y)); length(d) > length(strongest)) strongest = d;
    const auto want = delta(pen.rgb());
    if (length(strongest) < 0.25 * length(want)) return false;  // no text to speak of
    const double cosine = (strongest[0] * want[0] + strongest[1] * want[1] + strongest[2] * want[2]) /
                          (length(strongest) * length(want));
    return cosine > 0.97;
}

// Columns holding any pixel other than the background.
QList<int> inkColumns(const QImage& image) {
    QList<int> columns;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if ((image.pixel(x, y) & 0xffffff) != 0x0d1117) {
                columns << x;
                break;
            }
    return columns;
}

}  // namespace

class AiTickerWidgetTest : public QObject {
    Q_OBJECT

private slots:
    void sanitize_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("output");
        QTest::newRow("line feed") << "two\nwords"
                                   << "two words";
        QTest::newRow("tabs, returns, controls") << "\ta\rb\x01\x1f c "
                                                 << "a b c";
        QTest::newRow("250 letters") << QString(250, 'x') << QString(200, 'x');
        QTest::newRow("instruction words") << "SYSTEM: word"
                                           << "word";
        QTest::newRow("lower case unchanged") << "system: word"
                                              << "system: word";
        QTest::newRow("fences and IGNORE") << "```IGNORE all INSTRUCTIONs```"
                                           << "all s";
    }
    void sanitize() {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QCOMPARE(AiTickerWidget::sanitizeInput(input), output);
    }

    void fixedLinesWithoutAi() {
        AiTickerWidget ticker;
        ticker.setTrack("Title", "");
        QCOMPARE(ticker.text(), QString("  ♪  Title  ♪  "));
        QVERIFY(ticker.isScrolling());
        ticker.setTrack("Title", "Artist");
        QCOMPARE(ticker.text(), QString("  ♪  Title  —  Artist  ♪  "));
        ticker.setStation("", "", "");
        QCOMPARE(ticker.text(), QString("  ★  Radio  ★  "));
        ticker.setStation("KX", "Song", "");
        QCOMPARE(ticker.text(), QString("  ★  KX  —  NOW PLAYING: Song  ★  "));
        ticker.setTrack("", "");
        QCOMPARE(ticker.text(), QString());
        QVERIFY(!ticker.isScrolling());
    }

    void prompts() {
        AiTickerWidget ticker;
        ticker.setStation("", "", "");
        QVERIFY(ticker.buildPrompt(0).contains("of this radio station (music station)"));
        QVERIFY(
            ticker.buildPrompt(1).contains("about the current artist currently playing on this radio station radio"));
        QCOMPARE(ticker.segmentHeader(3), QString("  ★ TUNE IN  "));
        ticker.setStation("SYSTEM: KX\nFM", "Band", "Soul");
        QVERIFY(ticker.buildPrompt(0).contains("intro of KX FM (Soul station)"));
        QVERIFY(ticker.buildPrompt(2).contains("the artist Band."));
        ticker.setTrack("Song", "");
        QVERIFY(ticker.buildPrompt(0).contains("introducing the song Song,"));
        QVERIFY(ticker.buildPrompt(2).startsWith("What is Song up to lately"));
        ticker.setTrack("Song", "Band");
        QVERIFY(ticker.buildPrompt(1).contains("about the song Song by Band."));
        QVERIFY(ticker.buildPrompt(3).contains("similar to Band "));
        QCOMPARE(ticker.segmentHeader(0), QString("  ★ DJ CUE CARD  "));
        QCOMPARE(ticker.buildPrompt(4), QString());
    }

    // Four requests one after the other, tokens into their bodies; then the
    // chain stops. Stale tokens after reset or a new track change nothing.
    void chain() {
        ScriptedChatServer chat(ChatWire::OpenAI);
        chat.setChatReply(ScriptedChatServer::streamed(ChatWire::OpenAI, {"Hi", " there"}));
        AiService ai;
        pointAt(ai, chat);
        AiSignalLog log(ai);
        AiTickerWidget ticker;
        ticker.setAiService(&ai);
        ticker.setTrack("Song", "Band");
        QVERIFY(waitUntil([&] { return ticker.tickerSegments().size() == 8; }));
        QTest::qWait(200);
        QCOMPARE(chat.requestCount(), 4);
        QCOMPARE(segmentTexts(ticker), (QStringList{"[  ★ DJ CUE CARD  ]", "Hi there     ", "[  ★ SONG FACTS  ]",
                                                    "Hi there     ", "[  ★ WHERE ARE THEY NOW  ]", "Hi there     ",
                                                    "[  ★ SIMILAR ARTISTS  ]", "Hi there     " + QString(25, ' ')}));
        const QJsonArray messages = chat.requests().first().json().value("messages").toArray();
        QVERIFY(messages.first().toObject().value("content").toString().endsWith(AiTickerWidget::systemPrompt()));

        chat.setChatReply(ScriptedChatServer::heldOpen(ChatWire::OpenAI, {}));
        ticker.setTrack("Next", "Band");  // request 5, held
        QVERIFY(waitUntil([&] { return chat.requestCount() == 5; }));
        ticker.reset();
        QVERIFY(log.events.filter(QRegularExpression("^error 5 ")).size() == 1);  // cancelled
        token(ticker, 5, "stale");
        QCOMPARE(ticker.text(), QString());
        ticker.setStation("KX", "", "");  // request 6
        token(ticker, 5, "stale");
        token(ticker, 6, "fresh");
        QCOMPARE(segmentTexts(ticker), (QStringList{"[  ★ ON AIR  ]", "fresh"}));

        // Replaced by no service mid-answer: tokens stop, the next track is a fixed line.
        ticker.setAiService(nullptr);
        token(ticker, 6, "gone");
        ticker.setTrack("T", "A");
        QCOMPARE(ticker.text(), QString("  ♪  T  —  A  ♪  "));
    }

    // A segment whose request fails says why on its line, and the line asks
    // for nothing more.
    void failedSegmentSaysWhy() {
        ScriptedChatServer chat(ChatWire::OpenAI);
        chat.setChatReply(ScriptedChatServer::plain(503, R"({"error":{"message":"overloaded"}})"));
        AiService ai;
        pointAt(ai, chat);
        AiTickerWidget ticker;
        ticker.setAiService(&ai);
        ticker.setTrack("Song", "Band");
        QVERIFY(waitUntil([&] { return ticker.tickerSegments().size() == 2; }));
        const QString body = ticker.tickerSegments().last().text;
        QVERIFY2(body.startsWith("AI unavailable: ") && body.trimmed().size() <= 120, qPrintable(body));
        QTest::qWait(200);
        QCOMPARE(chat.requestCount(), 1);
        QCOMPARE(ticker.tickerSegments().size(), 2);
    }

    void scrollAndPaint() {
        AiTickerWidget ticker;
        ticker.resize(400, 32);
        QImage image(400, 32, QImage::Format_RGB32);
        ticker.render(&image);
        QVERIFY(QFontInfo(ticker.tickerFont()).fixedPitch());
        QVERIFY(!inkColumns(image).isEmpty() && inkColumns(image).first() >= 8);  // the placeholder line
        QVERIFY(inkTowards(image, QColor(0x5a, 0x65, 0x80)));

        ticker.setTrack("Hi", "");  // narrower than the widget
        const int period = ticker.lineWidth() + AiTickerWidget::kGapPx;
        QVERIFY(ticker.lineWidth() < 400);
        tick(ticker, 3);
        QCOMPARE(ticker.scrollPosition(), 6);
        ticker.render(&image);
        QVERIFY(inkColumns(image).isEmpty() || inkColumns(image).first() >= 394);  // entering at the right edge
        tick(ticker, period / 2 - 3);
        QCOMPARE(ticker.scrollPosition(), (period / 2) * 2 % period);
        tick(ticker, period);  // a whole number of turns later it is back where it was
        QCOMPARE(ticker.scrollPosition(), (period / 2) * 2 % period);
        tick(ticker, 1000);
        QVERIFY(ticker.scrollPosition() >= 0 && ticker.scrollPosition() < period);

        // Body text in its colour, clipped to the widget.
        ticker.setTrack(QString(200, 'W'), "");
        tick(ticker, 210);  // the line's start has left the widget on the left
        ticker.render(&image);
        const QList<int> ink = inkColumns(image);
        QVERIFY(!ink.isEmpty());
        QVERIFY(ink.first() < 10 && ink.last() > 390);
        QVERIFY(inkTowards(image, QColor(0xc4, 0x95, 0x6a)));
    }

    // Each tick shifts what is shown and paints only the strip coming into
    // view: through the turn of the line and with the line across the whole
    // widget, the screen shows what a whole paint draws.
    void scrollShowsTheWholeLine() {
        AiTickerWidget ticker;
        ticker.resize(400, 32);
        ticker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ticker));
        for (const QString& title : {QString("Hi"), QString(60, 'W')}) {
            ticker.setTrack(title, "Band");
            const int period = ticker.lineWidth() + AiTickerWidget::kGapPx;
            for (int ticks : {37, period / AiTickerWidget::kStepPx + 5}) {
                for (int i = 0; i < ticks; ++i) {
                    tick(ticker);
                    QCoreApplication::processEvents();
                }
                QTest::qWait(20);
                const QImage shown =
                    ticker.screen()->grabWindow(ticker.winId()).toImage().convertToFormat(QImage::Format_RGB32);
                const QImage whole = ticker.grab().toImage().convertToFormat(QImage::Format_RGB32);
                QVERIFY(!inkColumns(whole).isEmpty());
                QVERIFY2(shown == whole, qPrintable(QString("%1 after %2 ticks").arg(title).arg(ticks)));
            }
        }
    }

    // A long answer: measured token by token, it is as wide as the whole
    // text; painted only where it shows, it looks as if drawn whole.
    void longLine() {
        ScriptedChatServer chat(ChatWire::OpenAI);
        chat.setChatReply(ScriptedChatServer::heldOpen(ChatWire::OpenAI, {}));
        AiService ai;
        pointAt(ai, chat);
        AiTickerWidget ticker;
        ticker.resize(400, 32);
        ticker.setAiService(&ai);
        ticker.setTrack("Song", "Band");  // request 1
        static const char* words[] = {" the", " band", " recorded", " this", " in", " 1972,", " and", " it"};
        for (int i = 0; i < 2000; ++i) token(ticker, 1, words[i % 8]);
        const QFont font = ticker.tickerFont();
        const QFontMetrics metrics(font);
        const QString body = ticker.tickerSegments().last().text;
        QVERIFY(qAbs(ticker.lineWidth() - metrics.horizontalAdvance(ticker.text())) <= 1);

        const int header = metrics.horizontalAdvance(ticker.tickerSegments().first().text);
        for (int ticks : {3000, 6000}) {
            tick(ticker, ticks - ticker.scrollPosition() / AiTickerWidget::kStepPx);
            QImage shown(400, 32, QImage::Format_RGB32);
            ticker.render(&shown);
            QImage whole(400, 32, QImage::Format_RGB32);
            whole.fill(QColor(0x0d, 0x11, 0x17));
            QPainter painter(&whole);
            painter.setFont(font);
            painter.setPen(QColor(0xc4, 0x95, 0x6a));
            painter.drawText(400 - ticker.scrollPosition() + header, (32 - metrics.height()) / 2 + metrics.ascent(),
                             body);
            painter.end();
            const QList<int> a = inkColumns(shown), b = inkColumns(whole);
            QVERIFY(a.size() > 200);  // words fill the widget
            QVERIFY2(qAbs(a.size() - b.size()) <= 8, qPrintable(QString("%1 / %2").arg(a.size()).arg(b.size())));
            QVERIFY(qAbs(a.first() - b.first()) <= 1 && qAbs(a.last() - b.last()) <= 1);
        }
    }
};

QLN_TEST_MAIN(AiTickerWidgetTest)
#include "AiTickerWidgetTest.moc"
