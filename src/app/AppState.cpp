#include "app/AppState.h"

#include "autocomplete/TaviProfile.h"
#include "app/MeetingOffersAdapter.h"

#include "audio/CoachAudioBuffer.h"
#include "audio/LiveAudioSpool.h"

#include "core/Log.h"
#include "core/MemoryFootprint.h"
#include "core/TempRoot.h"
#include "core/UserDefaults.h"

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

// Store functions of the published settings.
std::function<void(const QString&)> storeString(const char* name) {
    return [name](const QString& value) { store().setString(key(name), value); };
}
std::function<void(const bool&)> storeBool(const char* name) {
    return [name](const bool& value) { store().setBool(key(name), value); };
}

AppState*& sharedSlot() {
    static AppState* state = nullptr;
    return state;
}
}  // namespace

AppState& AppState::createShared(Services services) {
    Q_ASSERT(!sharedSlot());
    // Lives until the process ends, as the managers it hands callbacks to.
    sharedSlot() = new AppState(std::move(services));
    return *sharedSlot();
}

AppState& AppState::shared() {
    Q_ASSERT(sharedSlot());
    return *sharedSlot();
}

AppState::AppState(Services services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      // 1. Room settings and the notes folder (the folder choice is stored by the notes operations).
      displayName_(Settings::displayName(), storeString(SettingsKey::displayName),
                   [this] { emit displayNameChanged(); }),
      roomCode_(Settings::lastRoomCode(), storeString(SettingsKey::lastRoomCode), [this] { emit roomCodeChanged(); }),
      serverURLString_(Settings::serverURL(), storeString(SettingsKey::serverURL),
                       [this] { emit serverURLStringChanged(); }),
      outputDirectory_(Settings::outputDirectory(), {}, [this] { emit outputDirectoryChanged(); }),
      // 2. Room state: disconnected, no room, not muted.
      status_(ConnectionStatus::Disconnected, {}, [this] { emit statusChanged(); }),
      isMicMuted_(false, {}, [this] { emit isMicMutedChanged(); }),
      // 3. The microphone and system-audio level models are created here once the recorder exists.
      // 4. No error.
      lastError_(QString(), {}, [this] { emit lastErrorChanged(); }),
      lastErrorCode_(QString(), {}, [this] { emit lastErrorCodeChanged(); }),
      // 5. The account manager comes with the services.
      // 6./7. The capture-and-ask and writing managers are created here once
      // they exist; the hotkeys (ids 1, 3 and 2) with them:
      hotkeys_(services_.hotkeys),
      // 8. The meeting cost counter and 9. the autocomplete manager are created here once they exist.
      // 10. The writing hotkey's settings.
      writingHotkeyEnabled_(Settings::writingHotkeyEnabled(), storeBool(SettingsKey::writingHotkeyEnabled),
                            [this] {
                                emit writingHotkeyEnabledChanged();
                                updateWritingHotkey();
                            }),
      writingHotkeyLabel_(Settings::writingHotkeyLabel()),
      // 11. The call coach is created here once it exists.
      // 12. This launch's participant id in rooms.
      participantId_(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()),
      // 13. Recording idle; the recent notes, jobs and project lists join here with the notes subsystem.
      systemAudioPermissionMissing_(false, {}, [this] { emit systemAudioPermissionMissingChanged(); }),
      // 14. Meeting, hotkey, screenshot and transcription settings.
      meetingDetectionEnabled_(Settings::meetingDetectionEnabled(), storeBool(SettingsKey::meetingDetectionEnabled),
                               [this] {
                                   onMeetingDetectionSettingChanged();
                                   emit meetingDetectionEnabledChanged();
                               }),
      meetingReminderPreference_(Settings::meetingReminderEnabled(), &Settings::setMeetingReminderEnabled,
                                 [this] {
                                     emit meetingReminderPreferenceChanged();
                                     updateReminders();
                                 }),
      meetingReminderLeadMinutes_(
          Settings::meetingReminderLeadMinutes(),
          [](const int& value) { store().setInt(key(SettingsKey::meetingReminderLeadMinutes), value); },
          [this] {
              emit meetingReminderLeadMinutesChanged();
              updateReminders();
          },
          [](int value) { return std::clamp(value, 1, 30); }),
      captureAskHotkeyEnabled_(Settings::captureAskHotkeyEnabled(), storeBool(SettingsKey::captureAskHotkeyEnabled),
                               [this] {
                                   emit captureAskHotkeyEnabledChanged();
                                   updateCaptureAskHotkey();
                               }),
      autoScreenshotEnabled_(Settings::autoScreenshotEnabled(), storeBool(SettingsKey::autoScreenshotEnabled),
                             [this] { emit autoScreenshotEnabledChanged(); }),
      suppressMeetingPopups_(Settings::suppressMeetingPopups(), storeBool(SettingsKey::suppressMeetingPopups),
                             [this] {
                                 onSuppressMeetingPopupsChanged();
                                 emit suppressMeetingPopupsChanged();
                             }),
      hideRecordingIndicator_(Settings::hideRecordingIndicator(), storeBool(SettingsKey::hideRecordingIndicator),
                              [this] {
                                  emit hideRecordingIndicatorChanged();
                                  emit menuBarChanged();
                              }),
      transcriptionEngine_(
          Settings::transcriptionEngine(),
          [](const TranscriptionEngine& value) { store().setString(key(SettingsKey::transcriptionEngine), rawValue(value)); },
          // The on-device model's state, its download offer and the release of
          // idle models follow here once the transcriber exists.
          [this] { emit transcriptionEngineChanged(); }),
      // 15. The on-device model's state joins here with the transcriber; sync and prompt settings.
      transcriptionLanguage_(Settings::transcriptionLanguage(), &Settings::setTranscriptionLanguage,
                             [this] { emit transcriptionLanguageChanged(); }),
      autoSyncNotesPreference_(
          Settings::autoSyncNotesToZorvik(),
          [](const std::optional<bool>& value) {
              if (value) store().setBool(key(SettingsKey::autoSyncNotesToZorvik), *value);
          },
          [this] { emit autoSyncNotesChanged(); }),
      makeSyncedNotesPrivate_(Settings::makeSyncedNotesPrivate(), storeBool(SettingsKey::makeSyncedNotesPrivate),
                              [this] { emit makeSyncedNotesPrivateChanged(); }),
      autoSyncProjectId_(Settings::lastSelectedProjectId()),
      followUpPromptEnabled_(Settings::followUpPromptEnabled(), storeBool(SettingsKey::followUpPromptEnabled),
                             [this] { emit followUpPromptEnabledChanged(); }),
      // 16. The prompts (their first read runs the one-time clean-up of stored overrides).
      followUpPrompt_(Settings::followUpPrompt(), storePrompt(SettingsKey::followUpPrompt),
                      [this] { emit followUpPromptChanged(); }),
      coachHotkeyEnabled_(Settings::coachHotkeyEnabled(), storeBool(SettingsKey::coachHotkeyEnabled),
                          [this] {
                              emit coachHotkeyEnabledChanged();
                              updateCoachHotkey();
                          }),
      coachPrompt_(Settings::coachPrompt(), storePrompt(SettingsKey::coachPrompt), [this] { emit coachPromptChanged(); }),
      coachUpdatePrompt_(Settings::coachUpdatePrompt(), storePrompt(SettingsKey::coachUpdatePrompt),
                         [this] { emit coachUpdatePromptChanged(); }),
      // 17.-19. The mute controller, room socket, on-device transcriber,
      // meeting detectors, prompt panel and reminder scheduler are created
      // here once they exist.
      // 21. The login item's status.
      loginItem_(services_.loginItem, services_.isInstalledInApplications),
      screenshotNote_(QString(), {}, [this] { emit screenshotNoteChanged(); }) {
    connect(&hotkeys_, &HotkeyCoordinator::activeCaptureAskLabelChanged, this,
            &AppState::activeCaptureAskHotkeyLabelChanged);
    connect(&hotkeys_, &HotkeyCoordinator::writingErrorChanged, this, &AppState::writingHotkeyErrorChanged);
    connect(&loginItem_, &LoginItemCoordinator::statusChanged, this, &AppState::launchAtLoginStatusChanged);
    // 17.-19. The microphone monitor, its meters and the meeting recorder; the
    // meeting detectors, the prompt, the offers and the reminder scheduler; the
    // meeting cost counter, the transcription jobs, the mute controller and the room.
    setUpRecording();
    setUpMeetings();
    setUpCostJobsAndRooms();
    setUpWriting();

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
    updateMeetingDetector();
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
    // Autocomplete, with the state's hooks; its model release is linked with the local writer's below.
    if (services_.autocomplete) {
        auto acServices = *services_.autocomplete;
        if (auto* auth = services_.auth) acServices.signedIn = [auth] { return auth->isSignedIn(); };
        acServices.profileText = [] { return TaviProfile::shared().text(); };
        acServices.refreshProfile = [](bool force) { TaviProfile::shared().refresh(force); };
        autocomplete_ = std::make_unique<AutocompleteManager>(std::move(acServices));
        QPointer<AppState> self(this);
        autocomplete_->isRecordingMeeting = [self] { return self && self->recording().isRecording(); };
        autocomplete_->isLocalTranscriptionBusy = [self] {
            return self && self->recording().isRecording() &&
                   self->transcriptionEngine() == TranscriptionEngine::Local;
        };
        if (services_.auth) {
            connect(services_.auth, &AuthManager::userChanged, autocomplete_.get(), &AutocompleteManager::accountChanged,
                    Qt::QueuedConnection);
        }
        connect(&TaviProfile::shared(), &TaviProfile::textChanged, autocomplete_.get(),
                &AutocompleteManager::profileChanged);
        connect(this, &AppState::recordingChanged, autocomplete_.get(), &AutocompleteManager::reevaluate);
    }
    linkLocalModelRelease();
    MemoryFootprint::log(QStringLiteral("launch"));

    connect(this, &AppState::recordingChanged, this, &AppState::menuBarChanged);
    connect(this, &AppState::statusChanged, this, &AppState::menuBarChanged);
    connect(this, &AppState::roomChanged, this, &AppState::menuBarChanged);
}

AppState::~AppState() {
    if (autocomplete_) autocomplete_->shutdown();
    tasks_.shutdown();
}

std::function<void(const QString&)> AppState::storePrompt(const char* name) {
    return [this, name](const QString& value) {
        if (!isRestoringDefaultPrompts_) Settings::setPromptOverride(value, key(name));
    };
}

// ---- published state ----------------------------------------------------------

void AppState::setDisplayName(const QString& value) {
    displayName_.assign(value);
}

void AppState::setRoomCode(const QString& value) {
    roomCode_.assign(value);
}

void AppState::setServerURLString(const QString& value) {
    serverURLString_.assign(value);
}

void AppState::setOutputDirectory(const QString& value) {
    outputDirectory_.assign(value);
}

void AppState::setStatus(ConnectionStatus value) {
    status_.assign(value);
}

void AppState::setIsMicMuted(bool value) {
    isMicMuted_.assign(value);
}

void AppState::setLastError(const QString& value) {
    lastError_.assign(value);
}

void AppState::setLastErrorCode(const QString& value) {
    lastErrorCode_.assign(value);
}

void AppState::setWritingHotkeyEnabled(bool value) {
    writingHotkeyEnabled_.assign(value);
}

void AppState::setRecording(const RecordingState& value) {
    const RecordingState old = recording_;
    recording_ = value;
    // Detectors, cost counter, meters, the cap and the watchdog follow the new state.
    runRecordingStateHub(old);
    emit recordingChanged();
}

void AppState::setSystemAudioPermissionMissing(bool value) {
    systemAudioPermissionMissing_.assign(value);
}

void AppState::setMeetingDetectionEnabled(bool value) {
    meetingDetectionEnabled_.assign(value);
}

void AppState::setMeetingReminderPreference(std::optional<bool> value) {
    meetingReminderPreference_.assign(value);
}

QVariant AppState::meetingReminderPreferenceVariant() const {
    const auto& value = meetingReminderPreference_.value();
    return value ? QVariant(*value) : QVariant();
}

void AppState::setMeetingReminderPreferenceVariant(const QVariant& value) {
    setMeetingReminderPreference(value.isValid() ? std::optional<bool>(value.toBool()) : std::nullopt);
}

void AppState::setMeetingReminderLeadMinutes(int value) {
    meetingReminderLeadMinutes_.assign(value);
}

void AppState::setCaptureAskHotkeyEnabled(bool value) {
    captureAskHotkeyEnabled_.assign(value);
}

void AppState::setAutoScreenshotEnabled(bool value) {
    autoScreenshotEnabled_.assign(value);
}

void AppState::setSuppressMeetingPopups(bool value) {
    suppressMeetingPopups_.assign(value);
}

void AppState::setHideRecordingIndicator(bool value) {
    hideRecordingIndicator_.assign(value);
}

void AppState::setTranscriptionEngine(TranscriptionEngine value) {
    transcriptionEngine_.assign(value);
    if (!services_.onDevice) return;
    if (value == TranscriptionEngine::Cloud) {
        startLocalModelRelease();
        return;
    }
    // A download or load under way keeps its state and needs no second offer.
    if (std::holds_alternative<LocalModel::Preparing>(jobs_->localModelState())) return;
    if (services_.onDevice->isModelInstalled()) {
        jobs_->setLocalModelState(LocalModel::Ready{});
        return;
    }
    jobs_->setLocalModelState(LocalModel::NotInstalled{});
    setShowLocalModelDownloadPrompt(true);
}

void AppState::setShowLocalModelDownloadPrompt(bool value) {
    if (value == showLocalModelDownloadPrompt_) return;
    showLocalModelDownloadPrompt_ = value;
    emit showLocalModelDownloadPromptChanged();
}

void AppState::setTranscriptionLanguage(TranscriptionLanguage value) {
    transcriptionLanguage_.assign(value);
}

void AppState::setMakeSyncedNotesPrivate(bool value) {
    makeSyncedNotesPrivate_.assign(value);
}

void AppState::setFollowUpPromptEnabled(bool value) {
    followUpPromptEnabled_.assign(value);
}

void AppState::setFollowUpPrompt(const QString& value) {
    followUpPrompt_.assign(value);
}

void AppState::setCoachHotkeyEnabled(bool value) {
    coachHotkeyEnabled_.assign(value);
}

void AppState::setCoachPrompt(const QString& value) {
    coachPrompt_.assign(value);
}

void AppState::setCoachUpdatePrompt(const QString& value) {
    coachUpdatePrompt_.assign(value);
}

void AppState::resetFollowUpPromptToDefault() {
    Settings::setPromptOverride(std::nullopt, key(SettingsKey::followUpPrompt));
    isRestoringDefaultPrompts_ = true;
    followUpPrompt_.assign(Settings::builtInFollowUpPrompt());
    isRestoringDefaultPrompts_ = false;
    emit followUpPromptChanged();  // also when the text was the built-in one already
}

void AppState::resetCoachPromptsToDefaults() {
    Settings::setPromptOverride(std::nullopt, key(SettingsKey::coachPrompt));
    Settings::setPromptOverride(std::nullopt, key(SettingsKey::coachUpdatePrompt));
    isRestoringDefaultPrompts_ = true;
    coachPrompt_.assign(Settings::builtInCoachPrompt());
    coachUpdatePrompt_.assign(Settings::builtInCoachUpdatePrompt());
    isRestoringDefaultPrompts_ = false;
    emit coachPromptChanged();
    emit coachUpdatePromptChanged();
}

void AppState::setScreenshotNote(const QString& value) {
    screenshotNote_.assign(value);
}

// ---- hotkeys -----------------------------------------------------------------

void AppState::updateCaptureAskHotkey() {
    hotkeys_.updateCaptureAsk();
}

void AppState::updateWritingHotkey() {
    hotkeys_.updateWriting(writingHotkeyEnabled_, writingHotkeyLabel_);
}

void AppState::updateCoachHotkey() {
    hotkeys_.updateCoach();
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
    return loginItem_.isInstalledInApplications();
}

void AppState::registerStartAtLoginDefaultIfNeeded() {
    loginItem_.registerStartAtLoginDefaultIfNeeded();
}

void AppState::setLaunchAtLogin(bool enabled) {
    loginItem_.setLaunchAtLogin(enabled);
}

// ---- account ---------------------------------------------------------------------

void AppState::onAccountChanged() {
    updateMeetingDetector();
    updateReminders();
    emit autoSyncNotesChanged();
    emit menuBarChanged();
}

bool AppState::autoSyncNotes() const {
    const auto* auth = services_.auth;
    if (!auth || !auth->user() || !auth->user()->isAppEdition()) return false;
    return autoSyncNotesPreference_.value().value_or(true);
}

void AppState::setAutoSyncNotes(bool value) {
    autoSyncNotesPreference_.assign(value);
    if (value && zorvikProjects_.isEmpty())
        tasks_.start("project load", [this](std::stop_token) { return loadZorvikProjects(); });
}

void AppState::startProjectLoad() {
    tasks_.start("project load", [this](std::stop_token) { return loadZorvikProjects(); });
}

void AppState::startBalanceRefresh() {
    if (auto* auth = services_.auth)
        tasks_.start("balance refresh", [auth](std::stop_token) { return auth->refreshBalance(); });
}

void AppState::signOut() {
    disconnectFromRoom();
    if (auto* auth = services_.auth) tasks_.start("sign-out", [auth](std::stop_token) { return auth->signOut(); });
}

bool AppState::meetingRemindersActive() const {
    const auto* auth = services_.auth;
    if (!auth || !auth->user() || !auth->user()->isAppEdition()) return false;
    if (const auto& preference = meetingReminderPreference_.value()) return *preference;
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
    // The room's floor: this participant live, or someone else speaking.
    in.youAreLive = youAreLive();
    const auto currentRoom = room();
    in.roomHasActiveSpeaker = currentRoom && currentRoom->activeSpeakerId.has_value();
    in.writingBusy = writing_ && writing_->isBusy();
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
    if (onStopCaptureAsk) onStopCaptureAsk();
    // Writing first: its cancel supersedes the local writer's engine work, which
    // then gives its model back before autocomplete shuts down.
    if (writing_) {
        writing_->cancel();
        writing_->localWriter().shutdown();
    }
    if (autocomplete_) autocomplete_->shutdown();
    // The room gives the microphone back before anything is awaited: a stop
    // still mixing must not keep the room muting and unmuting it after the quit.
    if (roomSession_) roomSession_->disconnect();
    // The microphone, a recording start in progress, a stop under way (awaited
    // until its job has the recording) and a running recording, whose tracks
    // are closed and kept for the next launch.
    co_await windDownRecordingForTermination();
    finishTerminationCleanup();
}

void AppState::finishTerminationCleanup() {
    // Both local-model users once more: autocomplete, then the writer's pending
    // unload and its engine (each step is safe to repeat).
    if (autocomplete_) autocomplete_->shutdown();
    if (writing_) writing_->localWriter().shutdown();
    // The room: its socket closes and a microphone it muted is given back.
    if (roomSession_) {
        roomSession_->socket().disconnect();
        roomSession_->releaseFloor();
    }
    monitor_->stop();
    setIsMicMuted(false);
}

}  // namespace tz::app
