/*
 * Checks the overlay's selection logic without a window, by feeding points to
 * CaptureSelectionModel and reading back its mode, rectangles and cursor. The drag helper plays a
 * press, moves and a release; placed uses it to reach a finished selection, from which many of the
 * tests start. Tables of cases then probe the limits for drawing, moving and resizing and the
 * position of the card. Coordinates are view points, except for the size label, which counts image
 * pixels.
 */
#include "coach/capture/CaptureSelectionModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace tz::test {
namespace {

using Mode = CaptureSelectionModel::Mode;
using Cursor = CaptureSelectionModel::Cursor;

// A press at `from`, moves to every point of `path`, and a release.
void drag(CaptureSelectionModel& model, QPointF from, std::vector<QPointF> path, bool active = true) {
    model.press(from);
    for (QPointF p : path) model.move(p, active);
    model.release();
}

// The selection is drawn like a user's, so it has to obey the drawing rules: at least 4 x 4 and
// inside the view. QRectF's bottomRight is x + width, so 200 x 100 at (100, 100) ends at (300,
// 200).
CaptureSelectionModel placed(QRectF selection, QSizeF view = {1000, 800}) {
    CaptureSelectionModel model(view);
    drag(model, selection.topLeft(), {selection.bottomRight()});
    EXPECT_EQ(model.mode(), Mode::Placed);
    return model;
}

TEST(CaptureSelectionModel, DragsDrawMoveResizeOrReplaceTheSelection) {
    const QRectF start(100, 100, 200, 100);
    // Both sides must reach 4 points, so 3 x 240 is dropped. A drag to (1100, 900) is cut at the
    // view's corner (1000, 800), leaving 200 x 200. The handle is grabbed 10 points right of the
    // edge at 300 and pulled by 40; the edge moves by the same 40, to 340, and does not jump to
    // the pointer at 350.
    const struct {
        const char* what;
        bool startPlaced;
        QPointF from;
        std::vector<QPointF> path;
        Mode mode;
        QRectF selection;
    } cases[] = {
        {"a drag in an empty overlay draws", false, {50, 60}, {{80, 90}, {250, 160}}, Mode::Placed, {50, 60, 200, 100}},
        {"drawn backwards", false, {250, 160}, {{50, 60}}, Mode::Placed, {50, 60, 200, 100}},
        {"drawn past the screen's edge", false, {900, 700}, {{1100, 900}}, Mode::Placed, {900, 700, 200, 200}},
        {"3 points wide is dropped", false, {50, 60}, {{53, 300}}, Mode::Empty, {}},
        {"exactly 4 x 4 is placed", false, {50, 60}, {{54, 64}}, Mode::Placed, {50, 60, 4, 4}},
        {"under 2 points is no drag", true, {500, 500}, {{501, 501}}, Mode::Placed, start},
        {"a click outside keeps the selection", true, {600, 600}, {}, Mode::Placed, start},
        {"inside, away from the handles, moves", true, {150, 150}, {{170, 180}}, Mode::Placed, {120, 130, 200, 100}},
        {"on a handle just outside, resizes", true, {310, 150}, {{350, 150}}, Mode::Placed, {100, 100, 240, 100}},
        {"a move stays on screen", true, {150, 150}, {{-500, -500}}, Mode::Placed, {0, 0, 200, 100}},
        {"outside every box, draws anew", true, {600, 500}, {{700, 560}}, Mode::Placed, {600, 500, 100, 60}},
        {"a new tiny drag clears the old selection", true, {600, 500}, {{602, 503}}, Mode::Empty, {}},
    };
    for (const auto& c : cases) {
        CaptureSelectionModel model = c.startPlaced ? placed(start) : CaptureSelectionModel({1000, 800});
        drag(model, c.from, c.path);
        EXPECT_EQ(model.mode(), c.mode) << c.what;
        EXPECT_EQ(model.selection(), c.selection) << c.what;
        // The focus is checked only for selections drawn from nothing, not for changes to an
        // existing one.
        if (c.mode == Mode::Placed && !c.startPlaced) {
            EXPECT_TRUE(model.commentFocused()) << c.what;
        }
    }
}

TEST(CaptureSelectionModel, WhileDrawingTheCardHidesAndTheHintFades) {
    CaptureSelectionModel model = placed({100, 100, 200, 100});
    EXPECT_TRUE(model.cardVisible(false));
    EXPECT_FALSE(model.hintVisible(false));
    model.press({600, 500});
    model.move({650, 560}, true);
    EXPECT_EQ(model.mode(), Mode::Drawing);
    EXPECT_EQ(model.selection(), QRectF(600, 500, 50, 60)) << "the old selection goes as soon as the drag moves";
    EXPECT_FALSE(model.cardVisible(false));
    EXPECT_TRUE(model.hintVisible(false));
    // While drawing, the hint counts as visible but not opaque: it stays in place, faded.
    EXPECT_FALSE(model.hintOpaque());
    model.release();
    EXPECT_TRUE(model.cardVisible(false));
}

TEST(CaptureSelectionModel, InactiveOverlayAndTextOnlyModeIgnoreDrags) {
    CaptureSelectionModel model({1000, 800});
    // The press and release still arrive; the inactive moves alone must be enough to keep a
    // selection from forming.
    drag(model, {10, 10}, {{300, 300}}, /*active=*/false);
    EXPECT_EQ(model.mode(), Mode::Empty);
    EXPECT_FALSE(model.hasSelection());

    model = placed({100, 100, 200, 100});
    model.enterTextOnly();
    EXPECT_EQ(model.mode(), Mode::Empty);
    EXPECT_FALSE(model.hasSelection());
    EXPECT_TRUE(model.commentFocused());
    // With no selection left, a text-only question has no rectangle to send.
    EXPECT_FALSE(model.sendRect(true));
    EXPECT_TRUE(model.cardVisible(true));
    EXPECT_FALSE(model.hintVisible(true));
}

TEST(CaptureSelectionModel, TheCardSitsBesideTheSelectionInsideTheScreen) {
    const QSizeF screen(1440, 900);
    // The card is 420 x 210 and keeps 12 points from the selection and the edges. Below needs 12 +
    // 210 + 12 = 234 points: a bottom at 666 leaves exactly that on 900, one at 667 doesn't, so
    // the card goes to 557 - 12 - 210 = 335. If above doesn't fit either, y is held at 12. At the
    // right edge x stops at 1440 - 420 - 12 = 1008.
    const struct {
        const char* what;
        QRectF selection;
        QPointF origin;
    } cases[] = {
        {"below, centred", {500, 100, 200, 100}, {390, 212}},
        {"above when the bottom is near", {500, 700, 200, 100}, {390, 478}},
        {"bottom 234 points from the edge still fits below", {500, 556, 200, 110}, {390, 678}},
        {"bottom 233 points from the edge goes above", {500, 557, 200, 110}, {390, 335}},
        {"tall: held 12 below the top, overlapping", {500, 100, 200, 700}, {390, 12}},
        {"right edge", {1300, 100, 140, 100}, {1440 - 432, 212}},
        {"left edge", {0, 100, 50, 100}, {12, 212}},
        {"covers the screen", {0, 0, 1440, 900}, {510, 12}},
    };
    for (const auto& c : cases) {
        CaptureSelectionModel model = placed(c.selection, screen);
        EXPECT_EQ(model.cardOrigin(false), c.origin) << c.what << ": " << model.cardOrigin(false).x() << ","
                                                     << model.cardOrigin(false).y();
    }
    CaptureSelectionModel narrow = placed({10, 100, 100, 100}, {400, 900});
    // The card is wider than this screen, so both margins can't hold. The right one wins and x
    // becomes -32, with the card's left part off screen.
    EXPECT_EQ(narrow.cardOrigin(false).x(), 400 - 432) << "a narrow screen keeps 12 points on the right";

    CaptureSelectionModel none({1440, 900});
    EXPECT_FALSE(none.cardVisible(false));
    // (1440 - 420) / 2 = 510 and 0.3 * 900 = 270, the same with or without a selection.
    EXPECT_EQ(none.cardOrigin(true), QPointF(510, 270));
    EXPECT_EQ(placed({500, 100, 200, 100}, screen).cardOrigin(true), QPointF(510, 270)) << "text-only is centred";
}

TEST(CaptureSelectionModel, CursorShowsWhatADragWouldDo) {
    CaptureSelectionModel model = placed({100, 100, 200, 100}, {1440, 900});
    // The card is assumed 420 x 210 at (-10, 212) → clamped to (12, 212).
    const struct {
        QPointF point;
        bool selecting;
        bool textOnly;
        Cursor cursor;
    } cases[] = {
        {{150, 150}, true, false, Cursor::OpenHand},
        {{310, 150}, true, false, Cursor::OpenHand},
        {{900, 150}, true, false, Cursor::Crosshair},
        {{100, 400}, true, false, Cursor::Arrow},  // over the card's assumed rectangle
        {{150, 150}, false, false, Cursor::Arrow},
        {{900, 150}, true, true, Cursor::Arrow},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model.cursorAt(c.point, c.selecting, c.textOnly), c.cursor) << c.point.x() << "," << c.point.y();
}

TEST(CaptureSelectionModel, SizeLabelCountsImagePixelsAndStaysOnScreen) {
    CaptureSelectionModel model = placed({0, 0, 640, 360}, {1440, 900});
    // The image has 2880 / 1440 = 2 pixels per point, so 640 x 360 points are labelled as 1280 x
    // 720.
    EXPECT_EQ(model.sizeLabel({2880, 1800}), QStringLiteral("1280 × 720 px"));
    EXPECT_EQ(model.sizeLabelOrigin(), QPointF(0, 4));
    model = placed({100, 300, 10, 10}, {1440, 900});
    // The label starts 24 points above the selection, 300 - 24 = 276. For the selection at the top
    // that would be off screen, so it was held at 4.
    EXPECT_EQ(model.sizeLabelOrigin(), QPointF(100, 276));
    // An empty image gives no scale to count with, hence no label.
    EXPECT_EQ(model.sizeLabel({0, 0}), std::nullopt);
    EXPECT_EQ(model.sendRect(false), QRectF(100, 300, 10, 10));
}

}  // namespace
}  // namespace tz::test
