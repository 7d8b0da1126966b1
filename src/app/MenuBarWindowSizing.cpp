/*
 * Fits a tray window to its content by watching events of both widgets. Triggers go through
 * scheduleFit, which merges them into one zero-delay timer; the fit then computes the wanted size,
 * limits it to the bounds, and moves the window up if needed. A fit that finds size and position
 * already right does nothing, which ends the chain of resize events it causes itself.
 */
#include "app/MenuBarWindowSizing.h"

#include <QEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tz::app {

MenuBarWindowSizing::MenuBarWindowSizing(QWidget* window, QWidget* content)
    : QObject(window), window_(window), content_(content) {
    window->installEventFilter(this);
    content->installEventFilter(this);
}

bool MenuBarWindowSizing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::Show:
        case QEvent::WindowActivate:
            scheduleFit();
            break;
        case QEvent::Resize:
            if (watched == window_) scheduleFit();
            break;
        default:
            break;
    }
    // The events are only observed; returning true would keep them from the widgets.
    return false;
}

void MenuBarWindowSizing::scheduleFit() {
    if (fitScheduled_) return;
    fitScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the fit, so that events raised by its own resize can queue a follow-up.
        fitScheduled_ = false;
        fitWindowToContent();
    });
}

QRect MenuBarWindowSizing::bounds() const {
    if (!bounds_.isEmpty()) return bounds_;
    QScreen* screen = window_ ? window_->screen() : nullptr;
    return screen ? screen->availableGeometry() : QRect();
}

QSize MenuBarWindowSizing::wantedSize() const {
    if (!window_ || !content_) return {};
    QSize wanted = content_->sizeHint().expandedTo(content_->minimumSizeHint());
    wanted.setWidth(std::clamp(wanted.width(), content_->minimumWidth(), content_->maximumWidth()));
    // Wrapped text is as tall as it is at the width the content gets, not as its size hint guesses.
    if (content_->hasHeightForWidth())
        if (const int height = content_->heightForWidth(wanted.width()); height > 0) wanted.setHeight(height);
    if (wanted.width() <= 0 || wanted.height() <= 0) return {};
    // No taller than the bounds: the content scrolls what does not fit.
    const int frameHeight = window_->frameGeometry().height() - window_->geometry().height();
    // With an area 600 high and a frame of 30, content wanting 900 gets 570. If its minimum hint
    // is 580 it gets 580, and that floor itself stops at 600.
    if (const QRect area = bounds(); !area.isEmpty())
        wanted.setHeight(std::max(std::min(wanted.height(), area.height() - frameHeight),
                                  std::min(content_->minimumSizeHint().height(), area.height())));
    return wanted;
}

bool MenuBarWindowSizing::fitWindowToContent() {
    if (!window_ || !content_ || !window_->isVisible()) return false;
    const QSize wanted = wantedSize();
    if (wanted.isEmpty()) return false;
    const QSize current = window_->size();
    QPoint topLeft = window_->pos();
    // A window that would reach below its bounds moves up, never above their top.
    const int frameHeight = window_->frameGeometry().height() - window_->geometry().height();
    if (const QRect area = bounds(); !area.isEmpty()) {
        // QRect::bottom() is the last row inside, hence the 1s. For rows 0 to 599, a window at 400
        // with height 300 and frame 30 would end at 729, so it moves to 600 - 300 - 30 = 270.
        if (topLeft.y() + wanted.height() + frameHeight - 1 > area.bottom())
            topLeft.setY(std::max(area.top(), area.bottom() + 1 - wanted.height() - frameHeight));
        topLeft.setY(std::max(topLeft.y(), area.top()));
    }
    if (current == wanted && topLeft == window_->pos()) return false;
    window_->resize(wanted);
    window_->move(topLeft);
    ++resizes_;
    return true;
}

}  // namespace tz::app
