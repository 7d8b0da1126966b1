#include "assistant/ui/AskSymbols.h"

#include <QPainter>
#include <QPainterPath>

namespace tz {

QPixmap askSymbolPixmap(const QString& name, const QColor& color, int size, qreal dpr) {
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    const qreal w = std::max(1.3, s / 11.0);
    QPen pen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    auto at = [s](qreal x, qreal y) { return QPointF(x * s, y * s); };

    if (name == QLatin1String("plus")) {
        p.drawLine(at(0.5, 0.18), at(0.5, 0.82));
        p.drawLine(at(0.18, 0.5), at(0.82, 0.5));
    } else if (name == QLatin1String("mic.fill")) {
        p.setBrush(color);
        p.drawRoundedRect(QRectF(at(0.36, 0.08), at(0.64, 0.58)), 0.14 * s, 0.14 * s);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(at(0.22, 0.28), at(0.78, 0.72)), 180 * 16, 180 * 16);
        p.drawLine(at(0.5, 0.72), at(0.5, 0.88));
        p.drawLine(at(0.36, 0.9), at(0.64, 0.9));
    } else if (name == QLatin1String("stop.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(at(0.06, 0.06), at(0.94, 0.94)));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(at(0.34, 0.34), at(0.66, 0.66)), 0.05 * s, 0.05 * s);
    } else if (name == QLatin1String("paperplane.fill")) {
        QPainterPath path;
        path.moveTo(at(0.1, 0.45));
        path.lineTo(at(0.9, 0.12));
        path.lineTo(at(0.6, 0.9));
        path.lineTo(at(0.47, 0.55));
        path.closeSubpath();
        p.setBrush(color);
        p.drawPath(path);
    } else if (name == QLatin1String("pin") || name == QLatin1String("pin.fill")) {
        if (name == QLatin1String("pin.fill")) p.setBrush(color);
        QPainterPath head;
        head.moveTo(at(0.36, 0.1));
        head.lineTo(at(0.64, 0.1));
        head.lineTo(at(0.6, 0.4));
        head.lineTo(at(0.74, 0.58));
        head.lineTo(at(0.26, 0.58));
        head.lineTo(at(0.4, 0.4));
        head.closeSubpath();
        p.drawPath(head);
        p.drawLine(at(0.5, 0.58), at(0.5, 0.92));
    } else if (name == QLatin1String("arrow.up.right.square")) {
        p.drawRoundedRect(QRectF(at(0.12, 0.12), at(0.88, 0.88)), 0.16 * s, 0.16 * s);
        p.drawLine(at(0.36, 0.64), at(0.64, 0.36));
        p.drawLine(at(0.42, 0.36), at(0.64, 0.36));
        p.drawLine(at(0.64, 0.36), at(0.64, 0.58));
    } else if (name == QLatin1String("photo")) {
        p.drawRoundedRect(QRectF(at(0.1, 0.18), at(0.9, 0.82)), 0.1 * s, 0.1 * s);
        QPainterPath hill;
        hill.moveTo(at(0.16, 0.76));
        hill.lineTo(at(0.42, 0.48));
        hill.lineTo(at(0.58, 0.64));
        hill.lineTo(at(0.68, 0.54));
        hill.lineTo(at(0.84, 0.76));
        p.drawPath(hill);
        p.drawEllipse(QRectF(at(0.62, 0.28), at(0.74, 0.4)));
    } else if (name == QLatin1String("doc") || name == QLatin1String("paperclip")) {
        QPainterPath page;
        page.moveTo(at(0.22, 0.08));
        page.lineTo(at(0.6, 0.08));
        page.lineTo(at(0.8, 0.28));
        page.lineTo(at(0.8, 0.92));
        page.lineTo(at(0.22, 0.92));
        page.closeSubpath();
        p.drawPath(page);
        p.drawLine(at(0.34, 0.5), at(0.68, 0.5));
        p.drawLine(at(0.34, 0.68), at(0.68, 0.68));
    } else if (name == QLatin1String("film")) {
        p.drawRoundedRect(QRectF(at(0.1, 0.2), at(0.9, 0.8)), 0.08 * s, 0.08 * s);
        p.setBrush(color);
        QPolygonF play({at(0.42, 0.36), at(0.64, 0.5), at(0.42, 0.64)});
        p.drawPolygon(play);
    } else if (name == QLatin1String("xmark.circle.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(at(0.06, 0.06), at(0.94, 0.94)));
        p.setPen(QPen(Qt::white, w, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.36, 0.36), at(0.64, 0.64));
        p.drawLine(at(0.64, 0.36), at(0.36, 0.64));
    } else if (name == QLatin1String("exclamationmark.triangle.fill")) {
        QPainterPath tri;
        tri.moveTo(at(0.5, 0.08));
        tri.lineTo(at(0.94, 0.88));
        tri.lineTo(at(0.06, 0.88));
        tri.closeSubpath();
        p.setBrush(color);
        p.drawPath(tri);
        p.setPen(QPen(Qt::white, w, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.5, 0.38), at(0.5, 0.6));
        p.drawPoint(at(0.5, 0.74));
    } else if (name == QLatin1String("sparkles")) {
        auto star = [&](QPointF c, qreal r) {
            QPainterPath path;
            path.moveTo(c + QPointF(0, -r));
            path.quadTo(c, c + QPointF(r, 0));
            path.quadTo(c, c + QPointF(0, r));
            path.quadTo(c, c + QPointF(-r, 0));
            path.quadTo(c, c + QPointF(0, -r));
            p.fillPath(path, color);
        };
        star(at(0.42, 0.56), 0.36 * s);
        star(at(0.78, 0.22), 0.18 * s);
    } else if (name == QLatin1String("bubble.left") || name == QLatin1String("bubble.left.and.bubble.right")) {
        QPainterPath b;
        b.addRoundedRect(QRectF(at(0.08, 0.14), at(0.78, 0.66)), 0.2 * s, 0.2 * s);
        b.moveTo(at(0.2, 0.62));
        b.lineTo(at(0.16, 0.84));
        b.lineTo(at(0.38, 0.66));
        p.drawPath(b);
        if (name != QLatin1String("bubble.left")) {
            p.drawRoundedRect(QRectF(at(0.4, 0.42), at(0.94, 0.84)), 0.16 * s, 0.16 * s);
        }
    }
    return pm;
}

QIcon askSymbol(const QString& name, const QColor& color, int size) {
    QIcon icon;
    icon.addPixmap(askSymbolPixmap(name, color, size, 1.0));
    icon.addPixmap(askSymbolPixmap(name, color, size, 2.0));
    return icon;
}

}  // namespace tz
