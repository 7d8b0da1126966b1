/*
 * Supplies the account tests with a real manager that talks to a local server, a clock moved by
 * hand and a keyring service kept for tests. SetUp points the deployment at the server and applies
 * it before it creates the manager. URLs the manager wants to open land in a list instead of a
 * browser, and the begin helpers read the state from its last entry. The signIn helpers join these
 * steps into a full sign-in, from page to callback.
 */
#pragma once

#include "account/AuthManager.h"
#include "account/KeychainStore.h"

#include "AccountTestSupport.h"
#include "support/LoopbackHttpServer.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QUrlQuery>

#include <memory>
#include <vector>

namespace tz::test {

// The account manager against the service on a loopback TLS server and the
// test session's keyring (under a service name of its own).
class AuthTest : public ::testing::Test {
protected:
    static inline const QString kService = QStringLiteral("team.zorvik.corvalis.test");
    static inline const QString kApiKey = QStringLiteral("AIzaTest-_key0123456789abcdefghijklmnopq");

    void SetUp() override {
        TZ_REQUIRE_SERVICE(hasKeyring(), "keyring");
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        auto& d = env.deployment();
        d.appSiteHost = host;
        d.teamSiteHost = host;
        d.functionsHost = host;
        d.idpTokenUrl = server.url("/v1/token").toString();
        d.idpApiKey = kApiKey;
        d.docDbUrl = server.url("/v1").toString();
        d.docDbProject = "zorvik-test";
        d.docDbDatabase = "europe";
        env.apply();
        // Removes tokens that an interrupted earlier run may have left, which would otherwise look
        // like stored sessions.
        clearKeyring();
        auth = makeManager();
    }

    void TearDown() override {
        // The manager goes first, so that it is no longer there to write a token after the keyring
        // is cleared.
        auth.reset();
        // Asked again because the test framework calls TearDown even when SetUp stopped early.
        if (hasKeyring()) clearKeyring();
    }

    std::unique_ptr<AuthManager> makeManager(bool refuseWrites = false) {
        AuthManager::Options options;
        options.clock = &clock;
        options.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        options.keychainService = kService;
        // Short enough that a test with a silent server ends soon.
        options.requestTimeoutMs = 2000;
        options.refuseKeychainWritesForTesting = refuseWrites;
        return std::make_unique<AuthManager>(options);
    }

    void clearKeyring() {
        runTask(keychain.remove(AuthManager::kRefreshTokenKey));
        runTask(keychain.remove(AuthManager::kZorvikAppTokenKey));
    }
    // Reads the keyring directly and not through the manager; an empty optional means the item is
    // absent.
    std::optional<QString> stored(const char* key) { return runTask(keychain.string(key)); }

    // Opens a sign-in page and returns the state it carries.
    QString beginApp() {
        auth->openZorvikAppSignInPage();
        return QUrlQuery(opened.back()).queryItemValue("state");
    }
    QString beginTeam() {
        auth->openSignInPage();
        return QUrlQuery(opened.back()).queryItemValue("state");
    }

    // Fields not given are left out of the object instead of being sent as null, so tests can
    // check how absent ones are handled. Gold is a double to allow values such as 42.9.
    static QJsonObject session(const QString& email, std::optional<double> gold = std::nullopt,
                               std::optional<QJsonObject> summary = std::nullopt, const QString& name = {}) {
        QJsonObject o{{"valid", true}, {"email", email}};
        if (!name.isEmpty()) o.insert("name", name);
        if (gold) o.insert("gold", *gold);
        if (summary) o.insert("summary", *summary);
        return o;
    }
    static QJsonObject summary(int followedMessages, int tasks = 0) {
        return QJsonObject{{"openTasksToday", tasks},
                           {"unreadMessages", QJsonObject{{"followed", followedMessages}, {"unfollowed", 0}}},
                           {"unreadNotifications", QJsonObject{{"followed", 0}, {"all", 0}}}};
    }
    // Only the payload varies; header and signature are fixed text. Equal claims give equal
    // strings, so a test can call this again to get the token it expects.
    static QString jwt(const QJsonObject& claims) {
        const QByteArray payload = QJsonDocument(claims)
                                       .toJson(QJsonDocument::Compact)
                                       .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        return "eyJhbGciOiJSUzI1NiJ9." + QString::fromLatin1(payload) + ".c2ln";
    }
    // The lifetime is a string, which also lets a test pass one that is not a number.
    static HttpReply tokenReply(const QString& idToken, const QString& refreshToken,
                                const QString& expiresIn = "3600") {
        return HttpReply::json(
            QJsonObject{{"id_token", idToken}, {"refresh_token", refreshToken}, {"expires_in", expiresIn}});
    }

    // A complete app-edition sign-in through the browser callback.
    void signInApp(const QString& email, const QString& token, std::optional<double> gold = 10) {
        const QString state = beginApp();
        server.enqueue("POST", "/api/menubar/session", HttpReply::json(session(email, gold, summary(1), "Ann")));
        runTask(auth->handleCallback(
            QUrl("corvalis://auth?provider=zorvik-app&state=" + state + "&token=" + QUrl::toPercentEncoding(token))));
        ASSERT_TRUE(auth->user()) << auth->authMessage().value_or("").toStdString();
    }
    // The same uid goes into the claim, the document path and the link, as a mismatch would refuse
    // the sign-in. The link carries "cb"; refreshToken is what the exchange returns and what ends
    // up stored.
    void signInTeam(const QString& uid, const QString& refreshToken = "rt-1") {
        const QString state = beginTeam();
        server.enqueue("POST", "/v1/token",
                       tokenReply(jwt({{"user_id", uid}, {"email", "t@x.example"}}), refreshToken));
        server.enqueue("GET", "/v1/projects/zorvik-test/databases/europe/documents/users/" + uid,
                       HttpReply::json(QJsonObject{}));
        runTask(auth->handleCallback(QUrl("corvalis://auth?state=" + state + "&refreshToken=cb&uid=" + uid)));
        ASSERT_TRUE(auth->user()) << auth->authMessage().value_or("").toStdString();
    }

    AccountEnvironment env;
    LoopbackHttpServer server;
    ManualClock clock;
    KeychainStore keychain{kService};
    std::vector<QUrl> opened;
    // Declared after the clock it points to, so it is destroyed before it.
    std::unique_ptr<AuthManager> auth;
};

}  // namespace tz::test
