// A settings file that could not be read at launch: the user keeps the account
// and the settings last saved, and is told once where the damaged file went,
// instead of being greeted as a new user.
#include "account/AuthManager.h"
#include "app/AppState.h"
#include "app/CorvalisApp.h"
#include "core/Settings.h"
#include "core/UserDefaults.h"

#include "AppFixture.h"

#include "support/FakePlatform.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace tz;
using namespace tz::test;

namespace {

class BrokenSettingsNoticeTest : public AppFixture {};

TEST_F(BrokenSettingsNoticeTest, TheUserIsToldOnceAndKeepsTheAccount) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
    const QByteArray account = R"({"uid":"u1","email":"ann@x.example","name":"Ann","provider":"zorvik-app"})";
    for (const bool savedBefore : {true, false}) {
        SCOPED_TRACE(savedBefore ? "settings saved before" : "nothing saved before");
        if (savedBefore) {
            defaults().setData(QString::fromLatin1(AuthManager::kUserDefaultsKey), account);
            defaults().setBool(QString::fromLatin1(SettingsKey::hasShownFirstLaunchNotice), true);
            defaults().setBool(QString::fromLatin1(SettingsKey::startAtLoginDefaultPending), false);
            defaults().flush();
        } else {
            defaults().flush();
            ASSERT_TRUE(QFile::remove(defaults().lastGoodFilePath()));
        }
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[1,2,3]");
        file.close();
        reopen();  // the next launch
        const auto unreadable = defaults().unreadableAtStart();
        ASSERT_TRUE(unreadable);

        if (savedBefore) {
            // The account's record is back, so the keyring's token is found for it.
            auto keyring = std::make_shared<FakeSecretStore>();
            keyring->items[{"team.zorvik.corvalis.test-broken", "zorvikAppToken"}] = "token";
            AuthManager::Options options;
            options.secrets = keyring;
            options.keychainService = "team.zorvik.corvalis.test-broken";
            AuthManager auth(options);
            ASSERT_TRUE(auth.user());
            EXPECT_EQ(auth.user()->uid, "u1");
        }

        app::AppState state(app::AppState::Services{});
        ManualClock clock;
        QStringList shown;
        QTimer answer;  // answers each notice like a user would
        answer.setInterval(20);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown << box->text() + "\n" + box->informativeText();
                box->buttons().value(0)->click();
            }
        });
        answer.start();
        {
            app::CorvalisApp lifecycle(state, nullptr, clock);
            lifecycle.start();
            clock.advance(Seconds(0.8));
        }
        ASSERT_EQ(shown.size(), 1) << shown.join("\n---\n").toStdString();
        EXPECT_EQ(shown[0], "Tavi Zorvik could not read its settings\nThe settings file was damaged, so it was moved "
                            "to “" + unreadable->movedTo + "”. " +
                                (savedBefore ? "Tavi is using the settings it last saved."
                                             : "Tavi started with its default settings."));
        EXPECT_TRUE(QFileInfo::exists(unreadable->movedTo));
        // Not greeted as a new user, now or at the next launch.
        EXPECT_TRUE(Settings::hasShownFirstLaunchNotice());
        EXPECT_FALSE(Settings::startAtLoginDefaultPending());
        reopen();
        EXPECT_FALSE(defaults().unreadableAtStart());
        app::CorvalisApp again(state, nullptr, clock);
        again.start();
        EXPECT_EQ(clock.pendingTimers(), 0) << "told once";
    }
}

}  // namespace
