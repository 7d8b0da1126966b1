// The refreshes of each opening of the tray window: their order, one instant
// for the stored opening time and the summary schedule, and no poll of the
// upcoming meetings while reminders are off.
#include "popover/WindowOpening.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace tz::popover;

namespace {

// Stands in for the subsystems and logs each step by name. The callbacks capture this object's
// address, so a Recorder must stay alive and in place while an opening made from it can still run.
struct Recorder {
    QStringList calls;
    QList<QDateTime> instants;
    bool remindersOn = true;
    int clockReads = 0;

    WindowOpening opening() {
        WindowOpening o;
        o.collapseRecentNotes = [this] { calls << "collapse"; };
        o.refreshLaunchAtLoginStatus = [this] { calls << "login item"; };
        o.refreshRecentNotes = [this] { calls << "recent notes"; };
        o.refreshConversation = [this] { calls << "conversation"; };
        o.now = [this] {
            ++clockReads;
            calls << "now";
            // Each read is 7 ms later than the one before: the first gives 9:00:00.007, a second
            // would give 9:00:00.014. A step that read the clock again would therefore get a
            // different instant.
            return QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC).addMSecs(clockReads * 7);
        };
        o.storeLastOpened = [this](const QDateTime& at) {
            calls << "store";
            instants << at;
        };
        o.scheduleAccountSummaryRefresh = [this](const QDateTime& at) {
            calls << "summary";
            instants << at;
        };
        // Not logged, so the expected lists show only the poll that this answer allows.
        o.upcomingMeetingsEnabled = [this] { return remindersOn; };
        o.pollUpcomingMeetingsNow = [this] { calls << "poll"; };
        o.startBalanceRefresh = [this] { calls << "balance"; };
        return o;
    }
};

}  // namespace

TEST(WindowOpening, RunsItsStepsInOrderWithOneInstant) {
    Recorder r;
    r.opening().run();
    EXPECT_EQ(r.calls, (QStringList{"collapse", "login item", "recent notes", "conversation", "now", "store", "summary",
                                    "poll", "balance"}));
    // Both instants must exist before they are indexed below.
    ASSERT_EQ(r.instants.size(), 2);
    EXPECT_EQ(r.instants[0], r.instants[1]);
    EXPECT_EQ(r.clockReads, 1);
}

TEST(WindowOpening, RemindersOffSkipsOnlyThePoll) {
    Recorder r;
    r.remindersOn = false;
    r.opening().run();
    EXPECT_EQ(r.calls, (QStringList{"collapse", "login item", "recent notes", "conversation", "now", "store", "summary",
                                    "balance"}));
}

TEST(WindowOpening, StepsOfAbsentSubsystemsAreSkipped) {
    Recorder r;
    WindowOpening o = r.opening();
    // An empty callback stands for an absent subsystem and must be checked before it is called.
    o.refreshConversation = nullptr;
    o.scheduleAccountSummaryRefresh = nullptr;
    o.run();
    // The clock is still read without the summary step, because storing the opening time needs it.
    EXPECT_EQ(r.calls, (QStringList{"collapse", "login item", "recent notes", "now", "store", "poll", "balance"}));
}
