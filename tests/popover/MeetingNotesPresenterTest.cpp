// The meeting notes card as plain data: the clock's text, what each recording
// state shows, the pause rules, the warnings' order, the cost caption and the
// progress sentence.
#include "popover/MeetingNotesPresenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tz;
using namespace tz::popover;
using app::RecordingState;
using P = MeetingNotesPresenter;

namespace {

const QDateTime kStart(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

AuthUser user(AuthProvider provider) {
    return AuthUser{"u1", "ann@x.example", "Ann", provider};
}

PopoverSnapshot recording(bool systemAudio = true) {
    PopoverSnapshot s;
    s.user = user(AuthProvider::ZorvikApp);
    s.recording = RecordingState::recording(kStart, systemAudio);
    s.timeline = RecordingTimeline::startingAt(kStart);
    return s;
}

TranscriptionJob job(const QString& title, TranscriptionJobState state, ZorvikPushState push = PushState::Ready{}) {
    TranscriptionJob j;
    j.id = QUuid::createUuid();
    j.title = title;
    j.state = std::move(state);
    j.pushState = std::move(push);
    return j;
}

}  // namespace

TEST(MeetingNotesPresenter, ElapsedString) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"},         {59.9, "00:59"},         {61, "01:01"},
        {3599, "59:59"},      {3600, "1:00:00"},       {36061, "10:01:01"},
        {360000, "100:00:00"}, {-5, "00:00"},          {std::nan(""), "00:00"},
        {-std::numeric_limits<double>::infinity(), "00:00"}, {std::numeric_limits<double>::infinity(), "00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(P::elapsedString(c.seconds), c.text) << c.seconds;
    // Beyond any whole number: a clamped, still well-formed clock.
    EXPECT_EQ(P::elapsedString(1e300), "2562047788015215:30:07");
}

TEST(MeetingNotesPresenter, ClockStandsStillWhilePausedAndReadsZeroWithoutATimeline) {
    RecordingTimeline t = RecordingTimeline::startingAt(kStart);
    ASSERT_TRUE(t.pause(kStart.addSecs(75)));
    EXPECT_EQ(P::elapsedString(P::elapsedSeconds(t, kStart.addSecs(75))), "01:15");
    EXPECT_EQ(P::elapsedString(P::elapsedSeconds(t, kStart.addSecs(400))), "01:15");
    ASSERT_TRUE(t.resume(kStart.addSecs(400)));
    EXPECT_EQ(P::elapsedString(P::elapsedSeconds(t, kStart.addSecs(410))), "01:25");
    EXPECT_EQ(P::elapsedSeconds(std::nullopt, kStart.addSecs(99)), 0.0);
}

TEST(MeetingNotesPresenter, EachRecordingStateChoosesItsContent) {
    const struct {
        RecordingState state;
        P::Content content;
        const char* busy;
    } cases[] = {
        {RecordingState::idle(), P::Content::Idle, ""},
        {RecordingState::starting(), P::Content::Busy, "Starting recording…"},
        {RecordingState::preparingImport(), P::Content::Busy, "Preparing audio for transcription…"},
        {RecordingState::finishing(), P::Content::Busy, "Finishing recording…"},
        {RecordingState::recording(kStart, true), P::Content::Recording, ""},
    };
    for (const auto& c : cases) {
        PopoverSnapshot s;
        s.recording = c.state;
        const P p = P::make(s);
        EXPECT_EQ(p.content, c.content) << c.busy;
        EXPECT_EQ(p.busyText, QString::fromUtf8(c.busy));
    }
}

TEST(MeetingNotesPresenter, PausedAndRunningRecordings) {
    struct Case {
        const char* name;
        std::optional<bool> paused;  // absent: no timeline
        bool paused_;
        ColorToken dot;
        const char* word;
        bool screenshot;
        const char* pauseText;
        const char* pauseIcon;
        const char* pauseHelp;
    };
    const Case cases[] = {
        {"running", false, false, ColorToken::Red, "Recording", true, "", "pause.fill", "Pause without capturing audio"},
        {"paused", true, true, ColorToken::Orange, "Paused", false, "Resume", "play.fill", "Resume this recording"},
        {"no timeline", std::nullopt, false, ColorToken::Red, "Recording", true, "", "pause.fill",
         "Pause without capturing audio"},
    };
    for (const auto& c : cases) {
        PopoverSnapshot s = recording();
        if (!c.paused)
            s.timeline.reset();
        else if (*c.paused)
            s.timeline->pause(kStart.addSecs(10));
        const P p = P::make(s);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.paused, c.paused_);
        EXPECT_EQ(p.pauseOffersResume, c.paused_);
        EXPECT_EQ(p.dot, c.dot);
        EXPECT_EQ(p.stateWord, c.word);
        EXPECT_EQ(p.stateWordColor, c.paused_ ? ColorToken::Orange : ColorToken::Secondary);
        EXPECT_EQ(p.screenshotEnabled, c.screenshot);
        EXPECT_EQ(p.coachEnabled, c.screenshot);
        EXPECT_EQ(p.pauseText, QString::fromUtf8(c.pauseText));
        EXPECT_EQ(p.pauseIcon, c.pauseIcon);
        EXPECT_EQ(p.pauseHelp, c.pauseHelp);
    }
}

TEST(MeetingNotesPresenter, PermissionWarningWinsOverMicOnly) {
    const struct {
        bool permissionMissing;
        bool systemAudio;
        P::Warning warning;
    } cases[] = {
        {true, false, P::Warning::PermissionMissing},
        {true, true, P::Warning::PermissionMissing},
        {false, false, P::Warning::MicOnly},
        {false, true, P::Warning::None},
    };
    for (const auto& c : cases) {
        PopoverSnapshot s = recording(c.systemAudio);
        s.systemAudioPermissionMissing = c.permissionMissing;
        const P p = P::make(s);
        EXPECT_EQ(p.warning, c.warning) << c.permissionMissing << c.systemAudio;
        EXPECT_EQ(p.warningText.isEmpty(), c.warning == P::Warning::None);
    }
    PopoverSnapshot s = recording(false);
    EXPECT_TRUE(P::make(s).warningText.startsWith("Mic only — couldn't capture meeting (system) audio"));
    EXPECT_FALSE(P::make(s).warningText.contains("System Settings"));
}

TEST(MeetingNotesPresenter, EditionDecidesCoachSyncAndCostCaption) {
    struct Case {
        std::optional<AuthProvider> provider;
        const char* unit;
        TranscriptionEngine engine;
        const char* cost;
        bool appControls;
    };
    const Case cases[] = {
        {AuthProvider::ZorvikApp, "gold", TranscriptionEngine::Cloud, "5 gold/min", true},
        {AuthProvider::ZorvikTeam, "credit", TranscriptionEngine::Cloud, "5 credits/min", false},
        {AuthProvider::ZorvikApp, "gold", TranscriptionEngine::Local, "on-device, free", true},
        {AuthProvider::ZorvikTeam, "credit", TranscriptionEngine::Local, "on-device, free", false},
    };
    for (const auto& c : cases) {
        PopoverSnapshot idle;
        idle.user = user(*c.provider);
        idle.balanceUnit = c.unit;
        idle.engine = c.engine;
        EXPECT_EQ(P::make(idle).costCaption, QStringLiteral("Mic + meeting audio · speaker notes · ") + c.cost);

        PopoverSnapshot rec = recording();
        rec.user = idle.user;
        rec.autoSyncNotes = true;
        const P p = P::make(rec);
        EXPECT_EQ(p.coachShown, c.appControls) << c.cost;
        EXPECT_EQ(p.syncControls, c.appControls) << c.cost;
        EXPECT_EQ(p.projectMenu, c.appControls) << c.cost;
    }
    PopoverSnapshot off = recording();
    off.autoSyncNotes = false;
    EXPECT_TRUE(P::make(off).syncControls);
    EXPECT_FALSE(P::make(off).projectMenu) << "turning sync off hides the project menu";
}

TEST(MeetingNotesPresenter, ModelPreparationRowOnlyForTheLocalEngineWhilePreparing) {
    PopoverSnapshot s;
    s.localModelState = LocalModel::Preparing{0.4, "Downloading speech model…"};
    s.engine = TranscriptionEngine::Local;
    EXPECT_EQ(P::make(s).preparingLabel, QString("Downloading speech model…"));
    s.engine = TranscriptionEngine::Cloud;
    EXPECT_FALSE(P::make(s).preparingLabel);
    s.engine = TranscriptionEngine::Local;
    s.localModelState = LocalModel::Ready{};
    EXPECT_FALSE(P::make(s).preparingLabel);
}

TEST(MeetingNotesPresenter, ProgressSentence) {
    const auto transcribing = job("Meeting at 9:41 AM", JobState::Transcribing{});
    const auto pushing = job("Standup", JobState::Saved{"/n.md"}, PushState::Pushing{});
    const auto followUp = job("Retro", JobState::Saved{"/r.md"}, PushState::Pushed{});
    EXPECT_EQ(P::activeNotesProgressText({transcribing}), "Transcribing Meeting at 9:41 AM…");
    EXPECT_EQ(P::activeNotesProgressText({pushing}), "Saving Standup to Zorvik…");
    EXPECT_EQ(P::activeNotesProgressText({followUp}), "Sending follow-up for Retro…");
    EXPECT_EQ(P::activeNotesProgressText({transcribing, pushing}), "Processing 2 meeting notes…");

    // Shown in every state, next to the failed cards and the tray.
    for (const RecordingState& state : {RecordingState::idle(), RecordingState::finishing(),
                                        RecordingState::recording(kStart, true)}) {
        PopoverSnapshot s;
        s.recording = state;
        EXPECT_FALSE(P::make(s).progressText);
        EXPECT_FALSE(P::make(s).recentNotesTray);
        s.activeNoteJobs = {transcribing};
        s.failedJobCards = {job("Old", JobState::Failed{"No credits", QString("insufficient_credits")})};
        s.recentNotes = 1;
        EXPECT_EQ(P::make(s).progressText, QString("Transcribing Meeting at 9:41 AM…"));
        EXPECT_TRUE(P::make(s).recentNotesTray);
    }
}

TEST(MeetingNotesPresenter, ScreenshotNoteShownAsGiven) {
    PopoverSnapshot s = recording();
    EXPECT_FALSE(P::make(s).screenshotNote);
    s.screenshotNote = "<b>Screenshot 2</b> saved";
    EXPECT_EQ(P::make(s).screenshotNote, s.screenshotNote);
}

// A recording that loses audio (a full disk, audio dropped) says so at once:
// the state word turns red and the reason stands above the meter, also while paused.
TEST(MeetingNotesPresenter, ARecordingThatLosesAudioSaysSoAndWhy) {
    PopoverSnapshot s = recording();
    EXPECT_FALSE(P::make(s).recordingProblem);
    EXPECT_EQ(P::make(s).stateWord, "Recording");
    s.recordingProblem = "The recording could not be written to disk: No space left on device";
    const P failing = P::make(s);
    EXPECT_EQ(failing.recordingProblem, s.recordingProblem);
    EXPECT_EQ(failing.stateWord, "Recording failing");
    EXPECT_EQ(failing.stateWordColor, ColorToken::Red);
    ASSERT_TRUE(s.timeline->pause(kStart.addSecs(5)));
    const P paused = P::make(s);
    EXPECT_EQ(paused.recordingProblem, s.recordingProblem);
    EXPECT_EQ(paused.stateWord, "Paused");
}
