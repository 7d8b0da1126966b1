#include "AuthTestFixture.h"

#include "support/FakePlatform.h"

using namespace tz;
using namespace tz::test;

namespace {
// Expected for a malformed link (wrong scheme or host, repeated state, missing user id), and also
// when the exchanged ID token belongs to a user other than the one in the link.
const QString kInvalidBrowser = "Sign-in failed: invalid callback from the browser.";
// Expected when the link is well formed but its state is missing, empty, already used or not valid
// for the edition the link speaks for.
const QString kNotRequested = "Ignored a sign-in link Tavi did not request. To sign in, use Sign in in Tavi.";
}  // namespace

TEST_F(AuthTest, AppEditionSignInFromCallbackToStoredToken) {
    const QString state = beginApp();
    // Fatal on failure, because the next lines index opened[0].
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].path(), "/app-auth");
    EXPECT_EQ(opened[0].scheme(), "https");
    EXPECT_EQ(state.size(), 64);

    // The gold of 42.9 has a fraction on purpose: the balance below is expected to be 42, so it is
    // cut off and not rounded up to 43.
    server.enqueue("POST", "/api/menubar/session",
                   HttpReply::json(session("ann@x.example", 42.9, summary(3), "Ann Example")));
    int userChanges = 0;
    QObject::connect(auth.get(), &AuthManager::userChanged, [&] { ++userChanges; });
    // The token is percent-encoded: %2B stands for "+" and %26 for "&". It must be decoded once,
    // after the query is split, to give "tok+secret&x"; decoding earlier would end the token at
    // the "&".
    const QUrl callback("corvalis://auth?provider=zorvik-app&state=" + state + "&token=tok%2Bsecret%26x");
    runTask(auth->handleCallback(callback));

    ASSERT_TRUE(auth->user());
    // An app-edition account has no user id of its own, so the email fills both the first and the
    // second field.
    EXPECT_EQ(*auth->user(), (AuthUser{"ann@x.example", "ann@x.example", "Ann Example", AuthProvider::ZorvikApp}));
    EXPECT_GE(userChanges, 1);
    EXPECT_EQ(auth->creditBalance(), 42);
    ASSERT_TRUE(auth->accountSummary());
    EXPECT_EQ(auth->accountSummary()->unreadMessages.followed, 3);
    EXPECT_EQ(auth->balanceUnit(), "gold");
    EXPECT_FALSE(auth->authMessage());
    EXPECT_EQ(stored(AuthManager::kZorvikAppTokenKey), "tok+secret&x");
    EXPECT_TRUE(env.defaults().data("authUser"));
    EXPECT_TRUE(auth->hasAccountSummaryRefreshTimer());

    const HttpRequest request = server.requestsTo("/api/menubar/session").at(0);
    // The token travels in the JSON body, which is why the authorization header is expected to be
    // empty below.
    EXPECT_EQ(request.json(), (QJsonObject{{"token", "tok+secret&x"}, {"includeSummary", true}}));
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_TRUE(request.header("authorization").isEmpty());

    // The same link a second time is refused.
    runTask(auth->handleCallback(callback));
    // A state works once. The first callback used it up, so the repeat is refused before any
    // network call and the request count stays at 1.
    EXPECT_EQ(auth->authMessage(), kNotRequested);
    EXPECT_EQ(server.requestsTo("/api/menubar/session").size(), 1u);
}

TEST_F(AuthTest, CallbackChecksAndTheirMessages) {
    // Gives the cases something to damage: the checks at the end compare the account and its token
    // with this sign-in.
    signInApp("prev@x.example", "prev-token");
    struct Case {
        QString query;  // after "corvalis://auth?"; STATE is replaced by a fresh app-edition state
        QString message;
        QString host = "auth";
    };
    // The first three links fail on form: wrong host, state given twice, empty token. The last
    // three fail on the request check. A link without a provider cannot use an app-edition state,
    // and a missing or empty state matches nothing even though a sign-in is pending.
    const std::vector<Case> cases = {
        {"provider=zorvik-app&state=STATE&token=t", kInvalidBrowser, "login"},
        {"provider=zorvik-app&state=STATE&state=STATE&token=t", kInvalidBrowser},
        {"provider=zorvik-app&state=STATE&token=", "Sign-in failed: invalid callback from Zorvik."},
        {"state=STATE&token=t", kNotRequested},
        {"provider=zorvik-app&token=t", kNotRequested},
        {"provider=zorvik-app&state=&token=t", kNotRequested},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh state, so a refusal comes from the query under test and not from
        // a state used by an earlier case.
        const QString state = beginApp();
        QString query = c.query;
        query.replace("STATE", state);
        runTask(auth->handleCallback(QUrl("corvalis://" + c.host + "?" + query)));
        EXPECT_EQ(auth->authMessage(), c.message) << c.query.toStdString();
    }
    // A team callback without its user id.
    const QString team = beginTeam();
    runTask(auth->handleCallback(QUrl("corvalis://auth?state=" + team + "&refreshToken=r&uid=")));
    EXPECT_EQ(auth->authMessage(), kInvalidBrowser);
    // Here only the scheme and the query are wrong, as the host is still "auth". The message has
    // to be the same as for a wrong host.
    runTask(auth->handleCallback(QUrl("https://auth?x=1")));
    EXPECT_EQ(auth->authMessage(), kInvalidBrowser);

    // None of these touched the account signed in before.
    EXPECT_EQ(auth->user()->email, "prev@x.example");
    EXPECT_EQ(stored(AuthManager::kZorvikAppTokenKey), "prev-token");
    // The one request is from signInApp above, so every bad link was turned away before its token
    // was sent.
    EXPECT_EQ(server.requestsTo("/api/menubar/session").size(), 1u);
}

TEST_F(AuthTest, SessionFailuresKeepThePreviousAccount) {
    signInApp("prev@x.example", "prev-token");
    struct Case {
        HttpReply reply;
        QString message;
    };
    // This reply never comes, so the case ends through the manager's request timeout, which the
    // fixture sets to 2,000 ms.
    HttpReply silent;
    silent.neverAnswer = true;
    // Two groups. An error status, broken JSON, a reply without "valid" and a timeout all count as
    // "could not be reached". A readable reply that says valid is false, or gives an empty email,
    // counts as "did not confirm".
    const std::vector<Case> cases = {
        {HttpReply::json(QJsonObject{{"error", "expired"}}, 401),
         "Sign-in failed: Zorvik could not be reached. Please try again."},
        {HttpReply::text("{not json", 200), "Sign-in failed: Zorvik could not be reached. Please try again."},
        {HttpReply::json(QJsonObject{{"email", "a@x"}}),
         "Sign-in failed: Zorvik could not be reached. Please try again."},
        {silent, "Sign-in failed: Zorvik could not be reached. Please try again."},
        {HttpReply::json(QJsonObject{{"valid", true}, {"email", ""}}),
         "Sign-in failed: Zorvik did not confirm this sign-in."},
        {HttpReply::json(QJsonObject{{"valid", false}, {"email", "a@x"}}),
         "Sign-in failed: Zorvik did not confirm this sign-in."},
    };
    for (const auto& c : cases) {
        const QString state = beginApp();
        server.enqueue("POST", "/api/menubar/session", c.reply);
        runTask(auth->handleCallback(QUrl("corvalis://auth?provider=zorvik-app&state=" + state + "&token=new")));
        EXPECT_EQ(auth->authMessage(), c.message);
        EXPECT_EQ(auth->user()->email, "prev@x.example");
    }
    // Checked once after the loop: had any of the cases stored its token, the value would now be
    // "new".
    EXPECT_EQ(stored(AuthManager::kZorvikAppTokenKey), "prev-token");
}

// Optional fields may be missing from a session. The name then falls back to the email, and the
// balance stays unset instead of becoming 0, so that "unknown" differs from "none left".
TEST_F(AuthTest, AppSessionWithoutNameOrGold) {
    const QString state = beginApp();
    server.enqueue("POST", "/api/menubar/session", HttpReply::json(QJsonObject{{"valid", true}, {"email", "b@x"}}));
    runTask(auth->handleCallback(QUrl("corvalis://auth?provider=zorvik-app&state=" + state + "&token=t")));
    ASSERT_TRUE(auth->user());
    EXPECT_EQ(*auth->user(), (AuthUser{"b@x", "b@x", "b@x", AuthProvider::ZorvikApp}));
    EXPECT_FALSE(auth->creditBalance());
    EXPECT_FALSE(auth->accountSummary());
}

TEST_F(AuthTest, KeyringThatRefusesTheTokenFailsTheSignIn) {
    // The manager is replaced before beginApp, so that the page and the callback go through the
    // same instance.
    auth = makeManager(/*refuseWrites=*/true);
    const QString state = beginApp();
    server.enqueue("POST", "/api/menubar/session", HttpReply::json(session("c@x", 5)));
    runTask(auth->handleCallback(QUrl("corvalis://auth?provider=zorvik-app&state=" + state + "&token=t")));
    EXPECT_FALSE(auth->user());
    // The server accepted the session, but the account counts only once its token is saved. A user
    // record without a token would be of no use to a later restore.
    EXPECT_FALSE(env.defaults().contains("authUser"));
    EXPECT_EQ(auth->authMessage(),
              "Sign-in failed: Tavi could not save your session in the keyring. Check that the keyring is unlocked "
              "and try again.");
}

TEST_F(AuthTest, TokensGoToTheSecretStoreItIsGiven) {
    auto secrets = std::make_shared<FakeSecretStore>();
    // Built by hand because makeManager has no parameter for a secret store. The openUrl hook must
    // still fill the opened list, since beginApp reads the state from its last entry.
    AuthManager::Options options;
    options.clock = &clock;
    options.openUrl = [this](const QUrl& url) { opened.push_back(url); };
    options.keychainService = kService;
    options.requestTimeoutMs = 2000;
    options.secrets = secrets;
    auth = std::make_unique<AuthManager>(options);
    signInApp("ann@x.example", "tok-1");
    // The given store is addressed by the same pair of service and key name as the keyring.
    EXPECT_EQ(secrets->items.value({kService, AuthManager::kZorvikAppTokenKey}), "tok-1");
    EXPECT_FALSE(stored(AuthManager::kZorvikAppTokenKey));  // the desktop's keyring is left alone
}

TEST_F(AuthTest, KeyringFailureDuringANewSignInKeepsTheEarlierAccount) {
    // Signed in with the team edition; then the keyring refuses writes.
    signInTeam("u1", "rt-kept");
    const AuthUser before = *auth->user();
    // Copied now, so the comparison in the loop is against the record's bytes from before the
    // failed attempts.
    const QByteArray storedRecord = *env.defaults().data("authUser");
    auth = makeManager(/*refuseWrites=*/true);
    // The new manager starts with nobody signed in and takes the account from the stored record
    // and refresh token. Without this step there would be no earlier account to keep.
    runTask(auth->restore());
    ASSERT_EQ(auth->user(), before);

    // Both editions are tried on the same manager, so the second attempt also shows that the first
    // one left the account intact.
    for (const bool app : {true, false}) {
        SCOPED_TRACE(app ? "app edition" : "team edition");
        if (app) {
            const QString state = beginApp();
            server.enqueue("POST", "/api/menubar/session", HttpReply::json(session("new@x", 5)));
            runTask(auth->handleCallback(QUrl("corvalis://auth?provider=zorvik-app&state=" + state + "&token=t")));
        } else {
            const QString state = beginTeam();
            // Only the callback's exchange gets the new tokens: the kept account's balance
            // refresh, started by the restore, may ask for its own at any time.
            server.route("POST", "/v1/token", [reply = tokenReply(jwt({{"user_id", "u2"}}), "rt-new")](
                                                  const HttpRequest& request) {
                // "cb" is the refresh token in the callback link below, while the kept account
                // would send "rt-kept" and get the 400. A queued reply could not tell the two
                // apart and might go to the wrong one.
                return request.form().queryItemValue("refresh_token") == "cb"
                           ? reply
                           : HttpReply::text("unknown refresh token", 400);
            });
            runTask(auth->handleCallback(QUrl("corvalis://auth?state=" + state + "&refreshToken=cb&uid=u2")));
        }
        EXPECT_TRUE(auth->authMessage()->contains("keyring"));
        EXPECT_EQ(auth->user(), before);
        EXPECT_EQ(env.defaults().data("authUser"), storedRecord);
        // The team attempt received "rt-new" from the server, yet the old token must remain, or
        // the kept account could not refresh after a restart.
        EXPECT_EQ(stored(AuthManager::kRefreshTokenKey), "rt-kept");
        EXPECT_FALSE(stored(AuthManager::kZorvikAppTokenKey));
    }
}

TEST_F(AuthTest, SessionAndExchangeAreEachSentOnce) {
    // The server reads each request and hangs up without an answer.
    for (const char* path : {"/api/menubar/session", "/v1/token"}) {
        // A route answers every request to its path, so a second attempt would also be received
        // and counted.
        server.route("POST", path, [](const HttpRequest&) {
            HttpReply r;
            r.hangUp = true;
            return r;
        });
    }
    QString state = beginApp();
    runTask(auth->handleCallback(QUrl("corvalis://auth?provider=zorvik-app&state=" + state + "&token=t")));
    EXPECT_EQ(auth->authMessage(), "Sign-in failed: Zorvik could not be reached. Please try again.");
    state = beginTeam();
    runTask(auth->handleCallback(QUrl("corvalis://auth?state=" + state + "&refreshToken=r&uid=u")));
    EXPECT_TRUE(auth->authMessage()->startsWith("Sign-in failed: "));
    // The condition is never true, so this runs the event loop for the full 200 ms and gives a
    // delayed second request time to arrive before the counts are checked.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(server.requestsTo("/api/menubar/session").size(), 1u);
    EXPECT_EQ(server.requestsTo("/v1/token").size(), 1u);
}

TEST_F(AuthTest, TeamEditionSignInExchangesAndChecksTheUser) {
    // The ID token belongs to another user: refused, nothing stored.
    QString state = beginTeam();
    // The link below says uid=u1 but the token says "someone-else". The mismatch shows only after
    // the exchange, so one request is sent even though the sign-in is refused.
    server.enqueue("POST", "/v1/token", tokenReply(jwt({{"user_id", "someone-else"}}), "rt-x"));
    runTask(auth->handleCallback(
        QUrl("corvalis://auth?provider=zorvik-team&state=" + state + "&refreshToken=cb%2Btoken&uid=u1")));
    EXPECT_EQ(auth->authMessage(), kInvalidBrowser);
    EXPECT_FALSE(auth->user());
    EXPECT_FALSE(stored(AuthManager::kRefreshTokenKey));

    const HttpRequest exchange = server.requestsTo("/v1/token").at(0);
    EXPECT_EQ(exchange.query().queryItemValue("key"), kApiKey);
    EXPECT_EQ(exchange.header("content-type"), "application/x-www-form-urlencoded");
    // The token is decoded from the link and encoded again for the form body. A bare "+" there
    // would be read as a space.
    EXPECT_EQ(exchange.body, "grant_type=refresh_token&refresh_token=cb%2Btoken");

    // "sub" identifies the user when "user_id" is missing; the returned refresh token is kept.
    state = beginTeam();
    // "soon" is not a number, which sets up the cache check at the end of this test.
    server.enqueue("POST", "/v1/token", tokenReply(jwt({{"sub", "u1"}, {"name", "Uma"}}), "rt-returned", "soon"));
    // The integer arrives as a string in the user document, so "120" has to be parsed to give the
    // balance of 120.
    server.enqueue(
        "GET", "/v1/projects/zorvik-test/databases/europe/documents/users/u1",
        HttpReply::json(QJsonObject{{"fields", QJsonObject{{"credits", QJsonObject{{"integerValue", "120"}}}}}}));
    runTask(
        auth->handleCallback(QUrl("corvalis://auth?state=" + state + "&refreshToken=cb&uid=u1&email=u%40x.example")));
    ASSERT_TRUE(auth->user());
    // The fields come from different places: the name from the ID token's claims, the email from
    // the link, because these claims hold none.
    EXPECT_EQ(*auth->user(), (AuthUser{"u1", "u@x.example", "Uma", AuthProvider::ZorvikTeam}));
    // The link carried "cb", but the exchange returned a newer token, and that is the one to
    // store.
    EXPECT_EQ(stored(AuthManager::kRefreshTokenKey), "rt-returned");
    EXPECT_EQ(auth->creditBalance(), 120);
    EXPECT_EQ(auth->balanceUnit(), "credit");
    const auto docs = server.requestsTo("/v1/projects/zorvik-test/databases/europe/documents/users/u1");
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].method, "GET");
    EXPECT_EQ(docs[0].header("authorization"), "Bearer " + jwt({{"sub", "u1"}, {"name", "Uma"}}).toUtf8());

    // The ID token from the sign-in is cached for 3,600 s when "expires_in" is not a number.
    clock.advance(Seconds(3600 - 301));
    EXPECT_EQ(runTask(auth->validIdToken()), jwt({{"sub", "u1"}, {"name", "Uma"}}));
    // Two exchanges in all: the refused one and the successful one. A third would mean that the
    // cached token was not used.
    EXPECT_EQ(server.requestsTo("/v1/token").size(), 2u);
}

TEST_F(AuthTest, TeamExchangeRefusedShowsItsSentence) {
    const QString state = beginTeam();
    server.enqueue("POST", "/v1/token", HttpReply::json(QJsonObject{{"error", "INVALID_REFRESH_TOKEN"}}, 400));
    runTask(auth->handleCallback(QUrl("corvalis://auth?state=" + state + "&refreshToken=r&uid=u")));
    // The user sees a fixed sentence; the error code in the server's reply does not appear in it.
    EXPECT_EQ(auth->authMessage(), "Sign-in failed: Could not refresh your session — please sign in again");

    // A transport failure names neither the address (with its key) nor the token.
    env.deployment().idpTokenUrl = "https://127.0.0.1:1/v1/token";
    // The deployment was changed after SetUp applied it, so it has to be applied again before the
    // next sign-in.
    env.apply();
    const QString again = beginTeam();
    runTask(auth->handleCallback(QUrl("corvalis://auth?state=" + again + "&refreshToken=r&uid=u")));
    ASSERT_TRUE(auth->authMessage());
    EXPECT_TRUE(auth->authMessage()->startsWith("Sign-in failed: "));
    EXPECT_FALSE(auth->authMessage()->contains(kApiKey));
    EXPECT_FALSE(auth->authMessage()->contains("127.0.0.1"));
}

// One account is held at a time. Signing in with the other edition must also remove the old
// edition's token, or both would remain in the keyring.
TEST_F(AuthTest, LaterSignInReplacesTheAccountOfTheOtherEdition) {
    signInTeam("u1");
    signInApp("app@x", "app-token");
    EXPECT_EQ(auth->user()->provider, AuthProvider::ZorvikApp);
    EXPECT_FALSE(stored(AuthManager::kRefreshTokenKey));
    EXPECT_EQ(stored(AuthManager::kZorvikAppTokenKey), "app-token");
}

TEST_F(AuthTest, SignOutRemovesEverythingButTheMessage) {
    signInApp("a@x", "app-token");
    // Plants a token of the other edition, so that the sign-out is seen to clear both keyring
    // items and not just the one in use.
    runTask(keychain.set("left-over", AuthManager::kRefreshTokenKey));
    auth->handleZorvikTokenRejected();
    EXPECT_FALSE(auth->user());
    EXPECT_FALSE(auth->creditBalance());
    EXPECT_FALSE(auth->accountSummary());
    EXPECT_EQ(auth->authMessage(), "Your Zorvik session is no longer valid — please sign in again.");
    EXPECT_FALSE(auth->hasAccountSummaryRefreshTimer());
    EXPECT_FALSE(env.defaults().contains("authUser"));
    // The handler is called without runTask, and the account is gone as soon as it returns, but
    // the keyring removal may finish later. Hence the wait of up to 5 s.
    processEventsUntil([&] { return !stored(AuthManager::kZorvikAppTokenKey); }, std::chrono::seconds(5));
    EXPECT_FALSE(stored(AuthManager::kZorvikAppTokenKey));
    EXPECT_FALSE(stored(AuthManager::kRefreshTokenKey));
    // With nobody signed in the unit is "credit" again; "gold" belongs to the app edition.
    EXPECT_EQ(auth->balanceUnit(), "credit");

    // A rejected team-edition token signs nobody out.
    signInTeam("u2");
    // This handler concerns the app edition's token, so with a team account it must change neither
    // the user nor the message.
    auth->handleZorvikTokenRejected();
    EXPECT_TRUE(auth->user());
    EXPECT_FALSE(auth->authMessage());
}

TEST_F(AuthTest, PagesOpenedInTheBrowser) {
    // Called with nobody signed in, which leads to the payment page. With an app-edition account
    // the same call opens the app's own address.
    auth->openBuyCreditsPage();
    EXPECT_EQ(opened.back().toString(), "https://pay.example.com/zorvik");
    auth->openZorvikAppAccountArea(AuthManager::AccountArea::Messages);
    EXPECT_EQ(opened.back().path(), "/projects/chats/all");
    // That one message decides the Messages page: with followed unread messages it opens
    // "followed", and without a summary, as above, it opens "all".
    signInApp("a@x", "t");  // one followed unread message in its summary
    auth->openBuyCreditsPage();
    EXPECT_EQ(opened.back(), AuthManager::zorvikAppURL());
    auth->openZorvikAppAccountArea(AuthManager::AccountArea::Messages);
    EXPECT_EQ(opened.back().path(), "/projects/chats/followed");
    auth->openZorvikAppAccountArea(AuthManager::AccountArea::Notifications);
    EXPECT_EQ(opened.back().path(), "/updates/all");
    auth->openZorvikAppAccountArea(AuthManager::AccountArea::Tasks);
    EXPECT_EQ(opened.back().path(), "/projects/tasks/open");
    auth->openZorvikAppIntegrations();
    EXPECT_EQ(opened.back().path(), "/settings/integrations");
}

TEST(AuthManagerDefaults, KeyringItemsOfTheApp) {
    // These names are spelled out because they locate data already saved on users' machines. If
    // one changed, existing items would no longer be found and those users would appear signed
    // out.
    EXPECT_EQ(AuthManager::Options{}.keychainService, "team.zorvik.corvalis");
    EXPECT_STREQ(AuthManager::kZorvikAppTokenKey, "zorvikAppToken");
    EXPECT_STREQ(AuthManager::kRefreshTokenKey, "firebaseRefreshToken");
    EXPECT_STREQ(AuthManager::kUserDefaultsKey, "authUser");
}
