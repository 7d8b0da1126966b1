/*
 * Checks the central state object from construction to quitting: which stored values it loads, how
 * a setter stores and announces a change, how hotkeys and the login item report failure, and how
 * clean-up ends a recording. Settings go to a file of the test's own, which tests fill with
 * storeRaw before construction and read back with onDisk. Platform services are passed in at
 * construction, so a test leaves them out, fakes them or uses the real X11 ones. Tests that need a
 * particular start condition, such as a key already taken, set it up before the state is built,
 * since construction already loads and registers.
 */
#include "X11Helpers.h"
#include "AppFixture.h"

#include "app/AppState.h"
#include "core/HotkeyLabel.h"
#include "core/KeyCodes.h"
#include "core/Settings.h"
#include "core/TempRoot.h"
#include "platform/linux/XcbGlobalHotkeys.h"
#include "platform/linux/XdgAutostart.h"
#include "support/PersonKeys.h"
#include "support/FakePlatform.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QDir>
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
// Must equal the mask the app grabs for Alt+Shift, as X11 treats the same key with other modifiers
// as a separate grab. Alt is taken to be Mod1, its usual place.
constexpr quint16 kAltShift = XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;

// Gives the X server's code for the key, which is what a grab needs; the app's own key codes are a
// different numbering, where A is 0. The native interface is null outside X11, so callers check
// for a display first.
quint8 keycodeOf(quint32 keysym) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return static_cast<quint8>(XKeysymToKeycode(x11->display(), keysym));
}

// Global hotkeys that refuse every combination with one result.
class RefusingHotkeys final : public platform::GlobalHotkeys {
public:
    explicit RefusingHotkeys(Result result) : result_(result) {}
    Result registerHotkey(quint32, platform::KeyCombination) override { return result_; }
    void unregisterHotkey(quint32) override {}

private:
    // One fixed answer for every hotkey the state tries to register, not just the writing one.
    Result result_;
};

class AppStateTest : public tz::test::AppFixture {
protected:
    // Without hotkeys the state grabs no real keys, so most tests here need no X11 display and
    // cannot collide with each other over a combination.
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

    // Both states are alive together and share one settings file, so differing ids show that the
    // id belongs to the instance and is not read from the store.
    AppState other(services());
    EXPECT_NE(state.participantId(), other.participantId());
    EXPECT_FALSE(state.participantId().isEmpty());
}

TEST_F(AppStateTest, ConstructionSweepsTemporaryAudioOfEarlierRuns) {
    // The fixture has made this folder the temp root, so the files planted here are the ones the
    // constructor's sweep finds. Three carry names of temporary audio, and the text file shows
    // that the sweep chooses by name instead of emptying the folder.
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
    // Written straight to the file, past the setters, so that the values reach the state the way a
    // hand-edited or older file would.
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
    // The stored 45 comes back as 30: the limit holds for values read from the file too, not just
    // for those given to the setter.
    EXPECT_EQ(state.meetingReminderLeadMinutes(), 30);
    // The optional keeps an explicit "no" apart from no choice at all, which would be nullopt.
    EXPECT_EQ(state.meetingReminderPreference(), std::optional<bool>(false));
    EXPECT_TRUE(state.hideRecordingIndicator());
    EXPECT_TRUE(state.coachHotkeyEnabled());
    EXPECT_EQ(state.writingHotkeyLabel(), "Ctrl+K");
}

TEST_F(AppStateTest, APublishedSettingStoresAndNotifiesOnlyWhenItsValueChanges) {
    AppState state(services());
    struct Case {
        const char* key;
        std::function<void()> assign;  // assigns a value other than the start value
        QJsonValue expected;
        void (AppState::*signal)();
    };
    // Each row pairs a key with its setter, the JSON value expected on disk and the signal. Enums
    // are stored as text, so Local becomes "local" and De becomes "de". A value equal to the start
    // value would break the row, because the setter would then store and announce nothing.
    const std::vector<Case> cases = {
        {"displayName", [&] { state.setDisplayName("Ada"); }, "Ada", &AppState::displayNameChanged},
        {"lastRoomCode", [&] { state.setRoomCode("R1"); }, "R1", &AppState::roomCodeChanged},
        {"serverURL", [&] { state.setServerURLString("wss://room.example"); }, "wss://room.example",
         &AppState::serverURLStringChanged},
        {"writingHotkeyEnabled", [&] { state.setWritingHotkeyEnabled(false); }, false,
         &AppState::writingHotkeyEnabledChanged},
        {"meetingDetectionEnabled", [&] { state.setMeetingDetectionEnabled(false); }, false,
         &AppState::meetingDetectionEnabledChanged},
        {"meetingReminderEnabled", [&] { state.setMeetingReminderPreference(true); }, true,
         &AppState::meetingReminderPreferenceChanged},
        {"meetingReminderLeadMinutes", [&] { state.setMeetingReminderLeadMinutes(12); }, 12,
         &AppState::meetingReminderLeadMinutesChanged},
        {"captureAskHotkeyEnabled", [&] { state.setCaptureAskHotkeyEnabled(false); }, false,
         &AppState::captureAskHotkeyEnabledChanged},
        {"autoScreenshotEnabled", [&] { state.setAutoScreenshotEnabled(false); }, false,
         &AppState::autoScreenshotEnabledChanged},
        {"suppressMeetingPopups", [&] { state.setSuppressMeetingPopups(true); }, true,
         &AppState::suppressMeetingPopupsChanged},
        {"hideRecordingIndicator", [&] { state.setHideRecordingIndicator(true); }, true,
         &AppState::hideRecordingIndicatorChanged},
        {"transcriptionEngine", [&] { state.setTranscriptionEngine(TranscriptionEngine::Local); }, "local",
         &AppState::transcriptionEngineChanged},
        {"transcriptionLanguage", [&] { state.setTranscriptionLanguage(TranscriptionLanguage::De); }, "de",
         &AppState::transcriptionLanguageChanged},
        {"makeSyncedNotesPrivate", [&] { state.setMakeSyncedNotesPrivate(true); }, true,
         &AppState::makeSyncedNotesPrivateChanged},
        {"followUpPromptEnabled", [&] { state.setFollowUpPromptEnabled(false); }, false,
         &AppState::followUpPromptEnabledChanged},
        {"coachHotkeyEnabled", [&] { state.setCoachHotkeyEnabled(true); }, true, &AppState::coachHotkeyEnabledChanged},
        {"coachPrompt", [&] { state.setCoachPrompt("Ask me one question."); }, "Ask me one question.",
         &AppState::coachPromptChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        int notified = 0;
        const auto counter = QObject::connect(&state, c.signal, [&notified] { ++notified; });
        // The key must be absent at first, so that finding it after the assignment proves the
        // setter wrote it.
        EXPECT_FALSE(onDisk().contains(c.key));
        c.assign();
        EXPECT_EQ(onDisk().value(c.key), c.expected);
        EXPECT_EQ(notified, 1);
        // The same value again: nothing stored (a hand edit in between survives), nothing published.
        QJsonObject edited = onDisk();
        // Removing the key by hand makes a second write visible: if the setter stored the
        // unchanged value again, the key would come back. The state still holds the value in
        // memory, and that is what it compares with.
        edited.remove(c.key);
        storeRaw(edited);
        c.assign();
        EXPECT_FALSE(onDisk().contains(c.key));
        EXPECT_EQ(notified, 1);
        // The slot refers to this round's `notified`, which ends with the loop body; a connection
        // left in place would write to a dead variable on a later change.
        QObject::disconnect(counter);
    }
    // A blank prompt stores no override.
    state.setCoachPrompt("  ");
    EXPECT_FALSE(onDisk().contains("coachPrompt"));
    // Clearing the reminder choice removes its key.
    state.setMeetingReminderPreference(true);
    // The choice is set to true first so that there is a key to remove.
    state.setMeetingReminderPreference(std::nullopt);
    EXPECT_FALSE(onDisk().contains("meetingReminderEnabled"));
}

TEST_F(AppStateTest, TheReminderLeadTimeIsClampedOnceAndPublishedAsStored) {
    AppState state(services());
    std::vector<int> published;
    // The value is read inside the slot, so the list also proves that the getter already returns
    // the limited value when the signal arrives.
    QObject::connect(&state, &AppState::meetingReminderLeadMinutesChanged,
                     [&] { published.push_back(state.meetingReminderLeadMinutes()); });
    // Covers both ends of the range 1 to 30 and a value inside it. The comparison is with the
    // current value: 30 is announced a second time because 1 came in between.
    const std::vector<std::pair<int, int>> cases = {{45, 30}, {0, 1}, {-7, 1}, {30, 30}, {15, 15}};
    for (const auto& [given, expected] : cases) {
        SCOPED_TRACE(given);
        state.setMeetingReminderLeadMinutes(given);
        EXPECT_EQ(state.meetingReminderLeadMinutes(), expected);
        // Reads through Qt's property system as well, the way a binding would, to show that it
        // agrees with the getter and the stored setting.
        EXPECT_EQ(state.property("meetingReminderLeadMinutes").toInt(), expected);
        EXPECT_EQ(Settings::meetingReminderLeadMinutes(), expected);
    }
    // 45 and 30 clamp to the same 30, 0 and -7 to the same 1: one notification each.
    EXPECT_EQ(published, (std::vector<int>{30, 1, 30, 15}));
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
    // The tray picture depends on this setting as well as on the recording, so menuBarChanged
    // counts 2 while recordingChanged stays at 1.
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
    // Three answers are possible. Outside a recording there is none, even with the permission
    // missing. During one, a missing permission gives false, whatever the flag passed to
    // recording(); otherwise a true flag gives true and a false flag leaves the answer open.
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
        // One state serves all rows, so both inputs are set each time; otherwise a row would
        // inherit the permission of the row before.
        state.setRecording(c.recording);
        state.setSystemAudioPermissionMissing(c.permissionMissing);
        EXPECT_EQ(state.verifiedMeetingAudioAccess(), c.expected);
    }
}

TEST_F(AppStateTest, QuitCleanUpRunsOnceAndLeavesNothingRunning) {
    AppState state(services());
    // Gives the clean-up something to undo: a running recording, a muted microphone and a visible
    // note. All three are checked afterwards.
    state.setRecording(RecordingState::recording(QDateTime::currentDateTimeUtc(), false));
    state.setIsMicMuted(true);
    state.setScreenshotNote("Screenshot saved");
    int started = 0;
    QObject::connect(&state, &AppState::terminationCleanupStarted, [&] { ++started; });
    std::vector<app::RecordingState::Kind> seen;
    QObject::connect(&state, &AppState::recordingChanged, [&] { seen.push_back(state.recording().kind); });
    tz::test::runTask(state.prepareForTermination());
    // The second call must complete as well, yet add neither a start signal nor another recording
    // change.
    tz::test::runTask(state.prepareForTermination());
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(state.isPreparingForTermination());
    EXPECT_EQ(state.recording(), RecordingState::idle());
    // The recording passes through Finishing before Idle, so listeners see it wind down instead of
    // vanishing.
    EXPECT_EQ(seen, (std::vector{RecordingState::Kind::Finishing, RecordingState::Kind::Idle}));
    EXPECT_FALSE(state.isMicMuted());
    EXPECT_TRUE(state.screenshotNote().isNull());
    // A delayed unload of the writing model scheduled after the clean-up: the final step stops it.
    state.writing().localWriter().unloadTask.emplace();
    state.finishTerminationCleanup();  // safe to repeat
    EXPECT_FALSE(state.isMicMuted());
    // The task object stays in place and is asked to stop, so the check looks at its stop request
    // and not for an empty optional.
    EXPECT_TRUE(state.writing().localWriter().unloadTask->stop_requested());
}

TEST_F(AppStateTest, HotkeysRegisterAsTheirSettingsSayAndAPressRunsTheAction) {
    TZ_REQUIRE_SERVICE(requireDisplay(), "An X11 display");
    AppState state(services(true));
    EXPECT_TRUE(state.captureAskHotkey().isRegistered());
    // Key code 0 with modifiers 2560 is the capture-and-ask combination, Alt+Shift+A.
    EXPECT_EQ(state.activeCaptureAskHotkeyLabel(), HotkeyLabel::label(0, 2560));
    EXPECT_TRUE(state.writingHotkey().isRegistered());
    EXPECT_TRUE(state.writingHotkeyError().isNull());
    EXPECT_FALSE(state.coachHotkey().isRegistered());

    int writing = 0, capture = 0;
    // The counters replace the hotkeys' own actions, so a press is counted without starting
    // writing or a capture.
    state.writingHotkey().onHotkey = [&] { ++writing; };
    state.captureAskHotkey().onHotkey = [&] { ++capture; };
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("alt+shift+w")));
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return writing > 0; }, std::chrono::seconds(5)));
    // Presses arrive in order: once the second has run, nothing else came from the first.
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("alt+shift+w")));
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return writing > 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(writing, 2);
    EXPECT_EQ(capture, 0);

    // Turning capture-and-ask off drops its label and releases the combination.
    state.setCaptureAskHotkeyEnabled(false);
    EXPECT_TRUE(state.activeCaptureAskHotkeyLabel().isNull());
    // X11 refuses a second client's grab of the same key and modifiers, so a successful grab here
    // proves that the app let go. This client lives to the end of the test and keeps the key taken
    // for the next step.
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
    // The key has to be taken before the state is built, because construction already tries to
    // register it.
    ASSERT_TRUE(other.grab(keycodeOf(XK_w), kAltShift));
    AppState state(services(true));
    const QString taken =
        "The " + Settings::writingHotkeyLabel() + " shortcut is taken by another app. Choose another shortcut.";
    EXPECT_EQ(state.writingHotkeyError(), taken);

    state.setWritingHotkeyEnabled(false);
    EXPECT_TRUE(state.writingHotkeyError().isNull());
    // Switching on tries the registration afresh. The other client still holds the key, so the
    // message that switching off had cleared returns.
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
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("ctrl+alt+k")));
    EXPECT_TRUE(tz::test::processEventsUntil([&] { return writing == 1; }, std::chrono::seconds(5)));
}

TEST_F(AppStateTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    tz::test::TempDir autostart;
    const QString program = QCoreApplication::applicationFilePath();
    // The real autostart code runs on a private folder, so the user's own login entries are
    // untouched. The test shares the object to ask where the entry belongs.
    auto item = std::make_shared<platform::XdgAutostart>(program, autostart.path());
    bool installed = false;
    AppState::Services s;
    s.loginItem = item;
    // Captured by reference and asked again on later calls, so changing `installed` below affects
    // the state that already exists.
    s.isInstalledInApplications = [&] { return installed; };
    AppState state(s);
    EXPECT_EQ(state.launchAtLoginStatus(), platform::LoginItem::Status::NotRegistered);

    // Outside the installed location nothing changes, and the first-run default stays owed.
    state.registerStartAtLoginDefaultIfNeeded();
    state.setLaunchAtLogin(true);
    EXPECT_FALSE(QFile::exists(item->entryPath()));
    EXPECT_TRUE(Settings::startAtLoginDefaultPending());

    installed = true;
    // The same call that did nothing before now writes the entry and clears the pending mark,
    // which shows that the default was postponed and not lost.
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

TEST_F(AppStateTest, TheNotesFolderOpensThroughTheDesktopsGate) {
    auto desktop = std::make_shared<tz::test::FakeDesktop>();
    AppState::Services s;
    s.desktop = desktop;
    AppState state(s);
    state.transcriptionJobs().openNotesFolder();
    ASSERT_EQ(desktop->opened.size(), 1);
    EXPECT_EQ(desktop->opened[0], QUrl::fromLocalFile(Settings::outputDirectory()));
    // Other local files stay refused.
    EXPECT_FALSE(desktop->openUrl(QUrl::fromLocalFile(QDir::homePath())));
}

TEST_F(AppStateTest, AFailedLoginItemChangeIsReported) {
    tz::test::TempDir dir;
    QFile blocker(dir.file("autostart"));  // a file where the folder should be
    // A folder cannot be created where a file of that name exists, so writing the entry fails
    // without any change to permissions.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppState::Services s;
    s.loginItem =
        std::make_shared<platform::XdgAutostart>(QCoreApplication::applicationFilePath(), dir.file("autostart"));
    AppState state(s);
    state.setLaunchAtLogin(true);
    EXPECT_TRUE(state.launchAtLoginError().startsWith("Could not update login item: "))
        << state.launchAtLoginError().toStdString();
    EXPECT_TRUE(state.lastError().isNull()) << "shown under the switch, not on the room card";
    EXPECT_EQ(state.launchAtLoginStatus(), platform::LoginItem::Status::NotRegistered);
}

TEST_F(AppStateTest, AWritingShortcutRefusalAsksForAnotherUnlessThereIsNoX11) {
    using Result = platform::GlobalHotkeys::Result;
    const QString label = Settings::writingHotkeyLabel();
    // Taken and Failed share one text, since another shortcut may help in both cases. Unavailable
    // has its own, because no other combination would work without X11.
    const std::vector<std::pair<Result, QString>> cases = {
        {Result::Taken, "The " + label + " shortcut is taken by another app. Choose another shortcut."},
        {Result::Failed, "The " + label + " shortcut is taken by another app. Choose another shortcut."},
        {Result::Unavailable, "The " + label + " shortcut cannot be used: global shortcuts need an X11 session."},
    };
    for (const auto& [result, text] : cases) {
        // Registration happens in the constructor, so each result needs a new state.
        AppState::Services s;
        s.hotkeys = std::make_shared<RefusingHotkeys>(result);
        AppState state(s);
        EXPECT_EQ(state.writingHotkeyError(), text);
        EXPECT_FALSE(state.writingHotkey().isRegistered());
    }
}

TEST_F(AppStateTest, AWritingShortcutOnAnotherHotkeysCombinationIsRefusedAndLeavesThatOneWorking) {
    TZ_REQUIRE_SERVICE(requireDisplay(), "An X11 display");
    AppState state(services(true));
    ASSERT_TRUE(state.captureAskHotkey().isRegistered());
    int writing = 0, capture = 0;
    state.writingHotkey().onHotkey = [&] { ++writing; };
    state.captureAskHotkey().onHotkey = [&] { ++capture; };

    // The capture-and-ask combination (A with Option and Shift).
    const QString label = HotkeyLabel::label(0, 2560);
    // The capture hotkey of the same app already holds this combination, and the clash is reported
    // just like one with another program.
    state.setWritingShortcut(0, 2560, label);
    EXPECT_EQ(state.writingHotkeyError(), "The " + label + " shortcut is taken by another app. Choose another shortcut.");
    EXPECT_FALSE(state.writingHotkey().isRegistered());
    state.setWritingHotkeyEnabled(false);  // releases only what the writing hotkey holds
    // A real press shows that neither the refused registration nor switching the writing hotkey
    // off released the capture hotkey's grab.
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("alt+shift+a")));
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return capture > 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(writing, 0);

    // A key code with no key on this keyboard inside a working X11 session.
    state.setWritingHotkeyEnabled(true);
    // 0xFFFF is 65535, hence the label. The display works, so the message asks for another
    // shortcut and does not blame a lack of X11.
    state.setWritingShortcut(0xFFFF, 2560, "Key 65535");
    EXPECT_EQ(state.writingHotkeyError(), "The Key 65535 shortcut is taken by another app. Choose another shortcut.");
}

// One local model at a time: autocomplete's request is refused while the writer
// writes a draft, and the writer's request reaches autocomplete's release.
TEST_F(AppStateTest, TheLocalWriterAndAutocompleteAskEachOtherForTheirModel) {
    auto s = services();
    s.autocomplete = AutocompleteManager::Services{};
    AppState state(std::move(s));
    ASSERT_NE(state.autocomplete(), nullptr);
    LocalWriter& writer = state.writing().localWriter();
    // Both callbacks are expected to be set by the state's constructor. They are asserted first
    // because the calls below need them.
    ASSERT_TRUE(writer.releaseOtherModel);
    ASSERT_TRUE(state.autocomplete()->releaseOtherModel);

    writer.setWriting(true);
    // False means the writer keeps its model while a draft is being written; once the flag is
    // cleared, the same request returns true.
    EXPECT_FALSE(tz::test::runTask(state.autocomplete()->releaseOtherModel()));
    writer.setWriting(false);
    EXPECT_TRUE(tz::test::runTask(state.autocomplete()->releaseOtherModel()));
    // No result is compared here: the check is that the request in the other direction runs to its
    // end.
    tz::test::runTask(writer.releaseOtherModel());
}
