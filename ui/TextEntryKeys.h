#pragma once

#include <QObject>

class QWidget;

namespace qln {

// Keeps Escape with a text entry that has the focus: the window binds the key
// to Stop for the whole window, and a user clearing a search box or leaving
// a cell being edited must not cut the programme. While a line edit, spin
// box, editable text or a table cell's editor has the focus, Escape goes to
// it (and on to its dialog, which closes as usual); elsewhere the window's
// shortcut keeps it.
//
// Installed on the application by the window that owns it. GUI thread only.
class TextEntryKeys : public QObject {
    Q_OBJECT
public:
    explicit TextEntryKeys(QObject* parent = nullptr);

    // A widget that takes typed text: an editable line, spin box or text
    // area, or anything inside an item view's open editor.
    static bool isTextEntry(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace qln
