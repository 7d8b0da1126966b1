#pragma once

#include "app/AppFixture.h"

#include "account/AuthManager.h"
#include "app/AppState.h"
#include "core/TaviTheme.h"
#include "core/UserDefaults.h"
#include "popover/PopoverShell.h"
#include "support/FakePlatform.h"
#include "support/RunTask.h"
#include "support/Screenshots.h"
#include "support/Services.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QJsonDocument>
#include <QPushButton>
#include <QWidget>

#include <memory>

namespace tz::test {

inline void settle(int ms = 100) {
    processEventsUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// The labels of the buttons under `root` that are cut: each shown button is at
// least as wide as its text, its icon and a few pixels of inset on each side.
inline QStringList cutButtonLabels(QWidget* root) {
    QStringList cut;
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty()) continue;
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 6;
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) + icon + 2 * 4;
        if (button->width() < needed)
            cut << QStringLiteral("\"%1\" %2 px of %3").arg(button->text()).arg(button->width()).arg(needed);
    }
    return cut;
}

// A state object with an account manager over a fake keyring; the account is
// whatever the settings file holds when the manager is made.
class PopoverFixture : public AppFixture {
protected:
    void TearDown() override {
        TaviTheme::setDarkOverrideForTesting(std::nullopt);
        state.reset();
        auth.reset();
        AppFixture::TearDown();
    }
    void storeUser(std::optional<AuthProvider> provider) {
        if (provider) {
            const AuthUser user{"u1", "ann@x.example", "Ann", *provider};
            UserDefaults::shared().setData(QString::fromLatin1(AuthManager::kUserDefaultsKey),
                                           QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact));
        }
    }
    // The app as main builds it, with the desktop faked.
    void makeApp(std::optional<AuthProvider> provider, app::AppState::Services services = {}) {
        storeUser(provider);
        AuthManager::Options options;
        options.secrets = platform.secrets;
        options.clock = platform.clock.get();
        options.openUrl = [this](const QUrl& url) { opened << url; };
        auth = std::make_unique<AuthManager>(options);
        services.auth = auth.get();
        if (!services.loginItem) services.loginItem = platform.loginItem;
        state = std::make_unique<app::AppState>(std::move(services));
    }

    FakePlatform platform;
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<app::AppState> state;
    QList<QUrl> opened;
};

}  // namespace tz::test
