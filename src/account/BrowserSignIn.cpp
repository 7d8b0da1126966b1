/*
 * Runs a browser sign-in from the opened page to the stored account. openSignInPage leaves a
 * pending state in binding_; handleCallback checks the link's address, query and state in that
 * order, and hands the tokens to one of two completion coroutines only when all three hold. Those
 * ask the service, commit the account and then fill in what belongs to it. Since the account
 * manager can disappear during each wait, they hold a guard and test it before they touch the
 * manager again.
 */
#include "account/BrowserSignIn.h"

#include "account/BalanceRefresh.h"
#include "account/IdTokenRefresh.h"

#include <QPointer>

namespace tz {

namespace {

// Shown for a state that is missing, empty, unknown, expired, already used or issued for the other
// edition, without telling which.
const QString kMsgNotRequested =
    QStringLiteral("Ignored a sign-in link Tavi did not request. To sign in, use Sign in in Tavi.");
const QString kMsgInvalidBrowserCallback = QStringLiteral("Sign-in failed: invalid callback from the browser.");
const QString kMsgInvalidZorvikCallback = QStringLiteral("Sign-in failed: invalid callback from Zorvik.");
const QString kMsgUnreachable = QStringLiteral("Sign-in failed: Zorvik could not be reached. Please try again.");
const QString kMsgNotConfirmed = QStringLiteral("Sign-in failed: Zorvik did not confirm this sign-in.");

}  // namespace

BrowserSignIn::BrowserSignIn(AuthManager& auth) : auth_(auth) {}

void BrowserSignIn::openSignInPage(AuthProvider provider) {
    // The pending entry exists before the browser opens, so the callback cannot come back ahead of
    // it. The provider is recorded along with the state, so a state from a team page cannot finish
    // an app sign-in.
    const QString state = binding_.begin(provider, auth_.now());
    const QUrl page = provider == AuthProvider::ZorvikApp ? AuthManager::zorvikAppSignInPageURL()
                                                          : AuthManager::signInPageURL();
    auth_.openUrl(SignInCallbackBinding::signInURL(page, state));
}

QCoro::Task<void> BrowserSignIn::handleCallback(QUrl url) {
    // The URL carries tokens: it is never logged.
    if (url.scheme() != QLatin1String("corvalis") || url.host() != QLatin1String("auth")) {
        auth_.setAuthMessage(kMsgInvalidBrowserCallback);
        co_return;
    }
    // Nothing comes back when a name occurs twice: "token=a&token=b" is refused here instead of
    // one of the two being picked silently.
    const auto values = SignInCallbackBinding::uniqueQueryValues(url);
    if (!values) {
        auth_.setAuthMessage(kMsgInvalidBrowserCallback);
        co_return;
    }
    // A missing or different provider value counts as the team edition. This choice proves nothing
    // by itself, because consume must still find a state issued for that provider.
    const AuthProvider provider = values->value(QStringLiteral("provider")) == QLatin1String("zorvik-app")
                                      ? AuthProvider::ZorvikApp
                                      : AuthProvider::ZorvikTeam;
    std::optional<QString> state;
    if (values->contains(QStringLiteral("state"))) state = values->value(QStringLiteral("state"));
    // The state is used up before the tokens are checked. A matching link that lacks its token
    // therefore ends the pending sign-ins too, and the user has to open a new page.
    if (!binding_.consume(provider, state, auth_.now())) {
        auth_.setAuthMessage(kMsgNotRequested);
        co_return;
    }
    if (provider == AuthProvider::ZorvikApp) {
        const QString token = values->value(QStringLiteral("token"));
        if (token.isEmpty()) {
            auth_.setAuthMessage(kMsgInvalidZorvikCallback);
            co_return;
        }
        co_await completeZorvikAppSignIn(token);
        co_return;
    }
    // value() gives an empty string for an absent name, so one test covers missing and empty
    // items. Email and name may be empty here; the ID token can still supply them.
    const QString refreshToken = values->value(QStringLiteral("refreshToken"));
    const QString uid = values->value(QStringLiteral("uid"));
    if (refreshToken.isEmpty() || uid.isEmpty()) {
        auth_.setAuthMessage(kMsgInvalidBrowserCallback);
        co_return;
    }
    co_await completeZorvikTeamSignIn(refreshToken, uid, values->value(QStringLiteral("email")),
                                      values->value(QStringLiteral("name")));
}

QCoro::Task<void> BrowserSignIn::completeZorvikAppSignIn(QString token) {
    // auth_ is a plain reference and is not used after the first wait; from there on the manager
    // is reached through this guard only.
    const AuthManager::Guard self(auth_);
    AuthManager::ZorvikAppSession session;
    try {
        session = co_await auth_.fetchZorvikAppSession(token);
    } catch (...) {
        if (self) self->setAuthMessage(kMsgUnreachable);
        co_return;
    }
    if (!self) co_return;
    // The email is required because it becomes the identity of the account below.
    if (!session.valid || !session.email || session.email->isEmpty()) {
        self->setAuthMessage(kMsgNotConfirmed);
        co_return;
    }
    const QString email = *session.email;
    const QString name = session.name && !session.name->isEmpty() ? *session.name : email;
    // The address serves as account id and as email, and also as the name when the session has
    // none.
    AuthUser user{email, email, name, AuthProvider::ZorvikApp};
    QString key = QString::fromLatin1(AuthManager::kZorvikAppTokenKey);
    const bool signedIn = co_await self->commitSignIn(std::move(user), std::move(key), token);
    if (!self || !signedIn) co_return;
    // A session without gold passes on nothing instead of 0, so an unknown balance is not taken
    // for an empty one.
    self->setCreditBalance(session.gold ? json::truncatedInteger(*session.gold) : std::nullopt);
    self->setAccountSummary(session.summary);
}

QCoro::Task<void> BrowserSignIn::completeZorvikTeamSignIn(QString refreshToken, QString uid, QString email,
                                                          QString name) {
    const AuthManager::Guard self(auth_);
    AuthManager::TokenResponse response;
    try {
        response = co_await auth_.exchangeRefreshToken(refreshToken);
    } catch (const std::exception& error) {
        if (self) self->setAuthMessage(QStringLiteral("Sign-in failed: ") + QString::fromUtf8(error.what()));
        co_return;
    }
    if (!self) co_return;
    // The uid of the link is only a claim. With uid=u1 in the link and user_id "u2" in the
    // exchanged token, the sign-in stops before anything is committed. "sub" is read only when
    // "user_id" is not a string.
    const QJsonObject claims = AuthManager::idTokenClaims(response.idToken);
    QString tokenUid;
    if (claims.value("user_id").isString())
        tokenUid = claims.value("user_id").toString();
    else if (claims.value("sub").isString())
        tokenUid = claims.value("sub").toString();
    if (tokenUid.isEmpty() || tokenUid != uid) {
        self->setAuthMessage(kMsgInvalidBrowserCallback);
        co_return;
    }
    // Values from the token win over those from the link, which remain only where the token has no
    // such string.
    if (claims.value("email").isString()) email = claims.value("email").toString();
    if (claims.value("name").isString()) name = claims.value("name").toString();
    if (name.isEmpty()) name = email;
    // The refresh token of the exchange, not the one of the callback.
    AuthUser user{tokenUid, email, name, AuthProvider::ZorvikTeam};
    QString key = QString::fromLatin1(AuthManager::kRefreshTokenKey);
    const bool signedIn = co_await self->commitSignIn(std::move(user), std::move(key), response.refreshToken);
    if (!self || !signedIn) co_return;
    // Cached only after the commit succeeded; earlier, validIdToken could hand out the new
    // account's token while the old account is still signed in.
    self->tokens_->cache(response);
    co_await self->balance_->refreshBalance();
}

}  // namespace tz
