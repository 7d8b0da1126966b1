#pragma once

#include "core/TurningIndicator.h"

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

namespace tz::popover {

// Draws one symbol of the notes tray, job cards and coach row, filling `rect`:
// "exclamationmark.triangle.fill", "arrow.up.doc", "chevron.right", "ellipsis",
// "folder", "xmark", "cart", "lightbulb.max.fill", "lightbulb.min".
void paintNotesSymbol(QPainter& painter, const QString& name, const QRectF& rect, const QColor& color);
// The symbol as a pixmap of `size` px for labels and buttons, rotated by `rotation` degrees.
QPixmap notesSymbolPixmap(const QString& name, const QColor& color, int size, qreal rotation = 0);

// The small spinning progress indicator; it turns only while shown.
class MiniSpinner final : public TurningIndicator {
public:
    explicit MiniSpinner(int size = 12, QWidget* parent = nullptr) : TurningIndicator(size, parent) {}

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace tz::popover
