// The broadcast clock: both time texts for set moments, the zone menu and its
// label, and what it paints.
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QImage>
#include <QtTest>

#include "broadcast/widgets/BroadcastClock.h"
#include "support/ModalDriver.h"
#include "support/TestMain.h"

using namespace qln;
using qln::test::ModalDriver;

namespace {

// The program's own zone for this test: one that is none of the menu's, so
// that every listed zone shows its abbreviation.
const char* const kSystemZone = "Asia/Kolkata";

QDateTime utc(int year, int month, int day, int h, int m, int s = 0) {
    return QDateTime(QDate(year, month, day), QTime(h, m, s), QTimeZone::utc());
}

// Opens the clock's zone menu as a right click would.
void openMenu(BroadcastClock& clock) {
    // sendEvent() delivers the event directly and returns when it has been handled, so callers can
    // look at the driver's result on the next line.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), clock.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&clock, &event);
}

void pickZone(BroadcastClock& clock, const QString& entry) {
    // The driver has to be waiting before the menu opens, because nothing after openMenu() runs
    // until the menu has closed.
    ModalDriver driver(entry);
    openMenu(clock);
    QVERIFY(driver.done());
}

}  // namespace

class BroadcastClockTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void texts_data();
    void texts();
    void zoneMenu();
    void zoneLabel_data();
    void zoneLabel();
    void paintsBothHalves();
    void tickRepaintsTheFaceAlone();
};

// Runs once before the other tests, so that the zone is in force before any clock is made. The
// comparison proves that Qt took it over from the environment.
void BroadcastClockTest::initTestCase() {
    qputenv("TZ", kSystemZone);
    QCOMPARE(QTimeZone::systemTimeZoneId(), QByteArray(kSystemZone));
}

// The colons show during the first 500 ms of each second and give way to spaces for the rest, in
// both texts at once. The 12-hour text has no seconds, and pads a one-digit hour with a space so
// that its width stays the same.
void BroadcastClockTest::texts_data() {
    QTest::addColumn<QTime>("local");
    QTest::addColumn<QString>("time24");
    QTest::addColumn<QString>("time12");
    QTest::newRow("afternoon") << QTime(13, 5, 9) << "13:05:09"
                               << " 1:05 PM";
    QTest::newRow("last colon ms") << QTime(13, 5, 9, 499) << "13:05:09"
                                   << " 1:05 PM";
    // One millisecond after the case above: 499 still has its colons, 500 does not.
    QTest::newRow("second half: no colons") << QTime(13, 5, 9, 500) << "13 05 09"
                                            << " 1 05 PM";
    // Hour 0 reads as 12 AM, and hour 12 in the next case as 12 PM. Taking the hour modulo 12
    // alone would give 0 for both.
    QTest::newRow("half past midnight") << QTime(0, 30) << "00:30:00"
                                        << "12:30 AM";
    QTest::newRow("noon") << QTime(12, 0) << "12:00:00"
                          << "12:00 PM";
    QTest::newRow("morning, leading space") << QTime(9, 5) << "09:05:00"
                                            << " 9:05 AM";
    // The fraction of 999 ms must not round up into the next day. The text stays at 23 59 59,
    // without colons.
    QTest::newRow("last moment of the day") << QTime(23, 59, 59, 999) << "23 59 59"
                                            << "11 59 PM";
    QTest::newRow("just before noon") << QTime(11, 59, 59) << "11:59:59"
                                      << "11:59 AM";
}

// Feeds a fixed moment in the system zone through the time source. No zone is chosen, so the label
// must be LOCAL.
void BroadcastClockTest::texts() {
    QFETCH(QTime, local);
    QFETCH(QString, time24);
    QFETCH(QString, time12);
    BroadcastClock clock;
    const QDateTime moment(QDate(2026, 1, 15), local, QTimeZone::systemTimeZone());
    clock.setTimeSource([moment] { return moment; });
    const BroadcastClock::Reading r = clock.reading();
    QCOMPARE(r.time24, time24);
    QCOMPARE(r.time12, time12);
    QCOMPARE(r.zoneLabel, QString("LOCAL"));

    // The same moment handed over in UTC reads the same: the source's zone
    // does not matter, only the one chosen.
    clock.setTimeSource([moment] { return moment.toUTC(); });
    QCOMPARE(clock.reading().time24, time24);
}

// Checks the zone list, a new clock's defaults, and then the menu itself: opened and closed
// without a choice, used to pick Tokyo, and opened again to see where the tick mark went.
void BroadcastClockTest::zoneMenu() {
    const QStringList labels = {"Local",      "UTC",         "US Eastern", "US Central", "US Mountain",
                                "US Pacific", "UK (London)", "EU Central", "Tokyo",      "Sydney"};
    const auto& zones = BroadcastClock::clockZones();
    QCOMPARE(int(zones.size()), 10);
    // Starts at 1 to leave out Local, which follows the system's zone.
    for (size_t i = 1; i < zones.size(); ++i)
        QVERIFY2(QTimeZone(zones[i].ianaId).isValid(), zones[i].ianaId.constData());  // tzdata is installed
    // An id that the zone database does not have must give an invalid zone, not quietly some other
    // one.
    QVERIFY(!BroadcastClock::zoneOf({"Atlantis", "Atlantic/Atlantis"}).isValid());

    BroadcastClock clock;
    QCOMPARE(clock.toolTip(), QString("Broadcast Clock \u2014 right-click to change timezone"));
    QCOMPARE(clock.cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(clock.sizeHint(), QSize(230, 24));
    QCOMPARE(clock.minimumSizeHint(), QSize(180, 20));
    QCOMPARE(clock.currentZone(), QTimeZone::systemTimeZone());
    {
        ModalDriver driver(QString{});
        openMenu(clock);
        QVERIFY(driver.done());
        // The order counts as well as the names, since the lists are compared as they stand.
        QCOMPARE(driver.offered(), labels);
        QCOMPARE(driver.disabled(), QStringList());
        QCOMPARE(driver.checked(), QStringList{"Local"});
    }
    QCOMPARE(clock.currentZone(), QTimeZone::systemTimeZone());  // closed with nothing chosen
    pickZone(clock, "Tokyo");
    QCOMPARE(clock.currentZone(), QTimeZone("Asia/Tokyo"));
    {
        // A second opening shows that the menu marks the zone now in use, not the default.
        ModalDriver driver(QString{});
        openMenu(clock);
        QCOMPARE(driver.checked(), QStringList{"Tokyo"});
    }
}

// The moments are chosen so that each zone reads 13:05:09. Eastern time is 5 hours behind UTC in
// January (18:05:09) and 4 in July (17:05:09), which also changes its label. Tokyo is 9 hours
// ahead of 04:05:09, and the test's system zone 5:30 ahead of 07:35:09.
void BroadcastClockTest::zoneLabel_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<QString>("time24");
    QTest::addColumn<QString>("label");
    QTest::newRow("US Eastern, January") << "US Eastern" << utc(2026, 1, 15, 18, 5, 9) << "13:05:09"
                                         << "EST";
    QTest::newRow("US Eastern, July") << "US Eastern" << utc(2026, 7, 15, 17, 5, 9) << "13:05:09"
                                      << "EDT";
    QTest::newRow("UTC") << "UTC" << utc(2026, 7, 15, 13, 5, 9) << "13:05:09"
                         << "UTC";
    QTest::newRow("Tokyo") << "Tokyo" << utc(2026, 7, 15, 4, 5, 9) << "13:05:09"
                           << "JST";
    QTest::newRow("Local again") << "Local" << utc(2026, 7, 15, 7, 35, 9) << "13:05:09"
                                 << "LOCAL";
}

void BroadcastClockTest::zoneLabel() {
    QFETCH(QString, entry);
    QFETCH(QDateTime, moment);
    QFETCH(QString, time24);
    QFETCH(QString, label);
    BroadcastClock clock;
    clock.setTimeSource([moment] { return moment; });
    pickZone(clock, "UTC");  // away from the system zone first, so "Local" has to bring it back
    pickZone(clock, entry);
    const BroadcastClock::Reading r = clock.reading();
    QCOMPARE(r.time24, time24);
    QCOMPARE(r.zoneLabel, label);
}

// Draws the clock into an image and counts pixels by colour, so it needs no stored picture and
// does not depend on the exact shape of the digits.
void BroadcastClockTest::paintsBothHalves() {
    // Where Consolas is missing, the clock must name its substitute itself.
    if (!QFontDatabase::hasFamily("Consolas")) QCOMPARE(BroadcastClock::timeFontFamily(), QString("Courier New"));

    BroadcastClock clock;
    clock.resize(clock.sizeHint());
    const QDateTime moment(QDate(2026, 1, 15), QTime(18, 48, 48), QTimeZone::systemTimeZone());
    clock.setTimeSource([moment] { return moment; });
    const QImage img = clock.grab().toImage();
    // The divider stands at 52 percent of the width inside a one-pixel border. At 230 pixels that
    // is 1 + 228 * 0.52 = 119.56, cut to 119.
    const int divider = int(1 + (img.width() - 2) * 0.52);

    // The face between the digits, and the cyan 24-hour and amber 12-hour texts
    // each on its own side of the divider.
    int cyanLeft = 0, cyanRight = 0, amberLeft = 0, amberRight = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Cyan needs red below 100 and amber needs it above 180, so no pixel counts as both.
            // The wide limits leave room for the blended edges of the letters.
            const bool cyan = c.blue() > 180 && c.green() > 120 && c.red() < 100;
            const bool amber = c.red() > 180 && c.green() > 110 && c.blue() < 130;
            (x < divider ? cyanLeft : cyanRight) += cyan ? 1 : 0;
            (x < divider ? amberLeft : amberRight) += amber ? 1 : 0;
        }
    }
    // More than 20 pixels means that a text is really there. A single one on the wrong side means
    // that it crosses the divider.
    QVERIFY2(cyanLeft > 20 && cyanRight == 0, qPrintable(QString("%1 %2").arg(cyanLeft).arg(cyanRight)));
    QVERIFY2(amberRight > 20 && amberLeft == 0, qPrintable(QString("%1 %2").arg(amberLeft).arg(amberRight)));
    // A point close to the left edge at half height, where the dark face should show.
    const QColor face = img.pixelColor(3, img.height() / 2);
    QVERIFY2(face.red() < 30 && face.green() < 40 && face.blue() < 60, qPrintable(face.name()));
}

// Each tick repaints the inner face with the times: not the clock's
// rounded outline, nor the menu bar behind its corners.
void BroadcastClockTest::tickRepaintsTheFaceAlone() {
    // Counts the paint events of each watched widget. Returning false lets every event go on to
    // its widget, so that painting happens as usual.
    struct Paints : QObject {
        QMap<QObject*, int> count;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++count[o];
            return false;
        }
    } paints;
    QWidget bar;
    bar.resize(300, 30);
    auto* clock = new BroadcastClock(&bar);
    clock->setGeometry(10, 3, 230, 24);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // The clock draws its times in a child widget. That child can be repainted without its parent,
    // which is what the counts below rely on.
    auto* face = clock->findChild<QWidget*>();
    QVERIFY(face);
    // Lets the paints caused by showing the window finish before counting begins, or they would be
    // taken for ticks.
    QTest::qWait(50);
    for (QObject* o : {static_cast<QObject*>(&bar), static_cast<QObject*>(clock), static_cast<QObject*>(face)})
        o->installEventFilter(&paints);
    // Two full periods and 100 ms to spare, enough for the two repaints asked for below.
    QTest::qWait(2 * BroadcastClock::kRepaintMs + 100);
    QVERIFY(paints.count.value(face) >= 2);
    // value() gives 0 for a widget that never entered the map, so a missing entry passes as no
    // paints.
    QCOMPARE(paints.count.value(clock), 0);
    QCOMPARE(paints.count.value(&bar), 0);
}

// The generated code included below is needed because the class with Q_OBJECT is defined in this
// source file and not in a header.
QLN_TEST_MAIN(BroadcastClockTest)
#include "BroadcastClockTest.moc"
