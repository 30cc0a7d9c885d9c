/*
 * Makes the audio, picture and broken files that tests read, mostly by running the ffmpeg program
 * on its built-in signal sources. Both generators go through runFfmpeg(), and failure travels
 * upwards as an empty path or empty bytes, which callers must check.
 */
#include "support/Fixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace qln::test {

bool Fixtures::ffmpegAvailable() { return !QStandardPaths::findExecutable("ffmpeg").isEmpty(); }

QString Fixtures::generate(const QString& dir, const AudioSpec& spec) {
    const QString out = QDir(dir).filePath(spec.fileName);
    // The default spec gives "aevalsrc=0.500000*sin(2*PI*1000.000*t):s=44100:d=1.000000". This is
    // one channel; -ac spreads it over the wanted number.
    const QString source = QString("aevalsrc=%1*sin(2*PI*%2*t):s=%3:d=%4")
                               .arg(spec.amplitude, 0, 'f', 6)
                               .arg(spec.frequency, 0, 'f', 3)
                               .arg(spec.sampleRate)
                               .arg(spec.seconds, 0, 'f', 6);
    QStringList args{"-f", "lavfi", "-i", source, "-ac", QString::number(spec.channels),
                     "-ar", QString::number(spec.sampleRate)};
    for (const auto& tag : spec.tags) args << "-metadata" << tag.first + "=" + tag.second;
    // ffmpeg applies options to the file that follows them, so the codec arguments must stand
    // before the output path.
    args << spec.codecArgs << out;
    return runFfmpeg(args) ? out : QString();
}

QByteArray Fixtures::concatenated(const QString& dir, const QList<AudioSpec>& specs) {
    QByteArray out;
    for (const AudioSpec& spec : specs) {
        QFile f(generate(dir, spec));
        // A failed generate() leaves the file name empty; the bytes gathered so far are then
        // dropped, so a caller never gets a partial chain.
        if (f.fileName().isEmpty() || !f.open(QIODevice::ReadOnly)) return {};
        out += f.readAll();
    }
    return out;
}

bool Fixtures::runFfmpeg(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
    // Also false when ffmpeg could not be started. After a minute's wait the run counts as failed,
    // and the QProcess destructor kills it.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        fprintf(stderr, "[test] ffmpeg %s failed: %s\n", qPrintable(args.join(' ')),
                p.readAllStandardError().constData());
        return false;
    }
    return true;
}

QString Fixtures::coverJpeg(const QString& dir, const QString& fileName, int side) {
    const QString out = QDir(dir).filePath(fileName);
    const QString source = QString("mandelbrot=s=%1x%1").arg(side);
    // The mandelbrot source never ends, so -frames:v 1 is what stops ffmpeg.
    return runFfmpeg({"-f", "lavfi", "-i", source, "-frames:v", "1", "-q:v", "2", out}) ? out : QString();
}

QString Fixtures::writeBytes(const QString& dir, const QString& fileName, const QByteArray& bytes) {
    const QString out = QDir(dir).filePath(fileName);
    QFile f(out);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) return {};
    return out;
}

QByteArray Fixtures::readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString Fixtures::truncatedCopy(const QString& source, const QString& dir, const QString& fileName, qint64 bytes) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return {};
    // A source shorter than `bytes` is copied whole.
    return writeBytes(dir, fileName, in.read(bytes));
}

}  // namespace qln::test
