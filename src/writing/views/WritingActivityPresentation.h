#pragma once

#include "writing/views/WritingViewState.h"

#include <QDateTime>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace tz::writing {

// What the progress panel shows for the manager's state.
struct WritingActivityPresentation {
    enum class Icon { Spinner, Warning, Check };
    enum class Row { None, Busy, Open };

    QString title;
    Icon icon = Icon::Check;
    QString detail;  // the error when set, else the status
    int detailLines = 1;
    QString closeToolTip;
    Row row = Row::None;
    QString openTitle;  // "Open draft" or "Open details" in the open row
    bool showsElapsed = false;

    static constexpr int kWidth = 292;
    static constexpr int kHeight = 88;
    static constexpr int kErrorHeight = 112;
    static constexpr int kEdgeInset = 16;
    static constexpr int kDragStripHeight = 44;
    static constexpr int kDragStripRightGap = 30;
    static constexpr double kHideDelaySeconds = 4;

    static WritingActivityPresentation of(const WritingViewState& state);

    // Whole minutes and seconds since `start` ("m:ss"); a start in the future reads 0:00.
    static QString elapsedText(const QDateTime& start, const QDateTime& now);

    // The panel's frame (top-left origin): a placed panel keeps its top-left
    // corner on the work area that holds its centre; a new panel, or one whose
    // centre lies on no work area, goes 16 px in from the top-right corner of
    // `target`. Either way it is pulled inside the chosen area; an area smaller
    // than the panel puts it at the area's left or bottom edge. The top edge
    // stays, so a taller panel grows downwards.
    static QRect frame(const QRect& target, const QList<QRect>& workAreas, const std::optional<QRect>& placed,
                       bool hasError);

    // Whether a press at `pos` (panel coordinates) starts a drag of the panel:
    // the top strip, without the close button's corner.
    static bool inDragStrip(const QPoint& pos);
};

}  // namespace tz::writing
