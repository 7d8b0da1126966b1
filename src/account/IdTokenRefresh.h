#pragma once

#include "account/AuthManager.h"

#include <QDateTime>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

namespace tz {

// The token of the signed-in account for every service request: the app
// edition's session token from the keyring, or the team edition's ID token,
// cached and renewed from the refresh token when it has 300 s or less to live.
class IdTokenRefresh final {
public:
    explicit IdTokenRefresh(AuthManager& auth);

    QCoro::Task<QString> validIdToken();
    // Keeps the ID token of a token reply until its "expires_in" runs out (3,600 s when not a number).
    void cache(const AuthManager::TokenResponse& response);
    void clear();

private:
    AuthManager& auth_;
    std::optional<QString> idToken_;
    QDateTime idTokenExpiry_;
};

}  // namespace tz
