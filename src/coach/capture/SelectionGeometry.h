#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <array>
#include <optional>

// The arithmetic of the capture overlay's selection rectangle. Rectangles and
// points are in the overlay's coordinates (points, origin top-left, y down),
// except the image pixels that pixelRect() returns.
namespace tz::SelectionGeometry {

// The eight resize handles in hit-test order, then the inside of the selection.
enum class Handle { TopLeft, Top, TopRight, Left, Right, BottomLeft, Bottom, BottomRight, Move };

struct HandleCenter {
    Handle handle;
    QPointF center;
};

inline constexpr double kMinimumPixelSelection = 4.0;  // smallest selection pixelRect() accepts
inline constexpr double kMinimumResize = 24.0;         // smallest width and height a resize keeps

// The centres of the eight resize handles (corners and edge midpoints), in hit-test order.
std::array<HandleCenter, 8> handleCenters(const QRectF& rect);

// The handle whose square of side 2 × hitRadius holds `point` (edges
// included; the first in hit-test order wins), else Move when the selection
// holds the point (its maximum edges excluded), else nothing.
std::optional<Handle> handle(const QPointF& point, const QRectF& selection, double hitRadius);

// The selection after dragging `handle` by `translation` (measured from the
// drag's start) from `rect` (the selection when the drag began), kept inside
// `bounds`. A move keeps the size; a resize never flips and keeps 24 points
// against the opposite edge, which wins over the bounds.
QRectF apply(Handle handle, const QPointF& translation, const QRectF& rect, const QRectF& bounds);

// The pixels of an image stretched over the whole view that the view
// rectangle touches (rounded outward, clamped to the image); nothing for a
// rectangle under 4 points either way, a size that is not positive, or no overlap.
std::optional<QRect> pixelRect(const QRectF& viewRect, const QSizeF& viewSize, const QSize& imageSize);

}  // namespace tz::SelectionGeometry
