// player_state.yaml, the exit variant: every key once in its section and
// order with the same defaults as the preferences dialog, stored text
// verbatim unless it would break the line, and a failed write reported.
#include <QFile>
#include <QTextStream>
#include <QtTest>

#include <memory>

#include "intel/AiConfig.h"
#include "library/MediaLibrary.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "ui/PlayerStateFile.h"

using namespace qln;
using namespace qln::test;

namespace {

QStringList lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split('\n');
}

}  // namespace

class PlayerStateFileTest : public QObject {
    Q_OBJECT
private slots:
    void exitFileOnAnEmptyTable();
    void storedTextVerbatimUnlessItBreaksTheLine();
    void failedWriteIsReported();
};

void PlayerStateFileTest::exitFileOnAnEmptyTable() {
    const QString dir = TestEnvironment::makeDir("exit");
    MediaLibrary lib((dir + "/library.db").toStdString());
    QVERIFY(lib.open());
    const QString path = dir + "/player_state.yaml";
    for (MediaLibrary* library : {&lib, static_cast<MediaLibrary*>(nullptr)}) {
        QVERIFY(PlayerStateFile::write(library, path, PlayerStateFile::Variant::OnExit));
        const QStringList all = lines(path);
        QCOMPARE(all.first(), QString("# Quillon player state — saved on exit"));
        QCOMPARE(all.filter(QRegularExpression("^[a-z0-9_/]+: ")).size(), 94);
        QCOMPARE(all.filter(QRegularExpression("^# ")).size(), 8);
        QVERIFY(all.contains("audio/volume: 1.0"));
        QVERIFY(all.contains("interface/theme: Tunvale"));  // as the dialog and the theme loader default it
        QVERIFY(all.contains("ai/backend: 1"));
        QVERIFY(all.contains(QString("ai/ollama_url: ") + AiConfig::kDefaultOllamaUrl));
        const int dsp = int(all.indexOf("# DSP"));
        QCOMPARE(all.mid(dsp - 1, 6), QStringList({"", "# DSP", "dsp/eq10/enabled: 0", "dsp/eq31/enabled: 0",
                                                   "dsp/agc/enabled: 0", "dsp/sonic/enabled: 0"}));
        QCOMPARE(all[dsp + 5], QString("dsp/eq10/band0/gain_db: 0.0"));
        QCOMPARE(all[dsp + 15], QString("dsp/eq31/band0/gain_db: 0.0"));
        QCOMPARE(all[dsp + 46], QString("dsp/agc/input_gain_db: 0.0"));
        QCOMPARE(all.mid(dsp + 54, 5), QStringList({"dsp/agc/limiter_db: -1.0", "dsp/sonic/lo_contour: 5.0",
                                                    "dsp/sonic/process: 5.0", "dsp/sonic/output_gain: 0.0", ""}));
        QCOMPARE(all.size(), dsp + 59);
    }
}

void PlayerStateFileTest::storedTextVerbatimUnlessItBreaksTheLine() {
    const QString dir = TestEnvironment::makeDir("verbatim");
    MediaLibrary lib((dir + "/library.db").toStdString());
    QVERIFY(lib.open());
    lib.setSetting("library/extensions", "  .mp3: \"x\" # not a comment");
    lib.setSetting("library/scan_dirs", "/a\\b\n/c\td");
    lib.setSetting("ai/azure_endpoint", "https://x.example/\r");
    lib.setSetting("ai/anthropic_key", "DPAPI:c2VjcmV0");
    lib.setSetting("ai/persona", "You are secret.");
    const QString path = dir + "/player_state.yaml";
    QVERIFY(PlayerStateFile::write(&lib, path, PlayerStateFile::Variant::OnApply));
    const QStringList all = lines(path);
    QVERIFY(all.contains("library/extensions:   .mp3: \"x\" # not a comment"));
    QVERIFY(all.contains("library/scan_dirs: \"/a\\\\b\\n/c\\td\""));
    QVERIFY(all.contains("ai/azure_endpoint: \"https://x.example/\\r\""));
    QCOMPARE(all.filter(QRegularExpression("^[a-z0-9_/]+: ")).size(), 36);
    QVERIFY(!all.join('\n').contains("DPAPI") && !all.join('\n').contains("secret"));
}

void PlayerStateFileTest::failedWriteIsReported() {
    // The application directory is a file: nothing can be written there.
    const QString blocker = TestEnvironment::makeDir("failed") + "/blocker";
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QString error;
    QVERIFY(!PlayerStateFile::write(nullptr, blocker + "/player_state.yaml", PlayerStateFile::Variant::OnExit, &error));
    QVERIFY(!error.isEmpty());
}

QLN_TEST_MAIN(PlayerStateFileTest)
#include "PlayerStateFileTest.moc"
