/*
 * Builds folder trees of small MP3 files for scanner tests. One sample is generated and then
 * copied to as many paths as a test asks for, so ffmpeg does not run for each track. The other
 * functions make plain files, move modification times and convert path lists.
 */
#include "ScanTree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/Fixtures.h"

namespace qln::test {

QString ScanTree::sampleMp3(const QString& cacheDir) {
    const QString path = cacheDir + "/sample.mp3";
    if (QFileInfo::exists(path)) return path;
    AudioSpec spec;
    spec.fileName = "sample.mp3";
    spec.seconds = 0.2;
    spec.channels = 1;
    spec.tags = {{"title", "Sample"}, {"artist", "Tester"}, {"album", "Fixtures"}};
    return Fixtures::generate(cacheDir, spec);
}

QStringList ScanTree::audioFiles(const QString& sample, const QString& root, int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) {
        // Track 7 goes to sub2/deeper1, since 7 % 5 is 2 and 7 % 3 is 1.
        const QString dir = QString("%1/sub%2/deeper%3").arg(root).arg(i % 5).arg(i % 3);
        QDir().mkpath(dir);
        const QString path = QString("%1/track%2.mp3").arg(dir).arg(i, 3, 10, QChar('0'));
        // QFile::copy does not overwrite, so a path that already exists is missing from the
        // result.
        if (QFile::copy(sample, path)) out << path;
    }
    return out;
}

bool ScanTree::touch(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(text.toUtf8());
    return true;
}

bool ScanTree::shiftMtime(const QString& path, int seconds) {
    QFile file(path);
    // setFileTime needs an open file; ReadWrite leaves its content alone, where WriteOnly would
    // empty it.
    if (!file.open(QIODevice::ReadWrite)) return false;
    const QDateTime when = QFileInfo(path).lastModified().addSecs(seconds);
    return file.setFileTime(when, QFileDevice::FileModificationTime);
}

std::vector<std::string> ScanTree::std(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list) out.push_back(s.toStdString());
    return out;
}

}  // namespace qln::test
