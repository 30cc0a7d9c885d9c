/*
 * Runs the browser's frame: builds the toolbar, tree and content stack, gets station lists from
 * memory, the cache or a download, and puts generated HTML into the content area. A source's
 * result comes back through a signal, is stored in that source's DirectoryEntry and then becomes a
 * page. Messages and pages share one stack, with the message label at index 0 and the page at
 * index 1. A page is first kept as text and reaches the web view only while the widget is visible,
 * so the newest page replaces any that was still waiting.
 */
#include "browser/widgets/MediaBrowserWidget.h"

#include <QAction>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEngineView>

#include "browser/PageSchemeHandler.h"
#include "browser/PodcastPlugin.h"
#include "browser/RadioDirectoryPlugin.h"
#include "browser/YpDatabase.h"
#include "browser/widgets/MediaBrowserPage.h"

namespace qln {

const char* const MediaBrowserWidget::kXiphDirectoryUrl = "https://dir.xiph.org/yp.xml";
const char* const MediaBrowserWidget::kMusicBrainzSite = "https://musicbrainz.org";

namespace {

const char kWelcomeText[] =
    "<b>Media Browser</b><br><br>Select a source in the navigation tree to get started.<br><br>"
    "<i>Internet Radio</i> — live streaming stations (Xiph, 3,000+ stations)<br>"
    "<i>Podcasts</i> — subscribe to RSS feeds and download episodes<br>"
    "<i>YouTube</i> — save and play YouTube/Vimeo video URLs via yt-dlp<br>"
    "<i>My Favorites</i> — saved stream bookmarks";

}  // namespace

MediaBrowserWidget::MediaBrowserWidget(MediaLibrary* library, QWidget* parent)
    : QWidget(parent), library(library), ypDatabase(std::make_unique<YpDatabase>()) {
    podcastPlugin = new PodcastPlugin(library, this);
    setWindowTitle(tr("Media Browser"));
    setMinimumSize(640, 480);

    // Opened before the directory source is created, because that source receives a raw pointer to
    // this object; the widget keeps ownership.
    ypDatabase->open(YpDatabase::defaultPath());

    const QString xiphUrl = QString::fromLatin1(kXiphDirectoryUrl);
    auto* xiph = new RadioDirectoryPlugin(
        QStringLiteral("builtin.xiph"), QStringLiteral("Xiph Directory"),
        tr("The Xiph.org directory at %1: more than 3,000 live internet radio stations.").arg(xiphUrl), xiphUrl,
        QIcon(QStringLiteral(":/icons/radio_tower_3d.svg")), ypDatabase.get(), QStringLiteral("xiph"), this);
    DirectoryEntry entry;
    entry.plugin = xiph;
    // Must happen before the connect loop further down, which is the only place here where
    // directory sources get their handlers.
    directories.append(entry);

    // Has to run before the layout and the connections below, which use toolBar and viewModeCombo.
    // Filling the combo also selects its first item, and as nothing is connected yet, that does
    // not reach onViewModeChanged.
    buildToolBar();

    progressBar = new QProgressBar(this);
    progressBar->setObjectName("progressBar");
    progressBar->setRange(0, 100);
    progressBar->setVisible(false);
    progressBar->setMaximumHeight(4);
    progressBar->setTextVisible(false);
    progressBar->setStyleSheet(
        "QProgressBar { border:none; background:#1e293b; }QProgressBar::chunk { background:#14b8a6; }");

    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(4);
    // A QSplitter takes in child widgets in the order they are created, so the tree becomes pane 0
    // and the content stack pane 1. The stretch factors and sizes below rely on that order.
    navTree = new QTreeWidget(splitter);
    navTree->setObjectName("navTree");
    navTree->setHeaderHidden(true);
    navTree->setMinimumWidth(170);
    navTree->setMaximumWidth(300);
    navTree->setRootIsDecorated(true);
    navTree->setAnimated(true);
    navTree->setContextMenuPolicy(Qt::CustomContextMenu);
    navTree->setAccessibleName(tr("Navigation"));
    buildNavTree();

    contentStack = new QStackedWidget(splitter);
    contentStack->setObjectName("contentStack");
    messageLabel = new QLabel(contentStack);
    messageLabel->setObjectName("messageLabel");
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    messageLabel->setStyleSheet("font-size:14px; color:#8899aa; padding:32px;");
    // Text set on this label is parsed as HTML, so names and messages from outside must be escaped
    // before they get here.
    messageLabel->setTextFormat(Qt::RichText);
    contentStack->addWidget(messageLabel);
    pageSlot = new QWidget(contentStack);
    pageSlot->setAccessibleName(tr("Station List"));
    // The placeholder holds index 1, which showPage selects by number and where ensureWebView
    // later inserts the real view.
    contentStack->addWidget(pageSlot);

    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({210, 550});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(progressBar);
    layout->addWidget(splitter, 1);

    for (const DirectoryEntry& dir : std::as_const(directories)) {
        MediaBrowserPlugin* source = dir.plugin;
        // The signal does not say who sent it, so each lambda captures its source, and entryOf
        // finds the entry from that.
        connect(source, &MediaBrowserPlugin::stationsReady, this,
                [this, source](const QList<YpStation>& list) { onDirectoryLoaded(source, list); });
        connect(source, &MediaBrowserPlugin::error, this,
                [this, source](const QString& message) { onDirectoryFailed(source, message); });
        connect(source, &MediaBrowserPlugin::progress, this, &MediaBrowserWidget::onYpProgress);
    }
    connect(podcastPlugin, &MediaBrowserPlugin::showsUpdated, this, &MediaBrowserWidget::onPodcastShowsUpdated);
    connect(podcastPlugin, &MediaBrowserPlugin::feedFetchError, this, [this](const QString&, const QString& message) {
        emit statusMessage(tr("Podcast fetch failed: %1").arg(message), 5000);
    });
    connect(podcastPlugin, &PodcastPlugin::episodeDownloaded, this, [this](const QString&, const QString& path) {
        emit statusMessage(tr("Download complete: %1").arg(path), 4000);
    });
    connect(navTree, &QTreeWidget::customContextMenuRequested, this, &MediaBrowserWidget::onNavContextMenu);
    connect(navTree, &QTreeWidget::itemClicked, this, &MediaBrowserWidget::onNavItemClicked);
    connect(viewModeCombo, &QComboBox::currentIndexChanged, this, &MediaBrowserWidget::onViewModeChanged);

    messageLabel->setText(tr(kWelcomeText));
    contentStack->setCurrentWidget(messageLabel);
}

MediaBrowserWidget::~MediaBrowserWidget() {
    // Nothing a source still reports may reach a half-destroyed widget, and
    // the cache must outlive every save job.
    for (const DirectoryEntry& dir : std::as_const(directories)) {
        // Also drops the lambda connections, since they were made with this widget as their
        // context object.
        dir.plugin->disconnect(this);
        dir.plugin->cancel();
        if (auto* radio = qobject_cast<RadioDirectoryPlugin*>(dir.plugin)) radio->waitForSaves();
    }
    podcastPlugin->disconnect(this);
    // Comes after the loop because save jobs may still be using the database. Child objects are
    // deleted by the base class only after this body has run and the members, ypDatabase included,
    // are gone.
    ypDatabase->close();
    if (pageHandler && !servedPage.isEmpty()) pageHandler->release(servedPage);
}

void MediaBrowserWidget::buildToolBar() {
    toolBar = new QToolBar(this);
    toolBar->setIconSize(QSize(16, 16));
    toolBar->setMovable(false);
    QAction* refresh = toolBar->addAction(QIcon::fromTheme("view-refresh"), tr("Refresh"));
    refresh->setToolTip(tr("Re-download the selected station directory"));
    connect(refresh, &QAction::triggered, this, &MediaBrowserWidget::refreshFirstDirectory);
    toolBar->addSeparator();
    viewModeCombo = new QComboBox(toolBar);
    viewModeCombo->setObjectName("viewModeCombo");
    // Item order matters: onViewModeChanged turns position 0 into card mode and position 1 into
    // list mode.
    viewModeCombo->addItem(QIcon(":/icons/radio_internet_3d.svg"), tr("Card View"));
    viewModeCombo->addItem(QIcon(":/icons/radio_tower_3d.svg"), tr("List View"));
    viewModeCombo->setToolTip(tr("Switch between card grid and compact list view"));
    viewModeCombo->setMaximumWidth(130);
    toolBar->addWidget(viewModeCombo);
    toolBar->addSeparator();
    QAction* popOut = toolBar->addAction(QIcon::fromTheme("window-new"), tr("Pop Out"));
    popOut->setToolTip(tr("Detach / re-dock the Media Browser"));
    connect(popOut, &QAction::triggered, this, &MediaBrowserWidget::popoutToggleRequested);
    titleLabel = new QLabel(tr("Internet Radio"), toolBar);
    titleLabel->setObjectName("titleLabel");
    // Titles carry directory and feed texts: never markup.
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setStyleSheet("color:#8899aa; padding-left:8px;");
    toolBar->addWidget(titleLabel);
}

// Changes the first directory only and starts no download here; stations already held in the entry
// stay as they are.
void MediaBrowserWidget::setDirectoryAddress(const QString& url) {
    if (directories.isEmpty()) return;
    if (auto* radio = qobject_cast<RadioDirectoryPlugin*>(directories.first().plugin)) {
        radio->setDirectoryAddress(url);
    }
}

// The result points into the directories list, so it must not be kept across a change to that
// list. Null means that no entry belongs to the source.
DirectoryEntry* MediaBrowserWidget::entryOf(const MediaBrowserPlugin* source) {
    for (DirectoryEntry& dir : directories) {
        if (dir.plugin == source) return &dir;
    }
    return nullptr;
}

void MediaBrowserWidget::setDirectoryStations(DirectoryEntry& entry, const QList<YpStation>& stations) {
    entry.stations = stations;
    // Set for an empty list too, so a directory that delivered no stations counts as loaded and
    // ensureDirectoryLoaded does not fetch it again.
    entry.loaded = true;
    rebuildCategoryNodes(entry);
}

// On false the entry is left untouched, either because the source is not a RadioDirectoryPlugin or
// because it had no cached stations to load.
bool MediaBrowserWidget::loadDirectoryFromCache(DirectoryEntry& entry) {
    auto* radio = qobject_cast<RadioDirectoryPlugin*>(entry.plugin);
    if (!radio || !radio->loadCachedStations()) return false;
    setDirectoryStations(entry, radio->stations());
    return true;
}

void MediaBrowserWidget::showMessage(const QString& text) {
    messageLabel->setText(text);
    contentStack->setCurrentWidget(messageLabel);
}

void MediaBrowserWidget::startProgress() {
    // The bar keeps its last value while hidden, so it is reset before it reappears. The loaded
    // and failed handlers hide it again.
    progressBar->setValue(0);
    progressBar->setVisible(true);
}

// Tries the cheapest source first: stations in memory, then the cache, then the network. After
// false, onDirectoryLoaded or onDirectoryFailed replaces the message shown here.
bool MediaBrowserWidget::ensureDirectoryLoaded(DirectoryEntry& entry) {
    if (entry.loaded) return true;
    if (loadDirectoryFromCache(entry)) return true;
    showMessage(tr("Downloading %1…").arg(entry.plugin->name().toHtmlEscaped()));
    startProgress();
    entry.plugin->refresh();
    return false;
}

void MediaBrowserWidget::onDirectoryLoaded(MediaBrowserPlugin* source, const QList<YpStation>& stations) {
    progressBar->setVisible(false);
    DirectoryEntry* entry = entryOf(source);
    if (!entry) return;
    setDirectoryStations(*entry, stations);
    const QString name = source->name();
    // The two-argument form of arg() fills both places in one pass, so a "%2" inside a source's
    // name stays as text and is not replaced by the count.
    showStationList(entry->stations, tr("%1 — All Stations (%2)").arg(name, QString::number(entry->stations.size())));
    emit statusMessage(tr("%1: loaded %2 stations").arg(name, QString::number(entry->stations.size())), 4000);
}

void MediaBrowserWidget::onDirectoryFailed(MediaBrowserPlugin* source, const QString& message) {
    progressBar->setVisible(false);
    DirectoryEntry* entry = entryOf(source);
    if (!entry) return;
    const QString name = source->name();
    // The cache is read only when the entry has nothing loaded. If a refresh fails later, the
    // stations in memory are kept and the error is shown, so selecting the directory again still
    // works without a download.
    if (!entry->loaded && loadDirectoryFromCache(*entry)) {
        showStationList(entry->stations,
                        tr("%1 — All Stations (%2) [cached]").arg(name, QString::number(entry->stations.size())));
        emit statusMessage(tr("%1: download failed — showing cached data").arg(name), 5000);
        return;
    }
    // The message comes from the network layer and may quote the server:
    // escaped, with the line break kept as one.
    QString text = tr("%1 download failed:\n%2").arg(name, message).toHtmlEscaped();
    showMessage(QStringLiteral("<span style='color:#f87171;'>%1</span>").arg(text.replace('\n', "<br>")));
    emit statusMessage(tr("%1: %2").arg(name, message), 6000);
}

// Skips both the loaded flag and the cache, so it downloads each time. The entry keeps its old
// stations until the new list arrives.
void MediaBrowserWidget::refreshFirstDirectory() {
    if (directories.isEmpty()) return;
    MediaBrowserPlugin* source = directories.first().plugin;
    showMessage(tr("Downloading %1 from the internet…").arg(source->name().toHtmlEscaped()));
    startProgress();
    source->refresh();
}

void MediaBrowserWidget::showStationList(const QList<YpStation>& stations, const QString& title) {
    // Kept so that onViewModeChanged can build the same page again in the other mode. That call
    // passes currentStations itself, which makes this a harmless self-assignment.
    currentStations = stations;
    titleLabel->setText(title);
    showPage(buildStationPage(stations, title));
}

void MediaBrowserWidget::onViewModeChanged(int index) {
    // Index 0 gives 0 and any other value gives 1, including the -1 a combo reports when nothing
    // is selected. The mode is recorded even if there is no list to redraw.
    viewMode = index != 0 ? 1 : 0;
    if (!currentStations.isEmpty()) showStationList(currentStations, titleLabel->text());
}

void MediaBrowserWidget::onYpProgress(qint64 received, qint64 total) {
    if (total <= 0) {
        // With no known total the bar only shows activity: it moves by 2 per report and wraps, for
        // example 96, 98, 0.
        progressBar->setValue((progressBar->value() + 2) % 100);
    } else {
        // Multiplying first keeps the fraction: 512 of 2048 gives 25, while dividing first would
        // give 0 until the end. The product is 64-bit, as a 32-bit one would overflow above
        // 21,474,836 bytes.
        progressBar->setValue(int(received * 100 / total));
    }
}

void MediaBrowserWidget::onPodcastShowsUpdated() {
    rebuildShowNodes();
    emit statusMessage(tr("Podcasts: %1 subscribed shows").arg(podcastPlugin->shows().size()), 3000);
}

void MediaBrowserWidget::showPage(const QString& html) {
    pageHtml = html;
    pagePending = true;
    // Selected by position because index 1 may hold either the placeholder or the web view.
    contentStack->setCurrentIndex(1);
    if (isVisible()) loadPendingPage();
}

void MediaBrowserWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the widget is shown after being hidden; the flag keeps those
    // from reloading a page that is already in the view.
    if (pagePending) loadPendingPage();
}

void MediaBrowserWidget::ensureWebView() {
    if (webView) return;
    webView = new QWebEngineView(contentStack);
    browserPage = new MediaBrowserPage(this, webView);
    webView->setPage(browserPage);
    webView->setAccessibleName(tr("Station List"));
    pageHandler = PageSchemeHandler::forProfile(browserPage->profile());
    // Read before the swap, because inserting and removing pages changes the stack's current
    // index.
    const bool showingPage = contentStack->currentIndex() == 1;
    contentStack->insertWidget(1, webView);
    // The insertion pushed the placeholder to index 2; taking it out leaves the web view at index
    // 1. removeWidget does not delete the widget, hence the deleteLater below.
    contentStack->removeWidget(pageSlot);
    pageSlot->deleteLater();
    pageSlot = webView;
    if (showingPage) contentStack->setCurrentWidget(webView);
}

// Needs pageHtml to be set already. The page is published under an address before the view is told
// to load it, and browserPage learns that address first.
void MediaBrowserWidget::loadPendingPage() {
    pagePending = false;
    ensureWebView();
    const QUrl previous = servedPage;
    servedPage = pageHandler->publish(pageHtml.toUtf8());
    browserPage->expectPage(servedPage);
    webView->load(servedPage);
    // The old page is released only after the view has been sent to the new one. On the first load
    // there is no previous address, so nothing is released.
    if (!previous.isEmpty()) pageHandler->release(previous);
}

}  // namespace qln
