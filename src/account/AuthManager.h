#pragma once

#include "account/AccountModel.h"
#include "account/KeychainStore.h"
#include "account/SignInCallbackBinding.h"
#include "core/Clock.h"
#include "core/OwnedTasks.h"
#include "core/UserDefaults.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

namespace tz {

class BrowserSignIn;
class IdTokenRefresh;
class BalanceRefresh;

// The account with which the user is signed in to the Zorvik service, in
// either edition: restores it at start, signs in through the browser, keeps
// the tokens in the keyring, hands every service client a valid token and
// keeps the credit balance and the account summary current.
// It holds the account and its published state; the browser sign-in, the ID
// token refresh and the balance and summary refresh are parts of their own
// that work on it. Main thread only.
class AuthManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY userChanged)
    Q_PROPERTY(QString balanceUnit READ balanceUnit NOTIFY userChanged)
    Q_PROPERTY(QVariant creditBalance READ creditBalanceVariant NOTIFY creditBalanceChanged)
    Q_PROPERTY(QString authMessage READ authMessageText NOTIFY authMessageChanged)

public:
    enum class AccountArea { Tasks, Messages, Notifications, Chats };

    // The failures of validIdToken(); what() is the text shown to the user.
    class AuthError : public std::runtime_error {
    public:
        enum class Kind { NotSignedIn, RefreshFailed };
        explicit AuthError(Kind kind);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    // The session endpoint answered with another status than 200.
    class SessionUnavailable : public std::runtime_error {
    public:
        SessionUnavailable() : std::runtime_error("The Zorvik session service is unavailable.") {}
    };

    // A request that could not be completed, or a reply that could not be read.
    // Its text never carries the address (which may hold a key) or a token.
    class RequestError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct TokenResponse {
        QString idToken;
        QString refreshToken;
        QString expiresIn;
        static std::optional<TokenResponse> fromJson(const QJsonObject& o);
    };

    struct ZorvikAppSession {
        bool valid = false;
        std::optional<QString> email;
        std::optional<QString> name;
        std::optional<double> gold;
        std::optional<ZorvikAccountSummary> summary;
        static std::optional<ZorvikAppSession> fromJson(const QJsonObject& o);
    };

    struct Options {
        Clock* clock = nullptr;                    // the system clock when absent
        UserDefaults* defaults = nullptr;          // the shared store when absent
        // Opens a page; main hands the desktop's gated opener. When absent,
        // only web addresses reach the desktop's browser.
        std::function<void(const QUrl&)> openUrl;
        std::shared_ptr<platform::SecretStore> secrets;  // the desktop's keyring when absent
        QString keychainService = QStringLiteral("team.zorvik.corvalis");
        int requestTimeoutMs = 60'000;
        bool refuseKeychainWritesForTesting = false;  // a keyring that refuses every write
    };

    static constexpr const char* kRefreshTokenKey = "firebaseRefreshToken";
    static constexpr const char* kZorvikAppTokenKey = "zorvikAppToken";
    static constexpr const char* kUserDefaultsKey = "authUser";

    // The one instance of the app; it restores the stored account on creation.
    static AuthManager& shared();
    // The options of the one instance (main's desktop services); call it
    // before the first shared(), later calls change nothing.
    static void configureShared(Options options);

    // Takes the user from the stored account record at once.
    AuthManager();
    explicit AuthManager(Options options, QObject* parent = nullptr);
    ~AuthManager() override;

    // Checks the stored account against the keyring: the user stays signed in
    // only when the keyring holds the token of its edition. Starts one refresh
    // and arms the timer.
    QCoro::Task<void> restore();

    const std::optional<AuthUser>& user() const { return user_; }
    std::optional<qint64> creditBalance() const { return creditBalance_; }
    const std::optional<ZorvikAccountSummary>& accountSummary() const { return accountSummary_; }
    const std::optional<QString>& authMessage() const { return authMessage_; }
    bool isSignedIn() const { return user_.has_value(); }
    QString balanceUnit() const;
    // Grows whenever the signed-in account changes (sign-in, sign-out, another
    // account); new details of the same account (a new name) leave it alone.
    quint64 accountGeneration() const { return generation_; }

    // Other parts of the app report a new balance (room server, transcription replies).
    void setCreditBalance(std::optional<qint64> balance);

    QCoro::Task<void> signOut();
    void openBuyCreditsPage();
    void openZorvikAppAccountArea(AccountArea area);
    void openZorvikAppIntegrations();

    // Sign-in in the browser.
    void openSignInPage();
    void openZorvikAppSignInPage();
    // The entry point for a "corvalis://auth" URL handed over by the system.
    void handleCallbackURL(const QUrl& url);
    // The same, awaiting the completion of an accepted sign-in.
    QCoro::Task<void> handleCallback(QUrl url);

    // The token of the signed-in account for a service request.
    QCoro::Task<QString> validIdToken();
    // The service refused the token (HTTP 401): an app-edition account is signed out.
    void handleZorvikTokenRejected();
    static QJsonObject idTokenClaims(const QString& token);

    QCoro::Task<void> refreshBalance();
    void scheduleAccountSummaryRefresh(const QDateTime& now);
    bool hasAccountSummaryRefreshTimer() const;

    // Addresses of this deployment.
    static QUrl signInPageURL();
    static QUrl zorvikAppSignInPageURL();
    static QUrl zorvikAppSessionURL();
    static QUrl buyCreditsURL();
    static QUrl zorvikAppURL();
    static QUrl tokenExchangeURL();
    // The user document of `uid`, or an invalid URL when none can be formed.
    static QUrl userDocumentURL(const QString& uid);

signals:
    void userChanged();
    void creditBalanceChanged();
    void accountSummaryChanged();
    void authMessageChanged();

private:
    friend class BrowserSignIn;
    friend class IdTokenRefresh;
    friend class BalanceRefresh;

    // What a coroutine of the account holds across its waits: it may act on
    // the manager only while the manager exists and is not shutting down.
    class Guard {
    public:
        explicit Guard(AuthManager& auth) : self_(&auth), stop_(auth.tasks_.token()) {}
        explicit operator bool() const { return self_ && !stop_.stop_requested(); }
        AuthManager* operator->() const { return self_.data(); }
        const std::stop_token& stop() const { return stop_; }

    private:
        QPointer<AuthManager> self_;
        std::stop_token stop_;
    };

    // The requests of the account; each is sent once, never retried.
    QCoro::Task<ZorvikAppSession> fetchZorvikAppSession(QString token);
    QCoro::Task<TokenResponse> exchangeRefreshToken(QString refreshToken);

    QCoro::Task<bool> storeSecret(QString value, QString key);
    // Writes `token` under `key`, then replaces the signed-in account with
    // `user`; a token the keyring does not take changes nothing.
    QCoro::Task<bool> commitSignIn(AuthUser user, QString key, QString token);
    void switchAccount(const QString& keptKey);
    void forgetSecret(const QString& key);
    void storeUser(const AuthUser& user);
    void setUser(std::optional<AuthUser> user);
    void setAccountSummary(std::optional<ZorvikAccountSummary> summary);
    void setAuthMessage(std::optional<QString> message);
    void openUrl(const QUrl& url);
    QDateTime now() const;
    QVariant creditBalanceVariant() const;
    QString authMessageText() const { return authMessage_.value_or(QString()); }

    Options options_;
    Clock& clock_;
    UserDefaults& defaults_;
    KeychainStore keychain_;

    std::optional<AuthUser> user_;
    std::optional<qint64> creditBalance_;
    std::optional<ZorvikAccountSummary> accountSummary_;
    std::optional<QString> authMessage_;
    quint64 generation_ = 0;
    quint64 signOuts_ = 0;                 // grows with every sign-out
    std::map<QString, int> writesInFlight_;  // keyring writes of a sign-in, per key

    std::unique_ptr<IdTokenRefresh> tokens_;
    std::unique_ptr<BalanceRefresh> balance_;
    std::unique_ptr<BrowserSignIn> signIn_;
    // The detached work of the account (sign-in completions, refreshes,
    // keyring clean-up); ended first when the manager goes.
    OwnedTasks tasks_{"account"};
};

}  // namespace tz
