/*
 * Opens and closes a widget by animating one progress value from 0 to 1 that drives both its
 * opacity and its maximum height. setOpen() picks the direction, step() applies each intermediate
 * value, and settle() sets the final state, whether the animation finished or was skipped.
 */
#include "popover/Disclosure.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace tz::popover {

Disclosure::Disclosure(QWidget* content, int durationMs, QObject* parent) : QObject(parent), content_(content) {
    animation_.setDuration(durationMs);
    // The ease-in-out timing curve: slow at both ends, fastest in the middle.
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    animation_.setEasingCurve(easeInOut);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (isRunning()) step(value.toReal());
    });
    connect(&animation_, &QVariantAnimation::finished, this, &Disclosure::settle);
    content_->hide();
}

void Disclosure::setOpen(bool open) {
    if (open == open_) return;
    open_ = open;
    const QWidget* holder = content_ ? content_->parentWidget() : nullptr;
    // Without a visible parent nobody would see the animation, so the end state applies at once.
    if (!holder || !holder->isVisible()) {
        animation_.stop();
        settle();
        return;
    }
    // A reversal continues from the current point: closing at 0.6 runs from 0.6 to 0. Applying it
    // before show() keeps newly opened content from flashing at full height.
    const qreal from = progress_;
    animation_.stop();
    if (!content_->graphicsEffect()) content_->setGraphicsEffect(new QGraphicsOpacityEffect);
    step(from);
    content_->show();
    animation_.setStartValue(from);
    animation_.setEndValue(open ? 1.0 : 0.0);
    animation_.start();
}

void Disclosure::step(qreal progress) {
    progress_ = progress;
    if (content_) {
        if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(content_->graphicsEffect())) fade->setOpacity(progress);
        content_->setMaximumHeight(qRound(progress * content_->sizeHint().height()));
    }
    emit progressChanged(progress_);
}

void Disclosure::settle() {
    progress_ = open_ ? 1 : 0;
    if (content_) {
        // Removing the effect also deletes it, so setOpen() creates a new one; lifting the height
        // cap lets open content grow freely.
        content_->setGraphicsEffect(nullptr);
        content_->setMaximumHeight(QWIDGETSIZE_MAX);
        content_->setVisible(open_);
    }
    emit progressChanged(progress_);
}

}  // namespace tz::popover
