// The scheduler against a loopback HTTPS service that speaks the upcoming-meetings
// reply, on the manual clock: polls, reminders, stale replies, partial replies,
// relink, and re-plans after wake or a clock change.
#include "account/ZorvikNotesClient.h"
#include "account/ZorvikNotesError.h"
#include "core/Settings.h"
#include "meetings/MeetingAccount.h"
#include "meetings/UpcomingMeetingReminderPolicy.h"
#include "meetings/UpcomingMeetingScheduler.h"
#include "meetings/UpcomingMeetingsClient.h"
#include "platform/SystemEvents.h"

#include "account/AccountTestSupport.h"
#include "support/LoopbackHttpServer.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>

#include <map>

using namespace tz;
using namespace tz::meetings;
using namespace tz::test;

namespace {

// An account whose answers the tests change while the scheduler holds it. Clearing the token
// stands for being signed out, and a new id for another user having signed in.
class TestAccount final : public MeetingAccount {
public:
    bool hasAppEditionUser() const override { return appEdition; }
    QString accountId() const override { return id; }
    // The co_return makes this a coroutine, so the exception reaches the caller when it awaits the
    // task and not at the call itself.
    QCoro::Task<QString> validIdToken() override {
        if (!token) throw std::runtime_error("Not signed in");
        co_return *token;
    }
    // The rejection is counted before onRejected runs, and onRejected may call back into the
    // scheduler that is just handling the poll.
    void handleTokenRejected() override {
        ++rejections;
        if (onRejected) onRejected();
    }
    bool appEdition = true;
    QString id = "user-1";
    std::optional<QString> token = QStringLiteral("tok-1");
    int rejections = 0;
    std::function<void()> onRejected;
};

// Keeps listeners by number and passes an event to them in the order they subscribed.
class TestSystemEvents final : public platform::SystemEvents {
public:
    int subscribe(std::function<void(platform::SystemEvent)> listener) override {
        listeners[next] = std::move(listener);
        return next++;
    }
    void unsubscribe(int id) override { listeners.erase(id); }
    // Walks the map itself, so a listener must not unsubscribe during the call: erasing its entry
    // would invalidate the iterator in use.
    void emitEvent(platform::SystemEvent e) {
        for (auto& [id, l] : listeners) l(e);
    }
    std::map<int, std::function<void(platform::SystemEvent)>> listeners;
    int next = 1;
};

// Joins a real HTTP exchange with a manual clock. Replies arrive in real time and are waited for
// with waitPolled(), while polls and reminders come due only when a test moves the clock. The
// members that the scheduler refers to are declared before it and so outlive it.
class SchedulerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The port is known once the server exists, and the host has to be in place before apply()
        // and before the first poll is sent.
        env.deployment().functionsHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
        env.apply();
        ZorvikNotesClient::setClockForTesting(&clock);
        // The route looks up handler at each request, so a test can replace it between two polls
        // without registering the route again.
        server.route("POST", "/menubarUpcoming", [this](const HttpRequest& r) { return handler(r); });
        scheduler = std::make_unique<UpcomingMeetingScheduler>(
            account, UpcomingMeetingScheduler::Options{&clock, &events});
        // The value returned tells the scheduler whether the reminder was taken; with accept set
        // to false it is refused and comes back later. A refused one is recorded in shown as well.
        scheduler->onMeetingStartingSoon = [this](const UpcomingMeeting& m) {
            shown.push_back(m.id);
            return accept;
        };
    }
    // The scheduler goes first, while the account, the events and the clock it uses still exist.
    // The client's clock is a static pointer to a member of this fixture and must be cleared
    // before that member is gone.
    void TearDown() override {
        scheduler.reset();
        ZorvikNotesClient::setClockForTesting(nullptr);
    }

    // The start is given in milliseconds since the epoch, counted from the manual clock at the
    // time of the call. Serving the same id again after the clock has moved therefore describes a
    // meeting with another start.
    QJsonObject meeting(const QString& id, int secondsFromNow) const {
        return QJsonObject{{"id", id},
                           {"title", "Secret board meeting"},
                           {"startsAt", static_cast<double>(clock.now().addSecs(secondsFromNow).toMSecsSinceEpoch())},
                           {"joinUrl", "https://meet.example.com/" + id}};
    }
    // Changes what later requests are answered with. A reply already built for a waiting request
    // keeps its old content.
    void serve(QJsonArray meetings, bool partial = false) {
        reply = QJsonObject{{"success", true}, {"calendarConnected", true}, {"meetings", meetings}};
        if (partial) reply["partialFailure"] = true;
    }
    // Counts requests that reached the server, including those whose replies the scheduler drops
    // later.
    size_t polls() const { return server.requestsTo("/menubarUpcoming").size(); }
    // Waits until the poll under way has been answered and handled.
    void waitPolled(size_t count) {
        ASSERT_TRUE(processEventsUntil([&] { return polls() >= count && !scheduler->pollInFlight(); }))
            << "poll " << count;
        QCoreApplication::processEvents();
    }
    // Timers that come due fire inside clock.advance(); the events they leave behind are processed
    // afterwards, so a test can check the outcome at once.
    void advance(double seconds) {
        clock.advance(Seconds(seconds));
        QCoreApplication::processEvents();
    }

    AccountEnvironment env;
    LoopbackHttpServer server;
    ManualClock clock;
    TestAccount account;
    TestSystemEvents events;
    QJsonObject reply{{"success", true}};
    std::function<HttpReply(const HttpRequest&)> handler = [this](const HttpRequest&) { return HttpReply::json(reply); };
    std::unique_ptr<UpcomingMeetingScheduler> scheduler;
    std::vector<QString> shown;
    bool accept = true;
};

// The first meeting starts in 480 s, and 480 - 300 = 180 s is when the next poll is due. The clock
// stops at 179 s to show that nothing is sent early, and passes the moment with 1.5 s more.
TEST_F(SchedulerTest, SwitchingOnPollsOnceAndPlansTheNextPollAheadOfTheMeeting) {
    serve({meeting("m1", 8 * 60)});
    scheduler->setEnabled(true);
    scheduler->setEnabled(true);
    waitPolled(1);
    EXPECT_EQ(polls(), 1u) << "switching on twice polls once";
    const HttpRequest request = server.requestsTo("/menubarUpcoming").front();
    EXPECT_EQ(request.json().value("token").toString(), "tok-1");
    // The service is asked for the next three hours.
    EXPECT_EQ(request.json().value("windowMinutes").toInt(), 180);
    ASSERT_EQ(scheduler->meetings().size(), 1);
    EXPECT_EQ(scheduler->calendarConnected(), true);

    // 8 minutes ahead: the next poll is 300 s before the start, 180 s from now.
    serve({meeting("m1", 5 * 60 - 1)});
    advance(179);
    EXPECT_EQ(polls(), 1u);
    advance(1.5);
    waitPolled(2);

    // A meeting 20 minutes ahead: the regular 600 s.
    clock.advance(Seconds(600));  // the reminder of m1 fires on the way
    waitPolled(3);
    serve({meeting("m2", 20 * 60)});
    advance(600);
    waitPolled(4);
    advance(599);
    EXPECT_EQ(polls(), 4u);
    advance(1.5);
    waitPolled(5);
}

// At 539 s the meeting is 61 s away and no reminder has come yet. A lead of 5 minutes puts the
// moment at 300 s, already past, so the reminder is overdue the instant the lead is changed.
TEST_F(SchedulerTest, RemindsOncePerMeetingAndStartAndFollowsTheLeadTime) {
    serve({meeting("m1", 600)});
    scheduler->setEnabled(true);
    waitPolled(1);
    ASSERT_TRUE(scheduler->pendingReminder());
    advance(539);
    EXPECT_TRUE(shown.empty());
    scheduler->setLeadMinutes(5);  // re-planned at once: 300 s before the start, 239 s ago
    // Even an overdue reminder is not delivered from within setLeadMinutes(); it goes through a
    // timer and needs the clock to move.
    EXPECT_EQ(shown, std::vector<QString>{});
    advance(0.2);
    EXPECT_EQ(shown, std::vector<QString>{"m1"});
    // The key is written to the settings and not just kept in the scheduler.
    const QString key = UpcomingMeetingReminderPolicy::reminderKey(scheduler->meetings().front());
    EXPECT_TRUE(Settings::remindedMeetingKeys().contains(key));

    // Later polls with the same meeting give no second reminder; a moved start does.
    scheduler->schedulePoll(0);
    waitPolled(2);
    advance(5);
    EXPECT_EQ(shown.size(), 1u);
    // The meeting now starts 120 s from here instead of at its former time. Its key differs from
    // the stored one, and with 5 minutes of lead the new reminder is due at once.
    serve({meeting("m1", 120)});
    scheduler->schedulePoll(0);
    waitPolled(3);
    advance(0.2);
    EXPECT_EQ(shown, (std::vector<QString>{"m1", "m1"}));
}

// The lead equals the 60 s left until the start, so the first try comes immediately. The tries
// fall at 0, 30, 60 and so on up to 330 s, which makes 12; at 360 s the limit of 300 s after the
// start is reached.
TEST_F(SchedulerTest, ARefusedReminderIsRetriedEvery30SecondsThenDroppedAndRemembered) {
    accept = false;
    serve({meeting("m1", 60)});
    scheduler->setLeadMinutes(1);
    scheduler->setEnabled(true);
    waitPolled(1);
    advance(0.2);
    EXPECT_EQ(shown.size(), 1u);
    advance(29.5);
    EXPECT_EQ(shown.size(), 1u);
    advance(0.5);
    EXPECT_EQ(shown.size(), 2u);
    // Until 300 s after the start: 60 s + 300 s, one try every 30 s.
    for (int i = 0; i < 12; ++i) clock.advance(Seconds(30));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 12u);
    EXPECT_FALSE(scheduler->pendingReminder());
    // The dropped meeting is remembered like one that was shown, otherwise the next poll that
    // lists it would begin the tries again.
    EXPECT_EQ(Settings::remindedMeetingKeys().size(), 1);
}

// The delay of 300 ms holds a poll open long enough to change the scheduler or the account under
// it. A reply counts only if both are still as they were when the poll was sent.
TEST_F(SchedulerTest, AReplyArrivingAfterSwitchingOffOrForAnotherAccountIsDropped) {
    serve({meeting("stale", 600)});
    handler = [this](const HttpRequest&) {
        HttpReply r = HttpReply::json(reply);
        r.delayMs = 300;
        return r;
    };
    scheduler->setEnabled(true);
    ASSERT_TRUE(processEventsUntil([&] { return polls() == 1; }));
    scheduler->setEnabled(false);
    ASSERT_TRUE(processEventsUntil([&] { return !scheduler->pollInFlight(); }));
    // Gives a poll wrongly sent after the dropped reply the time to reach the server before the
    // count is checked.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(scheduler->meetings().isEmpty());
    EXPECT_FALSE(scheduler->pendingReminder());
    EXPECT_EQ(clock.pendingTimers(), 0) << "nothing planned while off";
    EXPECT_EQ(polls(), 1u);

    // Off and on again while a poll waits: the old reply is dropped and a fresh poll runs.
    scheduler->setEnabled(true);
    ASSERT_TRUE(processEventsUntil([&] { return polls() == 2; }));
    scheduler->setEnabled(false);
    serve({meeting("fresh", 600)});
    // Switching on again must not make the waiting reply valid: poll 2 still carries the stale
    // meeting, so the list has to come from poll 3.
    scheduler->setEnabled(true);
    waitPolled(3);
    ASSERT_EQ(scheduler->meetings().size(), 1);
    EXPECT_EQ(scheduler->meetings().front().id, "fresh");

    // Another account signed in while the poll waited.
    serve({meeting("first-account", 600)});
    scheduler->schedulePoll(0);
    ASSERT_TRUE(processEventsUntil([&] { return polls() == 4; }));
    // The id changes after request 4 has gone out for the first user. The test does not ask for
    // poll 5; it follows from dropping that reply.
    account.id = "user-2";
    serve({meeting("second-account", 600)});
    waitPolled(5);
    EXPECT_EQ(scheduler->meetings().front().id, "second-account");
}

// A partial reply may lack meetings that do exist, so it can fill an empty list but its emptiness
// proves nothing against a known one. A failed poll leaves both the list and the planned reminder
// as they are.
TEST_F(SchedulerTest, PartialRepliesNeverEmptyAKnownListAndFailuresKeepIt) {
    serve({meeting("a", 3000)}, true);
    scheduler->setEnabled(true);
    waitPolled(1);
    ASSERT_EQ(scheduler->meetings().size(), 1) << "a partial list is taken when none is known";

    serve({}, true);
    scheduler->schedulePoll(0);
    waitPolled(2);
    EXPECT_EQ(scheduler->meetings().size(), 1);

    handler = [](const HttpRequest&) { return HttpReply::json({{"success", false}, {"error", "Calendar down"}}); };
    scheduler->schedulePoll(0);
    waitPolled(3);
    EXPECT_EQ(scheduler->meetings().size(), 1);
    EXPECT_TRUE(scheduler->pendingReminder());
    // The failure counts as a poll: the next one is 600 s later.
    advance(599);
    EXPECT_EQ(polls(), 3u);
    advance(1.5);
    waitPolled(4);
}

// The rejection switches the scheduler off from within its own handling of the poll, so nothing
// may be planned after that call returns.
TEST_F(SchedulerTest, ARejectedTokenSignsOutWhichSwitchesTheRemindersOff) {
    account.onRejected = [this] { scheduler->setEnabled(false); };
    handler = [](const HttpRequest&) { return HttpReply::json({}, 401); };
    scheduler->setEnabled(true);
    ASSERT_TRUE(processEventsUntil([&] { return account.rejections == 1; }));
    waitPolled(1);
    EXPECT_FALSE(scheduler->enabled());
    EXPECT_EQ(clock.pendingTimers(), 0);

    // No token, or not the app edition: nothing is asked of the service.
    account.onRejected = nullptr;
    account.token.reset();
    scheduler->setEnabled(true);
    // Without a token the poll ends before a request is sent, yet one timer stays: the scheduler
    // tries again later, as the user may have signed in by then.
    ASSERT_TRUE(processEventsUntil([&] { return !scheduler->pollInFlight() && clock.pendingTimers() == 1; }));
    EXPECT_EQ(polls(), 1u);
    scheduler->setEnabled(false);
    account.appEdition = false;
    scheduler->setEnabled(true);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(clock.pendingTimers(), 0) << "the poll plans nothing for another edition";
}

// Requests to poll made during a poll are absorbed by it; the count stays at one even after the
// reply has come.
TEST_F(SchedulerTest, OnePollAtATimeAndAnOverduePollIsPlannedOneSecondAhead) {
    handler = [this](const HttpRequest&) {
        HttpReply r = HttpReply::json(reply);
        r.delayMs = 200;
        return r;
    };
    scheduler->setEnabled(true);
    ASSERT_TRUE(processEventsUntil([&] { return polls() == 1; }));
    for (int i = 0; i < 3; ++i) scheduler->schedulePoll(0);  // the popover opens meanwhile
    waitPolled(1);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(polls(), 1u);

    // A rejected token that does not sign out leaves the last poll time alone: when
    // that is over 600 s old, the next poll comes 1 s later.
    handler = [](const HttpRequest&) { return HttpReply::json({}, 401); };
    // Setting the clock moves the time without firing timers, so the last successful poll is now
    // 700 s old. The next one would be 100 s overdue, and planning it 1 s ahead keeps repeated
    // rejections from turning into a tight loop.
    clock.setNow(clock.now().addSecs(700));
    scheduler->schedulePoll(0);
    waitPolled(2);
    EXPECT_EQ(account.rejections, 1);
    advance(0.9);
    EXPECT_EQ(polls(), 2u);
    advance(0.2);
    waitPolled(3);
}

// A sleep is imitated by moving the time alone, which leaves the timers behind. The system event
// has to make up for that by planning anew from the current time.
TEST_F(SchedulerTest, WakeAndClockChangesReplanTheReminderAndPollAtOnce) {
    serve({meeting("m1", 1800)});
    scheduler->setEnabled(true);
    waitPolled(1);
    // Asleep for 29 minutes: the wall clock moved, the timers did not.
    clock.setNow(clock.now().addSecs(29 * 60 + 30));
    EXPECT_TRUE(shown.empty());
    events.emitEvent(platform::SystemEvent::Woke);
    waitPolled(2);
    advance(0.2);
    EXPECT_EQ(shown, std::vector<QString>{"m1"}) << "a reminder slept through shows at once";

    // The clock set back an hour: the next meeting is re-planned from the new time.
    serve({meeting("m2", 3600)});
    scheduler->schedulePoll(0);
    waitPolled(3);
    const auto before = scheduler->pendingReminder();
    ASSERT_TRUE(before);
    // This jump of 3570 s leaves 30 s until m2 starts, within the lead time, so planning anew
    // makes its reminder due at once.
    clock.setNow(clock.now().addSecs(3600 - 30));
    events.emitEvent(platform::SystemEvent::ClockChanged);
    waitPolled(4);
    advance(0.2);
    EXPECT_EQ(shown.back(), "m2");

    // Events while off do nothing.
    scheduler->setEnabled(false);
    events.emitEvent(platform::SystemEvent::ScreenUnlocked);
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(polls(), 4u);
}

// The server keeps the request open for good, so the scheduler can only get away quickly by
// aborting it. The 5 s limit is in real time, since the manual clock stands still here.
TEST_F(SchedulerTest, DestroyingTheSchedulerWhileAPollWaitsEndsThePoll) {
    handler = [](const HttpRequest&) {
        HttpReply r;
        r.neverAnswer = true;
        return r;
    };
    scheduler->setEnabled(true);
    ASSERT_TRUE(processEventsUntil([&] { return polls() == 1; }));
    QElapsedTimer elapsed;
    elapsed.start();
    scheduler.reset();
    EXPECT_LT(elapsed.elapsed(), 5000) << "the waiting request was aborted, not waited out";
    // Running the event loop once more gives leftovers of the ended poll a chance to run, which
    // would be fatal if they still used the destroyed scheduler.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
}

// Calls the client directly with the scheduler switched off. Of the seven meetings four remain:
// links need an http or https scheme, in capitals or not, and a host. They are sorted by start,
// 300, 600, 600 and 900 s ahead, and the two equal starts keep the order of the reply.
TEST_F(SchedulerTest, ListingKeepsWebJoinLinksInStartOrderAndFailsOnAnUnsuccessfulReply) {
    QJsonObject late = meeting("late", 900);
    QJsonObject tieFirst = meeting("tie-1", 600);
    QJsonObject tieSecond = meeting("tie-2", 600);
    QJsonObject appLink = meeting("app", 300);
    appLink["joinUrl"] = "zoommtg://zoom.us/join?confno=1";
    QJsonObject capitals = meeting("caps", 300);
    capitals["joinUrl"] = "HTTPS://meet.example.com/caps";
    QJsonObject noHost = meeting("nohost", 300);
    noHost["joinUrl"] = "https:///only-a-path";
    QJsonObject noScheme = meeting("noscheme", 300);
    noScheme["joinUrl"] = "meet.example.com/x";
    reply = QJsonObject{{"success", true},
                        {"partialFailure", true},
                        {"meetings", QJsonArray{late, tieFirst, appLink, tieSecond, capitals, noHost, noScheme}}};
    UpcomingMeetingList list = runTask(UpcomingMeetingsClient::listUpcoming("tok-1", 180));
    QStringList ids;
    for (const UpcomingMeeting& m : list.meetings) ids << m.id;
    EXPECT_EQ(ids, (QStringList{"caps", "tie-1", "tie-2", "late"}));
    EXPECT_FALSE(list.calendarConnected);
    EXPECT_TRUE(list.partialFailure);

    // Fields left out of a successful reply read as no meetings, no calendar and no partial
    // failure.
    reply = QJsonObject{{"success", true}};
    list = runTask(UpcomingMeetingsClient::listUpcoming("tok-1", 180));
    EXPECT_TRUE(list.meetings.isEmpty());
    EXPECT_FALSE(list.calendarConnected);
    EXPECT_FALSE(list.partialFailure);

    // An unsuccessful reply fails even when it lists meetings; its text is the description.
    const struct {
        QJsonObject reply;
        std::optional<QString> message;
        QString description;
    } failures[] = {
        {{{"success", false}, {"error", "Calendar down"}, {"meetings", QJsonArray{late}}}, "Calendar down",
         "Calendar down"},
        {{{"success", false}}, std::nullopt, "Saving to Zorvik failed."},
    };
    for (const auto& f : failures) {
        reply = f.reply;
        try {
            runTask(UpcomingMeetingsClient::listUpcoming("tok-1", 180));
            ADD_FAILURE() << "an unsuccessful reply was taken";
        } catch (const ZorvikNotesError& e) {
            // The exchange itself succeeded with status 200; it is the success field in the body
            // that makes it an error.
            EXPECT_EQ(e.kind(), ZorvikNotesError::Kind::Unexpected);
            EXPECT_EQ(e.status(), 200);
            EXPECT_EQ(e.message(), f.message);
            EXPECT_EQ(e.description(), f.description);
        }
    }
}

// Goes from the default address to an override of the base and then to one of the whole address.
// The base gets its own path appended, without doubling the slash it ends with.
TEST_F(SchedulerTest, EndpointOverridesAreHonouredOnlyForTrustedHosts) {
    EXPECT_EQ(UpcomingMeetingsClient::upcomingURL().path(), "/menubarUpcoming");
    env.defaults().setString("zorvikAppBaseURL", "https://api.zorvik.example/");
    EXPECT_EQ(UpcomingMeetingsClient::upcomingURL().toString(), "https://api.zorvik.example/api/menubar/upcoming");
    env.defaults().setString("zorvikAppUpcomingURL", "https://evil.example.net/steal");
    // The address on another domain is ignored, and the one built from the base stays in force
    // instead of the default returning.
    EXPECT_EQ(UpcomingMeetingsClient::upcomingURL().toString(), "https://api.zorvik.example/api/menubar/upcoming");
    // An accepted full address wins over the base, and the spaces around it are removed.
    env.defaults().setString("zorvikAppUpcomingURL", " https://edge.zorvik.example/up ");
    EXPECT_EQ(UpcomingMeetingsClient::upcomingURL().toString(), "https://edge.zorvik.example/up");
}

}  // namespace
