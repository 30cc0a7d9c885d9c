#pragma once

#include <QString>

#include <functional>

class QGridLayout;
class QWidget;

namespace qln {

// Lays one caption and one field into the next row of a two-column form grid.
using FormRowAdder = std::function<void(const QString& text, QWidget* field)>;

// Binds a form-row function to a grid, the widget that parents the captions and
// the row counter the caller holds. Each call adds a QLabel with the caption at
// (row, 0), the field at (row, 1), then advances the counter by one.
FormRowAdder bindFormRow(QGridLayout* grid, QWidget* labelParent, int& row);

}  // namespace qln
