#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace qln::test {

// Folder trees for the scanner tests: tagged audio files made once by ffmpeg
// and copied, plus videos, pictures and other files that the scan must count
// or pass over.
class ScanTree {
public:
    // A short tagged MP3 made by ffmpeg; cached per process in `cacheDir`.
    static QString sampleMp3(const QString& cacheDir);
    // `count` copies of the sample under root/sub%d/, named track%03d.mp3,
    // spread over nested folders. Returns their paths.
    static QStringList audioFiles(const QString& sample, const QString& root, int count);
    static bool touch(const QString& path, const QString& text = QString());
    // Moves the file's modification time by `seconds`.
    static bool shiftMtime(const QString& path, int seconds);
    static std::vector<std::string> std(const QStringList& list);
};

}  // namespace qln::test
