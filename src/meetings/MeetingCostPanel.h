#pragma once

#include "meetings/MeetingCostCounter.h"

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

namespace tz::meetings {

class MeetingCostCard;

// The borderless floating window of the meeting cost counter. It never takes
// the keyboard focus or activates the app; a press outside the header buttons'
// corner and the footer strip drags it.
class MeetingCostPanelWindow final : public QWidget {
public:
    static constexpr int width = 312;
    static constexpr int height = 196;

    explicit MeetingCostPanelWindow(MeetingCostCounter& counter);
    MeetingCostCard* card() const { return card_; }

    // Whether a press at `pos` (window coordinates) goes to the content rather than moving the window.
    static bool reachesContent(const QPoint& pos);

private:
    MeetingCostCard* card_;
};

// Creates, places, shows and hides the panel; the counter owns it.
class MeetingCostPanelController final : public MeetingCostPanelPresenter {
public:
    // The settings key under which the panel's frame is kept between launches.
    static const QString frameKey;

    explicit MeetingCostPanelController(MeetingCostCounter& counter);
    ~MeetingCostPanelController() override;

    void show() override;
    void hide() override;
    MeetingCostPanelWindow* panel() const { return panel_.data(); }

    // Where the panel goes: a saved frame's top-left corner on the screen that
    // holds its centre, pulled inside that screen's work area; otherwise 16 px
    // in from the top-right corner of the primary screen's work area.
    static QPoint placement(const std::optional<QRect>& saved, const QList<QRect>& workAreas,
                            const std::optional<QRect>& primaryWorkArea);
    static std::optional<QRect> savedFrame();
    static void saveFrame(const QRect& frame);

private:
    MeetingCostCounter& counter_;
    QPointer<MeetingCostPanelWindow> panel_;
};

}  // namespace tz::meetings
