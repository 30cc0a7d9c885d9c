/*
 * Shows the state of a scanner's provider list as a scrolling column of cards under a short system
 * summary. The constructor only builds the fixed frame, so the window has no system text and no
 * cards until refresh() is called. refresh() writes the summary and has rebuildProviderCards()
 * throw away the old cards and make one per provider through createProviderCard(). Each card's
 * button carries its own data as dynamic properties, which the click slots read back through
 * sender() and hand to the scanner's static helpers. The Refresh button scans first and then takes
 * the same refresh() path.
 */
#include "cloud/widgets/CloudHealthDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSysInfo>
#include <QVBoxLayout>

#include "cloud/CloudSyncScanner.h"

namespace qln {

namespace {

// Base look for the whole dialog, inherited by its children. A widget that sets its own sheet
// below overrides only the properties it names; the rest still comes from here.
const char kStyle[] =
    "QDialog { background: #1a2240; color: #e2e8f0; }"
    "QLabel { background: transparent; color: #e2e8f0; }"
    "QScrollArea { background: #1a2240; border: none; }"
    "QScrollBar:vertical { width: 8px; background: #1a2240; }"
    "QScrollBar::handle:vertical { background: #3a4a6a; border-radius: 4px; }"
    "QPushButton { background: #2d3a5c; color: #e2e8f0; font-size: 12px; border-radius: 4px;"
    " border: 1px solid #3a4a6a; padding: 5px 14px; }"
    "QPushButton:hover { background: #3a4a7a; }";

}  // namespace

// Makes no call on the scanner and only stores the pointer; the list is first read in refresh().
CloudHealthDialog::CloudHealthDialog(CloudSyncScanner* scanner, QWidget* parent) : QDialog(parent), scanner_(scanner) {
    setWindowTitle(QStringLiteral("Cloud Storage Health — Quillon"));
    setMinimumSize(620, 500);
    setStyleSheet(QString::fromLatin1(kStyle));
    buildUi();
}

void CloudHealthDialog::buildUi() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);

    auto* header = new QLabel(QStringLiteral("☁  Cloud Storage Health"), this);
    header->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: #e2e8f0;"));
    layout->addWidget(header);

    auto* systemBox = new QFrame(this);
    systemBox->setObjectName(QStringLiteral("systemBox"));
    systemBox->setStyleSheet(QStringLiteral("QFrame { background: #1e2d50; border-radius: 6px; padding: 8px; }"));
    auto* systemLayout = new QVBoxLayout(systemBox);
    systemLayout->setContentsMargins(12, 8, 12, 8);
    systemLayout->setSpacing(4);
    auto* systemTitle = new QLabel(QStringLiteral("System"), systemBox);
    systemTitle->setStyleSheet(QStringLiteral("font-weight: bold; color: #94a3b8; font-size: 11px;"));
    systemLabel_ = new QLabel(systemBox);
    systemLabel_->setObjectName(QStringLiteral("systemLabel"));
    systemLabel_->setTextFormat(Qt::PlainText);
    systemLabel_->setStyleSheet(QStringLiteral("color: #cbd5e1; font-size: 12px;"));
    // Wrapping lets a long storage path break over several lines instead of forcing the dialog
    // wider.
    systemLabel_->setWordWrap(true);
    systemLayout->addWidget(systemTitle);
    systemLayout->addWidget(systemLabel_);
    layout->addWidget(systemBox);

    auto* scroll = new QScrollArea(this);
    // The container follows the viewport's width, which the word-wrapped advice texts need because
    // the horizontal scroll bar is switched off below.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cardsContainer_ = new QWidget(scroll);
    cardsContainer_->setObjectName(QStringLiteral("cardsContainer"));
    cardsContainer_->setStyleSheet(QStringLiteral("background: #1a2240;"));
    cardsLayout_ = new QVBoxLayout(cardsContainer_);
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(8);
    // This stretch must stay the last item of the layout. It pushes the cards to the top, and
    // rebuildProviderCards() counts on it being there when it clears the rest.
    cardsLayout_->addStretch(1);
    scroll->setWidget(cardsContainer_);
    layout->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout;
    auto* refreshButton = new QPushButton(QStringLiteral("↻  Refresh"), this);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    // As the default button, Close also answers the Enter key.
    closeButton->setDefault(true);
    bottom->addWidget(refreshButton);
    bottom->addStretch();
    bottom->addWidget(closeButton);
    layout->addLayout(bottom);
    connect(refreshButton, &QPushButton::clicked, this, &CloudHealthDialog::onRefreshClicked);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}

// Looks at the disk anew for the root folder on each call, but takes the providers as the scanner
// holds them; it starts no scan itself.
void CloudHealthDialog::refresh() {
    const QString root = CloudSyncScanner::cloudStorageRoot();
    const bool found = QFileInfo(root).isDir();
    // The three values are filled in by one arg() call, so a percent sign followed by a digit
    // inside the path is not mistaken for a placeholder.
    systemLabel_->setText(QStringLiteral("System: %1\nCloudStorage: %2  %3")
                              .arg(QSysInfo::prettyProductName(), root,
                                   found ? QStringLiteral("✓ found") : QStringLiteral("✗ not found")));
    rebuildProviderCards();
}

// Empties the layout down to its trailing stretch and fills it again in front of that stretch.
// With three providers the layout holds the heading at 0, cards at 1 to 3 and the stretch at 4;
// the next call sees a count of 5, removes four items and stops at 1. An empty provider list
// leaves just the heading.
void CloudHealthDialog::rebuildProviderCards() {
    while (cardsLayout_->count() > 1) {
        QLayoutItem* item = cardsLayout_->takeAt(0);
        if (QWidget* w = item->widget()) {
            // Hidden at once so a rebuild never shows old and new together;
            // freed later, since a card's own button may be running this.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting the item does not delete the
        // widget it managed, so both need their own release.
        delete item;
    }
    auto* heading = new QLabel(QStringLiteral("Cloud Providers"), cardsContainer_);
    heading->setObjectName(QStringLiteral("providersHeading"));
    heading->setStyleSheet(QStringLiteral("font-weight: bold; color: #94a3b8; font-size: 11px; padding: 4px 0;"));
    cardsLayout_->insertWidget(0, heading);
    // Cards start after the heading and keep the order of the scanner's list.
    int position = 1;
    for (const CloudProvider& provider : scanner_->providers())
        cardsLayout_->insertWidget(position++, createProviderCard(provider));
}

// Builds one card from left to right: icon, text column, button column. The card is a child of the
// cards container, so Qt owns it, and the caller only has to place it in the layout. The provider
// is borrowed for the duration of the call; whatever a later click needs is copied into the
// button.
QFrame* CloudHealthDialog::createProviderCard(const CloudProvider& p) {
    const QString border =
        p.available ? QStringLiteral("#1db954") : (p.installed ? QStringLiteral("#f59e0b") : QStringLiteral("#475569"));
    // Differs from the border in one case: a provider that is not installed gets a grey edge but
    // red status text.
    const QString statusColour =
        p.available ? QStringLiteral("#1db954") : (p.installed ? QStringLiteral("#f59e0b") : QStringLiteral("#ef4444"));
    const QString status =
        !p.installed ? QStringLiteral("Not installed")
                     : (p.available ? QStringLiteral("Connected") : QStringLiteral("Installed — not signed in"));

    auto* card = new QFrame(cardsContainer_);
    card->setObjectName(QStringLiteral("providerCard"));
    card->setStyleSheet(
        QStringLiteral("QFrame { background: #1e2d50; border-radius: 6px;  border-left: 3px solid %1; }").arg(border));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);

    auto* icon = new QLabel(card);
    icon->setObjectName(QStringLiteral("iconLabel"));
    icon->setPixmap(QIcon(p.icon).pixmap(28, 28));
    row->addWidget(icon);

    auto* info = new QVBoxLayout;
    info->setSpacing(2);
    // Names come from the user (an SFTP server's display and user names):
    // escaped before they go into rich text.
    auto* title = new QLabel(card);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setTextFormat(Qt::RichText);
    // Without an account the name stands alone, so no empty grey span trails it. With one, both
    // parts go through a single arg() call, and a name containing "%2" is left as it is.
    title->setText(p.account.isEmpty() ? p.name.toHtmlEscaped()
                                       : QStringLiteral("%1  <span style='color:#64748b;font-size:11px'>%2</span>")
                                             .arg(p.name.toHtmlEscaped(), p.account.toHtmlEscaped()));
    title->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: bold; color: #e2e8f0;"));
    info->addWidget(title);
    auto* statusLabel = new QLabel(card);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setTextFormat(Qt::RichText);
    statusLabel->setText(QStringLiteral("<span style='color:%1'>%2</span>").arg(statusColour, status));
    statusLabel->setStyleSheet(QStringLiteral("font-size: 12px;"));
    info->addWidget(statusLabel);
    if (p.available) {
        if (!p.localPath.isEmpty()) {
            auto* path = new QLabel(CloudSyncScanner::displayPath(p.localPath), card);
            path->setObjectName(QStringLiteral("pathLabel"));
            path->setTextFormat(Qt::PlainText);
            path->setStyleSheet(QStringLiteral("font-size: 11px; color: #64748b;"));
            path->setTextInteractionFlags(Qt::TextSelectableByMouse);
            info->addWidget(path);
        }
    } else {
        auto* advice = new QLabel(card);
        advice->setObjectName(QStringLiteral("adviceLabel"));
        advice->setTextFormat(Qt::PlainText);
        // The name goes in unescaped here because the label is plain text; escaping it would show
        // entities such as &amp; to the user.
        advice->setText(p.installed
                            ? QStringLiteral("Open %1, sign in to your account, and wait for sync to complete. "
                                             "Then click Refresh.")
                                  .arg(p.name)
                            : QStringLiteral("Install the %1 desktop app, sign in, and let files sync. Quillon will "
                                             "detect it automatically on next scan.")
                                  .arg(p.name));
        advice->setStyleSheet(QStringLiteral("font-size: 11px; color: #94a3b8;"));
        advice->setWordWrap(true);
        info->addWidget(advice);
    }
    row->addLayout(info, 1);

    // The column may end up without a button: a connected SFTP server matches neither branch
    // below, and neither does an unavailable provider that has no download URL.
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    // An SFTP server has no local folder to open: its "sftp:" path is not a file.
    if (p.available && !p.localPath.startsWith(QStringLiteral("sftp:"))) {
        auto* open = new QPushButton(QStringLiteral("Open Folder"), card);
        // The path is copied into the button so that one slot can serve every card and a click
        // does not depend on the provider record still existing.
        open->setProperty("path", p.localPath);
        connect(open, &QPushButton::clicked, this, &CloudHealthDialog::onOpenFolderClicked);
        buttons->addWidget(open);
    } else if (!p.available && !p.downloadUrl.isEmpty()) {
        auto* install = new QPushButton(p.installed ? QStringLiteral("Open App") : QStringLiteral("Download…"), card);
        install->setProperty("url", p.downloadUrl);
        // onInstallClicked() opens the page by this kind; the URL stored beside it only decides
        // whether there is anything to open.
        install->setProperty("type", p.kind);
        connect(install, &QPushButton::clicked, this, &CloudHealthDialog::onInstallClicked);
        buttons->addWidget(install);
    }
    buttons->addStretch();
    row->addLayout(buttons, 0);
    return card;
}

// Works only as the target of a button's signal. Called directly, sender() gives null, the cast
// fails and nothing happens.
void CloudHealthDialog::onInstallClicked() {
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button) return;
    const QString url = button->property("url").toString();
    const int kind = button->property("type").toInt();
    if (!url.isEmpty()) CloudSyncScanner::openDownloadPage(kind);
}

// Reads the path that createProviderCard() stored on the clicked button, which is the raw local
// path and not the display form shown on the card.
void CloudHealthDialog::onOpenFolderClicked() {
    auto* button = qobject_cast<QPushButton*>(sender());
    if (!button) return;
    const QString path = button->property("path").toString();
    if (!path.isEmpty()) CloudSyncScanner::openFolder(path);
}

// Scan before refresh(), since refresh() shows what the scanner already holds.
void CloudHealthDialog::onRefreshClicked() {
    scanner_->scan();
    refresh();
}

}  // namespace qln
