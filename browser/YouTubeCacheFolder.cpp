#include "browser/YouTubeCacheFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace qln {

namespace {

// Longest folder name in bytes, well inside a file system's 255.
constexpr int kMaxFolderNameBytes = 200;

const QString& untitledFolder() {
    static const QString name = QStringLiteral("Playlist");
    return name;
}

}  // namespace

QString YouTubeCacheFolder::forTitle(const QString& cacheRoot, const QString& title) {
    QString name;
    for (const QChar c : title) {
        if (c.category() == QChar::Other_Control) continue;
        name += QStringLiteral("<>:\"/\\|?*").contains(c) ? QChar('_') : c;
    }
    // A name cut to what a file system takes, at a character boundary.
    while (name.toUtf8().size() > kMaxFolderNameBytes) name.chop(name.back().isLowSurrogate() ? 2 : 1);
    // "." and ".." name the folder itself and its parent; trailing dots and
    // spaces are not kept by every file system: all of them become "_".
    for (int i = name.size() - 1; i >= 0 && (name[i] == '.' || name[i] == ' '); --i) name[i] = '_';
    if (name.isEmpty()) name = untitledFolder();
    const QString root = QDir::cleanPath(cacheRoot);
    const QString folder = QDir::cleanPath(root + '/' + name);
    if (QFileInfo(folder).path() != root) return root + '/' + untitledFolder();
    return folder;
}

QString YouTubeCacheFolder::titleOfEntry(const QString& name) {
    // The suffix the window adds when it saves a playlist, taken off exactly:
    // a title's own trailing dots and spaces name its folder too.
    static const QRegularExpression saved(QStringLiteral(R"(^(.*) \(\d+ tracks\)$)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = saved.match(name);
    if (match.hasMatch()) return match.captured(1);
    const qsizetype bracket = name.lastIndexOf(u'(');
    return bracket > 0 ? name.left(bracket).trimmed() : name;
}

}  // namespace qln
