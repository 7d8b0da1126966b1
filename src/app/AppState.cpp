#include "app/AppState.h"

#include "audio/CoachAudioBuffer.h"
#include "audio/LiveAudioSpool.h"

#include "core/HotkeyLabel.h"
#include "core/InstallLocation.h"
#include "core/KeyCodes.h"
#include "core/Log.h"
#include "core/MemoryFootprint.h"
#include "core/TempRoot.h"
#include "core/UserDefaults.h"
#include "platform/Platform.h"

#include <QUuid>

#include <climits>

TZ_LOGGING_CATEGORY(lcAppState, "app-state")

namespace tz::app {

namespace {
UserDefaults& store() {
    return UserDefaults::shared();
}

QString key(const char* name) {
    return QString::fromLatin1(name);
}

// A stored combination as the X server names it.
std::optional<platform::KeyCombination> toX11(quint32 keyCode, quint32 modifiers) {
    const auto x11 = KeyCodes::x11Key(keyCode);
    if (!x11) return std::nullopt;
    return platform::KeyCombination{x11->keysym, KeyCodes::x11ModifierMask(modifiers)};
}
}  // namespace

AppState& AppState::shared() {
    static AppState* state = [] {
        const auto platform = platform::Platform::createLinux();
        MemoryFootprint::setSource(platform.memory);
        // Lives until the process ends, as the managers it hands callbacks to.
        Services services{platform.hotkeys, platform.loginItem, &AuthManager::shared(),
                          [] { return InstallLocation::isInstalledInApplications(); }};
        services.recording.audio = platform.audio;
        services.recording.screen = platform.screen;
        return new AppState(std::move(services));
    }();
    return *state;
}

AppState::AppState(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      // 1. Room settings and the notes folder.
      displayName_(Settings::displayName()),
      roomCode_(Settings::lastRoomCode()),
      serverURLString_(Settings::serverURL()),
      outputDirectory_(Settings::outputDirectory()),
      // 2. Room state: disconnected, no room, not muted (member defaults).
      // 3. The microphone and system-audio level models are created here once the recorder exists.
      // 4. No error (member defaults).
      // 5. The account manager comes with the services.
      // 6. The capture-and-ask manager is created here once it exists; its hotkey:
      captureAskHotkey_(kCaptureAskHotkeyId, services_.hotkeys, &toX11),
      // 7. The writing manager is created here once it exists; its hotkey:
      writingHotkey_(kWritingHotkeyId, services_.hotkeys, &toX11),
      // 8. The meeting cost counter and 9. the autocomplete manager are created here once they exist.
      // 10. The writing hotkey's settings.
      writingHotkeyEnabled_(Settings::writingHotkeyEnabled()),
      writingHotkeyLabel_(Settings::writingHotkeyLabel()),
      // 11. The call coach is created here once it exists; its hotkey:
      coachHotkey_(kCoachHotkeyId, services_.hotkeys, &toX11),
      // 12. This launch's participant id in rooms.
      participantId_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()) {
    // 13. Recording idle; the recent notes, jobs and project lists join here with the notes subsystem.
    // 14. Meeting, hotkey, screenshot and transcription settings.
    meetingDetectionEnabled_ = Settings::meetingDetectionEnabled();
    meetingReminderPreference_ = Settings::meetingReminderEnabled();
    meetingReminderLeadMinutes_ = Settings::meetingReminderLeadMinutes();
    captureAskHotkeyEnabled_ = Settings::captureAskHotkeyEnabled();
    autoScreenshotEnabled_ = Settings::autoScreenshotEnabled();
    suppressMeetingPopups_ = Settings::suppressMeetingPopups();
    hideRecordingIndicator_ = Settings::hideRecordingIndicator();
    transcriptionEngine_ = Settings::transcriptionEngine();
    // 15. The on-device model's state joins here with the transcriber; sync and prompt settings.
    transcriptionLanguage_ = Settings::transcriptionLanguage();
    autoSyncNotesPreference_ = Settings::autoSyncNotesToZorvik();
    makeSyncedNotesPrivate_ = Settings::makeSyncedNotesPrivate();
    autoSyncProjectId_ = Settings::lastSelectedProjectId();
    followUpPromptEnabled_ = Settings::followUpPromptEnabled();
    // 16. The prompts (their first read runs the one-time clean-up of stored overrides).
    followUpPrompt_ = Settings::followUpPrompt();
    coachHotkeyEnabled_ = Settings::coachHotkeyEnabled();
    coachPrompt_ = Settings::coachPrompt();
    coachUpdatePrompt_ = Settings::coachUpdatePrompt();
    // 17.-19. The microphone monitor, its meters and the meeting recorder; the mute
    // controller, room socket, on-device transcriber, meeting detectors, prompt
    // panel and reminder scheduler are created here once they exist.
    setUpRecording();
    // 21. The login item's status.
    if (services_.loginItem) launchAtLoginStatus_ = services_.loginItem->status();

    // Wiring. The meters, the room socket, meeting detection and the calendar
    // reminder are connected here once their managers exist.
    if (services_.auth) {
        projectStore_ = std::make_unique<ZorvikProjectStore>(*services_.auth);
        connect(projectStore_.get(), &ZorvikProjectStore::changed, this, [this] {
            zorvikProjects_ = projectStore_->projects();
            zorvikDefaultProjectId_ = projectStore_->defaultProjectId();
            emit zorvikProjectsChanged();
        });
        // The account subscriptions: the current value once soon after construction, then every change.
        connect(services_.auth, &AuthManager::userChanged, this, &AppState::onAccountChanged, Qt::QueuedConnection);
        connect(services_.auth, &AuthManager::accountSummaryChanged, this, &AppState::onAccountChanged,
                Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, &AppState::onAccountChanged, Qt::QueuedConnection);
    }
    updateReminders();
    if (services_.hotkeys) services_.hotkeys->onHotkey = [this](quint32 id) { dispatchHotkey(id); };
    // Capture-and-ask's action is set here when its manager exists.
    updateCaptureAskHotkey();
    // The writing assistant's action is set here when its manager exists.
    updateWritingHotkey();
    // The call coach's action, capture-and-ask link and live transcript are set here when it exists.
    updateCoachHotkey();
    // Recordings an earlier run left unfinished are recovered before any sweep.
    startRecovery();
    // Temporary audio left by earlier runs.
    CoachAudioBuffer::sweepStaleFiles();
    try {
        LiveAudioSpool::sweepStaleFiles(TempRoot::path());
    } catch (const TempRootError&) {
        // No private temp folder: nothing of ours can be there.
    }
    // The two local-model users are linked here once autocomplete and the writing assistant exist.
    MemoryFootprint::log(QStringLiteral("launch"));

    connect(this, &AppState::recordingChanged, this, &AppState::menuBarChanged);
    connect(this, &AppState::statusChanged, this, &AppState::menuBarChanged);
    connect(this, &AppState::hideRecordingIndicatorChanged, this, &AppState::menuBarChanged);
}

AppState::~AppState() {
    if (services_.hotkeys) services_.hotkeys->onHotkey = nullptr;
}

void AppState::dispatchHotkey(quint32 id) {
    for (HotkeyManager* manager : {&captureAskHotkey_, &coachHotkey_, &writingHotkey_})
        if (manager->dispatch(id)) return;
}

// ---- published state with write-through ------------------------------------

void AppState::setDisplayName(const QString& value) {
    displayName_ = value;
    store().setString(key(SettingsKey::displayName), value);
    emit displayNameChanged();
}

void AppState::setRoomCode(const QString& value) {
    roomCode_ = value;
    store().setString(key(SettingsKey::lastRoomCode), value);
    emit roomCodeChanged();
}

void AppState::setServerURLString(const QString& value) {
    serverURLString_ = value;
    store().setString(key(SettingsKey::serverURL), value);
    emit serverURLStringChanged();
}

void AppState::setOutputDirectory(const QString& value) {
    // The folder choice is stored by the notes operations.
    outputDirectory_ = value;
    emit outputDirectoryChanged();
}

void AppState::setStatus(ConnectionStatus value) {
    status_ = value;
    emit statusChanged();
}

void AppState::setIsMicMuted(bool value) {
    isMicMuted_ = value;
    emit isMicMutedChanged();
}

void AppState::setLastError(const QString& value) {
    lastError_ = value;
    emit lastErrorChanged();
}

void AppState::setLastErrorCode(const QString& value) {
    lastErrorCode_ = value;
    emit lastErrorCodeChanged();
}

void AppState::setWritingHotkeyEnabled(bool value) {
    writingHotkeyEnabled_ = value;
    store().setBool(key(SettingsKey::writingHotkeyEnabled), value);
    emit writingHotkeyEnabledChanged();
    updateWritingHotkey();
}

void AppState::setRecording(const RecordingState& value) {
    const RecordingState old = recording_;
    recording_ = value;
    // Detectors, cost counter, meters, the cap and the watchdog follow the new state.
    runRecordingStateHub(old);
    emit recordingChanged();
}

void AppState::setSystemAudioPermissionMissing(bool value) {
    systemAudioPermissionMissing_ = value;
    emit systemAudioPermissionMissingChanged();
}

void AppState::setMeetingDetectionEnabled(bool value) {
    meetingDetectionEnabled_ = value;
    store().setBool(key(SettingsKey::meetingDetectionEnabled), value);
    // The meeting detector is updated, and a start offer retracted when turned
    // off, here once meeting detection exists.
    emit meetingDetectionEnabledChanged();
}

void AppState::setMeetingReminderPreference(std::optional<bool> value) {
    meetingReminderPreference_ = value;
    Settings::setMeetingReminderEnabled(value);
    // The reminder scheduler takes the lead time and the active flag here once it exists.
    emit meetingReminderPreferenceChanged();
}

QVariant AppState::meetingReminderPreferenceVariant() const {
    return meetingReminderPreference_ ? QVariant(*meetingReminderPreference_) : QVariant();
}

void AppState::setMeetingReminderPreferenceVariant(const QVariant& value) {
    setMeetingReminderPreference(value.isValid() ? std::optional<bool>(value.toBool()) : std::nullopt);
}

void AppState::setMeetingReminderLeadMinutes(int value) {
    meetingReminderLeadMinutes_ = value;
    store().setInt(key(SettingsKey::meetingReminderLeadMinutes), std::clamp(value, 1, 30));
    // The reminder scheduler re-arms with the new lead time here once it exists.
    emit meetingReminderLeadMinutesChanged();
}

void AppState::setCaptureAskHotkeyEnabled(bool value) {
    captureAskHotkeyEnabled_ = value;
    store().setBool(key(SettingsKey::captureAskHotkeyEnabled), value);
    emit captureAskHotkeyEnabledChanged();
    updateCaptureAskHotkey();
}

void AppState::setAutoScreenshotEnabled(bool value) {
    autoScreenshotEnabled_ = value;
    store().setBool(key(SettingsKey::autoScreenshotEnabled), value);
    emit autoScreenshotEnabledChanged();
}

void AppState::setSuppressMeetingPopups(bool value) {
    suppressMeetingPopups_ = value;
    store().setBool(key(SettingsKey::suppressMeetingPopups), value);
    // Turning it on closes an open start or end offer here once the prompt panel exists.
    emit suppressMeetingPopupsChanged();
}

void AppState::setHideRecordingIndicator(bool value) {
    hideRecordingIndicator_ = value;
    store().setBool(key(SettingsKey::hideRecordingIndicator), value);
    emit hideRecordingIndicatorChanged();
}

void AppState::setTranscriptionEngine(TranscriptionEngine value) {
    transcriptionEngine_ = value;
    store().setString(key(SettingsKey::transcriptionEngine), rawValue(value));
    // The on-device model's state, its download offer and the release of idle
    // models follow here once the transcriber exists.
    emit transcriptionEngineChanged();
}

void AppState::setTranscriptionLanguage(TranscriptionLanguage value) {
    transcriptionLanguage_ = value;
    Settings::setTranscriptionLanguage(value);
    emit transcriptionLanguageChanged();
}

void AppState::setMakeSyncedNotesPrivate(bool value) {
    makeSyncedNotesPrivate_ = value;
    store().setBool(key(SettingsKey::makeSyncedNotesPrivate), value);
    emit makeSyncedNotesPrivateChanged();
}

void AppState::setFollowUpPromptEnabled(bool value) {
    followUpPromptEnabled_ = value;
    store().setBool(key(SettingsKey::followUpPromptEnabled), value);
    emit followUpPromptEnabledChanged();
}

void AppState::setFollowUpPrompt(const QString& value) {
    followUpPrompt_ = value;
    emit followUpPromptChanged();
    if (!isRestoringDefaultPrompts_) Settings::setPromptOverride(followUpPrompt_, key(SettingsKey::followUpPrompt));
}

void AppState::setCoachHotkeyEnabled(bool value) {
    coachHotkeyEnabled_ = value;
    store().setBool(key(SettingsKey::coachHotkeyEnabled), value);
    emit coachHotkeyEnabledChanged();
    updateCoachHotkey();
}

void AppState::setCoachPrompt(const QString& value) {
    coachPrompt_ = value;
    emit coachPromptChanged();
    if (!isRestoringDefaultPrompts_) Settings::setPromptOverride(coachPrompt_, key(SettingsKey::coachPrompt));
}

void AppState::setCoachUpdatePrompt(const QString& value) {
    coachUpdatePrompt_ = value;
    emit coachUpdatePromptChanged();
    if (!isRestoringDefaultPrompts_)
        Settings::setPromptOverride(coachUpdatePrompt_, key(SettingsKey::coachUpdatePrompt));
}

void AppState::setScreenshotNote(const QString& value) {
    screenshotNote_ = value;
    emit screenshotNoteChanged();
}

void AppState::setWritingHotkeyError(const QString& value) {
    writingHotkeyError_ = value;
    emit writingHotkeyErrorChanged();
}

void AppState::setActiveCaptureAskHotkeyLabel(const QString& value) {
    activeCaptureAskHotkeyLabel_ = value;
    emit activeCaptureAskHotkeyLabelChanged();
}

void AppState::setLaunchAtLoginStatus(platform::LoginItem::Status value) {
    launchAtLoginStatus_ = value;
    emit launchAtLoginStatusChanged();
}

// ---- hotkeys -----------------------------------------------------------------

void AppState::updateCaptureAskHotkey() {
    if (!Settings::captureAskHotkeyEnabled()) {
        captureAskHotkey_.unregisterHotkey();
        setActiveCaptureAskHotkeyLabel(QString());
        return;
    }
    if (captureAskHotkey_.registerHotkey(Settings::captureAskHotkeyKeyCode(), Settings::captureAskHotkeyModifiers())) {
        setActiveCaptureAskHotkeyLabel(Settings::captureAskHotkeyLabel());
        return;
    }
    setActiveCaptureAskHotkeyLabel(QString());
    // The capture-and-ask manager shows this note once it exists.
    const QString note = QStringLiteral("The ") + Settings::captureAskHotkeyLabel() +
                         QStringLiteral(" shortcut is taken by another app.");
    qCWarning(lcAppState, "%s", qPrintable(note));
}

void AppState::updateWritingHotkey() {
    setWritingHotkeyError(QString());
    if (!writingHotkeyEnabled_) {
        writingHotkey_.unregisterHotkey();
        return;
    }
    if (writingHotkey_.registerHotkey(Settings::writingHotkeyKeyCode(), Settings::writingHotkeyModifiers())) return;
    if (writingHotkey_.lastResult() == platform::GlobalHotkeys::Result::Taken || !services_.hotkeys) {
        setWritingHotkeyError(QStringLiteral("The ") + writingHotkeyLabel_ +
                              QStringLiteral(" shortcut is taken by another app. Choose another shortcut."));
    } else {
        setWritingHotkeyError(QStringLiteral("The ") + writingHotkeyLabel_ +
                              QStringLiteral(" shortcut cannot be used: global shortcuts need an X11 session."));
    }
}

void AppState::updateCoachHotkey() {
    if (!Settings::coachHotkeyEnabled()) {
        coachHotkey_.unregisterHotkey();
        return;
    }
    // A refused coach hotkey shows nothing; the registration log line records it.
    coachHotkey_.registerHotkey(Settings::coachHotkeyKeyCode(), Settings::coachHotkeyModifiers());
}

void AppState::setWritingShortcut(quint32 keyCode, quint32 modifiers, const QString& label) {
    store().setInt(key(SettingsKey::writingHotkeyKeyCode), keyCode);
    store().setInt(key(SettingsKey::writingHotkeyModifiers), modifiers);
    store().setString(key(SettingsKey::writingHotkeyLabel), label);
    writingHotkeyLabel_ = label;
    emit writingHotkeyLabelChanged();
    updateWritingHotkey();
}

// ---- login item ----------------------------------------------------------------

bool AppState::isInstalledInApplications() const {
    return services_.isInstalledInApplications ? services_.isInstalledInApplications() : true;
}

void AppState::registerStartAtLoginDefaultIfNeeded() {
    using Status = platform::LoginItem::Status;
    if (!Settings::startAtLoginDefaultPending()) return;
    store().setBool(key(SettingsKey::startAtLoginDefaultPending), true);
    if (!isInstalledInApplications() || !services_.loginItem) return;
    auto& item = *services_.loginItem;
    switch (item.status()) {
        case Status::Enabled:
        case Status::RequiresApproval:
            break;
        case Status::NotRegistered:
            try {
                item.registerItem();
            } catch (const platform::LoginItemError&) {
                setLaunchAtLoginStatus(item.status());
                if (launchAtLoginStatus_ != Status::RequiresApproval) return;
            }
            break;
        case Status::NotFound:
            return;
    }
    store().setBool(key(SettingsKey::startAtLoginDefaultPending), false);
    setLaunchAtLoginStatus(item.status());
}

void AppState::setLaunchAtLogin(bool enabled) {
    using Status = platform::LoginItem::Status;
    if (!isInstalledInApplications() || !services_.loginItem) return;
    store().setBool(key(SettingsKey::startAtLoginDefaultPending), false);
    auto& item = *services_.loginItem;
    try {
        if (!enabled)
            item.unregisterItem();
        else if (item.status() != Status::RequiresApproval)
            item.registerItem();
        // An entry that waits for approval has no settings page to send the user to here.
    } catch (const platform::LoginItemError& error) {
        setLastError(QStringLiteral("Could not update login item: ") + QString::fromStdString(error.what()));
    }
    setLaunchAtLoginStatus(item.status());
}

// ---- account ---------------------------------------------------------------------

void AppState::onAccountChanged() {
    // The meeting detector follows the signed-in user here once it exists.
    updateReminders();
    emit autoSyncNotesChanged();
    emit menuBarChanged();
}

void AppState::updateReminders() {
    // The reminder scheduler takes the lead time and meetingRemindersActive()
    // here once it exists.
}

bool AppState::autoSyncNotes() const {
    const auto* auth = services_.auth;
    if (!auth || !auth->user() || !auth->user()->isAppEdition()) return false;
    return autoSyncNotesPreference_.value_or(true);
}

void AppState::setAutoSyncNotes(bool value) {
    autoSyncNotesPreference_ = value;
    store().setBool(key(SettingsKey::autoSyncNotesToZorvik), value);
    emit autoSyncNotesChanged();
    if (value && zorvikProjects_.isEmpty()) loadZorvikProjects();
}

bool AppState::meetingRemindersActive() const {
    const auto* auth = services_.auth;
    if (!auth || !auth->user() || !auth->user()->isAppEdition()) return false;
    if (meetingReminderPreference_) return *meetingReminderPreference_;
    const auto& summary = auth->accountSummary();
    return summary && summary->calendarConnected.value_or(false);
}

QCoro::Task<void> AppState::loadZorvikProjects() {
    const auto* auth = services_.auth;
    if (!projectStore_ || !auth || !auth->user() || !auth->user()->isAppEdition()) co_return;
    // The store drops a list that arrives for another account, signs an
    // app-edition account out on a refused token and keeps the list on other failures.
    co_await projectStore_->load();
}

// ---- tray item -------------------------------------------------------------------

MenuBarInputs AppState::menuBarInputs() const {
    MenuBarInputs in;
    in.recording = recording_;
    in.timelinePaused = recordingTimeline_ && recordingTimeline_->isPaused();
    in.hideRecordingIndicator = hideRecordingIndicator_;
    in.status = status_;
    if (services_.auth && services_.auth->accountSummary()) {
        if (const auto display = services_.auth->accountSummary()->menuBarDisplay())
            in.accountBadge =
                MenuBarIcon::Badge::account(int(std::min<qint64>(display->count, INT_MAX)), display->tone);
    }
    // The recording's pause, the room's speaker, the transcription jobs and the
    // writing assistant's busy flag join here once their subsystems exist.
    return in;
}

std::optional<bool> AppState::verifiedMeetingAudioAccess() const {
    if (!recording_.isRecording()) return std::nullopt;
    if (systemAudioPermissionMissing_) return false;
    if (recording_.systemAudio) return true;
    return std::nullopt;
}

// ---- quit ----------------------------------------------------------------------------

QCoro::Task<void> AppState::prepareForTermination() {
    if (isPreparingForTermination_) co_return;
    isPreparingForTermination_ = true;
    emit terminationCleanupStarted();
    qCInfo(lcAppState, "quit clean-up started");
    // The meeting prompt, a voice dictation, the capture overlay, the writing
    // assistant, both local-model users and a pending room connection are
    // stopped here, in that order, once they exist.
    closeMeetingPrompt();
    // The microphone, a recording start in progress, a stop under way (awaited
    // until its job has the recording) and a running recording, whose tracks
    // are closed and kept for the next launch.
    co_await windDownRecordingForTermination();
    finishTerminationCleanup();
}

void AppState::finishTerminationCleanup() {
    // Autocomplete, the local writer, the room connection and socket and the
    // mute controller are released here once they exist.
    monitor_->stop();
    setIsMicMuted(false);
}

}  // namespace tz::app
