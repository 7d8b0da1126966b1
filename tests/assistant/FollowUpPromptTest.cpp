/*
 * Checks what follows a note push: whether a prompt is posted to the assistant, what that request
 * holds, and which follow-up state the job ends in. Replies are put on the local server first,
 * then the note is pushed through `jobs`. The tests read the finished job, the requests the server
 * recorded and the previews the callback collected. One push can cause two requests, so the reply
 * for the message path must be ready before the push starts. Settings changed in a test hold for
 * its later pushes too.
 */
#include "assistant/AssistantMessageClient.h"

#include "transcription/JobsFixture.h"

namespace tz::test {
namespace {

// The follow-up prompt after a push, posted through the assistant's message client.
class FollowUpTest : public JobsFixture {
protected:
    void SetUp() override {
        JobsFixture::SetUp();
        // The client holds a plain pointer to the fixture's clock, so TearDown has to set it back
        // to null before the fixture is destroyed.
        AssistantMessageClient::setClockForTesting(&clock);
        UserDefaults::shared().setBool(SettingsKey::autoSyncNotesToZorvik, false);
        QDir().mkpath(notes());
        notePath = notes() + "/Meeting 2026-01-05 09.00.md";
        writeFile(notePath, "# Meeting Notes\n\nHello\n");
    }
    void TearDown() override {
        JobsFixture::TearDown();
        AssistantMessageClient::setClockForTesting(nullptr);
    }
    // Replaces two entries of the base's set: the client's real sender, so the prompt travels as
    // an HTTP request, and a callback that stores the previews. The callback captures the fixture
    // and must not run after it is gone.
    TranscriptionJobs::Services services() override {
        auto s = JobsFixture::services();
        s.sendFollowUp = AssistantMessageClient::followUpSender();
        s.onFollowUpPosted = [this](const FollowUpPreview& p) { previews.push_back(p); };
        return s;
    }

    // Pushes the note with this reply and waits for the push and its follow-up.
    TranscriptionJob push(const QJsonObject& reply) {
        server.enqueue("POST", "/menubarPushNote", HttpReply::json(reply));
        const auto job = jobs->ensurePushJob(notePath);
        jobs->pushMeetingToZorvik(job->id, QString("p1"));
        // Only the id is carried over from before the push; the follow-up state is read from the
        // job that finished() returns.
        return finished(job->id);
    }

    QString notePath;
    std::vector<FollowUpPreview> previews;
    const QString messagePath = "/menubarAssistantMessage";
};

TEST_F(FollowUpTest, APushedNoteGetsThePromptAsAComment) {
    make();
    server.enqueue("POST", messagePath,
                   HttpReply::json(QJsonObject{{"success", true}, {"projectId", "p1"}, {"projectName", "Team"},
                                               {"assistantName", "Tavi"}, {"commentId", "c42"}}));
    const TranscriptionJob job = push(pushed("n1", "p1"));
    EXPECT_EQ(job.followUpState, FollowUpProgress(FollowUpState::Sent{"Tavi"}));

    // The push asked for the assistant chat; the prompt went to the note's thread.
    EXPECT_EQ(server.requestsTo("/menubarPushNote").back().json()["enableAssistantChat"], true);
    const auto posts = server.requestsTo(messagePath);
    ASSERT_EQ(posts.size(), 1u);
    const QJsonObject body = posts[0].json();
    EXPECT_EQ(body["token"], "tok-u1");
    // Built from the note id, n1 here, so a second post for the same note carries the same request
    // id.
    EXPECT_EQ(body["requestId"], "followup-n1");
    EXPECT_EQ(body["comment"].toString(), Settings::builtInFollowUpPrompt().trimmed());
    EXPECT_EQ(body["target"], (QJsonObject{{"projectId", "p1"}, {"objectId", "n1"}, {"objectType", "notes"}}));
    EXPECT_EQ(body["client"]["app"], "tavi-macos");
    EXPECT_EQ(body["client"]["version"], applicationVersion());
    EXPECT_FALSE(body.contains("image"));

    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0].commentId, "c42");
    EXPECT_EQ(previews[0].text, Settings::builtInFollowUpPrompt().trimmed());
    // The object name is the note's file name without ".md".
    EXPECT_EQ(previews[0].objectName, "Meeting 2026-01-05 09.00");
    EXPECT_EQ(previews[0].projectName, "Team");
    // Exact equality works because the time comes from the test clock set in SetUp, not from the
    // system.
    EXPECT_EQ(previews[0].createdAtMs, clock.now().toMSecsSinceEpoch());
}

TEST_F(FollowUpTest, OnlyANewOrChangedNoteGetsThePrompt) {
    // A standing route can answer repeated posts, so an unwanted prompt shows up in the counts
    // below. Its reply names no assistant, which is why the state further down is Sent with an
    // empty name.
    server.route("POST", messagePath, [](const HttpRequest&) {
        return HttpReply::json(QJsonObject{{"success", true}, {"projectId", "p1"}, {"commentId", "c1"}});
    });
    make();
    QJsonObject duplicate = pushed();
    duplicate["deduplicated"] = true;
    // "deduplicated" alone means the service already had this note unchanged, so no prompt is
    // sent. With "updated" set as well, the same reply counts as a change and leads to the one
    // post counted below.
    EXPECT_EQ(push(duplicate).followUpState, FollowUpProgress(FollowUpState::Idle{}));
    duplicate["updated"] = true;
    EXPECT_EQ(push(duplicate).followUpState, FollowUpProgress(FollowUpState::Sent{""}));
    EXPECT_EQ(server.requestsTo(messagePath).size(), 1u);

    // A move carries no prompt and asks for no assistant chat.
    const auto id = jobs->pushJob(notePath)->id;
    server.enqueue("POST", "/menubarPushNote", HttpReply::json(pushed("n1", "p2")));
    // The move uses the same endpoint as a push, so only the missing field in the request and the
    // unchanged count of one tell them apart.
    jobs->moveNoteToProject(id, "p2");
    finished(id);
    EXPECT_FALSE(server.requestsTo("/menubarPushNote").back().json().contains("enableAssistantChat"));
    EXPECT_EQ(server.requestsTo(messagePath).size(), 1u);

    // A prompt of blanks sends nothing; switched off, none is sent either.
    UserDefaults::shared().setString(SettingsKey::followUpPrompt, "  \n ");
    jobs->retryFollowUpPrompt(id);
    EXPECT_EQ(server.requestsTo(messagePath).size(), 1u);
    // The blank prompt has to go first; otherwise it alone could stop the next prompt and the
    // switch would go untested.
    UserDefaults::shared().remove(SettingsKey::followUpPrompt);
    UserDefaults::shared().setBool(SettingsKey::followUpPromptEnabled, false);
    push(pushed());
    EXPECT_FALSE(server.requestsTo("/menubarPushNote").back().json().contains("enableAssistantChat"));
    EXPECT_EQ(server.requestsTo(messagePath).size(), 1u);
}

TEST_F(FollowUpTest, FailuresAndRetry) {
    make();
    // "success" is not enough: without a commentId the follow-up counts as failed. The missing
    // assistant name is not the cause, as the test above accepts a reply without one.
    server.enqueue("POST", messagePath, HttpReply::json(QJsonObject{{"success", true}, {"projectId", "p1"}}));
    TranscriptionJob job = push(pushed("n1", "p1"));
    EXPECT_EQ(job.followUpState, FollowUpProgress(FollowUpState::Failed{"Sending to Zorvik failed."}));
    // The attention is asked for an entry of the recent notes, so the list is refreshed first to
    // hold the pushed note.
    jobs->refreshRecentNotes();
    EXPECT_EQ(jobs->recentNoteAttention(jobs->recentNotes().front()),
              RecentNoteAttention(Attention::RetryFollowUp{"Sending to Zorvik failed."}));

    // The retry posts the same request id; the service answers "not found".
    server.enqueue("POST", messagePath, HttpReply::json(QJsonObject{{"error", "No assistant"}}, 404));
    jobs->retryFollowUpPrompt(job.id);
    job = finished(job.id);
    // The text is chosen for the 404; the service's own "No assistant" is not passed on.
    EXPECT_EQ(job.followUpState, FollowUpProgress(FollowUpState::Failed{"Set a default project and assistant in Zorvik first."}));
    EXPECT_EQ(server.requestsTo(messagePath).back().json()["requestId"], "followup-n1");

    // 401 signs the account out.
    server.enqueue("POST", messagePath, HttpReply::json(QJsonObject{}, 401));
    jobs->retryFollowUpPrompt(job.id);
    job = finished(job.id);
    EXPECT_EQ(job.followUpState,
              FollowUpProgress(FollowUpState::Failed{"Your Zorvik session has expired \u2014 sign in again to ask Tavi."}));
    // Exactly one: the 404 before it did not count as a rejected token.
    EXPECT_EQ(tokenRejections, 1);
    EXPECT_FALSE(user);

    // Only a pushed job can retry.
    user = AuthUser{"u1", "a@x.example", "Ann", AuthProvider::ZorvikApp};
    // The 403 leaves the job without a successful push, although an earlier push of it had
    // succeeded.
    server.enqueue("POST", "/menubarPushNote", HttpReply::json(QJsonObject{}, 403));
    jobs->pushMeetingToZorvik(job.id, QString("p1"));
    job = finished(job.id);
    // Counted after the refused push, so the comparison covers the retry alone.
    const auto posts = server.requestsTo(messagePath).size();
    jobs->retryFollowUpPrompt(job.id);
    EXPECT_EQ(server.requestsTo(messagePath).size(), posts);
}

}  // namespace
}  // namespace tz::test
