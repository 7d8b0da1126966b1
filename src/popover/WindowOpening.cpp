/*
 * Runs the opening steps one after another in the caller's thread, testing each std::function
 * first, because calling an empty one throws std::bad_function_call.
 */
#include "popover/WindowOpening.h"

namespace tz::popover {

void WindowOpening::run() const {
    if (collapseRecentNotes) collapseRecentNotes();
    if (refreshLaunchAtLoginStatus) refreshLaunchAtLoginStatus();
    if (refreshRecentNotes) refreshRecentNotes();
    if (refreshConversation) refreshConversation();
    // One instant for the stored opening time and the summary schedule.
    const QDateTime at = now ? now() : QDateTime::currentDateTimeUtc();
    if (storeLastOpened) storeLastOpened(at);
    if (scheduleAccountSummaryRefresh) scheduleAccountSummaryRefresh(at);
    // The poll needs both functions; with no upcomingMeetingsEnabled to ask, it does not run.
    if (upcomingMeetingsEnabled && pollUpcomingMeetingsNow && upcomingMeetingsEnabled()) pollUpcomingMeetingsNow();
    if (startBalanceRefresh) startBalanceRefresh();
}

}  // namespace tz::popover
