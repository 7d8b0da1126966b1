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
    return false;
}

void MenuBarWindowSizing::scheduleFit() {
    if (fitScheduled_) return;
    fitScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        fitScheduled_ = false;
        fitWindowToContent();
    });
}

bool MenuBarWindowSizing::fitWindowToContent() {
    if (!window_ || !content_ || !window_->isVisible()) return false;
    QSize wanted = content_->sizeHint().expandedTo(content_->minimumSizeHint());
    wanted.setWidth(std::clamp(wanted.width(), content_->minimumWidth(), content_->maximumWidth()));
    // Wrapped text is as tall as it is at the width the content gets, not as its size hint guesses.
    if (content_->hasHeightForWidth())
        if (const int height = content_->heightForWidth(wanted.width()); height > 0) wanted.setHeight(height);
    if (wanted.width() <= 0 || wanted.height() <= 0) return false;
    const QSize current = window_->size();
    if (std::abs(current.width() - wanted.width()) < 1 && std::abs(current.height() - wanted.height()) < 1)
        return false;
    const int frameHeight = window_->frameGeometry().height() - window_->geometry().height();
    if (QScreen* screen = window_->screen()) {
        if (wanted.height() + frameHeight > screen->availableGeometry().height()) return false;
    }
    const QPoint topLeft = window_->pos();
    window_->resize(wanted);
    window_->move(topLeft);
    ++resizes_;
    return true;
}

}  // namespace tz::app
