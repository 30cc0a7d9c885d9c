#include "app/App.h"

#include <QIcon>
#include <QStyle>
#include <QStyleFactory>

#include "audio/PlayerEngine.h"
#include "platform/AppVersion.h"

namespace qln {

App::App(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("Quillon");
    setApplicationVersion(kAppVersion);
    setOrganizationName("Vardex");
    setOrganizationDomain("vardex.audio");
    setWindowIcon(QIcon(":/icons/app_icon.svg"));
    // The native Windows style where it exists; Fusion everywhere else, so the
    // dark style sheets look the same on every desktop.
    QStyle* style = QStyleFactory::create("windowsvista");
    if (!style) style = QStyleFactory::create("Fusion");
    if (style) setStyle(style);
    engine_ = std::make_unique<PlayerEngine>(this);
}

App::~App() {
    // The engine's threads and audio stream must end while the application
    // object is still whole.
    engine_.reset();
}

}  // namespace qln
