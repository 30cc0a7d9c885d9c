#pragma once

#include <QUrl>
#include <QWebEnginePage>

namespace qln {

class MediaBrowserWidget;

// The web page behind the media browser's view. Its pages speak to the
// program only through links of the program's scheme, which are refused as
// navigations and handed to the widget's action dispatcher; ordinary web
// links clicked in the main frame open in the desktop's browser. Nothing
// else may navigate the view: only the page the widget itself loads is
// accepted, so no file:, data: or other address (nor a frame inside the
// page) can replace the generated page.
//
// Threads: the GUI thread (the engine calls the hook there).
class MediaBrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    enum class Decision { Accept, Dispatch, OpenExternally, Refuse };

    MediaBrowserPage(MediaBrowserWidget* widget, QObject* parent);

    // What a navigation gets; ownPage is the address the widget is loading.
    static Decision decide(const QUrl& url, NavigationType type, bool isMainFrame, const QUrl& ownPage);

    // The address of the next page the widget loads: the only one accepted.
    void expectPage(const QUrl& url) { ownPage = url; }

    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    MediaBrowserWidget* widget;
    QUrl ownPage;
};

}  // namespace qln
