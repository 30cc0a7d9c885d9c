#pragma once

#include <QByteArray>
#include <QHash>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

namespace qln {

// Serves the pages the program generates under its own scheme
// ("quillon://browser/page/N"), so that a page of any size loads: the
// engine's setHtml refuses content above 2 MB, and a directory of thousands
// of stations or a show of thousands of episodes passes that.
//
// One handler per profile, installed on first use; each page stays served
// until its publisher releases it. Threads: the GUI thread.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    // The handler of the profile, installed (as the profile's child) if needed.
    static PageSchemeHandler* forProfile(QWebEngineProfile* profile);

    // Stores the page and returns the address it is served at.
    QUrl publish(const QByteArray& html);
    // Stops serving the page at that address (nothing for an unknown one).
    void release(const QUrl& url);
    int pageCount() const { return int(pages.size()); }

    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    explicit PageSchemeHandler(QObject* parent);

    QHash<QString, QByteArray> pages;  // path -> page
    quint64 nextPage = 1;
};

}  // namespace qln
