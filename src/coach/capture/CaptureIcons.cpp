/*
 * Paints each symbol on demand into a square pixmap and wraps it in a QIcon. The public functions
 * hold only the shapes, in fractions of the side, so one set of numbers serves every size. They
 * pass the shape as a lambda to draw, which prepares the canvas, runs the lambda before returning
 * and packs the result. Nothing is cached, so each call paints again.
 */
#include "coach/capture/CaptureIcons.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace tz::CaptureIcons {

namespace {

QIcon draw(int side, const std::function<void(QPainter&, double)>& paint) {
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // The pixmap is sized in device pixels but painted in logical ones: side 14 at ratio 2 gives
    // 28 × 28 pixels, while the lambda still works from 0 to 14.
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    paint(p, side);
    p.end();
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    // The same picture serves the disabled state, as Qt would otherwise derive a greyed one.
    icon.addPixmap(pixmap, QIcon::Disabled);
    return icon;
}

}  // namespace

QIcon microphone(int side, const QColor& color) {
    return draw(side, [color](QPainter& p, double s) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(s * 0.34, s * 0.06, s * 0.32, s * 0.54), s * 0.16, s * 0.16);
        QPen pen(color, s * 0.09, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock, so this
        // is the lower half. It ends at 0.76, where the stem starts.
        p.drawArc(QRectF(s * 0.22, s * 0.24, s * 0.56, s * 0.52), 180 * 16, 180 * 16);
        p.drawLine(QPointF(s * 0.5, s * 0.76), QPointF(s * 0.5, s * 0.92));
    });
}

QIcon stopCircle(int side, double opacity) {
    return draw(side, [opacity](QPainter& p, double s) {
        p.setOpacity(opacity);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0x3B, 0x30));
        p.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(s * 0.34, s * 0.34, s * 0.32, s * 0.32), s * 0.05, s * 0.05);
    });
}

QIcon spinner(int side, int step, const QColor& color) {
    return draw(side, [step, color](QPainter& p, double s) {
        QPen pen(color, s * 0.12, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        const QRectF ring(s * 0.12, s * 0.12, s * 0.76, s * 0.76);
        // The negative start turns the ring clockwise by 30 degrees a step, so twelve steps make a
        // full turn.
        p.drawArc(ring, -step * 30 * 16, 270 * 16);
    });
}

QIcon paperPlane(int side, const QColor& color) {
    return draw(side, [color](QPainter& p, double s) {
        QPainterPath path;
        path.moveTo(s * 0.06, s * 0.44);
        path.lineTo(s * 0.94, s * 0.08);
        path.lineTo(s * 0.60, s * 0.94);
        path.lineTo(s * 0.46, s * 0.56);
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(path);
    });
}

QIcon textBubble(int side, const QColor& color) {
    return draw(side, [color](QPainter& p, double s) {
        QPen pen(color, s * 0.09);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(s * 0.08, s * 0.12, s * 0.84, s * 0.6), s * 0.16, s * 0.16);
        p.drawPath(bubble);
        p.drawLine(QPointF(s * 0.3, s * 0.72), QPointF(s * 0.22, s * 0.92));
        p.drawLine(QPointF(s * 0.3, s * 0.36), QPointF(s * 0.7, s * 0.36));
        p.drawLine(QPointF(s * 0.3, s * 0.52), QPointF(s * 0.58, s * 0.52));
    });
}

}  // namespace tz::CaptureIcons
