/*
 * Checks how text around the input field is gathered and where a suggestion is drawn. Selection
 * filters positioned lines by geometry and a character limit; reading tries the window's own text
 * before recognition, with fake sources that show which one was asked. The layout cases choose
 * between inline text, a card below, and no placement.
 */
#include "autocomplete/AutocompleteOverlayLayout.h"
#include "autocomplete/ScreenContext.h"

#include "support/RunTask.h"

#include <gtest/gtest.h>

using namespace tz;
using Line = AutocompleteScreenText::Line;

namespace {

const QRectF kField(100, 300, 400, 30);  // x 100…500, y 300…330

// The list mixes usable lines with ones that break a single rule each, so a wrong result points to
// the rule that failed.
TEST(ScreenContext, SelectionTakesNearestLinesInReadingOrder) {
    const QList<Line> lines{
        {QStringLiteral("far above"), QRectF(100, 100, 200, 16)},
        {QStringLiteral(" near above "), QRectF(100, 260, 200, 16)},
        {QStringLiteral("below"), QRectF(100, 340, 200, 16)},
        {QStringLiteral("x"), QRectF(100, 200, 10, 16)},                // one character after trimming
        {QStringLiteral("near above"), QRectF(300, 200, 100, 16)},      // a repeated text
        {QStringLiteral("no size"), QRectF(100, 220, 0, 16)},
        {QStringLiteral("in the field"), QRectF(120, 305, 100, 16)},
        {QStringLiteral("grazes the field"), QRectF(120, 283, 100, 16)},  // bottom 1 point above it
        {QStringLiteral("label left"), QRectF(0, 240, 21, 16)},          // right edge 79 left of it
        {QStringLiteral("too far left"), QRectF(0, 240, 20, 16)},        // 80 left of it
    };
    // The left margin is strict: a gap of 79 is accepted and 80 is not. For the repeated text, the
    // first one listed counts, at y 260, which is why "label left" at y 240 comes before it.
    EXPECT_EQ(LocalWritingContextSelection::select(lines, kField, 1200),
              QStringLiteral("far above\nlabel left\nnear above\nbelow"));
    // The limit: costs 10, 11, 6, 6 (one per line); "far above" no longer fits, "below" still does.
    EXPECT_EQ(LocalWritingContextSelection::select(lines, kField, 25), QStringLiteral("label left\nnear above"));
    // "label left", "near above" and "below" cost 11 + 11 + 6 = 28, which fits in 31 but not in
    // the 25 above. Adding "far above" would make 38. A line that does not fit is skipped without
    // ending the search.
    EXPECT_EQ(LocalWritingContextSelection::select(lines, kField, 31),
              QStringLiteral("label left\nnear above\nbelow"));
    // Without a field: from the top down.
    EXPECT_EQ(LocalWritingContextSelection::select(lines, std::nullopt, 21), QStringLiteral("far above\nlabel left"));
    // One visual row: tops 3 points apart read left to right, 4 apart top to bottom.
    const QList<Line> row{{QStringLiteral("right"), QRectF(300, 103, 50, 16)}, {QStringLiteral("left"), QRectF(100, 100, 50, 16)}};
    EXPECT_EQ(LocalWritingContextSelection::select(row, std::nullopt, 100), QStringLiteral("left\nright"));
    const QList<Line> rows{{QStringLiteral("right"), QRectF(300, 100, 50, 16)}, {QStringLiteral("left"), QRectF(100, 104, 50, 16)}};
    EXPECT_EQ(LocalWritingContextSelection::select(rows, std::nullopt, 100), QStringLiteral("right\nleft"));
}

// Forty characters of window text are enough and 39 are not. Short window text is not used as a
// fallback: with 30 characters and nothing recognized the result is empty. Without a window frame
// recognition is not even started.
TEST(ScreenContext, WindowTextFirstThenRecognitionThenNothing) {
    struct Case {
        QString windowText;
        QString recognized;
        bool windowFrame;
        LocalWritingScreenContext result;
        bool recognizes;
    } cases[] = {
        {QString(40, QLatin1Char('w')), QStringLiteral("seen"), true,
         {QString(40, QLatin1Char('w')), LocalWritingScreenContext::Source::WindowText}, false},
        {QString(39, QLatin1Char('w')), QStringLiteral("seen text"), true,
         {QStringLiteral("seen text"), LocalWritingScreenContext::Source::TextRecognition}, true},
        {QString(30, QLatin1Char('w')), QString(), true, {}, true},
        {QString(30, QLatin1Char('w')), QStringLiteral("seen text"), false, {}, false},
    };
    for (const auto& c : cases) {
        // Set by the fake recognizer, so the test can tell an empty recognition result from
        // recognition that never ran.
        bool recognized = false;
        ScreenContext::Sources sources;
        sources.windowLines = [&](qint64, platform::TextElement) {
            // The line lies above the field, from y 200 to 216, so the geometry rules keep it and
            // its length alone decides.
            return test::finishedTask(ScreenContext::Lines{{c.windowText, QRectF(100, 200, 300, 16)}});
        };
        sources.recognizedLines = [&](qint64, QRectF) {
            recognized = true;
            return test::finishedTask(c.recognized.isEmpty()
                                          ? ScreenContext::Lines{}
                                          : ScreenContext::Lines{{c.recognized, QRectF(100, 200, 300, 16)}});
        };
        const auto result = test::runTask(ScreenContext::read(
            sources, 1, {}, kField, c.windowFrame ? std::optional<QRectF>(QRectF(0, 0, 800, 600)) : std::nullopt));
        EXPECT_EQ(result, c.result) << c.windowText.size();
        EXPECT_EQ(recognized, c.recognizes);
    }
    EXPECT_EQ(LocalWritingScreenContext::sourceFromName(QStringLiteral("text recognition")),
              LocalWritingScreenContext::Source::TextRecognition);
    // An unknown name gives no value rather than a default source.
    EXPECT_EQ(LocalWritingScreenContext::sourceFromName(QStringLiteral("ocr")), std::nullopt);
}

TEST(OverlayLayout, InlineWhenItFitsElseACard) {
    using namespace AutocompleteOverlayLayout;
    const QRectF caret(100, 50, 1, 17);
    const QRectF field(0, 45, 300, 30);
    // The text would end at 100 + 152 = 252, inside the field's right edge at 300.
    EXPECT_EQ(layout(caret, field, 152), std::optional<Placement>(Inline{100, 50, 17}));
    EXPECT_EQ(layout(caret, field, 204), std::optional<Placement>(Inline{100, 50, 17}));  // ends 4 past the edge
    // Ending at 352 is too far past the edge, so a card is used; its top is 4 below the caret's
    // bottom, 50 + 17 + 4 = 71.
    EXPECT_EQ(layout(caret, field, 252), std::optional<Placement>(Card{24, 71}));
    // Without a field there is no right edge to exceed, so even a very wide text stays inline.
    EXPECT_EQ(layout(caret, std::nullopt, 5000), std::optional<Placement>(Inline{100, 50, 17}));
    // With no caret the card hangs from the field instead: its bottom at 40 plus 4 gives 44.
    EXPECT_EQ(layout(std::nullopt, QRectF(10, 20, 200, 20), 50), std::optional<Placement>(Card{10, 44}));
    // A field without size is no anchor, so the result is the same as with no field at all.
    EXPECT_EQ(layout(std::nullopt, QRectF(10, 20, 0, 0), 50), std::nullopt);
    EXPECT_EQ(layout(std::nullopt, std::nullopt, 50), std::nullopt);
    EXPECT_EQ(fallbackFontSize(QRectF(0, 0, 1, 17)), 13);
    // The size follows the caret height within limits: 40 is held at 28, and a height of 10 gives
    // 10. Without a caret the result equals that of a 17-high one.
    EXPECT_EQ(fallbackFontSize(QRectF(0, 0, 1, 40)), 28);
    EXPECT_EQ(fallbackFontSize(QRectF(0, 0, 1, 10)), 10);
    EXPECT_EQ(fallbackFontSize(std::nullopt), 13);
}

}  // namespace
