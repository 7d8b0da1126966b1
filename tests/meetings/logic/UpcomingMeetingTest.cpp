// The upcoming-meetings reply, the reminder texts, the web-link rule and the reminder policy.
#include "meetings/UpcomingMeeting.h"
#include "meetings/UpcomingMeetingReminderPolicy.h"
#include "meetings/UpcomingMeetingsClient.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace tz::meetings;
namespace Policy = UpcomingMeetingReminderPolicy;

namespace {

// Text that is not valid JSON parses to an empty object, which has no success key. A typo in one
// of the bad literals below would therefore still be rejected, but for the wrong reason.
std::optional<UpcomingMeetingsClient::Envelope> envelope(const QByteArray& json) {
    return UpcomingMeetingsClient::Envelope::fromJson(QJsonDocument::fromJson(json).object());
}

// The good reply is accepted first, so each later refusal comes down to the one flaw in its
// literal. The fifth literal puts the good meeting before one whose startsAt is a string: one bad
// entry also costs the valid ones.
TEST(UpcomingMeetingReply, AWrongTypeAnywhereFailsTheWholeReply) {
    const QByteArray good = R"({"id":"a","startsAt":1700000000000,"joinUrl":"https://x.example/a"})";
    ASSERT_TRUE(envelope(R"({"success":true,"meetings":[)" + good + "]}"));
    const std::vector<QByteArray> bad{
        R"({"success":"yes"})",
        R"({"calendarConnected":true})",
        R"({"success":true,"partialFailure":1})",
        R"({"success":true,"meetings":{}})",
        R"({"success":true,"meetings":[)" + good + R"(,{"id":"b","startsAt":"1700000000000","joinUrl":"https://x.example"}]})",
        R"({"success":true,"meetings":[{"id":"b","startsAt":1,"joinUrl":"https://x.example","title":5}]})",
        R"({"success":true,"meetings":[{"id":"b","startsAt":1,"joinUrl":"https://x.example","attendeeEmails":["a",2]}]})",
        R"({"success":true,"meetings":[{"startsAt":1,"joinUrl":"https://x.example"}]})",
        R"({"success":true,"meetings":[{"id":"b","joinUrl":"https://x.example"}]})",
        R"({"success":true,"meetings":[{"id":"b","startsAt":1}]})",
    };
    for (const QByteArray& json : bad) EXPECT_FALSE(envelope(json)) << json.constData();
}

// Both dropped entries have the right types and only impossible sizes, which costs the entry and
// not the reply. The near one fails on its optional endsAt, so an end out of range is not treated
// like an absent one.
TEST(UpcomingMeetingReply, AMeetingBeyondAnyCalendarIsLeftOutAlone) {
    const auto e = envelope(R"({"success":true,"meetings":[{"id":"far","startsAt":1e300,"joinUrl":"https://x.example"},
        {"id":"near","startsAt":1700000000000,"endsAt":-1e300,"joinUrl":"https://x.example"},
        {"id":"ok","startsAt":1700000000000,"joinUrl":"https://x.example"}]})");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->meetings->size(), 1);
    EXPECT_EQ(e->meetings->front().id, "ok");
}

// Null counts as absent for title and endsAt, and an unknown key is ignored. Zero and the empty
// string are real values: the second meeting starts at the epoch and keeps its empty title.
TEST(UpcomingMeetingReply, AbsentAndNullKeysTakeTheirDefaults) {
    const auto e = envelope(R"({"success":true,"meetings":[{"id":"a","startsAt":1700000000500.9,"joinUrl":"https://x.example",
        "title":null,"endsAt":null,"unknown":[1]},{"id":"b","startsAt":0,"joinUrl":"https://x.example","title":""}]})");
    ASSERT_TRUE(e);
    ASSERT_EQ(e->meetings->size(), 2);
    const UpcomingMeeting& a = e->meetings->at(0);
    EXPECT_EQ(a.title, "Meeting");
    // The fraction is cut off, not rounded: 1700000000500.9 must not become 1700000000501.
    EXPECT_EQ(a.startsAt.toMSecsSinceEpoch(), 1700000000500);
    EXPECT_FALSE(a.endsAt);
    EXPECT_EQ(a.joinProvider, "");
    EXPECT_TRUE(a.attendeeEmails.isEmpty());
    EXPECT_EQ(e->meetings->at(1).title, "");
    EXPECT_FALSE(e->calendarConnected);
}

TEST(UpcomingMeetingTexts, ReminderTitleCountsWholeMinutesUp) {
    UpcomingMeeting m;
    m.title = "Weekly sync";
    m.startsAt = QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);
    // Rounding up turns 61 s into 2 min and keeps the count from reading 0 min before the start. A
    // negative value means the meeting has already begun.
    const struct {
        int secondsBefore;
        const char* title;
    } cases[] = {{61, "Weekly sync starts in 2 min"}, {59, "Weekly sync starts in 1 min"},
                 {30, "Weekly sync starts in 1 min"}, {0, "Weekly sync is starting now"},
                 {-120, "Weekly sync is starting now"}};
    for (const auto& c : cases) EXPECT_EQ(m.reminderTitle(m.startsAt.addSecs(-c.secondsBefore)), c.title);
    m.title = "";
    EXPECT_EQ(m.reminderTitle(m.startsAt.addSecs(-600)), "Your meeting starts in 10 min");
}

TEST(UpcomingMeetingTexts, SubtitleAndProviderNames) {
    UpcomingMeeting m;
    m.startsAt = QDateTime(QDate(2026, 1, 5), QTime(10, 0), Qt::UTC);
    m.endsAt = m.startsAt.addSecs(1800);
    m.attendeeEmails = {"a@x", "b@x", "c@x"};
    m.joinProvider = "teams";
    const QLocale locale;
    // The expected times use the machine's own locale and time zone, so the test holds for 12-hour
    // and 24-hour formats. The pattern removes the seconds together with their separator.
    const QString format = locale.timeFormat(QLocale::ShortFormat).remove(QRegularExpression("[:.]ss?"));
    const QString start = locale.toString(m.startsAt.toLocalTime().time(), format);
    const QString end = locale.toString(m.endsAt->toLocalTime().time(), format);
    EXPECT_FALSE(start.contains(QRegularExpression(":\\d\\d:\\d\\d"))) << "no seconds: " << start.toStdString();
    EXPECT_EQ(m.reminderSubtitle(), start + QChar(0x2013) + end + " \u00B7 3 attendees \u00B7 Teams");
    m.endsAt.reset();
    m.attendeeEmails = {"a@x"};
    // Codes are matched by exact case, so Zoom falls back to Online meeting while zoom in the
    // table below is known. A single attendee and a missing end add nothing to the text.
    m.joinProvider = "Zoom";
    EXPECT_EQ(m.reminderSubtitle(), start + " \u00B7 Online meeting");
    for (const auto& [code, name] : std::vector<std::pair<QString, QString>>{
             {"google_meet", "Google Meet"}, {"slack", "Slack huddle"}, {"zoom", "Zoom"}, {"", "Online meeting"}}) {
        m.joinProvider = code;
        EXPECT_EQ(m.providerDisplayName(), name);
    }
}

TEST(UpcomingMeetingTexts, OnlyHttpLinksWithAHostAreWebLinks) {
    for (const char* ok : {"https://meet.example.com/x", "HTTPS://MEET.example.com", "http://127.0.0.1:8080/a"})
        EXPECT_TRUE(UpcomingMeeting::webURL(ok)) << ok;
    // These have another scheme, no scheme or no host; https:nohost parses with nohost as its
    // path.
    for (const char* no : {"zoommtg://zoom.us/join?x", "file:///etc/passwd", "meet.example.com/x", "https:///path",
                           "https:nohost", "javascript:alert(1)", ""})
        EXPECT_FALSE(UpcomingMeeting::webURL(no)) << no;
}

class ReminderPolicy : public ::testing::Test {
protected:
    UpcomingMeeting at(const QString& id, int secondsFromNow) {
        UpcomingMeeting m;
        m.id = id;
        m.startsAt = now.addSecs(secondsFromNow);
        return m;
    }
    QDateTime now = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
};

// The fire time is the start minus the lead in minutes, raised to now if that has passed: 600 s
// ahead with a lead of 1 gives now + 540 s, while a lead of 30 would give now - 1200 s.
TEST_F(ReminderPolicy, PicksTheEarliestEligibleMeetingAndItsFireTime) {
    EXPECT_FALSE(Policy::nextReminder({}, now, 1, {}));
    EXPECT_FALSE(Policy::nextReminder({at("old", -300)}, now, 1, {}));

    auto plan = Policy::nextReminder({at("later", 605), at("soon", 600)}, now, 1, {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->meeting.id, "soon");
    EXPECT_EQ(plan->fire, now.addSecs(540));

    plan = Policy::nextReminder({at("soon", 600)}, now, 30, {});
    EXPECT_EQ(plan->fire, now) << "a lead longer than the time left fires at once";

    // A meeting 299 s past its start is still eligible and beats one to come; at 300 s, as above,
    // it no longer is.
    plan = Policy::nextReminder({at("next", 900), at("started", -299)}, now, 1, {});
    EXPECT_EQ(plan->meeting.id, "started");
    EXPECT_EQ(plan->fire, now);

    // Same id and start share one key; a moved start is a new key.
    const UpcomingMeeting a = at("abc", 600);
    const QSet<QString> reminded{Policy::reminderKey(a)};
    EXPECT_FALSE(Policy::nextReminder({a, a}, now, 1, reminded));
    EXPECT_TRUE(Policy::nextReminder({at("abc", 660)}, now, 1, reminded));
}

// The number is written in full digits, without exponent or fraction, and keeps its sign before
// 1970. Changing this form would stop new keys from matching those already in a reminded set.
TEST_F(ReminderPolicy, KeyIsIdAndWholeMilliseconds) {
    UpcomingMeeting m;
    m.id = "abc";
    m.startsAt = *dateFromMilliseconds(1700000000500.0);
    EXPECT_EQ(Policy::reminderKey(m), "abc__1700000000500");
    m.startsAt = *dateFromMilliseconds(-1500.0);
    EXPECT_EQ(Policy::reminderKey(m), "abc__-1500");
}

}  // namespace
