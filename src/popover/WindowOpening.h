#pragma once

#include <QDateTime>

#include <functional>

namespace tz::popover {

// The refreshes run each time the tray window opens, in this order; a step
// left empty is skipped (its subsystem is not part of this build).
struct WindowOpening {
    std::function<void()> collapseRecentNotes;
    std::function<void()> refreshLaunchAtLoginStatus;
    std::function<void()> refreshRecentNotes;
    std::function<void()> refreshConversation;
    std::function<QDateTime()> now;
    std::function<void(const QDateTime&)> storeLastOpened;
    std::function<void(const QDateTime&)> scheduleAccountSummaryRefresh;
    std::function<bool()> upcomingMeetingsEnabled;
    std::function<void()> pollUpcomingMeetingsNow;
    // Started, never awaited: the balance arrives through the account's published state.
    std::function<void()> startBalanceRefresh;

    void run() const;
};

}  // namespace tz::popover
