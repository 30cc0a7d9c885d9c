/*
 * Lists a folder tree using a stack of open directory handles, one for each level down to the
 * folder being read. next() hands out a directory before its contents and opens it only on the
 * following call, which gives the caller the chance to call skipDirectory() in between. The levels
 * share path_, which is cut back to the top frame's prefix before each name is added. A failure
 * closes all handles, so later calls return false.
 */
#include "library/FolderWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qln {

namespace {

// On success the returned DIR owns the descriptor, and closedir releases both. The errno value is
// saved before close(), which could overwrite it.
DIR* openDirectory(int parent, const char* name, int flags, int& error) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        error = errno;
        ::close(fd);
    }
    return dir;
}

}  // namespace

FolderWalk::FolderWalk(const std::string& root) : path_(root) {
    int error = 0;
    // The root itself may be a link to a folder: it is followed.
    DIR* dir = openDirectory(AT_FDCWD, root.c_str(), 0, error);
    if (dir) {
        frames_.push_back({dir, path_.size()});
    } else if (error != EACCES) {
        error_ = error;
    }
}

FolderWalk::~FolderWalk() {
    closeAll();
}

void FolderWalk::closeAll() {
    for (const Frame& frame : frames_) ::closedir(frame.dir);
    frames_.clear();
}

// Relies on path_ still ending in the directory's name, so it has to run before next() changes
// path_.
bool FolderWalk::enter() {
    const Frame& parent = frames_.back();
    int error = 0;
    // Not through a link: the entry was listed as a directory, and one
    // swapped for a link meanwhile is not followed.
    DIR* dir = openDirectory(::dirfd(parent.dir), path_.c_str() + nameStart_, O_NOFOLLOW, error);
    if (dir) {
        frames_.push_back({dir, path_.size()});
        return true;
    }
    if (error == EACCES) return true;  // passed over, like an unreadable folder anywhere
    error_ = error;
    closeAll();
    return false;
}

bool FolderWalk::next() {
    if (std::exchange(enterPending_, false) && !enter()) return false;
    while (!frames_.empty()) {
        Frame& top = frames_.back();
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(top.dir);
        if (!entry) {
            if (errno != 0) {
                error_ = errno;
                closeAll();
                return false;
            }
            ::closedir(top.dir);
            frames_.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;

        // Removes what the previous entry left, however deep it was: with prefix "/m", "/m/a/b" is
        // cut to "/m" and becomes "/m/c", with nameStart_ at 3.
        path_.resize(top.prefixLength);
        if (path_.empty() || path_.back() != '/') path_ += '/';
        nameStart_ = path_.size();
        path_ += name;

        unsigned char type = entry->d_type;
        // If the stat fails the type stays unknown, and the entry is still returned, as
        // Kind::Other.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(top.dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : (S_ISREG(st.st_mode) ? DT_REG : DT_LNK);
        }
        kind_ = type == DT_DIR ? Kind::Directory : (type == DT_REG ? Kind::File : Kind::Other);
        enterPending_ = kind_ == Kind::Directory;
        return true;
    }
    return false;
}

}  // namespace qln
