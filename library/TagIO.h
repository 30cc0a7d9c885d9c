#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "library/TrackTags.h"

namespace qln {

// The program's one gateway to the tags inside audio files (MP3, FLAC, Ogg
// Vorbis, Opus, MP4/M4A/AAC, WAV and whatever else TagLib opens): reads a
// file's tags, audio properties, size, modification time and on request its
// first embedded picture, and writes every field the library keeps back.
//
// Callers make a throw-away instance; it keeps only what its last write
// left for the user to hear (failure, unrestoredFailure). Any thread may
// call any operation at any time; two calls on the same file at once are
// not coordinated. Each call opens and closes the file.
class TagIO {
public:
    // What an edit passed to updateTags asks to be written.
    enum class TagWrite { None, Tags, TagsAndPicture };
    // Edits a file's record in place; told whether its title is the file-name stand-in.
    using TagEdit = std::function<TagWrite(TrackTags& tags, bool titleFromFileName)>;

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
    // file that is not writable, a write the file system loses at its flush)
    // leaves the file exactly as it was (unless even putting it back failed:
    // see unrestoredFailure), and a crash at any moment leaves the old file
    // or the new one: a tag that fits its room is rewritten in place, one
    // that must move the audio is written as a new file that replaces the
    // old (see StagedFileStream).
    // A link stays a link to the saved file; its permissions stay, and its
    // owner and group where the process may keep them.
    bool writeTags(const std::string& path, const TrackTags& tags);
    // The same in one save, and the pictures too: `tags.art` (of MIME type
    // `tags.art_mime`) becomes the one front cover, or, when empty, every
    // picture is removed. MP3, FLAC, Ogg Vorbis, Opus, MP4/M4A and WAV; false
    // (file untouched) for a format that holds no pictures here.
    bool writeTagsAndPicture(const std::string& path, const TrackTags& tags);
    // Read, edit and write in one opening of the file: `tags` gets the record
    // readTags would give (without the picture), `edit` changes it and says
    // what to write, which is then written as by writeTags or
    // writeTagsAndPicture; after a write `tags` holds the new size and time.
    // False when the file cannot be read or the write fails (the file as it
    // was). A file that cannot be opened for writing is read alone, and only
    // an edit that writes nothing succeeds.
    bool updateTags(const std::string& path, TrackTags& tags, const TagEdit& edit);

    // After a failed write of this instance: why, for the user, as "<file>:
    // <reason>" ("<file>: the extended attribute user.xdg.comment could not
    // be copied to the saved file: Operation not permitted"), or the
    // unrestoredFailure() text when that is set. Empty after a success.
    const std::string& failure() const { return failure_; }
    // After a failed write of this instance whose file could not be put
    // back as it was (it may hold part of the new tag): the message for the
    // user, "<file>: the tags could not be written and the file could not be
    // restored: <reason>". Empty after any other outcome.
    const std::string& unrestoredFailure() const { return unrestored_; }

    // The lower-case text after the last "." of the whole path, "unknown"
    // without one.
    static std::string formatOf(const std::string& path);

private:
    std::string failure_;
    std::string unrestored_;
};

}  // namespace qln
