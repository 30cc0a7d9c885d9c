#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/TrackTags.h"

namespace qln {

// The program's one gateway to the tags inside audio files (MP3, FLAC, Ogg
// Vorbis, Opus, MP4/M4A/AAC, WAV and whatever else TagLib opens): reads a
// file's tags, audio properties, size, modification time and on request its
// first embedded picture, and writes every field the library keeps back.
//
// Stateless; callers make a throw-away instance. Any thread may call any
// operation at any time; two calls on the same file at once are not
// coordinated. Each call opens and closes the file.
class TagIO {
public:
    // False when TagLib cannot open the file or it has no tag; file_path,
    // format, file_size, file_mtime and title (the file name's stem) are then
    // still filled. A file without a title tag also gets the stem as title;
    // `titleFromFileName`, when given, says whether the title is that
    // stand-in rather than the file's own, so an editor can keep it empty.
    bool readTags(const std::string& path, TrackTags& tags, bool readArt, bool* titleFromFileName = nullptr);
    // The first embedded picture; false (outputs untouched) when there is none.
    bool readEmbeddedArt(const std::string& path, std::vector<uint8_t>& bytes, std::string& mime);
    // Writes every tag field of `tags` (not the pictures, which stay as they
    // are); fields the format cannot hold are left out. A field whose value
    // reads back unchanged is not rewritten. False when the file cannot be
    // opened or saving fails.
    //
    // A write that fails (a broken file or one without audio, a full disk, a
    // file that is not writable) leaves the file exactly as it was: the file
    // is saved in place with a copy kept until the save has succeeded, and
    // put back from it when the save fails part-way.
    bool writeTags(const std::string& path, const TrackTags& tags);
    // The same in one save, and the pictures too: `tags.art` (of MIME type
    // `tags.art_mime`) becomes the one front cover, or, when empty, every
    // picture is removed. MP3, FLAC, Ogg Vorbis, Opus, MP4/M4A and WAV; false
    // (file untouched) for a format that holds no pictures here.
    bool writeTagsAndPicture(const std::string& path, const TrackTags& tags);

    // The lower-case text after the last "." of the whole path, "unknown"
    // without one.
    static std::string formatOf(const std::string& path);
};

}  // namespace qln
