/*
 * Takes TranscriptionJobs through whole runs, from a recording to a saved note and its push, or to
 * a failure card with the audio rescued. The tests set up server replies, call make(), start a job
 * or a push, and let finished() wait for it. They then compare the job's state with the files on
 * disk, the requests the server recorded and the stored settings. The signed-in user, the server
 * address and the joined calendar meeting are shared with the running jobs, so changing them
 * between steps, or while a job runs, is how a test selects a case. Retry pauses follow the manual
 * clock.
 */
#include "JobsFixture.h"
#include "MarkdownTree.h"
#include "UnwritableFolder.h"

#include "transcription/JobFolderRecord.h"

#include <QJsonDocument>

namespace tz::test {
namespace {

class JobsTest : public JobsFixture {
protected:
    void SetUp() override {
        JobsFixture::SetUp();
        // The follow-up prompt has tests of its own with the assistant's client.
        UserDefaults::shared().setBool(SettingsKey::followUpPromptEnabled, false);
    }
};

TEST_F(JobsTest, ARecordingBecomesANoteThatIsPushedWithItsScreenshots) {
    server.route("POST", "/transcribe", [](const HttpRequest&) { return HttpReply::json(transcript()); });
    server.route("POST", "/menubarPushNote", [](const HttpRequest&) { return HttpReply::json(pushed()); });
    make();
    const QUuid id = startRecordingJob(2);
    // Checked before finished() waits for the result: a job is listed as transcribing from the
    // moment it starts.
    ASSERT_EQ(jobs->jobs().size(), 1);
    EXPECT_TRUE(jobs->jobs().front().isTranscribing());
    EXPECT_EQ(jobs->activeNoteJobs().size(), 1);

    const TranscriptionJob job = finished(id);
    // The streamed message is evaluated only when the assertion fails, so std::get does not throw
    // for a saved job.
    ASSERT_TRUE(job.isSaved()) << std::get<JobState::Failed>(job.state).message.toStdString();
    const QString notePath = std::get<JobState::Saved>(job.state).notePath;
    EXPECT_EQ(QFileInfo(notePath).fileName(), "Meeting " + MeetingNoteWriter::fileStamp(meetingStart) + ".md");

    // The upload carried the account and the duration.
    const auto uploads = server.requestsTo("/transcribe");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].header("authorization"), "Bearer tok-u1");
    EXPECT_EQ(uploads[0].header("x-auth-provider"), "zorvik-app");
    // The same 95 seconds go into the expected note below. The balance of 90 comes from the
    // transcription reply.
    EXPECT_EQ(uploads[0].header("x-duration-sec"), "95");
    EXPECT_EQ(balance, 90);

    // The note is the writer's layout, screenshots before the segments they precede.
    const QString stamp = MeetingNoteWriter::fileStamp(meetingStart);
    // The screenshots were taken at 10 and 20 seconds and the segments start at 12 and 30, so the
    // order in the note is screenshot 1, Ann, screenshot 2, Bob.
    const QByteArray expected = MeetingNoteWriter::noteText(
        {{"Ann", 12, 14, "Welcome."}, {"Bob", 30, 31, "Thanks."}}, 95, "en", 2, meetingStart,
        {{10, "Meeting " + stamp + " screenshot 1.jpg"}, {20, "Meeting " + stamp + " screenshot 2.jpg"}});
    EXPECT_EQ(readFile(notePath), expected);
    const QStringList outline = markdownOutline(readFile(notePath));
    EXPECT_EQ(outline.filter("image:"), (QStringList{"image:Meeting " + stamp + " screenshot 1.jpg",
                                                      "image:Meeting " + stamp + " screenshot 2.jpg"}));
    // indexOf gives -1 for an entry that is missing. The filter check above has already shown both
    // images to be there, and a missing speaker would make this comparison or the next one false.
    EXPECT_EQ(outline.indexOf("image:Meeting " + stamp + " screenshot 2.jpg") < outline.indexOf("text:Bob"), true);
    EXPECT_EQ(outline.indexOf("text:Ann") > outline.indexOf("image:Meeting " + stamp + " screenshot 1.jpg"), true);

    // The work folder is gone once the note is saved.
    EXPECT_FALSE(QFileInfo::exists(lastWorkFolder));

    // Pushed at once (note sync is on by default for the app edition).
    ASSERT_TRUE(job.pushable);
    EXPECT_EQ(job.pushable->title, "Meeting " + stamp);
    ASSERT_TRUE(std::holds_alternative<PushState::Pushed>(job.pushState));
    const auto pushes = server.requestsTo("/menubarPushNote");
    ASSERT_EQ(pushes.size(), 1u);
    const QJsonObject body = pushes[0].json();
    EXPECT_EQ(body["token"], "tok-u1");
    EXPECT_EQ(body["title"], "Meeting " + stamp);
    // The pushed text must equal the saved file byte for byte, so the service and the notes folder
    // hold the same note.
    EXPECT_EQ(body["content"].toString().toUtf8(), expected);
    EXPECT_EQ(body["attachments"].toArray().size(), 2);
    EXPECT_EQ(body["attachments"][0]["fileName"], "Meeting " + stamp + " screenshot 1.jpg");
    EXPECT_EQ(body["attachments"][0]["dataBase64"], QString::fromLatin1(QByteArray("jpeg1").toBase64()));
    // The id is derived from the note's file name, so pushing the same file later names the same
    // meeting.
    EXPECT_EQ(body["meeting"]["externalId"], Settings::meetingExternalId(QFileInfo(notePath).fileName()));
    EXPECT_TRUE(body["meeting"]["externalId"].toString().startsWith("tavi-"));
    EXPECT_EQ(body["isPrivate"], false);
    // These keys must be absent, not merely false or null. The first two appear with a coach
    // hand-off and the third when a project is chosen, as later tests show.
    EXPECT_FALSE(body.contains("enableAssistantChat"));
    EXPECT_FALSE(body.contains("updateIfExists"));
    EXPECT_FALSE(body.contains("projectId"));

    // The link is kept and the recent note needs nothing more.
    ASSERT_EQ(jobs->recentNotes().size(), 1);
    EXPECT_EQ(jobs->recentNotes().front().zorvikURL, QUrl("https://127.0.0.1/notes/n1"));
    EXPECT_FALSE(jobs->recentNoteAttention(jobs->recentNotes().front()));
    EXPECT_TRUE(jobs->activeNoteJobs().isEmpty());
}

// A transcription reply cannot make the push send another meeting's screenshot: a
// language code that is not a plain code stays out of the note.
TEST_F(JobsTest, AForgedLanguageCodeAddsNoImageToTheNoteOrThePush) {
    // The other meeting's picture has to exist in the notes folder. Were it missing, its absence
    // from the push would prove nothing.
    QDir().mkpath(notes());
    const QString other = "Meeting 2025-12-01 10.00 screenshot 1.jpg";
    writeFile(notes() + "/" + other, "another meeting's screen");
    QJsonObject reply = transcript();
    // Placed unchanged in the note's italic line, this value would close the italics, start a new
    // paragraph with an image link to the other picture, and open italics again for the rest of
    // the line.
    reply["languageCode"] = "en_\n\n![x](<" + other + ">)\n\n_";
    server.route("POST", "/transcribe", [reply](const HttpRequest&) { return HttpReply::json(reply); });
    server.route("POST", "/menubarPushNote", [](const HttpRequest&) { return HttpReply::json(pushed()); });
    make();
    const TranscriptionJob job = finished(startRecordingJob(1));
    ASSERT_TRUE(std::holds_alternative<PushState::Pushed>(job.pushState));
    const QString note = QString::fromUtf8(readFile(std::get<JobState::Saved>(job.state).notePath));
    EXPECT_FALSE(note.contains(other));
    // The line holds no language at all, so the whole value is dropped and not just its odd
    // characters. The 95 seconds show as 1 minute because the part minute is cut off; rounding
    // would give 2.
    EXPECT_TRUE(note.contains("_Duration: 1 min \u00B7 2 credits \u00B7 Transcribed by Tavi Zorvik_\n\n"));
    const QJsonArray attachments = server.requestsTo("/menubarPushNote").back().json()["attachments"].toArray();
    // The one attachment is this meeting's own screenshot.
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(attachments[0]["fileName"], "Meeting " + MeetingNoteWriter::fileStamp(meetingStart) + " screenshot 1.jpg");
}

// The server's failures reach the card with their code; the audio and the
// screenshots are rescued into the notes folder before the work folder goes.
TEST_F(JobsTest, FailedTranscriptionsRescueTheAudio) {
    // The three cases are a refusal whose sentence and code reach the card, a success without
    // segments, which gets a general sentence and no code, and a server address that may not
    // receive the token. The last one fails before anything is sent, so its queued reply stays
    // unused.
    struct Case {
        HttpReply reply;
        // Empty keeps the address already set.
        QString serverURL;
        QString message;
        std::optional<QString> code;
    } cases[] = {
        {HttpReply::text(R"({"success":false,"error":"You are out of credits.","code":"insufficient_credits"})", 402,
                         "application/json"),
         {}, "You are out of credits.", QString("insufficient_credits")},
        {HttpReply::json(QJsonObject{{"success", true}, {"balance", 7}}), {}, "Transcription failed", std::nullopt},
        {HttpReply::json(QJsonObject{}), "ws://transcribe.elsewhere.example", "Invalid server URL", std::nullopt},
    };
    make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // All three jobs share one meeting start and therefore the same file names. Without
        // clearing the folder, files from the case before could satisfy the checks or collide with
        // the new ones.
        QDir(notes()).removeRecursively();
        server.enqueue("POST", "/transcribe", c.reply);
        // The setting is not put back within the loop, so a case that changes the address has to
        // come last.
        if (!c.serverURL.isEmpty()) UserDefaults::shared().setString(SettingsKey::serverURL, c.serverURL);
        const TranscriptionJob job = finished(startRecordingJob(2));
        ASSERT_TRUE(job.isFailed());
        const auto& failed = std::get<JobState::Failed>(job.state);
        // Named after the meeting's start, like its note, not the time it failed.
        const QString stamp = MeetingNoteWriter::fileStamp(meetingStart);
        EXPECT_EQ(failed.message.toStdString(), (c.message + " \u2014 audio saved as Meeting " + stamp +
                                                 " (audio).m4a in your notes folder. 2 screenshots saved there too.")
                                                    .toStdString());
        EXPECT_EQ(failed.code, c.code);
        // The rescued file is compared by content, so an empty or cut-off copy would be noticed.
        EXPECT_EQ(readFile(notes() + "/Meeting " + stamp + " (audio).m4a"), QByteArray(2048, 'u'));
        EXPECT_EQ(readFile(notes() + "/Meeting " + stamp + " screenshot 2.jpg"), "jpeg2");
        EXPECT_FALSE(QFileInfo::exists(lastWorkFolder));
        // Without a saved note there is nothing to push, so the card offers no push.
        EXPECT_FALSE(job.pushable);
    }
    // The second case did send a balance of 7, so this shows that a reply without segments leaves
    // the balance alone.
    EXPECT_FALSE(balance);  // only a usable transcript updates the balance
    EXPECT_EQ(jobs->failedJobCards().size(), 3);
}

// A notes folder that takes no copy: the card says so with the system's reason
// and where the audio is, and the kept work folder says why it was kept.
class UnwritableNotesTest : public JobsTest, public ::testing::WithParamInterface<UnwritableFolder::Kind> {};

TEST_P(UnwritableNotesTest, TheCardSaysWhyTheAudioIsNotInTheNotesFolderAndWhereItIs) {
    // This local object hides the fixture's notes() for the rest of the test, so paths below must
    // come from notes.path or the work folder.
    UnwritableFolder notes(GetParam(), dir.path());
    // Not every machine can produce each kind of unwritable folder; the helper then gives a reason
    // and the test is skipped rather than failed.
    if (!notes.skip.isEmpty()) GTEST_SKIP() << notes.skip.toStdString();
    // Choosing the folder succeeds even though nothing can be written there. The problem shows
    // only later, when the audio is copied.
    ASSERT_TRUE(Settings::setOutputDirectory(notes.path));
    server.enqueue("POST", "/transcribe", HttpReply::text("{}", 500, "application/json"));
    make();
    const TranscriptionJob job = finished(startRecordingJob(1));
    ASSERT_TRUE(job.isFailed());
    // The card joins two reasons: why the transcription failed and why the copy failed. The work
    // folder's full path follows, since that is now where the audio is.
    EXPECT_EQ(std::get<JobState::Failed>(job.state).message.toStdString(),
              ("The transcription server is temporarily unavailable (HTTP 500). \u2014 the audio could not be copied "
               "into your notes folder (" + notes.reason + "); it is kept in \u201c" + lastWorkFolder + "\u201d.")
                  .toStdString());
    // Neither the audio nor the screenshot may be removed when the copy fails, because no other
    // copy was made.
    EXPECT_EQ(readFile(lastWorkFolder + "/upload.m4a"), QByteArray(2048, 'u'));
    EXPECT_TRUE(QFileInfo::exists(lastWorkFolder + "/screenshot-1.jpg"));
    // The record is read back from the folder itself, so the reason and the meeting's start can be
    // found there without the job in memory.
    const JobFolderRecord record = JobFolderRecord::readFrom(lastWorkFolder);
    EXPECT_EQ(record.keptBecause, notes.reason);
    EXPECT_EQ(record.startedAt, meetingStart);
}

INSTANTIATE_TEST_SUITE_P(Ways, UnwritableNotesTest,
                         ::testing::Values(UnwritableFolder::Kind::ParentIsAFile, UnwritableFolder::Kind::Full,
                                           UnwritableFolder::Kind::ReadOnly),
                         [](const auto& info) {
                             // The returned text becomes part of the test's name, for which
                             // GoogleTest accepts only letters, digits and underscores.
                             switch (info.param) {
                             case UnwritableFolder::Kind::ParentIsAFile: return std::string("ParentIsAFile");
                             case UnwritableFolder::Kind::Full: return std::string("Full");
                             case UnwritableFolder::Kind::ReadOnly: return std::string("ReadOnly");
                             }
                             // None of the three kinds listed above gets here; the line gives the
                             // function a result on every path.
                             return std::string();
                         });

TEST_F(JobsTest, WhoMayPushAutomatically) {
    server.route("POST", "/transcribe", [](const HttpRequest&) { return HttpReply::json(transcript()); });
    server.route("POST", "/menubarPushNote", [](const HttpRequest&) { return HttpReply::json(pushed()); });
    make();

    // A team-edition account transcribes and saves only.
    user = AuthUser{"t1", "t@x.example", "Tea", AuthProvider::ZorvikTeam};
    TranscriptionJob job = finished(startRecordingJob());
    EXPECT_TRUE(job.isSaved());
    // No pushable at all, unlike the later cases, where the note could be pushed and the state
    // stays Ready.
    EXPECT_FALSE(job.pushable);
    EXPECT_EQ(server.requestsTo("/transcribe").back().header("x-auth-provider"), "zorvik-team");

    // Another app-edition account signed in while the job ran: saved, not pushed.
    user = AuthUser{"u1", "ann@x.example", "Ann", AuthProvider::ZorvikApp};
    // The lambda is called on the spot to build one reply. It serves only the next upload, and
    // later ones use the route again.
    server.enqueue("POST", "/transcribe", [] {
        HttpReply r = HttpReply::json(transcript());
        // Leaves 300 ms of real time in which the account can change while the upload is still
        // waiting for its answer.
        r.delayMs = 300;
        return r;
    }());
    const QUuid id = startRecordingJob();
    // The second upload must be on its way with Ann's account before the user changes. Switching
    // sooner could make the whole job Bo's, and its push would then be allowed.
    ASSERT_TRUE(processEventsUntil([&] { return server.requestsTo("/transcribe").size() == 2; }));
    user = AuthUser{"u2", "bo@x.example", "Bo", AuthProvider::ZorvikApp};
    job = finished(id);
    EXPECT_TRUE(job.isSaved());
    EXPECT_TRUE(std::holds_alternative<PushState::Ready>(job.pushState));

    // Note sync off: nothing is pushed, but a coach hand-off pushes (and updates the live note).
    UserDefaults::shared().setBool(SettingsKey::autoSyncNotesToZorvik, false);
    job = finished(startRecordingJob());
    EXPECT_TRUE(std::holds_alternative<PushState::Ready>(job.pushState));
    // Covers all the jobs so far: the team account, the changed account and the one with note sync
    // off.
    EXPECT_TRUE(server.requestsTo("/menubarPushNote").empty());

    // The id is stored before the job starts and is the same one that the hand-off carries.
    Settings::addCoachedExternalId("tavi-live-s1");
    job = finished(startRecordingJob(0, CoachHandoff{"tavi-live-s1", QUrl("https://127.0.0.1/notes/live")}));
    ASSERT_TRUE(std::holds_alternative<PushState::Pushed>(job.pushState));
    const QJsonObject body = server.requestsTo("/menubarPushNote").back().json();
    // The live note's id takes the place of the one derived from the file name. Together with
    // updateIfExists, this lets the push address the note that is already there.
    EXPECT_EQ(body["meeting"]["externalId"], "tavi-live-s1");
    EXPECT_EQ(body["updateIfExists"], true);
    EXPECT_EQ(body["enableAssistantChat"], true);

    // A dismissed job still writes its note but never comes back or pushes.
    const int pushesBefore = static_cast<int>(server.requestsTo("/menubarPushNote").size());
    // Sync has to be on again here. With it off, the missing push could not be put down to the
    // dismissal.
    UserDefaults::shared().setBool(SettingsKey::autoSyncNotesToZorvik, true);
    const QUuid gone = startRecordingJob();
    jobs->dismissJob(gone);
    // The job is no longer listed, so its end is recognised by the removal of its work folder,
    // which happens once the note is saved.
    ASSERT_TRUE(processEventsUntil([&] { return QDir(lastWorkFolder).exists() == false; }));
    EXPECT_FALSE(jobs->job(gone));
    EXPECT_EQ(static_cast<int>(server.requestsTo("/menubarPushNote").size()), pushesBefore);
}

TEST_F(JobsTest, PushErrorsRelinkAndRetry) {
    make();
    QDir().mkpath(notes());
    const QString note = notes() + "/Meeting 2026-01-05 09.00.md";
    writeFile(note, "# Meeting Notes\n\nText\n");
    const auto job = jobs->ensurePushJob(note);
    ASSERT_TRUE(job);
    // Asking again for the same path returns the job that already exists, so a note never gets two
    // push jobs here.
    EXPECT_EQ(jobs->ensurePushJob(note)->id, job->id);
    EXPECT_EQ(jobs->jobs().size(), 1);

    // Three sources of the sentence are covered. A 403 about the project gets a fixed text that
    // asks for another one, the service's own error is passed on for a plain refusal or a 400, and
    // a success without a note id or a page of HTML counts as a failure with a fixed text.
    struct Case {
        HttpReply reply;
        QString message;
    } cases[] = {
        {HttpReply::json(QJsonObject{{"error", "Project p9 is archived"}}, 403),
         "That project is no longer available. Pick another one."},
        {HttpReply::json(QJsonObject{{"success", true}, {"projectId", "p1"}}), "Saving to Zorvik failed."},
        {HttpReply::json(QJsonObject{{"success", false}, {"error", "Quota reached"}}), "Quota reached"},
        {HttpReply::json(QJsonObject{{"error", "bad"}}, 400), "bad"},
        {HttpReply::text("<html></html>", 200, "text/html"),
         "The Zorvik notes service is not configured correctly. Update Tavi or try again later."},
    };
    for (const Case& c : cases) {
        server.enqueue("POST", "/menubarPushNote", c.reply);
        // The same job is pushed again in every round, so a failed push must leave it able to
        // start another.
        jobs->pushMeetingToZorvik(job->id, QString("p9"));
        const TranscriptionJob done = finished(job->id);
        ASSERT_TRUE(std::holds_alternative<PushState::Failed>(done.pushState)) << c.message.toStdString();
        EXPECT_EQ(std::get<PushState::Failed>(done.pushState).message, c.message);
        // The project is remembered after the failure, because retryZorvikPush() is given only the
        // job's id.
        EXPECT_EQ(done.pendingProjectId, "p9");
        EXPECT_EQ(server.requests().back().json()["projectId"], "p9");
    }
    jobs->refreshRecentNotes();
    ASSERT_EQ(jobs->recentNotes().size(), 1);
    // The recent note takes its state from the push job for the same file, so the sentence offered
    // is the one from the last case.
    EXPECT_EQ(jobs->recentNoteAttention(jobs->recentNotes().front()),
              RecentNoteAttention(Attention::RetryPush{cases[4].message}));

    // A retry resends the same project; a link that is not the service's over TLS is not kept.
    QJsonObject reply = pushed("n7", "p9");
    // The host is the right one but the scheme is plain http, and that alone is enough for the
    // link to be dropped. The push still counts as done.
    reply["url"] = "http://127.0.0.1/notes/n7";
    server.enqueue("POST", "/menubarPushNote", HttpReply::json(reply));
    jobs->retryZorvikPush(job->id);
    TranscriptionJob done = finished(job->id);
    ASSERT_TRUE(std::holds_alternative<PushState::Pushed>(done.pushState));
    EXPECT_FALSE(std::get<PushState::Pushed>(done.pushState).note.url);
    // A successful push clears the remembered project, which a later retry would otherwise send
    // again.
    EXPECT_FALSE(done.pendingProjectId);
    EXPECT_EQ(server.requests().back().json()["projectId"], "p9");
    EXPECT_TRUE(Settings::zorvikNoteURLs().isEmpty());

    // Moving the pushed note asks the service to move it from its project.
    server.enqueue("POST", "/menubarPushNote", HttpReply::json(pushed("n7", "p2")));
    jobs->moveNoteToProject(job->id, "p2");
    done = finished(job->id);
    const QJsonObject moveBody = server.requests().back().json();
    EXPECT_EQ(moveBody["projectId"], "p2");
    // The note id and the source project both come from the reply to the retry above, where the
    // service named n7 and p9. Without them a move could not say which note to take from where.
    EXPECT_EQ(moveBody["move"], (QJsonObject{{"noteId", "n7"}, {"sourceProjectId", "p9"}}));
    EXPECT_EQ(std::get<PushState::Pushed>(done.pushState).note.projectId, "p2");
    // This reply has an https link, so it is stored under the note's file name, where the recent
    // notes look it up.
    EXPECT_EQ(Settings::zorvikNoteURLs().value(QFileInfo(note).fileName()), "https://127.0.0.1/notes/n7");

    // 401: the session is over; the account is signed out and later pushes do nothing.
    server.enqueue("POST", "/menubarPushNote", HttpReply::json(QJsonObject{}, 401));
    jobs->pushMeetingToZorvik(job->id, std::nullopt);
    done = finished(job->id);
    EXPECT_EQ(std::get<PushState::Failed>(done.pushState).message,
              "Your Zorvik session has expired \u2014 sign in again to save notes there.");
    // The rejection is reported once, and that report is what signs the account out.
    EXPECT_EQ(tokenRejections, 1);
    const auto requests = server.requests().size();
    jobs->retryZorvikPush(job->id);
    // Read directly and without waiting, since a retry while signed out starts nothing: the state
    // stays Failed and the request count does not change.
    EXPECT_TRUE(std::holds_alternative<PushState::Failed>(jobs->job(job->id)->pushState));
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(JobsTest, PushRequestRules) {
    server.route("POST", "/menubarPushNote", [](const HttpRequest&) { return HttpReply::json(pushed()); });
    make();
    QDir().mkpath(notes());
    // Writes the note, gets a job for it and waits for the push to end. Each call below uses a new
    // file name and so gets a new job.
    const auto push = [&](const QString& name, const QByteArray& content) {
        writeFile(notes() + "/" + name, content);
        const auto job = jobs->ensurePushJob(notes() + "/" + name);
        jobs->pushMeetingToZorvik(job->id, std::nullopt);
        return finished(job->id);
    };

    // Nothing is sent for a blank title or an empty note.
    const auto before = server.requests().size();
    // The title is the file name without its extension, so "   .md" leaves three spaces, which
    // count as blank.
    EXPECT_EQ(std::get<PushState::Failed>(push("   .md", "text").pushState).message, "title is required");
    EXPECT_EQ(std::get<PushState::Failed>(push("Empty.md", "").pushState).message, "content is required");
    EXPECT_EQ(server.requests().size(), before);

    // Only the note's own screenshots go with it: never another meeting's screenshot,
    // another image of the folder, a file outside it or a symlink named like a screenshot.
    writeFile(dir.file("outside.jpg"), "private");
    writeFile(notes() + "/Images screenshot 1.jpg", "shot");
    writeFile(notes() + "/Meeting 2026-01-01 08.00 screenshot 1.jpg", "another meeting");
    writeFile(notes() + "/real.jpg", "another image");
    // This link leads to a picture that would itself be accepted, so its refusal shows that
    // symlinks are turned down for what they are and not for where they point.
    ASSERT_TRUE(QFile::link(notes() + "/Images screenshot 1.jpg", notes() + "/Images screenshot 2.jpg"));
    ASSERT_TRUE(QFile::link(dir.file("outside.jpg"), notes() + "/Images screenshot 3.jpg"));
    // All six references name files that exist, so none is left out merely for being missing. Only
    // the first is both a regular file in the notes folder and named after this note.
    push("Images.md", "![a](<Images screenshot 1.jpg>)\n\n![b](<Images screenshot 2.jpg>)\n\n"
                      "![c](<Images screenshot 3.jpg>)\n\n![d](<../outside.jpg>)\n\n"
                      "![e](<Meeting 2026-01-01 08.00 screenshot 1.jpg>)\n\n![f](<real.jpg>)\n");
    const QJsonArray attachments = server.requests().back().json()["attachments"].toArray();
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(attachments[0]["fileName"], "Images screenshot 1.jpg");

    // The joined calendar meeting goes with a note of a recording that started near the join.
    struct Case {
        int startOffset;  // seconds from the join to the recording's start
        bool attached;
    } cases[] = {{-60, true}, {-61, false}, {600, true}, {601, false}};
    server.route("POST", "/transcribe", [](const HttpRequest&) { return HttpReply::json(transcript()); });
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startOffset);
        // The join time is the meeting's start minus the offset. With -60 the join came a minute
        // after the recording began, and with 600 it came ten minutes before. Both limits count as
        // near, and one second beyond either does not. A new key for each round keeps an earlier
        // meeting from passing for this one.
        joined = JoinedCalendarMeeting{QString("weekly-%1").arg(++n), "Weekly", {}, meetingStart.addSecs(-c.startOffset)};
        const TranscriptionJob job = finished(startRecordingJob());
        const QJsonObject meeting = server.requestsTo("/menubarPushNote").back().json()["meeting"].toObject();
        EXPECT_EQ(meeting.contains("recurringKey"), c.attached);
        if (c.attached) {
            EXPECT_EQ(meeting["recurringKey"], QString("weekly-%1").arg(n));
        }
        // The meeting has no attendees, and the key is then left out instead of being sent as an
        // empty list.
        EXPECT_FALSE(meeting.contains("attendeeEmails"));
        EXPECT_EQ(meeting["title"], job.pushable->title);
        EXPECT_FALSE(joined);  // used up either way
    }
    joined = JoinedCalendarMeeting{"r", "Weekly", {"a@x.example"}, meetingStart};
    finished(startRecordingJob());
    EXPECT_EQ(server.requestsTo("/menubarPushNote").back().json()["meeting"].toObject()["attendeeEmails"],
              (QJsonArray{"a@x.example"}));

    // The sync project follows every job not yet pushed.
    const QUuid failedCard = jobs->addFailedJob("Meeting at 9:00 AM", "x", std::nullopt);
    // A new failure card starts without a project, so the value checked below must come from
    // setAutoSyncProject().
    EXPECT_FALSE(jobs->job(failedCard)->selectedProjectId);
    jobs->setAutoSyncProject(QString("p5"));
    // Comparing the two conditions checks both directions: each job not pushed has p5, and no
    // pushed job was changed to it.
    for (const auto& j : jobs->jobs())
        EXPECT_EQ(j.selectedProjectId == QString("p5"), !std::holds_alternative<PushState::Pushed>(j.pushState));
    EXPECT_EQ(Settings::lastSelectedProjectId(), "p5");
}

TEST_F(JobsTest, RecentNotesAndTheirAttention) {
    make();
    QDir().mkpath(notes() + "/sub");
    // Explicit times a minute apart fix the order, which files written in quick succession would
    // not. a.md becomes the oldest and f.md the newest, all of them about a day old.
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    const QStringList names{"a.md", "b.MD", "c.md", "d.md", "e.md", "f.md"};
    for (int i = 0; i < names.size(); ++i) {
        writeFile(notes() + "/" + names[i], "x");
        QFile f(notes() + "/" + names[i]);
        // QFile can set a file's time only while the file is open.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
    }
    // These three files keep the current time and are newer than all the others, so any of them
    // would head the list if it were accepted.
    writeFile(notes() + "/.hidden.md", "x");
    writeFile(notes() + "/notes.markdown", "x");
    writeFile(notes() + "/sub/deep.md", "x");
    Settings::setZorvikNoteURL(QUrl("https://127.0.0.1/notes/f"), "f.md");
    // A stored link to a foreign host is ignored when the list is read, so e.md counts as never
    // pushed.
    Settings::setZorvikNoteURL(QUrl("https://evil.example/notes/e"), "e.md");

    jobs->refreshRecentNotes();
    QStringList listed;
    for (const auto& n : jobs->recentNotes()) listed << QFileInfo(n.path).fileName();
    // The list ends at five, which drops a.md, and the extension's case does not matter.
    EXPECT_EQ(listed, (QStringList{"f.md", "e.md", "d.md", "c.md", "b.MD"}));
    EXPECT_EQ(jobs->recentNotes()[0].zorvikURL, QUrl("https://127.0.0.1/notes/f"));
    EXPECT_FALSE(jobs->recentNotes()[1].zorvikURL);

    // Pushed before (link kept): nothing to do; never pushed: save.
    EXPECT_FALSE(jobs->recentNoteAttention(jobs->recentNotes()[0]));
    EXPECT_EQ(jobs->recentNoteAttention(jobs->recentNotes()[2]), RecentNoteAttention(Attention::Save{}));
    // Five notes are listed, and f.md needs nothing because it has a link.
    EXPECT_EQ(jobs->actionableRecentNotes().size(), 4);

    // A failed follow-up is offered before a failed push.
    server.enqueue("POST", "/menubarPushNote", HttpReply::json(QJsonObject{}, 500));
    // With the first, these make three replies for one push: the first attempt and two retries.
    server.enqueue("POST", "/menubarPushNote", HttpReply::json(QJsonObject{}, 500));
    server.enqueue("POST", "/menubarPushNote", HttpReply::json(QJsonObject{}, 500));
    const auto job = jobs->ensurePushJob(jobs->recentNotes()[2].path);
    jobs->pushMeetingToZorvik(job->id, std::nullopt);
    // The clock may move only once the retry's timer has been set, or the advance would be lost.
    // The second wait also asks for two requests, so it cannot be satisfied by the timer of the
    // first pause.
    ASSERT_TRUE(processEventsUntil([&] { return clock.pendingTimers() == 1; }));
    clock.advance(Seconds(0.7));
    ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 2 && clock.pendingTimers() == 1; }));
    // The second pause is twice the first. After the third failed attempt the push gives up and
    // the job ends.
    clock.advance(Seconds(1.4));
    finished(job->id);
    EXPECT_EQ(jobs->recentNoteAttention(jobs->recentNotes()[2]),
              RecentNoteAttention(Attention::RetryPush{"Zorvik is temporarily unavailable. Try again in a moment."}));

    // Dismissed notes offer nothing, for good; a team-edition account is never asked.
    int dismissed = 0;
    QObject::connect(jobs.get(), &TranscriptionJobs::dismissedRecentNoteFileNamesChanged, [&] { ++dismissed; });
    jobs->dismissRecentNote(jobs->recentNotes()[3]);
    // Dismissing the same note again changes nothing and sends no second signal.
    jobs->dismissRecentNote(jobs->recentNotes()[3]);
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(Settings::dismissedRecentNoteFileNames(), QSet<QString>{"c.md"});
    EXPECT_FALSE(jobs->recentNoteAttention(jobs->recentNotes()[3]));
    user = AuthUser{"t1", "t@x.example", "Tea", AuthProvider::ZorvikTeam};
    // The notes are still listed; they just stop being offered while a team account is signed in.
    EXPECT_TRUE(jobs->actionableRecentNotes().isEmpty());

    // Another folder, then back to the default one.
    int folder = 0;
    QObject::connect(jobs.get(), &TranscriptionJobs::outputDirectoryChanged, [&] { ++folder; });
    // The new folder holds no notes, so the list has to be read again at once for the next check
    // to find it empty.
    EXPECT_TRUE(jobs->chooseOutputDirectory(dir.file("Other")));
    EXPECT_EQ(jobs->outputDirectory(), dir.file("Other"));
    EXPECT_TRUE(jobs->recentNotes().isEmpty());
    jobs->resetOutputDirectory();
    EXPECT_EQ(jobs->outputDirectory(), Settings::defaultOutputDirectory());
    // One signal for the choice and one for the reset.
    EXPECT_EQ(folder, 2);
}

TEST_F(JobsTest, FailureCardsAndDismissal) {
    make();
    const QUuid a = jobs->addFailedJob("Meeting at 9:00 AM", "No usable microphone", QString("audio_capture_start_failed"));
    const QUuid b = jobs->addFailedJob("Meeting at 9:05 AM", "Other", std::nullopt);
    // The newest card is in front, so the card added first is at index 1.
    EXPECT_EQ(jobs->jobs().front().id, b);
    // The start time comes from the clock handed to the jobs, which has not moved in this test.
    EXPECT_EQ(jobs->jobs()[1].startedAt, clock.now());
    // An id that no job has is ignored.
    jobs->dismissJob(QUuid::createUuid());
    EXPECT_EQ(jobs->jobs().size(), 2);
    // Only cards with exactly this code go. The other card has no code and stays.
    jobs->removeFailedJobs("audio_capture_start_failed");
    ASSERT_EQ(jobs->jobs().size(), 1);
    EXPECT_EQ(jobs->jobs().front().id, b);
    jobs->dismissJob(b);
    EXPECT_TRUE(jobs->jobs().isEmpty());
    // Unlike ensurePushJob(), this only looks for a job and does not create one.
    EXPECT_FALSE(jobs->pushJob(notes() + "/x.md"));
    (void)a;
}

}  // namespace
}  // namespace tz::test

namespace tz::test {
namespace {

// The account members wired from the real account manager: signed out, a
// recording still becomes a failure card with its audio rescued.
class JobsWithAccountManagerTest : public JobsFixture {
protected:
    // Starts from the fixture's services and replaces just the account members, so the server, the
    // folders and the clock stay as in the other tests. The account manager is stored in the
    // fixture because the services refer to it after this method returns.
    TranscriptionJobs::Services services() override {
        auto s = JobsFixture::services();
        AuthManager::Options options;
        options.clock = &clock;
        options.keychainService = "team.zorvik.corvalis.test-jobs";
        auth = std::make_unique<AuthManager>(options);
        s.useAccount(*auth);
        return s;
    }
    // The fixture is torn down first, because the services it was given still refer to the account
    // manager.
    void TearDown() override {
        JobsFixture::TearDown();
        auth.reset();
    }
    std::unique_ptr<AuthManager> auth;
};

TEST_F(JobsWithAccountManagerTest, SignedOutJobFailsWithTheAccountsSentence) {
    make();
    const TranscriptionJob job = finished(startRecordingJob());
    ASSERT_TRUE(job.isFailed());
    // Only the beginning is compared, since the name of the rescued file follows.
    EXPECT_TRUE(std::get<JobState::Failed>(job.state).message.startsWith("Not signed in \u2014 audio saved as"));
    // Without a signed-in account the job fails before it uploads anything, and no push is tried
    // either.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tz::test
