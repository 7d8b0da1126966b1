/*
 * Paints the small symbols of the notes area from vector shapes, chosen by name. Coordinates are
 * fractions of a square, so a shape scales with the size asked for. The pixmap function wraps the
 * same painting for labels and icons, while the spinner paints itself from the angle its base
 * class supplies.
 */
#include "popover/notes/NotesSymbols.h"

#include "core/SymbolPixmap.h"
#include "core/TaviTheme.h"

#include <QPainter>
#include <QPainterPath>

namespace tz::popover {

namespace {

// Rays need room, so they shrink the glass: at a width of 20 its radius is 4.8 instead of 6, and
// its centre sits 8.4 instead of 7.6 below the top.
void lightbulb(QPainter& p, const QRectF& r, const QColor& color, bool filled, bool rays) {
    const qreal w = r.width();
    const qreal bulbR = w * (rays ? 0.24 : 0.3);
    const QPointF c(r.center().x(), r.top() + w * (rays ? 0.42 : 0.38));
    QPen pen(color, std::max<qreal>(1.1, w / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPainterPath glass;
    glass.moveTo(c.x() - bulbR * 0.55, c.y() + bulbR * 0.85);
    // Qt counts angles counter-clockwise from three o'clock. The arc starts at 235, lower left,
    // and sweeps 290 degrees clockwise over the top to the lower right, leaving a 70 degree gap
    // for the neck.
    glass.arcTo(QRectF(c.x() - bulbR, c.y() - bulbR, 2 * bulbR, 2 * bulbR), 235, -290);
    glass.lineTo(c.x() + bulbR * 0.55, c.y() + bulbR * 1.25);
    glass.lineTo(c.x() - bulbR * 0.55, c.y() + bulbR * 1.25);
    glass.closeSubpath();
    p.setPen(pen);
    p.setBrush(filled ? QBrush(color) : Qt::NoBrush);
    p.drawPath(glass);
    // The base: two short bars under the glass.
    p.setBrush(Qt::NoBrush);
    // Strokes are centred on their lines, so a distance of 1.2 pen widths leaves a gap of 0.2
    // between the glass and the first bar.
    const qreal baseY = c.y() + bulbR * 1.25 + pen.widthF() * 1.2;
    p.drawLine(QPointF(c.x() - bulbR * 0.45, baseY), QPointF(c.x() + bulbR * 0.45, baseY));
    p.drawLine(QPointF(c.x() - bulbR * 0.3, baseY + pen.widthF() * 1.4), QPointF(c.x() + bulbR * 0.3, baseY + pen.widthF() * 1.4));
    if (!rays) return;
    // The y axis points down, so -90 is straight up. No ray points downwards, where the base is.
    for (const qreal angle : {-90.0, -45.0, -135.0, 0.0, 180.0}) {
        const qreal rad = qDegreesToRadians(angle);
        const QPointF dir(std::cos(rad), std::sin(rad));
        // At width 20 a side ray runs from 6.8 to 8.8 from the centre, within the half width of
        // 10.
        p.drawLine(c + dir * (bulbR + w * 0.1), c + dir * (bulbR + w * 0.2));
    }
}

}  // namespace

// An unknown name draws nothing. The save and restore pair keeps pens, brushes and the composition
// mode from leaking to the caller.
void paintNotesSymbol(QPainter& p, const QString& name, const QRectF& rect, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = std::min(rect.width(), rect.height());
    // The symbol keeps its proportions in the largest centred square: a 30 by 20 rectangle gives a
    // side of 20 with 5 left free on either side.
    const QRectF r(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
    // The lower limit keeps lines visible at small sizes: a side of 10 would give 1, but gets 1.2.
    QPen pen(color, std::max<qreal>(1.2, s / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    if (name == QLatin1String("exclamationmark.triangle.fill")) {
        QPainterPath tri;
        tri.moveTo(r.center().x(), r.top() + s * 0.08);
        tri.lineTo(r.right() - s * 0.04, r.bottom() - s * 0.1);
        tri.lineTo(r.left() + s * 0.04, r.bottom() - s * 0.1);
        tri.closeSubpath();
        // Stroking the filled shape with round joins is what rounds its corners.
        p.setPen(QPen(color, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        p.drawPath(tri);
        // The mark is cut out of the triangle.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        // Clear mode ignores the pen's colour and erases whatever lies under the stroke, so the
        // target needs an alpha channel for the mark to become see-through.
        p.setPen(QPen(Qt::black, s * 0.12, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(r.center().x(), r.top() + s * 0.38), QPointF(r.center().x(), r.top() + s * 0.62));
        p.drawPoint(QPointF(r.center().x(), r.top() + s * 0.76));
    } else if (name == QLatin1String("arrow.up.doc")) {
        QPainterPath doc;
        const qreal l = r.left() + s * 0.2, t = r.top() + s * 0.06, rt = r.right() - s * 0.2, b = r.bottom() - s * 0.06;
        // The outline cuts the top right corner diagonally by a fifth of the side, as a folded
        // page.
        doc.moveTo(l, t);
        doc.lineTo(rt - s * 0.2, t);
        doc.lineTo(rt, t + s * 0.2);
        doc.lineTo(rt, b);
        doc.lineTo(l, b);
        doc.closeSubpath();
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(doc);
        const qreal cx = r.center().x();
        p.drawLine(QPointF(cx, b - s * 0.18), QPointF(cx, t + s * 0.32));
        p.drawLine(QPointF(cx - s * 0.14, t + s * 0.46), QPointF(cx, t + s * 0.32));
        p.drawLine(QPointF(cx + s * 0.14, t + s * 0.46), QPointF(cx, t + s * 0.32));
    } else if (name == QLatin1String("chevron.right")) {
        p.setPen(pen);
        p.drawLine(QPointF(r.left() + s * 0.38, r.top() + s * 0.22), QPointF(r.left() + s * 0.66, r.center().y()));
        p.drawLine(QPointF(r.left() + s * 0.66, r.center().y()), QPointF(r.left() + s * 0.38, r.bottom() - s * 0.22));
    } else if (name == QLatin1String("ellipsis")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (const qreal x : {0.22, 0.5, 0.78}) p.drawEllipse(QPointF(r.left() + s * x, r.center().y()), s * 0.08, s * 0.08);
    } else if (name == QLatin1String("folder")) {
        QPainterPath folder;
        const qreal l = r.left() + s * 0.06, rt = r.right() - s * 0.06, t = r.top() + s * 0.2, b = r.bottom() - s * 0.16;
        // The step in the top edge forms the tab on the left.
        folder.moveTo(l, b);
        folder.lineTo(l, t);
        folder.lineTo(l + s * 0.32, t);
        folder.lineTo(l + s * 0.42, t + s * 0.12);
        folder.lineTo(rt, t + s * 0.12);
        folder.lineTo(rt, b);
        folder.closeSubpath();
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(folder);
    } else if (name == QLatin1String("xmark")) {
        p.setPen(pen);
        const qreal m = s * 0.25;
        p.drawLine(r.topLeft() + QPointF(m, m), r.bottomRight() - QPointF(m, m));
        p.drawLine(r.topRight() + QPointF(-m, m), r.bottomLeft() + QPointF(m, -m));
    } else if (name == QLatin1String("cart")) {
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath cart;
        cart.moveTo(r.left() + s * 0.06, r.top() + s * 0.2);
        cart.lineTo(r.left() + s * 0.2, r.top() + s * 0.2);
        cart.lineTo(r.left() + s * 0.32, r.top() + s * 0.64);
        cart.lineTo(r.right() - s * 0.14, r.top() + s * 0.64);
        cart.lineTo(r.right() - s * 0.06, r.top() + s * 0.32);
        cart.lineTo(r.left() + s * 0.24, r.top() + s * 0.32);
        // The path stays open: its last point lands next to the sloping side, so the basket looks
        // closed, whereas closing it would draw a line back to the handle's tip.
        p.drawPath(cart);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(r.left() + s * 0.36, r.top() + s * 0.8), s * 0.07, s * 0.07);
        p.drawEllipse(QPointF(r.right() - s * 0.2, r.top() + s * 0.8), s * 0.07, s * 0.07);
    } else if (name == QLatin1String("lightbulb.max.fill")) {
        lightbulb(p, r, color, true, true);
    } else if (name == QLatin1String("lightbulb.min")) {
        lightbulb(p, r, color, false, false);
    }
    p.restore();
}

QPixmap notesSymbolPixmap(const QString& name, const QColor& color, int size, qreal rotation) {
    return symbolPixmap(size, rotation, [&](QPainter& painter) {
        paintNotesSymbol(painter, name, QRectF(0, 0, size, size), color);
    });
}

void MiniSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset leaves room for the pen's width and round caps. A 12 by 12 widget gives a 9 by 9
    // box, with spokes from 2.25 to 4.5 from the centre.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const QColor color = TaviTheme::secondary().resolve(TaviTheme::isDark());
    // Twelve spokes, fading behind the leading one.
    p.translate(box.center());
    for (int i = 0; i < 12; ++i) {
        QColor spoke = color;
        // Opacity falls from 1.0 at the leading spoke through 0.575 at the seventh to about 0.22
        // at the last.
        spoke.setAlphaF(1.0 - 0.85 * i / 12.0);
        p.save();
        // Positive angles turn clockwise, so later spokes lie counter-clockwise of the leader.
        // Saving and restoring around each one keeps the rotations from adding up.
        p.rotate(angle() - i * 30);
        p.setPen(QPen(spoke, std::max<qreal>(1.2, indicatorSize() / 9.0), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -box.height() * 0.25), QPointF(0, -box.height() / 2));
        p.restore();
    }
}

}  // namespace tz::popover
