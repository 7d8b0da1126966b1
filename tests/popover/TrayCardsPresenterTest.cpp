// The account, Ask, last-comment and room cards' choices, headless.
#include "popover/AccountPresenter.h"
#include "popover/AskPresenter.h"
#include "popover/RoomPresenter.h"

#include <gtest/gtest.h>

namespace tz::popover {
namespace {

using Tone = ZorvikBadgeTone;
using Area = AuthManager::AccountArea;

// The id, email and name are the same in every call, so any difference between two accounts in
// these tests comes from the provider alone.
AuthUser user(AuthProvider provider) {
    return AuthUser{"u1", "ann@x.example", "Ann", provider};
}

// Each pair of counts is filled in argument order, with the followed count first. summary(0, 3,
// 500, -4, 0) therefore means 3 followed messages against a second count of 500, and swapping the
// two would change both the number and the tone expected below.
ZorvikAccountSummary summary(qint64 tasks, qint64 mf, qint64 mu, qint64 nf, qint64 na) {
    ZorvikAccountSummary s;
    s.openTasksToday = tasks;
    s.unreadMessages = {mf, mu};
    s.unreadNotifications = {nf, na};
    return s;
}

// Only the title varies. The lower-case provider "zoom" is what the row later shows as "Zoom".
meetings::UpcomingMeeting meeting(const QString& title) {
    meetings::UpcomingMeeting m;
    m.id = "m1";
    m.title = title;
    m.startsAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    m.joinUrl = "https://zoom.us/j/1";
    m.joinProvider = "zoom";
    return m;
}

// The summary, the reminders flag and a meeting are all passed in, so their absence from the
// result is down to the provider and not to missing input.
TEST(AccountPresenterTest, TeamEditionShowsTheUserRowWithItsCreditBadgeOnly) {
    const auto p = AccountPresenter::make(user(AuthProvider::ZorvikTeam), 120, "credit", summary(1, 1, 1, 1, 1), true,
                                          {meeting("Sync")});
    EXPECT_EQ(p.name, "Ann");
    EXPECT_EQ(p.email, "ann@x.example");
    EXPECT_EQ(p.balance, "120");
    EXPECT_EQ(p.balanceHelp, "Credit balance — 1 credit per active minute");
    EXPECT_TRUE(p.metrics.isEmpty());
    // Empty metrics alone do not mean loading: here the summary has arrived and is simply not
    // shown.
    EXPECT_FALSE(p.loadingSummary);
    EXPECT_FALSE(p.nextMeeting);
}

TEST(AccountPresenterTest, AppEditionLoadsUntilTheFirstSummaryAndHidesTheMeetingMeanwhile) {
    // The missing summary is what makes this a loading state. Reminders are on and a meeting is
    // given, yet the meeting row waits for the summary too.
    const auto loading = AccountPresenter::make(user(AuthProvider::ZorvikApp), 1234567, "gold", std::nullopt, true,
                                                {meeting("Sync")});
    EXPECT_TRUE(loading.loadingSummary);
    EXPECT_TRUE(loading.metrics.isEmpty());
    EXPECT_FALSE(loading.nextMeeting);
    EXPECT_EQ(loading.balance, "1234567") << "no grouping separators";
    EXPECT_EQ(loading.balanceHelp, "Gold balance — 1 gold per active minute");
    // An unknown balance gives no balance text at all, rather than a zero.
    EXPECT_FALSE(AccountPresenter::make(user(AuthProvider::ZorvikApp), std::nullopt, "gold", std::nullopt, true, {})
                     .balance);
}

TEST(AccountPresenterTest, MetricCountsTonesAndToolTips) {
    struct Case {
        ZorvikAccountSummary summary;
        AccountMetric messages;
        AccountMetric notifications;
    };
    // A followed count above zero wins and is red: 2 followed against 7 shows "2". With none
    // followed, the second count is shown in gray, as is up to 99 and as "+99" from 100. A
    // negative followed count behaves like none, so -4 and 0 give "0" without a tone. The tool tip
    // changes with the count that was chosen.
    const Case cases[] = {
        {summary(250, 0, 99, 0, 0),
         {"Messages", "bubble.left.and.bubble.right", "99", Tone::Gray, false, "Unread messages", Area::Messages},
         {"Notifications", "bell", "0", Tone::None, false, "Unread notifications", Area::Notifications}},
        {summary(0, 0, 100, 2, 7),
         {"Messages", "bubble.left.and.bubble.right", "+99", Tone::Gray, false, "Unread messages", Area::Messages},
         {"Notifications", "bell", "2", Tone::Red, false, "Unread followed notifications", Area::Notifications}},
        {summary(0, 3, 500, -4, 0),
         {"Messages", "bubble.left.and.bubble.right", "3", Tone::Red, false, "Unread followed messages", Area::Messages},
         {"Notifications", "bell", "0", Tone::None, false, "Unread notifications", Area::Notifications}},
    };
    for (const Case& c : cases) {
        const auto p = AccountPresenter::make(user(AuthProvider::ZorvikApp), 5, "gold", c.summary, false, {});
        // Stops the test here if a metric is missing, because the lines below index the list
        // directly. The order is fixed: tasks, messages, notifications.
        ASSERT_EQ(p.metrics.size(), 3);
        // The first case has 250 open tasks and expects "250", while 100 messages become "+99".
        EXPECT_EQ(p.metrics[0].value, QString::number(c.summary.openTasksToday)) << "never capped";
        EXPECT_EQ(p.metrics[0].tone, Tone::None);
        EXPECT_TRUE(p.metrics[0].emphasized);
        EXPECT_EQ(p.metrics[0].area, Area::Tasks);
        EXPECT_EQ(p.metrics[1], c.messages);
        EXPECT_EQ(p.metrics[2], c.notifications);
    }
}

TEST(AccountPresenterTest, NextMeetingRowOnlyWhileRemindersRun) {
    // Two meetings are passed and the row takes the first, even though its title is empty.
    const auto on = AccountPresenter::make(user(AuthProvider::ZorvikApp), 5, "gold", summary(0, 0, 0, 0, 0), true,
                                           {meeting(""), meeting("Later")});
    ASSERT_TRUE(on.nextMeeting);
    EXPECT_EQ(on.nextMeeting->help, "Join  — Zoom") << "an empty title leaves two spaces before the dash";
    // The summary is present and a meeting is listed, so the reminders flag is the only thing that
    // can hide the row.
    EXPECT_FALSE(AccountPresenter::make(user(AuthProvider::ZorvikApp), 5, "gold", summary(0, 0, 0, 0, 0), false,
                                        {meeting("Sync")})
                     .nextMeeting);
    // The current time is passed in, so the texts do not depend on the machine's clock.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    EXPECT_EQ(AccountPresenter::relativeStart(now, now.addSecs(5 * 60)), "in 5 min");
    // 130 minutes split into 2 × 60 plus 10. From an hour on, the text has both parts.
    EXPECT_EQ(AccountPresenter::relativeStart(now, now.addSecs(130 * 60)), "in 2 h 10 min");
    // Twenty seconds is less than a whole minute, so the text is "now" instead of "in 0 min".
    EXPECT_EQ(AccountPresenter::relativeStart(now, now.addSecs(20)), "now");
    EXPECT_EQ(AccountPresenter::relativeStart(now, now.addSecs(-3 * 60)), "3 min ago");
}

// ---- the last comment -----------------------------------------------------------

AssistantConversationMessage message(const QString& author, double createdAt, const QString& text = "Hi") {
    AssistantConversationMessage m;
    // The id is built from the author, so two messages by the same author share one id.
    m.id = "c-" + author;
    m.authorName = author;
    m.text = text;
    m.createdAt = createdAt;
    return m;
}

// The counts are all zero, leaving the comment as the only content. Its author, unread count of 4
// and unfollowed state differ from what the store's messages give, so each check shows which
// source won.
ZorvikAccountSummary withComment(double createdAt) {
    ZorvikAccountSummary s = summary(0, 0, 0, 0, 0);
    ZorvikLastComment c;
    c.projectId = "p9";
    c.projectName = "Ops";
    c.objectId = "n1";
    c.objectType = "notes";
    c.objectName = "Weekly";
    c.authorName = "Bo";
    c.text = "From the summary";
    c.createdAt = createdAt;
    c.unreadCount = 4;
    c.followed = false;
    s.lastComment = c;
    return s;
}

TEST(LastCommentTest, TheNewestCandidateWinsAndLaterSourcesWinATie) {
    const QList<AssistantConversationMessage> store{message("Tavi", 1000)};
    // Same time: the account comment.
    auto tie = LastCommentPreviewData::choose(store, std::nullopt, 2, std::nullopt, std::nullopt, withComment(1000));
    // The result is optional, so the test must stop here before the lines below read through it.
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->authorName, "Bo");
    EXPECT_EQ(tie->destination, (AssistantConversationTarget{"p9", "n1", "notes"}));
    EXPECT_FALSE(tie->followed);
    // One second newer: the store's message, followed, into the user's own chat.
    auto newer = LastCommentPreviewData::choose({message("Tavi", 2000)}, std::nullopt, 2, std::nullopt, std::nullopt,
                                                withComment(1000));
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->authorName, "Tavi");
    EXPECT_TRUE(newer->followed);
    // The count is the 2 passed to choose for the store's messages, not the 4 carried by the
    // account comment that lost.
    EXPECT_EQ(newer->unreadCount, 2);
    EXPECT_FALSE(newer->destination);
    EXPECT_FALSE(newer->objectName) << "no thread loaded";
    // A local preview of a note's follow-up, newest of all.
    AssistantConversationLocalPreview preview{message("You", 3000, "Summarise"), {"p1", "n2", "notes"}, "Standup", ""};
    // The preview's time of 3000 beats the 1000 of both other sources. Its text, object name and
    // destination must then come from the preview together, not be mixed with theirs.
    auto local = LastCommentPreviewData::choose(store, std::nullopt, 0, std::nullopt, preview, withComment(1000));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->text, "Summarise");
    EXPECT_EQ(local->objectName, "Standup");
    EXPECT_EQ(local->destination, (AssistantConversationTarget{"p1", "n2", "notes"}));
    // An empty store and a summary without a last comment leave no candidate, and the result is
    // empty.
    EXPECT_FALSE(LastCommentPreviewData::choose({}, std::nullopt, 0, std::nullopt, std::nullopt, summary(0, 0, 0, 0, 0)));
}

TEST(LastCommentTest, APendingAnswerWithoutTextSaysItIsBeingPrepared) {
    AssistantConversationMessage pending = message("Tavi", 1000, "");
    pending.pending = true;
    auto p = LastCommentPreviewData::choose({pending}, std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->pending);
    EXPECT_EQ(p->text, "Tavi is preparing an answer…");
    // The message is still pending and its plain text is still empty, but rich text now exists. It
    // replaces the placeholder and keeps its asterisks unrendered.
    pending.richText = "**Half**";
    EXPECT_EQ(LastCommentPreviewData::choose({pending}, std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt)->text,
              "**Half**");
}

// ---- the Ask section's lines ---------------------------------------------------------

TEST(AskPresenterTest, FeedbackRowFollowsTheDelivery) {
    using D = BackgroundAssistantMessageDelivery;
    using Kind = AskPresenter::Feedback::Kind;
    // Only this result carries an assistant name. The default one in the cases below has none, and
    // its row falls back to "Tavi".
    AssistantMessageResult named;
    named.assistantName = "Nova";
    struct Case {
        D::State state;
        std::optional<QString> note;
        bool lastResult;
        AskPresenter::Feedback expected;
    };
    // The delivery comes before the note: while sending, "old note" is ignored. A note appears
    // only when idle, and idle without a note gives the default feedback even with a last result.
    // The first flag follows lastResult for a sent message or a note, but stays false while
    // sending or after a failure, whose row sets the second flag instead.
    const Case cases[] = {
        {D::Sending{1}, "old note", true, {Kind::Sending, "Sending to Tavi in the background…", false, false}},
        {D::Sending{2}, std::nullopt, false, {Kind::Sending, "Sending 2 messages to Tavi in the background…", false, false}},
        {D::Sent{named}, std::nullopt, true, {Kind::Sent, "Sent to Nova", true, false}},
        {D::Sent{AssistantMessageResult{}}, std::nullopt, true, {Kind::Sent, "Sent to Tavi", true, false}},
        {D::Failed{"No network."}, std::nullopt, true, {Kind::Failed, "No network.", false, true}},
        {D::Idle{}, "The shortcut is taken by another app.", false, {Kind::Note, "The shortcut is taken by another app.", false, false}},
        {D::Idle{}, "Could not capture the screen.", true, {Kind::Note, "Could not capture the screen.", true, false}},
        {D::Idle{}, std::nullopt, true, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(AskPresenter::feedback(c.state, c.note, c.lastResult), c.expected) << c.expected.text.toStdString();
}

TEST(AskPresenterTest, CaptureHelpNamesTheShortcutOrTheMissingAccount) {
    // A shortcut is given here as well, yet the sign-in text wins.
    EXPECT_EQ(AskPresenter::captureHelp(false, "Alt+Shift+A"), "Sign in via Zorvik to use Capture & Ask.");
    EXPECT_EQ(AskPresenter::captureHelp(true, std::nullopt),
              "Freeze the screen, select an area, and send it to your Tavi assistant.");
    EXPECT_EQ(AskPresenter::captureHelp(true, "Alt+Shift+A"),
              "Freeze the screen, select an area, and send it to your Tavi assistant (Alt+Shift+A).");
}

// ---- the room ---------------------------------------------------------------------------

TEST(RoomPresenterTest, GroupCodeCleanUp) {
    // Only letters and digits of any script are kept, upper-cased, and the code is cut to eight
    // characters: the eleven letters of "abcdefghijk" end at H. The emoji takes two UTF-16 units
    // in a QString, and neither may be left behind.
    const std::pair<QString, QString> cases[] = {
        {"ab-12 cd", "AB12CD"},
        {"abcdefghijk", "ABCDEFGH"},
        {QString::fromUtf8("bäß"), QString::fromUtf8("BÄSS")},  // full upper-casing: one letter becomes two
        {QString::fromUtf8("кот!"), QString::fromUtf8("КОТ")},
        {QString::fromUtf8("a😀1"), "A1"},
        {"", ""},
    };
    for (const auto& [typed, kept] : cases) EXPECT_EQ(RoomPresenter::cleanGroupCode(typed), kept) << typed.toStdString();
}

TEST(RoomPresenterTest, StatusCardRulesPutClaimsBeforeTheOpenMicrophone) {
    const ParticipantInfo bo{"bo-2", "Bo", 0.4, true, false};
    // The same inputs are changed step by step through this test, so each block still holds what
    // earlier ones set. Bo stays the active speaker until the reset near the end.
    RoomPresenter::Inputs in;
    in.status = app::ConnectionStatus::Connected;
    in.youHaveClaim = true;
    in.activeSpeaker = bo;
    auto p = RoomPresenter::make(in);
    EXPECT_EQ(p.card.title, "You claimed the mic");
    EXPECT_EQ(p.card.color, ColorToken::Green);
    EXPECT_EQ(p.claimLabel, "Release mic");
    EXPECT_TRUE(p.claimReleases);

    in.youHaveClaim = false;
    in.claimHolder = bo;
    // You are live while Bo holds the claim, so this block shows that another person's claim
    // outranks your own open microphone.
    in.youAreLive = true;
    in.isMicMuted = true;
    p = RoomPresenter::make(in);
    EXPECT_EQ(p.card.title, "Bo claimed the mic");
    EXPECT_EQ(p.card.keptEnd, " claimed the mic") << "a long name is shortened, the phrase after it stays";
    EXPECT_EQ(p.card.subtitle, "Stay muted until they release it.");
    EXPECT_EQ(p.claimLabel, "Take over claim");
    // The mute flag decides the microphone's state even though youAreLive is also set.
    EXPECT_EQ(p.micState, "MUTED");
    EXPECT_EQ(p.micColor, ColorToken::Red);

    // Nothing else changes: removing the claim is enough to bring up the live card.
    in.claimHolder.reset();
    p = RoomPresenter::make(in);
    EXPECT_EQ(p.card.title, "You are live");

    in.youAreLive = false;
    p = RoomPresenter::make(in);
    EXPECT_EQ(p.card.title, "Stay muted");
    EXPECT_EQ(p.card.subtitle, "Bo is speaking.");
    EXPECT_EQ(p.card.color, ColorToken::Red);

    in.activeSpeaker.reset();
    in.status = app::ConnectionStatus::Connecting;
    p = RoomPresenter::make(in);
    EXPECT_EQ(p.card.title, "No active speaker");
    EXPECT_EQ(p.claimLabel, "Claim mic");
    EXPECT_EQ(p.headerStatus, "Connecting…");
    // Connecting already counts as the connected view, before any room has arrived. That is why
    // the rows are empty.
    EXPECT_TRUE(p.connectedView);
    EXPECT_TRUE(p.rows.isEmpty());
}

TEST(RoomPresenterTest, ParticipantsSortedByNameStablyWithTheOwnRowMarked) {
    RoomPresenter::Inputs in;
    in.status = app::ConnectionStatus::Connected;
    in.roomCode = "ABC1";
    in.participantId = "me";
    RoomState room;
    // "Alice" and "alice" are equal when case is ignored, so they must keep their arrival order.
    // The own row is found by the id "me", not by the name, which another participant shares here.
    room.participants = {{"b", "bob"}, {"A", "Alice"}, {"me", "alice"}, {"e", QString::fromUtf8("Émile")}};
    in.room = room;
    const auto p = RoomPresenter::make(in);
    QStringList labels;
    for (const auto& r : p.rows) labels << r.label;
    EXPECT_EQ(labels, (QStringList{"Alice", "alice (you)", "bob", QString::fromUtf8("Émile")}));
    EXPECT_EQ(p.headerStatus, "ABC1");
    EXPECT_EQ(p.headerDot, ColorToken::Green);
}

TEST(RoomPresenterTest, FormErrorTopUpAndCaption) {
    RoomPresenter::Inputs in;
    in.lastError = "Not enough gold.";
    in.lastErrorCode = "insufficient_credits";
    in.balanceUnit = "gold";
    auto p = RoomPresenter::make(in);
    EXPECT_FALSE(p.connectedView);
    EXPECT_EQ(p.error, "Not enough gold.");
    EXPECT_TRUE(p.topUp);
    EXPECT_EQ(p.caption, "Costs 1 gold per active minute while connected.");
    // The error text is left as it was. Only the code changes, which shows that the top-up offer
    // depends on the code and not on the wording.
    in.lastErrorCode = "auth_invalid";
    in.balanceUnit = "credit";
    p = RoomPresenter::make(in);
    EXPECT_FALSE(p.topUp);
    EXPECT_EQ(p.caption, "Costs 1 credit per active minute while connected.");
    EXPECT_FALSE(RoomPresenter::make(RoomPresenter::Inputs{}).error);
}

}  // namespace
}  // namespace tz::popover
