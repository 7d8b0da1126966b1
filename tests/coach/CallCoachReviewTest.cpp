/*
 * Exercises the call coach through CoachTest's loopback services: prompt texts, the fields of a
 * pushed note, refused transcriptions, a recording change during an upload, opening the chat and
 * the sign-in notice. Most tests begin a session, supply audio or local lines, press, and then
 * inspect the recorded requests and the session. Replies queued before a press shape its outcome.
 * Two plain tests need no coach and check the prompts and the time format directly.
 */
#include "coach/CoachFixture.h"

#include "meetings/MeetingPromptView.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QWidget>

using namespace tz;
using namespace tz::coach;
using namespace tz::test;

namespace {
// Adds nothing to CoachTest; it only gives these tests a suite name of their own.
class CoachReviewTest : public CoachTest {};

// Takes the reply by value, so the delay is set on a copy and the result can go straight into a
// reply queue.
HttpReply delayed(HttpReply reply, int ms) {
    reply.delayMs = ms;
    return reply;
}
}  // namespace

TEST(CoachPromptsTest, BuiltInPromptsAreTheExactTexts) {
    // The dash is spelled as its three UTF-8 bytes and the comparison is made on toUtf8(), so the
    // check doesn't depend on the source file's encoding. A change to the built-in wording must be
    // repeated here exactly.
    const QByteArray coachPrompt =
        "I'm live in this meeting right now \xE2\x80\x94 this note contains the transcript so far. Be my call coach: (1) "
        "one-line read on where the conversation stands, (2) 3 smart questions I should ask next, (3) short "
        "research-grounded answers to open questions or claims from the call \xE2\x80\x94 use web research where it "
        "helps. Be skimmable; I'm reading this mid-call.";
    const QByteArray updatePrompt =
        "The transcript in this note was just updated with the latest part of the call. Refresh your coaching: what "
        "changed, what should I ask next, anything worth fact-checking?";
    EXPECT_EQ(Settings::builtInCoachPrompt().toUtf8(), coachPrompt);
    EXPECT_EQ(Settings::builtInCoachUpdatePrompt().toUtf8(), updatePrompt);
}

// The push carries the note's title, the project last chosen for sync and the
// privacy setting; a first push that failed leaves the next press a first press.
TEST_F(CoachReviewTest, ThePushCarriesTheLiveNoteAndAFailedFirstPushKeepsTheCoachPrompt) {
    // The title and the content contain formatted times, so the locale is fixed here and put back
    // to the system's at the end.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Differs from the "p1" in the fixture's default push reply, so the projectId found in the
    // body can only come from this setting.
    UserDefaults::shared().setString(SettingsKey::lastSelectedProjectId, "p7");
    UserDefaults::shared().setBool(SettingsKey::makeSyncedNotesPrivate, true);
    coach->beginSession(TranscriptionEngine::Cloud, true);
    addAudio(16);
    // Only one failure is queued. The second press finds the queue empty and gets the fixture's
    // default success.
    pushReplies.push_back(HttpReply::json(QJsonObject{{"error", "Project archived"}}, 400));
    press();
    ASSERT_EQ(uploads.size(), 1);
    EXPECT_EQ(uploads[0].header("x-auth-provider"), "zorvik-app");
    // 16 s at the fixture's 16000 samples per second is 256000 samples, reported as whole seconds.
    EXPECT_EQ(uploads[0].header("x-duration-sec"), "16");
    EXPECT_TRUE(assistant->sent.isEmpty());
    ASSERT_EQ(pushes().size(), 1u);
    const QJsonObject body = pushes()[0].json();
    const QString title = LiveNoteDocument::liveTitle(coach->session()->startedAt);
    EXPECT_TRUE(title.startsWith(QStringLiteral("Meeting in progress \u2014 ")));
    EXPECT_EQ(body["title"], title);
    // Comparing whole objects also fails on an extra field inside "meeting", which single lookups
    // would miss.
    EXPECT_EQ(body["meeting"].toObject(), (QJsonObject{{"externalId", coach->session()->externalId()}, {"title", title}}));
    EXPECT_EQ(body["projectId"], "p7");
    EXPECT_EQ(body["isPrivate"], true);
    EXPECT_EQ(body["attachments"], QJsonArray());
    EXPECT_FALSE(body.contains("projectName"));
    EXPECT_FALSE(body.contains("move"));
    EXPECT_TRUE(body["content"].toString().startsWith("# " + title + "\n_Live transcript \u00b7 updated "));

    press();
    // The refused push sent no prompt and did not count as a press, so this second press still
    // sends the first-press prompt and brings pressCount to 1.
    ASSERT_EQ(assistant->sent.size(), 1);
    EXPECT_EQ(assistant->sent[0].first, Settings::builtInCoachPrompt());
    EXPECT_EQ(coach->session()->pressCount, 1);
    QLocale::setDefault(QLocale::system());
}

TEST_F(CoachReviewTest, ATranscriptionRefusalKeepsTheServersTextAndCode) {
    coach->beginSession(TranscriptionEngine::Cloud, true);
    addAudio(16);
    // The reply has its own error text, and the failed state must show that rather than the
    // general "Transcription failed" used when none is given.
    transcribeReplies.push_back(HttpReply::json(
        QJsonObject{{"success", false}, {"error", "You are out of credits."}, {"code", "insufficient_credits"}}, 402));
    press();
    EXPECT_EQ(coach->state(),
              CoachState(CoachStates::Failed{"You are out of credits.", QString("insufficient_credits")}));
    EXPECT_TRUE(pushes().empty());
    EXPECT_EQ(coach->session()->transcribedThroughFrame, 0) << "the same audio goes up again on the next press";
    EXPECT_TRUE(uploadFiles().isEmpty());
}

// An upload still on its way when the recording changes writes neither its
// lines nor its progress into the new recording's session.
TEST_F(CoachReviewTest, AnUploadSpanningANewRecordingLeavesTheNewSessionAlone) {
    coach->beginSession(TranscriptionEngine::Cloud, true);
    addAudio(16);
    // The 600 ms delay holds the press open after the request has arrived, leaving time to swap
    // the recording in between.
    transcribeReplies.push_back(delayed(HttpReply::json(transcript()), 600));
    coach->coachPressed();
    // The route records the request before its reply goes out, so a non-empty list means the
    // upload is under way but unanswered.
    ASSERT_TRUE(processEventsUntil([this] { return !uploads.isEmpty(); }, std::chrono::seconds(20)));
    coach->recordingEnded();
    coach->beginSession(TranscriptionEngine::Cloud, true);
    // The old press still counts as in flight after the new session begins; the checks below are
    // meaningful only once it has ended.
    ASSERT_TRUE(processEventsUntil([this] { return !coach->pressInFlight(); }, std::chrono::seconds(20)));

    EXPECT_EQ(coach->session()->transcribedThroughFrame, 0);
    EXPECT_TRUE(coach->session()->cachedLines.isEmpty());
    EXPECT_EQ(coach->state(), CoachState(CoachStates::Idle{}));
    EXPECT_TRUE(pushes().empty()) << "the old session's lines are not pushed";
    EXPECT_TRUE(assistant->sent.isEmpty());
    EXPECT_TRUE(coach->audioBuffer()) << "the new session keeps its buffer";
}

TEST_F(CoachReviewTest, OpenChatOpensTheLiveNoteOnlyOnceThereIsOne) {
    QWidget window;
    // Tried with no session, then with a session that has no note yet; both must open nothing.
    coach->openChatIfAvailable(&window);
    coach->beginSession(TranscriptionEngine::Local, true);
    coach->openChatIfAvailable(&window);
    EXPECT_TRUE(assistant->opened.isEmpty());

    localLines = {{2, "Hello."}};
    press();
    // The press itself opens the note once, so the explicit call below makes the second opening.
    ASSERT_EQ(assistant->opened.size(), 1);
    coach->openChatIfAvailable(&window);
    ASSERT_EQ(assistant->opened.size(), 2);
    EXPECT_EQ(assistant->opened[1], kNoteThread);
    EXPECT_EQ(assistant->windows[1], &window);
    EXPECT_EQ(assistant->sent.size(), 1) << "opening the chat sends nothing";
    EXPECT_EQ(pushes().size(), 1u);

    coach->sessionDiscarded();
    coach->openChatIfAvailable(&window);
    EXPECT_EQ(assistant->opened.size(), 2);
}

TEST_F(CoachReviewTest, TheSignInNoticeOpensTheAppSignInPage) {
    TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "X display");
    // The fixture's currentUser callback reads this member at each call, so clearing it after
    // SetUp is enough to make the coach see no account.
    user.reset();
    coach->beginSession(TranscriptionEngine::Cloud, true);
    coach->coachPressed();
    ASSERT_TRUE(coach->accountNotice().isShown());
    EXPECT_FALSE(coach->pressInFlight());
    coach->accountNotice().view()->actionButton()->click();
    ASSERT_TRUE(processEventsUntil([this] { return signInPages == 1; }));
    EXPECT_FALSE(coach->accountNotice().isShown());
}

TEST(LiveNoteReviewTest, TimesKeepTheLocalesDayPeriodMarker) {
    // 14:04 must come out as 2:04 plus the locale's own marker, in Spanish as well as in English.
    // The blank before the 2 in the expected text rules out "02:04" in the title.
    const QDateTime at(QDate(2026, 3, 5), QTime(14, 4), Qt::LocalTime);
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Spanish, QLocale::Spain)}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        EXPECT_TRUE(LiveNoteDocument::liveTitle(at).endsWith(QStringLiteral(" 2:04 ") + locale.pmText()));
        EXPECT_TRUE(LiveNoteDocument::liveMarkdown("T", {}, true, at)
                        .contains(QStringLiteral("updated 2:04 ") + locale.pmText() + QStringLiteral(" \u00b7 recorded")));
    }
    QLocale::setDefault(QLocale::system());
}
