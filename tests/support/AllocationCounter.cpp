/*
 * Replaces the C allocation functions and the global operator new and delete of the whole binary,
 * passing each request on to glibc's __libc_ entry points. Two tallies are kept on the way: a
 * per-thread call count and largest request, which move only between start and stop, and a
 * process-wide byte total that moves whether or not a thread is counting. Under the address or
 * thread sanitizer the replacements are compiled out and the byte total comes from the sanitizer's
 * runtime.
 */
#include "support/AllocationCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QLN_COUNT_ALLOCATIONS 0
// From the sanitizer's runtime (its header comes with clang only).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#define QLN_COUNT_ALLOCATIONS 1
#endif

namespace {
// Constant initialisers matter here: these are touched inside malloc itself, where no constructor
// should have to run first.
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
thread_local long long t_largest = 0;
// Frees use the default of 0, so they raise the count but not the maximum: malloc(100) and its
// free give 2 calls, largest 100.
inline void note(size_t bytes = 0) {
    if (!t_counting) return;
    ++t_allocations;
    if ((long long)bytes > t_largest) t_largest = (long long)bytes;
}
std::atomic<long long> g_liveBytes{0};
[[maybe_unused]] inline void* taken(void* p) {
    // The usable size is recorded, not the size asked for, because a free is given only the
    // pointer and must subtract the same figure.
    if (p) g_liveBytes.fetch_add((long long)malloc_usable_size(p), std::memory_order_relaxed);
    return p;
}
[[maybe_unused]] inline void released(void* p) {
    // Has to run before the block is freed, while its size can still be read.
    if (p) g_liveBytes.fetch_sub((long long)malloc_usable_size(p), std::memory_order_relaxed);
}
}  // namespace

namespace qln::test {

bool allocationCountingAvailable() {
    return QLN_COUNT_ALLOCATIONS != 0;
}

void startCountingAllocations() {
    t_allocations = 0;
    t_largest = 0;
    t_counting = true;
}

long stopCountingAllocations() {
    t_counting = false;
    return t_allocations;
}

long long largestAllocation() {
    return t_largest;
}

long long liveHeapBytes() {
#if QLN_COUNT_ALLOCATIONS
    return g_liveBytes.load(std::memory_order_relaxed);
#else
    return (long long)__sanitizer_get_current_allocated_bytes();
#endif
}

}  // namespace qln::test

#if QLN_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    note(n);
    return taken(__libc_malloc(n));
}
void* calloc(size_t n, size_t m) {
    note(n * m);
    return taken(__libc_calloc(n, m));
}
void* realloc(void* p, size_t n) {
    note(n);
    // Read before the call, which may free p. Growing a block from 24 usable bytes to 40 then adds
    // 16 to the total.
    const long long before = p ? (long long)malloc_usable_size(p) : 0;
    void* q = __libc_realloc(p, n);
    // A failed realloc leaves p as it was; realloc(p, 0) frees it.
    if (q)
        g_liveBytes.fetch_add((long long)malloc_usable_size(q) - before, std::memory_order_relaxed);
    else if (n == 0)
        g_liveBytes.fetch_sub(before, std::memory_order_relaxed);
    return q;
}
void free(void* p) {
    if (p) note();
    released(p);
    __libc_free(p);
}
void* aligned_alloc(size_t a, size_t n) {
    note(n);
    return taken(__libc_memalign(a, n));
}
int posix_memalign(void** out, size_t a, size_t n) {
    note(n);
    *out = taken(__libc_memalign(a, n));
    return *out ? 0 : ENOMEM;
}
void* memalign(size_t a, size_t n) {
    note(n);
    return taken(__libc_memalign(a, n));
}
}

void* operator new(size_t n) {
    note(n);
    // Goes round the malloc above so that one new counts once. Zero bytes become one, since a null
    // result means failure here.
    if (void* p = taken(__libc_malloc(n ? n : 1))) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    note(n);
    return taken(__libc_malloc(n ? n : 1));
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return operator new(n, std::nothrow);
}
void* operator new(size_t n, std::align_val_t a) {
    note(n);
    if (void* p = taken(__libc_memalign(size_t(a), n ? n : 1))) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) {
    return operator new(n, a);
}
void operator delete(void* p) noexcept {
    if (p) note();
    released(p);
    __libc_free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    // glibc's free also takes memalign blocks, so aligned deletes can share the plain path.
    operator delete(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    operator delete(p);
}
#endif
