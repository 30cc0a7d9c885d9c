/*
 * Checks how secrets become text of the form "DPAPI:" plus Base64 and are read back. encrypt() and
 * decrypt() are the strict pair, while encryptIfPlain() and decryptIfEncrypted() also accept
 * values that were saved unencrypted. The key lives in the file named by QLN_CREDENTIAL_KEY_FILE,
 * which the tests change between calls to switch keys or to make the key unusable. A failure shows
 * as an empty string, ok set to false and a warning.
 */
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "platform/CredentialStore.h"
#include "platform/DataProtection.h"
#include "support/TestMain.h"

using qln::CredentialStore;
using qln::platform::DataProtection;
using qln::test::TestEnvironment;

class CredentialStoreTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void roundTrip_data();
    void roundTrip();
    void storedForm();
    void passThrough_data();
    void passThrough();
    void unreadableValues_data();
    void unreadableValues();
    void keyFileIsPrivate();
    void secondProcessReadsWhatFirstWrote();
    void failedProtectionIsReportedNotEmpty();

private:
    // QtTest runs all functions and data rows on one object, so the number keeps growing and no
    // key directory is used twice.
    int keyCounter_ = 0;
};

// Each test function gets a key of its own unless it shares one on purpose.
void CredentialStoreTest::init() {
    qputenv("QLN_CREDENTIAL_KEY_FILE",
            QFile::encodeName(TestEnvironment::root() + QString("/keys%1/credential.key").arg(++keyCounter_)));
}

void CredentialStoreTest::roundTrip_data() {
    QTest::addColumn<QString>("plain");
    QTest::newRow("ascii") << "sk-test-1234567890";
    QTest::newRow("one char") << "x";
    QTest::newRow("non-ascii") << QString::fromUtf8("pässwörd ключ 鍵 🎵");
    QTest::newRow("long") << QString(5000, 'k');
    // encrypt() wraps a secret that starts with the prefix like any other, so it comes back
    // intact.
    QTest::newRow("looks stored") << "DPAPI:not really";
}

void CredentialStoreTest::roundTrip() {
    QFETCH(QString, plain);
    bool ok = false;
    const QString stored = CredentialStore::encrypt(plain, &ok);
    QVERIFY(ok);
    QVERIFY(stored.startsWith("DPAPI:"));
    QCOMPARE(CredentialStore::decrypt(stored, &ok), plain);
    QVERIFY(ok);
    QCOMPARE(CredentialStore::decryptIfEncrypted(stored), plain);
}

void CredentialStoreTest::storedForm() {
    const QString a = CredentialStore::encrypt("secret");
    const QString b = CredentialStore::encrypt("secret");
    QVERIFY2(a != b, "a fresh nonce every time");
    const QString body = a.mid(6);
    QCOMPARE(body.size() % 4, 0);
    const QByteArray blob = QByteArray::fromBase64(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QCOMPARE(blob.toBase64(), body.toLatin1());
    QVERIFY(!blob.contains("secret"));
    // 29 bytes come on top of the six of "secret": 35 in all, which makes 48 Base64 characters.
    QCOMPARE(blob.size(), 1 + 12 + 6 + 16);
    QCOMPARE(int(blob[0]), 1);
}

void CredentialStoreTest::passThrough_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("read");    // decryptIfEncrypted
    QTest::addColumn<bool>("encrypts");   // encryptIfPlain makes a stored form
    QTest::newRow("empty") << "" << "" << false;
    QTest::newRow("legacy plain") << "plain-key" << "plain-key" << true;
    // The prefix is matched by case, so this counts as a plain value and gets encrypted.
    QTest::newRow("lower-case prefix") << "dpapi:abcd" << "dpapi:abcd" << true;
    // Counts as stored already: it is left as it is and reads as an empty secret.
    QTest::newRow("bare prefix") << "DPAPI:" << "" << false;
}

void CredentialStoreTest::passThrough() {
    QFETCH(QString, value);
    QFETCH(QString, read);
    QFETCH(bool, encrypts);
    QCOMPARE(CredentialStore::decryptIfEncrypted(value), read);
    const QString written = CredentialStore::encryptIfPlain(value);
    if (encrypts) {
        QVERIFY(written.startsWith("DPAPI:"));
        // Saving a value again must not wrap it twice.
        QCOMPARE(CredentialStore::encryptIfPlain(written), written);
        QCOMPARE(CredentialStore::decryptIfEncrypted(written), value);
    } else {
        QCOMPARE(written, value);
    }
    QCOMPARE(CredentialStore::encrypt(QString()), QString());
    QCOMPARE(CredentialStore::decrypt(QString()), QString());
}

void CredentialStoreTest::unreadableValues_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("warning");
    // QtTest calls this data function before init() runs for the first row. The value is therefore
    // made with the key set here, and init() then names another one for each row, which is what
    // the "foreign key" row needs.
    const QString good = [] {
        qputenv("QLN_CREDENTIAL_KEY_FILE", QFile::encodeName(TestEnvironment::root() + "/keys-data/credential.key"));
        return CredentialStore::encrypt("the real secret");
    }();
    QByteArray blob = QByteArray::fromBase64(good.mid(6).toLatin1());
    QByteArray flipped = blob;
    // One changed bit leaves the length as it was, so the value still has the right shape.
    flipped[20] = char(flipped[20] ^ 0x01);
    const QString unprotectFailed = "CredentialStore::decrypt: CryptUnprotectData failed, error *";
    QTest::newRow("tampered") << "DPAPI:" + QString::fromLatin1(flipped.toBase64()) << unprotectFailed;
    QTest::newRow("truncated") << "DPAPI:" + QString::fromLatin1(blob.left(blob.size() - 3).toBase64())
                               << unprotectFailed;
    // Five bytes are fewer than the 29 that come with any secret, so there is nothing to decrypt.
    QTest::newRow("too short") << "DPAPI:" + QString::fromLatin1(blob.left(5).toBase64()) << unprotectFailed;
    QTest::newRow("foreign key") << good << unprotectFailed;  // read below with another key
    // decrypt() refuses what decryptIfEncrypted() would hand back as a plain value.
    QTest::newRow("missing prefix") << "dpapi:" + good.mid(6) << "CredentialStore::decrypt: missing DPAPI: prefix";
}

void CredentialStoreTest::unreadableValues() {
    QFETCH(QString, stored);
    QFETCH(QString, warning);
    // This also demands the warning: QtTest fails the test if the message does not come. The
    // pattern covers the whole text, with the error number left open by the asterisk.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::wildcardToRegularExpression(warning)));
    // Starts as the opposite of the expected result, so a flag that is never written fails the
    // check.
    bool ok = true;
    QCOMPARE(CredentialStore::decrypt(stored, &ok), QString());
    QVERIFY(!ok);
}

void CredentialStoreTest::keyFileIsPrivate() {
    // Encrypting is what creates the key file looked at below.
    QVERIFY(CredentialStore::encrypt("s").startsWith("DPAPI:"));
    const QFileInfo key(DataProtection::keyFilePath());
    QVERIFY(key.exists());
    QCOMPARE(key.size(), 32);
    // Qt reports the owner's rights under both User and Owner, so both are masked out; whatever is
    // left would be a right for group or others, or an execute bit.
    QCOMPARE(key.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
             QFileDevice::Permissions());

    // A key file others can read is refused, not used.
    const QString loose = TestEnvironment::root() + "/loose/credential.key";
    QDir().mkpath(QFileInfo(loose).path());
    QFile f(loose);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The right length, so that only the permissions set below can be the reason for refusing it.
    f.write(QByteArray(32, 'k'));
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    qputenv("QLN_CREDENTIAL_KEY_FILE", QFile::encodeName(loose));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("refusing"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("CryptProtectData failed"));
    bool ok = true;
    QCOMPARE(CredentialStore::encrypt("s", &ok), QString());
    QVERIFY(!ok);
}

void CredentialStoreTest::secondProcessReadsWhatFirstWrote() {
    const QString secret = QString::fromUtf8("shared – secret");
    const QString stored = CredentialStore::encrypt(secret);
    QProcess child;
    // The child inherits the environment, and with it the key file that init() has named. Its
    // output is compared exactly, so the tool must print no line end.
    child.start(CREDENTIAL_TOOL, {"decrypt", stored});
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), secret);

    child.start(CREDENTIAL_TOOL, {"encrypt", secret});
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(CredentialStore::decrypt(QString::fromUtf8(child.readAllStandardOutput())), secret);
}

void CredentialStoreTest::failedProtectionIsReportedNotEmpty() {
    // The key's directory cannot be created: a file stands in its place.
    const QString blocker = TestEnvironment::root() + "/blocker";
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // A path that leads through a regular file cannot be created, so no key can be had.
    qputenv("QLN_CREDENTIAL_KEY_FILE", QFile::encodeName(blocker + "/credential.key"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("CryptProtectData failed, error 1"));
    bool ok = true;
    // Handing back the plain text instead would let a caller save the secret unencrypted.
    QCOMPARE(CredentialStore::encryptIfPlain("sk-live", &ok), QString());
    QVERIFY2(!ok, "a caller must be able to tell a failure from an empty secret");
    bool emptyOk = false;
    // An empty secret succeeds even now, since the unusable key does not matter to it.
    QCOMPARE(CredentialStore::encryptIfPlain(QString(), &emptyOk), QString());
    QVERIFY(emptyOk);
}

QLN_TEST_MAIN(CredentialStoreTest)
#include "CredentialStoreTest.moc"
