// A meeting recorded from the tray window, as a user does it: the window opens
// from the tray icon, the start button records the virtual microphone while a
// tone plays, the meter moves, pause and resume, then "Stop & transcribe"
// hands the recording to the transcription server on loopback and the note
// lands in the notes folder and the recent notes.
#include "PopoverTestSupport.h"

#include "app/RecordingFixture.h"
#include "app/TrayItem.h"
#include "app/X11Helpers.h"

#include "../audio/AudioFileTestSignals.h"
#include "../audio/devices/TonePlayer.h"

#include "core/Deployment.h"
#include "platform/linux/PulseAudioSystem.h"
#include "popover/LevelMeters.h"
#include "popover/MeetingNotesSection.h"
#include "support/LoopbackHttpServer.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;
using tz::app::AppState;
using Kind = tz::app::RecordingState::Kind;

namespace {

bool clickOn(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

class PopoverRecordingTest : public RecordingFixture {
protected:
    void SetUp() override {
        RecordingFixture::SetUp();
        TZ_REQUIRE_SERVICE(hasPulseAudio(), "PulseAudio");
        TZ_REQUIRE_SERVICE(hasDisplay() && QSystemTrayIcon::isSystemTrayAvailable(), "A tray host");
        Deployment d = Deployment::builtIn();
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        d.appSiteHost = d.teamSiteHost = d.functionsHost = d.roomServerHost = host;
        d.trustedDomain = "zorvik.example";
        Deployment::setForTesting(d);
        UserDefaults::shared().setString(SettingsKey::serverURL, "wss://" + host);
        server.route("POST", "/transcribe", [this](const HttpRequest& request) {
            uploadBytes = request.body.size();
            return HttpReply::json(QJsonObject{
                {"success", true},
                {"segments", QJsonArray{QJsonObject{{"speaker", "Ann"}, {"start", 0}, {"end", 2}, {"text", "A tone."}}}},
                {"languageCode", "en"},
                {"creditsCharged", 1},
                {"balance", 90}});
        });
        // An app-edition account whose token is in the keyring.
        const AuthUser user{"u1", "ann@x.example", "Ann", AuthProvider::ZorvikApp};
        UserDefaults::shared().setData(QString::fromLatin1(AuthManager::kUserDefaultsKey),
                                       QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact));
        secrets->items.insert({"team.zorvik.corvalis", AuthManager::kZorvikAppTokenKey}, "app-token");
        AuthManager::Options options;
        options.secrets = secrets;
        auth = std::make_unique<AuthManager>(options);
        auto s = services(std::make_shared<platform::PulseAudioSystem>());
        s.recording.jobs = nullptr;  // the app's own transcription jobs
        s.auth = auth.get();
        state = std::make_unique<AppState>(std::move(s));
        state->setAutoSyncNotes(false);
    }
    void TearDown() override {
        if (state && state->recording().isRecording()) {
            state->discardMeetingRecording();
            processEventsUntil([&] { return state->recording().isIdle(); });
        }
        processEventsUntil([&] { return !state || state->transcriptionJobs().activeNoteJobs().isEmpty(); }, 10s);
        state.reset();
        auth.reset();
        Deployment::resetForTesting();
        RecordingFixture::TearDown();
    }

    LoopbackHttpServer server;
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<AppState> state;
    qsizetype uploadBytes = 0;
    TonePlayer player;
};

}  // namespace

TEST_F(PopoverRecordingTest, RecordPauseResumeAndTranscribeFromTheTrayWindow) {
    app::TrayItem tray(*state);
    auto* shell = new popover::PopoverShell(*state, false);
    tray.setContent(shell);
    tray.onWindowOpened = [shell] { shell->windowOpened(); };
    tray.show();
    ASSERT_TRUE(tray.usesTray());
    ASSERT_TRUE(processEventsUntil([&] { return tray.trayIcon()->geometry().isValid(); }, 10s));
    settle(300);

    // The icon's click opens the window just below it.
    const QRect icon = tray.trayIcon()->geometry();
    ASSERT_TRUE(xdotool({"mousemove", QString::number(icon.center().x()), QString::number(icon.center().y()), "click", "1"}));
    ASSERT_TRUE(processEventsUntil([&] { return tray.window() && tray.window()->isVisible(); }, 5s));
    settle(300);
    EXPECT_GE(tray.window()->frameGeometry().top(), icon.bottom());
    EXPECT_LE(tray.window()->frameGeometry().top(), icon.bottom() + 40);
    EXPECT_EQ(shell->openings(), 1);
    popover::MeetingNotesSection& notes = *shell->meetingNotes();
    ASSERT_TRUE(notes.startButton()->isVisible());

    // Start: the recording runs and the meter follows the microphone's tone.
    ASSERT_TRUE(clickOn(notes.startButton()));
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().isRecording(); }, 20s))
        << "state " << int(state->recording().kind);
    ASSERT_TRUE(notes.stopButton()->isVisible());
    player.play({{"micsrc_sink", tone(440, 4.0, 48000, 0.5f)}});
    ASSERT_TRUE(processEventsUntil([&] { return notes.meter()->bar()->litSegments() >= 4; }, 10s))
        << "lit " << notes.meter()->bar()->litSegments();
    settle(200);
    tray.window()->grab().save(screenshotPath("popover-live-recording.png"));

    // Pause and resume through the window.
    ASSERT_TRUE(clickOn(notes.pauseButton()));
    ASSERT_TRUE(processEventsUntil([&] { return state->recordingTimeline() && state->recordingTimeline()->isPaused(); }, 5s));
    EXPECT_EQ(notes.pauseButton()->text(), "Resume");
    EXPECT_TRUE(notes.pausedLabel()->isVisible());
    EXPECT_FALSE(notes.screenshotButton()->isEnabled());
    settle(200);
    tray.window()->grab().save(screenshotPath("popover-live-paused.png"));
    ASSERT_TRUE(clickOn(notes.pauseButton()));
    ASSERT_TRUE(processEventsUntil([&] { return !state->recordingTimeline()->isPaused(); }, 5s));
    EXPECT_TRUE(notes.meter()->isVisible());
    settle(800);

    // Stop & transcribe: finishing, then a job, then the note.
    ASSERT_TRUE(clickOn(notes.stopButton()));
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().isIdle(); }, 30s));
    ASSERT_TRUE(processEventsUntil([&] { return !state->transcriptionJobs().recentNotes().isEmpty(); }, 60s))
        << (state->transcriptionJobs().failedJobCards().isEmpty()
                ? std::string("no failure card")
                : std::get<JobState::Failed>(state->transcriptionJobs().failedJobCards()[0].state).message.toStdString());
    EXPECT_GT(uploadBytes, 1000);
    EXPECT_TRUE(state->transcriptionJobs().failedJobCards().isEmpty());
    const QString note = state->transcriptionJobs().recentNotes()[0].path;
    EXPECT_TRUE(note.startsWith(notesFolder())) << note.toStdString();
    EXPECT_TRUE(notes.presented().recentNotesTray) << "the recent-notes tray is shown";
    EXPECT_TRUE(notes.startButton()->isVisible());
    tray.window()->grab().save(screenshotPath("popover-live-note.png"));
    tray.closeWindow();
}
