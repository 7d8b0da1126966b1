#include "popover/CardScroll.h"

#include <QEvent>
#include <QScrollBar>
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
    viewport()->installEventFilter(this);
    // The user's own scrolling ends a reveal.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { revealed_ = nullptr; });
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
    if (watched == viewport() && event->type() == QEvent::Wheel) revealed_ = nullptr;
    // The revealed widget grows in and the window follows the cards: each new size scrolls it into view again.
    if ((watched == widget() || watched == viewport()) && event->type() == QEvent::Resize && revealed_)
        QTimer::singleShot(0, this, [this] { keepRevealed(); });
    return QScrollArea::eventFilter(watched, event);
}

void CardScroll::hideEvent(QHideEvent* event) {
    revealed_ = nullptr;  // a closed window opens where the user left it
    QScrollArea::hideEvent(event);
}

void CardScroll::showEvent(QShowEvent* event) {
    // Cards that appeared, grew or went while the window was closed were not
    // measured again (layouts rest while hidden): every card and the widgets up
    // to the window ask again, so that the window opens at the size they need.
    if (QWidget* cards = widget()) {
        for (QWidget* w : cards->findChildren<QWidget*>())
            if (!w->isHidden()) w->updateGeometry();
        cards->updateGeometry();
    }
    for (QWidget* w = this; w && !w->isWindow(); w = w->parentWidget()) w->updateGeometry();
    QScrollArea::showEvent(event);
}

void CardScroll::reveal(QWidget* target) {
    revealed_ = target;
    QTimer::singleShot(0, this, [this] { keepRevealed(); });
}

void CardScroll::keepRevealed() {
    if (!revealed_) return;
    if (!revealed_->isVisible() || !widget() || !widget()->isAncestorOf(revealed_)) {
        revealed_ = nullptr;
        return;
    }
    ensureWidgetVisible(revealed_, 0, 8);
}

}  // namespace tz::popover
