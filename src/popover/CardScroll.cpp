#include "popover/CardScroll.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tz::popover {

CardScroll::CardScroll(QWidget* cards, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // The cards keep the window's background.
    setBackgroundRole(QPalette::NoRole);
    viewport()->setAutoFillBackground(false);
    setWidget(cards);
    cards->setAutoFillBackground(false);
    cards->installEventFilter(this);
}

QSize CardScroll::sizeHint() const {
    QWidget* cards = widget();
    if (!cards) return QScrollArea::sizeHint();
    // The width the cards get once laid out; before, the width they ask for.
    const int width = testAttribute(Qt::WA_Resized) ? viewport()->width() : cards->sizeHint().width();
    int height = cards->sizeHint().height();
    if (cards->hasHeightForWidth())
        if (const int h = cards->heightForWidth(width); h > 0) height = h;
    height = std::max(height, cards->minimumSizeHint().height());
    const QMargins m = contentsMargins();
    return QSize(cards->sizeHint().width() + m.left() + m.right(), height + m.top() + m.bottom());
}

QSize CardScroll::minimumSizeHint() const {
    return QSize(QScrollArea::minimumSizeHint().width(), std::min(kMinimumHeight, sizeHint().height()));
}

bool CardScroll::eventFilter(QObject* watched, QEvent* event) {
    // A card that grows or shrinks changes what the window asks for: every
    // widget up to the window asks its layout again.
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        for (QWidget* w = this; w && !w->isWindow(); w = w->parentWidget()) w->updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

void CardScroll::reveal(QWidget* target) {
    QPointer<QWidget> guarded(target);
    // Again as the cards take their new size and the window follows it.
    for (int delay : {0, 50, 250})
        QTimer::singleShot(delay, this, [this, guarded] {
            if (guarded && guarded->isVisible() && widget() && widget()->isAncestorOf(guarded))
                ensureWidgetVisible(guarded, 0, 8);
        });
}

}  // namespace tz::popover
