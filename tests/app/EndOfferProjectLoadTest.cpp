// The end offer's project menu while the account's project list is still
// loading: the offer closes (by its button or by its withdrawal) and takes its
// note options with it, then the held request ends. The late answer must touch
// nothing of the closed offer (the sanitizer build reports any such access).
#include "account/AuthTestFixture.h"
#include "account/ZorvikNotesClient.h"

#include "app/AppState.h"
#include "meetings/MeetingOffers.h"
#include "meetings/MeetingPromptPanel.h"
#include "meetings/MeetingPromptView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

using namespace tz;
using namespace tz::test;
using tz::app::AppState;

namespace {

class EndOfferProjectLoadTest : public AuthTest {
protected:
    void SetUp() override {
        AuthTest::SetUp();
        if (IsSkipped()) return;
        // The project request's time limit runs on the test's clock.
        ZorvikNotesClient::setClockForTesting(&clock);
    }
    void TearDown() override {
        ZorvikNotesClient::setClockForTesting(nullptr);
        AuthTest::TearDown();
    }
};

TEST_F(EndOfferProjectLoadTest, ClosingTheOfferWhileItsProjectsLoadLeavesTheLateAnswerToTheState) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "An X server");
    signInApp("a@x.example", "app-token");

    enum class Closing { KeepRecordingButton, Withdrawal };
    for (const Closing closing : {Closing::KeepRecordingButton, Closing::Withdrawal}) {
        SCOPED_TRACE(closing == Closing::KeepRecordingButton ? "keep recording button" : "withdrawal");
        // The project service takes the request and holds it open without an answer.
        auto projects = std::make_unique<LoopbackHttpServer>();
        projects->route("POST", "/menubarProjects", [](const HttpRequest&) {
            HttpReply held;
            held.neverAnswer = true;
            return held;
        });
        env.deployment().functionsHost = QStringLiteral("127.0.0.1:%1").arg(projects->port());
        env.apply();

        AppState::Services services;
        services.auth = auth.get();
        AppState state(std::move(services));
        ASSERT_TRUE(processEventsUntil([&] { return state.autoSyncNotes(); })) << "the account reaches the state";
        state.setRecording(app::RecordingState::recording(QDateTime::currentDateTimeUtc(), false));

        state.meetingOffers().showMeetingEndPrompt(meetings::MeetingEndDetector::EndReason::Silence);
        auto& prompt = state.meetingPrompt();
        ASSERT_TRUE(prompt.isShown());
        ASSERT_NE(prompt.view()->projectMenuButton(), nullptr) << "an app-edition account gets the note options";
        ASSERT_TRUE(processEventsUntil([&] { return !projects->requestsTo("/menubarProjects").empty(); }))
            << "the menu asks for its list";

        QPointer<QWidget> card = prompt.panel();
        if (closing == Closing::KeepRecordingButton)
            prompt.view()->dismissButton()->click();
        else
            state.meetingOffers().withdrawEndPrompt();
        EXPECT_FALSE(prompt.isShown());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(card.isNull()) << "the card and its note options are gone";

        // Then the service goes away: the held request fails, so do its
        // retries on the test's clock, and the load ends after its offer.
        int listChanges = 0;
        QObject::connect(&state, &AppState::zorvikProjectsChanged, [&] { ++listChanges; });
        projects.reset();
        ASSERT_TRUE(processEventsUntil([&] {
            clock.advance(Seconds(1));
            return listChanges > 0;
        })) << "the load ended";
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(state.zorvikProjects().isEmpty());
        EXPECT_FALSE(prompt.isShown());

        state.setRecording(app::RecordingState::idle());
    }
}

}  // namespace
