/*
 * Shows a widget through a box that may be shorter than it. Size queries go to the inner widget,
 * and since no layout manages that widget, placeInner() positions it on resize, show and layout
 * requests. If it is deleted elsewhere, the QPointer turns null and the box has no size to ask
 * for.
 */
#include "popover/notes/ClipBox.h"

#include <QEvent>

#include <algorithm>

namespace tz::popover {

ClipBox::ClipBox(QWidget* inner, QWidget* parent) : QWidget(parent), inner_(inner) {
    inner->setParent(this);
    setSizePolicy(inner->sizePolicy());
    inner->show();
}

QSize ClipBox::sizeHint() const {
    return inner_ ? inner_->sizeHint() : QSize();
}

QSize ClipBox::minimumSizeHint() const {
    return inner_ ? inner_->minimumSizeHint() : QSize();
}

bool ClipBox::hasHeightForWidth() const {
    return inner_ && inner_->hasHeightForWidth();
}

int ClipBox::heightForWidth(int width) const {
    return inner_ ? inner_->heightForWidth(width) : -1;
}

bool ClipBox::event(QEvent* event) {
    // The widget's own layout changed: the box asks again, and the widget takes its new height.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeInner();
    }
    // What changed while the box was hidden.
    if (event->type() == QEvent::Show) placeInner();
    return QWidget::event(event);
}

void ClipBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeInner();
}

void ClipBox::placeInner() {
    if (!inner_) return;
    int height = inner_->hasHeightForWidth() ? inner_->heightForWidth(width()) : -1;
    if (height <= 0) height = inner_->sizeHint().height();
    // If the widget needs 120, a box 40 high shows its top 40 pixels, and a box 200 high stretches
    // it to 200.
    height = std::max({height, inner_->minimumSizeHint().height(), this->height()});
    inner_->setGeometry(0, 0, width(), height);
}

}  // namespace tz::popover
