/*
 * Tests the cached writer profile and the client that downloads it. The cache runs on a fake
 * account, a manual clock and fetches that stay open until the test answers them, which makes late
 * and out-of-order answers repeatable. The client runs against a local TLS server and is checked
 * for how it reads replies and picks its address.
 */
#include "autocomplete/AutocompleteProfileClient.h"
#include "autocomplete/TaviProfile.h"
#include "account/ZorvikNotesError.h"
#include "core/ResultGate.h"

#include "account/AccountTestSupport.h"
#include "support/LoopbackHttpServer.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <deque>

using namespace tz;
using namespace tz::test;

namespace {

// The profile cache over a fake account and a fetch whose answers the test gives.
class ProfileCacheTest : public ::testing::Test {
protected:
    // The callbacks read the fixture's members at call time, so a test switches accounts just by
    // assigning the user. The profile is declared last, so that the members it refers to exist
    // before it and outlive it.
    ProfileCacheTest()
        : profile(TaviProfile::Services{
              [this] { return user; },
              [this] {
                  // Throwing inside the task makes the token request fail when awaited, not when
                  // called. The token carries the uid, which lets a test see for whom a fetch was
                  // made.
                  return taskOf([this] {
                      if (!tokenWorks) throw std::runtime_error("no token");
                      return QStringLiteral("token-") + user->uid;
                  });
              },
              [this](QString token) {
                  tokens.push_back(token);
                  // One gate per fetch, in starting order, so answer(0) completes the first fetch.
                  // A failed token request never gets here and adds no gate.
                  auto gate = std::make_shared<ResultGate<QString>>();
                  answers.push_back(gate);
                  return answerOf(gate);
              },
              &clock}) {}

    // The gate is passed by value, so the coroutine's frame keeps it alive while waiting. A
    // coroutine lambda with a captured gate would lose it once the lambda was gone.
    static QCoro::Task<QString> answerOf(std::shared_ptr<ResultGate<QString>> gate) { co_return co_await gate->wait(); }

    static AuthUser account(const QString& uid, const QString& name, AuthProvider provider = AuthProvider::ZorvikApp) {
        return AuthUser{uid, uid + QStringLiteral("@example.com"), name, provider};
    }
    void answer(size_t index, const QString& text) {
        answers.at(index)->succeed(text);
        // The answer passes through several awaiting coroutines; a few rounds of the event loop
        // let it reach the cache before the test looks. An index with no started fetch throws from
        // at().
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }

    ManualClock clock;
    std::optional<AuthUser> user;
    bool tokenWorks = true;
    std::vector<QString> tokens;
    std::vector<std::shared_ptr<ResultGate<QString>>> answers;
    TaviProfile profile;
};

TEST_F(ProfileCacheTest, SignedOutAndTeamAccountsFetchNothing) {
    user = account(QStringLiteral("u1"), QStringLiteral("Ada"));
    profile.refresh(true);
    // Gives the cache a real profile first, so that signing out has something to clear.
    answer(0, QStringLiteral("Writes tersely."));
    user.reset();
    for (bool force : {false, true}) {
        profile.refresh(force);
        EXPECT_EQ(profile.text(), QString());
        EXPECT_EQ(profile.owner(), std::nullopt);
    }
    // A team account shows its name as the profile and still becomes the owner. The count of one
    // at the end is the first account's fetch, so even a forced refresh asked for nothing here.
    user = account(QStringLiteral("t1"), QStringLiteral("Team Member"), AuthProvider::ZorvikTeam);
    profile.refresh(true);
    EXPECT_EQ(profile.text(), QStringLiteral("Team Member"));
    EXPECT_EQ(profile.owner(), QStringLiteral("t1"));
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(ProfileCacheTest, TheNameShowsUntilTheTrimmedProfileArrives) {
    user = account(QStringLiteral("u1"), QStringLiteral("Ada"));
    profile.refresh(false);
    EXPECT_EQ(profile.text(), QStringLiteral("Ada"));
    ASSERT_EQ(tokens, std::vector<QString>{QStringLiteral("token-u1")});
    answer(0, QStringLiteral("  Writes tersely, signs with A.\n"));
    EXPECT_EQ(profile.text(), QStringLiteral("Writes tersely, signs with A."));

    // A forced refresh keeps the profile visible while it runs; an empty answer changes nothing.
    profile.refresh(true);
    EXPECT_EQ(profile.text(), QStringLiteral("Writes tersely, signs with A."));
    // White space alone counts as empty after trimming, so the earlier profile stays.
    answer(1, QStringLiteral(" \n"));
    EXPECT_EQ(profile.text(), QStringLiteral("Writes tersely, signs with A."));
}

TEST_F(ProfileCacheTest, ARefreshWithinSixHoursOfTheLastStartFetchesNothing) {
    user = account(QStringLiteral("u1"), QStringLiteral("Ada"));
    // The wait is counted from the start of an attempt, whatever its outcome.
    tokenWorks = false;  // a failed fetch is not retried early either
    profile.refresh(false);
    EXPECT_EQ(profile.text(), QStringLiteral("Ada"));
    tokenWorks = true;
    // This is 21,540 seconds; the 60 added below reach 21,600, exactly six hours, and at that
    // point a refresh is allowed again.
    clock.advance(Seconds(5 * 3600 + 59 * 60));
    profile.refresh(false);
    EXPECT_TRUE(answers.empty());
    clock.advance(Seconds(60));
    profile.refresh(false);
    ASSERT_EQ(answers.size(), 1u);
    // Completes the open fetch so that no coroutine is left waiting when the fixture is destroyed.
    answer(0, QString());
}

// Both fetches are open at once: switching accounts starts a new one without waiting for the old.
// Answering the old one first shows that an answer is matched to the account it was requested for,
// not to arrival order.
TEST_F(ProfileCacheTest, AnAnswerForAnAccountThatLeftIsDropped) {
    user = account(QStringLiteral("a"), QStringLiteral("Ada"));
    profile.refresh(true);
    user = account(QStringLiteral("b"), QStringLiteral("Bea"));
    profile.refresh(true);
    EXPECT_EQ(profile.text(), QStringLiteral("Bea"));
    answer(0, QStringLiteral("Ada's profile"));
    EXPECT_EQ(profile.text(), QStringLiteral("Bea"));
    answer(1, QStringLiteral("Bea's profile"));
    EXPECT_EQ(profile.text(), QStringLiteral("Bea's profile"));
}

// The writer-profile endpoint on a loopback TLS server.
class ProfileClientTest : public ::testing::Test {
protected:
    // The server's port is known only at run time, so the host is set here and applied before the
    // client builds its address.
    void SetUp() override {
        env.deployment().functionsHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
        env.apply();
    }
    AccountEnvironment env;
    LoopbackHttpServer server;
};

// A missing or null profile is a valid empty one, but a number is an invalid reply, and so is a
// reply without the success flag. The text comes back untrimmed, since trimming is the cache's
// work.
TEST_F(ProfileClientTest, ReadsTheEnvelope) {
    struct Case {
        const char* reply;
        std::optional<QString> profile;
        std::optional<QString> error;
    } cases[] = {
        {R"({"success": true, "profile": "\n  Writes tersely.\n"})", QStringLiteral("\n  Writes tersely.\n"), {}},
        {R"({"success": true})", QString(), {}},
        {R"({"success": true, "profile": null, "extra": 1})", QString(), {}},
        {R"({"success": false, "error": "No profile yet."})", {}, QStringLiteral("No profile yet.")},
        {R"({"success": false})", {}, QStringLiteral("Saving to Zorvik failed.")},
        {R"({"profile": "x"})", {}, ZorvikNotesError::invalidResponse().description()},
        {R"({"success": true, "profile": 5})", {}, ZorvikNotesError::invalidResponse().description()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Clears the earlier rows' requests, so the count of one below belongs to this row.
        server.clearRequests();
        server.enqueue("POST", QStringLiteral("/menubarAutocompleteProfile"), HttpReply::text(c.reply, 200, "application/json"));
        try {
            const QString text = runTask(AutocompleteProfileClient::fetch(QStringLiteral("tok")));
            // Each row sets either a profile or an error. A fetch that returns where an error was
            // due is compared with an empty optional and fails, and the catch branch works the
            // same way in reverse.
            EXPECT_EQ(std::optional(text), c.profile);
        } catch (const ZorvikNotesError& error) {
            EXPECT_EQ(std::optional(error.description()), c.error);
        }
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].json(), QJsonObject({{"token", "tok"}}));
    }
}

// The settings pile up through the test and show the precedence: a full profile address wins over
// the app's base address, which wins over the functions host. A refused address falls back to the
// next one down, here the base address, whose trailing slash is not doubled.
TEST_F(ProfileClientTest, ResolvesTheEndpoint) {
    const QString fn = QStringLiteral("https://127.0.0.1:%1/menubarAutocompleteProfile").arg(server.port());
    EXPECT_EQ(AutocompleteProfileClient::url().toString(), fn);
    env.defaults().setString(QStringLiteral("zorvikAppBaseURL"), QStringLiteral("https://app.zorvik.example/"));
    EXPECT_EQ(AutocompleteProfileClient::url().toString(),
              QStringLiteral("https://app.zorvik.example/api/menubar/autocomplete-profile"));
    env.defaults().setString(QStringLiteral("zorvikAppAutocompleteProfileURL"), QStringLiteral("http://app.zorvik.example/p"));
    EXPECT_EQ(AutocompleteProfileClient::url().toString(),
              QStringLiteral("https://app.zorvik.example/api/menubar/autocomplete-profile"));  // http is refused
    env.defaults().setString(QStringLiteral("zorvikAppAutocompleteProfileURL"), QStringLiteral("https://app.zorvik.example/p"));
    EXPECT_EQ(AutocompleteProfileClient::url().toString(), QStringLiteral("https://app.zorvik.example/p"));
}

}  // namespace
