/*
 * Keeps the pages under test on this machine and helps tests wait for them. The calls have an
 * order: beforeApplication() registers the scheme, which the engine accepts only before the
 * application object exists; afterApplication() puts the interceptor on the default profile;
 * finish() turns leftover refusals into a failed run.
 */
#include "support/WebEngineTestSetup.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "browser/AppUrlScheme.h"

namespace qln::test {

namespace {
// Null until afterApplication(); the default profile is its parent and deletes it.
LoopbackOnlyInterceptor* theInterceptor = nullptr;
}

LoopbackOnlyInterceptor::LoopbackOnlyInterceptor(QObject* parent) : QWebEngineUrlRequestInterceptor(parent) {}

bool LoopbackOnlyInterceptor::isLoopbackHost(const QString& host) {
    // Nothing is looked up: apart from this one name, only a literal address can pass, and
    // "example.org" parses to a null address.
    if (host.compare("localhost", Qt::CaseInsensitive) == 0) return true;
    QString bare = host;
    // URLs put IPv6 addresses in brackets, which QHostAddress does not parse: "[::1]" becomes
    // "::1".
    if (bare.startsWith('[') && bare.endsWith(']')) bare = bare.mid(1, bare.size() - 2);
    const QHostAddress address(bare);
    return !address.isNull() && address.isLoopback();
}

void LoopbackOnlyInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    const QUrl url = info.requestUrl();
    // URLs without a host, such as data: ones, name no other machine and pass.
    if (url.scheme() == QLatin1String(kAppUrlScheme) || url.host().isEmpty() || isLoopbackHost(url.host())) return;
    info.block(true);
    QMutexLocker lock(&mutex_);
    refused_.append(url);
}

void LoopbackOnlyInterceptor::watch(QWebEngineProfile* profile) {
    profile->setUrlRequestInterceptor(this);
}

QList<QUrl> LoopbackOnlyInterceptor::refused() const {
    QMutexLocker lock(&mutex_);
    return refused_;
}

QList<QUrl> LoopbackOnlyInterceptor::takeRefused() {
    QMutexLocker lock(&mutex_);
    // Read and emptied under one lock, so a refusal recorded meanwhile is not lost.
    return std::exchange(refused_, {});
}

void WebEngineTestSetup::beforeApplication() {
    // Chromium does not start as root with its sandbox on. Flags already set are kept.
    if (geteuid() == 0) {
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        if (!flags.contains("--no-sandbox")) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --no-sandbox").trimmed());
    }
    registerAppUrlScheme();
}

void WebEngineTestSetup::afterApplication() {
    theInterceptor = new LoopbackOnlyInterceptor(QWebEngineProfile::defaultProfile());
    theInterceptor->watch(QWebEngineProfile::defaultProfile());
}

int WebEngineTestSetup::finish(int testResult) {
    const QList<QUrl> left = theInterceptor ? theInterceptor->takeRefused() : QList<QUrl>();
    for (const QUrl& url : left) {
        fprintf(stderr, "FAIL: a page tried to leave the machine: %s\n", url.toString().toUtf8().constData());
    }
    // One leftover refusal makes a passing run return 1.
    return left.isEmpty() ? testResult : 1;
}

LoopbackOnlyInterceptor* WebEngineTestSetup::interceptor() {
    return theInterceptor;
}

bool WebEngineTestSetup::waitForLoad(QWebEnginePage* page, int timeoutMs) {
    // Call this while the load is still running: an earlier loadFinished is not seen, and the wait
    // then lasts until the timeout.
    QSignalSpy spy(page, &QWebEnginePage::loadFinished);
    if (!spy.wait(timeoutMs)) return false;
    return spy.first().first().toBool();
}

QVariant WebEngineTestSetup::evaluate(QWebEnginePage* page, const QString& script, int timeoutMs) {
    QVariant result;
    bool done = false;
    QEventLoop loop;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
        loop.quit();
    });
    // A quit() before exec() has no effect, so the loop is entered only if the answer is still to
    // come.
    if (!done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done ? result : QVariant();
}

}  // namespace qln::test
