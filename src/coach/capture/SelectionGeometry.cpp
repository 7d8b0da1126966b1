#include "coach/capture/SelectionGeometry.h"

#include <algorithm>
#include <cmath>

namespace tz::SelectionGeometry {

std::array<HandleCenter, 8> handleCenters(const QRectF& r) {
    const double minX = r.left(), midX = r.center().x(), maxX = r.right();
    const double minY = r.top(), midY = r.center().y(), maxY = r.bottom();
    return {{{Handle::TopLeft, {minX, minY}},
             {Handle::Top, {midX, minY}},
             {Handle::TopRight, {maxX, minY}},
             {Handle::Left, {minX, midY}},
             {Handle::Right, {maxX, midY}},
             {Handle::BottomLeft, {minX, maxY}},
             {Handle::Bottom, {midX, maxY}},
             {Handle::BottomRight, {maxX, maxY}}}};
}

std::optional<Handle> handle(const QPointF& p, const QRectF& s, double hitRadius) {
    if (s.isNull() || s.width() <= 0 || s.height() <= 0) return std::nullopt;
    for (const HandleCenter& c : handleCenters(s)) {
        if (std::abs(p.x() - c.center.x()) <= hitRadius && std::abs(p.y() - c.center.y()) <= hitRadius)
            return c.handle;
    }
    // Containment with the minimum edges inside and the maximum edges outside.
    if (p.x() >= s.left() && p.x() < s.right() && p.y() >= s.top() && p.y() < s.bottom()) return Handle::Move;
    return std::nullopt;
}

QRectF apply(Handle h, const QPointF& t, const QRectF& r, const QRectF& b) {
    if (h == Handle::Move) {
        const QRectF o = r.translated(t);
        const double x = std::min(std::max(o.left(), b.left()), b.right() - o.width());
        const double y = std::min(std::max(o.top(), b.top()), b.bottom() - o.height());
        return {x, y, o.width(), o.height()};
    }
    const double L = r.left(), T = r.top(), R = r.right(), B = r.bottom();
    double left = L, top = T, right = R, bottom = B;
    const bool movesLeft = h == Handle::TopLeft || h == Handle::Left || h == Handle::BottomLeft;
    const bool movesRight = h == Handle::TopRight || h == Handle::Right || h == Handle::BottomRight;
    const bool movesTop = h == Handle::TopLeft || h == Handle::Top || h == Handle::TopRight;
    const bool movesBottom = h == Handle::BottomLeft || h == Handle::Bottom || h == Handle::BottomRight;
    if (movesLeft) left = std::min(std::max(L + t.x(), b.left()), R - kMinimumResize);
    if (movesRight) right = std::max(std::min(R + t.x(), b.right()), L + kMinimumResize);
    if (movesTop) top = std::min(std::max(T + t.y(), b.top()), B - kMinimumResize);
    if (movesBottom) bottom = std::max(std::min(B + t.y(), b.bottom()), T + kMinimumResize);
    return {left, top, right - left, bottom - top};
}

std::optional<QRect> pixelRect(const QRectF& viewRect, const QSizeF& viewSize, const QSize& imageSize) {
    const QRectF v = viewRect.normalized();
    if (v.width() < kMinimumPixelSelection || v.height() < kMinimumPixelSelection) return std::nullopt;
    if (viewSize.width() <= 0 || viewSize.height() <= 0 || imageSize.width() <= 0 || imageSize.height() <= 0)
        return std::nullopt;
    const double sx = imageSize.width() / viewSize.width();
    const double sy = imageSize.height() / viewSize.height();
    const double x0 = std::max(0.0, std::floor(v.left() * sx));
    const double y0 = std::max(0.0, std::floor(v.top() * sy));
    const double x1 = std::min(std::ceil(v.right() * sx), double(imageSize.width()));
    const double y1 = std::min(std::ceil(v.bottom() * sy), double(imageSize.height()));
    if (!(x0 < x1 && y0 < y1)) return std::nullopt;
    return QRect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

}  // namespace tz::SelectionGeometry
