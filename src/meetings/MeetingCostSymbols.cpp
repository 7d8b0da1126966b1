/*
 * Draws a small set of named symbols as vector shapes, so that one routine serves every size and
 * colour. The name picks a branch, and each branch places its strokes as fractions of a square box
 * centred in the given rectangle. The pixmap function and the button both go through this routine;
 * the button adds its own plate, hit area and the disabled and pressed looks. A name that matches
 * no branch draws nothing, so a button without a symbol shows just its plate.
 */
#include "meetings/MeetingCostSymbols.h"

#include "core/SymbolPixmap.h"
#include "core/TaviTheme.h"

#include <QPainter>
#include <QPainterPath>

namespace tz::meetings {

// The pen, brush, opacity and render hint all change on the way, so the body sits between save and
// restore and the caller's painter comes back as it was. A new symbol needs its own branch here
// and should take its coordinates from `box` and `s` to scale with the others.
void paintCostSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the shorter side leaves a margin around the symbol. The button passes an 18 × 18 rect,
    // which gives s = 9 and a stroke of 9 / 6 = 1.5; below s = 8.4 the floor of 1.4 keeps thin
    // strokes visible.
    const qreal s = std::min(rect.width(), rect.height()) * 0.5;  // symbol box edge
    const QRectF box(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
    QPen pen(color, std::max<qreal>(1.4, s / 6), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);

    if (name == QLatin1String("pause.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // The bars cover 0.1 to 0.4 and 0.6 to 0.9 of the width, which leaves a gap of 0.2 s
        // between them.
        const qreal bar = s * 0.3;
        painter.drawRoundedRect(QRectF(box.left() + s * 0.1, box.top(), bar, s), 1, 1);
        painter.drawRoundedRect(QRectF(box.right() - s * 0.1 - bar, box.top(), bar, s), 1, 1);
    } else if (name == QLatin1String("play.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        QPainterPath path;
        path.moveTo(box.left() + s * 0.15, box.top());
        path.lineTo(box.right(), box.center().y());
        path.lineTo(box.left() + s * 0.15, box.bottom());
        path.closeSubpath();
        painter.drawPath(path);
    } else if (name == QLatin1String("stop.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(box.adjusted(s * 0.05, s * 0.05, -s * 0.05, -s * 0.05), 1.5, 1.5);
    } else if (name == QLatin1String("xmark")) {
        painter.setPen(pen);
        painter.drawLine(box.topLeft() + QPointF(s * 0.1, s * 0.1), box.bottomRight() - QPointF(s * 0.1, s * 0.1));
        painter.drawLine(box.topRight() + QPointF(-s * 0.1, s * 0.1), box.bottomLeft() + QPointF(s * 0.1, -s * 0.1));
    } else if (name == QLatin1String("minus") || name == QLatin1String("plus")) {
        painter.setPen(pen);
        painter.drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
        if (name == QLatin1String("plus"))
            painter.drawLine(QPointF(box.center().x(), box.top()), QPointF(box.center().x(), box.bottom()));
    } else if (name == QLatin1String("person.2.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // Two people: the one behind a little smaller and to the right.
        for (int i = 1; i >= 0; --i) {
            const qreal scale = i ? 0.8 : 1.0;
            const qreal cx = box.left() + s * (i ? 0.72 : 0.4);
            const qreal head = s * 0.32 * scale;
            painter.setOpacity(i ? 0.75 : 1.0);
            painter.drawEllipse(QPointF(cx, box.top() + s * 0.25 + (1 - scale) * s * 0.2), head / 1.6, head / 1.6);
            QRectF body(cx - s * 0.36 * scale, box.top() + s * 0.55, s * 0.72 * scale, s * 0.5 * scale);
            // Qt measures the angles in sixteenths of a degree, so this fills the upper half of
            // the ellipse. Doubling the height first makes that half fill exactly the `body` rect,
            // giving shoulders with a flat base.
            painter.drawChord(body.adjusted(0, 0, 0, body.height()), 0, 180 * 16);
        }
        painter.setOpacity(1.0);
    } else if (name == QLatin1String("eye") || name == QLatin1String("eye.slash")) {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        QPainterPath path;
        path.moveTo(box.left(), box.center().y());
        // A quadratic curve passes halfway between its chord and its control point: with the
        // control 0.1 s above the box and the chord at 0.5 s, the lid peaks 0.2 s below the top
        // edge. The lower lid mirrors it.
        path.quadTo(box.center().x(), box.top() - s * 0.1, box.right(), box.center().y());
        path.quadTo(box.center().x(), box.bottom() + s * 0.1, box.left(), box.center().y());
        painter.drawPath(path);
        painter.setBrush(color);
        painter.drawEllipse(box.center(), s * 0.14, s * 0.14);
        if (name == QLatin1String("eye.slash")) painter.drawLine(box.topLeft(), box.bottomRight());
    } else if (name == QLatin1String("chevron.right")) {
        painter.setPen(pen);
        painter.drawLine(QPointF(box.left() + s * 0.3, box.top()), QPointF(box.right() - s * 0.2, box.center().y()));
        painter.drawLine(QPointF(box.right() - s * 0.2, box.center().y()), QPointF(box.left() + s * 0.3, box.bottom()));
    }
    painter.restore();
}

QPixmap costSymbolPixmap(const QString& name, const QColor& color, int size, qreal rotation) {
    return symbolPixmap(size, rotation, [&](QPainter& painter) {
        // The symbols fill half their box: give them the whole pixmap.
        paintCostSymbol(painter, name, QRectF(-size / 2.0, -size / 2.0, size * 2.0, size * 2.0), color);
    });
}

CostSymbolButton::CostSymbolButton(Shape shape, QWidget* parent) : QAbstractButton(parent), shape_(shape) {
    setFixedSize(22, 22);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void CostSymbolButton::setSymbol(const QString& name) {
    if (symbol_ == name) return;
    symbol_ = name;
    update();
}

void CostSymbolButton::setHelp(const QString& help) {
    setToolTip(help);
    setAccessibleName(help);
}

// The base class asks this for mouse presses, so a round button ignores its corners: (0, 0) is 242
// from the centre in squared distance, above the limit of 121, while (0, 11) is exactly 121 and
// still counts.
bool CostSymbolButton::hitButton(const QPoint& pos) const {
    if (shape_ == Shape::RoundedSquare) return rect().contains(pos);
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= 11.0 * 11.0;
}

void CostSymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = TaviTheme::isDark();
    QColor fill = TaviTheme::paper().resolve(dark);
    fill.setAlphaF(0.85);
    // The half-pixel inset puts the centre line of the 1 px border on pixel centres, so the whole
    // stroke stays inside the widget.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(TaviTheme::border().resolve(dark), 1));
    painter.setBrush(fill);
    if (shape_ == Shape::Circle)
        painter.drawEllipse(shape);
    else
        painter.drawRoundedRect(shape, 6, 6);
    QColor glyph = TaviTheme::secondary().resolve(dark);
    if (!isEnabled()) glyph.setAlphaF(0.35);
    if (isDown()) glyph = glyph.darker(130);
    paintCostSymbol(painter, symbol_, QRectF(rect()).adjusted(2, 2, -2, -2), glyph);
}

}  // namespace tz::meetings
