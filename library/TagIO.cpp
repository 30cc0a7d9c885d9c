/*
 * Moves track data between a TrackTags record and an audio file's tags through TagLib. Reading
 * fills the record in layers: facts about the path, then the generic tag, the audio properties,
 * the property map, and last the fields and pictures peculiar to the format; later layers test
 * what earlier ones left empty, so their order matters. Writing lays a record over the tag in
 * memory, then has TagLib save into a StagedFileStream whose commit changes the disk. The
 * per-format setters compare with what the tag holds first, so an unchanged field keeps the form
 * its writer gave it. The ID3v1 handler is installed before a file is opened.
 */
#include "library/TagIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <climits>
#include <cstdio>
#include <functional>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "library/Id3v1EncodingHandler.h"
#include "library/StagedFileStream.h"

namespace qln {

namespace {

using TagLib::String;

// The argument true asks TagLib for UTF-8; with false it would give Latin-1 and lose other
// letters.
std::string utf8(const String& s) {
    return s.to8Bit(true);
}
// The encoding has to be named: TagLib takes a plain std::string as Latin-1, which would turn each
// non-ASCII letter into two or more wrong ones.
String fromUtf8(const std::string& s) {
    return String(s, String::UTF8);
}

std::string stemOf(const std::string& path) {
    return std::filesystem::path(path).stem().string();
}

// std::stoi / std::stof semantics: leading blanks, the longest numeric
// prefix; on failure the target keeps its value.
void parseInt(const std::string& text, int32_t& target) {
    // "3/12" gives 3, which is how a "number/total" disc field yields its number. Text without a
    // leading number and a number too large for int both throw, and both land in the catch below.
    try {
        target = std::stoi(text, nullptr, 10);
    } catch (const std::exception&) {
    }
}

// Tag text is written by programs in any locale's hands but always with a
// point: parsed without the C library's locale.
void parseFloat(const std::string& text, float& target) {
    // from_chars takes neither leading blanks nor a plus sign, which stof would, so both are
    // stepped over here: " +128.5" is parsed from the 1.
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    if (start < text.size() && text[start] == '+') ++start;
    float value = 0.0f;
    const auto result = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // from_chars also accepts "inf" and "nan" as numbers; the finite check keeps them out of the
    // record. Text after the number is ignored.
    if (result.ec == std::errc() && std::isfinite(value)) target = value;
}

// MP4 item names: the first byte is 0xA9 for the iTunes text atoms.
String mp4Key(const char* rest) {
    // The byte is a literal of its own because a hex escape runs on over following hex digits: in
    // "\xA9cmt" the c would be taken into the escape. Latin-1 keeps 0xA9 as one character, where
    // it would not be valid UTF-8 by itself.
    return String(std::string("\xA9") + rest, String::Latin1);
}

// Where each text field lives per tag family; empty means not kept there.
struct FieldKeys {
    // A pointer to the record's member, used as `tags.*keys.field`, so that one table drives both
    // the readers and the writers of the three tag families.
    std::string TrackTags::*field;
    const char* id3;
    const char* xiph;
    const char* mp4;  // with a leading '@' standing for the 0xA9 byte
};

// Lyrics have no ID3 name here because they live in a USLT frame, which is not a text frame and is
// handled by id3Lyrics and writeId3. The Xiph functions use their column without a null check, so
// a new row needs a name there; the other two columns may be null.
const FieldKeys kTextFields[] = {
    {&TrackTags::album_artist, "TPE2", "ALBUMARTIST", "aART"}, {&TrackTags::composer, "TCOM", "COMPOSER", "@wrt"},
    {&TrackTags::label, "TPUB", "ORGANIZATION", "@pub"},       {&TrackTags::isrc, "TSRC", "ISRC", nullptr},
    {&TrackTags::copyright, "TCOP", "COPYRIGHT", "cprt"},      {&TrackTags::encoder, "TENC", "ENCODED-BY", "@too"},
    {&TrackTags::language, "TLAN", "LANGUAGE", nullptr},       {&TrackTags::lyrics, nullptr, "LYRICS", "@lyr"},
};

// "@wrt" becomes the byte 0xA9 followed by "wrt", while "aART" is used as it stands.
String mp4Name(const char* key) {
    return key[0] == '@' ? mp4Key(key + 1) : String(key, String::Latin1);
}

// --- ID3v2 ---

std::string id3Text(const TagLib::ID3v2::Tag* tag, const char* id) {
    // Looks at the first frame of that id alone. A missing frame and an empty one both give an
    // empty string, which lets setId3Text treat them alike.
    const auto& frames = tag->frameListMap()[id];
    return frames.isEmpty() ? std::string() : utf8(frames.front()->toString());
}

// The cast guards against a USLT frame that TagLib holds as another class; it then counts as no
// lyrics.
std::string id3Lyrics(const TagLib::ID3v2::Tag* tag) {
    const auto& frames = tag->frameListMap()["USLT"];
    if (frames.isEmpty()) return std::string();
    const auto* lyrics = dynamic_cast<const TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frames.front());
    return lyrics ? utf8(lyrics->text()) : std::string();
}

// Declared ahead because readId3 calls it, while its body stands with the other picture readers.
void readId3Picture(const TagLib::ID3v2::Tag* tag, TrackTags& tags, bool readArt);

// Runs after fillFromRef has stored the generic values. The tag is asked for without creating one,
// and when there is none those values stand.
void readId3(TagLib::MPEG::File* file, TrackTags& tags, bool readArt) {
    TagLib::ID3v2::Tag* tag = file->ID3v2Tag(false);
    if (!tag) return;
    for (const FieldKeys& keys : kTextFields)
        if (keys.id3) tags.*keys.field = id3Text(tag, keys.id3);
    tags.lyrics = id3Lyrics(tag);
    // An empty COMM text does not overwrite the comment already taken from the generic tag.
    const auto& comments = tag->frameListMap()["COMM"];
    if (!comments.isEmpty()) {
        if (const auto* c = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(comments.front())) {
            const std::string text = utf8(c->text());
            if (!text.empty()) tags.comment = text;
        }
    }
    // A TXXX frame's field list begins with its description, here "comment", so the value is at
    // index 1 and a list of one entry has no value to read.
    if (tags.comment.empty()) {
        // As ffmpeg writes it.
        if (const auto* extra = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, "comment"))
            if (extra->fieldList().size() > 1) tags.comment = utf8(extra->fieldList()[1]);
    }
    // Without a TPOS frame the disc number keeps the default startRecord gave it.
    const std::string disc = id3Text(tag, "TPOS");
    if (!disc.empty()) parseInt(disc, tags.disc_number);
    tags.compilation = id3Text(tag, "TCMP") == "1";
    readId3Picture(tag, tags, readArt);
}

// Makes `value` the tag's one frame of this id, or removes the id when the value is empty. Equal
// text returns early, which leaves the old frame with its encoding and any further frames of that
// id. The tag owns the frame once it is added.
void setId3Text(TagLib::ID3v2::Tag* tag, const char* id, const std::string& value) {
    if (id3Text(tag, id) == value) return;
    tag->removeFrames(id);
    if (value.empty()) return;
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(id, String::UTF8);
    frame->setText(fromUtf8(value));
    tag->addFrame(frame);
}

// Here the tag is created when the file has none, since there may be values to put into it.
void writeId3(TagLib::MPEG::File* file, const TrackTags& tags) {
    TagLib::ID3v2::Tag* tag = file->ID3v2Tag(true);
    for (const FieldKeys& keys : kTextFields)
        if (keys.id3) setId3Text(tag, keys.id3, tags.*keys.field);
    // Changed lyrics replace all USLT frames with a single one; "XXX" is the ID3 code for an
    // unknown language. Unchanged lyrics leave the frames, with their own language codes, as they
    // were.
    if (id3Lyrics(tag) != tags.lyrics) {
        tag->removeFrames("USLT");
        if (!tags.lyrics.empty()) {
            auto* frame = new TagLib::ID3v2::UnsynchronizedLyricsFrame(String::UTF8);
            frame->setLanguage("XXX");
            frame->setText(fromUtf8(tags.lyrics));
            tag->addFrame(frame);
        }
    }
    // Compared as numbers rather than text: a file with "2/12" and a record with disc 2 are equal,
    // so the total survives. Disc 3 would write a plain "3", and 0 removes the frame.
    int32_t disc = 0;
    parseInt(id3Text(tag, "TPOS"), disc);
    if (disc != tags.disc_number) setId3Text(tag, "TPOS", tags.disc_number > 0 ? std::to_string(tags.disc_number) : "");
    // Only a changed flag is written, so a "0" already in the file stays when the track is no
    // compilation.
    if ((id3Text(tag, "TCMP") == "1") != tags.compilation) setId3Text(tag, "TCMP", tags.compilation ? "1" : "");
}

// --- Xiph comments (FLAC, Vorbis, Opus) ---

std::string xiphText(const TagLib::Ogg::XiphComment* xiph, const char* key) {
    // TagLib keeps Xiph field names in upper case, so the keys passed here must be upper case to
    // be found. Of a repeated field the first value is returned.
    const auto& map = xiph->fieldListMap();
    const auto it = map.find(key);
    return it == map.end() || it->second.isEmpty() ? std::string() : utf8(it->second.front());
}

void readXiph(const TagLib::Ogg::XiphComment* xiph, TrackTags& tags, bool opus, bool flac) {
    for (const FieldKeys& keys : kTextFields) {
        if (opus && keys.field == &TrackTags::language) continue;
        tags.*keys.field = xiphText(xiph, keys.xiph);
    }
    // For FLAC the COMMENT field is tried directly when the generic comment came out empty.
    if (flac && tags.comment.empty()) tags.comment = xiphText(xiph, "COMMENT");
    // As with ID3, "1/2" gives 1 and a missing field leaves the default.
    const std::string disc = xiphText(xiph, "DISCNUMBER");
    if (!disc.empty()) parseInt(disc, tags.disc_number);
    if (!opus) tags.compilation = xiphText(xiph, "COMPILATION") == "1";
}

// A file with two COMPOSER fields, A and B, reads as "A": writing "A" leaves both, while writing
// "C" removes both and adds one field. An empty value just removes.
void setXiphText(TagLib::Ogg::XiphComment* xiph, const char* key, const std::string& value) {
    if (xiphText(xiph, key) == value) return;
    xiph->removeFields(key);
    if (!value.empty()) xiph->addField(key, fromUtf8(value), true);
}

// The disc is compared as a number, so a field written "01" is left alone when the record says 1.
// The setter compares text and would otherwise rewrite it as "1".
void writeXiph(TagLib::Ogg::XiphComment* xiph, const TrackTags& tags) {
    for (const FieldKeys& keys : kTextFields) setXiphText(xiph, keys.xiph, tags.*keys.field);
    int32_t disc = 0;
    parseInt(xiphText(xiph, "DISCNUMBER"), disc);
    if (disc != tags.disc_number)
        setXiphText(xiph, "DISCNUMBER", tags.disc_number > 0 ? std::to_string(tags.disc_number) : "");
    if ((xiphText(xiph, "COMPILATION") == "1") != tags.compilation)
        setXiphText(xiph, "COMPILATION", tags.compilation ? "1" : "");
}

// --- MP4 ---

std::string mp4Text(const TagLib::MP4::Tag* tag, const String& key) {
    // Several values are joined into one text: "A" and "B" read as "A, B". The key is tested first
    // because an item must exist to be asked for its strings.
    if (!tag->contains(key)) return std::string();
    return utf8(tag->item(key).toStringList().toString(", "));
}

void readMp4(TagLib::MP4::File* file, TrackTags& tags, bool readArt) {
    const TagLib::MP4::Tag* tag = file->tag();
    if (!tag) return;
    for (const FieldKeys& keys : kTextFields)
        if (keys.mp4) tags.*keys.field = mp4Text(tag, mp4Name(keys.mp4));
    if (tags.comment.empty()) tags.comment = mp4Text(tag, mp4Key("cmt"));
    // The item holds a pair, disc number and number of discs; the record takes the first.
    if (tag->contains("disk")) tags.disc_number = tag->item("disk").toIntPair().first;
    if (tag->contains("cpil") && tag->item("cpil").toBool()) tags.compilation = true;
    // The property map was read earlier, in fillFromRef, so the whole-number tempo item is used
    // only when that gave no tempo.
    if (tags.bpm == 0.0f && tag->contains("tmpo") && tag->item("tmpo").toInt() > 0)
        tags.bpm = static_cast<float>(tag->item("tmpo").toInt());
    // The picture comes last because each missing step can simply return. `has_art` is set even
    // when the bytes are not wanted, so a caller can learn of a cover without copying it.
    if (!tag->contains("covr")) return;
    const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
    if (covers.isEmpty()) return;
    tags.has_art = true;
    if (!readArt) return;
    // The bytes come back by value and are held in a local, since begin() and end() must belong to
    // the same object.
    const TagLib::ByteVector data = covers.front().data();
    tags.art.assign(data.begin(), data.end());
    tags.art_mime = covers.front().format() == TagLib::MP4::CoverArt::PNG ? "image/png" : "image/jpeg";
}

void writeMp4(TagLib::MP4::File* file, const TrackTags& tags) {
    TagLib::MP4::Tag* tag = file->tag();
    if (!tag) return;
    for (const FieldKeys& keys : kTextFields) {
        if (!keys.mp4) continue;
        const String key = mp4Name(keys.mp4);
        const std::string& value = tags.*keys.field;
        // The comparison uses the joined text, so an item holding "A" and "B" stays two values
        // while the record says "A, B". A changed text is stored as a single value.
        if (mp4Text(tag, key) == value) continue;
        if (value.empty())
            tag->removeItem(key);
        else
            tag->setItem(key, TagLib::StringList(fromUtf8(value)));
    }
    // The number of discs is carried over: an item of 2 out of 3 with a record of disc 1 becomes 1
    // out of 3. A record of 0 removes the item, total included.
    const int disc = tag->contains("disk") ? tag->item("disk").toIntPair().first : 0;
    if (disc != tags.disc_number) {
        if (tags.disc_number > 0) {
            const int total = tag->contains("disk") ? tag->item("disk").toIntPair().second : 0;
            tag->setItem("disk", TagLib::MP4::Item(tags.disc_number, total));
        } else {
            tag->removeItem("disk");
        }
    }
    // A missing item and a stored false count the same, so neither is touched for a track that is
    // no compilation.
    const bool compilation = tag->contains("cpil") && tag->item("cpil").toBool();
    if (compilation != tags.compilation) {
        if (tags.compilation)
            tag->setItem("cpil", TagLib::MP4::Item(true));
        else
            tag->removeItem("cpil");
    }
}

// FLAC keeps pictures in metadata blocks beside the Xiph comment, so they are read from the file
// object even when there is no comment at all. The first picture is taken, whatever its type.
void readFlac(TagLib::FLAC::File* file, TrackTags& tags, bool readArt) {
    if (const TagLib::Ogg::XiphComment* xiph = file->xiphComment(false)) readXiph(xiph, tags, false, true);
    const auto pictures = file->pictureList();
    if (pictures.isEmpty()) return;
    tags.has_art = true;
    if (!readArt) return;
    const TagLib::ByteVector data = pictures.front()->data();
    tags.art.assign(data.begin(), data.end());
    tags.art_mime = utf8(pictures.front()->mimeType());
}

// In Vorbis and Opus files the pictures belong to the comment itself. The pointer is not const
// because TagLib's pictureList() is not a const method.
void readXiphPicture(TagLib::Ogg::XiphComment* xiph, TrackTags& tags, bool readArt) {
    const auto pictures = xiph->pictureList();
    if (pictures.isEmpty()) return;
    tags.has_art = true;
    if (!readArt) return;
    const TagLib::ByteVector data = pictures.front()->data();
    tags.art.assign(data.begin(), data.end());
    tags.art_mime = utf8(pictures.front()->mimeType());
}

// Serves both MP3 and WAV, whose ID3v2 tags keep pictures alike. An APIC frame of an unexpected
// class still sets `has_art` but gives no bytes.
void readId3Picture(const TagLib::ID3v2::Tag* tag, TrackTags& tags, bool readArt) {
    const auto& pictures = tag->frameListMap()["APIC"];
    if (pictures.isEmpty()) return;
    tags.has_art = true;
    if (!readArt) return;
    if (const auto* p = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(pictures.front())) {
        const TagLib::ByteVector data = p->picture();
        tags.art.assign(data.begin(), data.end());
        tags.art_mime = utf8(p->mimeType());
    }
}

// The extension chooses the branch and the cast checks that TagLib really opened that kind of
// file. When they disagree, or the extension is not listed, the record keeps just what fillFromRef
// gathered before. `format` must be lower case, as formatOf returns it.
void readFormatFields(TagLib::File* file, const std::string& format, TrackTags& tags, bool readArt) {
    if (format == "mp3") {
        if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) readId3(f, tags, readArt);
    } else if (format == "flac") {
        if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) readFlac(f, tags, readArt);
    } else if (format == "ogg" || format == "oga") {
        if (auto* f = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file))
            if (f->tag()) {
                readXiph(f->tag(), tags, false, false);
                readXiphPicture(f->tag(), tags, readArt);
            }
    } else if (format == "opus") {
        if (auto* f = dynamic_cast<TagLib::Ogg::Opus::File*>(file))
            if (f->tag()) {
                readXiph(f->tag(), tags, true, false);
                readXiphPicture(f->tag(), tags, readArt);
            }
    } else if (format == "m4a" || format == "aac" || format == "mp4") {
        if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) readMp4(f, tags, readArt);
    } else if (format == "wav") {
        // The texts of a WAV file were already taken from its generic tag and INFO list, which
        // leaves the picture. The test comes first because ID3v2Tag() returns a tag object even
        // when the file holds none.
        if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file))
            if (f->hasID3v2Tag()) readId3Picture(f->ID3v2Tag(), tags, readArt);
    }
}

// Chooses as readFormatFields does. WAV has no branch, so such a file gets the generic fields and
// the property map alone.
void writeFormatFields(TagLib::File* file, const std::string& format, const TrackTags& tags) {
    if (format == "mp3") {
        if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) writeId3(f, tags);
    } else if (format == "flac") {
        if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) writeXiph(f->xiphComment(true), tags);
    } else if (format == "ogg" || format == "oga") {
        if (auto* f = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file))
            if (f->tag()) writeXiph(f->tag(), tags);
    } else if (format == "opus") {
        if (auto* f = dynamic_cast<TagLib::Ogg::Opus::File*>(file))
            if (f->tag()) writeXiph(f->tag(), tags);
    } else if (format == "m4a" || format == "aac" || format == "mp4") {
        if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) writeMp4(f, tags);
    }
}

// Opens by path without staging, for readTags, which saves nothing. The true asks for the audio
// properties that fill duration, bitrate and sample rate.
TagLib::FileRef openRef(const std::string& path) {
    return TagLib::FileRef(TagLib::FileName(path.c_str()), true, TagLib::AudioProperties::Average);
}

// --- Pictures ---

TagLib::ID3v2::AttachedPictureFrame* id3Picture(const std::vector<uint8_t>& bytes, const std::string& mime) {
    // The caller must hand the new frame to a tag, which then owns and deletes it; TagLib copies
    // the bytes into its own vector.
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setMimeType(fromUtf8(mime));
    frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size())));
    return frame;
}

// Used for FLAC files and Xiph comments alike; whichever the picture is added to takes ownership
// of it.
TagLib::FLAC::Picture* flacPicture(const std::vector<uint8_t>& bytes, const std::string& mime) {
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(fromUtf8(mime));
    picture->setData(TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size())));
    return picture;
}

// Every old picture goes, whatever its type, so at most the one front cover remains. Empty `bytes`
// means remove.
void setId3Picture(TagLib::ID3v2::Tag* tag, const std::vector<uint8_t>& bytes, const std::string& mime) {
    tag->removeFrames("APIC");
    if (!bytes.empty()) tag->addFrame(id3Picture(bytes, mime));
}

void setXiphPicture(TagLib::Ogg::XiphComment* xiph, const std::vector<uint8_t>& bytes, const std::string& mime) {
    xiph->removeAllPictures();
    // Older writers keep covers as this base64 field rather than a picture block.
    xiph->removeFields("COVERART");
    xiph->removeFields("COVERARTMIME");
    if (!bytes.empty()) xiph->addPicture(flacPicture(bytes, mime));
}

// 16777216, one more than the largest length that the 24-bit size field of a FLAC metadata block
// can express.
constexpr size_t kFlacBlockLimit = size_t(1) << 24;

// False when the format keeps no pictures here or cannot hold this one.
bool writePictureFields(TagLib::File* file, const std::string& format, const std::vector<uint8_t>& bytes,
                        const std::string& mime) {
    // Unlike the text fields, pictures are placed by the class TagLib opened, not by the
    // extension; `format` plays no part.
    if (auto* f = dynamic_cast<TagLib::MPEG::File*>(file)) {
        setId3Picture(f->ID3v2Tag(true), bytes, mime);
        return true;
    }
    if (auto* f = dynamic_cast<TagLib::FLAC::File*>(file)) {
        // A metadata block holds at most 16 MiB; a larger picture would break the file.
        if (bytes.size() >= kFlacBlockLimit) return false;
        // The old pictures are dropped only after the size check, so a refused picture leaves the
        // tag in memory as it was.
        f->removePictures();
        // Covers can also sit in the comment of a FLAC file. They are cleared too, or an old cover
        // would live on beside the new one or after a removal. No comment is created just for
        // this.
        if (TagLib::Ogg::XiphComment* xiph = f->xiphComment(false)) {
            xiph->removeAllPictures();
            xiph->removeFields("COVERART");
            xiph->removeFields("COVERARTMIME");
        }
        if (!bytes.empty()) f->addPicture(flacPicture(bytes, mime));
        return true;
    }
    if (auto* f = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
        if (!f->tag()) return false;
        setXiphPicture(f->tag(), bytes, mime);
        return true;
    }
    if (auto* f = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) {
        if (!f->tag()) return false;
        setXiphPicture(f->tag(), bytes, mime);
        return true;
    }
    if (auto* f = dynamic_cast<TagLib::MP4::File*>(file)) {
        TagLib::MP4::Tag* tag = f->tag();
        if (!tag) return false;
        if (bytes.empty()) {
            tag->removeItem("covr");
            return true;
        }
        // MP4 stores a format code instead of a MIME type, and a type not named below, an empty
        // one included, is stored as JPEG.
        auto kind = TagLib::MP4::CoverArt::JPEG;
        if (mime == "image/png") kind = TagLib::MP4::CoverArt::PNG;
        if (mime == "image/bmp") kind = TagLib::MP4::CoverArt::BMP;
        if (mime == "image/gif") kind = TagLib::MP4::CoverArt::GIF;
        TagLib::MP4::CoverArtList covers;
        covers.append(TagLib::MP4::CoverArt(
            kind, TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()))));
        // Setting the item replaces the whole list, so earlier covers do not remain behind the new
        // one.
        tag->setItem("covr", covers);
        return true;
    }
    if (auto* f = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        setId3Picture(f->ID3v2Tag(), bytes, mime);
        return true;
    }
    (void)format;
    // Reached for the other kinds of file TagLib can open; applyAndSave then refuses the whole
    // save instead of writing the tags without the picture.
    return false;
}

// --- Saving ---

constexpr const char* kNoTagText = "it is not an audio file whose tags can be written";

// The checks before any byte of a file is written: a regular file TagLib
// finds audio and a tag in. A file of random bytes named .mp3 is not given a
// tag: it is not the track the caller thinks it is. Empty when it may be
// written, else why not, for the user.
std::string unwritable(const StagedFileStream& stream, const TagLib::FileRef& ref) {
    // The stream is asked first because it knows the system's reason, while a reference over a
    // stream that did not open could only give the general text.
    if (!stream.isOpen()) return stream.failureReason();
    if (ref.isNull() || !ref.tag()) return kNoTagText;
    if (ref.file()->readOnly()) return "it cannot be opened for writing";
    const TagLib::AudioProperties* audio = ref.audioProperties();
    return audio && audio->sampleRate() > 0 ? std::string() : "no audio was found in it";
}

// Saves the edits made to `ref`: TagLib's save only stages them in the
// stream, which then writes them so that the file is never left half-saved
// (see StagedFileStream). A save that fails anywhere leaves the file as it
// was; `why` then says why.
bool saveOrDiscard(TagLib::FileRef& ref, StagedFileStream& stream, std::string& why) {
    // Nothing has reached the disk at this point, even when this is true; the commit does that,
    // and is not tried when TagLib could not render the tag.
    const bool staged = ref.save();
    if (staged && stream.commit()) {
        if (stream.skippedAttributes() > 0)
            std::fprintf(stderr, "[TagIO] Saved %s without %d extended attribute(s) this user may not set\n",
                         stream.name(), stream.skippedAttributes());
        return true;
    }
    why = staged ? stream.failureReason() : "its tag could not be rendered for this format";
    stream.discard();
    // The reference is emptied along with the stream's edits, because its tag no longer matches
    // the file. Callers must not use it after a false.
    ref = TagLib::FileRef();
    return false;
}

// The order matters: generic fields first, then the property map, which is taken after them and so
// carries their new values, then the format's own fields. The tag must not be null, which
// unwritable has checked.
void applyTags(TagLib::FileRef& ref, const std::string& format, const TrackTags& tags) {
    TagLib::Tag* tag = ref.tag();
    tag->setTitle(fromUtf8(tags.title));
    tag->setArtist(fromUtf8(tags.artist));
    tag->setAlbum(fromUtf8(tags.album));
    tag->setGenre(fromUtf8(tags.genre));
    // TagLib takes unsigned numbers, so a negative value would wrap to a huge one; as 0 it clears
    // the field.
    tag->setYear(static_cast<unsigned>(std::max(tags.year, 0)));
    tag->setTrack(static_cast<unsigned>(std::max(tags.track_number, 0)));
    tag->setComment(fromUtf8(tags.comment));

    // ffmpeg keeps comments as an ID3v2 TXXX "comment" frame, which the
    // property map below would carry back: a cleared comment would return.
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(ref.file()); mpeg && mpeg->hasID3v2Tag()) {
        TagLib::ID3v2::Tag* id3 = mpeg->ID3v2Tag();
        if (auto* extra = TagLib::ID3v2::UserTextIdentificationFrame::find(id3, "comment")) id3->removeFrame(extra);
        tag->setComment(fromUtf8(tags.comment));
    }
    TagLib::PropertyMap properties = ref.file()->properties();
    // The map is written back only when the tempo or key change: setting it
    // rebuilds every text frame of the tag.
    bool propertiesChanged = false;
    // A tempo the file already holds (say "128.25") is kept as written rather
    // than rounded to the one decimal written here.
    float currentBpm = 0.0f;
    // Both sides pass through the same parser when the record was read from this file, so an
    // untouched tempo compares exactly equal.
    const auto bpmEntry = properties.find("BPM");
    if (bpmEntry != properties.end() && !bpmEntry->second.isEmpty())
        parseFloat(utf8(bpmEntry->second.front()), currentBpm);
    // Zero or less means no tempo. Whether there was one is noted before the erase, which ends the
    // iterator's use.
    if (tags.bpm <= 0.0f) {
        propertiesChanged = bpmEntry != properties.end();
        properties.erase("BPM");
    } else if (currentBpm != tags.bpm) {
        // to_chars ignores the locale, so the decimal sign is a point: 127.96 is written "128.0".
        // One byte is held back for the terminator.
        char text[32];
        const auto end =
            std::to_chars(text, text + sizeof text - 1, static_cast<double>(tags.bpm), std::chars_format::fixed, 1);
        *end.ptr = '\0';
        properties.replace("BPM", TagLib::StringList(String(text)));
        propertiesChanged = true;
    }
    const auto keyEntry = properties.find("INITIALKEY");
    if (!tags.key_sig.empty()) {
        const TagLib::StringList key(fromUtf8(tags.key_sig));
        // The old entry is compared before replace() changes what it refers to. An earlier tempo
        // change is kept through the or.
        propertiesChanged = propertiesChanged || keyEntry == properties.end() || !(keyEntry->second == key);
        properties.replace("INITIALKEY", key);
    } else {
        propertiesChanged = propertiesChanged || keyEntry != properties.end();
        properties.erase("INITIALKEY");
    }
    if (propertiesChanged) ref.file()->setProperties(properties);

    // Has to follow setProperties, which rebuilds text fields from the map; run before it, what
    // this writes could be replaced by the map's older values.
    writeFormatFields(ref.file(), format, tags);
}

// The record of an open file (see TagIO::readTags); `tags` already holds
// the path, format, size and time.
void fillFromRef(TagLib::FileRef& ref, const std::string& path, TrackTags& tags, bool readArt,
                 bool* titleFromFileName) {
    // Needs a reference with a tag; both callers return before this when there is none.
    const TagLib::Tag* tag = ref.tag();
    tags.title = utf8(tag->title());
    tags.artist = utf8(tag->artist());
    tags.album = utf8(tag->album());
    tags.genre = utf8(tag->genre());
    tags.comment = utf8(tag->comment());
    tags.year = static_cast<int32_t>(tag->year());
    tags.track_number = static_cast<int32_t>(tag->track());

    // TagLib's WAV tag is the ID3v2 chunk alone; many recorders and ffmpeg
    // write the RIFF INFO list instead, so its text stands in for empty fields.
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(ref.file()); wav && wav->hasInfoTag()) {
        const TagLib::RIFF::Info::Tag* info = wav->InfoTag();
        // Only gaps are filled, so where both tags hold a text the ID3v2 one wins.
        const auto fill = [](std::string& field, const String& value) {
            if (field.empty()) field = utf8(value);
        };
        fill(tags.title, info->title());
        fill(tags.artist, info->artist());
        fill(tags.album, info->album());
        fill(tags.genre, info->genre());
        fill(tags.comment, info->comment());
        if (tags.year == 0) tags.year = static_cast<int32_t>(info->year());
        if (tags.track_number == 0) tags.track_number = static_cast<int32_t>(info->track());
    }

    // Without audio properties the four values keep their defaults.
    if (const TagLib::AudioProperties* audio = ref.audioProperties()) {
        tags.duration_ms = audio->lengthInMilliseconds();
        tags.bitrate_kbps = audio->bitrate();
        tags.sample_rate = audio->sampleRate();
        tags.channels = audio->channels();
    }
    // Noted before the next line fills the title in; afterwards a title from the tag and one from
    // the file name would look the same.
    if (titleFromFileName) *titleFromFileName = tags.title.empty();
    if (tags.title.empty()) tags.title = stemOf(path);

    // The map gives tempo and key one name each across the formats, so they need no row in the
    // table above.
    const TagLib::PropertyMap properties = ref.file()->properties();
    const auto bpm = properties.find("BPM");
    if (bpm != properties.end() && !bpm->second.isEmpty() && !bpm->second.front().isEmpty())
        parseFloat(utf8(bpm->second.front()), tags.bpm);
    const auto key = properties.find("INITIALKEY");
    if (key != properties.end() && !key->second.isEmpty()) tags.key_sig = utf8(key->second.front());

    // Comes last because its fallbacks for comment and tempo test whether the steps before found
    // any.
    readFormatFields(ref.file(), tags.format, tags, readArt);
}

// The path, format, size and time, which even a file TagLib cannot open gets.
void startRecord(const std::string& path, TrackTags& tags, bool* titleFromFileName) {
    // Starts from a blank record so that nothing of a track read earlier into the same object
    // remains. The title flag is true until fillFromRef finds a title in the tag.
    tags = TrackTags();
    if (titleFromFileName) *titleFromFileName = true;
    tags.file_path = path;
    tags.format = TagIO::formatOf(path);

    // 64-bit size: files of 2 GiB and more (long mixes, WAV recordings)
    // keep their true size.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        tags.file_size = static_cast<int64_t>(st.st_size);
        tags.file_mtime = static_cast<int64_t>(st.st_mtime);
    }
}

// Lays `tags` (and, when asked, the picture) over an open file and saves it;
// `why` says why it was not.
bool applyAndSave(TagLib::FileRef& ref, StagedFileStream& stream, const std::string& format, const TrackTags& tags,
                  bool picture, std::string& why) {
    // An empty text means go ahead, and stays empty through a successful save.
    why = unwritable(stream, ref);
    if (!why.empty()) return false;
    applyTags(ref, format, tags);
    // Stopping here leaves the disk alone: applyTags has changed only TagLib's copy in memory,
    // which goes away with the reference.
    if (picture && !writePictureFields(ref.file(), format, tags.art, tags.art_mime)) {
        why = "this picture cannot be kept in this format";
        return false;
    }
    return saveOrDiscard(ref, stream, why);
}

// The texts for the user after a failed save: why, and whether the file
// could not be put back as it was.
void sayFailure(const std::string& path, const StagedFileStream& stream, const std::string& why, std::string& failure,
                std::string& unrestored) {
    // `unrestored` must be empty on entry, since the choice below tests it. When the file could
    // not be put back, `failure` carries that same text, so a caller that shows just one message
    // still shows the graver one.
    if (!stream.unrestoredReason().empty())
        unrestored =
            path + ": the tags could not be written and the file could not be restored: " + stream.unrestoredReason();
    failure = unrestored.empty() ? path + ": " + (why.empty() ? std::string("the tags could not be written") : why)
                                 : unrestored;
}

bool openAndSave(const std::string& path, const TrackTags& tags, bool picture, std::string& failure,
                 std::string& unrestored) {
    failure.clear();
    unrestored.clear();
    // Text read from legacy ID3v1 tags is written back through the same
    // handler, so it must be in place before the first save too.
    Id3v1EncodingHandler::installOnce();
    // Declared before the reference made over it, so it is destroyed after it: TagLib uses the
    // stream without owning it.
    StagedFileStream stream(path);
    std::string why;
    bool saved = false;
    if (stream.isOpen()) {
        // The audio properties are asked for because unwritable judges by the sample rate whether
        // this is audio at all.
        TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
        saved = applyAndSave(ref, stream, TagIO::formatOf(path), tags, picture, why);
    } else {
        why = stream.failureReason();
    }
    if (!saved) sayFailure(path, stream, why, failure, unrestored);
    return saved;
}

}  // namespace

// Gives the text after the last dot, with A to Z lowered without regard to the locale: "Song.FLAC"
// gives "flac", and a path without a dot gives "unknown".
std::string TagIO::formatOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return "unknown";
    std::string format = path.substr(dot + 1);
    for (char& c : format)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return format;
}

// False means TagLib found no tag it could use, yet the record is still usable: it holds the path
// and format, the size and time when stat succeeds, and a title from the file name.
bool TagIO::readTags(const std::string& path, TrackTags& tags, bool readArt, bool* titleFromFileName) {
    startRecord(path, tags, titleFromFileName);
    Id3v1EncodingHandler::installOnce();

    TagLib::FileRef ref = openRef(path);
    if (ref.isNull() || !ref.tag()) {
        tags.title = stemOf(path);
        return false;
    }
    fillFromRef(ref, path, tags, readArt, titleFromFileName);
    return true;
}

// Reads the whole record to reach the picture. On false, `bytes` and `mime` are left as the caller
// had them.
bool TagIO::readEmbeddedArt(const std::string& path, std::vector<uint8_t>& bytes, std::string& mime) {
    TrackTags tags;
    if (!readTags(path, tags, true) || tags.art.empty()) return false;
    bytes = std::move(tags.art);
    mime = std::move(tags.art_mime);
    return true;
}

// Leaves the file's pictures alone, whatever `tags.art` holds.
bool TagIO::writeTags(const std::string& path, const TrackTags& tags) {
    return openAndSave(path, tags, false, failure_, unrestored_);
}

// The picture in `tags.art` replaces those in the file; an empty one removes them.
bool TagIO::writeTagsAndPicture(const std::string& path, const TrackTags& tags) {
    return openAndSave(path, tags, true, failure_, unrestored_);
}

// Reads, edits and saves through one stream, so the record handed to `edit` and the tag written
// back come from the same open file. On a false after `edit` has run, `tags` holds the edited
// values, not the file's.
bool TagIO::updateTags(const std::string& path, TrackTags& tags, const TagEdit& edit) {
    failure_.clear();
    unrestored_.clear();
    Id3v1EncodingHandler::installOnce();
    StagedFileStream stream(path);
    bool titleFromFileName = false;
    if (!stream.isOpen()) {
        // Not writable (or gone): read as readTags does; only an edit that
        // changes nothing can succeed.
        if (readTags(path, tags, false, &titleFromFileName) && edit(tags, titleFromFileName) == TagWrite::None)
            return true;
        sayFailure(path, stream, stream.failureReason(), failure_, unrestored_);
        return false;
    }
    startRecord(path, tags, &titleFromFileName);
    TagLib::FileRef ref(&stream, true, TagLib::AudioProperties::Average);
    if (ref.isNull() || !ref.tag()) {
        tags.title = stemOf(path);
        sayFailure(path, stream, kNoTagText, failure_, unrestored_);
        return false;
    }
    // The picture bytes are not read, so an edit that answers TagsAndPicture must put the picture
    // into `tags.art` itself; left empty, it removes the file's pictures.
    fillFromRef(ref, path, tags, false, &titleFromFileName);
    const TagWrite write = edit(tags, titleFromFileName);
    // Nothing has been staged yet, so returning here leaves the file untouched.
    if (write == TagWrite::None) return true;
    std::string why;
    if (!applyAndSave(ref, stream, tags.format, tags, write == TagWrite::TagsAndPicture, why)) {
        sayFailure(path, stream, why, failure_, unrestored_);
        return false;
    }
    // The save changed the file's time and perhaps its size, so both are read again; without this
    // the record would describe the file as it was before. If stat fails the earlier values stay.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        tags.file_size = static_cast<int64_t>(st.st_size);
        tags.file_mtime = static_cast<int64_t>(st.st_mtime);
    }
    return true;
}

}  // namespace qln
