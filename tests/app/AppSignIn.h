#pragma once

#include "account/AuthManager.h"
#include "support/RunTask.h"

#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <vector>

namespace tz::test {

// An app-edition sign-in through the browser callback, with the token
// "app-token" kept in the keyring under `keyringService`. The pages it opens
// are added to `opened`; the service's session call must be answered. The
// caller checks the account it got.
inline std::unique_ptr<AuthManager> signInAppEdition(const QString& keyringService, std::vector<QUrl>& opened) {
    AuthManager::Options options;
    options.openUrl = [&opened](const QUrl& url) { opened.push_back(url); };
    options.keychainService = keyringService;
    options.requestTimeoutMs = 20000;
    auto auth = std::make_unique<AuthManager>(options);
    auth->openZorvikAppSignInPage();
    if (opened.empty()) return auth;
    const QString state = QUrlQuery(opened.back()).queryItemValue("state");
    runTask(auth->handleCallback(QUrl("corvalis://auth?provider=zorvik-app&state=" + state + "&token=app-token")));
    return auth;
}

}  // namespace tz::test
