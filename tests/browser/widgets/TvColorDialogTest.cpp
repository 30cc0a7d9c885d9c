/*
 * Checks the dialog's conversion between integer slider positions, float adjustments and text
 * labels, in both directions. Sliders and value labels are found by widget type and told apart by
 * their place in the child list: brightness, contrast, saturation, hue. A slider move must emit
 * one signal, setting values from code none, and a reset one for all four together. Changing the
 * order in which the dialog creates its rows would break the indexes used here.
 */
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

#include "browser/widgets/TvColorDialog.h"
#include "support/TestMain.h"

using qln::TvColorDialog;
using qln::VideoAdjustments;

namespace {

QList<QSlider*> sliders(TvColorDialog& d) {
    return d.findChildren<QSlider*>();
}

// The value labels, right of the sliders, in row order.
QStringList values(TvColorDialog& d) {
    QStringList out;
    // Alignment is the only thing that tells value labels from other labels, so a right-aligned
    // caption would shift the indexes.
    for (QLabel* l : d.findChildren<QLabel*>())
        if (l->alignment() & Qt::AlignRight) out << l->text();
    return out;
}

QList<int> positions(TvColorDialog& d) {
    QList<int> out;
    for (QSlider* s : sliders(d)) out << s->value();
    return out;
}

}  // namespace

class TvColorDialogTest : public QObject {
    Q_OBJECT
private slots:
    void newDialogShowsTheDefaults() {
        TvColorDialog d;
        QCOMPARE(d.windowTitle(), QString("Video Color Adjustment"));
        QVERIFY(!(d.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(d.width(), 420);
        QCOMPARE(values(d), QStringList({"0.00", "1.00", "1.00", QString::fromUtf8("0\u00b0")}));
        QCOMPARE(positions(d), QList<int>({0, 100, 100, 0}));
        QList<QPair<int, int>> ranges;
        QList<int> ticks;
        for (QSlider* s : sliders(d)) {
            ranges << qMakePair(s->minimum(), s->maximum());
            ticks << s->tickInterval();
        }
        // Positions are hundredths of the value: 400 stands for 4.00, and hue's 314 for 3.14
        // radians, which is about 180 degrees.
        QCOMPARE(ranges, (QList<QPair<int, int>>{{-100, 100}, {0, 400}, {0, 400}, {-314, 314}}));
        QCOMPARE(ticks, QList<int>({25, 50, 50, 78}));
    }

    void userMovesAreReported_data() {
        QTest::addColumn<int>("slider");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("label");
        QTest::addColumn<float>("field");
        QTest::addRow("hue full right") << 3 << 314 << QString::fromUtf8("180\u00b0") << 3.14f;
        QTest::addRow("hue full left") << 3 << -314 << QString::fromUtf8("-180\u00b0") << -3.14f;
        // -79 is -0.79 radians, and -0.79 * 180 / pi is about -45.3, shown rounded as -45 degrees.
        QTest::addRow("hue a quarter") << 3 << -79 << QString::fromUtf8("-45\u00b0") << -0.79f;
        QTest::addRow("brightness down") << 0 << -25 << "-0.25" << -0.25f;
        QTest::addRow("contrast up") << 1 << 400 << "4.00" << 4.0f;
        QTest::addRow("saturation off") << 2 << 0 << "0.00" << 0.0f;
    }

    void userMovesAreReported() {
        QFETCH(int, slider);
        QFETCH(int, value);
        QFETCH(QString, label);
        QFETCH(float, field);
        TvColorDialog d;
        QSignalSpy changed(&d, &TvColorDialog::adjustmentsChanged);
        // QSlider signals only a real change, so each data row uses a value other than the
        // default, such as 0 for saturation, which starts at 100.
        sliders(d)[slider]->setValue(value);
        QCOMPARE(changed.count(), 1);
        const auto adj = changed.at(0).at(0).value<VideoAdjustments>();
        // Listed in slider order, because the slider's index also picks the field.
        const float fields[] = {adj.brightness, adj.contrast, adj.saturation, adj.hue};
        QCOMPARE(fields[slider], field);
        QCOMPARE(values(d).at(slider), label);
    }

    void setAdjustmentsIsSilentAndRoundTrips() {
        TvColorDialog d;
        QSignalSpy changed(&d, &TvColorDialog::adjustmentsChanged);
        // Values the dialog made itself come back to the same positions (0.29f is 0.2899...).
        d.setAdjustments({0.29f, 0.57f, 2.01f, -1.13f});
        QCOMPARE(changed.count(), 0);
        // Positions must be rounded, not cut off: 0.29f lies just below 0.29, and truncating its
        // hundredfold could give 28.
        QCOMPARE(positions(d), QList<int>({29, 57, 201, -113}));
        // -1.13 radians is about -64.7 degrees, hence -65.
        QCOMPARE(values(d), QStringList({"0.29", "0.57", "2.01", QString::fromUtf8("-65\u00b0")}));
    }

    void resetEmitsOnceWithTheDefaults() {
        TvColorDialog d;
        // All four values are moved off their defaults, so the reset has to move every slider and
        // yet emit just once. The spy is attached afterwards and sees only the reset.
        d.setAdjustments({-0.5f, 2.0f, 0.5f, 1.0f});
        QSignalSpy changed(&d, &TvColorDialog::adjustmentsChanged);
        QPushButton* reset = nullptr;
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == "Reset to Defaults") reset = b;
        // Stops here if the button's text has changed, before the pointer is used.
        QVERIFY(reset);
        reset->click();
        QCOMPARE(changed.count(), 1);
        const auto adj = changed.at(0).at(0).value<VideoAdjustments>();
        QCOMPARE(adj.brightness, 0.0f);
        QCOMPARE(adj.contrast, 1.0f);
        QCOMPARE(adj.saturation, 1.0f);
        QCOMPARE(adj.hue, 0.0f);
        QCOMPARE(positions(d), QList<int>({0, 100, 100, 0}));
    }
};

QLN_TEST_MAIN(TvColorDialogTest)
#include "TvColorDialogTest.moc"
