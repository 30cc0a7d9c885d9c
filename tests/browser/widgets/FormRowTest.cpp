/*
 * Binds a row adder to a grid, a parent and a counter, adds three pairs of caption and field, and
 * checks their cells, parents and the final count.
 */
#include "browser/widgets/FormRow.h"

#include "support/TestMain.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace qln {

class FormRowTest : public QObject {
    Q_OBJECT

private slots:
    void fillsConsecutiveRowsAndAdvancesTheCounter() {
        QGroupBox box;
        auto* grid = new QGridLayout(&box);
        int row = 0;
        // The adder works on row itself, not on a copy: three calls must leave it at 3, so row has
        // to outlive the adder.
        const FormRowAdder addFormRow = bindFormRow(grid, &box, row);
        // The fields start without a parent; once added they belong to the box, which deletes
        // them.
        QList<QLineEdit*> fields{new QLineEdit, new QLineEdit, new QLineEdit};
        const QStringList captions{"Name:", "URL:", "Genre:"};
        for (int i = 0; i < 3; ++i) {
            addFormRow(captions[i], fields[i]);
        }
        QCOMPARE(row, 3);
        for (int i = 0; i < 3; ++i) {
            auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(i, 0)->widget());
            QVERIFY(label);
            QCOMPARE(label->text(), captions[i]);
            QCOMPARE(label->parentWidget(), &box);
            QCOMPARE(grid->itemAtPosition(i, 1)->widget(), fields[i]);
            QCOMPARE(fields[i]->parentWidget(), &box);
        }
    }
};

}  // namespace qln

using qln::FormRowTest;
QLN_TEST_MAIN(FormRowTest)
#include "FormRowTest.moc"
