/*
 * Checks how a rectangle selected in a scaled view becomes image pixels, which handle a point
 * grabs, and how a drag reshapes the selection. Each test sends a table of cases, borders and
 * refusals included, through one function, and no state passes from one case to the next. Hit
 * testing and handleCenters share one order of the eight handles, row by row from top-left to
 * bottom-right, and that order decides when the boxes of a small selection overlap.
 */
#include "coach/capture/SelectionGeometry.h"

#include <gtest/gtest.h>

#include <QDebug>

namespace tz::test {
namespace {

using SelectionGeometry::Handle;

// Used in failure messages, where a refused rectangle has to be told apart from an empty one.
std::string show(const std::optional<QRect>& r) {
    if (!r) return "none";
    return QStringLiteral("(%1, %2, %3, %4)").arg(r->x()).arg(r->y()).arg(r->width()).arg(r->height()).toStdString();
}
std::string show(const QRectF& r) {
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Left and top round down, right and bottom round up, so a partly covered pixel counts. In the
// first case the scale is 2: x runs from 200.6 to 601 and y from 101.2 to 301.4, giving 200 to 601
// and 101 to 302, hence 401 by 201. The least side of 4 is measured in the view: 3.9 is refused
// although it spans 7.8 pixels.
TEST(SelectionGeometry, ViewRectanglesMapOutwardOntoTheImagePixels) {
    const struct {
        QRectF view;
        QSizeF viewSize;
        QSize image;
        std::optional<QRect> pixels;
    } cases[] = {
        {{100.3, 50.6, 200.2, 100.1}, {1440, 900}, {2880, 1800}, QRect(200, 101, 401, 201)},
        {{1430, 880, 20, 30}, {1440, 900}, {2880, 1800}, QRect(2860, 1760, 20, 40)},  // clamped to the image
        {{-10, -10, 20, 20}, {100, 100}, {100, 100}, QRect(0, 0, 10, 10)},
        {{10, 10, 3.9, 100}, {1440, 900}, {2880, 1800}, std::nullopt},
        {{10, 10, 100, 3.9}, {1440, 900}, {2880, 1800}, std::nullopt},
        {{10, 10, 4, 4}, {1440, 900}, {1440, 900}, QRect(10, 10, 4, 4)},
        {{14, 14, -4, -4}, {1440, 900}, {1440, 900}, QRect(10, 10, 4, 4)},  // standardised first
        {{10, 10, 50, 50}, {0, 900}, {2880, 1800}, std::nullopt},
        {{10, 10, 50, 50}, {1440, 900}, {2880, 0}, std::nullopt},
        {{2000, 10, 50, 50}, {1440, 900}, {1440, 900}, std::nullopt},  // outside the image
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectionGeometry::pixelRect(c.view, c.viewSize, c.image), c.pixels)
            << show(c.view) << " gives " << show(SelectionGeometry::pixelRect(c.view, c.viewSize, c.image));
}

// The first box in handle order that holds the point wins, so a corner does not always beat an
// edge: at (120, 120) the tiny selection's right box, centred on (120, 110), is met before the
// bottom-right one. Boxes reach 14 each way, borders included. A point in no box is then tested
// against the selection itself.
TEST(SelectionGeometry, HitTestPrefersCornersThenEdgesThenTheInside) {
    const QRectF big(100, 100, 200, 200);
    const QRectF tiny(100, 100, 20, 20);
    const QRectF edgeCase(0, 0, 200, 200);
    const struct {
        QPointF point;
        QRectF selection;
        std::optional<Handle> handle;
    } cases[] = {
        {{114, 86}, big, Handle::TopLeft},  // 14 points right of and above the corner: the box's edge
        {{114.01, 86}, big, std::nullopt},
        {{200, 100}, big, Handle::Top},
        {{300, 300}, big, Handle::BottomRight},
        {{310, 200}, big, Handle::Right},  // just outside the selection, inside the handle's box
        {{150, 150}, big, Handle::Move},
        {{110, 100}, tiny, Handle::TopLeft},  // the middle of a small selection's top edge
        {{110, 110}, tiny, Handle::TopLeft},  // the centre lies in every box: the first in order wins
        {{120, 120}, tiny, Handle::Right},    // the corner box of bottom-right comes after right
        {{200, 50}, edgeCase, std::nullopt},  // on the maximum x edge, outside every box
        {{0, 50}, edgeCase, Handle::Move},    // on the minimum x edge
        {{150, 150}, QRectF(), std::nullopt},
        {{100, 100}, QRectF(100, 100, 0, 50), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SelectionGeometry::handle(c.point, c.selection, 14), c.handle) << c.point.x() << "," << c.point.y();
}

// A moved edge is held to the bounds first and to the minimum side of 24 last. In the final case
// the left edge goes from -5 to 0, then back to 5 - 24 = -19, while the height of 10 stays because
// that axis is not dragged. A move keeps the size: for a width of 1200 the upper limit 1000 - 1200
// = -200 wins over 0.
TEST(SelectionGeometry, DragsStayInsideTheBoundsAndKeepTheMinimumSize) {
    const QRectF bounds(0, 0, 1000, 800);
    const QRectF r(100, 100, 200, 100);
    const struct {
        Handle handle;
        QPointF translation;
        QRectF start;
        QRectF result;
    } cases[] = {
        {Handle::Move, {500, 0}, {900, 100, 200, 100}, {800, 100, 200, 100}},
        {Handle::Move, {0, 0}, {0, 0, 1200, 100}, {-200, 0, 1200, 100}},  // wider than the bounds: flush right
        {Handle::Move, {-500, -500}, r, {0, 0, 200, 100}},
        {Handle::Left, {300, 0}, r, {276, 100, 24, 100}},  // never past the opposite edge
        {Handle::Left, {-200, 0}, r, {0, 100, 300, 100}},
        {Handle::BottomRight, {-500, -500}, r, {100, 100, 24, 24}},
        {Handle::Top, {0, -150}, r, {100, 0, 200, 200}},
        {Handle::TopLeft, {50, 50}, r, {150, 150, 150, 50}},
        {Handle::Right, {1000, 0}, r, {100, 100, 900, 100}},
        {Handle::Bottom, {0, 1000}, r, {100, 100, 200, 700}},
        {Handle::TopRight, {-400, 300}, r, {100, 176, 24, 24}},
        {Handle::BottomLeft, {-50, 20}, r, {50, 100, 250, 120}},
        // The minimum wins over the bounds.
        {Handle::Left, {0, 0}, {-5, 0, 10, 10}, {-19, 0, 24, 10}},
    };
    for (const auto& c : cases) {
        const QRectF got = SelectionGeometry::apply(c.handle, c.translation, c.start, bounds);
        EXPECT_EQ(got, c.result) << int(c.handle) << " gives " << show(got);
    }
}

// The enum value of each handle doubles as its index here, so reordering Handle means reordering
// the centres too. The middle row has no centre handle, which puts left and right next to each
// other at 3 and 4.
TEST(SelectionGeometry, HandleCentresFollowTheRectangleInHitTestOrder) {
    const auto centres = SelectionGeometry::handleCenters(QRectF(10, 20, 100, 60));
    const QPointF expected[] = {{10, 20}, {60, 20}, {110, 20}, {10, 50}, {110, 50}, {10, 80}, {60, 80}, {110, 80}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(int(centres[i].handle), i);
        EXPECT_EQ(centres[i].center, expected[i]) << i;
    }
}

}  // namespace
}  // namespace tz::test
