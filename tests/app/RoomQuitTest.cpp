// Quitting while in a room: the room lets the microphone go before the quit
// waits for anything, also for a stopped recording that is still being mixed.
#include "AppSignIn.h"
#include "RecordingFixture.h"

#include "../audio/rooms/RoomServer.h"
#include "../audio/rooms/SecondMicrophone.h"

#include "account/AuthManager.h"
#include "account/KeychainStore.h"
#include "core/Deployment.h"
#include "platform/linux/PulseAudioSystem.h"
#include "support/LoopbackHttpServer.h"
#include "support/Services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;
using tz::app::AppState;
using tz::app::ConnectionStatus;
using Kind = tz::app::RecordingState::Kind;

namespace {

// The job runner, looking at the room and the microphone at the moment a
// finished recording reaches it.
struct WatchingJobSink final : app::TranscriptionJobSink {
    void startTranscriptionJob(QString, QDateTime, QString, int, std::vector<MeetingRecorder::Screenshot>, QString,
                               std::optional<app::CoachHandoff>) override {
        // The probe runs inside the hand-off itself, so it sees the room and the microphone as
        // they are at that moment and not after the quit has finished. The recording goes no
        // further than this count.
        ++jobs;
        if (atHandOff) atHandOff();
    }
    // Kept so that a recording that fails to start can print its reason in the test's assertion.
    void addFailedJob(QString, QString message, std::optional<QString>) override { failures.push_back(message); }
    void removeFailedJobs(QString) override {}
    std::function<void()> atHandOff;
    int jobs = 0;
    QStringList failures;
};

class RoomQuitTest : public RecordingFixture {
protected:
    static inline const QString kKeyringService = QStringLiteral("team.zorvik.corvalis.room-quit-test");

    void SetUp() override {
        RecordingFixture::SetUp();
        TZ_REQUIRE_SERVICE(hasPulseAudio(), "PulseAudio");
        TZ_REQUIRE_SERVICE(hasKeyring(), "keyring");
        const QString host = QStringLiteral("127.0.0.1:%1").arg(server.port());
        Deployment d = Deployment::builtIn();
        // All three hosts point at the loopback server, and this has to be set before the sign-in
        // below, which asks that server for the session.
        d.appSiteHost = d.teamSiteHost = d.functionsHost = host;
        Deployment::setForTesting(d);
        server.route("POST", "/api/menubar/session", [](const HttpRequest&) {
            return HttpReply::json(QJsonObject{{"valid", true}, {"email", "ann@x.example"}, {"name", "Ann"}});
        });
        auth = signInAppEdition(kKeyringService, opened);
        ASSERT_TRUE(auth->user()) << auth->authMessage().value_or("").toStdString();

        auto s = services(std::make_shared<platform::PulseAudioSystem>());
        // The state object gets a plain pointer here while the fixture keeps ownership, so auth
        // has to outlive state.
        s.auth = auth.get();
        s.recording.jobs = sink;
        state = std::make_unique<AppState>(std::move(s));
        state->setDisplayName(QStringLiteral("Ana"));
        state->setRoomCode(QStringLiteral("ABC1"));
        state->setServerURLString(rooms.url().toString());
    }
    void TearDown() override {
        // A test that stopped at a failed assertion may still be recording; the discard is waited
        // for so that the state object is not destroyed in the middle of it.
        if (state && state->recording().isRecording()) {
            state->discardMeetingRecording();
            processEventsUntil([&] { return state->recording().isIdle(); }, 30s);
        }
        // State goes before auth, because it was given a plain pointer to it.
        state.reset();
        auth.reset();
        // The keyring outlives the process, so the token is removed by hand. The check is repeated
        // because TearDown also runs after SetUp skipped for want of a keyring.
        if (hasKeyring()) runTask(KeychainStore(kKeyringService).remove(AuthManager::kZorvikAppTokenKey));
        Deployment::resetForTesting();
        // The mute belongs to the sound server, not to the app, and would carry over into the next
        // test.
        setSourceMuted(SecondMicrophone::kMain, false);
        RecordingFixture::TearDown();
    }
    // Someone else in the room speaks: the floor mutes the microphone.
    void giveTheFloorToBo() {
        // The message names a speaker other than this client. It goes out on the server's current
        // connection, so call this only once the state reports Connected.
        const QJsonObject message{{"type", "state"}, {"roomCode", "ABC1"}, {"activeSpeakerId", "bo-2"}};
        rooms.current()->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson()));
    }

    LoopbackHttpServer server;
    RoomServer rooms{false};
    std::vector<QUrl> opened;
    std::unique_ptr<AuthManager> auth;
    std::shared_ptr<WatchingJobSink> sink = std::make_shared<WatchingJobSink>();
    std::unique_ptr<AppState> state;
};

}  // namespace

TEST_F(RoomQuitTest, QuitWhileAStopIsMixingLeavesTheRoomAndUnmutesBeforeWaiting) {
    state->connectToRoom();
    ASSERT_TRUE(processEventsUntil([&] { return state->status() == ConnectionStatus::Connected; }, 20s));
    giveTheFloorToBo();
    ASSERT_TRUE(processEventsUntil([&] { return state->isMicMuted(); }));
    // The app's own flag and the source on the sound server are checked separately: the first
    // alone would not show that the device is muted.
    ASSERT_TRUE(sourceMuted(SecondMicrophone::kMain));

    state->startMeetingRecording();
    // Waits for anything other than Starting, so a start that fails ends the wait at once and the
    // next assertion prints why.
    ASSERT_TRUE(processEventsUntil([&] { return state->recording().kind != Kind::Starting; }, 20s));
    ASSERT_TRUE(state->recording().isRecording()) << (sink->failures.isEmpty() ? "" : sink->failures[0].toStdString());
    // A sound server sends a stream's first data only after a while: wait until
    // the tracks hold audio (a fragment, "moof", of it reached a file).
    const auto workDir = state->meetingRecorder().workDir();
    ASSERT_TRUE(workDir);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            for (const QFileInfo& info : QDir(*workDir).entryInfoList({QStringLiteral("*.m4a")}, QDir::Files)) {
                QFile file(info.filePath());
                if (file.open(QIODevice::ReadOnly) && file.readAll().contains("moof")) return true;
            }
            return false;
        },
        30s));

    // Both stay empty unless the hand-off runs, and an empty optional equals neither expected
    // value, so a hand-off that never came cannot pass as a good one.
    std::optional<ConnectionStatus> statusAtHandOff;
    std::optional<bool> mutedAtHandOff;
    sink->atHandOff = [&] {
        statusAtHandOff = state->status();
        mutedAtHandOff = sourceMuted(SecondMicrophone::kMain);
    };
    state->stopMeetingRecordingAndTranscribe();
    // Checked without running the event loop in between: the quit has to begin while the stopped
    // recording is still being finished, or the test would not cover that case.
    ASSERT_EQ(state->recording().kind, Kind::Finishing);
    runTask(state->prepareForTermination(), 60s);

    ASSERT_EQ(sink->jobs, 1) << "the quit waited for the stop to hand its recording on";
    // These two look at the values taken at the hand-off. A quit that left the room only at its
    // very end would satisfy the checks further down but not these.
    EXPECT_EQ(statusAtHandOff, ConnectionStatus::Disconnected) << "the room stayed connected while the quit waited";
    EXPECT_EQ(mutedAtHandOff, false) << "the microphone stayed muted while the quit waited";
    EXPECT_FALSE(sourceMuted(SecondMicrophone::kMain));
    EXPECT_FALSE(state->isMicMuted());
    EXPECT_TRUE(processEventsUntil([&] { return !rooms.current() || !rooms.current()->isValid(); }))
        << "the room server still has the connection";
    processEventsFor(200ms);  // the socket's late announcement
    // Leaving was intended, so the closing socket must not be reported as a lost connection.
    EXPECT_NE(state->lastError().toStdString(), "Connection lost.");
}
