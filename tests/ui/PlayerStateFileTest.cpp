// player_state.yaml from the library: both variants with the defaults the
// preferences dialog and the window's loader use, the Apply variant's 36
// lines without the volume and DSP, secrets never in it, and a failed write
// reported.
#include <QDir>
#include <QFile>
#include <QtTest>

#include "intel/AiConfig.h"
#include "library/MediaLibrary.h"
#include "support/FileFaults.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "ui/PlayerStateFile.h"

using namespace qln;
using namespace qln::test;

namespace {

QStringList valueLines(const QByteArray& text) {
    return QString::fromUtf8(text).split('\n').filter(QRegularExpression("^[a-z0-9_/]+:( |$)"));
}

}  // namespace

class PlayerStateFileTest : public QObject {
    Q_OBJECT
private slots:
    void bothVariantsOnAnEmptyTable();
    void secretsNeverWritten();
    void failedWriteIsReported();
};

void PlayerStateFileTest::bothVariantsOnAnEmptyTable() {
    const QString dir = TestEnvironment::makeDir("empty");
    MediaLibrary lib((dir + "/library.db").toStdString());
    QVERIFY(lib.open());
    for (MediaLibrary* library : {&lib, static_cast<MediaLibrary*>(nullptr)}) {
        const QStringList exit = valueLines(PlayerStateFile::render(library, PlayerStateFile::Variant::OnExit));
        const QStringList apply = valueLines(PlayerStateFile::render(library, PlayerStateFile::Variant::OnApply));
        QCOMPARE(exit.size(), 94);
        QCOMPARE(apply.size(), 36);
        // One default per key, the same in both files and in the dialog.
        for (const QStringList& lines : {exit, apply}) {
            QVERIFY(lines.contains("interface/theme: Tunvale"));
            QVERIFY(lines.contains("ai/backend: 1"));
            QVERIFY(lines.contains(QString("ai/ollama_url: ") + AiConfig::kDefaultOllamaUrl));
            // The models the AI service uses when nothing is stored.
            const AiConfig ai;
            QVERIFY(lines.contains("ai/openai_model: " + ai.openaiModel));
            QVERIFY(lines.contains("ai/anthropic_model: " + ai.anthropicModel));
            QVERIFY(lines.contains("ai/ollama_model: " + ai.ollamaModel));
        }
        QStringList withoutVolume = exit.mid(0, 36);
        withoutVolume.removeAll("audio/volume: 1.0");
        QCOMPARE(apply, withoutVolume + exit.mid(36, 1));
        QVERIFY(!apply.join('\n').contains("dsp/"));
    }
    const QStringList text =
        QString::fromUtf8(PlayerStateFile::render(&lib, PlayerStateFile::Variant::OnApply)).split('\n');
    QCOMPARE(text.mid(0, 4), QStringList({"# Quillon player state — auto-saved on every Apply",
                                          "# Edit manually or let the app manage this file.", "", "# Audio"}));
    QCOMPARE(text.last(), QString());
    QCOMPARE(text[text.size() - 2], QString("ai/azure_model:"));
}

void PlayerStateFileTest::secretsNeverWritten() {
    const QString dir = TestEnvironment::makeDir("secrets");
    MediaLibrary lib((dir + "/library.db").toStdString());
    QVERIFY(lib.open());
    for (const char* key : {"ai/ollama_key", "ai/anthropic_key", "ai/openai_key", "ai/azure_key"})
        lib.setSetting(key, "DPAPI:c2VjcmV0");
    lib.setSetting("ai/persona", "You are secret.");
    for (auto variant : {PlayerStateFile::Variant::OnExit, PlayerStateFile::Variant::OnApply}) {
        const QByteArray text = PlayerStateFile::render(&lib, variant);
        QVERIFY(!text.isEmpty() && !text.contains("DPAPI") && !text.contains("secret") && !text.contains("_key"));
    }
}

void PlayerStateFileTest::failedWriteIsReported() {
    // The application directory is a file: nothing can be written there.
    const QString blocker = TestEnvironment::makeDir("failed") + "/blocker";
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QString error;
    QVERIFY(!PlayerStateFile::save(nullptr, blocker + "/player_state.yaml", PlayerStateFile::Variant::OnApply, &error));
    QVERIFY(!error.isEmpty());

    // A write cut short part-way (a size limit, as a full disk would) keeps the
    // old file whole and leaves nothing else behind.
    const QString dir = TestEnvironment::makeDir("short");
    const QString path = dir + "/player_state.yaml";
    const QByteArray old = "volume: 0.5\n";
    QFile existing(path);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write(old);
    existing.close();
    error.clear();
    bool written = true;
    {
        FileSizeLimit limit(300);
        QVERIFY(limit.active());
        written = PlayerStateFile::save(nullptr, path, PlayerStateFile::Variant::OnApply, &error);
    }
    QVERIFY(!written);
    QVERIFY(!error.isEmpty());
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), old);
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"player_state.yaml"});
}

QLN_TEST_MAIN(PlayerStateFileTest)
#include "PlayerStateFileTest.moc"
