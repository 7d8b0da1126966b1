#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace tz {

// The small line symbols of the Ask panel ("plus", "mic.fill", "stop.circle.fill",
// "paperplane.fill", "pin", "pin.fill", "arrow.up.right.square", "photo", "doc",
// "film", "paperclip", "xmark.circle.fill", "exclamationmark.triangle.fill",
// "sparkles", "bubble.left", "bubble.left.and.bubble.right"), drawn in one colour.
QPixmap askSymbolPixmap(const QString& name, const QColor& color, int size, qreal devicePixelRatio = 1.0);
QIcon askSymbol(const QString& name, const QColor& color, int size);

}  // namespace tz
