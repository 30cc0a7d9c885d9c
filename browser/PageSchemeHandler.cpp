/*
 * Keeps generated HTML in memory and serves it to the web engine under the program's own scheme.
 * publish files a page under a numbered path, requestStarted looks that path up for each request,
 * and release drops it. Callers get the handler through forProfile, which installs one if the
 * profile has none.
 */
#include "browser/PageSchemeHandler.h"

#include <QBuffer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>

#include "browser/AppUrlScheme.h"

namespace qln {

PageSchemeHandler::PageSchemeHandler(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}

PageSchemeHandler* PageSchemeHandler::forProfile(QWebEngineProfile* profile) {
    if (auto* existing = qobject_cast<PageSchemeHandler*>(
            const_cast<QWebEngineUrlSchemeHandler*>(profile->urlSchemeHandler(kAppUrlScheme)))) {
        return existing;
    }
    auto* handler = new PageSchemeHandler(profile);
    profile->installUrlSchemeHandler(kAppUrlScheme, handler);
    return handler;
}

QUrl PageSchemeHandler::publish(const QByteArray& html) {
    // Numbers are not reused, so a released address does not come to show a later page.
    const QString path = QStringLiteral("/page/%1").arg(nextPage++);
    pages.insert(path, html);
    QUrl url;
    url.setScheme(kAppUrlScheme);
    url.setHost(QStringLiteral("browser"));
    url.setPath(path);
    return url;
}

void PageSchemeHandler::release(const QUrl& url) {
    pages.remove(url.path());
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    const auto it = pages.constFind(url.path());
    if (url.host() != QLatin1String("browser") || it == pages.constEnd()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the buffer, and the buffer holds its own reference to the bytes, so release may
    // drop the page while the engine still reads it.
    auto* body = new QBuffer(job);
    body->setData(it.value());
    body->open(QIODevice::ReadOnly);
    job->reply("text/html;charset=utf-8", body);
}

}  // namespace qln
