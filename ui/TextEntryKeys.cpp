#include "ui/TextEntryKeys.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace qln {

TextEntryKeys::TextEntryKeys(QObject* parent) : QObject(parent) {}

bool TextEntryKeys::isTextEntry(const QWidget* widget) {
    if (!widget) return false;
    if (auto* line = qobject_cast<const QLineEdit*>(widget)) return !line->isReadOnly();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    if (auto* text = qobject_cast<const QTextEdit*>(widget)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return !plain->isReadOnly();
    // An editor a delegate opened in a table (a list of choices, say) lives
    // on the view's viewport: Escape there abandons the edit.
    for (const QWidget* p = widget; p->parentWidget(); p = p->parentWidget()) {
        const QWidget* parent = p->parentWidget();
        if (auto* view = qobject_cast<const QAbstractItemView*>(parent->parentWidget()))
            if (view->viewport() == parent) return true;
    }
    return false;
}

bool TextEntryKeys::eventFilter(QObject* watched, QEvent* event) {
    // Accepting the override hands the key to the focus widget as a key press
    // instead of letting the shortcut fire.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier && watched == QApplication::focusWidget() &&
        isTextEntry(static_cast<QWidget*>(watched)))
        event->accept();
    return QObject::eventFilter(watched, event);
}

}  // namespace qln
