#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace qln::test {

// What a generated audio file holds. The container and codec follow the file
// name's extension unless codecArgs says otherwise.
struct AudioSpec {
    QString fileName = "tone.wav";
    double frequency = 1000.0;  // 0 gives silence
    double amplitude = 0.5;     // of the sine, 0..1
    int sampleRate = 44100;
    int channels = 2;
    double seconds = 1.0;
    QList<QPair<QString, QString>> tags;  // e.g. {"title", "Song"}
    QStringList codecArgs;                // extra encoder arguments, e.g. {"-b:a", "192k"}
};

class Fixtures {
public:
    // Generates the file into dir with the ffmpeg program and returns its path,
    // or an empty string (with the reason on stderr) when ffmpeg failed.
    static QString generate(const QString& dir, const AudioSpec& spec);
    // Generates each spec's file and returns their bytes one after another,
    // or nothing when one failed. Ogg files so joined are one chained stream
    // whose links carry tags of their own, as a radio source sends a new link
    // for each song.
    static QByteArray concatenated(const QString& dir, const QList<AudioSpec>& specs);
    // A cover picture with a photograph's detail: a side x side JPEG in
    // dir/fileName (a 1400 one is about 400 KB, as a shop's covers are), or
    // an empty string (with the reason on stderr).
    static QString coverJpeg(const QString& dir, const QString& fileName, int side);
    // Writes the given bytes to dir/fileName, for hand-made broken files.
    static QString writeBytes(const QString& dir, const QString& fileName, const QByteArray& bytes);
    // The whole content of a file; empty when it cannot be read.
    static QByteArray readBytes(const QString& path);
    // The first `bytes` bytes of an existing file, written to dir/fileName.
    static QString truncatedCopy(const QString& source, const QString& dir, const QString& fileName, qint64 bytes);
    static bool ffmpegAvailable();
    // Runs the ffmpeg program quietly with args (overwriting outputs); false,
    // with its complaint on stderr, when it fails.
    static bool runFfmpeg(const QStringList& args);
};

}  // namespace qln::test
