/*
 * Classifies a navigation in a static function that touches no state, then lets the engine's hook
 * act on the result. Only Accept returns true; the other outcomes leave the current page in place.
 */
#include "browser/widgets/MediaBrowserPage.h"

#include "browser/AppUrlScheme.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "platform/DesktopLauncher.h"

namespace qln {

MediaBrowserPage::MediaBrowserPage(MediaBrowserWidget* widget, QObject* parent)
    : QWebEnginePage(parent), widget(widget) {}

MediaBrowserPage::Decision MediaBrowserPage::decide(const QUrl& url, NavigationType type, bool isMainFrame,
                                                    const QUrl& ownPage) {
    const QString scheme = url.scheme();
    if (scheme == QLatin1String(kAppUrlScheme)) {
        if (!isMainFrame) return Decision::Refuse;
        // An empty ownPage matches nothing, so until the widget has announced a page, main-frame
        // addresses of this scheme are dispatched and not loaded.
        if (!ownPage.isEmpty() && url == ownPage) return Decision::Accept;
        return Decision::Dispatch;
    }
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && isMainFrame &&
        type == NavigationTypeLinkClicked) {
        return Decision::OpenExternally;
    }
    // For http and https this also catches redirects, form posts, reloads and frames, since only a
    // clicked main-frame link opens outside.
    return Decision::Refuse;
}

bool MediaBrowserPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    switch (decide(url, type, isMainFrame, ownPage)) {
        case Decision::Accept:
            return true;
        case Decision::Dispatch:
            if (widget) widget->handleActionUrl(url);
            return false;
        case Decision::OpenExternally:
            DesktopLauncher::current().openUrl(url);
            return false;
        case Decision::Refuse:
            return false;
    }
    return false;
}

}  // namespace qln
