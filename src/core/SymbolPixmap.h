#pragma once

#include <QPixmap>

#include <functional>
#include <optional>

class QPainter;

namespace tz {

// A transparent square pixmap of `size` px for labels and buttons, drawn by
// `paint` on a size × size canvas turned by `rotation` degrees about its
// centre; at the application's pixel ratio unless `devicePixelRatio` is given.
QPixmap symbolPixmap(int size, qreal rotation, const std::function<void(QPainter&)>& paint,
                     std::optional<qreal> devicePixelRatio = std::nullopt);

}  // namespace tz
