// The host's side of the plug-in interface: the context record, the log
// callback, the presence test by type and the loader layer.

#include <QDir>
#include <QFileInfo>

#include "PluginFixtures.h"
#include "platform/AppVersion.h"
#include "platform/DynamicLibrary.h"
#include "plugins/PluginEntry.h"
#include "plugins/PluginHostContext.h"
#include "support/StderrCapture.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

// The functions ending in _data fill tables, and QtTest runs the function of the same name once
// for each row.
class PluginInterfaceTest : public QObject {
    Q_OBJECT

private slots:
    void contextRecordHoldsWhatPluginsAreGiven();
    void hostLogNamesLevels_data();
    void hostLogNamesLevels();
    void presenceTestByType_data();
    void presenceTestByType();
    void loaderLayerOpensLooksUpAndReportsErrors();
};

void PluginInterfaceTest::contextRecordHoldsWhatPluginsAreGiven() {
    // The folder must be gone before the context is built, or the later check that it gets created
    // would prove nothing.
    QDir(TestEnvironment::appDir() + "/Plugins").removeRecursively();
    PluginHostContext context;
    const HostContext* host = context.context();
    // The record handed to plug-ins starts at the very address of the PluginHostContext object.
    QCOMPARE(static_cast<const void*>(host), static_cast<const void*>(&context));
    QCOMPARE(host->sampleRate, 44100);
    QCOMPARE(host->channels, 2);
    QCOMPARE(host->blockSize, 1024);
    QCOMPARE(host->reserved, 0);
    QCOMPARE(QByteArray(host->hostVersion), QByteArray(kAppVersion));
    // Pins the literal text next to the constant, so a change of kAppVersion has to be made here
    // as well.
    QCOMPARE(QByteArray(host->hostVersion), QByteArray("1.1.7-beta"));
    const QString pluginDir = QDir::fromNativeSeparators(TestEnvironment::appDir()) + "/Plugins";
    QCOMPARE(QString::fromUtf8(host->pluginDir), pluginDir);
    QVERIFY2(QFileInfo(pluginDir).isDir(), "the plug-in folder is created when missing");
    QVERIFY(host->log == &hostLog);

    // The setters write into the record itself: the pointer fetched before them sees 48000 and 1
    // without asking for the context again.
    context.setSampleRate(48000);
    context.setChannels(1);
    QCOMPARE(host->sampleRate, 48000);
    QCOMPARE(host->channels, 1);
}

// Levels 1 to 5 have a tag of their own. Whatever lies outside, be it 0, 6, 9 or -1, is written as
// INFO rather than dropped.
void PluginInterfaceTest::hostLogNamesLevels_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("line");
    QTest::newRow("0 unknown") << 0 << QByteArray("zero") << "[PLUGIN/INFO] zero\n";
    QTest::newRow("1") << 1 << QByteArray("down") << "[PLUGIN/CRIT] down\n";
    QTest::newRow("2") << 2 << QByteArray("bad") << "[PLUGIN/ERR] bad\n";
    QTest::newRow("3") << 3 << QByteArray("hmm") << "[PLUGIN/WARN] hmm\n";
    QTest::newRow("4") << 4 << QByteArray("fine") << "[PLUGIN/INFO] fine\n";
    QTest::newRow("5") << 5 << QByteArray("detail") << "[PLUGIN/DBG] detail\n";
    QTest::newRow("6 unknown") << 6 << QByteArray("six") << "[PLUGIN/INFO] six\n";
    QTest::newRow("9 unknown") << 9 << QByteArray("nine") << "[PLUGIN/INFO] nine\n";
    QTest::newRow("negative") << -1 << QByteArray("neg") << "[PLUGIN/INFO] neg\n";
    QTest::newRow("utf-8 kept") << 4 << QByteArray("Grüße — ok") << "[PLUGIN/INFO] Grüße — ok\n";
    // A default-built QByteArray is null, which hostLogNamesLevels turns into a null pointer; the
    // line then reads "(null)" and keeps the tag of its level.
    QTest::newRow("null message") << 2 << QByteArray() << "[PLUGIN/ERR] (null)\n";
}

void PluginInterfaceTest::hostLogNamesLevels() {
    QFETCH(int, level);
    QFETCH(QByteArray, message);
    QFETCH(QString, line);
    // Has to exist before the call, since it collects what is written to stderr from here on.
    StderrCapture capture;
    // constData() of a null QByteArray points to an empty string, so the null pointer has to be
    // passed explicitly.
    hostLog(level, message.isNull() ? nullptr : message.constData());
    QCOMPARE(capture.text(), line);
}

// Types 1, 2 and 4 need entry points beyond info, init and shutdown; the other types listed here
// get by with those three.
void PluginInterfaceTest::presenceTestByType_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<int>>("found");
    QTest::addColumn<bool>("accepted");
    const QList<int> base{EpInfo, EpInit, EpShutdown};
    const QList<int> input{EpInputCanDecode, EpInputOpen, EpInputRead, EpInputClose};
    QTest::newRow("general, base") << 0 << base << true;
    QTest::newRow("general, no info") << 0 << QList<int>{EpInit, EpShutdown} << false;
    QTest::newRow("general, no init") << 0 << QList<int>{EpInfo, EpShutdown} << false;
    QTest::newRow("general, no shutdown") << 0 << QList<int>{EpInfo, EpInit} << false;
    QTest::newRow("dsp, base") << 1 << base << false;
    QTest::newRow("dsp, process") << 1 << (base + QList<int>{EpDspProcess}) << true;
    // mid(0, 3) leaves out EpInputClose: an input plug-in with three of its four functions is
    // refused like one with none.
    QTest::newRow("input, three of four") << 2 << (base + input.mid(0, 3)) << false;
    QTest::newRow("input, four") << 2 << (base + input) << true;
    // A visualization may lack its push function, unlike a dsp plug-in without process.
    QTest::newRow("visualization without push") << 3 << base << true;
    QTest::newRow("crossfader, no blend") << 4 << base << false;
    QTest::newRow("crossfader, blend") << 4 << (base + QList<int>{EpCrossfaderBlend}) << true;
    // The function of the type does not make up for the missing base three.
    QTest::newRow("crossfader, only blend") << 4 << QList<int>{EpCrossfaderBlend} << false;
    QTest::newRow("type 7, base") << 7 << base << true;
    QTest::newRow("type -1, base") << -1 << base << true;
}

void PluginInterfaceTest::presenceTestByType() {
    QFETCH(int, type);
    QFETCH(QList<int>, found);
    QFETCH(bool, accepted);
    // The braces set every slot to null, which stands for an entry point that was not found.
    std::array<void*, EpCount> points{};
    // Only presence is tested and nothing is called through the table, so one non-null address
    // serves for all found points.
    static int marker;
    for (int which : found) points[which] = &marker;
    QCOMPARE(PluginEntry::hasRequiredEntryPoints(type, points), accepted);
}

void PluginInterfaceTest::loaderLayerOpensLooksUpAndReportsErrors() {
    QVERIFY(!DynamicLibrary::open(nullptr));
    QVERIFY(!DynamicLibrary::open(""));
    const QString missing = TestEnvironment::root() + "/no-such-library.so";
    QVERIFY(!DynamicLibrary::open(missing.toUtf8().constData()));
    const QByteArray error = DynamicLibrary::lastErrorText();
    QVERIFY2(error.contains("no-such-library.so"), error.constData());
    // The text stays below 256 bytes even though it carries the path of the library.
    QVERIFY(error.size() < 256);

    const QString dir = PluginFixtures::makeFolder("loader");
    // A name with a space and letters outside ASCII shows that the loader takes UTF-8 paths.
    const QString path = PluginFixtures::install("fx_valid", dir, QString::fromUtf8("Ünïcode plug-in.so"));
    DynamicLibrary::Handle lib = DynamicLibrary::open(path.toUtf8().constData());
    QVERIFY2(lib, DynamicLibrary::lastErrorText());
    auto info = reinterpret_cast<qln_plugin_info_fn>(DynamicLibrary::symbol(lib, "qln_plugin_info"));
    QVERIFY(info);
    QCOMPARE(QByteArray(info()->name), QByteArray("Valid"));
    // A failed lookup gives null and leaves an error text that names the symbol; the library stays
    // open.
    QVERIFY(!DynamicLibrary::symbol(lib, "qln_plugin_dsp_process"));
    QVERIFY(QByteArray(DynamicLibrary::lastErrorText()).contains("qln_plugin_dsp_process"));
    QVERIFY(!DynamicLibrary::symbol(nullptr, "qln_plugin_info"));
    DynamicLibrary::close(lib);
    // Closing a null handle is allowed and does nothing the test would notice.
    DynamicLibrary::close(nullptr);

    // A resident library stays mapped after its last release: what Qt may
    // still hold of it stays valid, and its statics keep their values.
    QCOMPARE(info()->type, 0);
    // The info function ran twice, once for the name and once after the close. A count of 2 shows
    // that counter() reached the same mapping and not a fresh one.
    QCOMPARE(PluginFixtures::counter(path, PluginFixtures::Info), 2);

    // A transient one goes at its last release: opened again, it starts afresh.
    const QString other = PluginFixtures::install("fx_vis", dir);
    // Each round reads 0 and leaves 1 behind, so the second round passes only if the close really
    // unmapped the library. PluginFixtures::counter is no use here, because it would keep the
    // library mapped.
    for (int round = 0; round < 2; ++round) {
        lib = DynamicLibrary::open(other.toUtf8().constData(), DynamicLibrary::Lifetime::Transient);
        QVERIFY(lib);
        auto* counters = static_cast<int*>(DynamicLibrary::symbol(lib, "qln_fixture_counters"));
        QCOMPARE(counters[PluginFixtures::Info]++, 0);
        DynamicLibrary::close(lib);
    }
}

QLN_TEST_MAIN(PluginInterfaceTest)
#include "PluginInterfaceTest.moc"
