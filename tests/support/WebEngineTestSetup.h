#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWebEngineUrlRequestInterceptor>

class QWebEnginePage;
class QWebEngineProfile;

namespace qln::test {

// Refuses every request the web engine makes to a host other than loopback
// and records it, so a test that shows a web page never reaches off the
// machine and can tell when a page tried. The program's own scheme and
// host-less URLs (data:, blob:, about:) pass.
//
// Threads: the engine may call interceptRequest off the GUI thread; the
// record is locked.
class LoopbackOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    explicit LoopbackOnlyInterceptor(QObject* parent = nullptr);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

    // Installs the interceptor on a profile (the default one is covered by
    // the test main); the interceptor must outlive the profile's pages.
    void watch(QWebEngineProfile* profile);

    // The refused requests so far, in order.
    QList<QUrl> refused() const;
    // Returns the refused requests and forgets them: the test expected them.
    QList<QUrl> takeRefused();

    static bool isLoopbackHost(const QString& host);

private:
    mutable QMutex mutex_;
    QList<QUrl> refused_;
};

// The set-up every test with a web view needs, in the order the test main
// (WebEngineTestMain.h) runs it.
class WebEngineTestSetup {
public:
    // Before the application object: the program's scheme, and no sandbox
    // when the tests run as root (the engine refuses to start otherwise).
    static void beforeApplication();
    // After it: the loopback-only interceptor on the default profile.
    static void afterApplication();
    // After the tests: fails the run when a request off the machine was
    // tried and no test took it as expected.
    static int finish(int testResult);

    static LoopbackOnlyInterceptor* interceptor();

    // Waits for the page's next loadFinished; its ok flag, false on timeout.
    static bool waitForLoad(QWebEnginePage* page, int timeoutMs = 20000);
    // Runs a script in the page and waits for its result (an invalid
    // QVariant on timeout).
    static QVariant evaluate(QWebEnginePage* page, const QString& script, int timeoutMs = 10000);
};

}  // namespace qln::test
