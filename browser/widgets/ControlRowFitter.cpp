#include "browser/widgets/ControlRowFitter.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QWidget>

#include <algorithm>

namespace qln {

namespace {

// The width a box layout gives a shown widget at least (as Qt's own layouts
// reckon it: an explicit minimum first, else the hints by size policy).
int minimumWidthOf(const QWidget* w) {
    const QSizePolicy::Policy policy = w->sizePolicy().horizontalPolicy();
    int width = 0;
    if (policy != QSizePolicy::Ignored)
        width = (policy & QSizePolicy::ShrinkFlag) ? w->minimumSizeHint().width()
                                                   : std::max(w->sizeHint().width(), w->minimumSizeHint().width());
    if (w->minimumWidth() > 0) width = w->minimumWidth();
    return std::min(width, w->maximumWidth());
}

}  // namespace

ControlRowFitter::ControlRowFitter(QWidget* bar, QBoxLayout* row, QList<QList<QWidget*>> groups)
    : QObject(bar), bar_(bar), row_(row), groups_(std::move(groups)) {
    for (int i = 0; i < row_->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(row_->itemAt(i)->widget())) {
            label->ensurePolished();
            roomy_.insert(label, label->minimumWidth());
        }
    bar->installEventFilter(this);
}

void ControlRowFitter::keepUsable(QWidget* control, int width) {
    usable_ = control;
    usableWidth_ = width;
}

int ControlRowFitter::groupOf(QWidget* w) const {
    for (int g = 0; g < groups_.size(); ++g)
        if (groups_[g].contains(w)) return g;
    return -1;
}

int ControlRowFitter::labelWidth(QLabel* label, bool compact) const {
    // A label's size hint is its text's (and its box's) width, whatever
    // minimum it is given.
    int& text = widestText_[label];
    text = std::max(text, label->sizeHint().width());
    return compact ? text : std::max(text, roomy_.value(label));
}

int ControlRowFitter::neededWidth(int hidden, bool compact) const {
    const QMargins margins = row_->contentsMargins();
    int width = margins.left() + margins.right();
    bool previous = false;
    for (int i = 0; i < row_->count(); ++i) {
        QLayoutItem* item = row_->itemAt(i);
        QWidget* w = item->widget();
        if (!w) {
            // Fixed spacing: no layout spacing beside it.
            width += item->minimumSize().width();
            continue;
        }
        const int group = groupOf(w);
        if (group >= 0 ? group < hidden : w->isHidden()) continue;
        if (previous) width += row_->spacing();
        auto* label = qobject_cast<QLabel*>(w);
        int least = label && roomy_.contains(label) ? labelWidth(label, compact) : minimumWidthOf(w);
        if (w == usable_ && hidden < groups_.size()) least = std::max(least, usableWidth_);
        width += least;
        previous = true;
    }
    return width;
}

void ControlRowFitter::fit() {
    if (!bar_) return;
    const QMargins margins = bar_->contentsMargins();
    const int available = bar_->width() - margins.left() - margins.right();
    const int all = int(groups_.size());
    int hidden = 0;
    while (hidden < all && neededWidth(hidden, false) > available) ++hidden;
    const bool compact = neededWidth(hidden, false) > available;
    bool changed = false;
    for (int g = 0; g < all; ++g)
        for (QWidget* w : groups_[g])
            if (w->isHidden() != (g < hidden)) {
                w->setVisible(g >= hidden);
                changed = true;
            }
    for (auto it = roomy_.begin(); it != roomy_.end(); ++it) {
        QLabel* label = it.key();
        const int width = labelWidth(label, compact);
        if (label->minimumWidth() != width) label->setMinimumWidth(width);
    }
    const int least = neededWidth(all, true) + margins.left() + margins.right();
    if (bar_->minimumWidth() != least) bar_->setMinimumWidth(least);
    if (changed) row_->invalidate();
}

bool ControlRowFitter::eventFilter(QObject* watched, QEvent* event) {
    // A resize, or a control of the row shown, hidden or given a new text
    // (the layout asks to be redone): fit before the layout places them.
    if (watched == bar_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
        fit();
    return QObject::eventFilter(watched, event);
}

}  // namespace qln
