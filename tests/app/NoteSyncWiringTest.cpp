// The central state's wiring of the note push: a project chosen in the app
// reaches the jobs, and a meeting recorded through "Join & record" of a calendar
// reminder gives its note the meeting's calendar context.
// Before the fixture: its tz::test::detail would hide the clock's tz::detail.
#include "support/ManualClock.h"

#include "RecordingFixture.h"

#include "../audio/FakeAudioSystem.h"
#include "meetings/MeetingOffers.h"
#include "meetings/MeetingPromptPanel.h"
#include "meetings/MeetingPromptView.h"
#include "meetings/UpcomingMeeting.h"
#include "support/FakePlatform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using tz::app::AppState;

namespace {

// The on-device engine, answering with a finished live transcript.
class ScriptedTranscriber final : public OnDeviceTranscriber {
public:
    // Gives one segment of Speaker 1 from 0 to 2. transcribeFile() answers with an empty
    // transcript, so text can come only from here.
    QCoro::Task<LocalTranscript> finishLive() override {
        co_return LocalTranscript{{{"Speaker 1", 0, 2, "Agenda first."}}, "en"};
    }
    QCoro::Task<LocalTranscript> transcribeFile(QString, std::optional<QString>) override {
        co_return LocalTranscript{};
    }
    // Finishes at once and never calls the progress callback.
    QCoro::Task<void> prepare(std::function<void(std::optional<double>, QString)>) override { co_return; }
    QCoro::Task<void> deleteModels() override { co_return; }
};

// Runs AppState with its real job runner on the scripted transcriber, so that a job gets as far as
// a saved note while audio, microphone use and desktop stay fake.
class NoteSyncWiringTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        // Set before AppState is built, so that it starts out with the on-device engine, here the
        // ScriptedTranscriber.
        UserDefaults::shared().setString(SettingsKey::transcriptionEngine, "local");
        audio = std::make_shared<FakeAudioSystem>();
        auto s = services(audio, platform.clock.get());
        // The real job runner and meeting offers.
        s.recording.jobs = nullptr;
        s.recording.meetingEndDetector = nullptr;
        s.recording.meetingPrompt = nullptr;
        s.microphoneUse = platform.microphoneUse;
        s.systemEvents = platform.systemEvents;
        s.desktop = platform.desktop;
        s.onDevice = std::make_shared<ScriptedTranscriber>();
        state = std::make_unique<AppState>(std::move(s));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    void TearDown() override {
        // Gives jobs still working on a note the chance to end before AppState, which owns the
        // runner, is destroyed.
        processEventsUntil([&] { return state->transcriptionJobs().activeNoteJobs().isEmpty(); });
        state.reset();
        RecordingFixture::TearDown();
    }

    FakePlatform platform;
    std::shared_ptr<FakeAudioSystem> audio;
    std::unique_ptr<AppState> state;
};

// The offers hold the joined meeting until a job has made its note. The context is then found in
// the settings under the note's file name, and the offers no longer hold the meeting.
TEST_F(NoteSyncWiringTest, JoinAndRecordGivesTheMeetingsNoteItsCalendarContext) {
    meetings::UpcomingMeeting meeting;
    meeting.id = QStringLiteral("m1");
    meeting.recurringKey = QStringLiteral("weekly-design");
    meeting.title = QStringLiteral("Design review");
    // Taken from the manual clock that AppState also runs on, so the meeting lies 120 seconds
    // ahead whatever the real time is.
    meeting.startsAt = platform.clock->now().addSecs(120);
    meeting.joinUrl = QStringLiteral("https://meet.example/abc");
    meeting.attendeeEmails = {QStringLiteral("ann@x.example"), QStringLiteral("bob@x.example")};
    ASSERT_TRUE(state->meetingOffers().showUpcomingMeetingPrompt(meeting));
    // Clicks the panel's own button instead of calling the offers, so the path from the view to
    // the recording is covered too.
    state->meetingPrompt().view()->actionButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().isRecording(); }));
    // Read while the recording still runs; the job below gets it as its start time after the
    // recording is gone.
    const QDateTime started = state->recording().started;

    // The double of the sound server delivers no audio, so the recording is let go
    // and its job is handed over as a stop hands it (recording control has its own tests).
    state->discardMeetingRecording();
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().isIdle(); }));
    const QString folder = TempRoot::makeWorkFolder(QStringLiteral("meeting-job-"));
    QFile upload(folder + QStringLiteral("/upload.m4a"));
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    // Filler instead of audio is enough, as the scripted transcriber never opens the file.
    upload.write(QByteArray(1024, 'u'));
    // Closing writes out the buffered bytes before the job is given the path.
    upload.close();
    const QUuid id = state->transcriptionJobs().startTranscriptionJob(
        QStringLiteral("Meeting at 9:00 AM"), started, upload.fileName(), 95, {}, folder, std::nullopt);
    // Waits only for the job to end, which a failure does as well; whether it was saved is checked
    // separately.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto job = state->transcriptionJobs().job(id);
        return job && !job->isTranscribing();
    }));
    const TranscriptionJob job = *state->transcriptionJobs().job(id);
    // std::get below throws if the job ended in another state, so the test must stop here in that
    // case.
    ASSERT_TRUE(job.isSaved());
    const QString noteName = QFileInfo(std::get<JobState::Saved>(job.state).notePath).fileName();
    const auto context = Settings::meetingCalendarContext(noteName);
    ASSERT_TRUE(context) << "the note carries the joined meeting";
    EXPECT_EQ(context->recurringKey, "weekly-design");
    EXPECT_EQ(context->title, "Design review");
    EXPECT_EQ(context->attendeeEmails, meeting.attendeeEmails);
    EXPECT_FALSE(state->meetingOffers().joinedCalendarMeeting()) << "it serves one note only";
}

TEST_F(NoteSyncWiringTest, AProjectChosenInTheAppReachesEveryJobNotYetPushed) {
    auto& jobs = state->transcriptionJobs();
    // A failed job is the simplest one not yet pushed: it needs neither a recording nor a
    // transcript.
    const QUuid card = jobs.addFailedJob(QStringLiteral("Meeting at 9:00 AM"), QStringLiteral("x"), std::nullopt);
    state->setAutoSyncProjectId(QStringLiteral("p7"));
    // The choice has to arrive in three places: the existing job, the runner's own value and the
    // stored settings.
    EXPECT_EQ(jobs.job(card)->selectedProjectId, QStringLiteral("p7"));
    EXPECT_EQ(jobs.autoSyncProjectId(), QStringLiteral("p7"));
    EXPECT_EQ(Settings::lastSelectedProjectId(), QStringLiteral("p7"));

    // Clearing the choice must reach the job and the settings too, or p7 would stay behind in
    // them.
    state->setAutoSyncProjectId(std::nullopt);
    EXPECT_FALSE(jobs.job(card)->selectedProjectId);
    EXPECT_FALSE(Settings::lastSelectedProjectId());
}

}  // namespace
