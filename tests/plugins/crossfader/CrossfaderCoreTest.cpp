// The crossfader's curves, blend, parameters and settings file, called
// directly (the library's code is linked into this test).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <clocale>
#include <cmath>
#include <limits>
#include <vector>

#include "plugins/PluginInterface.h"
#include "plugins/crossfader/CrossfaderConfig.h"
#include "plugins/crossfader/CrossfaderState.h"
#include "plugins/crossfader/Curve.h"
#include "support/AllocationCounter.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qn7xf;

namespace {

// Filled by the log callback and emptied before each test, so checks see only the lines of the
// current test or data row. It is file-wide because the callback is a plain function pointer with
// no room for a context argument.
QStringList logLines;
// Joins level and text with one space, which is why expected lines start with a digit, as in "4
// dsp_qn7crossfader: init OK".
void recordLog(int32_t level, const char* message) {
    logLines << QString("%1 %2").arg(level).arg(message);
}

// The gains as a double-precision reference, written out from the table.
std::pair<double, double> referenceGains(double x, int curve) {
    // A quarter turn: as x goes from 0 to 1, cos(x * h) falls from 1 to 0 while sin(x * h) rises
    // from 0 to 1.
    const double h = M_PI / 2;
    // Clamping first makes -0.3 behave as 0 and 1.7 as 1, so no case below sees an argument
    // outside 0 to 1. Without it pow(1 - x, 1.5) would be NaN for x above 1.
    x = std::min(1.0, std::max(0.0, x));
    switch (curve) {
        case 1:
            return {std::cos(x * h), std::sin(x * h)};
        case 2: {
            // At x = 0.25 this gives 0.0625 * 2.5 = 0.15625, so the gains are 0.84375 and 0.15625;
            // they always add up to 1.
            const double s = x * x * (3 - 2 * x);
            return {1 - s, s};
        }
        case 3:
            // Both gains are 0.25 at the centre, so unlike the linear curve the sum dips between
            // the ends.
            return {(1 - x) * (1 - x), x * x};
        case 4:
            return {std::pow(1 - x, 1.5), std::pow(x, 1.5)};
        case 5:
            // The two weights add up to 1, which keeps full gain at the ends. At the centre each
            // gain is 0.7071 * 0.7071 + 0.2929 * 0.5, about 0.646.
            return {0.7071 * std::cos(x * h) + 0.2929 * (1 - x), 0.7071 * std::sin(x * h) + 0.2929 * x};
        case 6:
            // The centre itself belongs to the second gain: x = 0.5 gives 0 and 1.
            return {x < 0.5 ? 1.0 : 0.0, x >= 0.5 ? 1.0 : 0.0};
        case 7: {
            if (x < 0.45) return {1, 0};
            if (x > 0.55) return {0, 1};
            // Stretches the band from 0.45 to 0.55 over 0 to 1, so x = 0.5 gives t = 0.5 and both
            // gains are about 0.707. Outside the band the returns above have already chosen one
            // side.
            const double t = (x - 0.45) / 0.1;
            return {std::cos(t * h), std::sin(t * h)};
        }
        case 8:
            // Each gain stays at 1 over its own half and falls only in the other one: x = 0.75
            // gives cos(pi / 4), about 0.707, and 1. At x = 0.5 both are 1.
            return {x < 0.5 ? 1.0 : std::cos(2 * (x - 0.5) * h), x > 0.5 ? 1.0 : std::cos(2 * (0.5 - x) * h)};
        default:
            return {1 - x, x};
    }
}

}  // namespace

// Calls the plug-in's C functions and checks their effect through the getters, the output buffers,
// the log lines, the settings file and the shared state. That state belongs to the process, not to
// a test object, so init() puts it back to the defaults before each test. Tests of the settings
// file go through initIn() to load, qln_plugin_shutdown() to save, and resetState() in between to
// stand in for a new process.
class CrossfaderCoreTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each row of a data-driven one, so
    // rows cannot influence one another.
    void init();

    void curvesMatchReference();
    void curvesAtCentre_data();
    void curvesAtCentre();

    void blendStoresPosition();
    void blendSmoothing();
    void blendInPlace();
    void blendWritesNothingForEmptyBlocks();
    void blendNeverOutputsNan();
    void blendAllocatesNothing();

    void setAndGet_data();
    void setAndGet();
    void infoAndParamInfo();
    void initWithoutContext();

    void fileHoldsFourLines();
    void fileRoundTripUnderCommaLocale();
    void loading_data();
    void loading();
    void missingFileKeepsDefaults();
    void unwritableFileKeepsOldOne();

private:
    void resetState();
    void initIn(const QString& dir);
    // Backs the raw folder pointer placed in host_. As a member it outlives the initIn() call,
    // where a local byte array would leave that pointer dangling.
    QByteArray dirBytes_;
    HostContext host_{};
};

// Writes the atomics directly instead of going through the setters. The folder and the log are
// left alone, so a test can call it between a shutdown and a second init on the same folder.
void CrossfaderCoreTest::resetState() {
    CrossfaderState& s = state();
    s.position = 0.5f;
    // Must match position: otherwise the first blend would glide from wherever the previous test
    // stopped.
    s.smoothedPosition = 0.5f;
    s.curve = 1;
    s.smoothing = 0.85f;
    s.reversed = false;
}

void CrossfaderCoreTest::init() {
    resetState();
    // A scratch folder for tests that never call initIn(), so that the folder of an earlier test
    // is not carried over.
    state().configDir = qln::test::TestEnvironment::makeDir("scratch").toStdString();
    logLines.clear();
}

// Points the plug-in at `dir` through init, as the host does.
void CrossfaderCoreTest::initIn(const QString& dir) {
    dirBytes_ = QFile::encodeName(dir);
    // The values are matched to the fields by position, so they have to follow the order in which
    // HostContext declares them.
    host_ = HostContext{44100, 2, 1024, 0, "1.0", dirBytes_.constData(), recordLog};
    // A failing QCOMPARE returns only from this helper: the test is marked as failed, but its
    // caller goes on.
    QCOMPARE(qln_plugin_init(&host_), 0);
}

void CrossfaderCoreTest::curvesMatchReference() {
    // Besides the ends and the centre, the values include one beyond each end and the two edges of
    // the narrow band of curve 7.
    const float xs[] = {-0.3f, 0.0f, 0.25f, 0.45f, 0.5f, 0.55f, 1.0f, 1.7f};
    // The valid curves are 0 to 8; -1 and 9 are the nearest unknown numbers on either side.
    for (int curve = -1; curve <= 9; ++curve) {
        for (float x : xs) {
            const auto [a, b] = curveGains(x, curve);
            const auto [ra, rb] = referenceGains(double(x), curve);
            const QByteArray where = QString("curve %1 at %2").arg(curve).arg(x).toUtf8();
            // Compares within a tolerance, as the reference is computed in double precision and
            // need not match to the last bit.
            QVERIFY2(std::fabs(a - ra) < 1e-6 && std::fabs(b - rb) < 1e-6,
                     where + QByteArray(" gives ") + QByteArray::number(a) + ", " + QByteArray::number(b));
        }
    }
    // Out of range clamps to the ends; unknown curves are Linear.
    QCOMPARE(curveGains(-0.3f, 3), curveGains(0.0f, 3));
    // Exact equality is right here: a clamped input must take the same path as the end itself.
    QCOMPARE(curveGains(1.7f, 4), curveGains(1.0f, 4));
    QCOMPARE(curveGains(0.3f, 9), curveGains(0.3f, Linear));
    QCOMPARE(curveGains(0.3f, -1), curveGains(0.3f, Linear));
}

void CrossfaderCoreTest::curvesAtCentre_data() {
    QTest::addColumn<int>("curve");
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::newRow("linear") << 0 << 0.5 << 0.5;
    QTest::newRow("constant power") << 1 << 0.70710678 << 0.70710678;
    // The centre already counts as past the switch, so the first gain is 0 here.
    QTest::newRow("transform cut") << 6 << 0.0 << 1.0;
    // The centre is halfway through the band from 0.45 to 0.55, hence the factor 0.5 in both
    // angles.
    QTest::newRow("hard cut") << 7 << std::cos(0.5 * M_PI / 2) << std::sin(0.5 * M_PI / 2);
    QTest::newRow("pioneer") << 8 << 1.0 << 1.0;
}

void CrossfaderCoreTest::curvesAtCentre() {
    QFETCH(int, curve);
    QFETCH(double, a);
    QFETCH(double, b);
    const auto [ga, gb] = curveGains(0.5f, curve);
    // An absolute tolerance also suits the rows that expect 0, where QCOMPARE's relative
    // comparison of doubles would leave no room for rounding.
    QVERIFY(std::fabs(ga - a) < 1e-5);
    QVERIFY(std::fabs(gb - b) < 1e-5);
}

// The last argument of the blend doubles as a setter: a negative value or NaN keeps the stored
// position, others replace it after clamping.
void CrossfaderCoreTest::blendStoresPosition() {
    float a[2] = {1, 1}, b[2] = {0, 0}, out[2];
    qln_plugin_set_param("position", 0.3);
    qln_plugin_crossfader_blend(a, b, out, 1, 2, -1.0f);
    // The state holds a float, so 0.3 reads back as about 0.30000001. Comparing with the double
    // 0.3 would fail.
    QCOMPARE(qln_plugin_get_param("position"), double(0.3f));
    qln_plugin_crossfader_blend(a, b, out, 1, 2, std::numeric_limits<float>::quiet_NaN());
    QCOMPARE(qln_plugin_get_param("position"), double(0.3f));
    // Above the range the value is clamped to 1, whereas below it the value means "keep".
    qln_plugin_crossfader_blend(a, b, out, 1, 2, 1.5f);
    QCOMPARE(qln_plugin_get_param("position"), 1.0);
}

void CrossfaderCoreTest::blendSmoothing() {
    // With one input all ones and the other all zeros, each output sample is simply the gain of
    // the first input.
    std::vector<float> a(2 * 64, 1.0f), b(2 * 64, 0.0f), out(2 * 64);

    // Smoothing 0: the first frame is already at the target.
    qln_plugin_set_param("smoothing", 0.0);
    // On this curve the first gain is 1 minus the smoothed position, so a position of 0.2 shows up
    // as 0.8 in the output.
    qln_plugin_set_param("curve", Linear);
    qln_plugin_crossfader_blend(a.data(), b.data(), out.data(), 1, 2, 0.2f);
    QCOMPARE(state().smoothedPosition.load(), 0.2f);
    QCOMPARE(out[0], 0.8f);

    // 0.999: a thousandth of the distance per frame.
    qln_plugin_set_param("smoothing", 0.999);
    // Starts from a known place: one frame towards 1 then gives 0 * 0.999 + 1 * 0.001 = 0.001, and
    // an output of 0.999.
    state().smoothedPosition = 0.0f;
    qln_plugin_crossfader_blend(a.data(), b.data(), out.data(), 1, 2, 1.0f);
    QVERIFY(std::fabs(state().smoothedPosition.load() - 0.001f) < 1e-6f);
    QVERIFY(std::fabs(out[0] - 0.999f) < 1e-6f);
    // The curve is taken per frame: the block's frames differ.
    qln_plugin_crossfader_blend(a.data(), b.data(), out.data(), 64, 2, 1.0f);
    // Index 126 is the left sample of frame 63. The smoothed position has taken 2 steps by frame 0
    // and 65 by frame 63, so the gain falls from about 0.998 to 0.937.
    QVERIFY(out[0] > out[126]);
    // Both channels of a frame must share one gain; smoothing per sample would make them differ.
    QCOMPARE(out[0], out[1]);

    // Reverse mode approaches 1 - position.
    qln_plugin_set_param("smoothing", 0.5);
    qln_plugin_set_param("reversed", 1);
    // 256 frames that each halve the distance to 1 - 0.2 = 0.8 leave nothing that a float could
    // show.
    for (int i = 0; i < 4; ++i) qln_plugin_crossfader_blend(a.data(), b.data(), out.data(), 64, 2, 0.2f);
    QVERIFY(std::fabs(state().smoothedPosition.load() - 0.8f) < 1e-6f);
}

// The output may be the same buffer as either input. This holds only as long as the blend reads
// both input samples before it writes the output sample at that index.
void CrossfaderCoreTest::blendInPlace() {
    // Smoothing carries over from call to call. At 0 each of the three calls starts at its target,
    // so all of them use the same gains and can be compared exactly.
    qln_plugin_set_param("smoothing", 0.0);
    qln_plugin_set_param("curve", ConstantPower);
    const std::vector<float> a0 = {0.5f, -0.25f, 1.0f, 0.125f}, b0 = {-0.5f, 0.75f, 0.0f, 1.0f};
    std::vector<float> expected(4);
    qln_plugin_crossfader_blend(a0.data(), b0.data(), expected.data(), 2, 2, 0.3f);
    std::vector<float> a = a0, b = b0;
    qln_plugin_crossfader_blend(a.data(), b0.data(), a.data(), 2, 2, 0.3f);
    QCOMPARE(a, expected);
    qln_plugin_crossfader_blend(a0.data(), b.data(), b.data(), 2, 2, 0.3f);
    QCOMPARE(b, expected);
}

void CrossfaderCoreTest::blendWritesNothingForEmptyBlocks() {
    const float a[4] = {1, 1, 1, 1}, b[4] = {1, 1, 1, 1};
    // Zero and negative counts, once for the frames and once for the channels.
    for (auto [frames, channels] : {std::pair{0, 2}, {-4, 2}, {2, 0}, {2, -1}}) {
        // Blending ones on the default curve cannot give 7, so a changed value proves a write.
        float out[4] = {7, 7, 7, 7};
        qln_plugin_crossfader_blend(a, b, out, frames, channels, 0.5f);
        for (float v : out) QCOMPARE(v, 7.0f);
    }
}

void CrossfaderCoreTest::blendNeverOutputsNan() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values that are not finite are ignored, not clamped: after plus infinity the position is
    // still 0.5 and not 1.
    for (const char* name : {"position", "curve", "reversed", "smoothing"})
        for (double v : {nan, inf, -inf}) qln_plugin_set_param(name, v);
    QCOMPARE(qln_plugin_get_param("position"), 0.5);
    QCOMPARE(qln_plugin_get_param("curve"), 1.0);
    QCOMPARE(qln_plugin_get_param("reversed"), 0.0);
    QCOMPARE(qln_plugin_get_param("smoothing"), double(0.85f));

    // A smoothed position that went bad resets to its target.
    state().smoothedPosition = std::numeric_limits<float>::quiet_NaN();
    // Smoothing computes each value from the previous one, so without a reset a single NaN would
    // stay in the state and reach each later block.
    std::vector<float> a(64, 1.0f), b(64, 1.0f), out(64);
    qln_plugin_crossfader_blend(a.data(), b.data(), out.data(), 32, 2, 0.25f);
    for (float v : out) QVERIFY(std::isfinite(v));
    QVERIFY(std::isfinite(state().smoothedPosition.load()));
}

void CrossfaderCoreTest::blendAllocatesNothing() {
    if (!qln::test::allocationCountingAvailable()) QSKIP("allocation counting is not available here");
    // The buffers are made before counting starts, so their own allocations stay out of the
    // result.
    std::vector<float> a(2048, 0.5f), b(2048, 0.25f), out(2048);
    qln::test::startCountingAllocations();
    for (int curve = 0; curve < kCurveCount; ++curve) {
        // Written straight to the state, so that the parameter setter does not run inside the
        // counted stretch.
        state().curve = curve;
        qln_plugin_crossfader_blend(a.data(), b.data(), out.data(), 1024, 2, 0.7f);
    }
    QCOMPARE(qln::test::stopCountingAllocations(), 0L);
}

void CrossfaderCoreTest::setAndGet_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("readName");
    QTest::addColumn<double>("expected");
    QTest::newRow("position") << QByteArray("position") << 0.25 << QByteArray("position") << 0.25;
    QTest::newRow("position clamped") << QByteArray("position") << 3.0 << QByteArray("position") << 1.0;
    // Halves round away from zero, so 2.5 becomes 3.
    QTest::newRow("curve rounds") << QByteArray("curve") << 2.5 << QByteArray("curve") << 3.0;
    QTest::newRow("curve -0.4 is 0") << QByteArray("curve") << -0.4 << QByteArray("curve") << 0.0;
    // Rounds to 9, one past the last curve. An invalid curve is dropped and not clamped, so the
    // default 1 stays.
    QTest::newRow("curve 8.6 ignored") << QByteArray("curve") << 8.6 << QByteArray("curve") << 1.0;
    // Rounds to -1 and is dropped, while -0.4 above rounds to a valid 0.
    QTest::newRow("curve -0.5 ignored") << QByteArray("curve") << -0.5 << QByteArray("curve") << 1.0;
    // Far outside the range of an int: the value has to be range-checked as a double before any
    // conversion.
    QTest::newRow("curve 1e30 ignored") << QByteArray("curve") << 1e30 << QByteArray("curve") << 1.0;
    QTest::newRow("reversed 0.5 on") << QByteArray("reversed") << 0.5 << QByteArray("reversed") << 1.0;
    QTest::newRow("reversed 0.49 off") << QByteArray("reversed") << 0.49 << QByteArray("reversed") << 0.0;
    // The upper limit is stored as a float, hence the cast in the expected value.
    QTest::newRow("smoothing clamped") << QByteArray("smoothing") << 2.0 << QByteArray("smoothing") << double(0.999f);
    QTest::newRow("smoothing negative") << QByteArray("smoothing") << -1.0 << QByteArray("smoothing") << 0.0;
    // Names are case-sensitive: the write to "Position" is lost and the default remains.
    QTest::newRow("names are exact") << QByteArray("Position") << 0.9 << QByteArray("position") << 0.5;
    QTest::newRow("unknown name") << QByteArray("gain") << 0.9 << QByteArray("gain") << 0.0;
    // A default-constructed QByteArray is null, which setAndGet() turns into a null pointer for
    // both calls.
    QTest::newRow("null name") << QByteArray() << 0.9 << QByteArray() << 0.0;
}

void CrossfaderCoreTest::setAndGet() {
    QFETCH(QByteArray, name);
    QFETCH(double, value);
    QFETCH(QByteArray, readName);
    QFETCH(double, expected);
    // constData() of a null QByteArray points to an empty string, so the null pointer has to be
    // passed explicitly.
    qln_plugin_set_param(name.isNull() ? nullptr : name.constData(), value);
    QCOMPARE(qln_plugin_get_param(readName.isNull() ? nullptr : readName.constData()), expected);
}

void CrossfaderCoreTest::infoAndParamInfo() {
    const PluginInfo* info = qln_plugin_info();
    QCOMPARE(info->name, "QN7 Crossfader");
    QCOMPARE(info->version, "1.0.0");
    QCOMPARE(info->type, int32_t(PluginType::Crossfader));
    QCOMPARE(info->sdkVersion, 2);
    QVERIFY(QByteArray(info->author).size() > 0);

    QCOMPARE(qln_plugin_get_param_count(), 4);
    // Four is one past the last index; both ends must answer with a null pointer.
    QVERIFY(!qln_plugin_get_param_info(4));
    QVERIFY(!qln_plugin_get_param_info(-1));
    // The order is part of the interface, since callers address parameter descriptions by index,
    // as the checks below do with 1, 2 and 3.
    const char* names[] = {"position", "curve", "reversed", "smoothing"};
    for (int i = 0; i < 4; ++i) {
        const ParamInfo* p = qln_plugin_get_param_info(i);
        QVERIFY(p);
        QCOMPARE(p->name, names[i]);
        QCOMPARE(p->unit, "");
        // The declared default is what a fresh plug-in reports.
        QCOMPARE(float(qln_plugin_get_param(p->name)), float(p->defaultValue));
    }
    // The labels are in the order of the curve numbers, from 0 for Linear to 8 for Pioneer Style.
    // Reordering them would make a list show the wrong curve.
    QCOMPARE(
        qln_plugin_get_param_info(1)->choices,
        "Linear|Constant Power|S-Curve|Exponential|Log Taper|Broadcast Blend|Transform Cut|Hard Cut|Pioneer Style");
    QCOMPARE(qln_plugin_get_param_info(2)->choices, "Off|On");
    // Same limit as the clamp in the setter. At 1 the smoothed position would never move.
    QCOMPARE(qln_plugin_get_param_info(3)->maxValue, 0.999);
}

void CrossfaderCoreTest::initWithoutContext() {
    // A marker that lets the test see whether a refused init touched the folder.
    state().configDir = "unchanged";
    QCOMPARE(qln_plugin_init(nullptr), -1);
    QCOMPARE(state().configDir, std::string("unchanged"));
    QVERIFY(logLines.isEmpty());
}

void CrossfaderCoreTest::fileHoldsFourLines() {
    const QString dir = qln::test::TestEnvironment::makeDir("four-lines");
    initIn(dir);
    // Init logs this line last, after the outcome of loading the file.
    QCOMPARE(logLines.last(), QString("4 dsp_qn7crossfader: init OK"));
    // Has more digits than the file keeps: four decimals turn it into 0.1235.
    qln_plugin_set_param("position", 0.123456);
    qln_plugin_set_param("curve", 7);
    qln_plugin_set_param("reversed", 1);
    qln_plugin_set_param("smoothing", 0.5);
    qln_plugin_shutdown();
    // The order matters here: the settings are saved before the shutdown is announced.
    QCOMPARE(logLines.mid(logLines.size() - 2),
             QStringList({"4 dsp_qn7crossfader: config saved", "4 dsp_qn7crossfader: shutdown"}));
    QFile file(dir + "/dsp_crossfader.yaml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("position: 0.1235\ncurve: 7\nreversed: true\nsmoothing: 0.5000\n"));

    // The state survives shutdown within one process, so without this the checks below could pass
    // on values left in memory.
    resetState();
    initIn(dir);
    QVERIFY(logLines.contains("4 dsp_qn7crossfader: config loaded"));
    QCOMPARE(qln_plugin_get_param("position"), double(0.1235f));
    QCOMPARE(qln_plugin_get_param("curve"), 7.0);
    QCOMPARE(qln_plugin_get_param("reversed"), 1.0);
    // Loading also moves the smoothed position, so the first block starts at the loaded place and
    // does not glide there from the centre.
    QCOMPARE(state().smoothedPosition.load(), 0.1235f);
}

void CrossfaderCoreTest::fileRoundTripUnderCommaLocale() {
    const char* old = std::setlocale(LC_ALL, nullptr);
    // Copied because the string returned by setlocale may be overwritten by the next call to it.
    const QByteArray saved = old ? QByteArray(old) : QByteArray("C");
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) QSKIP("the de_DE.UTF-8 locale is not installed");
    // atof follows the locale and QByteArray::number does not, so "0.5" appears only if the comma
    // was understood.
    QCOMPARE(QByteArray::number(std::atof("0,5")), QByteArray("0.5"));  // the locale is in force

    const QString dir = qln::test::TestEnvironment::makeDir("comma-locale");
    initIn(dir);
    qln_plugin_set_param("position", 0.75);
    qln_plugin_set_param("smoothing", 0.25);
    qln_plugin_shutdown();
    resetState();
    initIn(dir);
    // Restored before the file checks, since a failing one returns at once and would leave the
    // comma locale to the tests that follow.
    std::setlocale(LC_ALL, saved.constData());

    QFile file(dir + "/dsp_crossfader.yaml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("position: 0.7500\n"));
    // 0.75 and 0.25 are exact as floats, so no cast is needed here.
    QCOMPARE(qln_plugin_get_param("position"), 0.75);
    QCOMPARE(qln_plugin_get_param("smoothing"), 0.25);
}

// Each row is the text of a settings file and the four values expected after loading it; what the
// text does not set validly stays at its default. In the "nested map" row the pairs come out as
// outer with position and 0.9 with curve, and 3 is left over, so nothing changes.
void CrossfaderCoreTest::loading_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("position");
    QTest::addColumn<int>("curve");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<double>("smoothing");
    // The defaults are 0.5, 1, false, 0.85.
    QTest::newRow("as written") << QByteArray("position: 0.2500\ncurve: 4\nreversed: true\nsmoothing: 0.1000\n") << 0.25
                                << 4 << true << 0.1;
    // Position and smoothing are clamped, the unknown curve is dropped, and "yes" does not count
    // as true.
    QTest::newRow("out of range") << QByteArray("position: 7\ncurve: 12\nreversed: yes\nsmoothing: 2\n") << 1.0 << 1
                                  << false << 0.999;
    QTest::newRow("reversed is exact") << QByteArray("reversed: True\n") << 0.5 << 1 << false << 0.85;
    // Numbers are read as far as they go, and text without one gives 0. The curve is cut to 2
    // here, whereas the parameter setter would round 2.9 to 3.
    QTest::newRow("leading numbers") << QByteArray("position: ' 0.3abc'\ncurve: '+2.9'\nsmoothing: x\n") << 0.3 << 2
                                     << false << 0.0;
    // Reading stops at the comma, which leaves 0 in both cases.
    QTest::newRow("comma decimals") << QByteArray("position: 0,5\nsmoothing: 0,9\n") << 0.0 << 1 << false << 0.0;
    QTest::newRow("not finite") << QByteArray("position: nan\ncurve: nan\nsmoothing: inf\n") << 0.5 << 1 << false
                                << 0.85;
    // Numbers too large for their type count as invalid and leave the defaults, in contrast to a
    // plain 7, which is clamped.
    QTest::newRow("overflow") << QByteArray("position: 1e999\ncurve: 99999999999\nsmoothing: -1e999\n") << 0.5 << 1
                              << false << 0.85;
    // An empty file is still a loaded one: loading() expects the "config loaded" line for this row
    // too.
    QTest::newRow("empty") << QByteArray() << 0.5 << 1 << false << 0.85;
    QTest::newRow("document markers") << QByteArray("---\nposition: 0.1\ncurve: 2\n...\n") << 0.1 << 2 << false << 0.85;
    QTest::newRow("flow mapping") << QByteArray("{position: 0.6, reversed: true}") << 0.6 << 1 << true << 0.85;
    // Scalars simply alternate between key and value, whatever the nesting.
    QTest::newRow("nested map") << QByteArray("outer:\n  position: 0.9\ncurve: 3\n") << 0.5 << 1 << false << 0.85;
    // Values are applied in file order, so the last one wins.
    QTest::newRow("repeated keys") << QByteArray("position: 0.1\nposition: 0.2\n") << 0.2 << 1 << false << 0.85;
    // The two scalars would form a valid pair, but they count only once a mapping has begun.
    QTest::newRow("scalar before mapping") << QByteArray("- position\n- 0.1\n") << 0.5 << 1 << false << 0.85;
    QTest::newRow("malformed keeps what came before")
        << QByteArray("position: 0.3\n\"unterminated\nsmoothing: 0.1\n") << 0.3 << 1 << false << 0.85;
    // The explicit length is needed because the data begins with a zero byte, where a length-less
    // constructor would stop.
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe\x01position: 0.1\n\x80\x81", 20) << 0.5 << 1 << false
                                    << 0.85;
    // A number of about a million digits must neither break the loader nor undo the position read
    // before it.
    QTest::newRow("one megabyte scalar") << QByteArray("position: 0.4\ncurve: ") + QByteArray(1 << 20, '7') + "\n"
                                         << 0.4 << 1 << false << 0.85;
}

void CrossfaderCoreTest::loading() {
    QFETCH(QByteArray, text);
    QFETCH(double, position);
    QFETCH(int, curve);
    QFETCH(bool, reversed);
    QFETCH(double, smoothing);
    // One folder per row, named after its tag, so no row finds the file of another.
    const QString dir = qln::test::TestEnvironment::makeDir(QString("load-%1").arg(QTest::currentDataTag()));
    QFile file(dir + "/dsp_crossfader.yaml");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    initIn(dir);
    QVERIFY(logLines.contains("4 dsp_qn7crossfader: config loaded"));
    // Passing the expected value through float gives it the same rounding as the stored one.
    QCOMPARE(qln_plugin_get_param("position"), double(float(position)));
    QCOMPARE(qln_plugin_get_param("curve"), double(curve));
    QCOMPARE(qln_plugin_get_param("reversed"), reversed ? 1.0 : 0.0);
    QCOMPARE(qln_plugin_get_param("smoothing"), double(float(smoothing)));
}

void CrossfaderCoreTest::missingFileKeepsDefaults() {
    // A missing file, and a folder standing where the file should be.
    const QString dir = qln::test::TestEnvironment::makeDir("no-file");
    initIn(dir);
    QVERIFY(logLines.contains("4 dsp_qn7crossfader: no config file, using defaults"));
    QVERIFY(QDir(dir).mkdir("dsp_crossfader.yaml"));
    // Without this the line from the first init would satisfy the second check.
    logLines.clear();
    initIn(dir);
    QVERIFY(logLines.contains("4 dsp_qn7crossfader: no config file, using defaults"));
    QCOMPARE(qln_plugin_get_param("position"), 0.5);
    QCOMPARE(qln_plugin_get_param("curve"), 1.0);
    // Nor can it be written there.
    qln_plugin_shutdown();
    QVERIFY(logLines.contains("3 dsp_qn7crossfader: could not write config"));
    // The failed save must not have replaced or removed the folder.
    QVERIFY(QFileInfo(dir + "/dsp_crossfader.yaml").isDir());

    // Without a plug-in folder the file is looked for in the working folder.
    HostContext host{44100, 2, 1024, 0, "1.0", nullptr, recordLog};
    QCOMPARE(qln_plugin_init(&host), 0);
    // A null folder pointer falls back to ".", so the path is relative to the working folder.
    QCOMPARE(CrossfaderConfig::configFilePath(), QString("./dsp_crossfader.yaml"));
}

void CrossfaderCoreTest::unwritableFileKeepsOldOne() {
    // The folder cannot take the temporary file: the old file stays whole.
    const QString dir = qln::test::TestEnvironment::makeDir("read-only");
    const QByteArray old("position: 0.2500\ncurve: 2\nreversed: false\nsmoothing: 0.8500\n");
    {
        // The inner scope closes the file, which flushes it before init reads it.
        QFile file(dir + "/dsp_crossfader.yaml");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    initIn(dir);
    // Differs from the 0.2500 in the file, so a save that did go through would show in the final
    // comparison.
    qln_plugin_set_param("position", 0.9);
    // Without write permission no new file can be created in the folder; the execute bit stays so
    // that the files inside can still be reached.
    QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
    if (QFileInfo(dir).isWritable()) QSKIP("running with rights that ignore folder permissions");
    qln_plugin_shutdown();
    // Given back before the checks, so that a failing one does not leave a folder that cannot be
    // cleaned up.
    QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(logLines.contains("3 dsp_qn7crossfader: could not write config"));
    QVERIFY(!logLines.contains("4 dsp_qn7crossfader: config saved"));
    QFile file(dir + "/dsp_crossfader.yaml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), old);
}

QLN_TEST_MAIN(CrossfaderCoreTest)
#include "CrossfaderCoreTest.moc"
