#include "AuthTestFixture.h"

#include "core/Settings.h"

using namespace tz;
using namespace tz::test;

namespace {

AuthManager::AuthError::Kind authErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const AuthManager::AuthError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no AuthError";
    return AuthManager::AuthError::Kind::NotSignedIn;
}

}  // namespace

TEST_F(AuthTest, AppEditionTokenComesFromTheKeyring) {
    // Nobody signed in: no exchange even with a left-over refresh token.
    runTask(keychain.set("left-over", AuthManager::kRefreshTokenKey));
    EXPECT_EQ(authErrorOf([&] { runTask(auth->validIdToken()); }), AuthManager::AuthError::Kind::NotSignedIn);
    EXPECT_TRUE(server.requests().empty());

    signInApp("a@x", "app-token");
    EXPECT_EQ(runTask(auth->validIdToken()), "app-token");
    EXPECT_EQ(runTask(auth->validIdToken()), "app-token");
    runTask(keychain.remove(AuthManager::kZorvikAppTokenKey));
    try {
        runTask(auth->validIdToken());
        FAIL();
    } catch (const AuthManager::AuthError& e) {
        EXPECT_STREQ(e.what(), "Not signed in");
    }
}

TEST_F(AuthTest, TeamIdTokenIsCachedAndRefreshedBeforeItExpires) {
    signInTeam("u1", "rt-1");  // the ID token lives 3,600 s
    const size_t exchanges = server.requestsTo("/v1/token").size();
    clock.advance(Seconds(3299));
    runTask(auth->validIdToken());
    EXPECT_EQ(server.requestsTo("/v1/token").size(), exchanges);

    // Exactly 300 s before expiry the cache is not used.
    clock.advance(Seconds(1));
    server.enqueue("POST", "/v1/token", tokenReply("id-2", "rt-2", "1800"));
    EXPECT_EQ(runTask(auth->validIdToken()), "id-2");
    EXPECT_EQ(server.requestsTo("/v1/token").back().body, "grant_type=refresh_token&refresh_token=rt-1");
    EXPECT_EQ(stored(AuthManager::kRefreshTokenKey), "rt-2");
    clock.advance(Seconds(1499));
    EXPECT_EQ(runTask(auth->validIdToken()), "id-2");
    clock.advance(Seconds(1));

    // A refused exchange keeps the refresh token and the user.
    server.enqueue("POST", "/v1/token", HttpReply::json(QJsonObject{{"error", "TOKEN_EXPIRED"}}, 400));
    try {
        runTask(auth->validIdToken());
        FAIL();
    } catch (const AuthManager::AuthError& e) {
        EXPECT_EQ(e.kind(), AuthManager::AuthError::Kind::RefreshFailed);
        EXPECT_STREQ(e.what(), "Could not refresh your session — please sign in again");
    }
    EXPECT_EQ(stored(AuthManager::kRefreshTokenKey), "rt-2");
    EXPECT_TRUE(auth->user());

    // A malformed reply is an error of its own, not a signed-out account.
    server.enqueue("POST", "/v1/token", HttpReply::json(QJsonObject{{"id_token", "x"}}));
    EXPECT_THROW(runTask(auth->validIdToken()), AuthManager::RequestError);
}

TEST_F(AuthTest, ExchangeFinishingAfterSignOutWritesNothingBack) {
    signInTeam("u1", "rt-1");
    clock.advance(Seconds(4000));
    HttpReply late = tokenReply("id-late", "rt-late");
    late.gate = std::make_shared<ReplyGate>();
    server.enqueue("POST", "/v1/token", late);
    const size_t before = server.requestsTo("/v1/token").size();
    TaskProbe<QString> probe(auth->validIdToken());
    ASSERT_TRUE(processEventsUntil([&] { return server.requestsTo("/v1/token").size() > before; }));
    runTask(auth->signOut());
    late.gate->open();
    ASSERT_TRUE(probe.waitDone());
    EXPECT_TRUE(probe.error());
    EXPECT_FALSE(stored(AuthManager::kRefreshTokenKey));

    // Nor after another account signed in meanwhile.
    signInTeam("u2", "rt-u2");
    clock.advance(Seconds(4000));
    late.gate = std::make_shared<ReplyGate>();
    server.enqueue("POST", "/v1/token", late);
    const size_t before2 = server.requestsTo("/v1/token").size();
    TaskProbe<QString> second(auth->validIdToken());
    ASSERT_TRUE(processEventsUntil([&] { return server.requestsTo("/v1/token").size() > before2; }));
    signInTeam("u3", "rt-u3");
    late.gate->open();
    ASSERT_TRUE(second.waitDone());
    EXPECT_TRUE(second.error());
    EXPECT_EQ(stored(AuthManager::kRefreshTokenKey), "rt-u3");
}

TEST(AuthClaims, PayloadOfAnIdToken) {
    const QByteArray payload = R"({"user_id":"a-b_c","n":"??>"})";  // base64url with "-" and "_"
    const QString encoded =
        QString::fromLatin1(payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    ASSERT_TRUE(encoded.contains('-') || encoded.contains('_'));
    const QJsonObject claims = AuthManager::idTokenClaims("h." + encoded + ".s");
    EXPECT_EQ(claims.value("user_id").toString(), "a-b_c");
    EXPECT_TRUE(AuthManager::idTokenClaims("no-dots-at-all").isEmpty());
    EXPECT_TRUE(
        AuthManager::idTokenClaims("h." + QString::fromLatin1(QByteArray("[1,2]").toBase64()) + ".s").isEmpty());
    EXPECT_TRUE(AuthManager::idTokenClaims("h.%%%.s").isEmpty());
}

TEST_F(AuthTest, RestoreNeedsTheTokenOfTheStoredEdition) {
    env.defaults().setData("authUser", R"({"uid":"u","email":"e@x","name":"N"})");
    auto restored = makeManager();
    runTask(restored->restore());
    EXPECT_FALSE(restored->user());
    EXPECT_TRUE(env.defaults().contains("authUser"));

    runTask(keychain.set("rt", AuthManager::kRefreshTokenKey));
    restored = makeManager();
    server.enqueue("POST", "/v1/token", tokenReply(jwt({{"user_id", "u"}}), "rt"));
    server.enqueue(
        "GET", "/v1/projects/zorvik-test/databases/europe/documents/users/u",
        HttpReply::json(QJsonObject{{"fields", QJsonObject{{"credits", QJsonObject{{"doubleValue", 12.9}}}}}}));
    runTask(restored->restore());
    ASSERT_TRUE(restored->user());
    EXPECT_EQ(restored->user()->provider, AuthProvider::ZorvikTeam);
    EXPECT_FALSE(restored->hasAccountSummaryRefreshTimer());
    EXPECT_TRUE(processEventsUntil([&] { return restored->creditBalance() == 12; }));

    env.defaults().setData("authUser", R"({"uid":"a@x","email":"a@x","name":"A","provider":"zorvik-app"})");
    runTask(keychain.set("app-token", AuthManager::kZorvikAppTokenKey));
    server.enqueue("POST", "/api/menubar/session", HttpReply::json(session("a@x", 3)));
    restored = makeManager();
    runTask(restored->restore());
    ASSERT_TRUE(restored->user());
    EXPECT_TRUE(restored->hasAccountSummaryRefreshTimer());
    EXPECT_TRUE(processEventsUntil([&] { return restored->creditBalance() == 3; }));
    EXPECT_EQ(server.requestsTo("/api/menubar/session").size(), 1u);
}

TEST_F(AuthTest, AppRefreshAppliesOnlyAnswersForTheSameSession) {
    signInApp("a@x", "t1", 10);
    // No gold and no summary: both keep their values; a new name is stored.
    server.enqueue("POST", "/api/menubar/session",
                   HttpReply::json(QJsonObject{{"valid", true}, {"email", "a@x"}, {"name", "Renamed"}}));
    runTask(auth->refreshBalance());
    EXPECT_EQ(auth->creditBalance(), 10);
    EXPECT_TRUE(auth->accountSummary());
    EXPECT_EQ(auth->user()->name, "Renamed");
    // Gold too large for an integer counts as absent: the balance keeps its value.
    server.enqueue("POST", "/api/menubar/session", HttpReply::json(session("a@x", 1e300, std::nullopt, "Renamed")));
    runTask(auth->refreshBalance());
    EXPECT_EQ(auth->creditBalance(), 10);

    // A second refresh while one runs sends nothing.
    HttpReply slow = HttpReply::json(session("a@x", 99));
    slow.delayMs = 300;
    server.enqueue("POST", "/api/menubar/session", slow);
    const size_t before = server.requestsTo("/api/menubar/session").size();
    TaskProbe<void> first(auth->refreshBalance());
    runTask(auth->refreshBalance());
    ASSERT_TRUE(first.waitDone());
    EXPECT_EQ(server.requestsTo("/api/menubar/session").size(), before + 1);
    EXPECT_EQ(auth->creditBalance(), 99);

    // Signed out while the request ran: the late answer changes nothing.
    slow.gate = std::make_shared<ReplyGate>();
    server.enqueue("POST", "/api/menubar/session", slow);
    TaskProbe<void> stale(auth->refreshBalance());
    ASSERT_TRUE(processEventsUntil([&] { return server.requestsTo("/api/menubar/session").size() == before + 2; }));
    runTask(auth->signOut());
    slow.gate->open();
    ASSERT_TRUE(stale.waitDone());
    EXPECT_FALSE(auth->user());
    EXPECT_FALSE(auth->creditBalance());

    // Replaced by another account: the answer for the first one is dropped too.
    signInApp("b@x", "t2", 1);
    slow.gate = std::make_shared<ReplyGate>();
    server.enqueue("POST", "/api/menubar/session", slow);
    const size_t count = server.requestsTo("/api/menubar/session").size();
    TaskProbe<void> replaced(auth->refreshBalance());
    ASSERT_TRUE(processEventsUntil([&] { return server.requestsTo("/api/menubar/session").size() == count + 1; }));
    signInApp("c@x", "t3", 2);
    slow.gate->open();
    ASSERT_TRUE(replaced.waitDone());
    EXPECT_EQ(auth->user()->email, "c@x");
    EXPECT_EQ(auth->creditBalance(), 2);
}

TEST_F(AuthTest, InvalidSessionSignsOut) {
    signInApp("a@x", "t1");
    server.enqueue("POST", "/api/menubar/session", HttpReply::json(QJsonObject{{"valid", false}}));
    runTask(auth->refreshBalance());
    EXPECT_FALSE(auth->user());
    EXPECT_EQ(auth->authMessage(), "Your Zorvik session is no longer valid — please sign in again.");
    EXPECT_FALSE(stored(AuthManager::kZorvikAppTokenKey));

    // Failures of the background refresh are silent.
    signInApp("a@x", "t1", 7);
    server.enqueue("POST", "/api/menubar/session", HttpReply::text("down", 503));
    runTask(auth->refreshBalance());
    EXPECT_EQ(auth->creditBalance(), 7);
    EXPECT_FALSE(auth->authMessage());
}

TEST_F(AuthTest, TeamCreditsFromTheUserDocument) {
    signInTeam("u1");
    const QString path = "/v1/projects/zorvik-test/databases/europe/documents/users/u1";
    struct Case {
        QByteArray body;
        std::optional<qint64> balance;
        int status = 200;
    };
    const std::vector<Case> cases = {
        {R"({"fields":{"credits":{"integerValue":"120"}}})", 120},
        {R"({"fields":{"credits":{"integerValue":"+7"}}})", 7},
        {R"({"name":"x"})", 0},
        {R"({"fields":{"other":{"stringValue":"x"}}})", 0},
        {R"({"fields":{"credits":{"integerValue":"1e3"}}})", std::nullopt},
        {R"({"fields":{"credits":{"integerValue":"120\n"}}})", std::nullopt},
        {R"({"fields":{"credits":{"integerValue":" 120","doubleValue":3.5}}})", 3},
        {R"({"fields":{"credits":{"integerValue":"","doubleValue":12.9}}})", 12},
        {R"({"fields":{"credits":{"doubleValue":-0.5}}})", 0},
        {R"({"fields":{"credits":{"doubleValue":1e300}}})", std::nullopt},
        {R"({"fields":{"credits":{"stringValue":"5"}}})", std::nullopt},
    };
    for (const auto& c : cases) {
        auth->setCreditBalance(-1);
        server.enqueue("GET", path, HttpReply::text(c.body, c.status, "application/json"));
        runTask(auth->refreshBalance());
        EXPECT_EQ(auth->creditBalance(), c.balance) << c.body.toStdString();
    }
    // Failures change nothing, a 401 signs nobody out.
    for (const auto& reply : {HttpReply::text("{}", 401), HttpReply::text("{", 200),
                              HttpReply::text(R"({"fields":{"credits":{"integerValue":5}}})", 200)}) {
        auth->setCreditBalance(-1);
        server.enqueue("GET", path, reply);
        runTask(auth->refreshBalance());
        EXPECT_EQ(auth->creditBalance(), -1);
        EXPECT_TRUE(auth->user());
    }
}

TEST_F(AuthTest, UserIdIsOnePathSegmentOfTheDocumentAddress) {
    signInTeam("u1");
    const QUrl url = AuthManager::userDocumentURL("a/b c?#..");
    EXPECT_TRUE(url.toString(QUrl::FullyEncoded).endsWith("/documents/users/a%2Fb%20c%3F%23.."));
    EXPECT_FALSE(AuthManager::userDocumentURL("").isValid());
}

TEST_F(AuthTest, SummaryRefreshTimer) {
    // Window opened 13 h ago; the last refresh started 20 min ago: the next one is due in 40 min.
    Settings::setLastPopoverOpenedAt(clock.now().addSecs(-13 * 3600));
    signInApp("a@x", "t");
    server.enqueue("POST", "/api/menubar/session", HttpReply::json(session("a@x", 1)));
    runTask(auth->refreshBalance());
    const size_t after = server.requestsTo("/api/menubar/session").size();
    clock.advance(Seconds(20 * 60));
    auth->scheduleAccountSummaryRefresh(clock.now());
    clock.advance(Seconds(40 * 60 - 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestsTo("/api/menubar/session").size(), after);
    server.enqueue("POST", "/api/menubar/session", HttpReply::json(session("a@x", 2)));
    clock.advance(Seconds(1));
    EXPECT_TRUE(processEventsUntil([&] { return auth->creditBalance() == 2; }));
    EXPECT_TRUE(processEventsUntil([&] { return auth->hasAccountSummaryRefreshTimer(); }));

    // Last refresh 2 h ago: due after the 1 s floor.
    clock.advance(Seconds(2 * 3600 - 1));
    server.enqueue("POST", "/api/menubar/session", HttpReply::json(session("a@x", 3)));
    auth->scheduleAccountSummaryRefresh(clock.now());
    const size_t count = server.requestsTo("/api/menubar/session").size();
    clock.advance(Seconds(1));
    EXPECT_TRUE(processEventsUntil([&] { return server.requestsTo("/api/menubar/session").size() == count + 1; }));
    EXPECT_TRUE(processEventsUntil([&] { return auth->creditBalance() == 3; }));
}

TEST_F(AuthTest, TimerThatFiresTooEarlyReArms) {
    signInApp("a@x", "t");
    Settings::setLastPopoverOpenedAt(clock.now());
    server.enqueue("POST", "/api/menubar/session", HttpReply::json(session("a@x", 1)));
    runTask(auth->refreshBalance());  // armed for 900 s after this attempt
    const size_t count = server.requestsTo("/api/menubar/session").size();
    // By the time it fires the window was opened 12 h and 1 s ago: the interval is now 3,600 s.
    Settings::setLastPopoverOpenedAt(clock.now().addSecs(900 - 43'201));
    clock.advance(Seconds(900));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestsTo("/api/menubar/session").size(), count);
    EXPECT_TRUE(auth->hasAccountSummaryRefreshTimer());
    clock.advance(Seconds(2699));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestsTo("/api/menubar/session").size(), count);
    server.enqueue("POST", "/api/menubar/session", HttpReply::json(session("a@x", 5)));
    clock.advance(Seconds(1));
    EXPECT_TRUE(processEventsUntil([&] { return auth->creditBalance() == 5; }));

    // The team edition has no timer.
    signInTeam("u1");
    auth->scheduleAccountSummaryRefresh(clock.now());
    EXPECT_FALSE(auth->hasAccountSummaryRefreshTimer());
}
