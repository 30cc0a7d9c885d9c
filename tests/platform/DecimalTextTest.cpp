// Numbers read from stored text the way C's atoi() and atof() read them, in
// any locale: the number at the start counts, text without one is nothing,
// and nothing overflows or turns into NaN or infinity.
#include <QtTest>

#include <climits>
#include <clocale>
#include <optional>

#include "platform/DecimalText.h"
#include "support/TestMain.h"

using namespace qln;

// Qt Test calls each _data slot first, then the slot of the same name once per row, so a new case
// is one more row. The value column is compared only where found is true.
class DecimalTextTest : public QObject {
    Q_OBJECT
private slots:
    void leadingInt_data();
    void leadingInt();
    void leadingNumber_data();
    void leadingNumber();
};

void DecimalTextTest::leadingInt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "44100" << true << 44100;
    QTest::newRow("blanks and sign") << "  -17" << true << -17;
    QTest::newRow("plus") << "+3" << true << 3;
    QTest::newRow("digits then letters") << "12abc" << true << 12;
    QTest::newRow("a float") << "3.000000" << true << 3;
    // The integer reader takes the 1 and stops at the letter, while leadingNumber() reads the same
    // text as 1e99.
    QTest::newRow("exponent stops") << "1e99" << true << 1;
    QTest::newRow("minus zero") << "-0" << true << 0;
    // Twenty digits exceed even 64 bits, so this row and the next also catch a reader that wraps
    // in a wider type before clamping to int.
    QTest::newRow("past int") << "99999999999999999999" << true << INT_MAX;
    QTest::newRow("below int") << "-99999999999999999999" << true << INT_MIN;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("sign alone") << "-" << false << 0;
    QTest::newRow("nan") << "nan" << false << 0;
    QTest::newRow("blank between") << "- 5" << false << 0;
}

void DecimalTextTest::leadingInt() {
    QFETCH(QString, text);
    QFETCH(bool, found);
    QFETCH(int, value);
    const std::optional<int> got = decimal_text::leadingInt(text.toStdString());
    QCOMPARE(got.has_value(), found);
    // A mismatch in the line above has already returned, so the dereference is reached only with a
    // value present.
    if (found) QCOMPARE(*got, value);
}

void DecimalTextTest::leadingNumber_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<double>("value");
    QTest::newRow("six decimals") << "-18.000000" << true << -18.0;
    QTest::newRow("unit after") << "2.5 s" << true << 2.5;
    // A comma counts as the decimal point here, where atof() in the C locale would stop at it and
    // give 2.
    QTest::newRow("decimal comma") << "2,25" << true << 2.25;
    QTest::newRow("point first") << ".5" << true << 0.5;
    QTest::newRow("exponent") << "1e3x" << true << 1000.0;
    QTest::newRow("exponent without digits") << "4e" << true << 4.0;
    QTest::newRow("big") << "1e99" << true << 1e99;
    QTest::newRow("minus zero") << "-0" << true << 0.0;
    // A number too large for a double gives no value, unlike the integer reader, which clamps to
    // the nearest limit.
    QTest::newRow("past double") << "1e400" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
    QTest::newRow("inf") << "inf" << false << 0.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("point alone") << "." << false << 0.0;
}

void DecimalTextTest::leadingNumber() {
    QFETCH(QString, text);
    QFETCH(bool, found);
    QFETCH(double, value);
    // The C library's numeric locale must not matter.
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    // The decimal separator of this locale is a comma, so a reader built on strtod() would take 2
    // from "2.5 s" and nothing from ".5".
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const std::optional<double> got = decimal_text::leadingNumber(text.toStdString());
    // Restored before the checks, because a failing QCOMPARE returns at once and would leave the
    // locale changed for later rows.
    std::setlocale(LC_NUMERIC, old.c_str());
    QCOMPARE(got.has_value(), found);
    if (found) QCOMPARE(*got, value);
}

QLN_TEST_MAIN(DecimalTextTest)
#include "DecimalTextTest.moc"
