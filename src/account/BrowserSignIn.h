#pragma once

#include "account/AuthManager.h"
#include "account/SignInCallbackBinding.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace tz {

// Sign-in through the browser: opens the sign-in page of an edition with a
// fresh state, accepts only the callback that answers it, confirms the app
// edition's session or exchanges the team edition's refresh token, and then
// replaces the signed-in account. A failure leaves the earlier account as it
// was and says why in the account manager's message.
class BrowserSignIn final {
public:
    explicit BrowserSignIn(AuthManager& auth);

    void openSignInPage(AuthProvider provider);
    QCoro::Task<void> handleCallback(QUrl url);

private:
    QCoro::Task<void> completeZorvikAppSignIn(QString token);
    QCoro::Task<void> completeZorvikTeamSignIn(QString refreshToken, QString uid, QString email, QString name);

    AuthManager& auth_;
    SignInCallbackBinding binding_;
};

}  // namespace tz
