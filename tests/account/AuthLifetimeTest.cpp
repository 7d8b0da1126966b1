// The account across launches, renames and the end of the manager's life.
#include "account/ZorvikProjectStore.h"

#include "AuthTestFixture.h"

#include <QJsonArray>

using namespace tz;
using namespace tz::test;

TEST_F(AuthTest, StoredUserIsKnownAtCreation) {
    env.defaults().setData("authUser", R"({"uid":"a@x","email":"a@x","name":"A","provider":"zorvik-app"})");
    runTask(keychain.set("app-token", AuthManager::kZorvikAppTokenKey));
    auto restored = makeManager();
    ASSERT_TRUE(restored->user());
    EXPECT_EQ(restored->user()->email, "a@x");
    EXPECT_EQ(runTask(restored->validIdToken()), "app-token");

    // Without the token of its edition the user goes once the keyring has answered; the record stays.
    runTask(keychain.remove(AuthManager::kZorvikAppTokenKey));
    restored = makeManager();
    EXPECT_TRUE(restored->user());
    runTask(restored->restore());
    EXPECT_FALSE(restored->user());
    EXPECT_TRUE(env.defaults().contains("authUser"));
}

TEST_F(AuthTest, RenameByTheRefreshKeepsRequestsOfTheSameAccount) {
    signInApp("a@x", "tok-a");
    const quint64 generation = auth->accountGeneration();
    ZorvikProjectStore store(*auth);

    // A project load waits for its answer while a refresh renames the account.
    HttpReply slow = HttpReply::json(
        QJsonObject{{"success", true}, {"projects", QJsonArray{QJsonObject{{"id", "p1"}, {"name", "One"}}}}});
    slow.delayMs = 300;
    server.enqueue("POST", "/menubarProjects", slow);
    TaskProbe<void> load(store.load());
    ASSERT_TRUE(processEventsUntil([&] { return server.requestsTo("/menubarProjects").size() == 1; }));
    server.enqueue("POST", "/api/menubar/session",
                   HttpReply::json(QJsonObject{{"valid", true}, {"email", "a@x"}, {"name", "Renamed"}}));
    runTask(auth->refreshBalance());
    EXPECT_EQ(auth->user()->name, "Renamed");
    EXPECT_EQ(auth->accountGeneration(), generation);
    ASSERT_TRUE(load.waitDone());
    EXPECT_EQ(store.projects().size(), 1);
    EXPECT_FALSE(store.loadError());

    // Another account does change it.
    signInApp("b@x", "tok-b");
    EXPECT_GT(auth->accountGeneration(), generation);
}

TEST_F(AuthTest, ManagerDestroyedDuringSignInAndRefresh) {
    HttpReply slow = HttpReply::json(session("a@x", 5, summary(1), "Ann"));
    slow.delayMs = 200;
    HttpReply slowToken = tokenReply(jwt({{"user_id", "u"}}), "rt");
    slowToken.delayMs = 200;

    // While the session request of a sign-in is under way.
    server.enqueue("POST", "/api/menubar/session", slow);
    QString state = beginApp();
    auth->handleCallbackURL(QUrl("corvalis://auth?provider=zorvik-app&state=" + state + "&token=t"));
    ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 1; }));
    auth.reset();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_FALSE(stored(AuthManager::kZorvikAppTokenKey));
    EXPECT_FALSE(env.defaults().contains("authUser"));

    // While the keyring writes the new token.
    auth = makeManager();
    server.enqueue("POST", "/api/menubar/session", HttpReply::json(session("a@x", 5)));
    state = beginApp();
    auth->handleCallbackURL(QUrl("corvalis://auth?provider=zorvik-app&state=" + state + "&token=t"));
    ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 2; }));
    processEventsUntil([] { return false; }, std::chrono::milliseconds(5));
    const bool signedInBefore = env.defaults().contains("authUser");  // under load it may have finished
    auth.reset();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(env.defaults().contains("authUser"), signedInBefore) << "no account switch after the manager is gone";

    // While a team sign-in exchanges its token.
    auth = makeManager();
    server.enqueue("POST", "/v1/token", slowToken);
    state = beginTeam();
    auth->handleCallbackURL(QUrl("corvalis://auth?state=" + state + "&refreshToken=r&uid=u"));
    ASSERT_TRUE(processEventsUntil([&] { return server.requestsTo("/v1/token").size() == 1; }));
    auth.reset();
    processEventsUntil([] { return false; }, std::chrono::milliseconds(400));

    // While the timer's balance refresh and an ID token request are under way.
    auth = makeManager();
    signInApp("a@x", "t");
    server.enqueue("POST", "/api/menubar/session", slow);
    const size_t sessions = server.requestsTo("/api/menubar/session").size();
    clock.advance(Seconds(3600));
    ASSERT_TRUE(processEventsUntil([&] { return server.requestsTo("/api/menubar/session").size() == sessions + 1; }));
    TaskProbe<QString> token(auth->validIdToken());
    auth.reset();
    EXPECT_TRUE(token.waitDone());
    processEventsUntil([] { return false; }, std::chrono::milliseconds(400));
    clock.advance(Seconds(7200));
    QCoreApplication::processEvents();
}
