/*
 * Makes a closure that fills a grid row by row; it holds the caller's counter by reference, which
 * must outlive it.
 */
#include "browser/widgets/FormRow.h"

#include <QGridLayout>
#include <QLabel>

namespace qln {

FormRowAdder bindFormRow(QGridLayout* grid, QWidget* labelParent, int& row) {
    return [grid, labelParent, &row](const QString& text, QWidget* field) {
        grid->addWidget(new QLabel(text, labelParent), row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    };
}

}  // namespace qln
