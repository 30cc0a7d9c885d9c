/*
 * Builds and updates a side panel that shows the current stream's state in a pinned header and
 * logs events as cards beneath it. setHeaders, addNowPlaying and reset each end in addCard, which
 * puts the new card on top, drops the oldest beyond the limit and scrolls back to the top. The
 * header labels are made once in the constructor and rewritten in place, by updateHeader on
 * connection and by reset on stop. The feed relies on cardCount matching the cards in cardLayout,
 * because it doubles as the index for finding the oldest.
 */
#include "ui/StreamInfoPanel.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/OneLine.h"

namespace qln {

namespace {
const QString kHeaderValueStyle =
    QStringLiteral("QLabel { font-size:11px; color:#94a3b8; background:transparent; border:none; padding:0; }");
const QString kLiveBadgeStyle = QStringLiteral(
    "QLabel { font-size:10px; font-weight:700; color:#f87171; background:transparent; border:none; padding:0; }");
const QString kOfflineBadgeStyle = QStringLiteral(
    "QLabel { font-size:10px; font-weight:700; color:#64748b; background:transparent; border:none; padding:0; }");
const QString kSecureStyle = QStringLiteral(
    "QLabel { font-size:10px; font-weight:600; color:#4ade80; background:transparent; border:none; padding:0; }");
const QString kInsecureStyle = QStringLiteral(
    "QLabel { font-size:10px; font-weight:600; color:#fb923c; background:transparent; border:none; padding:0; }");

// Values from stream servers may look like HTML: labels never interpret it.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& name = QString()) {
    auto* label = new QLabel(parent);
    // The format is set before the text because QLabel's default, AutoText, inspects the content
    // and renders anything that resembles markup as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (!name.isEmpty()) label->setObjectName(name);
    return label;
}
}  // namespace

// Stacks three parts vertically: pinned header, section caption, scroll area. Only the scroll area
// has a stretch factor, so it takes the spare height while the header stays in view.
StreamInfoPanel::StreamInfoPanel(QWidget* parent) : QWidget(parent) {
    setMinimumWidth(220);
    setMaximumWidth(320);
    setStyleSheet(QStringLiteral("background:#0f172a; color:#e2e8f0;"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* pinned = new QFrame(this);
    pinned->setObjectName(QStringLiteral("pinnedFrame"));
    // The rule is tied to the object name because QLabel derives from QFrame: a bare QFrame
    // selector would also match the labels inside and draw the bottom border under each of them.
    pinned->setStyleSheet(
        QStringLiteral("QFrame#pinnedFrame {  background:#1e293b;  border-bottom: 1px solid #334155;}"));
    pinned->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* pinnedLayout = new QVBoxLayout(pinned);
    pinnedLayout->setContentsMargins(10, 8, 10, 8);
    pinnedLayout->setSpacing(2);

    auto* topRow = new QHBoxLayout;
    topRow->setSpacing(6);
    badgeLabel = plainLabel(QStringLiteral("\u25CF LIVE"), pinned, QStringLiteral("badgeLabel"));
    badgeLabel->setStyleSheet(kLiveBadgeStyle);
    badgeLabel->setFixedWidth(42);
    topRow->addWidget(badgeLabel);
    nameLabel = plainLabel(QStringLiteral("No Stream"), pinned, QStringLiteral("nameLabel"));
    nameLabel->setStyleSheet(QStringLiteral(
        "QLabel { font-size:14px; font-weight:700; color:#e2e8f0; background:transparent; border:none; padding:0; }"));
    nameLabel->setWordWrap(false);
    nameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    topRow->addWidget(nameLabel, 1);
    pinnedLayout->addLayout(topRow);

    qualityLabel = plainLabel(QStringLiteral("\u2014"), pinned, QStringLiteral("qualityLabel"));
    qualityLabel->setStyleSheet(kHeaderValueStyle);
    pinnedLayout->addWidget(qualityLabel);
    genreLabel = plainLabel(QString(), pinned, QStringLiteral("genreLabel"));
    genreLabel->setStyleSheet(kHeaderValueStyle);
    // Hidden until a station names a genre, so that an empty row takes no space in the header;
    // updateHeader decides the visibility from then on.
    genreLabel->hide();
    pinnedLayout->addWidget(genreLabel);
    securityLabel = plainLabel(QString(), pinned, QStringLiteral("securityLabel"));
    securityLabel->setStyleSheet(
        QStringLiteral("QLabel { font-size:10px; font-weight:600; background:transparent; border:none; padding:0; }"));
    pinnedLayout->addWidget(securityLabel);
    outer->addWidget(pinned);

    auto* section = plainLabel(QStringLiteral("\u25BC  LIVE FEED"), this);
    section->setStyleSheet(
        QStringLiteral("QLabel { font-size:10px; font-weight:700; color:#94a3b8; letter-spacing:1px; "
                       "text-transform:uppercase; background:transparent; border:none; padding: 8px 4px 4px 4px; }"));
    outer->addWidget(section);

    scrollArea = new QScrollArea(this);
    // The container follows the viewport's width, so long card lines wrap instead of running out
    // to the right, where there is no scroll bar to reach them.
    scrollArea->setWidgetResizable(true);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setStyleSheet(QStringLiteral(
        "QScrollArea { border:none; background:#0f172a; }QScrollBar:vertical { background:#1e293b; width:6px; "
        "border:none; }QScrollBar::handle:vertical { background:#334155; border-radius:3px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height:0; }"));
    cardContainer = new QWidget(scrollArea);
    cardContainer->setObjectName(QStringLiteral("cardContainer"));
    cardContainer->setStyleSheet(QStringLiteral("background:#0f172a;"));
    cardLayout = new QVBoxLayout(cardContainer);
    cardLayout->setContentsMargins(6, 4, 6, 4);
    cardLayout->setSpacing(6);
    // This stretch stays the last item for the panel's whole life. It pushes a few cards to the
    // top instead of spreading them out, and addCard's index arithmetic counts on it coming after
    // every card.
    cardLayout->addStretch(1);
    scrollArea->setWidget(cardContainer);
    outer->addWidget(scrollArea, 1);
}

// The labels, layouts and cards belong to Qt's parent-child tree, so the raw pointer members need
// no deletion here.
StreamInfoPanel::~StreamInfoPanel() = default;

// Builds the short quality text for both the header and the connection card. 128 with "audio/mpeg"
// gives "128 kbps MP3"; a type that matches no entry is called "Audio". Since "ogg" comes before
// "opus" in the table, a type naming both is shown as OGG.
QString StreamInfoPanel::qualityString(int bitrate, const std::string& contentType) {
    // First match wins, case-sensitive: "audio/aacp" names "aac" too.
    static const std::pair<const char*, const char*> kCodecs[] = {
        {"mpeg", "MP3"}, {"aacp", "AAC+"}, {"aac", "AAC"}, {"ogg", "OGG"}, {"opus", "Opus"}, {"flac", "FLAC"},
    };
    QString codec = QStringLiteral("Audio");
    for (const auto& [needle, name] : kCodecs) {
        if (contentType.find(needle) != std::string::npos) {
            codec = QLatin1String(name);
            break;
        }
    }
    // Zero or a negative bitrate counts as unknown, leaving the codec name alone: 0 with
    // "audio/flac" gives "FLAC".
    if (bitrate < 1) return codec;
    return QStringLiteral("%1 kbps %2").arg(QString::number(bitrate), codec);
}

// Rewrites every header label, so nothing of the previous station or of reset's offline look
// remains.
void StreamInfoPanel::updateHeader(const IcyHeaders& headers, bool secure) {
    nameLabel->setText(headers.name.empty() ? QStringLiteral("Unknown Station")
                                            : oneLine(QString::fromStdString(headers.name)));
    qualityLabel->setText(qualityString(headers.bitrate, headers.contentType));
    genreLabel->setText(oneLine(QString::fromStdString(headers.genre)));
    genreLabel->setVisible(!headers.genre.empty());
    if (secure) {
        securityLabel->setText(QStringLiteral("\U0001F512 HTTPS / TLS"));
        // Setting a style sheet replaces the label's former one entirely, which is why each style
        // constant repeats the full set of rules and not just its colour.
        securityLabel->setStyleSheet(kSecureStyle);
    } else {
        securityLabel->setText(QStringLiteral("\u26A0 HTTP (unencrypted)"));
        securityLabel->setStyleSheet(kInsecureStyle);
    }
    badgeLabel->setStyleSheet(kLiveBadgeStyle);
    badgeLabel->setText(QStringLiteral("\u25CF LIVE"));
}

// The card always has the quality and connection lines; the others appear only when the server
// sent a value.
void StreamInfoPanel::setHeaders(const IcyHeaders& headers, bool secure) {
    updateHeader(headers, secure);

    QStringList lines;
    const auto addLine = [&lines](const char* format, const std::string& value) {
        // arg() does not scan the inserted value again, so a "%1" inside a server's text stays as
        // it is.
        if (!value.empty()) lines << QString::fromLatin1(format).arg(QString::fromStdString(value));
    };
    addLine("Station: %1", headers.name);
    lines << QStringLiteral("Quality: %1").arg(qualityString(headers.bitrate, headers.contentType));
    addLine("Genre: %1", headers.genre);
    addLine("Web: %1", headers.url);
    lines << (secure ? QStringLiteral("Secure: HTTPS/TLS \U0001F512") : QStringLiteral("Connection: HTTP"));

    const QString icon = QStringLiteral("\U0001F4E1");
    // A station ID or a show title, either one, selects the longer ICY 2.2 card. With neither, the
    // homepage, logo, artist page and second genre are left out even if they are set.
    if (headers.stationId.empty() && headers.showTitle.empty()) {
        addCard(icon, QStringLiteral("Station Connected"), lines, QStringLiteral("#2563eb"));
        return;
    }
    addLine("Show: %1", headers.showTitle);
    addLine("Station ID: %1", headers.stationId);
    addLine("Homepage: %1", headers.stationUrl);
    addLine("Logo: %1", headers.logoUrl);
    addLine("Artist Page: %1", headers.artistUrl);
    addLine("ICY2 Genre: %1", headers.icy2Genre);
    addCard(icon, QStringLiteral("Station Connected  \u00B7  ICY 2.2"), lines, QStringLiteral("#7c3aed"));
}

// Repeated titles are not filtered here: the same title passed twice makes two cards, so the
// caller decides what counts as new.
void StreamInfoPanel::addNowPlaying(const QString& title) {
    if (title.isEmpty()) return;
    addCard(QStringLiteral("\U0001F3B5"), QStringLiteral("Now Playing"), {title}, QStringLiteral("#14b8a6"));
}

void StreamInfoPanel::reset() {
    nameLabel->setText(QStringLiteral("No Stream"));
    qualityLabel->setText(QStringLiteral("\u2014"));
    // The old genre text stays in the hidden label; updateHeader replaces it before showing the
    // label again.
    genreLabel->hide();
    securityLabel->clear();
    badgeLabel->setStyleSheet(kOfflineBadgeStyle);
    badgeLabel->setText(QStringLiteral("\u25CF OFFLINE"));
    addCard(QStringLiteral("\u23F9"), QStringLiteral("Disconnected"), {QStringLiteral("Stream stopped")},
            QStringLiteral("#64748b"));
}

// Builds one card, inserts it at the top and trims the feed. The colour marks both the left edge
// and the title, so it must be valid in a style sheet.
void StreamInfoPanel::addCard(const QString& icon, const QString& title, const QStringList& lines,
                              const QString& color) {
    auto* card = new QFrame(cardContainer);
    card->setObjectName(QStringLiteral("feedCard"));
    // This QFrame rule also reaches the card's labels, which are QFrames too. Each label therefore
    // sets its own transparent background and border:none; a new label without them would get a
    // box of its own.
    card->setStyleSheet(QStringLiteral("QFrame {  background:#1e293b;  border:1px solid #334155;  border-left: 3px "
                                       "solid %1;  border-radius:6px;}")
                            .arg(color));
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 7, 10, 7);
    layout->setSpacing(3);

    auto* row = new QHBoxLayout;
    row->setSpacing(5);
    auto* iconLabel = plainLabel(icon, card);
    iconLabel->setStyleSheet(QStringLiteral("font-size:13px; background:transparent; border:none;"));
    row->addWidget(iconLabel);
    auto* titleLabel = plainLabel(title, card, QStringLiteral("cardTitle"));
    titleLabel->setStyleSheet(
        QStringLiteral("font-size:11px; font-weight:700; color:%1; background:transparent; border:none;").arg(color));
    row->addWidget(titleLabel, 1);
    // Local time when the card is made; it is never updated afterwards.
    auto* timeLabel = plainLabel(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")), card);
    timeLabel->setStyleSheet(QStringLiteral("font-size:10px; color:#64748b; background:transparent; border:none;"));
    row->addWidget(timeLabel);
    layout->addLayout(row);

    for (const QString& line : lines) {
        auto* lineLabel = plainLabel(line, card, QStringLiteral("cardLine"));
        lineLabel->setWordWrap(true);
        lineLabel->setStyleSheet(
            QStringLiteral("font-size:12px; color:#e2e8f0; background:transparent; border:none; padding:0;"));
        layout->addWidget(lineLabel);
    }

    cardLayout->insertWidget(0, card);
    ++cardCount;
    while (cardCount > kMaxCards) {
        // Cards occupy indexes 0 to cardCount - 1 and the stretch sits at cardCount. With 121
        // cards, index 120 is the oldest and 121 the stretch, so taking the last item of the
        // layout instead would remove the stretch.
        QLayoutItem* oldest = cardLayout->takeAt(cardCount - 1);
        if (QWidget* w = oldest->widget()) {
            // Taking the item out of the layout leaves the widget a child of the container, so it
            // is hidden at once and not left drawn at its old place until the event loop deletes
            // it.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller, and deleting the item does not delete its
        // widget; both have to be released.
        delete oldest;
        --cardCount;
    }
    // Deferred to the event loop so that the call runs after the current update has finished. With
    // the panel as context, the call is dropped if the panel is destroyed first.
    QTimer::singleShot(0, this, [this] { scrollArea->verticalScrollBar()->setValue(0); });
}

}  // namespace qln
