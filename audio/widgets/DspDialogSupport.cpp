/*
 * Builds the closing button row that the DSP dialogs share, connecting Close itself and leaving
 * Apply and the extra button to the caller.
 */
#include "audio/widgets/DspDialogSupport.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>

namespace qln::dsp_dialog {

QPushButton* addButtonRow(QDialog* dialog, QBoxLayout* layout, const QString& extra, QPushButton** extraButton) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* apply = new QPushButton(QStringLiteral("Apply"), dialog);
    apply->setObjectName(QStringLiteral("applyButton"));
    row->addWidget(apply);
    // Without an extra text *extraButton is left untouched, so the caller should set it to null
    // first.
    if (!extra.isEmpty()) {
        auto* button = new QPushButton(extra, dialog);
        // "Reset" gives the object name "resetButton".
        button->setObjectName(extra.toLower() + QStringLiteral("Button"));
        // Buttons in a QDialog are auto-default; switching that off here and for Close leaves
        // Enter to Apply.
        button->setAutoDefault(false);
        row->addWidget(button);
        if (extraButton != nullptr) *extraButton = button;
    }
    auto* close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setAutoDefault(false);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(close);
    layout->addLayout(row);
    return apply;
}

}  // namespace qln::dsp_dialog
