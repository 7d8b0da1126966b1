/*
 * Turns the writing state into the texts, icon and button row of a small progress panel, and works
 * out where that panel sits on screen. The functions keep no state: of() builds a fresh value from
 * the state it is given, while elapsedText(), frame() and inDragStrip() compute from their
 * arguments and the size constants in the header. An error makes the panel taller, so detailLines
 * in of() and hasError in frame() have to follow the same error.
 */
#include "writing/views/WritingActivityPresentation.h"

#include <algorithm>

namespace tz::writing {

WritingActivityPresentation WritingActivityPresentation::of(const WritingViewState& state) {
    WritingActivityPresentation p;
    const bool busy = state.isBusy();
    // Capturing is tested before busy so that it gets its own title even when isBusy() is true as
    // well. An error counts only once the work has ended.
    if (state.phase == WritingPhase::Capturing)
        p.title = QStringLiteral("Capturing your screen…");
    else if (busy)
        p.title = QStringLiteral("Tavi is writing…");
    else if (!state.error)
        p.title = QStringLiteral("Text inserted");
    else if (!state.draftText.isEmpty())
        p.title = QStringLiteral("Your draft is ready to copy");
    else
        p.title = QStringLiteral("Writing couldn’t finish");

    p.icon = busy ? Icon::Spinner : state.error ? Icon::Warning : Icon::Check;
    p.detail = state.error.value_or(state.status);
    p.detailLines = state.error ? 2 : 1;
    p.closeToolTip = busy ? QStringLiteral("Hide progress; Tavi keeps working") : QStringLiteral("Dismiss");
    // A finished run without an error enters neither branch and keeps Row::None, so the panel then
    // has no button row.
    if (busy) {
        p.row = Row::Busy;
        p.showsElapsed = state.generationStartedAt.has_value();
    } else if (state.error) {
        p.row = Row::Open;
        p.openTitle = state.draftText.isEmpty() ? QStringLiteral("Open details") : QStringLiteral("Open draft");
    }
    return p;
}

QString WritingActivityPresentation::elapsedText(const QDateTime& start, const QDateTime& now) {
    // The division drops the part of a second, so 125,900 ms gives 125 and reads 2:05. Minutes are
    // not split into hours: 3,725 seconds read 62:05.
    const qint64 seconds = std::max<qint64>(0, start.msecsTo(now) / 1000);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QRect WritingActivityPresentation::frame(const QRect& target, const QList<QRect>& workAreas,
                                         const std::optional<QRect>& placed, bool hasError) {
    const int h = hasError ? kErrorHeight : kHeight;
    QRect area = target;
    // On a target at 0,0 that is 1920 wide, a new panel starts at x = 1920 - 292 - 16 = 1612 and y
    // = 16.
    QPoint topLeft(area.x() + area.width() - kWidth - kEdgeInset, area.y() + kEdgeInset);
    if (placed) {
        const QPoint centre = placed->center();
        for (const QRect& candidate : workAreas) {
            if (candidate.contains(centre)) {
                area = candidate;
                topLeft = placed->topLeft();
                break;
            }
        }
    }
    const int right = area.x() + area.width();
    const int bottom = area.y() + area.height();
    // The inner max keeps the upper limit from falling below the left edge, which it would in an
    // area narrower than the panel.
    const int x = std::min(std::max(topLeft.x(), area.x()), std::max(area.x(), right - kWidth));
    // With the top-left origin the panel keeps its top unless it would leave the
    // area below; an area lower than the panel aligns it with the bottom edge.
    const int y = std::max(std::min(topLeft.y(), bottom - h), std::min(area.y(), bottom - h));
    return {x, y, kWidth, h};
}

bool WritingActivityPresentation::inDragStrip(const QPoint& pos) {
    return pos.y() >= 0 && pos.y() < kDragStripHeight && pos.x() < kWidth - kDragStripRightGap;
}

}  // namespace tz::writing
