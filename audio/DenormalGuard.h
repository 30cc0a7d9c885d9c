#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

// Flushes denormal floats to zero (FTZ and DAZ) on the calling thread while
// alive and restores the previous mode after. Filter tails decaying through
// the denormal range would otherwise cost hundreds of cycles per sample after
// a stretch of silence. Cheap enough to wrap every audio block.
class DenormalGuard {
public:
    DenormalGuard() {
#if defined(__SSE__) || defined(__x86_64__)
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | kFtzDaz);
#endif
    }
    ~DenormalGuard() {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr(saved_);
#endif
    }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    static constexpr unsigned kFtzDaz = 0x8040u;
    unsigned saved_ = 0;
};
