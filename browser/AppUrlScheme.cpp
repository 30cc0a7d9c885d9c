#include "browser/AppUrlScheme.h"

#include <QCoreApplication>
#include <QWebEngineUrlScheme>

namespace qln {

void registerAppUrlScheme() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (QWebEngineUrlScheme::schemeByName(kAppUrlScheme).name() == kAppUrlScheme) return;
    // Host syntax: "quillon://action?key=value" keeps its host (the action) and
    // query whole, and the generated pages share one origin, so a new page
    // reuses the renderer instead of starting one per load. The pages show
    // text from feeds and directories: they may not read local files, and a
    // load of this scheme gets no way around a page's security policy.
    QWebEngineUrlScheme scheme(kAppUrlScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags({});
    QWebEngineUrlScheme::registerScheme(scheme);
}

}  // namespace qln
