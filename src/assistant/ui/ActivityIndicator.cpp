/*
 * Draws a faint full ring and, over it, a 100-degree arc that starts at the base class's current
 * angle.
 */
#include "assistant/ui/ActivityIndicator.h"

#include "core/TaviTheme.h"

#include <QPainter>

namespace tz {

void ActivityIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(1.5, indicatorSize() / 8.0);
    const QRectF r = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = TaviTheme::secondary().current();
    track.setAlphaF(0.25);
    p.setPen(QPen(track, pen));
    p.drawEllipse(r);
    QPen arc(TaviTheme::secondary().current(), pen);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Qt counts sixteenths of a degree, counter-clockwise, so the minus makes a growing angle turn
    // clockwise.
    p.drawArc(r, -angle() * 16, 100 * 16);
}

}  // namespace tz
