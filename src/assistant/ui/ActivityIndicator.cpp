#include "assistant/ui/ActivityIndicator.h"

#include "core/TaviTheme.h"

#include <QPainter>
#include <QTimer>

namespace tz {

ActivityIndicator::ActivityIndicator(int size, QWidget* parent) : QWidget(parent), size_(size), timer_(new QTimer(this)) {
    setFixedSize(size, size);
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void ActivityIndicator::showEvent(QShowEvent*) { timer_->start(); }
void ActivityIndicator::hideEvent(QHideEvent*) { timer_->stop(); }

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(1.5, size_ / 8.0);
    const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = TaviTheme::secondary().current();
    track.setAlphaF(0.25);
    p.setPen(QPen(track, pen));
    p.drawEllipse(r);
    QPen arc(TaviTheme::secondary().current(), pen);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    p.drawArc(r, -angle_ * 16, 100 * 16);
}

}  // namespace tz
