/*
 * Tests reading and writing of tags and covers on real audio files, made by ffmpeg in a temporary
 * folder that the tests share. A typical write test reads the tags, changes some, saves through
 * TagIO and reads the file again. Inode, bytes, attributes and folder listing then show whether
 * the save was made in place, replaced the file or was undone. The failure tests limit file size
 * or inject faults around a save, and lift them before they check the results, because a failed
 * check leaves the test function at once.
 */
#include <QTemporaryDir>

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>

#include <QBuffer>
#include <QImage>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "library/Id3v1EncodingHandler.h"
#include "library/StagedFileStream.h"
#include "library/TagIO.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// The format is a Qt image format name such as "PNG" or "BMP". The buffer writes straight into the
// returned array, so no image file is needed.
QByteArray imageBytes(const char* format, const QSize& size, const QColor& color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Raw MPEG audio without any tag, then a 128-byte ID3v1 tag of the given
// field bytes (title, artist), so the legacy text reaches the reader as is.
QString id3v1OnlyMp3(const QString& dir, const QString& name, const QByteArray& title, const QByteArray& artist) {
    const QString path = dir + "/" + name;
    // Version 0 keeps ffmpeg from writing an ID3v2 tag, which the reader could otherwise take the
    // title from.
    if (!Fixtures::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-c:a", "libmp3lame",
                              "-id3v2_version", "0", "-write_xing", "0", "-fflags", "+bitexact", path}))
        return QString();
    QByteArray tag("TAG");
    // ID3v1 fields have a fixed width: a longer text is cut and a shorter one is filled with null
    // bytes. The array is passed by value, so the caller's text does not change.
    auto field = [](QByteArray bytes, int size) {
        bytes.resize(size, '\0');
        return bytes;
    };
    // Title, artist, album, year and comment follow the marker, then one genre byte: 3 + 30 + 30 +
    // 30 + 4 + 30 + 1 = 128. The value 255 means no genre.
    tag += field(title, 30) + field(artist, 30) + field("", 30) + field("1999", 4) + field("", 30);
    tag += char(255);
    QFile file(path);
    // Readers look for this tag in the last 128 bytes of a file, so it has to be appended after
    // the audio.
    if (!file.open(QIODevice::Append)) return QString();
    file.write(tag);
    return path;
}

// The MD5 of the file's decoded audio, as ffmpeg gives it; empty when it cannot decode it.
QByteArray audioDigest(const QString& path) {
    // The digest is written beside the audio file and removed again below, so that tests which
    // list the folder do not find it.
    const QString out = path + ".md5";
    // Mapping only the audio leaves out an embedded cover, which ffmpeg sees as a video stream.
    // Two files that differ just in tags or cover therefore have the same digest.
    if (!Fixtures::runFfmpeg({"-i", path, "-map", "0:a", "-f", "md5", out})) return QByteArray();
    QFile file(out);
    const QByteArray digest = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    file.remove();
    return digest;
}

// An extended attribute of the file; `present` says whether it has one.
QByteArray attribute(const std::string& file, const char* name, bool* present = nullptr) {
    char value[4096];
    // A negative result covers a missing attribute and also a value longer than 4096 bytes. An
    // attribute with an empty value has size 0 and counts as present.
    const ssize_t size = ::getxattr(file.c_str(), name, value, sizeof value);
    if (present) *present = size >= 0;
    return size < 0 ? QByteArray() : QByteArray(value, int(size));
}

// A POSIX access list as the kernel stores it in "system.posix_acl_access":
// owner read-write, one more user read, group read, others nothing.
QByteArray accessList(uint32_t user) {
    QByteArray bytes;
    // Writes the lowest byte first, the order this format uses on any machine: 0x1234 in two bytes
    // becomes 34 12.
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += char((value >> (8 * i)) & 0xff);
    };
    put(2, 4);  // version
    const uint32_t none = 0xffffffffu;
    // Each row is written as two bytes of tag, two of permission bits (4 read, 2 write) and four
    // of id. With the version in front that makes 4 + 5 * 8 = 44 bytes.
    const uint32_t entries[][3] = {{0x01, 6, none}, {0x02, 4, user}, {0x04, 4, none}, {0x10, 4, none}, {0x20, 0, none}};
    for (const auto& entry : entries) {
        put(entry[0], 2);
        put(entry[1], 2);
        put(entry[2], 4);
    }
    return bytes;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Starting from the file's own tags keeps its other fields, so a later save changes just the
// title. The result of the read is ignored on purpose: a broken file also needs a set of tags that
// a write can be tried with.
TrackTags makeTitled(const QString& path, const char* title) {
    TrackTags tags;
    TagIO().readTags(path.toStdString(), tags, false);
    tags.title = title;
    return tags;
}

}  // namespace

// The temporary folder lives as long as the test object and is then removed with its content.
// Tests that list a folder make a subfolder of their own, so files of other tests do not show up
// there.
class TagIOTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Track "7/12" and disc "2/3" carry totals, so the readers are also tested on dropping the
    // part after the slash. The codec arguments choose the encoder where the file extension alone
    // is not enough.
    QString generate(const QString& name, const QStringList& codecArgs, int rate = 44100, double seconds = 1.0) {
        AudioSpec spec;
        spec.fileName = name;
        spec.seconds = seconds;
        spec.sampleRate = rate;
        spec.codecArgs = codecArgs;
        spec.tags = {{"title", "Song"},        {"artist", "Artist"},     {"album", "Album"},
                     {"album_artist", "Band"}, {"composer", "Composer"}, {"genre", "Jazz"},
                     {"date", "2001"},         {"track", "7/12"},        {"disc", "2/3"}};
        return Fixtures::generate(dir_.path(), spec);
    }

private slots:
    // Qt Test runs this slot before the others, and a skip or failure here stops the whole class.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        if (!Fixtures::ffmpegAvailable()) QSKIP("ffmpeg is missing");
    }

    void readsEveryFormat_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("codecArgs");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("extended");  // album artist, composer, disc
        QTest::newRow("mp3 id3v2.3") << "v23.mp3" << QStringList{"-id3v2_version", "3"} << 44100 << true;
        QTest::newRow("mp3 id3v2.4") << "v24.mp3" << QStringList{"-id3v2_version", "4"} << 44100 << true;
        QTest::newRow("flac") << "a.flac" << QStringList{} << 44100 << true;
        QTest::newRow("ogg vorbis") << "a.ogg" << QStringList{"-c:a", "libvorbis"} << 44100 << true;
        // Opus is decoded at 48 kHz, so the expected rate has to differ from that of the other
        // rows.
        QTest::newRow("opus") << "a.opus" << QStringList{"-c:a", "libopus"} << 48000 << true;
        QTest::newRow("m4a") << "a.m4a" << QStringList{"-c:a", "aac"} << 44100 << true;
        // For WAV the test expects album artist and composer to be empty and the disc to be 0,
        // though ffmpeg was given all three.
        QTest::newRow("wav") << "a.wav" << QStringList{} << 44100 << false;
    }
    void readsEveryFormat() {
        QFETCH(QString, name);
        QFETCH(QStringList, codecArgs);
        QFETCH(int, rate);
        QFETCH(bool, extended);
        const QString path = generate(name, codecArgs, rate);
        QVERIFY(!path.isEmpty());
        TrackTags tags;
        // The third argument says whether picture bytes are loaded. This test needs only the flag
        // has_art.
        QVERIFY(TagIO().readTags(path.toStdString(), tags, false));
        QCOMPARE(tags.file_path, path.toStdString());
        QCOMPARE(tags.format, QFileInfo(name).suffix().toStdString());
        QCOMPARE(tags.file_size, QFileInfo(path).size());
        // The library holds times in whole seconds, so the fraction of the file's time is dropped
        // before comparing.
        QCOMPARE(tags.file_mtime, QFileInfo(path).lastModified().toSecsSinceEpoch());
        QCOMPARE(tags.title, std::string("Song"));
        QCOMPARE(tags.artist, std::string("Artist"));
        QCOMPARE(tags.album, std::string("Album"));
        QCOMPARE(tags.genre, std::string("Jazz"));
        QCOMPARE(tags.year, 2001);
        QCOMPARE(tags.track_number, 7);
        // Encoders add padding and work in whole frames, so the length is only near 1000 ms; up to
        // 99 ms either way is accepted.
        QVERIFY2(std::abs(tags.duration_ms - 1000) < 100, std::to_string(tags.duration_ms).c_str());
        QCOMPARE(tags.sample_rate, rate);
        QCOMPARE(tags.channels, 2);
        QVERIFY(tags.bitrate_kbps > 0);
        QVERIFY(!tags.has_art);
        QCOMPARE(tags.album_artist, std::string(extended ? "Band" : ""));
        QCOMPARE(tags.composer, std::string(extended ? "Composer" : ""));
        QCOMPARE(tags.disc_number, extended ? 2 : 0);
    }

    // Every field the library keeps goes into the file, and a fresh reader
    // gets back what the library then holds.
    void writesEveryField_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("codecArgs");
        QTest::addColumn<int>("rate");
        QTest::newRow("mp3") << "w.mp3" << QStringList{"-id3v2_version", "3"} << 44100;
        QTest::newRow("flac") << "w.flac" << QStringList{} << 44100;
        QTest::newRow("ogg") << "w.ogg" << QStringList{"-c:a", "libvorbis"} << 44100;
        QTest::newRow("opus") << "w.opus" << QStringList{"-c:a", "libopus"} << 48000;
        QTest::newRow("m4a") << "w.m4a" << QStringList{"-c:a", "aac"} << 44100;
    }
    void writesEveryField() {
        QFETCH(QString, name);
        QFETCH(QStringList, codecArgs);
        QFETCH(int, rate);
        const std::string path = generate(name, codecArgs, rate).toStdString();
        QVERIFY(!path.empty());
        const std::string format = TagIO::formatOf(path);

        TrackTags written;
        // Reading first fills in the fields that are not set below, so the save starts from a
        // complete record.
        QVERIFY(TagIO().readTags(path, written, false));
        // Accented letters show that the text survives as UTF-8, and the lyrics below do the same
        // for a line break.
        written.title = "Nová píseň";
        written.artist = "Artista";
        written.album = "Álbum";
        written.album_artist = "Orquesta";
        written.genre = "Tango";
        written.composer = "Piazzolla";
        written.comment = "A comment";
        written.label = "Label Records";
        written.isrc = "USRC17607839";
        written.copyright = "2024 Someone";
        written.encoder = "Quillon";
        written.language = "spa";
        written.lyrics = "line one\nline two";
        written.year = 1986;
        written.track_number = 3;
        written.disc_number = 4;
        written.compilation = true;
        // The tempo item of an MP4 file is a whole number, so 128.5 could not come back from it.
        written.bpm = format == "m4a" ? 128.0f : 128.5f;
        written.key_sig = "Am";
        QVERIFY(TagIO().writeTags(path, written));

        // A format that cannot give back every field still reports a successful write. The
        // expected copy is adjusted to show exactly which values are lost on the way.
        TrackTags expected = written;
        if (format == "opus") {  // not read from Opus files
            expected.language.clear();
            expected.compilation = false;
        }
        if (format == "m4a") {  // MP4 has no items for these
            expected.isrc.clear();
            expected.language.clear();
            expected.key_sig.clear();
        }
        TrackTags read;
        // A new TagIO and an empty record are used, so nothing can come from memory left over from
        // the write.
        QVERIFY(TagIO().readTags(path, read, false));
        QCOMPARE(read.title, expected.title);
        QCOMPARE(read.artist, expected.artist);
        QCOMPARE(read.album, expected.album);
        QCOMPARE(read.album_artist, expected.album_artist);
        QCOMPARE(read.genre, expected.genre);
        QCOMPARE(read.composer, expected.composer);
        QCOMPARE(read.comment, expected.comment);
        QCOMPARE(read.label, expected.label);
        QCOMPARE(read.isrc, expected.isrc);
        QCOMPARE(read.copyright, expected.copyright);
        QCOMPARE(read.encoder, expected.encoder);
        QCOMPARE(read.language, expected.language);
        QCOMPARE(read.lyrics, expected.lyrics);
        QCOMPARE(read.year, expected.year);
        QCOMPARE(read.track_number, expected.track_number);
        QCOMPARE(read.disc_number, expected.disc_number);
        QCOMPARE(read.compilation, expected.compilation);
        QCOMPARE(read.bpm, expected.bpm);
        QCOMPARE(read.key_sig, expected.key_sig);

        // Cleared fields leave the file too.
        TrackTags cleared = read;
        // The cleared copy starts from what was read, so only these six fields differ from the
        // file.
        cleared.album_artist.clear();
        cleared.lyrics.clear();
        cleared.disc_number = 0;
        cleared.compilation = false;
        cleared.bpm = 0;
        cleared.key_sig.clear();
        QVERIFY(TagIO().writeTags(path, cleared));
        // The record still holds the old values at this point. The checks below pass only if a
        // field missing from the file is also reset in the record.
        QVERIFY(TagIO().readTags(path, read, false));
        QCOMPARE(read.album_artist, std::string());
        QCOMPARE(read.lyrics, std::string());
        QCOMPARE(read.disc_number, 0);
        QCOMPARE(read.compilation, false);
        QCOMPARE(read.bpm, 0.0f);
        QCOMPARE(read.key_sig, std::string());
        // An untouched field shows that clearing the others did not empty the whole tag.
        QCOMPARE(read.title, expected.title);
    }

    // Numbers in tag text: the leading number counts, junk leaves the default.
    void parsesNumbersInTagText_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<double>("bpm");
        QTest::addColumn<int>("disc");
        QTest::addColumn<bool>("compilation");
        QTest::newRow("bpm fraction") << "BPM"
                                      << "128.5" << 128.5 << 0 << false;
        // The leading space and the trailing unit are both passed over, so " 120 BPM" gives 120.
        QTest::newRow("bpm with unit") << "BPM"
                                       << " 120 BPM" << 120.0 << 0 << false;
        QTest::newRow("bpm junk") << "BPM"
                                  << "fast" << 0.0 << 0 << false;
        // Standard number parsers accept "nan" as a float, so it takes a check of its own to get 0
        // here.
        QTest::newRow("bpm nan") << "BPM"
                                 << "nan" << 0.0 << 0 << false;
        QTest::newRow("disc of total") << "DISCNUMBER"
                                       << "2/3" << 0.0 << 2 << false;
        QTest::newRow("disc junk") << "DISCNUMBER"
                                   << "two" << 0.0 << 0 << false;
        QTest::newRow("compilation 1") << "COMPILATION"
                                       << "1" << 0.0 << 0 << true;
        // The flag is read as a number. "true" has no leading digits, so it counts as not set,
        // while "1" in the row above sets it.
        QTest::newRow("compilation true") << "COMPILATION"
                                          << "true" << 0.0 << 0 << false;
    }
    // The field is written with TagLib directly, because TagIO would write a clean number and
    // never such text.
    void parsesNumbersInTagText() {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(double, bpm);
        QFETCH(int, disc);
        QFETCH(bool, compilation);
        AudioSpec spec;
        spec.fileName = "n.flac";
        spec.seconds = 0.1;
        const QString path = Fixtures::generate(dir_.path(), spec);
        {
            // The inner block closes the file before TagIO opens it. The argument true makes
            // TagLib create the comment block if the file has none.
            TagLib::FLAC::File file(path.toUtf8().constData());
            file.xiphComment(true)->addField(key.toStdString(),
                                             TagLib::String(value.toStdString(), TagLib::String::UTF8));
            QVERIFY(file.save());
        }
        TrackTags tags;
        QVERIFY(TagIO().readTags(path.toStdString(), tags, false));
        QCOMPARE(tags.bpm, static_cast<float>(bpm));
        QCOMPARE(tags.disc_number, disc);
        QCOMPARE(tags.compilation, compilation);
    }

    void decodesLegacyId3v1Text_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // The length is given because a plain literal would end at the first null byte.
        QTest::newRow("trailing NULs") << QByteArray("AB\0\0", 4) << "AB";
        QTest::newRow("all NUL") << QByteArray(4, '\0') << "";
        QTest::newRow("utf-8") << QByteArray("Caf\xc3\xa9") << QString::fromUtf8("Café");
        // These six bytes are not valid UTF-8, but they form three cp932 pairs, one for each
        // character.
        QTest::newRow("cp932") << QByteArray("\x93\xfa\x96\x7b\x8c\xea") << QString::fromUtf8("日本語");
        // A final E9 is an incomplete sequence in UTF-8 and half a pair in cp932, so cp1252 is the
        // reading that fits.
        QTest::newRow("cp1252") << QByteArray("Caf\xe9") << QString::fromUtf8("Café");
    }
    void decodesLegacyId3v1Text() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        const Id3v1EncodingHandler handler;
        // The handler is called directly, so the decoding is tested without a file around it.
        const TagLib::String parsed = handler.parse(TagLib::ByteVector(bytes.constData(), bytes.size()));
        QCOMPARE(QString::fromStdString(parsed.to8Bit(true)), text);
    }

    // An old tag in a legacy code page reads as text and survives a save of
    // other fields instead of turning into question marks.
    void legacyId3v1TextSurvivesSave_data() {
        QTest::addColumn<QByteArray>("title");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cp932") << QByteArray("\x93\xfa\x96\x7b\x8c\xea") << QString::fromUtf8("日本語");
        QTest::newRow("cp1252") << QByteArray("Caf\xe9") << QString::fromUtf8("Café");
    }
    void legacyId3v1TextSurvivesSave() {
        QFETCH(QByteArray, title);
        QFETCH(QString, expected);
        // The row's name goes into the file name, so the two rows do not share a file.
        const QString path =
            id3v1OnlyMp3(dir_.path(), QString("legacy-%1.mp3").arg(QTest::currentDataTag()), title, "Artist");
        QVERIFY(!path.isEmpty());
        TrackTags tags;
        QVERIFY(TagIO().readTags(path.toStdString(), tags, false));
        QCOMPARE(QString::fromStdString(tags.title), expected);
        QCOMPARE(tags.artist, std::string("Artist"));
        QCOMPARE(tags.year, 1999);
        // ID3v1 has no field for an album artist and no picture, so both must come back empty and
        // not as stray text.
        QCOMPARE(tags.album_artist, std::string());
        QVERIFY(!tags.has_art);

        // Only the artist changes, but a save writes the title as well. A title decoded wrongly on
        // reading would be damaged for good here.
        tags.artist = "Someone Else";
        QVERIFY(TagIO().writeTags(path.toStdString(), tags));
        {
            // What the ID3v1 tag itself now holds, apart from the ID3v2 copy.
            TagLib::MPEG::File file(path.toUtf8().constData());
            // ID3v2 text would hide damage in the older tag from an ordinary read, so that tag is
            // examined on its own.
            QVERIFY(file.ID3v1Tag());
            QCOMPARE(QString::fromStdString(file.ID3v1Tag()->title().to8Bit(true)), expected);
            QVERIFY(!file.ID3v1Tag()->title().to8Bit(true).empty());
        }
        TrackTags again;
        // This read sees the file as the library does, with both kinds of tag present.
        QVERIFY(TagIO().readTags(path.toStdString(), again, false));
        QCOMPARE(QString::fromStdString(again.title), expected);
        QCOMPARE(again.artist, std::string("Someone Else"));
    }

    void readsEmbeddedPictures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("codecArgs");
        QTest::addColumn<QByteArray>("imageFormat");
        QTest::addColumn<QString>("mime");
        QTest::newRow("mp3 apic") << "p.mp3" << QStringList{} << QByteArray("PNG") << "image/png";
        QTest::newRow("flac picture") << "p.flac" << QStringList{} << QByteArray("JPEG") << "image/jpeg";
        QTest::newRow("m4a png") << "p.m4a" << QStringList{"-c:a", "aac"} << QByteArray("PNG") << "image/png";
        // The MIME type follows the kind stated in the file, not the picture bytes: an item marked
        // BMP is reported as image/jpeg, while its bytes come back unchanged.
        QTest::newRow("m4a bmp as jpeg") << "b.m4a" << QStringList{"-c:a", "aac"} << QByteArray("BMP") << "image/jpeg";
    }
    // The pictures are put in with TagLib directly, so reading is tested apart from TagIO's own
    // writing.
    void readsEmbeddedPictures() {
        QFETCH(QString, name);
        QFETCH(QStringList, codecArgs);
        QFETCH(QByteArray, imageFormat);
        QFETCH(QString, mime);
        const std::string path = generate(name, codecArgs).toStdString();
        const QByteArray image = imageBytes(imageFormat.constData(), QSize(8, 8), Qt::red);
        const TagLib::ByteVector data(image.constData(), image.size());
        const std::string format = TagIO::formatOf(path);
        if (format == "mp3") {
            TagLib::MPEG::File file(path.c_str());
            // The tag takes ownership of the frame in addFrame, so the test must not delete it.
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
            frame->setMimeType(mime.toStdString());
            frame->setPicture(data);
            file.ID3v2Tag(true)->addFrame(frame);
            QVERIFY(file.save());
        } else if (format == "flac") {
            TagLib::FLAC::File file(path.c_str());
            // As with the MP3 frame, the file owns the picture once it has been added.
            auto* picture = new TagLib::FLAC::Picture;
            picture->setMimeType(mime.toStdString());
            picture->setData(data);
            file.addPicture(picture);
            QVERIFY(file.save());
        } else {
            TagLib::MP4::File file(path.c_str());
            // Sets the kind that is stored beside the bytes, which is what the expected MIME type
            // depends on.
            const auto kind = imageFormat == "PNG" ? TagLib::MP4::CoverArt::PNG : TagLib::MP4::CoverArt::BMP;
            TagLib::MP4::CoverArtList covers;
            covers.append(TagLib::MP4::CoverArt(kind, data));
            file.tag()->setItem("covr", covers);
            QVERIFY(file.save());
        }
        TrackTags tags;
        QVERIFY(TagIO().readTags(path, tags, false));
        // A read that does not ask for pictures still reports that there is one, but leaves its
        // bytes and type empty. A scan can thus learn of covers without holding them in memory.
        QVERIFY(tags.has_art);
        QVERIFY(tags.art.empty());
        QVERIFY(tags.art_mime.empty());

        std::vector<uint8_t> bytes;
        std::string readMime;
        // The bytes must be the ones put in, without decoding or converting the image.
        QVERIFY(TagIO().readEmbeddedArt(path, bytes, readMime));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())), image);
        QCOMPARE(QString::fromStdString(readMime), mime);
    }

    void noPictureLeavesOutputsAlone() {
        const std::string path = generate("none.ogg", {"-c:a", "libvorbis"}).toStdString();
        // The outputs start with known content, so that a call which clears them before it fails
        // is noticed.
        std::vector<uint8_t> bytes{1, 2, 3};
        std::string mime = "keep";
        QVERIFY(!TagIO().readEmbeddedArt(path, bytes, mime));
        QCOMPARE(bytes.size(), size_t(3));
        QCOMPARE(mime, std::string("keep"));
    }

    void formatFromPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("format");
        // The result is lower case, so callers can compare it with "mp3" directly.
        QTest::newRow("upper case") << "C:/Music/Song.MP3"
                                    << "mp3";
        // The last dot of the whole path counts, even in a folder name, so the result here holds a
        // slash: "2024/track".
        QTest::newRow("dot in folder") << "/music/live.2024/track"
                                       << "2024/track";
        // "unknown" means that the path has no dot at all. A dot at the very end gives an empty
        // format, as in the next row.
        QTest::newRow("no dot") << "/music/track"
                                << "unknown";
        QTest::newRow("trailing dot") << "/music/track."
                                      << "";
    }
    void formatFromPath() {
        QFETCH(QString, path);
        QFETCH(QString, format);
        QCOMPARE(QString::fromStdString(TagIO::formatOf(path.toStdString())), format);
    }

    // Broken input: no crash, false where nothing could be read, the stem as
    // title, the file's own size.
    void badFiles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("zero bytes") << "empty.mp3" << QByteArray();
        QTest::newRow("text as flac") << "notes.flac" << QByteArray("just some text, not audio\n");
        QTest::newRow("garbage mp3") << "noise.mp3" << QByteArray(4096, '\x5a');
        // An ID3v2 header announcing frames longer than the tag.
        QTest::newRow("corrupt id3v2 frames") << "frames.mp3"
                                              << QByteArray(
                                                     "ID3\x03\x00\x00\x00\x00\x02\x00TIT2\x7f\xff\xff\xff\x00\x00\x03"
                                                     "abcTPE1\xff\xff\xff\xff",
                                                     32) +
                                                     QByteArray(300, '\xff');
        // Six bytes look like the start of an Ogg page and the rest is filler, so the reader gets
        // past the marker and then finds no valid header.
        QTest::newRow("truncated ogg header") << "cut.ogg" << QByteArray("OggS\x00\x02", 6) + QByteArray(50, '\x01');
        // The second box gives its size as 0. A parser that moves on by the stated size would stay
        // at the same place for ever.
        QTest::newRow("mp4 atom loop") << "loop.m4a"
                                       << QByteArray(
                                              "\x00\x00\x00\x08"
                                              "ftyp"
                                              "\x00\x00\x00\x00"
                                              "moov",
                                              16);
    }
    void badFiles() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        const QString path = Fixtures::writeBytes(dir_.path(), name, bytes);
        TrackTags tags;
        // Pictures are asked for as well, so that the picture code also runs on broken data.
        const bool ok = TagIO().readTags(path.toStdString(), tags, true);
        // TagLib can open some of these files, so the result itself is not fixed. Only a failed
        // read has to give the stem, for example "noise" for noise.mp3.
        if (!ok) QCOMPARE(QString::fromStdString(tags.title), QFileInfo(name).completeBaseName());
        // The size comes from the file system and must be right whether or not the tags could be
        // read.
        QCOMPARE(tags.file_size, qint64(bytes.size()));
        QVERIFY(!tags.title.empty());
        std::vector<uint8_t> art;
        std::string mime;
        // The result is not checked; the call only has to return without a crash or an endless
        // loop.
        TagIO().readEmbeddedArt(path.toStdString(), art, mime);
    }

    void missingFile() {
        TrackTags tags;
        // Title and format can be worked out from the path alone, so they are filled in although
        // there is nothing to read.
        QVERIFY(!TagIO().readTags((dir_.path() + "/gone/Song.flac").toStdString(), tags, false));
        QCOMPARE(tags.title, std::string("Song"));
        QCOMPARE(tags.format, std::string("flac"));
        QCOMPARE(tags.file_size, 0);
        QVERIFY(tags.artist.empty());
        // Writing must not create the file or its folder; it reports failure.
        QVERIFY(!TagIO().writeTags((dir_.path() + "/gone/Song.flac").toStdString(), tags));
    }

    void emptyTitleGivesStem() {
        AudioSpec spec;
        spec.fileName = "Nameless Song.flac";
        spec.seconds = 0.1;
        spec.tags = {{"artist", "Someone"}};
        const QString path = Fixtures::generate(dir_.path(), spec);
        TrackTags tags;
        // The fourth argument receives whether the title was taken from the file name, so a caller
        // can tell it from a real title tag.
        bool standIn = false;
        QVERIFY(TagIO().readTags(path.toStdString(), tags, false, &standIn));
        QCOMPARE(tags.title, std::string("Nameless Song"));
        QVERIFY(standIn);
        const QString titled = generate("Titled.flac", {});
        // The flag is still true from the first read, so this also checks that a read sets it back
        // to false.
        QVERIFY(TagIO().readTags(titled.toStdString(), tags, false, &standIn));
        QVERIFY(!standIn);
    }

    // The front cover is set and removed only through the picture write; the
    // plain tag write keeps whatever picture the file has.
    void writesAndRemovesPictures_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("codecArgs");
        QTest::addColumn<int>("rate");
        QTest::newRow("mp3") << "pic.mp3" << QStringList{} << 44100;
        QTest::newRow("flac") << "pic.flac" << QStringList{} << 44100;
        QTest::newRow("ogg") << "pic.ogg" << QStringList{"-c:a", "libvorbis"} << 44100;
        QTest::newRow("opus") << "pic.opus" << QStringList{"-c:a", "libopus"} << 48000;
        QTest::newRow("m4a") << "pic.m4a" << QStringList{"-c:a", "aac"} << 44100;
        QTest::newRow("wav") << "pic.wav" << QStringList{} << 44100;
    }
    void writesAndRemovesPictures() {
        QFETCH(QString, name);
        QFETCH(QStringList, codecArgs);
        QFETCH(int, rate);
        const std::string path = generate(name, codecArgs, rate).toStdString();
        TrackTags tags;
        TagIO().readTags(path, tags, false);
        const QByteArray jpeg = imageBytes("JPEG", QSize(16, 16), Qt::blue);
        tags.art.assign(jpeg.begin(), jpeg.end());
        tags.art_mime = "image/jpeg";
        tags.artist = "With Art";
        // This call writes the tags and the picture in one save; the changed artist is there to
        // check the tag half.
        QVERIFY(TagIO().writeTagsAndPicture(path, tags));

        std::vector<uint8_t> bytes;
        std::string mime;
        QVERIFY(TagIO().readEmbeddedArt(path, bytes, mime));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())), jpeg);
        QCOMPARE(mime, std::string("image/jpeg"));

        // The record is read without picture bytes, so its art is empty when it goes to the plain
        // write below.
        TrackTags plain;
        TagIO().readTags(path, plain, false);
        QCOMPARE(plain.artist, std::string("With Art"));
        plain.artist = "Still With Art";
        QVERIFY(TagIO().writeTags(path, plain));
        // An empty picture in a plain tag write does not mean "remove". If it did, every edit of a
        // title would lose the cover.
        QVERIFY(TagIO().readEmbeddedArt(path, bytes, mime));

        // Here the same empty picture does mean removal, because the picture write makes the file
        // match the record.
        plain.art.clear();
        QVERIFY(TagIO().writeTagsAndPicture(path, plain));
        TrackTags after;
        // Pictures are asked for on this read, so a cover still in the file would be found.
        TagIO().readTags(path, after, true);
        QVERIFY(!after.has_art);
        QCOMPARE(after.artist, std::string("Still With Art"));
    }

    // A write that cannot be made leaves the file byte for byte and no
    // temporary copy behind; a link is written through and stays a link.
    void failedWritesLeaveFilesAlone_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("zero bytes") << "zero.mp3" << QByteArray();
        QTest::newRow("random bytes") << "random.mp3" << QByteArray(4096, '\x5a');
        QTest::newRow("text as flac") << "text.flac" << QByteArray("not audio at all\n");
    }
    void failedWritesLeaveFilesAlone() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        // Each row has its own folder, so the listing at the end can require exactly one file.
        const QString dir = dir_.path() + "/failed-" + name;
        QVERIFY(QDir().mkpath(dir));
        const QString path = Fixtures::writeBytes(dir, name, bytes);
        // The file cannot be read, but the record still gets a title, so a write has something to
        // put in.
        TrackTags tags = makeTitled(path, "Title");
        QVERIFY(!TagIO().writeTags(path.toStdString(), tags));
        // Both kinds of write must refuse the file. The three bytes are not an image, which does
        // not matter, as the audio file itself is unusable.
        tags.art = {1, 2, 3};
        QVERIFY(!TagIO().writeTagsAndPicture(path.toStdString(), tags));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        // Hidden files are listed too, because the temporary names begin with a dot.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    }

    // A save that fails part-way (the file may not grow: a size limit stands
    // in for a full disk) is undone byte for byte, whether the moved bytes
    // were kept in memory or, for a long file, in an unnamed file; nothing is
    // left behind. A change that fits the tag's room still succeeds.
    void failedSaveIsUndone_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("seconds");
        QTest::newRow("short mp3") << "undo-short.mp3" << 1.0;
        QTest::newRow("long mp3, moved bytes kept on disk") << "undo-long.mp3" << 40.0;
        QTest::newRow("flac") << "undo.flac" << 1.0;
    }
    void failedSaveIsUndone() {
        QFETCH(QString, name);
        QFETCH(double, seconds);
        const QString dir = dir_.path() + "/undo-" + name;
        QVERIFY(QDir().mkpath(dir));
        AudioSpec spec;
        spec.fileName = name;
        spec.seconds = seconds;
        // At 320 kbit/s, 40 seconds make about 1.6 MB (320000 * 40 / 8), which puts the long file
        // above 1 MiB.
        if (name.endsWith(".mp3")) spec.codecArgs = {"-b:a", "320k"};
        spec.tags = {{"title", "Song"}, {"artist", "Artist"}};
        const QString path = Fixtures::generate(dir, spec);
        QVERIFY(!path.isEmpty());
        const auto contents = [&path] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // One save first, so the tag has the room TagLib leaves after it.
        QVERIFY(TagIO().writeTags(path.toStdString(), makeTitled(path, "Song")));
        const QByteArray before = contents();
        // Makes sure that the long row really has a long file; otherwise it would test the same
        // path as the short one.
        if (seconds > 10) QVERIFY(before.size() > (1 << 20));

        TrackTags tags = makeTitled(path, "Grown");
        // Smaller than the file, so the moved audio is partly written before the limit stops it.
        tags.art.assign(size_t(before.size() / 4), 0x5a);
        tags.art_mime = "image/jpeg";
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Writing past the limit raises this signal, whose default action ends the process. When
        // it is ignored, the write fails with an error that the save can handle.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        // Only the soft limit is lowered, to the present size of the file. The hard limit stays,
        // so the old value can be set again without special rights.
        limit.rlim_cur = rlim_t(before.size());
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        // From here to the restored limit the results are only stored. A failed check would leave
        // the function and keep the limit for the tests that follow.
        const bool grown = TagIO().writeTagsAndPicture(path.toStdString(), tags);
        const QByteArray afterFailure = contents();
        // "Sang" is as long as "Song", so this save needs no growth and works under the same
        // limit. It also shows that the undone file is still a valid one.
        const bool inRoom = TagIO().writeTags(path.toStdString(), makeTitled(path, "Sang"));
        // The limit holds for the whole process, so it is lifted before Qt Test writes any output
        // about the checks.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!grown);
        QVERIFY(afterFailure == before);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        QVERIFY(inRoom);
        TrackTags read;
        QVERIFY(TagIO().readTags(path.toStdString(), read, false));
        QCOMPARE(read.title, std::string("Sang"));
        // The cover of the failed save must not have stayed behind in the tag.
        QVERIFY(!read.has_art);
    }

    // A save written in place that fails part-way (its tag is rewritten, then
    // the ID3v1 tag it adds at the end cannot be) is undone byte for byte.
    void failedInPlaceWriteIsUndone() {
        const QString dir = dir_.path() + "/undo-in-place";
        QVERIFY(QDir().mkpath(dir));
        AudioSpec spec;
        spec.fileName = "in-place.mp3";
        spec.tags = {{"title", "Song"}};
        const QString path = Fixtures::generate(dir, spec);
        QVERIFY(!path.isEmpty());
        // A tag with room, and no ID3v1 tag at the end.
        QVERIFY(TagIO().writeTags(path.toStdString(), makeTitled(path, "Song")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // TagIO's save has put an ID3v1 tag at the end, and the check makes sure of that before
        // the last 128 bytes are cut off.
        QCOMPARE(file.read(file.size()).right(128).left(3), QByteArray("TAG"));
        // Without this tag the next save has to add 128 bytes again, and that is the step the
        // limit will stop.
        QVERIFY(file.resize(file.size() - 128));
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        // At exactly the present size, rewriting the tag at the front is allowed and any byte
        // added at the end is not. The save thus fails after it has already changed the file.
        limit.rlim_cur = rlim_t(before.size());
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        // "Sang" needs no more room than "Song", so the audio does not move and the save works on
        // the file itself.
        const bool saved = TagIO().writeTags(path.toStdString(), makeTitled(path, "Sang"));
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compares the whole content, since the title at the front had been changed before the
        // save failed.
        QVERIFY(file.readAll() == before);
        // Without the limit the same save goes through, into the same file.
        struct stat was {};
        QCOMPARE(::stat(path.toLocal8Bit().constData(), &was), 0);
        QVERIFY(TagIO().writeTags(path.toStdString(), makeTitled(path, "Sang")));
        struct stat now {};
        QCOMPARE(::stat(path.toLocal8Bit().constData(), &now), 0);
        // The same inode means that the file was written in place and not replaced by a new one.
        QCOMPARE(now.st_ino, was.st_ino);
        // The growth is exactly the ID3v1 tag that had been cut off, so the tag at the front kept
        // its size.
        QCOMPARE(now.st_size, was.st_size + 128);
    }

    // A file system that reports a lost write only when it is flushed: a save
    // in place fails and puts the old bytes back, and as that cannot be
    // flushed either, its message for the user says the file may be mixed;
    // a save that replaces the file fails with the old one kept whole.
    void lostFlushesFailTheSave() {
        const QString dir = dir_.path() + "/lost-flush";
        QVERIFY(QDir().mkpath(dir));
        AudioSpec spec;
        spec.fileName = "flush.mp3";
        spec.tags = {{"title", "Song"}};
        const QString path = Fixtures::generate(dir, spec);
        QVERIFY(!path.isEmpty());
        const std::string file = path.toStdString();
        QVERIFY(TagIO().writeTags(file, makeTitled(path, "Song")));  // room for an in-place save
        const QByteArray before = fileBytes(path);
        // Two objects are used because each one holds the failure message of its own save.
        TagIO inPlace, replaced;
        // Both start as true, so only a save that really reports failure can pass the checks
        // below.
        bool inPlaceSaved = true, replacedSaved = true;
        QString why;
        // While the lambda runs, flushing fails with EIO. The call returns false and fills the
        // reason when faults cannot be set up here, and the test is then skipped.
        const bool ran = runWithThreadFaults(
            {EIO, false},
            [&] {
                // An equally long title fits the tag's room, so this save changes the original
                // file and has to undo that.
                inPlaceSaved = inPlace.writeTags(file, makeTitled(path, "Sang"));
                TrackTags covered = makeTitled(path, "Covered");
                // 64 KiB do not fit the room in the tag, so the audio has to move and the save
                // builds a new file.
                covered.art.assign(size_t(64 * 1024), 0x42);
                covered.art_mime = "image/jpeg";
                replacedSaved = replaced.writeTagsAndPicture(file, covered);
            },
            &why);
        if (!ran) QSKIP(qPrintable(why));
        QVERIFY(!inPlaceSaved);
        // The user has to learn of this case, since the state on the disk is unknown. The message
        // names the file and the system's reason.
        QCOMPARE(inPlace.unrestoredFailure(),
                 file + ": the tags could not be written and the file could not be restored: " + std::strerror(EIO));
        QVERIFY(!replacedSaved);
        // The original was never touched in the save that replaces it, so there is nothing to
        // restore and no such message.
        QCOMPARE(replaced.unrestoredFailure(), std::string());
        // The old bytes were written back; only their flush was refused.
        QVERIFY(fileBytes(path) == before);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"flush.mp3"});
        TagIO later;
        // Once the faults are gone the same edit works, so the failed saves left nothing that
        // blocks a later one.
        QVERIFY(later.writeTags(file, makeTitled(path, "Sang")));
        QCOMPARE(later.unrestoredFailure(), std::string());
    }

    // A save that replaces the file keeps its extended attributes and its
    // access list (and so its mode). A security attribute the saving thread
    // may not set is left out and counted in the log line; the save goes on.
    void replacedFileKeepsAttributes() {
        const QString dir = dir_.path() + "/attributes";
        QVERIFY(QDir().mkpath(dir));
        AudioSpec spec;
        spec.fileName = "attributes.mp3";
        spec.tags = {{"title", "Song"}};
        const QString path = Fixtures::generate(dir, spec);
        QVERIFY(!path.isEmpty());
        const std::string file = path.toStdString();
        const QByteArray comment("from the 6 o'clock log");
        // File systems differ in what they support, so a refused attribute skips the test and does
        // not fail it.
        if (::setxattr(file.c_str(), "user.xdg.comment", comment.constData(), size_t(comment.size()), 0) != 0)
            QSKIP(qPrintable(QString("no user attributes on this file system: ") + std::strerror(errno)));
        const QByteArray acl = accessList(65534);
        if (::setxattr(file.c_str(), "system.posix_acl_access", acl.constData(), size_t(acl.size()), 0) != 0)
            QSKIP(qPrintable(QString("no access lists on this file system: ") + std::strerror(errno)));
        // The list is read back, so that the later comparison is with what the file system holds
        // and not with what was passed in.
        const QByteArray aclBefore = attribute(file, "system.posix_acl_access");
        QVERIFY(!aclBefore.isEmpty());
        // Only a process with the right sets one; the save then runs without it.
        const bool secured = ::setxattr(file.c_str(), "security.quillon-test", "x", 1, 0) == 0;
        struct stat was {};
        QCOMPARE(::stat(file.c_str(), &was), 0);
        // Setting the list has also set the mode: read and write for the owner, read for the
        // group, nothing for others.
        QCOMPARE(was.st_mode & 07777, mode_t(0640));

        TrackTags tags = makeTitled(path, "Covered");
        // The large cover forces a new file. A save in place would keep the attributes without any
        // copying and prove nothing.
        tags.art.assign(size_t(64 * 1024), 0x42);
        tags.art_mime = "image/jpeg";
        bool saved = false;
        QString log, why;
        {
            // The log line goes to standard error, so the capture has to surround the save, and
            // its text is taken before the block ends.
            StderrCapture capture;
            if (secured) {
                // The save has to run without the right to set security attributes. If that cannot
                // be arranged, it runs normally, so the other checks still count, and the reason
                // left in "why" marks the case as not run.
                if (!runWithThreadFaults(
                        {0, true}, [&] { saved = TagIO().writeTagsAndPicture(file, tags); }, &why))
                    saved = TagIO().writeTagsAndPicture(file, tags);
            } else {
                saved = TagIO().writeTagsAndPicture(file, tags);
            }
            log = capture.text();
        }
        QVERIFY(saved);
        struct stat now {};
        QCOMPARE(::stat(file.c_str(), &now), 0);
        // A different inode proves that the file was replaced and the attributes were really
        // copied.
        QVERIFY(now.st_ino != was.st_ino);
        QCOMPARE(now.st_mode & 07777, was.st_mode & 07777);
        QCOMPARE(attribute(file, "user.xdg.comment"), comment);
        QCOMPARE(attribute(file, "system.posix_acl_access"), aclBefore);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"attributes.mp3"});
        // The checks below make sense only if the attribute was set and the save ran without the
        // right to copy it. The log gets a note, so a pass is not taken for full coverage.
        if (!secured || !why.isEmpty()) {
            qInfo("security attribute case not run: %s", secured ? qPrintable(why) : "none can be set here");
            return;
        }
        // Starts as true, so the check passes only when the lookup itself finds no attribute.
        bool present = true;
        attribute(file, "security.quillon-test", &present);
        QVERIFY(!present);
        // The loss is reported with a count, so a missing attribute can be traced to this save.
        QVERIFY2(log.contains("[TagIO] Saved " + path + " without 1 extended attribute(s) this user may not set"),
                 qPrintable(log));
    }

    // A save that replaces the file fails when a user attribute or the
    // access list cannot be copied onto the new file, keeps the old file
    // whole, and says which and why for the user.
    void refusedAttributeIsNamed_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("kind");
        QTest::newRow("user attribute") << QByteArray("user.xdg.comment") << "the extended attribute";
        QTest::newRow("access list") << QByteArray("system.posix_acl_access") << "the access control list";
    }
    void refusedAttributeIsNamed() {
        QFETCH(QByteArray, name);
        QFETCH(QString, kind);
        // The row's name keeps the folders of the two rows apart.
        const QString dir = dir_.path() + "/refused-" + QTest::currentDataTag();
        QVERIFY(QDir().mkpath(dir));
        AudioSpec spec;
        spec.fileName = "refused.mp3";
        spec.tags = {{"title", "Song"}};
        const QString path = Fixtures::generate(dir, spec);
        QVERIFY(!path.isEmpty());
        const std::string file = path.toStdString();
        // The kernel checks an access list when it is set, so that row needs a well-formed list
        // and not just any text.
        const QByteArray value = name.startsWith("system.") ? accessList(65534) : QByteArray("from the 6 o'clock log");
        if (::setxattr(file.c_str(), name.constData(), value.constData(), size_t(value.size()), 0) != 0)
            QSKIP(qPrintable(QString("no %1 on this file system: %2").arg(kind, std::strerror(errno))));
        const QByteArray before = fileBytes(path);
        TrackTags tags = makeTitled(path, "Covered");
        tags.art.assign(size_t(64 * 1024), 0x42);  // moves the audio: a new file
        tags.art_mime = "image/jpeg";
        TagIO io;
        // Starts as true, so the check below fails unless the save reports its failure.
        bool saved = true;
        QString why;
        // The third value makes copying an attribute fail with EPERM. Unlike a security attribute,
        // one the user set or an access list may not be dropped silently, so the save has to stop.
        if (!runWithThreadFaults(
                {0, false, EPERM}, [&] { saved = io.writeTagsAndPicture(file, tags); }, &why))
            QSKIP(qPrintable(why));
        QVERIFY(!saved);
        // The message names the file, the kind of attribute, its name and the system's reason, all
        // of which the user needs to act on it.
        QCOMPARE(QString::fromStdString(io.failure()),
                 path + ": " + kind + " " + QString::fromLatin1(name) +
                     " could not be copied to the saved file: " + std::strerror(EPERM));
        // The old file was not changed before the failure, so nothing had to be restored.
        QCOMPARE(io.unrestoredFailure(), std::string());
        QVERIFY(fileBytes(path) == before);
        // The refused attribute must still be on the old file.
        QCOMPARE(attribute(file, name.constData()), value);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"refused.mp3"});
        // The same object saves again without the fault. A save that succeeds also clears the
        // earlier message.
        QVERIFY(io.writeTagsAndPicture(file, tags));
        QCOMPARE(io.failure(), std::string());
    }

    // The temporary file beside a file with a long name has a shortened name
    // that still holds whole characters.
    void temporaryNameKeepsWholeCharacters() {
        const QString dir = dir_.path() + "/long-name";
        QVERIFY(QDir().mkpath(dir));
        AudioSpec spec;
        spec.fileName = "short.mp3";
        // The file is made under a short name and renamed, so ffmpeg does not have to deal with
        // the long one.
        const QString generated = Fixtures::generate(dir, spec);
        QVERIFY(!generated.isEmpty());
        // 243 bytes: the cut at 200 falls inside a two-byte character.
        const QString name = "a" + QString(119, QChar(0xe9)) + ".mp3";
        const QString path = dir + "/" + name;
        QVERIFY(QFile::rename(generated, path));
        // The temporary file is gone when the save returns, so its name can be learned only by
        // watching the folder. Without the non-blocking flag the read below would wait for ever if
        // nothing had been created.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // Only creation is watched. The rename onto the final name is a different event and does
        // not add to the list.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(dir).constData(), IN_CREATE) >= 0);
        TrackTags tags = makeTitled(path, "Covered");
        tags.art.assign(size_t(64 * 1024), 0x42);
        tags.art_mime = "image/jpeg";
        QVERIFY(TagIO().writeTagsAndPicture(path.toStdString(), tags));
        // The kernel writes event records into this array, so it must be aligned for the type it
        // is read as.
        alignas(inotify_event) char events[16384];
        const ssize_t size = ::read(watch, events, sizeof events);
        ::close(watch);
        QVERIFY(size > 0);
        QList<QByteArray> created;
        // Records vary in length: the fixed header is followed by "len" bytes of name, padded with
        // null bytes. The step has to add both, and the name is read up to its first null.
        for (ssize_t at = 0; at < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len > 0) created << QByteArray(event->name);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
        // Just one file may be created in the folder during a save.
        QCOMPARE(created.size(), 1);
        const QByteArray temporary = created.front();
        QVERIFY(temporary.endsWith(StagedFileStream::temporarySuffix()));
        // A character cut in half would turn into a replacement character on decoding, and the
        // bytes would no longer match.
        QVERIFY2(QString::fromUtf8(temporary).toUtf8() == temporary, temporary.constData());
        // The name is cut to 199 bytes, one less than the limit, because the letter that crosses
        // it is left out whole. A dot on each side hides the file and sets off the rest.
        QVERIFY(temporary.startsWith("." + name.toUtf8().left(199) + "."));
    }

    // A FLAC metadata block holds at most 16 MiB: a larger cover is refused
    // rather than written as a broken block.
    void refusesPictureTooLargeForFlac() {
        const QString path = generate("large.flac", {});
        // The content is taken before the attempt, so the refusal can be checked byte for byte.
        const QByteArray before = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        TrackTags tags = makeTitled(path, "Large");
        // 1 << 24 is 16777216 bytes. The length field of a FLAC block has 24 bits and ends at
        // 16777215, so the picture data alone is already one byte too long.
        tags.art.assign(size_t(1) << 24, 0x7f);
        tags.art_mime = "image/jpeg";
        QVERIFY(!TagIO().writeTagsAndPicture(path.toStdString(), tags));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
    }

    // A save that moves the audio (a cover added) puts a whole new file in
    // the old one's place: the audio decodes as before, the file keeps its
    // permissions and owner, and nothing is left beside it. A longer title
    // that fits the tag's room is written into the same file (Ogg pages keep
    // no room: a comment of another length rewrites the file), and a save
    // that changes nothing writes nothing.
    void savesKeepAudioAndFile_data() {
        // The last column says whether a longer title is saved into the same file. It is false for
        // the two Ogg formats, whose pages leave no spare room.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("codecArgs");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("mp3") << "keep.mp3" << QStringList{} << 44100 << true;
        QTest::newRow("flac") << "keep.flac" << QStringList{} << 44100 << true;
        QTest::newRow("ogg") << "keep.ogg" << QStringList{"-c:a", "libvorbis"} << 44100 << false;
        QTest::newRow("opus") << "keep.opus" << QStringList{"-c:a", "libopus"} << 48000 << false;
        QTest::newRow("m4a") << "keep.m4a" << QStringList{"-c:a", "aac"} << 44100 << true;
        QTest::newRow("wav") << "keep.wav" << QStringList{} << 44100 << true;
    }
    void savesKeepAudioAndFile() {
        QFETCH(QString, name);
        QFETCH(QStringList, codecArgs);
        QFETCH(int, rate);
        QFETCH(bool, inPlace);
        const QString dir = dir_.path() + "/keep-" + name;
        QVERIFY(QDir().mkpath(dir));
        AudioSpec spec;
        spec.fileName = name;
        spec.sampleRate = rate;
        spec.codecArgs = codecArgs;
        spec.tags = {{"title", "Song"}, {"artist", "Artist"}};
        const QString path = Fixtures::generate(dir, spec);
        QVERIFY(!path.isEmpty());
        // The digest of the decoded sound is taken before any save and must stay the same after
        // each of them.
        const QByteArray audio = audioDigest(path);
        QVERIFY(!audio.isEmpty());
        const std::string file = path.toStdString();
        // A mode that is set on purpose shows that the new file takes it over and does not just
        // get the default for new files.
        QCOMPARE(::chmod(file.c_str(), 0640), 0);
        const bool root = ::geteuid() == 0;
        // Only root may give a file to another owner, so the owner is tested only then.
        if (root) QCOMPARE(::chown(file.c_str(), 65534, 65534), 0);
        struct stat was {};
        QCOMPARE(::stat(file.c_str(), &was), 0);

        TrackTags tags = makeTitled(path, "Covered");
        // Noise, so the picture stays large as JPEG.
        QImage noise(160, 160, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, x, y));
        // The pixels come from a fixed formula, so the picture is the same on each run.
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        noise.save(&buffer, "JPEG", 95);
        // The cover must be too large for the room left in a tag, or the save would not replace
        // the file.
        QVERIFY(jpeg.size() > 8192);
        tags.art.assign(jpeg.begin(), jpeg.end());
        tags.art_mime = "image/jpeg";
        QVERIFY(TagIO().writeTagsAndPicture(file, tags));
        struct stat covered {};
        QCOMPARE(::stat(file.c_str(), &covered), 0);
        // The new inode confirms that this save took the replacing path, which the checks after it
        // are about.
        QVERIFY(covered.st_ino != was.st_ino);
        QCOMPARE(covered.st_mode & 07777, mode_t(0640));
        if (root) QCOMPARE(std::pair(covered.st_uid, covered.st_gid), std::pair(uid_t(65534), gid_t(65534)));
        // The audio was copied to a new place in a new file, so it is decoded again to show that
        // nothing was lost or shifted.
        QCOMPARE(audioDigest(path), audio);
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{name});
        TrackTags read;
        QVERIFY(TagIO().readTags(file, read, true));
        QCOMPARE(read.title, std::string("Covered"));
        QVERIFY(read.art == tags.art);

        // The title grows by 6 characters. The record holds no picture bytes, so the plain write
        // also has to keep the cover.
        QVERIFY(TagIO().writeTags(file, makeTitled(path, "Covered Again")));
        struct stat renamed {};
        QCOMPARE(::stat(file.c_str(), &renamed), 0);
        // Checks both directions: the same inode where the row says in place, and another one
        // where the file must be rewritten.
        QCOMPARE(renamed.st_ino == covered.st_ino, inPlace);
        QCOMPARE(audioDigest(path), audio);
        QVERIFY(TagIO().readTags(file, read, true));
        QCOMPARE(read.title, std::string("Covered Again"));
        QVERIFY(read.art == tags.art);

        const QByteArray bytes = [&path] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // The record is read from the file and gets the title it already has, so there is nothing
        // to write.
        QVERIFY(TagIO().writeTags(file, makeTitled(path, "Covered Again")));
        struct stat again {};
        QCOMPARE(::stat(file.c_str(), &again), 0);
        QCOMPARE(again.st_ino, renamed.st_ino);
        // An unchanged write time shows that the file was not even rewritten with the same bytes.
        QCOMPARE(again.st_mtim.tv_nsec, renamed.st_mtim.tv_nsec);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == bytes);
    }

    // A link is followed: its target is saved (replaced when the audio
    // moves) and the link stays a link to it.
    void writesThroughSymbolicLinks() {
        const QString target = generate("linked.flac", {});
        // The link has a folder of its own, so a temporary file made beside the link, and not
        // beside its target, would be seen.
        const QString link = dir_.path() + "/links/link.flac";
        QVERIFY(QDir().mkpath(dir_.path() + "/links"));
        QVERIFY(QFile::link(target, link));
        TrackTags tags = makeTitled(link, "Through Link");
        // This save only changes the text. The one with the cover below has to move the audio.
        QVERIFY(TagIO().writeTags(link.toStdString(), tags));
        tags.art.assign(size_t(64 * 1024), 0x42);
        tags.art_mime = "image/jpeg";
        // Renaming a new file onto the link's own path would turn the link into a regular file and
        // leave the target old. The save therefore has to find the target first.
        QVERIFY(TagIO().writeTagsAndPicture(link.toStdString(), tags));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), target);
        // The System filter also lists links that lead nowhere, so a broken link would not be
        // overlooked.
        QCOMPARE(QDir(dir_.path() + "/links").entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"link.flac"});
        TrackTags read;
        // The target is read by its own path, which proves that both saves arrived there.
        QVERIFY(TagIO().readTags(target.toStdString(), read, true));
        QCOMPARE(read.title, std::string("Through Link"));
        QVERIFY(read.art == tags.art);
    }

    // The temporary file of a save that died is removed by the next save in
    // its folder; one that a running save holds (locked) stays.
    void leftoversOfDeadSavesAreRemoved() {
        const QString dir = dir_.path() + "/leftovers";
        QVERIFY(QDir().mkpath(dir));
        AudioSpec spec;
        spec.fileName = "song.mp3";
        const QString path = Fixtures::generate(dir, spec);
        QVERIFY(!path.isEmpty());
        const QString suffix = StagedFileStream::temporarySuffix();
        // The name has the form of a real temporary file: a dot, the song's name, six characters
        // and the suffix. No one holds a lock on it, so it counts as left by a dead save.
        const QString dead = Fixtures::writeBytes(dir, ".song.mp3.Ab12Cd" + suffix, QByteArray(5000, 'x'));
        // This one belongs to another song, so only the lock decides whether it may be removed,
        // not the name.
        const QString running = Fixtures::writeBytes(dir, ".other.mp3.Ef34Gh" + suffix, QByteArray(5000, 'y'));
        const int held = ::open(running.toLocal8Bit().constData(), O_RDONLY);
        QVERIFY(held >= 0);
        // A flock lock belongs to the open file, not to the process, so TagIO's own attempt in
        // this same process is refused as it would be in another.
        QCOMPARE(::flock(held, LOCK_EX), 0);
        // A small edit is enough; the clean-up does not depend on this save failing or on its
        // needing the old temporary file.
        QVERIFY(TagIO().writeTags(path.toStdString(), makeTitled(path, "Next Save")));
        ::close(held);
        QVERIFY(!QFile::exists(dead));
        QVERIFY(QFile::exists(running));
    }

    // Sizes past 2 GiB (long recordings) are kept whole.
    void sizeAboveTwoGiB() {
        const QString path = dir_.path() + "/big.bin";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 2147483653 bytes, just too many for a signed 32-bit number, which would wrap to
        // -2147483643.
        const qint64 size = (qint64(1) << 31) + 5;
        // Resizing makes a sparse file that takes up hardly any disk space. Where that is refused,
        // the test is skipped.
        if (!file.resize(size)) QSKIP("no sparse file support here");
        file.close();
        TrackTags tags;
        // The file is not audio, so the result is ignored; only the size matters.
        TagIO().readTags(path.toStdString(), tags, false);
        QCOMPARE(tags.file_size, size);
        // Removed at once and not with the temporary folder, since the file counts as more than 2
        // GiB.
        QFile::remove(path);
    }
};

QLN_TEST_MAIN(TagIOTest)
#include "TagIOTest.moc"
