/*
 * Runs a browser window around one web view. Toolbar buttons, shortcuts and the address field only
 * send commands to the view; the display is then updated from the signals the view sends back, so
 * links followed inside a page and commands from the toolbar end in the same slots. The reload
 * button changes its role with the load state, being a stop button between loadStarted and
 * loadFinished. The constructor connects the view before it starts the first load.
 */
#include "browser/widgets/StationBrowserWidget.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineNavigationRequest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "platform/AppVersion.h"
#include "platform/DesktopLauncher.h"

namespace qln {

namespace {

// The # selectors match object names, so urlBar and statusLabel must keep the names given to them
// by setObjectName() or they lose their styling.
const char* const kWindowStyle = R"(
QToolBar { background: #0a0e1a; border-bottom: 1px solid #1e3a5f; spacing: 2px; padding: 2px; }
QToolButton { color: #e2e8f0; background: transparent; border: none; border-radius: 1px; padding: 4px 8px;
              font-size: 13px; }
QToolButton:hover { background: #1e293b; }
QToolButton:pressed { background: #14b8a6; }
QToolButton:disabled { color: #475569; }
QLineEdit#urlBar { background: #111827; color: #e2e8f0; border: 1px solid #1e3a5f; border-radius: 1px;
                   padding: 3px 8px; font-size: 12px; min-width: 300px; }
QProgressBar { background: #0a0e1a; border: none; }
QProgressBar::chunk { background: #14b8a6; }
QStatusBar { background: #0a0e1a; border-top: 1px solid #1e3a5f; }
QLabel#statusLabel { color: #9090A0; font-size: 11px; padding: 0px 8px; }
)";

const char* const kAboutBoxStyle =
    "background: #111827; border: 1px solid #1e3a5f; border-radius: 1px; padding: 8px; color: #e2e8f0;"
    " font-size: 12px;";

// Fixed texts only: nothing from a page reaches this markup.
QString aboutTable() {
    const QString site = QString::fromLatin1(kWebsiteUrl);
    return QString(
               "<table cellspacing='4'>"
               "<tr><td><b>Version:</b></td><td>%1</td></tr>"
               "<tr><td><b>Platform:</b></td><td>Linux (Debian 12, x86-64), Qt 6 Widgets</td></tr>"
               "<tr><td><b>Made by:</b></td><td>The Quillon developers / Vardex</td></tr>"
               "<tr><td><b>Web site:</b></td><td><a style='color: #14b8a6' href='%2'>%2</a></td></tr>"
               "<tr><td><b>Contact:</b></td><td><a style='color: #14b8a6' "
               "href='mailto:quillon@vardex.audio'>quillon@vardex.audio</a></td></tr>"
               "</table>"
               "<p>Quillon is the desktop player of Vardex's tools for radio stations: playout, library, "
               "streams and on-air automation in one program.</p>")
        .arg(QString::fromLatin1(kAppVersion), site);
}

// The engine names a page that has no title after its address; that is no
// title, and the window keeps the one it has.
bool isAddressOnly(const QString& title, const QUrl& url) {
    auto bare = [](QString text) {
        for (const QString scheme : {"https://", "http://"}) {
            if (text.startsWith(scheme)) {
                text.remove(0, scheme.size());
                break;
            }
        }
        while (text.endsWith('/')) text.chop(1);
        return text;
    };
    const QString name = bare(title);
    // Both spellings are tried because toDisplayString() leaves out a password that toString()
    // keeps.
    return name == bare(url.toString()) || name == bare(url.toDisplayString());
}

// The parent owns the returned button. The object name is what style sheets and findChild() can
// find it by.
QToolButton* toolButton(QWidget* parent, const QString& text, const QString& tip, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(tip);
    return button;
}

}  // namespace

StationBrowserWidget::StationBrowserWidget(const QString& home, const QString& name, QWidget* parent)
    : QMainWindow(parent), homeUrl(home), stationName(name.isEmpty() ? QString("Station") : name) {
    // Qt::Window makes this a top-level window even when it has a parent. setWindowFlags()
    // replaces the whole set, so each wanted title bar button has to be listed.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    // Closing deletes the object, so it must be created with new, and callers must not use a plain
    // pointer to it after the window is closed.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1100, 750);
    setWindowTitle(QString("Quillon — %1").arg(stationName));
    setStyleSheet(kWindowStyle);

    // The slots connected in here use view, which is created further down. That works because
    // clicks are delivered only by the event loop, after the constructor has returned.
    buildToolbar();

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    progressBar = new QProgressBar(central);
    progressBar->setObjectName("progressBar");
    // The range matches the percentages that loadProgress reports. The bar stays hidden until
    // onLoadStarted() shows it.
    progressBar->setRange(0, 100);
    progressBar->setFixedHeight(3);
    progressBar->setTextVisible(false);
    progressBar->hide();
    view = new QWebEngineView(central);
    view->setObjectName("view");
    layout->addWidget(progressBar);
    // The stretch factor gives the page all the height that the 3-pixel bar does not take.
    layout->addWidget(view, 1);
    setCentralWidget(central);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName("statusLabel");
    statusBar()->addWidget(statusLabel, 1);

    connect(view, &QWebEngineView::loadStarted, this, &StationBrowserWidget::onLoadStarted);
    connect(view, &QWebEngineView::loadFinished, this, &StationBrowserWidget::onLoadFinished);
    connect(view, &QWebEngineView::loadProgress, this, &StationBrowserWidget::onLoadProgress);
    connect(view, &QWebEngineView::titleChanged, this, &StationBrowserWidget::onTitleChanged);
    connect(view, &QWebEngineView::urlChanged, this, &StationBrowserWidget::onCurrentUrlChanged);
    // Refreshes the buttons when a navigation is requested, too. The handler neither accepts nor
    // rejects the request, so the page's default decision stands. The connection belongs to the
    // current page object: after a setPage() on the view it would have to be made again.
    connect(view->page(), &QWebEnginePage::navigationRequested, this,
            [this](QWebEngineNavigationRequest&) { updateHistoryButtons(); });

    // The shortcuts share the slots of the toolbar buttons. The Refresh key stays bound to
    // onReload(), so it reloads even while the button next to it stands for stop.
    connect(new QShortcut(QKeySequence::Back, this), &QShortcut::activated, this, &StationBrowserWidget::onBack);
    connect(new QShortcut(QKeySequence::Forward, this), &QShortcut::activated, this, &StationBrowserWidget::onForward);
    connect(new QShortcut(QKeySequence::Refresh, this), &QShortcut::activated, this, &StationBrowserWidget::onReload);

    // Comes last so that the slots are already connected when the first load reports its start,
    // progress and title.
    if (!homeUrl.isEmpty()) view->load(QUrl::fromUserInput(homeUrl));
}

StationBrowserWidget::~StationBrowserWidget() = default;

void StationBrowserWidget::buildToolbar() {
    auto* toolbar = addToolBar("Navigation");
    toolbar->setObjectName("navigationToolbar");
    toolbar->setMovable(false);
    toolbar->setIconSize(QSize(18, 18));

    // Back and forward start disabled because a new view has no history; updateHistoryButtons()
    // enables them later.
    backButton = toolButton(toolbar, "◀", "Back", "backButton");
    backButton->setEnabled(false);
    forwardButton = toolButton(toolbar, "▶", "Forward", "forwardButton");
    forwardButton->setEnabled(false);
    reloadButton = toolButton(toolbar, "⟳", "Reload", "reloadButton");
    urlBar = new QLineEdit(toolbar);
    urlBar->setObjectName("urlBar");
    urlBar->setPlaceholderText("Enter URL...");
    urlBar->setMinimumWidth(300);
    homeButton = toolButton(toolbar, "🏠", "Go to station home page", "homeButton");
    auto* aboutButton = toolButton(toolbar, "ℹ  About", "About Quillon", "aboutButton");

    toolbar->addWidget(backButton);
    toolbar->addWidget(forwardButton);
    toolbar->addWidget(reloadButton);
    toolbar->addSeparator();
    toolbar->addWidget(urlBar);
    toolbar->addSeparator();
    toolbar->addWidget(homeButton);
    toolbar->addWidget(aboutButton);

    connect(backButton, &QToolButton::clicked, this, &StationBrowserWidget::onBack);
    connect(forwardButton, &QToolButton::clicked, this, &StationBrowserWidget::onForward);
    // This is the idle state of the button. onLoadStarted() removes exactly this connection and
    // onLoadFinished() restores it, so the signal, receiver and slot must stay the same in all
    // three places.
    connect(reloadButton, &QToolButton::clicked, this, &StationBrowserWidget::onReload);
    connect(homeButton, &QToolButton::clicked, this, &StationBrowserWidget::onHome);
    connect(aboutButton, &QToolButton::clicked, this, &StationBrowserWidget::onAbout);
    connect(urlBar, &QLineEdit::returnPressed, this, &StationBrowserWidget::onUrlBarSubmitted);
}

// The constructor's resize() sets the opening size; this hint counts only where Qt asks for a
// preferred size.
QSize StationBrowserWidget::sizeHint() const {
    return QSize(1000, 700);
}

void StationBrowserWidget::onBack() {
    view->back();
}

void StationBrowserWidget::onForward() {
    view->forward();
}

void StationBrowserWidget::onReload() {
    view->reload();
}

void StationBrowserWidget::onHome() {
    view->load(QUrl::fromUserInput(homeUrl));
}

void StationBrowserWidget::onUrlBarSubmitted() {
    QString address = urlBar->text().trimmed();
    if (!address.startsWith("http")) address.prepend("https://");
    view->load(QUrl::fromUserInput(address));
}

// Turns the reload button into a stop button for the duration of the load.
void StationBrowserWidget::onLoadStarted() {
    reloadButton->setText("✕");
    // Without this disconnect one click would both stop and reload. If loadStarted arrives twice
    // in a row, the disconnect finds nothing to remove and UniqueConnection prevents a second stop
    // connection.
    disconnect(reloadButton, &QToolButton::clicked, this, &StationBrowserWidget::onReload);
    connect(reloadButton, &QToolButton::clicked, view, &QWebEngineView::stop, Qt::UniqueConnection);
    progressBar->show();
    statusLabel->setText("Loading...");
}

void StationBrowserWidget::onLoadProgress(int progress) {
    progressBar->setValue(progress);
}

// Reverses onLoadStarted() whether the load succeeded or not, so the button and the bar do not
// stay in their loading state after a failure.
void StationBrowserWidget::onLoadFinished(bool ok) {
    reloadButton->setText("⟳");
    disconnect(reloadButton, &QToolButton::clicked, view, &QWebEngineView::stop);
    connect(reloadButton, &QToolButton::clicked, this, &StationBrowserWidget::onReload, Qt::UniqueConnection);
    progressBar->hide();
    updateHistoryButtons();
    statusLabel->setText(ok ? "Done" : "Failed to load page");
}

// Runs for every address change of the view, including links and redirects, and replaces whatever
// is in the field. The display form omits a password contained in the address.
void StationBrowserWidget::onCurrentUrlChanged(const QUrl& url) {
    urlBar->setText(url.toDisplayString());
    // Shows the start of a long address, where the host is, instead of its end.
    urlBar->setCursorPosition(0);
    updateHistoryButtons();
}

// For the station "Radio One" and the page title "News" the window reads "Quillon — Radio One —
// News". An empty or address-only title leaves the previous window title in place.
void StationBrowserWidget::onTitleChanged(const QString& title) {
    if (title.isEmpty() || isAddressOnly(title, view->url())) return;
    // Both at once: a "%2" in the station's name stays as it is.
    setWindowTitle(QString("Quillon — %1 — %2").arg(stationName, title));
}

// Asks the view's history each time instead of counting steps, so the buttons also follow
// navigation begun inside the page.
void StationBrowserWidget::updateHistoryButtons() {
    backButton->setEnabled(view->history()->canGoBack());
    forwardButton->setEnabled(view->history()->canGoForward());
}

void StationBrowserWidget::onAbout() {
    auto* dialog = new QDialog(this);
    dialog->setObjectName("aboutDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle("About Quillon");
    dialog->setFixedSize(420, 340);
    auto* layout = new QVBoxLayout(dialog);
    layout->setSpacing(12);
    layout->setContentsMargins(24, 24, 24, 16);

    auto* product = new QLabel("Quillon", dialog);
    product->setStyleSheet("font-weight: bold; font-size: 18px; color: #e2e8f0;");
    product->setAlignment(Qt::AlignCenter);
    auto* tagline = new QLabel("Broadcaster-Grade Qt 6 Media Player", dialog);
    tagline->setStyleSheet("font-size: 12px; color: #14b8a6;");
    tagline->setAlignment(Qt::AlignCenter);
    auto* details = new QLabel(aboutTable(), dialog);
    details->setObjectName("aboutText");
    details->setTextFormat(Qt::RichText);
    details->setWordWrap(true);
    details->setStyleSheet(kAboutBoxStyle);
    // With external links on, the label would open them itself and not emit linkActivated; off,
    // web and mail links both go through DesktopLauncher.
    details->setOpenExternalLinks(false);
    connect(details, &QLabel::linkActivated, dialog,
            [](const QString& link) { DesktopLauncher::current().openUrl(QUrl(link)); });
    auto* ok = new QPushButton("OK", dialog);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);

    layout->addWidget(product);
    layout->addWidget(tagline);
    layout->addSpacing(8);
    layout->addWidget(details, 1);
    layout->addWidget(ok, 0, Qt::AlignCenter);
    // Blocks until the dialog is closed. WA_DeleteOnClose then deletes it, so nothing may use the
    // pointer after this call.
    dialog->exec();
}

}  // namespace qln
