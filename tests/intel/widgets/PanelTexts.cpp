/*
 * Flattens the sections of a TrackIntelPanel into strings and finds its buttons by text, walking
 * the items of the panel's layout instead of all child widgets, because a replaced section has
 * left the layout while its widget may still exist.
 */
#include "PanelTexts.h"

#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include "intel/widgets/TrackIntelPanel.h"

namespace qln::test {

QStringList texts(TrackIntelPanel& panel) {
    QStringList out;
    QLayout* layout = panel.widget()->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        if (!w) continue;
        if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
        // QLabel derives from QFrame, so without the second test a bare label would count as a
        // section too.
        const bool section = qobject_cast<QFrame*>(w) && !qobject_cast<QLabel*>(w);
        bool first = true;
        for (QLabel* label : w->findChildren<QLabel*>()) {
            out << (section && first ? "[" + label->text() + "]" : label->text());
            first = false;
        }
        for (QPushButton* b : w->findChildren<QPushButton*>()) out << "<" + b->text() + ">";
    }
    return out;
}

QPushButton* findButton(TrackIntelPanel& panel, const QString& text) {
    QLayout* layout = panel.widget()->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* w = layout->itemAt(i)->widget())
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == text) return b;
    return nullptr;
}

}  // namespace qln::test
