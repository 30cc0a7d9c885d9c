/*
 * Opens URLs and shows files in the file manager, through D-Bus and Qt's desktop services.
 * current() returns the installed replacement if there is one and otherwise a shared default
 * object.
 */
#include "platform/DesktopLauncher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

namespace qln {

namespace {
DesktopLauncher* installed = nullptr;
}

DesktopLauncher::~DesktopLauncher() = default;

DesktopLauncher& DesktopLauncher::current() {
    static DesktopLauncher desktop;
    return installed ? *installed : desktop;
}

// Returns the previous launcher so that the caller can put it back; passing null restores the
// default. Nothing is deleted here, so a launcher must outlive its installation.
DesktopLauncher* DesktopLauncher::install(DesktopLauncher* launcher) {
    DesktopLauncher* previous = installed;
    installed = launcher;
    return previous;
}

bool DesktopLauncher::openUrl(const QUrl& url) {
    if (!url.isValid() || url.isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}

bool DesktopLauncher::revealFile(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return false;
    const QString absolute = info.absoluteFilePath();

    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service)) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/FileManager1"), service,
            QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
        // An error reply, or no answer within three seconds, falls through to opening the
        // containing folder: for /tmp/a.txt that is /tmp, without the file being selected.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
}

}  // namespace qln
