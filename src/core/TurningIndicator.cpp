/*
 * Ties a timer to the widget's show and hide events; twelve 30° steps bring the angle back to 0,
 * one turn in about 960 ms.
 */
#include "core/TurningIndicator.h"

namespace tz {

TurningIndicator::TurningIndicator(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
    timer_.setInterval(80);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void TurningIndicator::showEvent(QShowEvent*) { timer_.start(); }
void TurningIndicator::hideEvent(QHideEvent*) { timer_.stop(); }

}  // namespace tz
