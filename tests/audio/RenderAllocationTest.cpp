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
    void dspChainAndItsParameterChangesNeverAllocate_data();
    void dspChainAndItsParameterChangesNeverAllocate();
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

void RenderAllocationTest::dspChainAndItsParameterChangesNeverAllocate_data() {
    QTest::addColumn<bool>("graphicEq");
    QTest::newRow("10-band equaliser") << false;
    QTest::newRow("31-band equaliser") << true;
}

void RenderAllocationTest::dspChainAndItsParameterChangesNeverAllocate() {
#if !QLN_COUNT_ALLOCATIONS
    QSKIP("the sanitizer owns the allocator in this build");
#endif
    QFETCH(bool, graphicEq);
    RingBuffer ring(2);
    DspChain dsp;
    dsp.applyConfig(DspConfig{});
    AudioSink sink(&ring, -1, 44100, 2, 1024);
    QVERIFY(sink.prepareOutput(44100, 2));
    sink.setDsp(&dsp);
    std::vector<float> source(44100 * 2), out(1024 * 2);
    for (size_t i = 0; i < source.size(); ++i) source[i] = 0.5f * float(std::sin(double(i) * 0.07));

    long allocations = 0;
    for (int round = 0; round < 120; ++round) {
        // A new parameter set for every stage before each block (on this
        // thread, not counted); the callback then picks them all up.
        Eq10Params eq10 = dsp.eq10.params();
        eq10.enabled = !graphicEq;
        for (size_t b = 0; b < eq10.bands.size(); ++b) eq10.bands[b].gain_db = float((round + int(b)) % 13) - 6.5f;
        dsp.eq10.apply(eq10);
        Eq31Params eq31 = dsp.eq31.params();
        eq31.enabled = graphicEq;
        for (auto& ch : eq31.gains) {
            for (size_t b = 0; b < ch.size(); ++b) ch[b] = float((round * 3 + int(b)) % 9) - 4.5f;
        }
        dsp.eq31.apply(eq31);
        dsp.sonic.configure({float(round % 10), float((round + 5) % 10), -1.0f, true}, round % 2 ? 48000 : 44100);
        AgcConfig agc;
        agc.enabled = true;
        agc.ratio = float(2 + round % 5);
        dsp.agc.setConfig(agc);

        ring.write(source.data(), round % 4 == 0 ? 300 * 2 : 1024 * 2);
        t_allocations = 0;
        t_counting = true;
        sink.render(out.data(), 1024);
        dsp.process(out.data(), 1024);
        t_counting = false;
        allocations += t_allocations;
    }
    QCOMPARE(allocations, 0L);
    for (float v : out) QVERIFY(std::isfinite(v));
}

QLN_TEST_MAIN(RenderAllocationTest)
#include "RenderAllocationTest.moc"
