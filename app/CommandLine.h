#pragma once

#include <QString>
#include <QStringList>

#include "browser/VideoUrl.h"

namespace qln {

// Turns the program's own "qn7qln://" links and station web-player page links
// into playable stream URLs; anything else comes back trimmed.
QString normalizeStreamUrl(const QString& input);

// What the command line asks for at start-up: at most one thing is started,
// video before stream before file, the last argument of each kind winning.
class CommandLine {
public:
    enum class Action { None, Video, Stream, File };

    // args excludes the program name. Logs "[Quillon] Protocol: ..." lines for
    // custom-scheme links as it reads them.
    static CommandLine parse(const QStringList& args);

    QString videoUrl;
    QString streamUrl;
    QString filePath;

    Action action() const;
    // The text the action is started with.
    QString actionText() const;
    // How long after start-up the action runs, so the window shows first.
    int actionDelayMs() const;
};

}  // namespace qln
