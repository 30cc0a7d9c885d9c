/*
 * Builds the folder of audio files that a soak run plays, or takes it over from an earlier run. A
 * manifest in which each line parses and each file exists is returned as it stands; otherwise a
 * small set of masters is encoded on several threads, given covers and linked under many track
 * names. Three broken files and a WAV with a NaN sample follow, and the manifest is written last,
 * once the rest has succeeded. Masters are shared between track counts, while each count has its
 * own track folder and manifest.
 */
#include "SoakLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "library/TagIO.h"
#include "support/Fixtures.h"

namespace qln::soak {

namespace {

using qln::test::Fixtures;

// The extension also tells ffmpeg which container to write, so it has to suit the codec arguments.
struct Format {
    const char* ext;
    QStringList codec;
};

// Master::format is an index into this table. The position also enters the length and pitch of
// each master, and the first entry supplies the bytes for the cut-off file, so reordering changes
// more than the order of the tracks.
const Format kFormats[] = {
    {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}}, {"flac", {"-c:a", "flac"}},
    {"ogg", {"-c:a", "libvorbis", "-q:a", "3"}},     {"opus", {"-c:a", "libopus", "-b:a", "96k"}},
    {"m4a", {"-c:a", "aac", "-b:a", "128k"}},
};
constexpr int kFormatCount = int(sizeof kFormats / sizeof kFormats[0]);
// Distinct encodings per format; the rest of the tracks link to them.
constexpr int kMastersPerFormat = 40;

// One distinct encoding. Many tracks may link to the same one and take their length from its
// seconds.
struct Master {
    QString path;
    int format = 0;
    int seconds = 0;
    double frequency = 0;
};

QStringList toneArgs(const Master& m, const QString& title) {
    // Two tones a fifth apart, so no stretch of a file is silent.
    const QString src = QString("sine=frequency=%1:sample_rate=44100:duration=%2").arg(m.frequency).arg(m.seconds);
    // A fifth is 1.5 times the base: 440 Hz is paired with 660 Hz. The merge below puts the two
    // mono tones into one stereo stream.
    const QString fifth =
        QString("sine=frequency=%1:sample_rate=44100:duration=%2").arg(m.frequency * 1.5).arg(m.seconds);
    QStringList args{"-f",
                     "lavfi",
                     "-i",
                     src,
                     "-f",
                     "lavfi",
                     "-i",
                     fifth,
                     "-filter_complex",
                     "[0][1]amerge=inputs=2",
                     "-ac",
                     "2",
                     "-metadata",
                     "title=" + title,
                     "-metadata",
                     "artist=Soak Tones"};
    // ffmpeg applies options to the output named after them, so the codec arguments must come
    // before the path.
    return args + kFormats[m.format].codec + QStringList{m.path};
}

// Workers draw job numbers from one shared counter, so each job runs once and a slow encode does
// not hold up the others. After a failure no new job is started, but those already running are
// finished and joined. No jobs at all counts as success, and a parallel value below 1 still gives
// one worker.
bool runAll(const std::vector<QStringList>& jobs, int parallel) {
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::vector<std::thread> workers;
    for (int w = 0; w < std::max(1, parallel); ++w)
        workers.emplace_back([&] {
            for (size_t i = next++; i < jobs.size() && ok; i = next++)
                if (!Fixtures::runFfmpeg(jobs[i])) ok = false;
        });
    for (std::thread& t : workers) t.join();
    return ok;
}

// A float WAV tone of `seconds` with one NaN sample a third of the way in.
bool writeNanWav(const QString& path, int seconds) {
    if (!Fixtures::runFfmpeg({"-f", "lavfi", "-i",
                              QString("sine=frequency=523:sample_rate=44100:duration=%1").arg(seconds), "-ac", "2",
                              "-c:a", "pcm_f32le", path}))
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return false;
    const QByteArray head = f.read(4096);
    const int data = head.indexOf("data");
    if (data < 0) return false;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Skips the chunk's four-letter name and four-byte size, then whole stereo frames of 8 bytes.
    // For 30 seconds that is 441,000 frames or 3,528,000 bytes, ten seconds in. Dividing before
    // multiplying by 8 keeps the offset on a frame boundary, so the NaN replaces one left sample.
    const qint64 at = data + 8 + qint64(seconds) * 44100 / 3 * 8;
    return f.seek(at) && f.write(reinterpret_cast<const char*>(&nan), sizeof nan) == sizeof nan;
}

// Every master carries a cover, as a shop's files do (a 1400-pixel JPEG of
// about 400 KB): the window shows each track's, and the day's memory must
// hold all the same. Masters of a run before covers are given theirs.
bool coverMasters(const std::vector<Master>& masters, const QString& masterDir) {
    QString cover = QDir(masterDir).filePath("cover.jpg");
    if (!QFileInfo::exists(cover)) cover = Fixtures::coverJpeg(masterDir, "cover.jpg", 1400);
    const QByteArray jpeg = cover.isEmpty() ? QByteArray() : Fixtures::readBytes(cover);
    if (jpeg.isEmpty()) return false;
    for (const Master& m : masters) {
        const std::string path = m.path.toStdString();
        std::vector<uint8_t> art;
        std::string mime;
        // A master that already has a picture is left alone, so a repeated run rewrites just those
        // still without one.
        if (TagIO().readEmbeddedArt(path, art, mime)) continue;
        TrackTags tags;
        const bool covered = TagIO().updateTags(path, tags, [&](TrackTags& t, bool) {
            t.art.assign(jpeg.begin(), jpeg.end());
            t.art_mime = "image/jpeg";
            return TagIO::TagWrite::TagsAndPicture;
        });
        if (!covered) {
            fprintf(stderr, "soak: cannot give %s its cover\n", qPrintable(m.path));
            return false;
        }
    }
    return true;
}

// With the count in the name, libraries of 500 and 2,000 tracks can sit in the same folder.
QString manifestPath(const QString& dir, int count) {
    return QDir(dir).filePath(QString("manifest-covered-%1.tsv").arg(count));
}

// All or nothing: a line without exactly five columns, or a track whose file is gone, gives an
// empty list, which makes prepare build the tracks again. A tab inside a field would have the same
// effect.
std::vector<SoakTrack> readManifest(const QString& path) {
    std::vector<SoakTrack> tracks;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QStringList cols = in.readLine().split('\t');
        if (cols.size() != 5) return {};
        SoakTrack t{cols[0], cols[1], cols[2], cols[3].toInt(), cols[4] == "1"};
        if (!QFileInfo::exists(t.path)) return {};
        tracks.push_back(t);
    }
    return tracks;
}

// The column order must match what readManifest expects.
bool writeManifest(const QString& path, const std::vector<SoakTrack>& tracks) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate)) return false;
    QTextStream out(&f);
    for (const SoakTrack& t : tracks)
        out << t.path << '\t' << t.title << '\t' << t.artist << '\t' << t.seconds << '\t' << (t.broken ? 1 : 0) << '\n';
    return true;
}

}  // namespace

std::vector<SoakTrack> SoakLibrary::prepare(const QString& dir, int count, int jobs) {
    const QString manifest = manifestPath(dir, count);
    std::vector<SoakTrack> tracks = readManifest(manifest);
    if (!tracks.empty()) return tracks;

    QDir root(dir);
    const QString masterDir = root.filePath("masters");
    const QString trackDir = root.filePath(QString("tracks-%1").arg(count));
    // Leftover tracks have to go, since a link cannot be made over an existing name. The masters
    // stay, as they are the slow part.
    QDir(trackDir).removeRecursively();
    if (!root.mkpath("masters") || !root.mkpath(QFileInfo(trackDir).fileName())) {
        fprintf(stderr, "soak: cannot make %s\n", qPrintable(trackDir));
        return {};
    }

    constexpr int kOdd = 4;  // three broken files and the NaN
    const int normal = std::max(0, count - kOdd);
    // Rounded up so that small libraries still get enough masters. 2,000 tracks leave 1,996 normal
    // ones, which reach the cap of 40 per format or 200 masters; 10 tracks leave 6, which need 2
    // per format.
    const int perFormat = std::min(kMastersPerFormat, (normal + kFormatCount - 1) / kFormatCount);
    std::vector<Master> masters;
    std::vector<QStringList> work;
    for (int k = 0; k < perFormat; ++k)
        for (int fmt = 0; fmt < kFormatCount; ++fmt) {
            Master m;
            m.format = fmt;
            // Gives 20 to 90 seconds. For k = 2 and fmt = 1 it is 20 + 87 % 71 = 36 seconds, and
            // the next line gives 220 + 20 * 11 = 440 Hz.
            m.seconds = 20 + (k * 37 + fmt * 13) % 71;
            m.frequency = 220.0 + 20.0 * ((k * kFormatCount + fmt) % 40);
            m.path = QDir(masterDir).filePath(QString("m%1_%2s.%3").arg(k).arg(m.seconds).arg(kFormats[fmt].ext));
            masters.push_back(m);
            // An existing file is reused on the strength of its name, which holds k, length and
            // extension. After a change to the pitch or codec arguments the old masters must be
            // deleted to be encoded anew.
            if (!QFileInfo::exists(m.path)) work.push_back(toneArgs(m, QString("Tone %1").arg(masters.size())));
        }
    fprintf(stderr, "soak: encoding %zu files into %s\n", work.size(), qPrintable(masterDir));
    if (!runAll(work, jobs) || !coverMasters(masters, masterDir)) return {};

    for (int i = 0; i < normal; ++i) {
        // Masters are stored format by format within each k, so neighbouring tracks differ in
        // format. With 200 masters, track 203 uses number 3, an Opus file.
        const Master& m = masters[size_t(i) % masters.size()];
        const QString path =
            QDir(trackDir).filePath(QString("t%1.%2").arg(i, 4, 10, QChar('0')).arg(kFormats[m.format].ext));
        // A symbolic link is the fallback when the hard link is refused.
        if (::link(QFile::encodeName(m.path).constData(), QFile::encodeName(path).constData()) != 0 &&
            !QFile::link(m.path, path))
            return {};
        // This title and artist live in the list and the manifest; the linked file still carries
        // its master's tags.
        tracks.push_back({path, QString("Track %1").arg(i), QString("Artist %1").arg(i % 97), m.seconds, false});
    }

    const QString donor = masters.empty() ? QString() : masters.front().path;
    const auto odd = [&](const QString& name, const QByteArray& bytes, bool broken, int seconds) {
        const QString path = Fixtures::writeBytes(trackDir, name, bytes);
        if (!path.isEmpty()) tracks.push_back({path, name, "Broken Files", seconds, broken});
        return !path.isEmpty();
    };
    QByteArray garbage(8192, '\0');
    // A fixed pattern, so the file has the same bytes on each run; byte 1, for example, is 7919 &
    // 0xff = 239.
    for (int i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 7919) & 0xff);
    QByteArray head;
    if (QFile d(donor); d.open(QIODevice::ReadOnly)) head = d.read(1500);
    // The M4A starts with a box header giving a size of 32, followed by at most 40 bytes from the
    // MP3 master. Its literal is split so that the f of ftyp is not read as part of the hex
    // escape, and the length 12 is given because the text begins with zero bytes.
    if (!odd("garbage.mp3", garbage, true, 40) || !odd("empty.flac", QByteArray(), true, 40) ||
        !odd("cut-header.m4a",
             QByteArray("\0\0\0\x20"
                        "ftypM4A ",
                        12) +
                 head.left(40),
             true, 40))
        return {};
    const QString nan = QDir(trackDir).filePath("nan-sample.wav");
    if (!writeNanWav(nan, 30)) return {};
    // Not marked as broken, so the run treats it as a playable track.
    tracks.push_back({nan, "NaN sample", "Broken Files", 30, false});

    // A failure here does not spoil this run, as the tracks exist; the next one will have to build
    // them again.
    if (!writeManifest(manifest, tracks)) fprintf(stderr, "soak: cannot write %s\n", qPrintable(manifest));
    return tracks;
}

}  // namespace qln::soak
