/*
 * Draws small icons from vector shapes, picked by name. askSymbol asks askSymbolPixmap for two
 * densities, and that passes paintAskSymbol as the drawing callback to symbolPixmap. Shapes are
 * given as fractions of the icon's side, so one description serves every size. A name that matches
 * no branch draws nothing.
 */
#include "assistant/ui/AskSymbols.h"

#include "core/SymbolPixmap.h"

#include <QPainter>
#include <QPainterPath>

#include <initializer_list>

namespace tz {

namespace {

// The path through `points`, closed back to the first one when `closed`.
QPainterPath polyline(std::initializer_list<QPointF> points, bool closed) {
    QPainterPath path;
    for (const QPointF& point : points) {
        // A lineTo on an empty path would begin at the origin and add a stray line, so the first
        // point is moved to.
        if (path.elementCount() == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    if (closed) path.closeSubpath();
    return path;
}

// Each branch starts from an outline pen in the given colour and no brush, and changes either as
// its shape needs. The painter is left with those changes.
void paintAskSymbol(QPainter& p, const QString& name, const QColor& color, int size) {
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // A size of 22 gives a pen of 2; at 12 the quotient is about 1.09, so the minimum of 1.3
    // applies and thin lines stay visible.
    const qreal w = std::max(1.3, s / 11.0);
    QPen pen(color, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Maps fractions to pixels: at size 20, at(0.5, 0.18) is (10, 3.6).
    auto at = [s](qreal x, qreal y) { return QPointF(x * s, y * s); };
    // The filled disc under a white mark.
    auto disc = [&] {
        // Turns the pen off, so a branch that draws lines on the disc must set a pen again.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(at(0.06, 0.06), at(0.94, 0.94)));
    };

    if (name == QLatin1String("plus")) {
        p.drawLine(at(0.5, 0.18), at(0.5, 0.82));
        p.drawLine(at(0.18, 0.5), at(0.82, 0.5));
    } else if (name == QLatin1String("mic.fill")) {
        p.setBrush(color);
        p.drawRoundedRect(QRectF(at(0.36, 0.08), at(0.64, 0.58)), 0.14 * s, 0.14 * s);
        p.setBrush(Qt::NoBrush);
        // Starts at the left and sweeps 180 degrees counter-clockwise, which is the lower half of
        // the oval. Its lowest point, at 0.72, is where the stem below begins.
        p.drawArc(QRectF(at(0.22, 0.28), at(0.78, 0.72)), 180 * 16, 180 * 16);
        p.drawLine(at(0.5, 0.72), at(0.5, 0.88));
        p.drawLine(at(0.36, 0.9), at(0.64, 0.9));
    } else if (name == QLatin1String("stop.circle.fill")) {
        disc();
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(at(0.34, 0.34), at(0.66, 0.66)), 0.05 * s, 0.05 * s);
    } else if (name == QLatin1String("paperplane.fill")) {
        p.setBrush(color);
        p.drawPath(polyline({at(0.1, 0.45), at(0.9, 0.12), at(0.6, 0.9), at(0.47, 0.55)}, true));
    } else if (name == QLatin1String("pin") || name == QLatin1String("pin.fill")) {
        // Both pins share one outline, and the brush alone tells them apart.
        if (name == QLatin1String("pin.fill")) p.setBrush(color);
        p.drawPath(polyline({at(0.36, 0.1), at(0.64, 0.1), at(0.6, 0.4), at(0.74, 0.58), at(0.26, 0.58), at(0.4, 0.4)},
                            true));
        p.drawLine(at(0.5, 0.58), at(0.5, 0.92));
    } else if (name == QLatin1String("arrow.up.right.square")) {
        p.drawRoundedRect(QRectF(at(0.12, 0.12), at(0.88, 0.88)), 0.16 * s, 0.16 * s);
        p.drawLine(at(0.36, 0.64), at(0.64, 0.36));
        p.drawLine(at(0.42, 0.36), at(0.64, 0.36));
        p.drawLine(at(0.64, 0.36), at(0.64, 0.58));
    } else if (name == QLatin1String("photo")) {
        p.drawRoundedRect(QRectF(at(0.1, 0.18), at(0.9, 0.82)), 0.1 * s, 0.1 * s);
        p.drawPath(polyline({at(0.16, 0.76), at(0.42, 0.48), at(0.58, 0.64), at(0.68, 0.54), at(0.84, 0.76)}, false));
        p.drawEllipse(QRectF(at(0.62, 0.28), at(0.74, 0.4)));
    } else if (name == QLatin1String("doc") || name == QLatin1String("paperclip")) {
        p.drawPath(polyline({at(0.22, 0.08), at(0.6, 0.08), at(0.8, 0.28), at(0.8, 0.92), at(0.22, 0.92)}, true));
        p.drawLine(at(0.34, 0.5), at(0.68, 0.5));
        p.drawLine(at(0.34, 0.68), at(0.68, 0.68));
    } else if (name == QLatin1String("film")) {
        p.drawRoundedRect(QRectF(at(0.1, 0.2), at(0.9, 0.8)), 0.08 * s, 0.08 * s);
        p.setBrush(color);
        QPolygonF play({at(0.42, 0.36), at(0.64, 0.5), at(0.42, 0.64)});
        p.drawPolygon(play);
    } else if (name == QLatin1String("xmark.circle.fill")) {
        disc();
        // Needed because disc() removed the pen; white stands out against the filled disc.
        p.setPen(QPen(Qt::white, w, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.36, 0.36), at(0.64, 0.64));
        p.drawLine(at(0.64, 0.36), at(0.36, 0.64));
    } else if (name == QLatin1String("exclamationmark.triangle.fill")) {
        p.setBrush(color);
        p.drawPath(polyline({at(0.5, 0.08), at(0.94, 0.88), at(0.06, 0.88)}, true));
        p.setPen(QPen(Qt::white, w, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.5, 0.38), at(0.5, 0.6));
        // The round cap turns this point into a dot as wide as the pen.
        p.drawPoint(at(0.5, 0.74));
    } else if (name == QLatin1String("sparkles")) {
        auto star = [&](QPointF c, qreal r) {
            QPainterPath path;
            path.moveTo(c + QPointF(0, -r));
            // Each curve joins two neighbouring tips with the centre as control point, which bends
            // the sides inward into a four-pointed star.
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
        // The tail is a separate open subpath, so no line is drawn back to its start.
        b.moveTo(at(0.2, 0.62));
        b.lineTo(at(0.16, 0.84));
        b.lineTo(at(0.38, 0.66));
        p.drawPath(b);
        // The two-bubble symbol is the single bubble with a second outline drawn over its lower
        // right.
        if (name != QLatin1String("bubble.left")) {
            p.drawRoundedRect(QRectF(at(0.4, 0.42), at(0.94, 0.84)), 0.16 * s, 0.16 * s);
        }
    }
}

}  // namespace

QPixmap askSymbolPixmap(const QString& name, const QColor& color, int size, qreal dpr) {
    return symbolPixmap(size, 0, [&](QPainter& p) { paintAskSymbol(p, name, color, size); }, dpr);
}

QIcon askSymbol(const QString& name, const QColor& color, int size) {
    QIcon icon;
    // One pixmap each for pixel ratios 1 and 2, so QIcon can pick the one that suits the screen.
    icon.addPixmap(askSymbolPixmap(name, color, size, 1.0));
    icon.addPixmap(askSymbolPixmap(name, color, size, 2.0));
    return icon;
}

}  // namespace tz
