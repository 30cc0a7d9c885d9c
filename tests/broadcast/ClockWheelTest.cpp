// Clock wheels: categories, the wheel text both ways, and texts written by
// earlier versions (unescaped, read with a substring scanner) still loading.
#include "SchedulerTestSupport.h"
#include "broadcast/ClockWheel.h"
#include "support/TestMain.h"

using qln::ClockWheel;

namespace {

// The wheel's name, then one line per slot that is not default.
QStringList describe(const ClockWheel& wheel) {
    // Slots equal to a default-constructed one are left out, so the expected lists name the
    // minutes that carry something. Colours print in decimal.
    QStringList lines{QString::fromStdString(wheel.name)};
    for (int i = 0; i < ClockWheel::kSlotCount; ++i) {
        const qln::ClockWheelSlot& s = wheel.minuteSlots[static_cast<size_t>(i)];
        if (s == qln::ClockWheelSlot()) continue;
        lines << QString("%1 %2 [%3] [%4] %5")
                     .arg(i)
                     .arg(s.category)
                     .arg(QString::fromStdString(s.playlist), QString::fromStdString(s.label))
                     .arg(s.colour);
    }
    return lines;
}

// Joins objects without the enclosing brackets, which the caller adds: a count of 3 gives
// {"cat":1},{"cat":2},{"cat":3}. Categories start at 1 because category 0 would equal a default
// slot and vanish from describe().
QByteArray slotObjects(int count) {
    QByteArrayList objects;
    for (int i = 0; i < count; ++i) objects << "{\"cat\":" + QByteArray::number(i + 1) + "}";
    return objects.join(',');
}

}  // namespace

class ClockWheelTest : public QObject {
    Q_OBJECT
private slots:
    void categories_data();
    void categories();
    void newWheelText();
    void fromJson_data();
    void fromJson();
    void roundTrip_data();
    void roundTrip();
    void slotAccess();
};

void ClockWheelTest::categories_data() {
    QTest::addColumn<int>("category");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("colour");
    QTest::newRow("0") << 0 << "Empty" << 0x404040;
    QTest::newRow("1") << 1 << "Music" << 0x2196F3;
    QTest::newRow("2") << 2 << "Jingle" << 0xFF9800;
    QTest::newRow("3") << 3 << "Spot/Ad" << 0xF44336;
    QTest::newRow("4") << 4 << "News" << 0x4CAF50;
    QTest::newRow("5") << 5 << "Weather" << 0x00BCD4;
    QTest::newRow("6") << 6 << "Sweep/ID" << 0x9C27B0;
    QTest::newRow("7") << 7 << "Custom" << 0x795548;
    // 8 and -1 lie just outside the known range 0 to 7 on either side; both must give the fallback
    // name and the grey of category 0.
    QTest::newRow("8") << 8 << "Unknown" << 0x404040;
    QTest::newRow("-1") << -1 << "Unknown" << 0x404040;
}

void ClockWheelTest::categories() {
    QFETCH(int, category);
    QFETCH(QString, name);
    QFETCH(int, colour);
    QCOMPARE(QString(qln::clockWheelCategoryName(category)), name);
    QCOMPARE(qln::clockWheelCategoryColor(category), colour);
}

void ClockWheelTest::newWheelText() {
    const QByteArray golden = qln::test::readTestData("new-wheel.txt");
    // An empty text still loads, as a wheel named Default, so stop here before comparing against
    // nothing.
    QVERIFY(!golden.isEmpty());
    // Compared byte for byte: a change in key order or spacing fails even if the text would still
    // load.
    QCOMPARE(QByteArray::fromStdString(ClockWheel("Morning Drive").toJson()), golden);
    QCOMPARE(ClockWheel::fromJson(golden.toStdString()), ClockWheel("Morning Drive"));
}

void ClockWheelTest::fromJson_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");

    QStringList seventy{"Default"};
    // 70 objects fill the 60 minutes and the last ten are dropped. Minute i holds category i + 1,
    // so the final line is "59 60 [] [] 0".
    for (int i = 0; i < 60; ++i) seventy << QString("%1 %2 [] [] 0").arg(i).arg(i + 1);
    QStringList three{"Default", "0 1 [] [] 0", "1 2 [] [] 0", "2 3 [] [] 0"};

    QTest::newRow("empty") << QByteArray() << QStringList{"Default"};
    QTest::newRow("no name key") << QByteArray("{\"slots\":[{\"cat\":1}]}") << QStringList{"Default", "0 1 [] [] 0"};
    QTest::newRow("70 slot objects") << "{\"slots\":[" + slotObjects(70) + "]}" << seventy;
    QTest::newRow("3 slot objects") << "{\"slots\":[" + slotObjects(3) + "]}" << three;
    QTest::newRow("category 2, label ID")
        << QByteArray("{\"name\":\"W\",\"slots\":[{\"cat\":2,\"lbl\":\"ID\"}]}") << QStringList{"W", "0 2 [] [ID] 0"};
    // An object's position in the array is its minute. The first object holds defaults and is not
    // listed, but it still takes minute 0, so the second lands in minute 1. Key order is free and
    // unknown keys are ignored.
    QTest::newRow("all keys") << QByteArray(
                                     "{\"name\":\"W\",\"slots\":[{\"cat\":0},{\"clr\":-5,\"lbl\":\"L\",\"pl\":"
                                     "\"/p.m3u\",\"cat\":7,\"extra\":1}]}")
                              << QStringList{"W", "1 7 [/p.m3u] [L] -5"};
    // Texts of earlier versions: nothing escaped.
    QTest::newRow("old text that parses as JSON by accident")
        << QByteArray("{\"name\":\"Old\",\"slots\":[{\"cat\":1,\"pl\":\"D:\\new\\top.m3u\"}]}")
        << QStringList{"Old", "0 1 [D:\\new\\top.m3u] [] 0"};
    // In JSON \n and \t are legal escapes, which is why the row before this one parses; \m is not,
    // so this text is no JSON at all. Both must keep their backslashes as written.
    QTest::newRow("old text with a backslash path")
        << QByteArray(
               "{\"name\":\"Old\",\"slots\":[{\"cat\":1,\"pl\":\"D:\\music\\a.m3u\",\"lbl\":\"x\"},{\"cat\":2}]}")
        << QStringList{"Old", "0 1 [D:\\music\\a.m3u] [x] 0", "1 2 [] [] 0"};
    QTest::newRow("old text: a quote ends the name")
        << QByteArray("{\"name\":\"Rock \"n\" Roll\",\"slots\":[{\"cat\":1}]}") << QStringList{"Rock ", "0 1 [] [] 0"};
    // " -12abc" reads as -12, the oversized colour stops at the largest int, and "x" reads as 0,
    // which leaves the second slot default and unlisted.
    QTest::newRow("old text: numbers read like atoi")
        << QByteArray("{\"slots\":[{\"cat\": -12abc,\"clr\":99999999999},{\"cat\":x}] }garbage")
        << QStringList{"Default", "0 -12 [] [] 2147483647"};
    QTest::newRow("old text: brace groups after the array are slots")
        << QByteArray("{\"slots\":[{\"cat\":1}]} {\"cat\":2}") << QStringList{"Default", "0 1 [] [] 0", "1 2 [] [] 0"};
    // Without the slots key the brace group is not taken for a slot, unlike the group after the
    // array in the row above.
    QTest::newRow("old text: no slots key") << QByteArray("{\"name\":\"N\" {\"cat\":1}") << QStringList{"N"};
    // Valid JSON is read as JSON: a closing brace no longer cuts a label.
    QTest::newRow("closing brace in a label")
        << QByteArray("{\"name\":\"B\",\"slots\":[{\"cat\":1,\"lbl\":\"a}b\"},{\"cat\":2}]}")
        << QStringList{"B", "0 1 [] [a}b] 0", "1 2 [] [] 0"};
    // A value of the wrong type, or a number that is no int, falls back to the default. The bare 7
    // still uses up minute 1, so category 4 ends up in minute 3.
    QTest::newRow("values of other types")
        << QByteArray("{\"name\":5,\"slots\":[{\"cat\":\"3\"},7,{\"cat\":2.5,\"pl\":9,\"clr\":1e12},{\"cat\":4}]}")
        << QStringList{"Default", "3 4 [] [] 0"};
    QTest::newRow("a JSON array") << QByteArray("[{\"cat\":1}]") << QStringList{"Default"};
}

void ClockWheelTest::fromJson() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(ClockWheel::fromJson(text.toStdString())), expected);
}

void ClockWheelTest::roundTrip_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("playlist");
    QTest::addColumn<QString>("label");
    QTest::newRow("plain") << "Morning"
                           << "/srv/music.m3u"
                           << "Top of the hour";
    // The label ends in a quote and a backslash: written unescaped, that backslash would swallow
    // the closing quote.
    QTest::newRow("quotes and backslashes") << "Rock \"n\" Roll"
                                            << "D:\\new\\top.m3u"
                                            << "say \"hi\"\\";
    // Texts shaped like the wheel's own syntax; a reader that cut at braces would find an extra
    // slot with category 5 in the label.
    QTest::newRow("braces and brackets") << "{\"name\":\"x\"}"
                                         << "/a}b/c].m3u"
                                         << "},{\"cat\":5}";
    QTest::newRow("non-ASCII") << "Café Matin"
                               << "/müsik/ßong.m3u"
                               << "Nachrichten · 7 Uhr";
}

void ClockWheelTest::roundTrip() {
    QFETCH(QString, name);
    QFETCH(QString, playlist);
    QFETCH(QString, label);
    ClockWheel wheel(name.toStdString());
    wheel.slotForMinute(0) = {qln::Music, playlist.toStdString(), label.toStdString(), 0x123456};
    // The last minute, with a category outside the named ones and a negative colour: both must be
    // kept, not clamped.
    wheel.slotForMinute(59) = {99, "", label.toStdString(), -1};
    // A slot with a playlist but category 0 differs from the default too, so it must be written
    // and read back.
    wheel.slotForMinute(30).playlist = playlist.toStdString();
    QCOMPARE(describe(ClockWheel::fromJson(wheel.toJson())), describe(wheel));
}

void ClockWheelTest::slotAccess() {
    ClockWheel wheel("W");
    QCOMPARE(wheel.usedSlotCount(), 0);
    wheel.slotForMinute(0).category = 1;
    // Category 9 has no name but still counts as used.
    wheel.slotForMinute(30).category = 9;
    QCOMPARE(wheel.usedSlotCount(), 2);
    wheel.slotForMinute(75).playlist = "/fifteen.m3u";  // minute mod 60
    QCOMPARE(wheel.playlistForMinute(15), std::string("/fifteen.m3u"));
    QCOMPARE(wheel.playlistForMinute(16), std::string());
}

// The class has Q_OBJECT inside a .cpp file, so its moc output must be included below, after the
// class definition.
QLN_TEST_MAIN(ClockWheelTest)
#include "ClockWheelTest.moc"
