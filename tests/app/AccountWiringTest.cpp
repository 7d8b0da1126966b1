/*
 * Connects a real AppState to the test account manager and checks what a sign-in changes: note
 * sync, meeting reminders, the tray badge and the meeting scheduler. The account reaches the state
 * through a queued update, so each test runs the event loop between signing in and checking the
 * result. Preferences set afterwards act on the account the state has already taken in.
 */
#include "account/AuthTestFixture.h"

#include "app/AppState.h"
#include "app/MenuBarState.h"
#include "core/UserDefaults.h"
#include "meetings/UpcomingMeetingScheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace tz;
using tz::app::AppState;
using Badge = tz::app::MenuBarIcon::Badge;

namespace {
class AppAccountTest : public tz::test::AuthTest {
protected:
    // The state gets a plain pointer while the fixture keeps ownership; each test's state is a
    // local, so it is gone before the fixture's manager.
    AppState::Services services() {
        AppState::Services s;
        s.auth = auth.get();
        return s;
    }
};
}  // namespace

TEST_F(AppAccountTest, TheSignedInAccountDrivesNoteSyncRemindersAndTheTrayBadge) {
    AppState state(services());
    int menuBar = 0;
    QObject::connect(&state, &AppState::menuBarChanged, [&] { ++menuBar; });
    EXPECT_FALSE(state.autoSyncNotes());
    EXPECT_FALSE(state.meetingRemindersActive());
    EXPECT_FALSE(state.menuBarInputs().accountBadge.has_value());

    signInApp("a@x.example", "app-token");
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return menuBar > 0; })) << "the account subscription fires";
    EXPECT_TRUE(state.autoSyncNotes()) << "an app-edition account syncs until the user chooses";
    EXPECT_FALSE(state.meetingRemindersActive()) << "no calendar connected";
    // An explicit choice turns reminders on even though no calendar is connected.
    state.setMeetingReminderPreference(true);
    EXPECT_TRUE(state.meetingRemindersActive());

    // One unread followed message: a red pill with 1, hidden while a recording runs.
    auto in = state.menuBarInputs();
    ASSERT_TRUE(in.accountBadge.has_value());
    EXPECT_TRUE(*in.accountBadge == Badge::account(1, tz::ZorvikBadgeTone::Red));
    EXPECT_TRUE(app::MenuBarState::labelBadge(in) == Badge::account(1, tz::ZorvikBadgeTone::Red));
    state.setRecording(app::RecordingState::starting());
    EXPECT_TRUE(app::MenuBarState::labelBadge(state.menuBarInputs()) == Badge::none());

    state.setAutoSyncNotes(false);
    EXPECT_FALSE(state.autoSyncNotes());
    EXPECT_EQ(env.defaults().typedBool("autoSyncNotesToZorvik"), false);
}

TEST_F(AppAccountTest, ATeamEditionAccountNeverSyncsNotesOrGetsReminders) {
    AppState state(services());
    signInTeam("team-user");
    QCoreApplication::processEvents();  // the state's queued account update
    // The same choice that switches reminders on for an app-edition account has no effect for this
    // one.
    state.setMeetingReminderPreference(true);
    EXPECT_FALSE(state.autoSyncNotes());
    EXPECT_FALSE(state.meetingRemindersActive());
}

TEST_F(AppAccountTest, RemindersFollowTheAccountAndThePreferenceWithTheLeadTime) {
    // Stored before the state exists, because the scheduler must have the 7 without any setter
    // being called.
    UserDefaults::shared().setInt(QStringLiteral("meetingReminderLeadMinutes"), 7);
    AppState state(services());
    EXPECT_FALSE(state.upcomingMeetings().enabled()) << "signed out";
    EXPECT_EQ(state.upcomingMeetings().leadMinutes(), 7) << "the lead time is handed over at construction";

    signInApp("a@x.example", "app-token");
    // The manager can know its user before the state has handled the queued update, so one more
    // pass of events follows.
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return auth->user().has_value(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(state.upcomingMeetings().enabled()) << "no calendar connected";

    state.setMeetingReminderPreference(true);
    EXPECT_TRUE(state.upcomingMeetings().enabled());
    state.setMeetingReminderLeadMinutes(12);
    EXPECT_EQ(state.upcomingMeetings().leadMinutes(), 12);
    state.setMeetingReminderPreference(false);
    EXPECT_FALSE(state.upcomingMeetings().enabled());
}
