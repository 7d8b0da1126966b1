#include "WritingViewFixture.h"

#include "assistant/ui/AskVoiceRecorder.h"
#include "writing/WritingDestination.h"
#include "writing/WritingSessionManager.h"
#include "writing/views/WritingPanelController.h"
#include "writing/views/WritingViews.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace tz::writing::test {
namespace {

// A desktop whose accessibility bus is off: every capture is refused for it.
class AccessibilityOffTextboxes final : public WritingTextboxes {
public:
    void trackApplications() override {}
    QCoro::Task<WritingDestination> capture() override {
        throw WritingDestinationError(WritingDestinationError::Kind::Accessibility);
        co_return WritingDestination{};
    }
    QCoro::Task<void> insert(WritingDestination, QString, std::stop_token) override { co_return; }
};

// The windows over a real session manager whose account is signed out or of the team edition.
class WritingViewsWindowTest : public WritingViewFixture {
protected:
    std::unique_ptr<WritingSessionManager> makeManager(std::optional<AuthProvider> provider,
                                                       std::shared_ptr<WritingTextboxes> textboxes = nullptr) {
        WritingSessionManager::Services s;
        s.textboxes = std::move(textboxes);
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

// "Turn On Accessibility" that worked: the failure's red line and its button go,
// and the window says that programs already running may need a restart. A
// refused switch changes nothing; the next capture shows its own outcome.
TEST_F(WritingViewsWindowTest, TurningAccessibilityOnAnswersTheFailureInTheWindow) {
    auto manager = makeManager(AuthProvider::ZorvikApp, std::make_shared<AccessibilityOffTextboxes>());
    bool granted = false;
    int asked = 0;
    WritingViews views(*manager, {{}, [&] {
                                      ++asked;
                                      return granted;
                                  }},
                       clock);
    manager->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return views.presenter().window() && views.presenter().window()->isVisible(); }));
    QWidget* window = views.presenter().window();
    auto* turnOn = window->findChild<QPushButton*>("writingOpenSettings");
    auto* error = window->findChild<QLabel*>("writingError");
    auto* notice = window->findChild<QLabel*>("writingNotice");
    ASSERT_TRUE(turnOn->isVisible());
    ASSERT_TRUE(error->isVisible());
    EXPECT_FALSE(notice->isVisible());

    QTest::mouseClick(turnOn, Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(turnOn->isVisible());
    EXPECT_TRUE(error->isVisible());

    granted = true;
    QTest::mouseClick(turnOn, Qt::LeftButton);
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(turnOn->isVisible());
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), WritingViews::kAccessibilityOnNotice);
    EXPECT_TRUE(notice->text().contains("already running may need a restart"));
    EXPECT_EQ(window->findChild<QLabel*>("writingStatus")->text(), "Accessibility is on");
    shoot(window, "window-accessibility-turned-on");

    // The next capture is refused again (a program not restarted): its failure shows again.
    manager->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return turnOn->isVisible(); }));
    EXPECT_TRUE(error->isVisible());
    EXPECT_FALSE(notice->isVisible());
}

}  // namespace
}  // namespace tz::writing::test
