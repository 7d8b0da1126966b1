#include "coach/CoachFixture.h"

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::coach;
using namespace tz::test;

TEST_F(CoachTest, ServerEnginePressesUploadOnlyNewAudioAndUpdateOneLiveNote) {
    coach->beginSession(TranscriptionEngine::Cloud, false);
    ASSERT_TRUE(coach->audioBuffer());
    EXPECT_EQ(coach->state(), CoachState(CoachStates::Idle{}));

    // 10 s into the call: not enough yet, nothing uploaded.
    addAudio(10);
    press();
    EXPECT_EQ(coach->state(), CoachState(CoachStates::Failed{CallCoachManager::kNeedsMoreAudio, std::nullopt}));
    EXPECT_TRUE(uploads.isEmpty());

    // 20 s: the whole call is uploaded, the live note created and the coach prompt sent.
    addAudio(10);
    states.clear();
    press();
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0].header("authorization"), "Bearer tok");
    EXPECT_EQ(states, (QList<CoachState>{CoachStates::Preparing{"Reading the transcript\u2026"},
                                         CoachStates::Preparing{"Transcribing 1 min of audio\u2026"},
                                         CoachStates::Preparing{"Saving live note to Zorvik\u2026"},
                                         CoachStates::Preparing{"Asking Tavi\u2026"}, CoachStates::Active{}}));
    EXPECT_EQ(balance, 90);
    EXPECT_TRUE(uploadFiles().isEmpty()) << "the upload file is removed";
    ASSERT_EQ(pushes().size(), 1u);
    const QJsonObject body = pushes()[0].json();
    const QString externalId = coach->session()->externalId();
    EXPECT_TRUE(externalId.startsWith("tavi-live-"));
    EXPECT_EQ(externalId.size(), 46);
    EXPECT_EQ(body["meeting"].toObject()["externalId"], externalId);
    EXPECT_EQ(body["updateIfExists"], true);
    EXPECT_EQ(body["enableAssistantChat"], true);
    const QString content = body["content"].toString();
    EXPECT_TRUE(content.contains(" \u00b7 mic only \u00b7 recorded by Tavi Zorvik_"));
    EXPECT_TRUE(content.endsWith("_[0:12]_ Welcome.\n\n_[0:30]_ Thanks.\n\n"));
    ASSERT_EQ(assistant->sent.size(), 1);
    EXPECT_EQ(assistant->sent[0], (std::pair{Settings::builtInCoachPrompt(), kNoteThread}));
    EXPECT_EQ(coach->session()->pressCount, 1);
    EXPECT_EQ(coach->session()->transcribedThroughFrame, 320'000);
    EXPECT_TRUE(Settings::coachedExternalIds().contains(externalId));

    // 30 s later: no upload; the held lines are pushed again and the update prompt sent.
    addAudio(30);
    clock.advance(Seconds(30));
    press();
    EXPECT_EQ(uploads.size(), 1);
    EXPECT_EQ(pushes().size(), 2u);
    EXPECT_EQ(pushes()[1].json()["meeting"].toObject()["externalId"], externalId);
    EXPECT_EQ(assistant->sent.back().first, Settings::builtInCoachUpdatePrompt());
    EXPECT_EQ(coach->session()->pressCount, 2);
    EXPECT_EQ(coach->session()->lastNoteUpdateAt, clock.now());

    // 60 s of new audio: only that part goes up; its lines land after the offset.
    addAudio(30);
    transcribeReplies.push_back(HttpReply::json(QJsonObject{
        {"success", true},
        {"segments", QJsonArray{QJsonObject{{"speaker", "A"}, {"start", 3.0}, {"end", 4}, {"text", "  Next topic. "}},
                                QJsonObject{{"speaker", "B"}, {"start", 5.0}, {"end", 6}, {"text", "   "}}}}}));
    press();
    ASSERT_EQ(uploads.size(), 2);
    EXPECT_TRUE(pushes().back().json()["content"].toString().endsWith(
        "_[0:12]_ Welcome.\n\n_[0:23]_ Next topic.\n\n_[0:30]_ Thanks.\n\n"));
    EXPECT_EQ(coach->session()->cachedLines.size(), 3);
    EXPECT_DOUBLE_EQ(coach->session()->cachedLines[1].startSec, 23.0);
    EXPECT_EQ(coach->session()->transcribedThroughFrame, 1'280'000);

    // The stop hands the live note over.
    coach->recordingEnded();
    EXPECT_FALSE(coach->audioBuffer());
    const auto handoff = coach->finalizeHandoff();
    ASSERT_TRUE(handoff);
    EXPECT_EQ(handoff->externalId, externalId);
    EXPECT_EQ(handoff->noteURL, QUrl("https://127.0.0.1/notes/n1"));

    // After the recording a press opens the note's chat; nothing is pushed or sent.
    const auto sent = assistant->sent.size();
    coach->coachPressed();
    EXPECT_FALSE(coach->pressInFlight());
    EXPECT_EQ(assistant->opened.back(), kNoteThread);
    EXPECT_EQ(assistant->sent.size(), sent);
    EXPECT_EQ(pushes().size(), 3u);
}

TEST_F(CoachTest, FailuresAndTheQuickRetryOfAFailedFirstPush) {
    coach->beginSession(TranscriptionEngine::Cloud, true);
    addAudio(16);

    // The transcript arrives but the push fails: the lines are kept.
    pushReplies.push_back(HttpReply::json(QJsonObject{{"error", "Project archived"}}, 400));
    press();
    ASSERT_TRUE(std::holds_alternative<CoachStates::Failed>(coach->state()));
    EXPECT_EQ(coach->session()->pressCount, 0);
    EXPECT_FALSE(coach->session()->note);
    EXPECT_EQ(coach->session()->cachedLines.size(), 2);

    // A retry a few seconds later pushes the held lines instead of asking for more audio.
    addAudio(3);
    press();
    EXPECT_EQ(coach->state(), CoachState(CoachStates::Active{}));
    EXPECT_EQ(uploads.size(), 1);
    EXPECT_EQ(pushes().size(), 2u);
    EXPECT_EQ(coach->session()->pressCount, 1);

    // The service refuses the token: the account is told and the press fails with the service's text.
    pushReplies.push_back(HttpReply::json(QJsonObject{}, 401));
    press();
    EXPECT_EQ(tokenRejections, 1);
    ASSERT_TRUE(std::holds_alternative<CoachStates::Failed>(coach->state()));
    EXPECT_FALSE(std::get<CoachStates::Failed>(coach->state()).message.isEmpty());
    EXPECT_EQ(coach->session()->pressCount, 1) << "a failed push changes nothing";

    // A reply without a transcript: its text or "Transcription failed", with its code.
    addAudio(61);
    transcribeReplies.push_back(
        HttpReply::json(QJsonObject{{"success", false}, {"code", "insufficient_credits"}, {"balance", 0}}));
    press();
    EXPECT_EQ(coach->state(), CoachState(CoachStates::Failed{"Transcription failed", QString("insufficient_credits")}));
    EXPECT_EQ(uploads.size(), 2);
    EXPECT_TRUE(uploadFiles().isEmpty()) << "the upload file is removed after a refused upload";
}

TEST_F(CoachTest, TheCallAudioGoesOnlyToTheServiceOverTls) {
    for (const char* address : {"ws://transcribe.zorvik.example", "wss://elsewhere.example", "ftp://127.0.0.1"}) {
        SCOPED_TRACE(address);
        UserDefaults::shared().setString(SettingsKey::serverURL, QString::fromLatin1(address));
        coach->beginSession(TranscriptionEngine::Cloud, true);
        addAudio(16);
        const int tokens = tokenRequests;
        press();
        ASSERT_TRUE(std::holds_alternative<CoachStates::Failed>(coach->state()));
        EXPECT_EQ(std::get<CoachStates::Failed>(coach->state()).message,
                  "The transcription server address is not a secure Zorvik address. Check the server setting and try "
                  "again.");
        EXPECT_EQ(tokenRequests, tokens) << "no token is asked for";
    }
    EXPECT_TRUE(uploads.isEmpty());
}

TEST_F(CoachTest, APressSpanningANewRecordingLeavesTheNewSessionAlone) {
    coach->beginSession(TranscriptionEngine::Cloud, true);
    addAudio(16);
    pushReplies.push_back([] {
        HttpReply r = HttpReply::json(pushed("n1", "p1"));
        r.delayMs = 600;
        return r;
    }());
    coach->coachPressed();
    ASSERT_TRUE(test::processEventsUntil([this] { return !pushes().empty(); }, std::chrono::seconds(20)));

    // The recording stops and the next one starts while the push is on its way.
    const auto oldBuffer = coach->audioBuffer();
    coach->recordingEnded();
    EXPECT_TRUE(coach->audioBuffer()) << "the running press keeps the buffer";
    coach->beginSession(TranscriptionEngine::Cloud, true);
    const QUuid fresh = coach->session()->sessionId;
    EXPECT_NE(coach->audioBuffer(), oldBuffer);
    ASSERT_TRUE(test::processEventsUntil([this] { return !coach->pressInFlight(); }, std::chrono::seconds(20)));

    EXPECT_EQ(coach->session()->sessionId, fresh);
    EXPECT_FALSE(coach->session()->note);
    EXPECT_EQ(coach->session()->pressCount, 0);
    EXPECT_TRUE(coach->session()->cachedLines.isEmpty());
    EXPECT_EQ(coach->state(), CoachState(CoachStates::Idle{}));
    EXPECT_FALSE(coach->finalizeHandoff());
    EXPECT_TRUE(coach->audioBuffer()) << "the new session's buffer stays";
    ASSERT_EQ(assistant->sent.size(), 1) << "the pushed note still gets its prompt";

    // Discard during a press: idle at once; the buffer goes when the press ends.
    addAudio(16);
    pushReplies.push_back([] {
        HttpReply r = HttpReply::json(pushed("n2", "p1"));
        r.delayMs = 600;
        return r;
    }());
    coach->coachPressed();
    ASSERT_TRUE(test::processEventsUntil([this] { return pushes().size() == 2; }, std::chrono::seconds(20)));
    coach->sessionDiscarded();
    EXPECT_EQ(coach->state(), CoachState(CoachStates::Idle{}));
    EXPECT_TRUE(coach->audioBuffer());
    ASSERT_TRUE(test::processEventsUntil([this] { return !coach->pressInFlight(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(coach->audioBuffer());
    EXPECT_FALSE(coach->session());
    EXPECT_EQ(coach->state(), CoachState(CoachStates::Idle{}));
}

TEST_F(CoachTest, OnDeviceLinesStoredPromptsAndPressRules) {
    // No recording ever: nothing happens.
    coach->coachPressed();
    EXPECT_FALSE(coach->pressInFlight());
    EXPECT_TRUE(states.isEmpty());

    UserDefaults::shared().setString(SettingsKey::coachPrompt, "\n\n  Coach me briefly.  \n");
    UserDefaults::shared().setString(SettingsKey::coachUpdatePrompt, "What changed?");
    coach->beginSession(TranscriptionEngine::Local, true);
    press();
    EXPECT_EQ(coach->state(), CoachState(CoachStates::Failed{CallCoachManager::kNeedsMoreAudio, std::nullopt}));

    localLines = {{4, "Hello."}, {9, "Agenda first."}};
    coach->coachPressed();
    coach->coachPressed();  // a second press while one runs is dropped
    ASSERT_TRUE(test::processEventsUntil([this] { return !coach->pressInFlight(); }));
    EXPECT_EQ(pushes().size(), 1u);
    EXPECT_TRUE(pushes()[0].json()["content"].toString().endsWith("_[0:04]_ Hello.\n\n_[0:09]_ Agenda first.\n\n"));
    EXPECT_TRUE(uploads.isEmpty());
    ASSERT_EQ(assistant->sent.size(), 1);
    EXPECT_EQ(assistant->sent[0].first, "Coach me briefly.");
    press();
    EXPECT_EQ(assistant->sent.back().first, "What changed?");

    // Without an available assistant the note still opens; the notice shows instead of a send.
    assistant->available = false;
    press();
    EXPECT_EQ(assistant->sent.size(), 2);
    EXPECT_EQ(assistant->notices, 1);
    EXPECT_EQ(assistant->opened.size(), 3);
    EXPECT_EQ(coach->state(), CoachState(CoachStates::Active{}));

    // Once the assistant's side is gone nothing opens, and the press still ends active.
    assistant.reset();
    press();
    EXPECT_EQ(coach->state(), CoachState(CoachStates::Active{}));
    EXPECT_EQ(pushes().size(), 4u);
}

TEST_F(CoachTest, ATeamAccountGetsTheSignInNotice) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "X display");
    user->provider = AuthProvider::ZorvikTeam;
    coach->beginSession(TranscriptionEngine::Cloud, true);
    coach->coachPressed();
    EXPECT_FALSE(coach->pressInFlight());
    ASSERT_TRUE(coach->accountNotice().isShown());
    coach->coachPressed();  // already up: nothing more
    EXPECT_TRUE(coach->accountNotice().isShown());
    clock.advance(Seconds(46));
    EXPECT_TRUE(test::processEventsUntil([this] { return !coach->accountNotice().isShown(); }))
        << "it closes by itself";
    EXPECT_EQ(signInPages, 0);
    EXPECT_TRUE(pushes().empty());
}
