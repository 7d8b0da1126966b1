#include "writing/views/WritingActivityPresentation.h"

#include <gtest/gtest.h>

namespace tz::writing {
namespace {

using P = WritingActivityPresentation;

WritingViewState stateOf(WritingPhase phase, std::optional<QString> error = std::nullopt, QString draft = {}) {
    WritingViewState s;
    s.phase = phase;
    s.error = std::move(error);
    s.draftText = std::move(draft);
    s.status = QStringLiteral("Inserting…");
    return s;
}

TEST(ProgressPanelLogic, TitleIconDetailAndRowFollowTheState) {
    struct Case {
        WritingViewState state;
        QString title;
        P::Icon icon;
        P::Row row;
        QString openTitle;
        QString detail;
        int lines;
    };
    const Case cases[] = {
        {stateOf(WritingPhase::Capturing), "Capturing your screen…", P::Icon::Spinner, P::Row::Busy, "", "Inserting…", 1},
        {stateOf(WritingPhase::Generating), "Tavi is writing…", P::Icon::Spinner, P::Row::Busy, "", "Inserting…", 1},
        {stateOf(WritingPhase::Finished), "Text inserted", P::Icon::Check, P::Row::None, "", "Inserting…", 1},
        {stateOf(WritingPhase::Finished, "Paste failed", "Dear Ann"), "Your draft is ready to copy", P::Icon::Warning,
         P::Row::Open, "Open draft", "Paste failed", 2},
        {stateOf(WritingPhase::Finished, "Server error"), "Writing couldn’t finish", P::Icon::Warning, P::Row::Open,
         "Open details", "Server error", 2},
        {stateOf(WritingPhase::Idle), "Text inserted", P::Icon::Check, P::Row::None, "", "Inserting…", 1},
        {stateOf(WritingPhase::Composing), "Text inserted", P::Icon::Check, P::Row::None, "", "Inserting…", 1},
    };
    for (const Case& c : cases) {
        const P p = P::of(c.state);
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_EQ(p.title, c.title);
        EXPECT_EQ(p.icon, c.icon);
        EXPECT_EQ(p.row, c.row);
        EXPECT_EQ(p.openTitle, c.openTitle);
        EXPECT_EQ(p.detail, c.detail);
        EXPECT_EQ(p.detailLines, c.lines);
    }
    EXPECT_EQ(P::of(stateOf(WritingPhase::Generating)).closeToolTip, "Hide progress; Tavi keeps working");
    EXPECT_EQ(P::of(stateOf(WritingPhase::Finished)).closeToolTip, "Dismiss");
}

TEST(ProgressPanelLogic, ElapsedTimeShowsOnlyWithAStartAndReadsMinutesAndSeconds) {
    WritingViewState s = stateOf(WritingPhase::Generating);
    EXPECT_FALSE(P::of(s).showsElapsed);
    s.generationStartedAt = QDateTime::currentDateTimeUtc();
    EXPECT_TRUE(P::of(s).showsElapsed);

    const QDateTime start(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    EXPECT_EQ(P::elapsedText(start, start.addSecs(59)), "0:59");
    EXPECT_EQ(P::elapsedText(start, start.addSecs(61)), "1:01");
    EXPECT_EQ(P::elapsedText(start, start.addSecs(3600)), "60:00");
    EXPECT_EQ(P::elapsedText(start, start.addMSecs(1999)), "0:01");
    EXPECT_EQ(P::elapsedText(start.addSecs(30), start), "0:00");
}

TEST(ProgressPanelLogic, PlacementGoesTopRightKeepsItsTopAndReturnsOntoTheArea) {
    const QRect area(0, 24, 1440, 875);  // below a 24 px top bar
    // First show: 16 px in from the top-right corner; an error makes it taller, growing downwards.
    EXPECT_EQ(P::frame(area, {area}, std::nullopt, false), QRect(1132, 40, 292, 88));
    EXPECT_EQ(P::frame(area, {area}, std::nullopt, true), QRect(1132, 40, 292, 112));
    EXPECT_EQ(P::frame(area, {area}, QRect(1132, 40, 292, 88), true), QRect(1132, 40, 292, 112));
    // Dragged 100 px past the right edge, centre still inside: pulled back.
    EXPECT_EQ(P::frame(area, {area}, QRect(1248, 300, 292, 88), false), QRect(1148, 300, 292, 88));
    // Dragged below the bottom: pulled up so that it fits.
    EXPECT_EQ(P::frame(area, {area}, QRect(500, 850, 292, 88), true), QRect(500, 787, 292, 112));
    // Its centre on a second screen: it opens there, whatever the target screen.
    const QRect second(1440, 0, 1920, 1080);
    EXPECT_EQ(P::frame(area, {area, second}, QRect(2000, 500, 292, 88), false), QRect(2000, 500, 292, 88));
    // Its centre on no screen (a display was removed): the target's default corner.
    EXPECT_EQ(P::frame(area, {area}, QRect(2000, 500, 292, 88), false), QRect(1132, 40, 292, 88));
    // An area smaller than the panel: left and bottom edges.
    const QRect tiny(0, 0, 200, 60);
    EXPECT_EQ(P::frame(tiny, {tiny}, std::nullopt, false), QRect(0, -28, 292, 88));
}

TEST(ProgressPanelLogic, TheTopStripDragsExceptAtTheCloseButton) {
    EXPECT_TRUE(P::inDragStrip(QPoint(292 - 40, 10)));
    EXPECT_FALSE(P::inDragStrip(QPoint(292 - 20, 10)));  // the close button
    EXPECT_FALSE(P::inDragStrip(QPoint(20, 60)));        // the second row
}

}  // namespace
}  // namespace tz::writing
