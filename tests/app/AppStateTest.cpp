#include "X11Helpers.h"
#include "AppFixture.h"

#include "app/AppState.h"
#include "core/HotkeyLabel.h"
#include "core/KeyCodes.h"
#include "core/Settings.h"
#include "core/TempRoot.h"
#include "platform/linux/XcbGlobalHotkeys.h"
#include "platform/linux/XdgAutostart.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Bool
#undef None
#undef KeyPress
#undef Status

using namespace tz;
using tz::app::AppState;
using tz::app::RecordingState;

namespace {
constexpr quint16 kAltShift = XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;

quint8 keycodeOf(quint32 keysym) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return static_cast<quint8>(XKeysymToKeycode(x11->display(), keysym));
}

class AppStateTest : public tz::test::AppFixture {
protected:
    AppState::Services services(bool withHotkeys = false) {
        AppState::Services s;
        if (withHotkeys) s.hotkeys = std::make_shared<platform::XcbGlobalHotkeys>();
        return s;
    }
    bool requireDisplay() { return tz::test::hasDisplay() && platform::XcbGlobalHotkeys::available(); }
};
}  // namespace

TEST_F(AppStateTest, ConstructionLoadsDefaultsAndWritesNoSettingBack) {
    AppState state(services());
    EXPECT_EQ(state.roomCode(), "");
    EXPECT_EQ(state.writingHotkeyLabel(), Settings::writingHotkeyLabel());
    EXPECT_TRUE(state.writingHotkeyEnabled());
    EXPECT_FALSE(state.coachHotkeyEnabled());
    EXPECT_FALSE(state.coachHotkey().isRegistered());
    EXPECT_FALSE(state.makeSyncedNotesPrivate());
    EXPECT_EQ(state.recording(), RecordingState::idle());
    EXPECT_EQ(state.status(), app::ConnectionStatus::Disconnected);
    EXPECT_EQ(state.meetingReminderLeadMinutes(), 1);
    EXPECT_EQ(state.followUpPrompt(), Settings::builtInFollowUpPrompt());
    // Only the one-time clean-up of stored prompts may leave its marker.
    for (const QString& key : onDisk().keys()) EXPECT_EQ(key, "promptDefaultsMigrationVersion") << key.toStdString();

    AppState other(services());
    EXPECT_NE(state.participantId(), other.participantId());
    EXPECT_FALSE(state.participantId().isEmpty());
}

TEST_F(AppStateTest, ConstructionSweepsTemporaryAudioOfEarlierRuns) {
    const tz::test::TempDir& root = tempRoot_;
    const QStringList stale{"coach-live-mix-1.pcm", "coach-upload-2.m4a", "live-mix-spool-3.pcm"};
    for (const QString& name : stale + QStringList{"keep-me.txt"}) {
        QFile file(root.file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    { AppState state(services()); }
    for (const QString& name : stale) EXPECT_FALSE(QFile::exists(root.file(name))) << name.toStdString();
    EXPECT_TRUE(QFile::exists(root.file("keep-me.txt")));
}

TEST_F(AppStateTest, StartValuesComeFromTheStore) {
    storeRaw({{"displayName", "Ada"},
              {"lastRoomCode", "ROOM7"},
              {"meetingReminderLeadMinutes", 45},
              {"meetingReminderEnabled", false},
              {"hideRecordingIndicator", true},
              {"coachHotkeyEnabled", true},
              {"writingHotkeyLabel", "Ctrl+K"}});
    AppState state(services());
    EXPECT_EQ(state.displayName(), "Ada");
    EXPECT_EQ(state.roomCode(), "ROOM7");
    EXPECT_EQ(state.meetingReminderLeadMinutes(), 30);
    EXPECT_EQ(state.meetingReminderPreference(), std::optional<bool>(false));
    EXPECT_TRUE(state.hideRecordingIndicator());
    EXPECT_TRUE(state.coachHotkeyEnabled());
    EXPECT_EQ(state.writingHotkeyLabel(), "Ctrl+K");
}

TEST_F(AppStateTest, EveryPublishedSettingWritesItsKeyOnEveryAssignmentEvenAnEqualValue) {
    AppState state(services());
    struct Case {
        const char* key;
        std::function<void()> assign;  // assigns the value the property already holds
        QJsonValue expected;
    };
    const std::vector<Case> cases = {
        {"displayName", [&] { state.setDisplayName(state.displayName()); }, state.displayName()},
        {"lastRoomCode", [&] { state.setRoomCode("R1"); }, "R1"},
        {"serverURL", [&] { state.setServerURLString(state.serverURLString()); }, state.serverURLString()},
        {"writingHotkeyEnabled", [&] { state.setWritingHotkeyEnabled(false); }, false},
        {"meetingDetectionEnabled", [&] { state.setMeetingDetectionEnabled(true); }, true},
        {"meetingReminderEnabled", [&] { state.setMeetingReminderPreference(true); }, true},
        {"meetingReminderLeadMinutes", [&] { state.setMeetingReminderLeadMinutes(0); }, 1},
        {"captureAskHotkeyEnabled", [&] { state.setCaptureAskHotkeyEnabled(false); }, false},
        {"autoScreenshotEnabled", [&] { state.setAutoScreenshotEnabled(true); }, true},
        {"suppressMeetingPopups", [&] { state.setSuppressMeetingPopups(false); }, false},
        {"hideRecordingIndicator", [&] { state.setHideRecordingIndicator(false); }, false},
        {"transcriptionEngine", [&] { state.setTranscriptionEngine(TranscriptionEngine::Local); }, "local"},
        {"transcriptionLanguage", [&] { state.setTranscriptionLanguage(TranscriptionLanguage::De); }, "de"},
        {"makeSyncedNotesPrivate", [&] { state.setMakeSyncedNotesPrivate(false); }, false},
        {"followUpPromptEnabled", [&] { state.setFollowUpPromptEnabled(true); }, true},
        {"coachHotkeyEnabled", [&] { state.setCoachHotkeyEnabled(false); }, false},
        {"coachPrompt", [&] { state.setCoachPrompt("Ask me one question."); }, "Ask me one question."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_FALSE(onDisk().contains(c.key));
        c.assign();
        EXPECT_EQ(onDisk().value(c.key), c.expected);
    }
    // A blank prompt stores no override.
    state.setCoachPrompt("  ");
    EXPECT_FALSE(onDisk().contains("coachPrompt"));
    // Clearing the reminder choice removes its key.
    state.setMeetingReminderPreference(std::nullopt);
    EXPECT_FALSE(onDisk().contains("meetingReminderEnabled"));
}

TEST_F(AppStateTest, PublishedChangesNotifyAndDriveTheTrayPicture) {
    AppState state(services());
    int recording = 0, menuBar = 0;
    QObject::connect(&state, &AppState::recordingChanged, [&] { ++recording; });
    QObject::connect(&state, &AppState::menuBarChanged, [&] { ++menuBar; });
    state.setRecording(RecordingState::recording(QDateTime::currentDateTimeUtc(), true));
    EXPECT_EQ(recording, 1);
    EXPECT_EQ(menuBar, 1);
    EXPECT_TRUE(state.menuBarInputs().recording.isRecording());
    state.setHideRecordingIndicator(true);
    EXPECT_EQ(menuBar, 2);
    EXPECT_TRUE(state.menuBarInputs().hideRecordingIndicator);
}

TEST_F(AppStateTest, MeetingAudioIsVerifiedOnlyDuringARecording) {
    AppState state(services());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        RecordingState recording;
        bool permissionMissing;
        std::optional<bool> expected;
    };
    const std::vector<Case> cases = {
        {RecordingState::idle(), false, std::nullopt},
        {RecordingState::starting(), true, std::nullopt},
        {RecordingState::finishing(), true, std::nullopt},
        {RecordingState::recording(now, false), false, std::nullopt},
        {RecordingState::recording(now, true), false, true},
        {RecordingState::recording(now, true), true, false},
        {RecordingState::recording(now, false), true, false},
    };
    for (const auto& c : cases) {
        state.setRecording(c.recording);
        state.setSystemAudioPermissionMissing(c.permissionMissing);
        EXPECT_EQ(state.verifiedMeetingAudioAccess(), c.expected);
    }
}

TEST_F(AppStateTest, QuitCleanUpRunsOnceAndLeavesNothingRunning) {
    AppState state(services());
    state.setRecording(RecordingState::recording(QDateTime::currentDateTimeUtc(), false));
    state.setIsMicMuted(true);
    state.setScreenshotNote("Screenshot saved");
    int started = 0;
    QObject::connect(&state, &AppState::terminationCleanupStarted, [&] { ++started; });
    std::vector<app::RecordingState::Kind> seen;
    QObject::connect(&state, &AppState::recordingChanged, [&] { seen.push_back(state.recording().kind); });
    tz::test::runTask(state.prepareForTermination());
    tz::test::runTask(state.prepareForTermination());
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(state.isPreparingForTermination());
    EXPECT_EQ(state.recording(), RecordingState::idle());
    EXPECT_EQ(seen, (std::vector{RecordingState::Kind::Finishing, RecordingState::Kind::Idle}));
    EXPECT_FALSE(state.isMicMuted());
    EXPECT_TRUE(state.screenshotNote().isNull());
    state.finishTerminationCleanup();  // safe to repeat
    EXPECT_FALSE(state.isMicMuted());
}

TEST_F(AppStateTest, HotkeysRegisterAsTheirSettingsSayAndAPressRunsTheAction) {
    TZ_REQUIRE_SERVICE(requireDisplay(), "An X11 display");
    AppState state(services(true));
    EXPECT_TRUE(state.captureAskHotkey().isRegistered());
    EXPECT_EQ(state.activeCaptureAskHotkeyLabel(), HotkeyLabel::label(0, 2560));
    EXPECT_TRUE(state.writingHotkey().isRegistered());
    EXPECT_TRUE(state.writingHotkeyError().isNull());
    EXPECT_FALSE(state.coachHotkey().isRegistered());

    int writing = 0, capture = 0;
    state.writingHotkey().onHotkey = [&] { ++writing; };
    state.captureAskHotkey().onHotkey = [&] { ++capture; };
    ASSERT_TRUE(tz::test::xdotool({"key", "alt+shift+w"}));
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return writing > 0; }, std::chrono::seconds(5)));
    tz::test::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(writing, 1);
    EXPECT_EQ(capture, 0);

    // Turning capture-and-ask off drops its label and releases the combination.
    state.setCaptureAskHotkeyEnabled(false);
    EXPECT_TRUE(state.activeCaptureAskHotkeyLabel().isNull());
    tz::test::OtherXClient other;
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(other.grab(keycodeOf(XK_a), kAltShift));
    // Turned on again while another client holds it: no label.
    state.setCaptureAskHotkeyEnabled(true);
    EXPECT_TRUE(state.activeCaptureAskHotkeyLabel().isNull());
    EXPECT_FALSE(state.captureAskHotkey().isRegistered());
}

TEST_F(AppStateTest, AWritingShortcutTakenByAnotherClientIsReported) {
    TZ_REQUIRE_SERVICE(requireDisplay(), "An X11 display");
    tz::test::OtherXClient other;
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.grab(keycodeOf(XK_w), kAltShift));
    AppState state(services(true));
    const QString taken =
        "The " + Settings::writingHotkeyLabel() + " shortcut is taken by another app. Choose another shortcut.";
    EXPECT_EQ(state.writingHotkeyError(), taken);

    state.setWritingHotkeyEnabled(false);
    EXPECT_TRUE(state.writingHotkeyError().isNull());
    state.setWritingHotkeyEnabled(true);
    EXPECT_EQ(state.writingHotkeyError(), taken);

    // A recorded free shortcut is stored, published and registered; its press runs the action.
    const quint32 k = *KeyCodes::keyCodeForKeysym(XK_k);
    const quint32 ctrlAlt = HotkeyModifier::Control | HotkeyModifier::Alt;
    state.setWritingShortcut(k, ctrlAlt, HotkeyLabel::label(k, ctrlAlt));
    EXPECT_TRUE(state.writingHotkeyError().isNull());
    EXPECT_EQ(state.writingHotkeyLabel(), HotkeyLabel::label(k, ctrlAlt));
    EXPECT_EQ(onDisk().value("writingHotkeyKeyCode").toInt(), int(k));
    EXPECT_EQ(onDisk().value("writingHotkeyModifiers").toInt(), int(ctrlAlt));
    EXPECT_EQ(onDisk().value("writingHotkeyLabel").toString(), HotkeyLabel::label(k, ctrlAlt));
    int writing = 0;
    state.writingHotkey().onHotkey = [&] { ++writing; };
    ASSERT_TRUE(tz::test::xdotool({"key", "ctrl+alt+k"}));
    EXPECT_TRUE(tz::test::processEventsUntil([&] { return writing == 1; }, std::chrono::seconds(5)));
}

TEST_F(AppStateTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    tz::test::TempDir autostart;
    const QString program = QCoreApplication::applicationFilePath();
    auto item = std::make_shared<platform::XdgAutostart>(program, autostart.path());
    bool installed = false;
    AppState::Services s;
    s.loginItem = item;
    s.isInstalledInApplications = [&] { return installed; };
    AppState state(s);
    EXPECT_EQ(state.launchAtLoginStatus(), platform::LoginItem::Status::NotRegistered);

    // Outside the installed location nothing changes, and the first-run default stays owed.
    state.registerStartAtLoginDefaultIfNeeded();
    state.setLaunchAtLogin(true);
    EXPECT_FALSE(QFile::exists(item->entryPath()));
    EXPECT_TRUE(Settings::startAtLoginDefaultPending());

    installed = true;
    state.registerStartAtLoginDefaultIfNeeded();
    EXPECT_TRUE(QFile::exists(item->entryPath()));
    EXPECT_EQ(state.launchAtLoginStatus(), platform::LoginItem::Status::Enabled);
    EXPECT_FALSE(Settings::startAtLoginDefaultPending());

    state.setLaunchAtLogin(false);
    EXPECT_FALSE(QFile::exists(item->entryPath()));
    EXPECT_EQ(state.launchAtLoginStatus(), platform::LoginItem::Status::NotRegistered);
    state.setLaunchAtLogin(true);
    EXPECT_EQ(state.launchAtLoginStatus(), platform::LoginItem::Status::Enabled);
    EXPECT_TRUE(state.lastError().isNull());
}

TEST_F(AppStateTest, AFailedLoginItemChangeIsReported) {
    tz::test::TempDir dir;
    QFile blocker(dir.file("autostart"));  // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppState::Services s;
    s.loginItem =
        std::make_shared<platform::XdgAutostart>(QCoreApplication::applicationFilePath(), dir.file("autostart"));
    AppState state(s);
    state.setLaunchAtLogin(true);
    EXPECT_TRUE(state.lastError().startsWith("Could not update login item: ")) << state.lastError().toStdString();
    EXPECT_EQ(state.launchAtLoginStatus(), platform::LoginItem::Status::NotRegistered);
}
