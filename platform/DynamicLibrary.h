#pragma once

namespace qln {

// Loads shared libraries at run time: the plug-in host's one way to the
// system's loader (nothing else in the tree includes its header).
//
// What it promises:
// - open() loads a library by its UTF-8 path with every symbol bound at once
//   (a library with an unresolved symbol fails here, not later) and its
//   symbols kept to itself. A file that is not a whole 64-bit ELF library (a
//   truncated copy, say) is refused before the system's loader maps it.
// - A Resident library is never unmapped from the process, even after its
//   last close(): once its code has run, Qt may still reach into it after it
//   is released (a registered meta-type, a queued call, a widget's virtual
//   functions), and reopening the same file finds its statics where they
//   were (and its old code, even if the file changed). Opening a loaded
//   library Resident makes it so.
// - A Transient library is unmapped at its last close(), for a look that
//   runs nothing of it but its constructors and a query.
// - symbol() looks a name up in one library; null when it has none.
// - close() releases one open(); null is ignored.
// - lastErrorText() is the system's text for the last failure of open() or
//   symbol() on the calling thread, in a per-thread buffer of 256 bytes
//   (empty before any failure); valid until that thread's next failure.
// Any thread may call; the loader serialises its own work.
class DynamicLibrary {
public:
    using Handle = void*;
    enum class Lifetime { Transient, Resident };

    static Handle open(const char* utf8Path, Lifetime lifetime = Lifetime::Resident);
    static void* symbol(Handle library, const char* name);
    static void close(Handle library);
    static const char* lastErrorText();
};

}  // namespace qln
