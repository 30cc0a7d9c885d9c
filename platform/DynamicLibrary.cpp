#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qln {

namespace {

thread_local char t_lastError[256] = {0};

void keepError(const char* fallback) {
    const char* text = ::dlerror();
    std::snprintf(t_lastError, sizeof t_lastError, "%s", text ? text : fallback);
}

void keepText(const char* path, const char* what) {
    std::snprintf(t_lastError, sizeof t_lastError, "%s: %s", path, what);
}

bool readAt(int fd, void* into, size_t size, off_t offset) {
    return ::pread(fd, into, size, offset) == static_cast<ssize_t>(size);
}

// The loader maps a library's segments straight from the file: a segment
// that reaches past the end of a truncated file faults (SIGBUS) when the
// loader touches it, taking the whole program down. So before the loader
// sees a file, its ELF header and program headers must be whole and every
// loadable segment must lie inside the file.
bool segmentsInsideFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        keepText(path, std::strerror(errno));
        return false;
    }
    struct stat st {};
    Elf64_Ehdr header{};
    bool ok = ::fstat(fd, &st) == 0 && readAt(fd, &header, sizeof header, 0) &&
              std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
              header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum > 0;
    const char* why = "not a 64-bit ELF library";
    if (ok) {
        const auto size = static_cast<uint64_t>(st.st_size);
        std::vector<Elf64_Phdr> segments(header.e_phnum);
        const uint64_t tableBytes = uint64_t(header.e_phnum) * sizeof(Elf64_Phdr);
        ok = header.e_phoff <= size && tableBytes <= size - header.e_phoff &&
             readAt(fd, segments.data(), tableBytes, off_t(header.e_phoff));
        why = "truncated library file";
        for (size_t i = 0; ok && i < segments.size(); ++i) {
            const Elf64_Phdr& seg = segments[i];
            if (seg.p_type == PT_LOAD && (seg.p_offset > size || seg.p_filesz > size - seg.p_offset)) ok = false;
        }
    }
    ::close(fd);
    if (!ok) keepText(path, why);
    return ok;
}

}  // namespace

DynamicLibrary::Handle DynamicLibrary::open(const char* utf8Path, Lifetime lifetime) {
    if (!utf8Path || !*utf8Path) {
        std::snprintf(t_lastError, sizeof t_lastError, "%s", "empty library path");
        return nullptr;
    }
    if (!segmentsInsideFile(utf8Path)) return nullptr;
    ::dlerror();
    const int flags = RTLD_NOW | RTLD_LOCAL | (lifetime == Lifetime::Resident ? RTLD_NODELETE : 0);
    Handle h = ::dlopen(utf8Path, flags);
    if (!h) keepError("cannot load library");
    return h;
}

void* DynamicLibrary::symbol(Handle library, const char* name) {
    if (!library || !name) return nullptr;
    ::dlerror();
    void* s = ::dlsym(library, name);
    if (!s) keepError("symbol not found");
    return s;
}

void DynamicLibrary::close(Handle library) {
    if (library) ::dlclose(library);
}

const char* DynamicLibrary::lastErrorText() {
    return t_lastError;
}

}  // namespace qln
