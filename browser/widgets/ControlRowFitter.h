#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

class QBoxLayout;
class QLabel;
class QWidget;

namespace qln {

// Keeps a horizontal row of controls from being drawn over itself when its
// bar is narrower than the controls need. A box layout given less than its
// minimum width lays its fixed-size buttons on top of each other and cuts its
// labels; instead, the least needed controls are hidden, group by group in
// the order given, until the rest fit, and come back as the bar widens. When
// even that is too wide, the row's labels give up the room they keep beyond
// their text. The bar's minimum width becomes what the row needs at its most
// compact, so the window can narrow it that far and no further. A label is
// never narrower than its text.
//
// A control that stretches (a seek bar) can be kept usable: while any group
// is shown it is reckoned at least `width` wide, so the groups give way
// before it is squeezed below that; with every group hidden it takes what
// is left.
//
// The groups are the fitter's own: the widget that owns the row never shows
// or hides them. Other controls of the row may come and go (badges, a seek
// bar); the fitter reckons with whatever they show.
//
// GUI thread only.
class ControlRowFitter : public QObject {
public:
    // Watches `bar`, whose layout is `row`; `groups` in the order they give
    // way. The row's widgets are styled already.
    ControlRowFitter(QWidget* bar, QBoxLayout* row, QList<QList<QWidget*>> groups);

    // `control` of the row needs `width` before any group is shown; from
    // the bar's next resize or layout on.
    void keepUsable(QWidget* control, int width);

    // The width the row needs with its first `hidden` groups hidden and the
    // others shown; `compact`: its labels no wider than their text.
    int neededWidth(int hidden, bool compact) const;
    // Lays out again for the bar's present width.
    void fit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int groupOf(QWidget* w) const;
    int labelWidth(QLabel* label, bool compact) const;

    QPointer<QWidget> bar_;
    QBoxLayout* row_;
    QList<QList<QWidget*>> groups_;
    QWidget* usable_ = nullptr;
    int usableWidth_ = 0;
    // Each label's own least width (from its style), kept while there is room.
    QHash<QLabel*, int> roomy_;
    // The widest text each label has shown: the controls beside it do not
    // shift with every change of its text.
    mutable QHash<QLabel*, int> widestText_;
};

}  // namespace qln
