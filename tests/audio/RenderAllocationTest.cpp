// The audio callback must never allocate: this binary replaces the global
// allocation functions with ones that count calls made by the calling thread
// while counting is on, then drives the render callback through the
// configurations the output can run in.
#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "audio/AudioSink.h"
#include "audio/DspChain.h"
#include "audio/RingBuffer.h"
#include "support/TestMain.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QLN_COUNT_ALLOCATIONS 0
#else
#define QLN_COUNT_ALLOCATIONS 1
#endif

namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
inline void note() {
    if (t_counting) ++t_allocations;
}
}  // namespace

#if QLN_COUNT_ALLOCATIONS
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    note();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    note();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    note();
    return __libc_realloc(p, n);
}
void free(void* p) {
    if (p) note();
    __libc_free(p);
}
void* aligned_alloc(size_t a, size_t n) {
    note();
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
    note();
    *out = __libc_memalign(a, n);
    return *out ? 0 : ENOMEM;
}
void* memalign(size_t a, size_t n) {
    note();
    return __libc_memalign(a, n);
}
}

void* operator new(size_t n) {
    note();
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    note();
    return __libc_malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return operator new(n, std::nothrow);
}
void* operator new(size_t n, std::align_val_t a) {
    note();
    if (void* p = __libc_memalign(size_t(a), n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) {
    return operator new(n, a);
}
void operator delete(void* p) noexcept {
    if (p) note();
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

class RenderAllocationTest : public QObject {
    Q_OBJECT
private slots:
    void counterSeesAllocations();
    void renderNeverAllocates_data();
    void renderNeverAllocates();
};

void RenderAllocationTest::counterSeesAllocations() {
#if !QLN_COUNT_ALLOCATIONS
    QSKIP("the sanitizer owns the allocator in this build");
#endif
    t_allocations = 0;
    t_counting = true;
    std::vector<float>* v = new std::vector<float>(100);
    void* raw = std::malloc(16);
    t_counting = false;
    std::free(raw);
    delete v;
    QVERIFY(t_allocations >= 3);
}

void RenderAllocationTest::renderNeverAllocates_data() {
    QTest::addColumn<int>("deviceRate");
    QTest::addColumn<int>("deviceChannels");
    QTest::addColumn<float>("volume");
    QTest::newRow("device format, unit gain") << 44100 << 2 << 1.0f;
    QTest::newRow("device format, volume") << 44100 << 2 << 0.5f;
    QTest::newRow("48 kHz device") << 48000 << 2 << 0.8f;
    QTest::newRow("mono device") << 44100 << 1 << 0.8f;
    QTest::newRow("22.05 kHz mono device") << 22050 << 1 << 1.0f;
}

void RenderAllocationTest::renderNeverAllocates() {
#if !QLN_COUNT_ALLOCATIONS
    QSKIP("the sanitizer owns the allocator in this build");
#endif
    QFETCH(int, deviceRate);
    QFETCH(int, deviceChannels);
    QFETCH(float, volume);
    RingBuffer ring(2);
    DspChain dsp;
    dsp.applyConfig(DspConfig{});
    AudioSink sink(&ring, -1, 44100, 2, 1024);
    QVERIFY(sink.prepareOutput(deviceRate, deviceChannels));
    sink.setDsp(&dsp);
    sink.setVolume(volume);
    double tapSum = 0;
    size_t tapFrames = 0;
    sink.setTap([&](const float* s, size_t frames, int channels) {
        tapSum += s[0];
        tapFrames += frames * size_t(channels) / 2;
    });
    std::vector<float> source(44100 * 2), out(2048 * 2);
    for (size_t i = 0; i < source.size(); ++i) source[i] = 0.5f * float(std::sin(double(i) * 0.07));

    long allocations = 0;
    uint64_t seq = 0;
    float l, r;
    for (int round = 0; round < 200; ++round) {
        // Full blocks, a short block (underrun) and an empty ring in turn.
        const size_t frames = round % 3 == 0 ? 300 : round % 3 == 1 ? 1024 : 0;
        ring.write(source.data(), frames * 2);
        t_allocations = 0;
        t_counting = true;
        sink.render(out.data(), 1024);
        t_counting = false;
        allocations += t_allocations;
        sink.takeLevels(seq, l, r);
    }
    QCOMPARE(allocations, 0L);
    QVERIFY(tapFrames > 0);
    QVERIFY(seq > 0);
}

QLN_TEST_MAIN(RenderAllocationTest)
#include "RenderAllocationTest.moc"
