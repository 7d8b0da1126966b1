/*
 * Pins down how account data is read from JSON and how its counts become one badge. The tests take
 * objects from two helpers and a sample comment, change parts of them and decode again. A missing
 * required field rejects the whole object, while a url that is not a web address is merely
 * dropped. Round trips through toJson() check that what is written decodes to an equal value.
 */
#include "account/AccountModel.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <limits>

using namespace tz;

namespace {

// Malformed text gives an empty object and no error, so a literal for a rejection test has to be
// well formed to prove anything.
QJsonObject parse(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

// Arguments run messages, tasks, notifications: 1, 2, 3, 4, 5 sets openTasksToday to 3 and the
// notifications to 4 followed and 5 in all.
QJsonObject summaryJson(qint64 mf, qint64 mu, qint64 tasks, qint64 nf, qint64 na) {
    return QJsonObject{{"openTasksToday", tasks},
                       {"unreadMessages", QJsonObject{{"followed", mf}, {"unfollowed", mu}}},
                       {"unreadNotifications", QJsonObject{{"followed", nf}, {"all", na}}}};
}

const QByteArray kComment = R"({"projectId":"p","projectName":"P","objectId":"o","objectType":"task",
    "objectName":"O","authorName":"Ann","text":"hi","createdAt":1700000000000.5,"pending":false,
    "unreadCount":2,"followed":true})";

}  // namespace

TEST(AccountModel, StoredUserDecodesByProvider) {
    // A record without a provider counts as a team account, but an unknown provider is refused and
    // does not fall back to that.
    auto team = AuthUser::fromJson(parse(R"({"uid":"u","email":"e@x","name":"N"})"));
    ASSERT_TRUE(team);
    EXPECT_EQ(team->provider, AuthProvider::ZorvikTeam);
    auto app = AuthUser::fromJson(parse(R"({"uid":"u","email":"e@x","name":"N","provider":"zorvik-app"})"));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->provider, AuthProvider::ZorvikApp);
    EXPECT_FALSE(AuthUser::fromJson(parse(R"({"uid":"u","email":"e@x","name":"N","provider":"other"})")));
    EXPECT_FALSE(AuthUser::fromJson(parse(R"({"uid":"u","email":"e@x"})")));
    // Round trip writes all four keys.
    const QJsonObject encoded = app->toJson();
    EXPECT_EQ(encoded.value("provider").toString(), "zorvik-app");
    EXPECT_EQ(AuthUser::fromJson(encoded), app);
}

TEST(AccountModel, SummaryDecodingRequiresItsCounts) {
    auto plain = ZorvikAccountSummary::fromJson(summaryJson(1, 2, 3, 4, 5));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->lastComment);
    EXPECT_FALSE(plain->calendarConnected);

    QJsonObject noTasks = summaryJson(1, 2, 3, 4, 5);
    noTasks.remove("openTasksToday");
    EXPECT_FALSE(ZorvikAccountSummary::fromJson(noTasks));
    QJsonObject noUnfollowed = summaryJson(1, 2, 3, 4, 5);
    // insert() replaces the whole inner object, so "unfollowed" is gone afterwards.
    noUnfollowed.insert("unreadMessages", QJsonObject{{"followed", 1}});
    EXPECT_FALSE(ZorvikAccountSummary::fromJson(noUnfollowed));

    QJsonObject withComment = summaryJson(0, 0, 0, 0, 0);
    withComment.insert("lastComment", parse(kComment));
    withComment.insert("calendarConnected", true);
    auto full = ZorvikAccountSummary::fromJson(withComment);
    ASSERT_TRUE(full);
    ASSERT_TRUE(full->lastComment);
    EXPECT_FALSE(full->lastComment->richText);
    EXPECT_FALSE(full->lastComment->url);
    EXPECT_FALSE(full->lastComment->links);
    EXPECT_EQ(full->calendarConnected, true);
    EXPECT_EQ(ZorvikAccountSummary::fromJson(full->toJson()), full);

    QJsonObject comment = parse(kComment);
    // A comment that does not decode rejects the entire summary; it is not just left out.
    comment.remove("pending");
    withComment.insert("lastComment", comment);
    EXPECT_FALSE(ZorvikAccountSummary::fromJson(withComment));

    // Starts from the complete sample again, so that the link is the only thing wrong.
    comment = parse(kComment);
    comment.insert("links", QJsonArray{QJsonObject{{"kind", "task"}, {"title", "T"}}});
    withComment.insert("lastComment", comment);
    EXPECT_FALSE(ZorvikAccountSummary::fromJson(withComment)) << "a link without url does not decode";
}

TEST(AccountModel, LinksOfACommentAreKeptOnlyForWebAddresses) {
    QJsonObject comment = parse(kComment);
    // A url that is present but no web address is treated differently from a missing one, which
    // fails the decode in the test above. Here the comment's url ends up empty, and of the two
    // links just the https one stays.
    comment.insert("url", "javascript:alert(1)");
    comment.insert("links", QJsonArray{QJsonObject{{"kind", "task"}, {"title", "A"}, {"url", "https://app.zorvik.example/t/1"}},
                                       QJsonObject{{"kind", "file"}, {"title", "B"}, {"url", "file:///etc/passwd"}}});
    QJsonObject summary = summaryJson(0, 0, 0, 0, 0);
    summary.insert("lastComment", comment);
    auto decoded = ZorvikAccountSummary::fromJson(summary);
    ASSERT_TRUE(decoded) << "an unsafe address is dropped, not the summary";
    EXPECT_FALSE(decoded->lastComment->url);
    ASSERT_TRUE(decoded->lastComment->links);
    ASSERT_EQ(decoded->lastComment->links->size(), 1);
    EXPECT_EQ(decoded->lastComment->links->at(0).title, "A");

    comment.insert("url", "https://app.zorvik.example/c/9");
    summary.insert("lastComment", comment);
    EXPECT_EQ(ZorvikAccountSummary::fromJson(summary)->lastComment->url, QUrl("https://app.zorvik.example/c/9"));
}

// The rows fix a priority, not a sum: followed messages beat tasks (3 over 5), followed
// notifications beat the total (2 over 9), and so do unfollowed messages (4 over 7). Followed
// counts are red, tasks blue, the rest gray. A negative count gives no badge, and 250 is not
// capped.
TEST(AccountModel, BadgeRule) {
    struct Case {
        qint64 mf, mu, tasks, nf, na;
        std::optional<ZorvikBadgeDisplay> badge;
    };
    const Case cases[] = {
        {3, 0, 5, 0, 0, ZorvikBadgeDisplay{3, ZorvikBadgeTone::Red}},
        {0, 0, 5, 0, 0, ZorvikBadgeDisplay{5, ZorvikBadgeTone::Blue}},
        {0, 0, 0, 2, 9, ZorvikBadgeDisplay{2, ZorvikBadgeTone::Red}},
        {0, 4, 0, 0, 7, ZorvikBadgeDisplay{4, ZorvikBadgeTone::Gray}},
        {0, 0, 0, 0, 7, ZorvikBadgeDisplay{7, ZorvikBadgeTone::Gray}},
        {0, 0, 0, 0, 0, std::nullopt},
        {-1, 0, 0, 0, 0, std::nullopt},
        {250, 0, 0, 0, 0, ZorvikBadgeDisplay{250, ZorvikBadgeTone::Red}},
    };
    for (const auto& c : cases) {
        auto summary = ZorvikAccountSummary::fromJson(summaryJson(c.mf, c.mu, c.tasks, c.nf, c.na));
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->menuBarDisplay(), c.badge) << c.mf << " " << c.mu << " " << c.tasks << " " << c.nf;
    }
}

// Fractions are cut toward zero, so -7.9 becomes -7 and not -8. 1e19 lies above the signed 64-bit
// maximum of about 9.22e18; converting such a value, NaN or infinity to that type is undefined in
// C++, so no value is expected for them.
TEST(AccountModel, TruncatedIntegerRejectsWhatDoesNotFit) {
    EXPECT_EQ(json::truncatedInteger(12.9), 12);
    EXPECT_EQ(json::truncatedInteger(-0.5), 0);
    EXPECT_EQ(json::truncatedInteger(-7.9), -7);
    EXPECT_FALSE(json::truncatedInteger(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(json::truncatedInteger(std::nan("")));
    EXPECT_FALSE(json::truncatedInteger(1e19));
}
