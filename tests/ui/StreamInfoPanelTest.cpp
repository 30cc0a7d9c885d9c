// The stream info panel: its three header looks, the cards it adds, the
// bounded feed, and that values from stream servers are shown as written,
// never as rich text (one table over the panel and the deck's title).
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "support/TestMain.h"
#include "ui/DeckWidget.h"
#include "ui/StreamInfoPanel.h"

using namespace qln;

namespace {

// Searches the whole child tree by object name and yields null when nothing matches. The callers
// use the result unchecked, so renaming a label in the panel crashes these tests instead of
// failing a comparison.
QLabel* label(const QWidget& w, const char* name) {
    return w.findChild<QLabel*>(QLatin1String(name));
}

// A copy of one card's texts, so a list of them stays valid after the panel drops the widgets they
// were read from.
struct Card {
    QString title;
    QStringList lines;
};

// The feed in layout order, newest first.
QList<Card> feed(const StreamInfoPanel& panel) {
    QList<Card> cards;
    // The search takes the first scroll area it meets, so the feed has to stay the panel's first
    // one. Its content widget carries the layout that holds the cards.
    const QLayout* layout = panel.findChild<QScrollArea*>()->widget()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        const QWidget* frame = layout->itemAt(i)->widget();
        if (!frame) continue;  // the stretch
        Card card{frame->findChild<QLabel*>("cardTitle")->text(), {}};
        // Lines come in child order, not layout order, so the comparisons rely on the panel
        // creating a card's labels from top to bottom.
        for (const QLabel* line : frame->findChildren<QLabel*>("cardLine")) card.lines << line->text();
        cards << card;
    }
    return cards;
}

// Counts card frames through the parent-child tree instead of the layout, so a frame taken out of
// the layout but not yet deleted still counts. The search stops at direct children because QLabel
// is itself a QFrame, and the labels inside the cards would otherwise be counted too.
int frameCount(const StreamInfoPanel& panel) {
    return panel.findChild<QScrollArea*>()->widget()->findChildren<QFrame*>(Qt::FindDirectChildrenOnly).size();
}

// Leaves the ICY 2.2 fields unset, so a card built from it keeps the plain "Station Connected"
// title.
IcyHeaders station() {
    IcyHeaders h;
    h.name = "Radio One";
    h.genre = "Jazz";
    h.bitrate = 128;
    h.contentType = "audio/mpeg";
    h.url = "http://radio.example";
    return h;
}

}  // namespace

// Each test builds its own panel and reads it back through the widget tree by object name, so
// those names are part of what the tests depend on.
class StreamInfoPanelTest : public QObject {
    Q_OBJECT
private slots:
    void headerLooks();
    void qualityString_data();
    void qualityString();
    void cards_data();
    void cards();
    void feedKeepsNewest120();
    void remoteTextShowsAsWritten_data();
    void remoteTextShowsAsWritten();
};

void StreamInfoPanelTest::headerLooks() {
    StreamInfoPanel panel;
    // Reads the labels afresh on each call. isHidden() reports an explicit hide even though this
    // panel is never shown, whereas isVisible() would be false for every label here.
    const auto look = [&panel] {
        return QStringList{label(panel, "badgeLabel")->text(), label(panel, "nameLabel")->text(),
                           label(panel, "qualityLabel")->text(),
                           label(panel, "genreLabel")->isHidden() ? "<hidden>" : label(panel, "genreLabel")->text(),
                           label(panel, "securityLabel")->text()};
    };
    // A new panel already carries the LIVE badge, before any headers arrive; the OFFLINE look
    // comes from reset().
    QCOMPARE(look(), (QStringList{"\u25CF LIVE", "No Stream", "\u2014", "<hidden>", ""}));
    QVERIFY(label(panel, "badgeLabel")->styleSheet().contains("#f87171"));

    panel.setHeaders(station(), true);
    QCOMPARE(look(), (QStringList{"\u25CF LIVE", "Radio One", "128 kbps MP3", "Jazz", "\U0001F512 HTTPS / TLS"}));
    QVERIFY(label(panel, "securityLabel")->styleSheet().contains("#4ade80"));

    // Default headers exercise the fallbacks: a placeholder name, "Audio" for the quality and a
    // genre label that is hidden, not left blank.
    IcyHeaders unnamed;
    panel.setHeaders(unnamed, false);
    QCOMPARE(look(), (QStringList{"\u25CF LIVE", "Unknown Station", "Audio", "<hidden>", "\u26A0 HTTP (unencrypted)"}));
    QVERIFY(label(panel, "securityLabel")->styleSheet().contains("#fb923c"));

    panel.reset();
    QCOMPARE(look(), (QStringList{"\u25CF OFFLINE", "No Stream", "\u2014", "<hidden>", ""}));
    QVERIFY(label(panel, "badgeLabel")->styleSheet().contains("#64748b"));

    // Headers after a reset must bring back both the badge's text and its colour, since reset()
    // changed both.
    panel.setHeaders(station(), false);
    QCOMPARE(label(panel, "badgeLabel")->text(), QString("\u25CF LIVE"));
    QVERIFY(label(panel, "badgeLabel")->styleSheet().contains("#f87171"));
}

// The bitrate prefix appears only for positive values: 1 gives "1 kbps Audio", while 0 and -5
// leave the format name alone.
void StreamInfoPanelTest::qualityString_data() {
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("expected");
    QTest::newRow("mp3") << 128 << "audio/mpeg"
                         << "128 kbps MP3";
    // "audio/aacp" also contains "aac", so the longer name has to be matched first or this stream
    // would read as plain AAC.
    QTest::newRow("aacp before aac") << 64 << "audio/aacp"
                                     << "64 kbps AAC+";
    QTest::newRow("aac") << 96 << "audio/aac"
                         << "96 kbps AAC";
    QTest::newRow("ogg") << 0 << "application/ogg"
                         << "OGG";
    // Both "ogg" and "opus" occur in this type, and the container wins.
    QTest::newRow("ogg before opus") << 0 << "audio/ogg; codecs=opus"
                                     << "OGG";
    QTest::newRow("opus") << 0 << "audio/opus"
                          << "Opus";
    QTest::newRow("flac") << 0 << "audio/flac"
                          << "FLAC";
    QTest::newRow("nothing") << 0 << ""
                             << "Audio";
    QTest::newRow("case-sensitive") << 0 << "audio/MPEG"
                                    << "Audio";
    QTest::newRow("negative bitrate") << -5 << "audio/mpeg"
                                      << "MP3";
    QTest::newRow("bitrate 1") << 1 << ""
                               << "1 kbps Audio";
}

void StreamInfoPanelTest::qualityString() {
    QFETCH(int, bitrate);
    QFETCH(QString, contentType);
    QFETCH(QString, expected);
    StreamInfoPanel panel;
    IcyHeaders h;
    h.bitrate = bitrate;
    h.contentType = contentType.toStdString();
    panel.setHeaders(h, false);
    QCOMPARE(label(panel, "qualityLabel")->text(), expected);
    // With no station name the card has no Station line, which makes Quality its first line. It
    // must carry the same string as the header label.
    QCOMPARE(feed(panel).first().lines.first(), "Quality: " + expected);
}

void StreamInfoPanelTest::cards_data() {
    QTest::addColumn<int>("kind");  // 0 setHeaders, 1 addNowPlaying, 2 reset twice
    QTest::addColumn<IcyHeaders>("headers");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("expected");  // per card: title, then its lines joined by '|'

    QTest::newRow("station") << 0 << station() << false << ""
                             << QStringList{"Station Connected",
                                            "Station: Radio One|Quality: 128 kbps MP3|Genre: "
                                            "Jazz|Web: http://radio.example|Connection: HTTP"};
    QTest::newRow("unknown station, secure")
        << 0 << IcyHeaders() << true << ""
        << QStringList{"Station Connected", "Quality: Audio|Secure: HTTPS/TLS \U0001F512"};
    // A single ICY 2.2 field is enough to switch the card's title to the longer form.
    IcyHeaders show;
    show.showTitle = "Morning Show";
    QTest::newRow("ICY 2.2 with a show only")
        << 0 << show << false << ""
        << QStringList{"Station Connected  \u00B7  ICY 2.2", "Quality: Audio|Connection: HTTP|Show: Morning Show"};
    IcyHeaders icy2 = station();
    icy2.stationId = "st-7";
    icy2.stationUrl = "https://home.example";
    icy2.logoUrl = "https://home.example/logo.png";
    icy2.artistUrl = "https://home.example/artist";
    icy2.icy2Genre = "Bebop";
    QTest::newRow("ICY 2.2 in full") << 0 << icy2 << true << ""
                                     << QStringList{"Station Connected  \u00B7  ICY 2.2",
                                                    "Station: Radio One|Quality: 128 kbps MP3|Genre: Jazz|Web: "
                                                    "http://radio.example|Secure: HTTPS/TLS \U0001F512|Station ID: "
                                                    "st-7|Homepage: https://home.example|Logo: "
                                                    "https://home.example/logo.png|Artist Page: "
                                                    "https://home.example/artist|ICY2 Genre: Bebop"};
    QTest::newRow("now playing") << 1 << IcyHeaders() << false << "Artist - Song"
                                 << QStringList{"Now Playing", "Artist - Song"};
    QTest::newRow("empty title adds nothing") << 1 << IcyHeaders() << false << "" << QStringList{};
    // A second reset is not swallowed: it adds its own card although nothing was connected in
    // between.
    QTest::newRow("reset twice adds two cards")
        << 2 << IcyHeaders() << false << ""
        << QStringList{"Disconnected", "Stream stopped", "Disconnected", "Stream stopped"};
}

void StreamInfoPanelTest::cards() {
    QFETCH(int, kind);
    QFETCH(IcyHeaders, headers);
    QFETCH(bool, secure);
    QFETCH(QString, title);
    QFETCH(QStringList, expected);
    StreamInfoPanel panel;
    if (kind == 0) panel.setHeaders(headers, secure);
    if (kind == 1) panel.addNowPlaying(title);
    if (kind == 2) {
        panel.reset();
        panel.reset();
    }
    QStringList got;
    // Flattens each card to two strings, which is why the card count below is half the list: four
    // strings for two resets, none for an empty title.
    for (const Card& c : feed(panel)) got << c.title << c.lines.join('|');
    QCOMPARE(got, expected);
    QCOMPARE(panel.cards(), expected.size() / 2);
}

void StreamInfoPanelTest::feedKeepsNewest120() {
    StreamInfoPanel panel;
    panel.resize(300, 600);
    panel.show();
    // Of 1000 titles the newest 120 are 881 to 1000, as 1000 - 120 + 1 = 881.
    for (int i = 1; i <= 1000; ++i) panel.addNowPlaying(QStringLiteral("Title %1").arg(i));
    QCOMPARE(panel.cards(), StreamInfoPanel::kMaxCards);
    // Carries out pending deleteLater() calls without a running event loop, so the frame count
    // that follows finds no dropped cards awaiting deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(frameCount(panel), StreamInfoPanel::kMaxCards);
    const QList<Card> cards = feed(panel);
    QCOMPARE(cards.size(), StreamInfoPanel::kMaxCards);
    QCOMPARE(cards.first().lines, QStringList{"Title 1000"});
    QCOMPARE(cards.last().lines, QStringList{"Title 881"});
    // The feed shows the newest card once the event loop ran.
    auto* bar = panel.findChild<QScrollArea*>()->verticalScrollBar();
    // Moves away from the top first, so that the return to 0 after the next card is a real scroll.
    bar->setValue(bar->maximum());
    QTRY_COMPARE(bar->value(), bar->maximum());
    panel.addNowPlaying("Newest");
    QTRY_COMPARE(bar->value(), 0);
}

void StreamInfoPanelTest::remoteTextShowsAsWritten_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("bold") << "<b>x</b>";
    QTest::newRow("image") << "<img src=\"http://127.0.0.1:9/track.png\">";
    QTest::newRow("entity and link") << "&amp; <a href=\"http://127.0.0.1:9/\">here</a>";
    QTest::newRow("64 KB value") << "<i>" + QString(64 * 1024, QLatin1Char('v')) + "</i>";
}

void StreamInfoPanelTest::remoteTextShowsAsWritten() {
    QFETCH(QString, value);
    // Guards the table itself: a value Qt takes for plain text would pass even in a label that
    // renders markup.
    QVERIFY(Qt::mightBeRichText(value));
    const std::string v = value.toStdString();
    IcyHeaders h;
    h.name = h.genre = h.url = h.showTitle = h.stationId = h.stationUrl = h.logoUrl = h.artistUrl = h.icy2Genre = v;

    StreamInfoPanel panel;
    panel.show();
    panel.setHeaders(h, false);
    panel.addNowPlaying(value);
    QCOMPARE(label(panel, "nameLabel")->text(), value);
    QCOMPARE(label(panel, "genreLabel")->text(), value);
    const QList<Card> cards = feed(panel);
    QCOMPARE(cards.size(), 2);
    QCOMPARE(cards[0].lines, QStringList{value});
    // Nine fields hold the value, and the panel adds the Quality and Connection lines itself,
    // which makes 11.
    QCOMPARE(cards[1].lines.size(), 11);
    for (const QString& line : cards[1].lines)
        if (!line.startsWith("Quality") && !line.startsWith("Connection")) QVERIFY(line.endsWith(value));
    // QLabel defaults to detecting rich text, so every label must have been set to plain text
    // explicitly, including those inside the cards.
    for (const QLabel* l : panel.findChildren<QLabel*>()) QCOMPARE(l->textFormat(), Qt::PlainText);
    // The panel stays as narrow as it is built, whatever it shows.
    QVERIFY(panel.width() <= 320);

    DeckWidget deck;
    deck.setTitle(value, QString());
    auto* title = deck.findChild<QLabel*>("titleLabel");
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(title->text(), value);
    // With a second argument the label may show more than the title, so only its leading part is
    // compared. The label pointer is reused, so setTitle() has to update the same widget.
    deck.setTitle(value, value);
    QCOMPARE(title->text().left(value.size()), value);
    // Shown as written: as wide as the markup itself, not as its rendering.
    QVERIFY(title->sizeHint().width() >= title->fontMetrics().horizontalAdvance(value.left(30)));
}

QLN_TEST_MAIN(StreamInfoPanelTest)
#include "StreamInfoPanelTest.moc"
