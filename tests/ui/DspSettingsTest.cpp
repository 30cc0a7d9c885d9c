// The "dsp/..." settings rows: every key written in order, in one
// transaction, with a point whatever the locale; read back into equal
// stages; and a table of bad rows, each loading a safe value with a
// "[DspChain]" line that names it.
#include <QtTest>

#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "DspTestSupport.h"
#include "audio/DspChain.h"
#include "library/MediaLibrary.h"
#include "support/SettingsRows.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "ui/DspSettings.h"

using namespace qln;
using namespace qln::test;
using qln::test::dsp::noise;

namespace {

// The keys in the order they are stored.
QStringList expectedKeys() {
    // The whole list is compared, so a change of order fails as surely as a missing key. It holds
    // 51 keys for the 10-band, 32 for the 31-band, 10 for the AGC and 4 for the last stage, 97 in
    // all.
    QStringList keys{"dsp/eq10/enabled"};
    for (int i = 0; i < 10; ++i) {
        for (const char* f : {"gain_db", "freq_hz", "q", "type", "enabled"})
            keys << QString("dsp/eq10/band%1/%2").arg(i).arg(f);
    }
    keys << "dsp/eq31/enabled";
    for (int i = 0; i < 31; ++i) keys << QString("dsp/eq31/band%1/gain_db").arg(i);
    keys << "dsp/agc/enabled"
         << "dsp/agc/input_gain_db"
         << "dsp/agc/gate_threshold_db"
         << "dsp/agc/threshold_db"
         << "dsp/agc/ratio"
         << "dsp/agc/attack_ms"
         << "dsp/agc/release_ms"
         << "dsp/agc/knee_db"
         << "dsp/agc/makeup_gain_db"
         << "dsp/agc/limiter_db";
    keys << "dsp/sonic/enabled"
         << "dsp/sonic/lo_contour"
         << "dsp/sonic/process"
         << "dsp/sonic/output_gain";
    return keys;
}

// Moves the stored values away from their defaults, so that a row lost in saving or loading shows
// up as a difference. The band types are left alone, and the 31-band is set but not switched on.
void setUnusualValues(DspChain& chain) {
    Eq10Params p = chain.eq10().params();
    p.enabled = true;
    for (int i = 0; i < 10; ++i) {
        // Runs from -4.5 to +4.5 in whole steps and so never hits 0, the default gain.
        p.bands[size_t(i)].gain_db = float(i) - 4.5f;
        p.bands[size_t(i)].freq_hz = p.bands[size_t(i)].freq_hz * 1.1f;
        // In a band of type 1 this field is a Q and may go above 1. In a shelf it is a slope with
        // 1 as its upper limit, so 2.25 there would come back changed after loading.
        p.bands[size_t(i)].q = p.bands[size_t(i)].type == 1 ? 2.25f : 0.5f;
        p.bands[size_t(i)].enabled = i != 6;
    }
    chain.eq10().apply(p);
    // With the link off the two channels can hold different gains, which the right gain of band 12
    // below needs.
    chain.eq31().setLink(false);
    // Gains repeat every seven bands, from -3.25 to 2.75, and are never 0. Band 12 gets 12 % 7 =
    // 5, so 5 - 3.25 = 1.75.
    for (int i = 0; i < 31; ++i) chain.eq31().setChannelGain(0, i, float(i % 7) - 3.25f);
    chain.eq31().setChannelGain(1, 12, 9.0f);  // right differs: not stored
    AgcConfig a;
    a.enabled = true;
    a.inputGainDb = 3.5f;
    a.gateThresholdDb = -70;
    a.thresholdDb = -20.25f;
    a.ratio = 6;
    a.attackMs = 4.5f;
    a.releaseMs = 350;
    a.kneeDb = 3;
    a.makeupGainDb = 2.5f;
    a.limiterDb = -0.5f;
    chain.agc().setConfig(a);
    chain.sonic().configure({7.5f, 2.5f, -1.5f, true}, chain.sampleRate());
}

// A chain with the default configuration applied, the starting point that the tests compare loaded
// values with. Its sample rate also sets the highest band frequency that loading accepts.
std::unique_ptr<DspChain> freshChain() {
    auto chain = std::make_unique<DspChain>();
    chain->applyConfig(DspConfig{});
    return chain;
}

// What a loaded row ended up as in the chain, by its key.
double loaded(const DspChain& chain, const QString& key) {
    // A stage switch such as "dsp/eq10/enabled" has three parts and a band row such as
    // "dsp/eq10/band3/q" has four; the number of parts tells them apart below.
    const QStringList parts = key.split('/');
    const QString stage = parts.value(1), last = parts.last();
    if (stage == "eq10") {
        if (parts.size() == 3) return chain.eq10().enabled();
        // mid(4) drops the word "band" and leaves the index, so "band3" gives 3.
        const EqBand& b = chain.eq10().bands()[size_t(parts[2].mid(4).toInt())];
        if (last == "gain_db") return b.gain_db;
        if (last == "freq_hz") return b.freq_hz;
        if (last == "q") return b.q;
        if (last == "type") return b.type;
        return b.enabled;
    }
    if (stage == "eq31") {
        if (parts.size() == 3) return chain.eq31().enabled();
        const int band = parts[2].mid(4).toInt();
        // A stored gain has to reach both channels. If they differ, NAN is returned, which equals
        // none of the expected values, so the comparison fails.
        if (chain.eq31().gain(0, band) != chain.eq31().gain(1, band)) return NAN;
        return chain.eq31().gain(0, band);
    }
    if (stage == "agc") {
        const AgcConfig& c = chain.agc().config();
        const QHash<QString, float> v = {
            {"input_gain_db", c.inputGainDb},
            {"gate_threshold_db", c.gateThresholdDb},
            {"threshold_db", c.thresholdDb},
            {"ratio", c.ratio},
            {"attack_ms", c.attackMs},
            {"release_ms", c.releaseMs},
            {"knee_db", c.kneeDb},
            {"makeup_gain_db", c.makeupGainDb},
            {"limiter_db", c.limiterDb},
            {"enabled", c.enabled ? 1.0f : 0.0f},
        };
        // A key missing from the table gives NAN and so fails the comparison, where a default of 0
        // could pass by chance.
        return v.value(last, NAN);
    }
    // What is left is taken to be the "sonic" stage, and a name not matched below is read as its
    // switch. A new stage needs its own branch above this line.
    const SonicConfig& s = chain.sonic().config();
    if (last == "lo_contour") return s.loContour;
    if (last == "process") return s.process;
    if (last == "output_gain") return s.outputGain;
    return s.enabled;
}

}  // namespace

// Each test opens its own library and builds its own chains. Rows are written by
// DspSettings::save() or straight through setSetting(), then read back by DspSettings::load() into
// a fresh chain.
class DspSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void savesEveryRowInOrderInOneTransaction();
    void loadGivesBackTheSameChain();
    void missingRowsLeaveTheDefaults();
    void readsDecimalCommaAndPoint();
    void badRowsLoadSafeValues_data();
    void badRowsLoadSafeValues();

private:
    std::unique_ptr<MediaLibrary> openLibrary(const QString& name);
};

// Opens a library in a directory made for the given name and returns null when that fails, which
// the callers check. The test of bad rows comes here with the same name for each row and needs an
// empty library every time: a row left over would add a second log line.
std::unique_ptr<MediaLibrary> DspSettingsTest::openLibrary(const QString& name) {
    const QString dir = TestEnvironment::makeDir(name);
    auto lib = std::make_unique<MediaLibrary>((dir + "/library.db").toStdString());
    if (!lib->open()) return nullptr;
    return lib;
}

void DspSettingsTest::savesEveryRowInOrderInOneTransaction() {
    // A locale with a decimal comma, where the machine has one.
    const std::string oldLocale = std::setlocale(LC_NUMERIC, nullptr);
    // Where this locale is not installed, setlocale() changes nothing and the test runs on in the
    // current one. The old name was copied into a string first because a later call may overwrite
    // the buffer it came from.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    auto lib = openLibrary("save");
    QVERIFY(lib);
    auto chain = freshChain();
    setUnusualValues(*chain);
    // Read after the library was opened, so the commits of its own setup are not counted. Writing
    // the 97 rows without a transaction around them would raise the count by 97.
    const int commitsBefore = walCommits(lib->path());
    DspSettings::save(*lib, *chain);
    QCOMPARE(walCommits(lib->path()) - commitsBefore, 1);
    // The locale belongs to the whole process, so it is put back as soon as the save is done.
    std::setlocale(LC_NUMERIC, oldLocale.c_str());

    const QList<QPair<QString, QString>> rows = settingRows(lib->path(), "dsp/%");
    QStringList keys;
    for (const auto& r : rows) keys << r.first;
    QCOMPARE(keys, expectedKeys());
    // The list kept the order for the check above; the hash is for looking up single values by
    // key.
    const QHash<QString, QString> values(rows.begin(), rows.end());
    QCOMPARE(values["dsp/eq10/enabled"], QString("1"));
    QCOMPARE(values["dsp/eq10/band0/gain_db"], QString("-4.500000"));
    // The first band's default of 80 Hz times 1.1. Numbers are stored with six decimals, switches
    // and types as whole numbers.
    QCOMPARE(values["dsp/eq10/band0/freq_hz"], QString("88.000000"));
    QCOMPARE(values["dsp/eq10/band0/type"], QString("0"));
    QCOMPARE(values["dsp/eq10/band6/enabled"], QString("0"));
    // setUnusualValues() switched on the 10-band, and only one of the two equalizers is on at a
    // time.
    QCOMPARE(values["dsp/eq31/enabled"], QString("0"));
    QCOMPARE(values["dsp/eq31/band12/gain_db"], QString("1.750000"));  // the left gain
    QCOMPARE(values["dsp/agc/threshold_db"], QString("-20.250000"));
    QCOMPARE(values["dsp/agc/release_ms"], QString("350.000000"));
    QCOMPARE(values["dsp/sonic/output_gain"], QString("-1.500000"));
    for (const auto& r : rows) QVERIFY2(!r.second.contains(','), qPrintable(r.first));
}

void DspSettingsTest::loadGivesBackTheSameChain() {
    auto lib = openLibrary("roundtrip");
    QVERIFY(lib);
    auto saved = freshChain();
    setUnusualValues(*saved);
    saved->eq31().setEnabled(true);  // takes over from the 10-band
    DspSettings::save(*lib, *saved);

    auto loadedChain = freshChain();
    // Has to exist before load() runs, or the lines written by it would be missed.
    StderrCapture err;
    DspSettings::load(*lib, *loadedChain);
    // Values inside their ranges are loaded without a message, even when none of them is a
    // default.
    QVERIFY(!err.text().contains("[DspChain]"));
    QCOMPARE(loadedChain->eq10().enabled(), false);
    QCOMPARE(loadedChain->eq31().enabled(), true);
    QCOMPARE(loadedChain->eqMode(), 1);
    // Exact equality is possible because six decimals are enough for these numbers. Halves and
    // quarters are written exactly, and at 88 Hz neighbouring floats lie about 0.0000076 apart, so
    // the text leads back to the same one.
    for (int i = 0; i < 10; ++i) QVERIFY(loadedChain->eq10().bands()[size_t(i)] == saved->eq10().bands()[size_t(i)]);
    for (int i = 0; i < 31; ++i) {
        QCOMPARE(loadedChain->eq31().gain(0, i), saved->eq31().gain(0, i));
        QCOMPARE(loadedChain->eq31().gain(1, i), saved->eq31().gain(0, i));  // both channels get the left gain
    }
    const AgcConfig &a = saved->agc().config(), &b = loadedChain->agc().config();
    // Compares the bytes in front of the switch, so the switch has to stay the last field: one
    // placed after it would go unchecked. The switch is compared by itself, which keeps padding
    // behind it out of the comparison.
    QVERIFY(std::memcmp(&a, &b, offsetof(AgcConfig, enabled)) == 0 && a.enabled == b.enabled);
    QCOMPARE(loadedChain->sonic().config().loContour, 7.5f);
    QCOMPARE(loadedChain->sonic().config().process, 2.5f);
    QCOMPARE(loadedChain->sonic().config().outputGain, -1.5f);
    QVERIFY(loadedChain->sonic().config().enabled);

    // The 10-band alone: same sound from both chains.
    saved->eq10().setEnabled(true);
    // Switching on the 10-band takes over from the 31-band again, in both chains alike.
    loadedChain->eq10().setEnabled(true);
    // Both chains get the same samples. 8192 floats are 4096 stereo frames, and process() takes
    // the number of frames. Neither chain has processed audio before, so their filters start from
    // the same state.
    std::vector<float> x = noise(8192, 5), y = x;
    saved->process(x.data(), 4096);
    loadedChain->process(y.data(), 4096);
    QVERIFY(std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0);
}

void DspSettingsTest::missingRowsLeaveTheDefaults() {
    auto lib = openLibrary("missing");
    QVERIFY(lib);
    auto chain = freshChain();
    StderrCapture err;
    DspSettings::load(*lib, *chain);
    // A missing row is the normal case for a new library and is not reported, unlike a row whose
    // text is bad.
    QVERIFY(!err.text().contains("[DspChain]"));
    for (int i = 0; i < 10; ++i) QVERIFY(chain->eq10().bands()[size_t(i)] == ParametricEq::defaultBands()[size_t(i)]);
    std::vector<float> x = noise(4096, 5);
    const std::vector<float> before = x;
    chain->process(x.data(), 2048);
    // With default settings the chain hands the samples through bit for bit.
    QVERIFY(std::memcmp(x.data(), before.data(), x.size() * sizeof(float)) == 0);
}

// A library may hold rows written with a decimal comma, so both forms have to be read, whatever
// the current locale.
void DspSettingsTest::readsDecimalCommaAndPoint() {
    auto lib = openLibrary("comma");
    QVERIFY(lib);
    lib->setSetting("dsp/agc/threshold_db", "-20,500000");
    lib->setSetting("dsp/agc/ratio", "2.5");
    // Spaces around the number and a plus sign are accepted. The value is checked on the right
    // channel below, as one stored gain serves both.
    lib->setSetting("dsp/eq31/band3/gain_db", " +4,25 ");
    auto chain = freshChain();
    DspSettings::load(*lib, *chain);
    QCOMPARE(chain->agc().config().thresholdDb, -20.5f);
    QCOMPARE(chain->agc().config().ratio, 2.5f);
    QCOMPARE(chain->eq31().gain(1, 3), 4.25f);
}

// Each row names a key, its bad text, the value that must result and the reason logged. Text that
// is not a finite number gives the default, so a ratio of "abc" becomes 4. A number beyond a limit
// is moved to that limit, so a gain of 99 becomes 48.
void DspSettingsTest::badRowsLoadSafeValues_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("want");
    QTest::addColumn<QString>("why");
    const QString nan = "not a number", range = "out of range";
    QTest::newRow("eq10 switch, garbage") << "dsp/eq10/enabled"
                                          << "abc" << 0.0 << nan;
    QTest::newRow("eq10 gain, garbage") << "dsp/eq10/band3/gain_db"
                                        << "loud" << 0.0 << nan;
    QTest::newRow("eq10 gain, empty") << "dsp/eq10/band3/gain_db"
                                      << "" << 0.0 << nan;
    QTest::newRow("eq10 gain, NaN") << "dsp/eq10/band3/gain_db"
                                    << "nan" << 0.0 << nan;
    // Infinity is treated as no number at all: it gives the default of 0, not the upper limit of
    // 48.
    QTest::newRow("eq10 gain, infinite") << "dsp/eq10/band3/gain_db"
                                         << "inf" << 0.0 << nan;
    QTest::newRow("eq10 gain, +99 dB") << "dsp/eq10/band3/gain_db"
                                       << "99" << 48.0 << range;
    QTest::newRow("eq10 frequency, -infinite") << "dsp/eq10/band3/freq_hz"
                                               << "-infinity" << 800.0 << nan;
    // The limit is worked out in float and then widened, just like the value loaded() returns, so
    // rounding does not set them apart. It comes to about 21609 Hz.
    QTest::newRow("eq10 frequency, above Nyquist") << "dsp/eq10/band3/freq_hz"
                                                   << "30000" << double(0.49f * 44100) << range;
    QTest::newRow("eq10 frequency, 0 Hz") << "dsp/eq10/band3/freq_hz"
                                          << "0" << 10.0 << range;
    QTest::newRow("eq10 Q 0") << "dsp/eq10/band3/q"
                              << "0.000000" << double(ParametricEq::kMinQ) << range;
    QTest::newRow("eq10 Q, garbage") << "dsp/eq10/band3/q"
                                     << "wide" << 1.0 << nan;
    // Bands 0 and 9 are shelves, so their value is held between kMinSlope and 1, while band 3
    // above has kMinQ as its lower limit.
    QTest::newRow("eq10 shelf slope 0") << "dsp/eq10/band0/q"
                                        << "0" << double(ParametricEq::kMinSlope) << range;
    QTest::newRow("eq10 shelf slope 5") << "dsp/eq10/band9/q"
                                        << "5" << 1.0 << range;
    // Reported as out of range, yet the band ends up with type 1, the same as for text that is no
    // number.
    QTest::newRow("eq10 type 7") << "dsp/eq10/band3/type"
                                 << "7" << 1.0 << range;
    QTest::newRow("eq10 type, garbage") << "dsp/eq10/band3/type"
                                        << "peak" << 1.0 << nan;
    // Switches are read as numbers, so words are rejected. The default of a band's switch is on,
    // unlike that of the stages.
    QTest::newRow("eq10 band switch, garbage") << "dsp/eq10/band3/enabled"
                                               << "yes" << 1.0 << nan;
    QTest::newRow("eq31 gain +20 dB") << "dsp/eq31/band4/gain_db"
                                      << "20.000000" << 15.0 << range;
    QTest::newRow("eq31 gain, NaN") << "dsp/eq31/band4/gain_db"
                                    << "NaN" << 0.0 << nan;
    QTest::newRow("eq31 switch, empty") << "dsp/eq31/enabled"
                                        << "" << 0.0 << nan;
    QTest::newRow("agc switch, garbage") << "dsp/agc/enabled"
                                         << "?" << 0.0 << nan;
    QTest::newRow("agc ratio, garbage") << "dsp/agc/ratio"
                                        << "abc" << 4.0 << nan;
    QTest::newRow("agc ratio 0") << "dsp/agc/ratio"
                                 << "0.000000" << 1.0 << range;
    // Ratios below 1 end at 1, negative ones included.
    QTest::newRow("agc ratio negative") << "dsp/agc/ratio"
                                        << "-5" << 1.0 << range;
    QTest::newRow("agc attack negative") << "dsp/agc/attack_ms"
                                         << "-1" << 0.0 << range;
    // The text has the form of a number but is too large for a double, so it counts as not a
    // number and gives the default of 200, not a limit.
    QTest::newRow("agc release beyond double") << "dsp/agc/release_ms"
                                               << "1e400" << 200.0 << nan;
    QTest::newRow("agc knee, empty") << "dsp/agc/knee_db"
                                     << "" << 6.0 << nan;
    QTest::newRow("agc limiter above full scale") << "dsp/agc/limiter_db"
                                                  << "3" << 0.0 << range;
    QTest::newRow("agc makeup, infinite") << "dsp/agc/makeup_gain_db"
                                          << "inf" << 0.0 << nan;
    QTest::newRow("agc threshold -100") << "dsp/agc/threshold_db"
                                        << "-100" << -60.0 << range;
    QTest::newRow("agc gate, NaN") << "dsp/agc/gate_threshold_db"
                                   << "nan" << -60.0 << nan;
    QTest::newRow("agc input gain +50") << "dsp/agc/input_gain_db"
                                        << "50" << 24.0 << range;
    QTest::newRow("sonic switch, garbage") << "dsp/sonic/enabled"
                                           << "on" << 0.0 << nan;
    QTest::newRow("sonic lo contour 12") << "dsp/sonic/lo_contour"
                                         << "12" << 10.0 << range;
    QTest::newRow("sonic process, garbage") << "dsp/sonic/process"
                                            << "max" << 5.0 << nan;
    QTest::newRow("sonic output +9 dB") << "dsp/sonic/output_gain"
                                        << "9" << 6.0 << range;
}

void DspSettingsTest::badRowsLoadSafeValues() {
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(double, want);
    QFETCH(QString, why);
    auto lib = openLibrary("bad");
    QVERIFY(lib);
    // The only row in the library. All other keys are missing, which is not reported, so the
    // single log line expected below must belong to this one.
    lib->setSetting(key.toStdString(), text.toStdString());
    auto chain = freshChain();
    StderrCapture err;
    DspSettings::load(*lib, *chain);
    // Taken before the stages are switched on and run, so that the log holds only what load()
    // wrote.
    const QString log = err.text();
    QCOMPARE(loaded(*chain, key), want);
    const QStringList lines = log.split('\n').filter("[DspChain]");
    QCOMPARE(lines.size(), 1);
    // The line has to carry the full key in quotes and the reason, so that a user can find the row
    // at fault.
    QVERIFY2(lines[0].contains("\"" + key + "\"") && lines[0].contains(why), qPrintable(lines[0]));

    // Every stage on with what was loaded: the audio stays finite.
    chain->eq10().setEnabled(true);
    // Works on a copy of the loaded configuration and changes only the switch, so the value under
    // test stays in place.
    SonicConfig s = chain->sonic().config();
    s.enabled = true;
    chain->sonic().configure(s, chain->sampleRate());
    chain->agc().setEnabled(true);
    // The first round runs with the 10-band. The 31-band is switched on at its end and takes over,
    // so the second round covers that one. The other two stages are on in both.
    for (int round = 0; round < 2; ++round) {
        std::vector<float> x = noise(16384, 5);
        chain->process(x.data(), x.size() / 2);
        // One NaN inside a filter would stay in its state and spoil all later samples, so each
        // sample of the 8192 frames is checked.
        for (float v : x) QVERIFY(std::isfinite(v));
        chain->eq31().setEnabled(true);
    }
}

QLN_TEST_MAIN(DspSettingsTest)
#include "DspSettingsTest.moc"
