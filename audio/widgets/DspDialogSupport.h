#pragma once

#include <QString>

#include <cmath>

class QBoxLayout;
class QDialog;
class QPushButton;

namespace qln::dsp_dialog {

// The slider or dial position that shows `value` on a control counting
// `stepsPerUnit` steps per unit from `origin`: the nearest step, so that a
// stored value that lies on a step goes there and back unchanged.
inline int positionFor(double value, double stepsPerUnit, double origin = 0.0) {
    return int(std::lround((value - origin) * stepsPerUnit));
}

// `value` to one decimal, never "-0.0".
inline QString oneDecimal(double value) {
    double r = std::round(value * 10.0) / 10.0;
    if (r == 0.0) r = 0.0;
    return QString::number(r, 'f', 1);
}

// Adds the closing row of a DSP dialog to `layout`: a stretch, then "Apply"
// and any `extra` button text, then "Close", which rejects the dialog without
// applying. Returns the Apply button; `extraButton` receives the extra one.
QPushButton* addButtonRow(QDialog* dialog, QBoxLayout* layout, const QString& extra = QString(),
                          QPushButton** extraButton = nullptr);

}  // namespace qln::dsp_dialog
