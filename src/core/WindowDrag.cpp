/*
 * Moves a window by filtering mouse events on it and all its descendant widgets. An accepted left
 * press stores the pointer's offset from the frame corner, moves apply it, and the release clears
 * it; while it is set, moves and releases are consumed.
 */
#include "core/WindowDrag.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QWidget>

namespace tz {

WindowDrag::WindowDrag(QWidget* window, std::function<bool(const QPoint&)> grips, std::function<void()> onMoved)
    : QObject(window), window_(window), grips_(std::move(grips)), onMoved_(std::move(onMoved)) {
    watch(window);
}

void WindowDrag::watch(QWidget* root) {
    root->installEventFilter(this);
    // Child events reach only the direct parent, so every descendant needs the filter. Installing
    // it twice on a widget leaves one.
    for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
}

bool WindowDrag::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        const QPoint global = mouse->globalPosition().toPoint();
        if (!grips_(window_->mapFromGlobal(global))) break;
        // Global coordinates work whichever widget was pressed. A frame at (100, 50) pressed at
        // (130, 60) stores (30, 10); a pointer at (200, 100) then puts it at (170, 90).
        offset_ = global - window_->frameGeometry().topLeft();
        moved_ = false;
        return true;
    }
    case QEvent::MouseMove:
        if (offset_) {
            window_->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - *offset_);
            moved_ = true;
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (offset_) {
            offset_.reset();
            if (moved_ && onMoved_) onMoved_();
            return true;
        }
        break;
    case QEvent::ChildAdded:
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) watch(child);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tz
