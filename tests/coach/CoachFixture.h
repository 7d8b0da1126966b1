/*
 * Builds a CallCoachManager whose services are lambdas over the fixture's own members, so a test
 * steers the coach by changing those members and reads back what it did. Two loopback routes
 * answer note pushes and transcriptions, from queued replies first and a default success
 * otherwise. Tests begin a session, add audio or local lines, press, and then look at the uploads,
 * pushes, states and the fake assistant's lists.
 */
#pragma once

#include "coach/CallCoachManager.h"

#include "audio/CoachAudioBuffer.h"
#include "meetings/MeetingPromptPanel.h"
#include "support/Services.h"
#include "transcription/JobsFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>

#include <deque>
#include <memory>

// The call coach against the loopback transcription and notes services, with
// the assistant's side recorded by a fake.
namespace tz::test {

// The assistant's side as the coach sees it: what was opened and sent.
class FakeAssistant final : public tz::coach::CoachAssistant {
public:
    void openConversation(const AssistantConversationTarget& target, QWidget* returnTo) override {
        opened << target;
        windows << returnTo;
    }
    bool isAvailable() const override { return available; }
    void showAccountNotice() override { ++notices; }
    void send(const QString& comment, const AssistantConversationTarget& target) override {
        sent << std::pair{comment, target};
    }
    QList<AssistantConversationTarget> opened;
    QList<QWidget*> windows;  // the window handed over with each opening
    QList<std::pair<QString, AssistantConversationTarget>> sent;
    bool available = true;
    int notices = 0;
};

// Matches the default push reply, which names note "n1" in project "p1"; the two must change
// together.
const AssistantConversationTarget kNoteThread{"p1", "n1", "notes"};

class CoachTest : public test::JobsFixture {
protected:
    void SetUp() override {
        // The base goes first because the routes below are added to its server.
        JobsFixture::SetUp();
        server.route("POST", "/menubarPushNote", [this](const HttpRequest&) {
            // Queued replies are used up one per request, in order, so a single queued failure is
            // followed by success.
            return pushReplies.empty() ? HttpReply::json(pushed("n1", "p1")) : next(pushReplies);
        });
        server.route("POST", "/transcribe", [this](const HttpRequest& request) {
            uploads << request;
            return transcribeReplies.empty() ? HttpReply::json(transcript()) : next(transcribeReplies);
        });
        tz::coach::CallCoachManager::Services s;
        s.clock = &clock;
        // Captures the fixture and not a copy of the user, so a test can change the account
        // between presses.
        s.currentUser = [this] { return user; };
        s.validIdToken = [this]() -> QCoro::Task<QString> {
            ++tokenRequests;
            co_return QStringLiteral("tok");
        };
        s.tokenRejected = [this] { ++tokenRejections; };
        s.setCreditBalance = [this](qint64 b) { balance = b; };
        s.openSignInPage = [this] { ++signInPages; };
        // A copy: QCoro moves from an lvalue that is co_returned.
        s.acquireLocalSnapshot = [this]() -> QCoro::Task<QList<tz::coach::CoachLine>> {
            co_return QList<tz::coach::CoachLine>(localLines);
        };
        coach = std::make_unique<tz::coach::CallCoachManager>(std::move(s));
        coach->setAssistant(assistant);
        // Reads the state when the signal fires, so the list keeps passing states such as the
        // Preparing steps.
        QObject::connect(coach.get(), &tz::coach::CallCoachManager::stateChanged, [this] { states << coach->state(); });
    }
    void TearDown() override {
        // The coach goes before the base is torn down, since its services point to the fixture's
        // clock and members.
        coach.reset();
        JobsFixture::TearDown();
    }
    // Needs a non-empty queue; both routes check that before calling.
    static HttpReply next(std::deque<HttpReply>& replies) {
        HttpReply r = replies.front();
        replies.pop_front();
        return r;
    }
    // Needs a begun session, since the buffer is null without one. 20 s appends 320000 samples,
    // the frame count a session then reports as transcribed.
    void addAudio(int seconds) { coach->audioBuffer()->append(std::vector<float>(seconds * 16000, 0.1f)); }
    // Presses and waits until the press has ended.
    void press() {
        coach->coachPressed();
        // A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(test::processEventsUntil([this] { return !coach->pressInFlight(); }, std::chrono::seconds(20)));
    }
    std::vector<HttpRequest> pushes() const { return server.requestsTo("/menubarPushNote"); }
    // Lists upload files still on disk, so tests can check that a press removed its own.
    static QStringList uploadFiles() {
        return QDir(TempRoot::path()).entryList({"coach-upload-*"}, QDir::Files);
    }

    std::unique_ptr<tz::coach::CallCoachManager> coach;
    std::shared_ptr<FakeAssistant> assistant = std::make_shared<FakeAssistant>();
    std::deque<HttpReply> pushReplies, transcribeReplies;
    QList<HttpRequest> uploads;
    QList<tz::coach::CoachState> states;
    QList<tz::coach::CoachLine> localLines;
    int tokenRejections = 0;
    int signInPages = 0;
};
}  // namespace tz::test
