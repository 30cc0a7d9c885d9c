// The JSON picker against a table of documents: values at member paths,
// escapes and surrogate pairs, types that do not match, duplicates, and
// documents Qt's own parser refuses, which the picker must refuse too.
#include <QJsonDocument>
#include <QtTest>

#include "intel/JsonPicker.h"
#include "support/TestMain.h"

using qln::JsonPicker;

// Each document goes through the picker and through QJsonDocument. The table fixes the value
// picked, and Qt's parser confirms whether the document is valid at all.
class JsonPickerTest : public QObject {
    Q_OBJECT

private slots:
    void picks_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("picked");  // "s:<text>", "b:<0|1>", "none" or "invalid"

        // Paths: 0 "a", 1 "message/content", 2 "choices/1/delta/content", 3 "done".
        QTest::newRow("member") << QByteArray("{\"a\":\"x\"}") << "s:x";
        QTest::newRow("nested, UTF-8") << QByteArray("{\"message\":{\"role\":\"assistant\",\"content\":\"hé ♫\"}}")
                                       << "s:hé ♫";
        QTest::newRow("escapes and a surrogate pair")
            << QByteArray("{\"a\":\"q\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83c\\udfb5\"}")
            << "s:q\"\\/\b\f\n\r\t\u00e9\U0001F3B5";
        // Array elements are addressed by their index from 0, so "choices/1" means the second
        // element and the "no" in the first is passed over.
        QTest::newRow("second array element")
            << QByteArray("{\"choices\":[{\"delta\":{\"content\":\"no\"}},{\"delta\":{\"content\":\"yes\"}}]}")
            << "s:yes";
        QTest::newRow("boolean") << QByteArray("{\"done\":true}") << "b:1";
        QTest::newRow("a number is not a string") << QByteArray("{\"a\":7}") << "none";
        QTest::newRow("a string is not a boolean") << QByteArray("{\"done\":\"true\"}") << "none";
        QTest::newRow("an object where a string was asked") << QByteArray("{\"a\":{\"b\":\"x\"}}") << "none";
        QTest::newRow("the last duplicate counts") << QByteArray("{\"a\":\"1\",\"a\":\"2\"}") << "s:2";
        QTest::newRow("a later null replaces") << QByteArray("{\"a\":\"1\",\"a\":null}") << "none";
        QTest::newRow("escaped member name") << QByteArray("{\"\\u0061\":\"x\"}") << "s:x";
        QTest::newRow("same name deeper is another path") << QByteArray("{\"x\":{\"a\":\"deep\"}}") << "none";
        QTest::newRow("whitespace everywhere")
            << QByteArray(" {\r\n \"a\" :\t\"x\" , \"n\" : [ 1 , -2.5e+3 ] }\r\n") << "s:x";
        QTest::newRow("deep nesting elsewhere")
            << QByteArray("{\"x\":" + QByteArray(200, '[') + QByteArray(200, ']') + ",\"a\":\"y\"}") << "s:y";
        QTest::newRow("trailing garbage") << QByteArray("{\"a\":\"x\"} x") << "invalid";
        QTest::newRow("truncated string") << QByteArray("{\"a\":\"x") << "invalid";
        QTest::newRow("truncated object") << QByteArray("{\"a\":\"x\",") << "invalid";
        // The bad byte sits in a member nobody asked for. The whole document is refused all the
        // same, so skipped values have to be checked too.
        QTest::newRow("invalid UTF-8 in another member") << QByteArray("{\"a\":\"x\",\"b\":\"\xff\"}") << "invalid";
        // The bytes C0 AF spell "/" in two bytes where one is enough, a form UTF-8 forbids.
        QTest::newRow("overlong UTF-8") << QByteArray("{\"a\":\"\xc0\xaf\"}") << "invalid";
        // JSON has no \x escape. The backslash is dropped and the rest kept, so the result is
        // "x41" and not "A".
        QTest::newRow("unknown escape stands for itself, as in Qt") << QByteArray("{\"a\":\"\\x41\"}") << "s:x41";
        QTest::newRow("short unicode escape") << QByteArray("{\"a\":\"\\u00e\"}") << "invalid";
        QTest::newRow("bare word") << QByteArray("{\"a\":yes}") << "invalid";
        QTest::newRow("missing colon") << QByteArray("{\"a\" \"x\"}") << "invalid";
        QTest::newRow("empty") << QByteArray() << "invalid";
    }

    void picks() {
        QFETCH(QByteArray, json);
        QFETCH(QString, picked);

        // The order of the paths sets the indexes used below: 0 to 2 are read as strings, 3 as a
        // boolean.
        JsonPicker picker{"a", "message/content", "choices/1/delta/content", "done"};
        const bool valid = picker.parse(json);
        QCOMPARE(valid, picked != "invalid");
        // The same documents as Qt's own parser.
        QCOMPARE(!QJsonDocument::fromJson(json).isNull(), valid);
        if (!valid) {
            // A refused document leaves nothing behind, not even values read before the error, as
            // with "x" in the row with trailing garbage.
            for (int i = 0; i < 4; ++i) QVERIFY(!picker.isString(i) && !picker.boolean(i));
            return;
        }
        QString found = "none";
        for (int i = 0; i < 3; ++i)
            if (picker.isString(i)) found = "s:" + picker.string(i);
        // boolean() gives false for a false value and for an absent one, so Qt's parser is asked
        // whether "done" is a boolean at all. A string "true" therefore stays "none".
        if (found == "none" && QJsonDocument::fromJson(json).object().value("done").isBool())
            found = QStringLiteral("b:%1").arg(int(picker.boolean(3)));
        QCOMPARE(found, picked);
        if (picked.startsWith("s:")) QVERIFY(!picker.equals(0, "something else"));
    }

    // A picker is reused line after line: nothing of a line stays for the next.
    void reuseForgetsTheLastLine() {
        JsonPicker picker{"type"};
        // The broken line lacks only its closing brace, so its value "x" is complete before the
        // error shows.
        const QByteArray stop = "{\"type\":\"message_stop\"}", other = "{\"other\":1}", broken = "{\"type\":\"x\"";
        QVERIFY(picker.parse(stop));
        QVERIFY(picker.equals(0, "message_stop"));
        QVERIFY(picker.parse(other));
        // The line is valid but has no "type", so the value of the line before must be gone.
        QVERIFY(!picker.isString(0));
        QVERIFY(!picker.parse(broken));
        QVERIFY(!picker.equals(0, "x"));
    }
};

QLN_TEST_MAIN(JsonPickerTest)
#include "JsonPickerTest.moc"
