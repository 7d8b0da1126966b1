/*
 * Supplies the token that goes with requests of the signed-in account. App edition tokens are read
 * from the keyring on each call, while team edition ID tokens come from memory until they near
 * their expiry and are then exchanged anew. Each wait can outlast the account, so the manager's
 * generation is noted before the wait and compared after it; a mismatch ends in NotSignedIn.
 */
#include "account/IdTokenRefresh.h"

#include "core/Log.h"

#include <QPointer>
#include <QRegularExpression>

#include <cmath>

TZ_LOGGING_CATEGORY(lcTokens, "auth")

namespace tz {

namespace {

// With the default lifetime of 3600 s, a token is reused for 3300 s and renewed after that.
constexpr qint64 kIdTokenMarginSeconds = 300;
constexpr double kDefaultIdTokenLifetime = 3600;

// A decimal number of seconds, or nothing.
std::optional<double> decimalSeconds(const QString& text) {
    static const QRegularExpression decimal(QStringLiteral("^\\s*[+-]?(\\d+(\\.\\d*)?|\\.\\d+)\\s*$"));
    if (!decimal.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

IdTokenRefresh::IdTokenRefresh(AuthManager& auth) : auth_(auth) {
    clear();
}

void IdTokenRefresh::clear() {
    idToken_.reset();
    // An expiry in 1970 is long past, so it can never make a token look usable.
    idTokenExpiry_ = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
}

void IdTokenRefresh::cache(const AuthManager::TokenResponse& response) {
    idToken_ = response.idToken;
    const double lifetime = decimalSeconds(response.expiresIn).value_or(kDefaultIdTokenLifetime);
    // Counted in milliseconds to keep fractions: "1.5" gives 1500 ms. A zero or negative lifetime
    // is expired at once, and the next call exchanges again.
    idTokenExpiry_ = auth_.now().addMSecs(static_cast<qint64>(lifetime * 1000));
}

QCoro::Task<QString> IdTokenRefresh::validIdToken() {
    const AuthManager::Guard self(auth_);
    // A copy held by the coroutine, so the keyring read does not depend on the manager staying
    // alive.
    const KeychainStore keychain = auth_.keychain_;
    const QString appKey = QString::fromLatin1(AuthManager::kZorvikAppTokenKey);
    const QString refreshKey = QString::fromLatin1(AuthManager::kRefreshTokenKey);
    if (auth_.user_ && auth_.user_->isAppEdition()) {
        const quint64 generation = auth_.generation_;
        const auto token = co_await keychain.string(appKey);
        if (!self || self->generation_ != generation || !token) throw AuthManager::AuthError(AuthManager::AuthError::Kind::NotSignedIn);
        co_return *token;
    }
    // Nobody signed in: no token, and no exchange with a left-over refresh token.
    if (!auth_.user_) throw AuthManager::AuthError(AuthManager::AuthError::Kind::NotSignedIn);
    if (idToken_ && idTokenExpiry_ > auth_.now().addSecs(kIdTokenMarginSeconds))
        co_return QString(*idToken_);  // a copy: co_return moves from what it is given
    const quint64 generation = auth_.generation_;
    const auto refreshToken = co_await keychain.string(refreshKey);
    if (!self || self->generation_ != generation || !refreshToken)
        throw AuthManager::AuthError(AuthManager::AuthError::Kind::NotSignedIn);
    const AuthManager::TokenResponse response = co_await self->exchangeRefreshToken(*refreshToken);
    // The account was signed out or replaced meanwhile: its tokens are not written back.
    if (!self || self->generation_ != generation) throw AuthManager::AuthError(AuthManager::AuthError::Kind::NotSignedIn);
    // Cached before the keyring write, so the ID token is usable even if that write fails, which
    // is only logged.
    cache(response);
    const bool stored = co_await self->storeSecret(response.refreshToken, refreshKey);
    if (!stored) qCWarning(lcTokens) << "the keyring did not store the renewed refresh token";
    co_return response.idToken;
}

}  // namespace tz
