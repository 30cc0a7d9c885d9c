#include "browser/AppUrlScheme.h"

#include <QCoreApplication>
#include <QWebEngineUrlScheme>

namespace qln {

void registerAppUrlScheme() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (QWebEngineUrlScheme::schemeByName(kAppUrlScheme).name() == kAppUrlScheme) return;
    // The default (path) syntax keeps "quillon://action?key=value" links whole:
    // the host names the action and the query arrives as the page wrote it.
    QWebEngineUrlScheme scheme(kAppUrlScheme);
    scheme.setFlags(QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::ContentSecurityPolicyIgnored);
    QWebEngineUrlScheme::registerScheme(scheme);
}

}  // namespace qln
