#pragma once

#include <dirent.h>

#include <string>
#include <string_view>
#include <vector>

namespace qln {

// Walks one folder tree depth first, in the order the directories list their
// entries, for the folder scanner. It behaves as a recursive directory
// iterator that does not follow links into directories and passes over the
// folders it may not open, with two differences that matter on trees of many
// thousands of files: an entry's type comes from the directory listing (a
// stat only where the file system does not report types), and folders are
// opened relative to their parent, so walking costs a few system calls per
// folder rather than one or more per file.
//
// An entry's own type is reported: a link is a link, never its target. Entry
// paths are the root's text joined with the names by "/" (no second "/" after
// a root that ends in one), byte for byte as the directory gives them.
//
// One thread at a time; not copyable.
class FolderWalk {
public:
    enum class Kind { Directory, File, Other };

    // Opens the root. A root that cannot be opened for want of permission
    // gives an empty walk; any other failure shows in error().
    explicit FolderWalk(const std::string& root);
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // Moves to the next entry, entering the directory met last unless
    // skipDirectory() was called for it. False at the end of the tree, or
    // when the walk failed (error() then tells why and the walk is over).
    bool next();
    // The entry in hand: its full path, its name, and its kind.
    const std::string& path() const { return path_; }
    std::string_view name() const { return std::string_view(path_).substr(nameStart_); }
    Kind kind() const { return kind_; }
    // The directory in hand is not entered.
    void skipDirectory() { enterPending_ = false; }
    // The errno value of the failure that ended the walk; 0 when none.
    int error() const { return error_; }

private:
    struct Frame {
        DIR* dir;
        size_t prefixLength;  // length of this directory's path in path_
    };
    bool enter();
    void closeAll();

    std::vector<Frame> frames_;
    std::string path_;
    size_t nameStart_ = 0;
    Kind kind_ = Kind::Other;
    bool enterPending_ = false;
    int error_ = 0;
};

}  // namespace qln
