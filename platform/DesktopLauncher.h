#pragma once

#include <QString>
#include <QUrl>

namespace qln {

// Hands things to the desktop: a link to the default browser or mail
// program, a file shown selected in the file manager. One interface so that
// slots can be tested without starting programs: tests install a recording
// implementation. GUI thread only.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher();

    // The implementation in use: the installed one, else the desktop's.
    static DesktopLauncher& current();
    // Installs `launcher` (not owned; nullptr restores the default). Returns
    // the one it replaces.
    static DesktopLauncher* install(DesktopLauncher* launcher);

    // Opens the URL with the desktop's handler for its scheme. False when the
    // URL is invalid or nothing took it.
    virtual bool openUrl(const QUrl& url);
    // Shows the file selected in the file manager: the desktop's
    // org.freedesktop.FileManager1 service when it answers, else the file's
    // folder opened. False for a path that does not exist.
    virtual bool revealFile(const QString& path);
};

}  // namespace qln
