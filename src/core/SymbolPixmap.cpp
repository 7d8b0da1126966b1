/*
 * Draws a square symbol through the caller's paint function into a transparent pixmap.
 */
#include "core/SymbolPixmap.h"

#include <QGuiApplication>
#include <QPainter>

namespace tz {

QPixmap symbolPixmap(int size, qreal rotation, const std::function<void(QPainter&)>& paint,
                     std::optional<qreal> devicePixelRatio) {
    const qreal ratio = devicePixelRatio.value_or(qApp ? qApp->devicePixelRatio() : 1.0);
    // At ratio 2, size 16 gives 32 × 32 device pixels.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    if (rotation != 0) {
        // Moving the origin makes the canvas turn about its centre, not its corner.
        painter.translate(size / 2.0, size / 2.0);
        painter.rotate(rotation);
        painter.translate(-size / 2.0, -size / 2.0);
    }
    paint(painter);
    return pixmap;
}

}  // namespace tz
