/*
 * Shows a report about an artist in one window with two modes. In mode 0 it loads saved profiles
 * from the library and showProfile fills the tabs; in mode 1 it starts an ArtistIntelFetcher,
 * whose signals bring the parts of a new report. Both modes share the sidebar, the tabs and
 * setPage, which turns a body into a page. The raw texts (profiles, reportText, researchTexts) are
 * kept beside the views, so rerenderAll can build the pages again when the theme changes. Widgets
 * have to be built before anything fills them, and the badge and timer before the sidebar that
 * starts the busy state.
 */
#include "intel/widgets/ArtistIntelDialog.h"

#include <QComboBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "intel/AiService.h"
#include "intel/ArtistIntelFetcher.h"
#include "intel/MusicWebRequest.h"
#include "intel/widgets/ArtistReportThemes.h"
#include "library/MediaLibrary.h"
#include "platform/ArtImage.h"
#include "platform/DesktopLauncher.h"

namespace qln {

namespace {

// Not a constant, so that setThumbnailTimeoutForTesting can change it. It is shared by all dialogs
// of the process.
int thumbnailTimeoutMs = 12000;

// Set on the dialog and inherited by its children; a child with a style sheet of its own overrides
// it. The rules for #saveBtn and #deleteBtn take effect through the object names given in the
// build methods, so both have to change together.
const char* const kDialogStyle =
    "QDialog { background: #0f172a; color: #e2e8f0; }"
    "QWidget { color: #e2e8f0; }"
    "QTextBrowser { background: #111827; color: #e2e8f0; border: 1px solid #1e3a5f; "
    "selection-background-color: #14b8a6; }"
    "QTabWidget::pane { background: #1e293b; border: 1px solid #1e3a5f; }"
    "QTabBar::tab { background: #0f172a; color: #64748b; padding: 6px 16px; min-width: 90px; font-size: 12px; "
    "border: 1px solid #1e3a5f; border-bottom: none; }"
    "QTabBar::tab:selected { color: #14b8a6; background: #1e293b; border-color: #14b8a6; }"
    "QTabBar::tab:hover { color: #14b8a6; }"
    "QPushButton { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #1e293b, stop:1 #0f172a); "
    "color: #e2e8f0; border: 1px solid #1e3a5f; border-radius: 1px; padding: 6px 14px; font-size: 12px; }"
    "QPushButton:hover { color: #14b8a6; border-color: #14b8a6; }"
    "QPushButton:pressed { border-color: #0d9488; }"
    "QPushButton:disabled { color: #475569; }"
    "QPushButton#saveBtn { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #14b8a6, stop:1 #0d9488); "
    "color: #0f172a; font-weight: bold; border: 1px solid #0d9488; }"
    "QPushButton#saveBtn:disabled { background: #1e293b; color: #475569; border-color: #1e3a5f; }"
    "QPushButton#deleteBtn { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3b1010, stop:1 #2a0808); "
    "color: #f87171; border: 1px solid #7f1d1d; }"
    "QPushButton#deleteBtn:hover { border-color: #991b1b; color: #fca5a5; }"
    "QComboBox, QLineEdit { background: #111827; color: #e2e8f0; border: 1px solid #1e3a5f; }"
    "QProgressBar { background: #1e293b; border: none; }"
    "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #0d9488, stop:1 #14b8a6); }"
    "QSplitter::handle { background: #1e3a5f; }"
    "QScrollArea { background: #0f172a; }"
    "QScrollBar:vertical { background: #0f172a; width: 10px; }"
    "QScrollBar:horizontal { background: #0f172a; height: 10px; }"
    "QScrollBar::handle { background: #334155; }";

const char* const kHeaderStyle = "QWidget { background: #1e293b; border-bottom: 2px solid #14b8a6; }";
const char* const kBottomBarStyle = "QWidget { background: #1e293b; border-top: 1px solid #1e3a5f; }";
const char* const kStatusStyle = "QLabel { color: #64748b; font-size: 11px; }";
const char* const kSectionLabelStyle =
    "QLabel { color: #14b8a6; font-size: 10px; font-weight: bold; letter-spacing: 1px; padding: 4px 0; "
    "border-top: 1px solid #1e3a5f; }";
// beginBusy puts this look on the badge and endBusy the standby one below.
const char* const kBadgeActiveStyle =
    "QLabel { background: #0EA5E9; color: #FFFFFF; font-size: 9px; font-weight: bold; letter-spacing: 1px; "
    "padding: 3px 8px; border-radius: 1px; }";
const char* const kBadgeStandbyStyle =
    "QLabel { background: #334155; color: #94a3b8; font-size: 9px; font-weight: bold; letter-spacing: 1px; "
    "padding: 3px 8px; border-radius: 1px; }";
// A research button has three looks: normal, waiting while the dialog is busy, and done once its
// section has a text.
const char* const kResearchNormalStyle =
    "QPushButton { text-align: left; background: #1e293b; color: #e2e8f0; border: 1px solid #1e3a5f; "
    "border-radius: 1px; padding: 7px 10px; font-size: 11px; }"
    "QPushButton:hover { background: #243044; border-color: #14b8a6; color: #14b8a6; }"
    "QPushButton:pressed { background: #0f172a; }";
// Waiting buttons are not disabled by beginBusy, so the hover state is named here as well;
// otherwise the dialog's own hover colours would show through and suggest that a click is welcome.
const char* const kResearchWaitingStyle =
    "QPushButton, QPushButton:hover { text-align: left; background: #162032; color: #475569; "
    "border: 1px dashed #1e3a5f; border-radius: 1px; padding: 7px 10px; font-size: 11px; }";
// A done button is disabled by markSectionDone. Naming the disabled state keeps the dialog's grey
// text for disabled buttons from replacing this colour.
const char* const kResearchDoneStyle =
    "QPushButton, QPushButton:disabled { text-align: left; background: #0d3331; color: #14b8a6; "
    "border: 1px solid #14b8a6; border-radius: 1px; padding: 7px 10px; font-size: 11px; }";
const char* const kSaveHtmlStyle =
    "QPushButton#saveHtmlBtn { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #14b8a6, stop:1 #0d9488); "
    "color: #0f172a; border: 1px solid #0d9488; border-radius: 1px; padding: 6px 14px; font-size: 12px; "
    "font-weight: 600; }"
    "QPushButton#saveHtmlBtn:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2dd4bf, "
    "stop:1 #14b8a6); border-color: #14b8a6; }"
    "QPushButton#saveHtmlBtn:pressed { background: #0d9488; }";
// Added to the style above only in generate mode, where the button starts out disabled.
const char* const kSaveHtmlDisabledStyle = "QPushButton#saveHtmlBtn:disabled { background: #1e293b; color: #475569; }";

// One research button: its emoji and label, and the slot a click runs. The label ends up in the
// button's text, where namesSection looks for the section's name.
struct Topic {
    const char* emoji;
    const char* label;
    void (ArtistIntelDialog::*slot)();
};

// Whether a research button is the one of this section (its text shows the
// section's name, with "&" written "&&").
bool namesSection(const QPushButton* button, const QString& section) {
    // For example, the button text "Awards && Charts" becomes "Awards & Charts" and then contains
    // the section of that name. The emoji in front is why this is a search and not a comparison.
    return button->text().replace(QLatin1String("&&"), QLatin1String("&")).contains(section);
}

}  // namespace

// Applies to thumbnails requested from now on; requests already running keep the limit they
// started with.
void ArtistIntelDialog::setThumbnailTimeoutForTesting(int milliseconds) {
    thumbnailTimeoutMs = milliseconds;
}

ArtistIntelDialog::ArtistIntelDialog(const std::string& artistName, MediaLibrary* library_, AiService* ai_,
                                     QWidget* parent)
    : QDialog(parent), library(library_), ai(ai_) {
    mode = 0;
    if (library) {
        for (ArtistIntelProfile& p : library->artistIntelProfiles(artistName)) profiles.append(std::move(p));
    }
    if (profiles.isEmpty()) {
        // Closing is put off until the event loop runs, because a reject inside the constructor
        // would come before the caller has shown the dialog and so would not close it. No widgets
        // are built on this path.
        QTimer::singleShot(0, this, &QDialog::reject);
        return;
    }
    applyWindowLook();
    setWindowTitle(QString::fromUtf8("Artist Intel \u2014 %1").arg(QString::fromStdString(artistName)));
    buildSavedUi();
    // The first profile is also row 0 of the version list, which is the row a combo box selects
    // when it is first filled.
    showProfile(profiles.first());
}

ArtistIntelDialog::ArtistIntelDialog(const QString& artistName, MediaLibrary* library_, AiService* ai_, bool,
                                     QWidget* parent)
    : QDialog(parent), library(library_), ai(ai_) {
    mode = 1;
    applyWindowLook();
    setWindowTitle(QString::fromUtf8("Generating Artist Intel \u2014 %1").arg(artistName));
    // The widgets come first, then the connections, and fetch last, so a signal the fetcher emits
    // early finds its slot connected and the views in place.
    buildGenerateUi(artistName);
    fetcher = new ArtistIntelFetcher(this);
    fetcher->setAiService(ai_);
    connect(fetcher, &ArtistIntelFetcher::fetchStatus, this, &ArtistIntelDialog::onFetchStatus);
    connect(fetcher, &ArtistIntelFetcher::discographyReady, this, &ArtistIntelDialog::onDiscographyReady);
    connect(fetcher, &ArtistIntelFetcher::imagesReady, this, &ArtistIntelDialog::onImagesReady);
    connect(fetcher, &ArtistIntelFetcher::aiTokenReady, this, &ArtistIntelDialog::onAiTokenReady);
    connect(fetcher, &ArtistIntelFetcher::aiReportReady, this, &ArtistIntelDialog::onAiReportReady);
    connect(fetcher, &ArtistIntelFetcher::aiError, this, &ArtistIntelDialog::onAiError);
    connect(fetcher, &ArtistIntelFetcher::fetchFailed, this, &ArtistIntelDialog::onFetchFailed);
    fetcher->fetch(artistName);
}

ArtistIntelDialog::~ArtistIntelDialog() {
    // The fetcher is a child and would be deleted only by the QObject destructor, after this
    // class's own members are gone. Cancelling here ends its work while the dialog is still whole.
    if (fetcher) fetcher->cancel();
    if (ai && researchRequestId >= 0) {
        // The cancellation answers at once; nothing of it is wanted here.
        disconnect(ai, nullptr, this, nullptr);
        ai->cancel(researchRequestId);
    }
}

void ArtistIntelDialog::applyWindowLook() {
    // Qt::Window makes this an ordinary top-level window that can be minimised and maximised,
    // which a plain dialog often cannot.
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setStyleSheet(kDialogStyle);
    resize(1080, 760);
    setSizeGripEnabled(true);
}

// The view is made without a parent; adding it to the tab widget gives it an owner.
QTextBrowser* ArtistIntelDialog::makeView() {
    auto* view = new QTextBrowser;
    // Links are opened here, not by the browser: only http(s) leaves the
    // program, and a page's own anchors scroll.
    view->setOpenExternalLinks(false);
    view->setOpenLinks(false);
    connect(view, &QTextBrowser::anchorClicked, this, [this, view](const QUrl& url) { openLink(url, view); });
    return view;
}

// Sorts a clicked link into three cases. An http or https address goes to the desktop's launcher,
// a bare "#albums" (no scheme, no path, only a fragment) scrolls the view it was clicked in, and
// everything else, such as a file: address or a relative path, does nothing.
void ArtistIntelDialog::openLink(const QUrl& url, QTextBrowser* view) {
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https") {
        DesktopLauncher::current().openUrl(url);
    } else if (scheme.isEmpty() && url.path().isEmpty() && url.hasFragment()) {
        view->scrollToAnchor(url.fragment());
    }
}

// Builds the four fixed tabs. Research sections add theirs behind them later, so these keep the
// indexes 0 to 3.
QTabWidget* ArtistIntelDialog::buildTabs() {
    tabs = new QTabWidget;
    tabs->setDocumentMode(true);
    overviewView = makeView();
    discographyView = makeView();
    imagesView = makeView();
    djScriptView = makeView();
    tabs->addTab(overviewView, QString::fromUtf8("\U0001F4CB  Overview"));
    tabs->addTab(discographyView, QString::fromUtf8("\U0001F4BF  Discography"));
    tabs->addTab(imagesView, QString::fromUtf8("\U0001F5BC  Images"));
    tabs->addTab(djScriptView, QString::fromUtf8("\U0001F4FB  DJ Script"));
    return tabs;
}

// Builds the column left of the tabs: thumbnails, theme list and research buttons. Both modes call
// it before buildTabs, so nothing in here may rely on the views.
QWidget* ArtistIntelDialog::buildSidebar(int width, bool generating) {
    auto* sidebar = new QWidget;
    sidebar->setFixedWidth(width);
    sidebar->setStyleSheet("QWidget { background: #0f172a; border-right: 1px solid #1e3a5f; }");
    auto* layout = new QVBoxLayout(sidebar);
    if (generating) {
        layout->setContentsMargins(8, 8, 8, 8);
    } else {
        layout->setContentsMargins(8, 10, 8, 10);
    }
    layout->setSpacing(6);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet("QScrollArea { background: #0f172a; border: none; }");
    thumbContainer = new QWidget;
    thumbContainer->setStyleSheet("background: #0f172a;");
    thumbLayout = new QVBoxLayout(thumbContainer);
    thumbLayout->setContentsMargins(0, 0, 0, 0);
    thumbLayout->setSpacing(6);
    // This stretch has to stay the layout's last item. addThumbnail inserts in front of it, and
    // showProfile removes items until it alone is left.
    thumbLayout->addStretch(1);
    scroll->setWidget(thumbContainer);
    // While generating, the pictures get at most 180 pixels and the spare height goes to a stretch
    // at the bottom; for a saved report the picture list itself takes the spare height.
    if (generating) {
        scroll->setMaximumHeight(180);
        layout->addWidget(scroll);
    } else {
        layout->addWidget(scroll, 1);
    }

    auto* themeLabel = new QLabel(QString::fromUtf8("\U0001F3A8 REPORT THEME"));
    themeLabel->setStyleSheet(kSectionLabelStyle);
    layout->addWidget(themeLabel);
    themeCombo = new QComboBox;
    // Filled before the signal is connected: the first item added changes the current index from
    // -1 to 0, which would otherwise run onThemeChanged before the tabs exist.
    for (int i = 0; i < ArtistReportThemes::kCount; ++i) themeCombo->addItem(ArtistReportThemes::name(i), i);
    themeCombo->setStyleSheet(
        "QComboBox { background: #111827; color: #e2e8f0; border: 1px solid #1e3a5f; border-radius: 1px; "
        "padding: 4px 8px; font-size: 11px; }"
        "QComboBox::drop-down { border: none; width: 18px; }"
        "QComboBox QAbstractItemView { selection-background-color: #14b8a6; selection-color: white; }");
    connect(themeCombo, &QComboBox::currentIndexChanged, this, &ArtistIntelDialog::onThemeChanged);
    layout->addWidget(themeCombo);

    auto* researchLabel = new QLabel(QString::fromUtf8("\u26A1 AI RESEARCH"));
    researchLabel->setStyleSheet(kSectionLabelStyle);
    layout->addWidget(researchLabel);
    // The labels double as section names: markSectionDone finds a button by them when a saved
    // report's notes use the same name as key. Renaming one would break that match for reports
    // already saved.
    static const Topic topics[] = {
        {"\U0001F5FA", "Touring History", &ArtistIntelDialog::onResearchTouring},
        {"\U0001F3B5", "Musical Influences", &ArtistIntelDialog::onResearchInfluences},
        {"\U0001F3C6", "Awards & Charts", &ArtistIntelDialog::onResearchAwards},
        {"\U0001F4FB", "Broadcaster Script", &ArtistIntelDialog::onResearchBroadcasterScript},
        {"\U0001F30D", "Fan Base & Impact", &ArtistIntelDialog::onResearchFanbase},
        {"\U0001F4C5", "Full Timeline", &ArtistIntelDialog::onResearchTimeline},
        {"\U0001F3B8", "Gear & Equipment", &ArtistIntelDialog::onResearchGearEquipment},
    };
    for (const Topic& topic : topics) {
        QPushButton* button =
            makeResearchButton(QString::fromUtf8(topic.emoji), QString::fromUtf8(topic.label), sidebar);
        connect(button, &QPushButton::clicked, this, topic.slot);
        researchButtons.append(button);
        layout->addWidget(button);
    }
    // Comes after the loop because beginBusy restyles the buttons collected in researchButtons.
    if (generating) {
        beginBusy();
        layout->addStretch(0);
    }
    return sidebar;
}

QPushButton* ArtistIntelDialog::makeResearchButton(const QString& emoji, const QString& label, QWidget* parent) {
    // A lone "&" would be taken for a mnemonic ("Awards _Charts").
    auto* button = new QPushButton(emoji + "  " + QString(label).replace(u'&', QLatin1String("&&")), parent);
    button->setStyleSheet(kResearchNormalStyle);
    return button;
}

// Builds the window for a report in the making, from top to bottom: header, progress bar, sidebar
// and tabs, question line, buttons. The badge and the blink timer are created before buildSidebar
// because the busy state it starts uses both.
void ArtistIntelDialog::buildGenerateUi(const QString& artist) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    header->setFixedHeight(52);
    header->setStyleSheet(kHeaderStyle);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(14, 0, 14, 0);
    // The label shows rich text, so the name is escaped; a "<" or "&" in it would otherwise be
    // read as markup.
    titleLabel = new QLabel(QString("<b style='color:#14b8a6;'>Generating:</b>  <span style='color:#e2e8f0;'>%1</span>")
                                .arg(artist.toHtmlEscaped()));
    titleLabel->setStyleSheet("QLabel { color: #e2e8f0; font-size: 15px; }");
    headerLayout->addWidget(titleLabel, 1);
    badgeLabel = new QLabel("  AI-INTEL-REPORT  ");
    badgeLabel->setStyleSheet(kBadgeActiveStyle);
    headerLayout->addWidget(badgeLabel);
    statusLabel = new QLabel("Starting...");
    statusLabel->setObjectName("statusLabel");
    statusLabel->setStyleSheet(kStatusStyle);
    headerLayout->addWidget(statusLabel);
    layout->addWidget(header);

    blinkTimer = new QTimer(this);
    blinkTimer->setInterval(600);
    // Each tick flips the badge between shown and hidden. The header's layout closes up while it
    // is hidden, and endBusy shows it again in case the timer stops in a hidden phase.
    connect(blinkTimer, &QTimer::timeout, this, [this] {
        if (badgeLabel) badgeLabel->setVisible(!badgeLabel->isVisible());
    });
    blinkTimer->start();

    progressBar = new QProgressBar;
    // Equal limits of 0 make Qt show a moving busy bar and no percentage, as the amount of work is
    // not known.
    progressBar->setRange(0, 0);
    progressBar->setFixedHeight(5);
    progressBar->setTextVisible(false);
    layout->addWidget(progressBar);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setHandleWidth(3);
    splitter->addWidget(buildSidebar(190, true));
    splitter->addWidget(buildTabs());
    // Only the tabs grow with the window; the sidebar has a fixed width.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    auto* askBar = new QWidget;
    askBar->setFixedHeight(38);
    askBar->setStyleSheet("QWidget { background: #111827; border-top: 1px solid #1e3a5f; }");
    auto* askLayout = new QHBoxLayout(askBar);
    askLayout->setContentsMargins(10, 4, 10, 4);
    askLayout->setSpacing(6);
    askLayout->addWidget(new QLabel(QString::fromUtf8("\U0001F4AC")));
    askEdit = new QLineEdit;
    askEdit->setPlaceholderText("Ask AI anything about this artist...");
    askEdit->setStyleSheet(
        "QLineEdit { background: #0f172a; border: 1px solid #1e3a5f; font-size: 11px; }"
        "QLineEdit:focus { border-color: #14b8a6; }");
    askLayout->addWidget(askEdit, 1);
    askButton = new QPushButton("Ask");
    askButton->setStyleSheet(
        "QPushButton { background: #14b8a6; color: #0f172a; font-weight: bold; border: none; }"
        "QPushButton:hover { background: #2dd4bf; }"
        "QPushButton:disabled { background: #334155; color: #64748b; }");
    askLayout->addWidget(askButton);
    connect(askButton, &QPushButton::clicked, this, &ArtistIntelDialog::askQuestion);
    // Enter goes through the button's click and not straight to askQuestion, because click does
    // nothing while the button is disabled. Disabling the button therefore blocks both ways of
    // asking.
    connect(askEdit, &QLineEdit::returnPressed, askButton, &QPushButton::click);
    layout->addWidget(askBar);

    auto* bottom = new QWidget;
    bottom->setFixedHeight(46);
    bottom->setStyleSheet(kBottomBarStyle);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(14, 0, 14, 0);
    saveHtmlButton = new QPushButton(QString::fromUtf8("\U0001F4C4  Save as HTML \u25BE"));
    saveHtmlButton->setObjectName("saveHtmlBtn");
    saveHtmlButton->setStyleSheet(QString(kSaveHtmlStyle) + kSaveHtmlDisabledStyle);
    // Nothing has been generated yet, so this button and Save Report below start out disabled.
    saveHtmlButton->setEnabled(false);
    connect(saveHtmlButton, &QPushButton::clicked, this, &ArtistIntelDialog::showExportMenu);
    bottomLayout->addWidget(saveHtmlButton);
    bottomLayout->addStretch(1);
    saveButton = new QPushButton(QString::fromUtf8("\U0001F4BE  Save Report"));
    saveButton->setObjectName("saveBtn");
    saveButton->setEnabled(false);
    connect(saveButton, &QPushButton::clicked, this, &ArtistIntelDialog::onSave);
    bottomLayout->addWidget(saveButton);
    auto* cancel = new QPushButton("Cancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bottomLayout->addWidget(cancel);
    layout->addWidget(bottom);
}

// Builds the window for saved reports. It has no question line, blink timer or progress bar, so
// code shared with the other mode tests such members before using them. The title stays empty here
// until showProfile sets it.
void ArtistIntelDialog::buildSavedUi() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    header->setFixedHeight(52);
    header->setStyleSheet(kHeaderStyle);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(14, 0, 14, 0);
    titleLabel = new QLabel;
    titleLabel->setStyleSheet("QLabel { color: #14b8a6; font-size: 16px; font-weight: bold; }");
    headerLayout->addWidget(titleLabel, 1);
    // With a single report there is nothing to choose, so the list is left out and
    // onVersionChanged does not run.
    if (profiles.size() >= 2) {
        auto* versions = new QComboBox;
        // Rows are added in the order of profiles, so a row number is also the index
        // onVersionChanged looks up.
        for (int i = 0; i < profiles.size(); ++i) {
            const ArtistIntelProfile& p = profiles[i];
            versions->addItem(QString::fromUtf8("Report v%1 \u00B7 %2")
                                  .arg(p.version)
                                  .arg(QString::fromStdString(p.generated_at).left(10)),
                              i);
        }
        // Connected after the list is filled. Adding the first row changes the current index,
        // which would otherwise call showProfile before the tabs are built.
        connect(versions, &QComboBox::currentIndexChanged, this, &ArtistIntelDialog::onVersionChanged);
        headerLayout->addWidget(versions);
    }
    statusLabel = new QLabel;
    statusLabel->setObjectName("statusLabel");
    statusLabel->setStyleSheet(kStatusStyle);
    headerLayout->addWidget(statusLabel);
    layout->addWidget(header);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setHandleWidth(3);
    splitter->addWidget(buildSidebar(200, false));
    splitter->addWidget(buildTabs());
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    auto* bottom = new QWidget;
    bottom->setFixedHeight(46);
    bottom->setStyleSheet(kBottomBarStyle);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(14, 0, 14, 0);
    deleteButton = new QPushButton(QString::fromUtf8("\U0001F5D1  Delete This Report"));
    deleteButton->setObjectName("deleteBtn");
    connect(deleteButton, &QPushButton::clicked, this, &ArtistIntelDialog::onDelete);
    bottomLayout->addWidget(deleteButton);
    auto* exportButton = new QPushButton(QString::fromUtf8("\U0001F4C4  Save Report as HTML"));
    exportButton->setObjectName("saveHtmlBtn");
    exportButton->setStyleSheet(kSaveHtmlStyle);
    connect(exportButton, &QPushButton::clicked, this, &ArtistIntelDialog::onSaveAsHtml);
    bottomLayout->addWidget(exportButton);
    bottomLayout->addStretch(1);
    auto* close = new QPushButton("Close");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    bottomLayout->addWidget(close);
    layout->addWidget(bottom);
}

namespace {
// Name of a dynamic property on a view: true while it holds plain streamed text, false once
// setPage has rendered a page. A view on which it was never set reads as false.
const char* const kShowsStream = "showsStream";
}

// Replaces a view's content with a rendered page. A null view is passed over. Resetting the flag
// matters: if it stayed true, the next streamed token would be appended to the rendered page.
void ArtistIntelDialog::setPage(QTextBrowser* view, const QString& body) {
    if (!view) return;
    view->setHtml(buildPage(body));
    view->setProperty(kShowsStream, false);
}

// Shows an answer while it grows. The first call after a rendered page puts in the whole text so
// far and later calls add only the token, so text must already contain token, or that piece would
// not appear.
void ArtistIntelDialog::showStreamed(QTextBrowser* view, const QString& text, const QString& token) {
    if (view->property(kShowsStream).toBool()) {
        // Appended: a long answer costs each token the same.
        QTextCursor cursor(view->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(token);
    } else {
        view->setPlainText(text);
        view->setProperty(kShowsStream, true);
    }
    // Keeps the newest text in sight; this also pulls a reader who has scrolled up back to the end
    // with each token.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
}

// Fills the four fixed tabs from the stored raw data of one profile. Both a version switch and a
// theme change come through here, so the two cannot drift apart.
void ArtistIntelDialog::showSavedTabs(const ArtistIntelProfile& p) {
    const QString text = QString::fromStdString(p.profile_text);
    setPage(overviewView, markdownToHtml(text));
    setPage(discographyView, discographyHtml(p.discography_json));
    setPage(imagesView, galleryHtml(p.band_images_json));
    setPage(djScriptView, markdownToHtml(djTalkingPoints(text)));
}

// Puts one saved report on show: title, tabs, thumbnails and the research texts stored in its
// notes. It is called for the first report and again for each version chosen, so it has to clear
// the previous thumbnails and reuse tabs that exist.
void ArtistIntelDialog::showProfile(const ArtistIntelProfile& p) {
    if (titleLabel) {
        titleLabel->setText(QString::fromUtf8("<b style='color:#14b8a6;'>%1</b>  <span "
                                              "style='color:#64748b;font-size:11px;'>v%2 \u00B7 %3 \u00B7 %4</span>")
                                .arg(QString::fromStdString(p.artist_name).toHtmlEscaped(), QString::number(p.version),
                                     QString::fromStdString(p.generated_at).left(10),
                                     QString::fromStdString(p.ai_backend).toHtmlEscaped()));
    }
    showSavedTabs(p);

    if (thumbLayout) {
        thumbnailDecoder.dropAll();  // every picture it holds is for a tile that goes now
        // Stops at one item, the stretch at the end of the layout. takeAt hands the layout item
        // over to the caller, so it is deleted here, while its widget is deleted separately and
        // later from the event loop.
        while (thumbLayout->count() > 1) {
            QLayoutItem* item = thumbLayout->takeAt(0);
            if (QWidget* widget = item->widget()) widget->deleteLater();
            delete item;
        }
        // Text that is not a JSON array parses to an empty one, and the report is then shown
        // without thumbnails.
        const QJsonArray images = QJsonDocument::fromJson(QByteArray::fromStdString(p.band_images_json)).array();
        for (const QJsonValue& image : images) addThumbnail(image.toString());
    }

    if (p.notes.empty()) return;
    // The notes are a JSON object with a section's name as key and its raw text as value.
    const QJsonObject notes = QJsonDocument::fromJson(QByteArray::fromStdString(p.notes)).object();
    for (const QString& key : notes.keys()) {  // key order
        const QString text = notes.value(key).toString();
        if (text.isEmpty()) continue;
        // The raw text is kept for rerenderAll, which has no other source for research tabs.
        researchTexts.insert(key, text);
        // One tab per section: a section already on show gets its new text in the same view, and
        // only an unknown one adds a tab.
        QTextBrowser* view = researchViews.value(key);
        if (!view && tabs) {
            view = makeView();
            researchViews.insert(key, view);
            tabs->addTab(view, QString::fromUtf8("\u2713  ") + key);
        }
        setPage(view, markdownToHtml(text));
        markSectionDone(key);
    }
}

void ArtistIntelDialog::onVersionChanged(int index) {
    if (index < 0 || index >= profiles.size()) return;
    // Set before the report is shown, since rerenderAll picks the report by this index when the
    // theme changes later.
    currentVersion = index;
    showProfile(profiles[index]);
}

// Adds a placeholder tile at once and fills it later. The reply arrives in the GUI thread, the
// decoding runs on thumbnailDecoder, and the finished picture comes back through deliver. The tile
// may vanish at either stage, so the connection is tied to the label and the last step checks a
// QPointer.
void ArtistIntelDialog::addThumbnail(const QString& url) {
    // The addresses come from the look-up services' answers: web ones only
    // (a file: address would put a local file on show).
    const QUrl address(url);
    if (!thumbContainer || !MusicWebRequest::isWebUrl(address)) return;
    auto* label = new QLabel("...", thumbContainer);
    label->setFixedSize(148, 148);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(
        "QLabel { background: #1e293b; border: 1px solid #1e3a5f; border-radius: 1px; "
        "color: #64748b; font-size: 10px; }");
    // Made on the first thumbnail only and then shared by all later ones.
    if (!imageManager) imageManager = new QNetworkAccessManager(this);
    QNetworkRequest request{address};
    request.setTransferTimeout(thumbnailTimeoutMs);
    QNetworkReply* reply = imageManager->get(request);
    // Held to the cap as the body arrives: a server that never stops
    // sending does not fill the memory.
    MusicWebRequest::capBody(reply, MusicWebRequest::kMaxImageBytes);
    // Inserted in front of the closing stretch, so tiles stand in the order they were asked for,
    // whichever picture arrives first.
    thumbLayout->insertWidget(thumbLayout->count() - 1, label);
    // Once the label is gone (a version switch) its reply is dropped; the
    // reply goes with the dialog's network manager.
    connect(reply, &QNetworkReply::finished, label, [this, reply, label] {
        reply->deleteLater();
        QByteArray body;
        const MusicWebRequest::Outcome outcome = MusicWebRequest::read(reply, MusicWebRequest::kMaxImageBytes, &body);
        if (outcome == MusicWebRequest::Outcome::TooLarge)
            qDebug() << "[ArtistIntelDialog] Image response too large, skipping";
        // A failed or oversized download leaves an empty tile, while a picture that cannot be
        // decoded leaves the dots standing.
        if (outcome != MusicWebRequest::Outcome::Ok) {
            label->setText(QString());
            return;
        }
        // User info and query are cut off so that they do not travel on with the name of the
        // source.
        const QString source = reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
        // The label may go (a version switch) before its picture comes back.
        thumbnailDecoder.post([body, source, tile = QPointer<QLabel>(label)](const std::atomic<bool>& stop,
                                                                             const PictureWorkers::Deliver& deliver) {
            const QImage image = ArtImage::decode(body, QSize(148, 148), source, false, &stop);
            if (image.isNull()) return;  // the tile keeps "..."
            // The picture is fitted inside the tile with its proportions kept: 400 by 200 becomes
            // 148 by 74. Scaling here keeps that work out of the GUI thread.
            const QImage fitted = image.scaled(148, 148, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // The worker handles QImage only. QPixmap belongs to the GUI thread, so the conversion
            // waits until the delivered function runs.
            deliver([tile, fitted] {
                if (tile) tile->setPixmap(QPixmap::fromImage(fitted));
            });
        });
    });
}

// Marks the dialog as working: the flag, the blinking badge and the waiting look of the buttons.
// It changes only how the buttons look and does not disable them. In saved mode there may be no
// badge or timer, hence the tests.
void ArtistIntelDialog::beginBusy() {
    busy = true;
    if (badgeLabel) {
        badgeLabel->setText("  AI-INTEL-REPORT  ");
        badgeLabel->setStyleSheet(kBadgeActiveStyle);
        badgeLabel->setVisible(true);
    }
    // A timer already running is left alone, as start would begin its interval afresh.
    if (blinkTimer && !blinkTimer->isActive()) blinkTimer->start();
    for (QPushButton* button : researchButtons) button->setStyleSheet(kResearchWaitingStyle);
}

// Counterpart of beginBusy. The timer is stopped before the badge is shown, so no further tick can
// hide it again.
void ArtistIntelDialog::endBusy() {
    busy = false;
    if (blinkTimer) blinkTimer->stop();
    if (badgeLabel) {
        badgeLabel->setVisible(true);
        badgeLabel->setText("  AI-STANDBY  ");
        badgeLabel->setStyleSheet(kBadgeStandbyStyle);
    }
    for (QPushButton* button : researchButtons) {
        bool finished = false;
        // A button counts as finished when one of the kept texts belongs to its section; such a
        // button is not enabled again. The search ends at the first match.
        for (auto it = researchTexts.cbegin(); it != researchTexts.cend() && !finished; ++it) {
            finished = namesSection(button, it.key());
        }
        if (finished) continue;
        button->setEnabled(true);
        button->setStyleSheet(kResearchNormalStyle);
    }
}

// Only the first button that names the section is marked. A section without a button of its own
// changes nothing here.
void ArtistIntelDialog::markSectionDone(const QString& section) {
    for (QPushButton* button : researchButtons) {
        if (!namesSection(button, section)) continue;
        button->setStyleSheet(kResearchDoneStyle);
        button->setEnabled(false);
        return;
    }
}

void ArtistIntelDialog::onThemeChanged(int idx) {
    // An index outside 0 to 4, such as the -1 a combo box reports for no selection, falls back to
    // theme 0.
    themeIndex = idx >= 0 && idx <= 4 ? idx : 0;
    rerenderAll();
}

// Builds the pages again from the raw texts, as the HTML already in the views was made for the
// earlier theme. Which tabs are refreshed depends on the mode; the research tabs are refreshed in
// both.
void ArtistIntelDialog::rerenderAll() {
    if (mode == 1 && !reportText.isEmpty()) {
        setPage(overviewView, markdownToHtml(reportText));
        // The fetcher's parts arrive separately, so a part still empty is skipped and its tab
        // keeps what it shows.
        if (fetcher && !fetcher->data().discographyJson.isEmpty()) {
            setPage(discographyView, discographyHtml(fetcher->data().discographyJson.toStdString()));
        }
        if (fetcher && !fetcher->data().bandImagesJson.isEmpty()) {
            setPage(imagesView, galleryHtml(fetcher->data().bandImagesJson.toStdString()));
        }
        setPage(djScriptView, markdownToHtml(djTalkingPoints(reportText)));
    }
    if (mode == 0 && !profiles.isEmpty() && currentVersion < profiles.size()) {
        showSavedTabs(profiles[currentVersion]);
    }
    for (auto it = researchViews.cbegin(); it != researchViews.cend(); ++it) {
        const auto text = researchTexts.constFind(it.key());
        // A tab with no kept text is left as it is. Where there is one, setPage also clears the
        // stream flag, so a later token would begin with the full text again.
        if (text != researchTexts.cend()) setPage(it.value(), markdownToHtml(text.value()));
    }
}

}  // namespace qln
