#pragma once

#include <QMainWindow>
#include <QString>

class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;
class QUrl;
class QWebEngineView;

namespace qln {

// A small stand-alone web browser window for a station's home page (and for
// a local help page): back, forward, reload/stop, an address field, home and
// About, a thin progress bar, the page, and a status line. It loads what it
// is given; the caller decides which addresses reach it. A top-level window
// that deletes itself when closed; several may be open at once.
//
// GUI thread only.
class StationBrowserWidget : public QMainWindow {
    Q_OBJECT

public:
    // Loads `homeUrl` (parsed tolerantly) unless it is empty. An empty
    // `stationName` reads "Station".
    StationBrowserWidget(const QString& homeUrl, const QString& stationName, QWidget* parent = nullptr);
    ~StationBrowserWidget() override;

    QSize sizeHint() const override;

private slots:
    void onBack();
    void onForward();
    void onReload();
    void onHome();
    void onAbout();
    void onUrlBarSubmitted();
    void onLoadStarted();
    void onLoadFinished(bool ok);
    void onLoadProgress(int progress);
    void onTitleChanged(const QString& title);
    void onCurrentUrlChanged(const QUrl& url);

private:
    void buildToolbar();
    void updateHistoryButtons();

    QWebEngineView* view = nullptr;
    QLineEdit* urlBar = nullptr;
    QToolButton* backButton = nullptr;
    QToolButton* forwardButton = nullptr;
    QToolButton* reloadButton = nullptr;
    QToolButton* homeButton = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* statusLabel = nullptr;
    QString homeUrl;
    QString stationName;
};

}  // namespace qln
