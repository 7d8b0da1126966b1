#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace tz::meetings {

// Draws one of the small symbols of the cost panel and section ("pause.fill",
// "play.fill", "stop.fill", "xmark", "minus", "plus", "person.2.fill", "eye",
// "eye.slash", "chevron.right") centred in `rect`.
void paintCostSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);
// The symbol as an icon of `size` px, for buttons and labels.
QPixmap costSymbolPixmap(const QString& name, const QColor& color, int size, qreal rotation = 0);

// A 22 × 22 button showing one symbol: on a circle (header buttons) or a
// rounded square (step buttons), in paper at 85 % with the border colour.
class CostSymbolButton final : public QAbstractButton {
public:
    enum class Shape { Circle, RoundedSquare };
    CostSymbolButton(Shape shape, QWidget* parent = nullptr);
    void setSymbol(const QString& name);
    // The hover help doubles as the accessible name.
    void setHelp(const QString& help);
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

private:
    Shape shape_;
    QString symbol_;
};

}  // namespace tz::meetings
