#include "WritingViewFixture.h"

#include "assistant/ui/AskVoiceRecorder.h"
#include "writing/WritingSessionManager.h"
#include "writing/views/WritingPanelController.h"
#include "writing/views/WritingViews.h"

#include <QLabel>

namespace tz::writing::test {
namespace {

// The windows over a real session manager whose account is signed out or of the team edition.
class WritingViewsWindowTest : public WritingViewFixture {
protected:
    std::unique_ptr<WritingSessionManager> makeManager(std::optional<AuthProvider> provider) {
        WritingSessionManager::Services s;
        WritingSessionManager::Account account;
        account.user = [provider]() -> std::optional<AuthUser> {
            if (!provider) return std::nullopt;
            return AuthUser{"uid-1", "a@example.com", "Ann", *provider};
        };
        account.validIdToken = []() -> QCoro::Task<QString> { co_return QStringLiteral("tok"); };
        s.account = std::move(account);
        s.clock = &clock;
        s.defaults = &UserDefaults::shared();
        s.observeAccount = false;
        return std::make_unique<WritingSessionManager>(std::move(s));
    }
};

TEST_F(WritingViewsWindowTest, UnavailableWritingOpensTheWindowWithASentenceThatFitsThisDesktop) {
    struct Case {
        std::optional<AuthProvider> provider;
        QString shown;
    };
    // The team edition's sentence ends before its clause about writing on the computer,
    // a setting this desktop does not have.
    const Case cases[] = {{AuthProvider::ZorvikTeam, "Sign in via Zorvik to use Write with Tavi."},
                          {std::nullopt, "Sign in to Tavi to use Write with Tavi."}};
    for (const Case& c : cases) {
        auto manager = makeManager(c.provider);
        WritingViews views(*manager, {}, clock);
        manager->trigger();
        ASSERT_TRUE(views.presenter().window());
        EXPECT_TRUE(views.presenter().window()->isVisible());
        EXPECT_EQ(views.presenter().window()->findChild<QLabel*>("writingError")->text(), c.shown);
        if (c.provider) shoot(views.presenter().window(), "window-team-account");
    }
}

}  // namespace
}  // namespace tz::writing::test
