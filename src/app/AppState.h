#pragma once

#include "app/HotkeyCoordinator.h"
#include "app/LoginItemCoordinator.h"
#include "app/MenuBarState.h"
#include "app/RecordingServices.h"
#include "app/RecordingState.h"
#include "app/RoomSession.h"
#include "app/SettingProperty.h"
#include "account/AuthManager.h"
#include "account/ZorvikProjectStore.h"
#include "audio/AudioLevelModel.h"
#include "audio/AudioLevelMonitor.h"
#include "audio/LiveAudioMixer.h"
#include "audio/MeetingRecorder.h"
#include "audio/RecordingTimeline.h"
#include "core/OwnedTasks.h"
#include "core/ResultGate.h"
#include "core/Settings.h"
#include "meetings/MeetingCostCounter.h"
#include "platform/Desktop.h"
#include "platform/GlobalHotkeys.h"
#include "platform/LoginItem.h"
#include "transcription/TranscriptionJobs.h"
#include "writing/WritingSessionManager.h"
#include "platform/MicrophoneUse.h"
#include "platform/SystemEvents.h"
#include "platform/Desktop.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include "autocomplete/AutocompleteManager.h"

#include <memory>
#include <optional>


#include <qcoro/qcorotask.h>

class QWidget;

namespace tz::meetings {
class MeetingDetector;
class MeetingEndDetector;
class MeetingOffers;
class MeetingPromptPanel;
class UpcomingMeetingScheduler;
struct UpcomingMeeting;
}  // namespace tz::meetings

namespace tz::app {

struct AppMeetings;
class MeetingOffersAdapter;

// The central state of the app: owns the long-lived managers and publishes
// what the tray window shows and edits. A published setting stores its key and
// notifies only when an assignment changes its value, never for its start
// value. Main thread only.
class AppState final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString roomCode READ roomCode WRITE setRoomCode NOTIFY roomCodeChanged)
    Q_PROPERTY(QString serverURLString READ serverURLString WRITE setServerURLString NOTIFY serverURLStringChanged)
    Q_PROPERTY(QString outputDirectory READ outputDirectory WRITE setOutputDirectory NOTIFY outputDirectoryChanged)
    Q_PROPERTY(tz::app::ConnectionStatus status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(bool isMicMuted READ isMicMuted WRITE setIsMicMuted NOTIFY isMicMutedChanged)
    Q_PROPERTY(QString lastError READ lastError WRITE setLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString lastErrorCode READ lastErrorCode WRITE setLastErrorCode NOTIFY lastErrorCodeChanged)
    Q_PROPERTY(bool writingHotkeyEnabled READ writingHotkeyEnabled WRITE setWritingHotkeyEnabled NOTIFY
                   writingHotkeyEnabledChanged)
    Q_PROPERTY(QString writingHotkeyLabel READ writingHotkeyLabel NOTIFY writingHotkeyLabelChanged)
    Q_PROPERTY(QString writingHotkeyError READ writingHotkeyError NOTIFY writingHotkeyErrorChanged)
    Q_PROPERTY(tz::app::RecordingState recording READ recording WRITE setRecording NOTIFY recordingChanged)
    Q_PROPERTY(bool systemAudioPermissionMissing READ systemAudioPermissionMissing WRITE setSystemAudioPermissionMissing
                   NOTIFY systemAudioPermissionMissingChanged)
    Q_PROPERTY(bool meetingDetectionEnabled READ meetingDetectionEnabled WRITE setMeetingDetectionEnabled NOTIFY
                   meetingDetectionEnabledChanged)
    Q_PROPERTY(QVariant meetingReminderPreference READ meetingReminderPreferenceVariant WRITE
                   setMeetingReminderPreferenceVariant NOTIFY meetingReminderPreferenceChanged)
    Q_PROPERTY(int meetingReminderLeadMinutes READ meetingReminderLeadMinutes WRITE setMeetingReminderLeadMinutes NOTIFY
                   meetingReminderLeadMinutesChanged)
    Q_PROPERTY(bool captureAskHotkeyEnabled READ captureAskHotkeyEnabled WRITE setCaptureAskHotkeyEnabled NOTIFY
                   captureAskHotkeyEnabledChanged)
    Q_PROPERTY(
        QString activeCaptureAskHotkeyLabel READ activeCaptureAskHotkeyLabel NOTIFY activeCaptureAskHotkeyLabelChanged)
    Q_PROPERTY(bool autoScreenshotEnabled READ autoScreenshotEnabled WRITE setAutoScreenshotEnabled NOTIFY
                   autoScreenshotEnabledChanged)
    Q_PROPERTY(bool suppressMeetingPopups READ suppressMeetingPopups WRITE setSuppressMeetingPopups NOTIFY
                   suppressMeetingPopupsChanged)
    Q_PROPERTY(bool hideRecordingIndicator READ hideRecordingIndicator WRITE setHideRecordingIndicator NOTIFY
                   hideRecordingIndicatorChanged)
    Q_PROPERTY(int transcriptionEngine READ transcriptionEngineIndex NOTIFY transcriptionEngineChanged)
    Q_PROPERTY(int transcriptionLanguage READ transcriptionLanguageIndex NOTIFY transcriptionLanguageChanged)
    Q_PROPERTY(bool makeSyncedNotesPrivate READ makeSyncedNotesPrivate WRITE setMakeSyncedNotesPrivate NOTIFY
                   makeSyncedNotesPrivateChanged)
    Q_PROPERTY(bool followUpPromptEnabled READ followUpPromptEnabled WRITE setFollowUpPromptEnabled NOTIFY
                   followUpPromptEnabledChanged)
    Q_PROPERTY(QString followUpPrompt READ followUpPrompt WRITE setFollowUpPrompt NOTIFY followUpPromptChanged)
    Q_PROPERTY(
        bool coachHotkeyEnabled READ coachHotkeyEnabled WRITE setCoachHotkeyEnabled NOTIFY coachHotkeyEnabledChanged)
    Q_PROPERTY(QString coachPrompt READ coachPrompt WRITE setCoachPrompt NOTIFY coachPromptChanged)
    Q_PROPERTY(
        QString coachUpdatePrompt READ coachUpdatePrompt WRITE setCoachUpdatePrompt NOTIFY coachUpdatePromptChanged)
    Q_PROPERTY(int launchAtLoginStatus READ launchAtLoginStatusValue NOTIFY launchAtLoginStatusChanged)
    Q_PROPERTY(QString screenshotNote READ screenshotNote WRITE setScreenshotNote NOTIFY screenshotNoteChanged)

public:
    // The desktop services the state object uses.
    struct Services {
        std::shared_ptr<platform::GlobalHotkeys> hotkeys;
        std::shared_ptr<platform::LoginItem> loginItem;
        // The account manager; absent in tests that need no account.
        AuthManager* auth = nullptr;
        // Whether the app runs from its installed location; registering it as
        // a login item is allowed only then. Absent: always.
        std::function<bool()> isInstalledInApplications;
        // Sound, screen, clock and the recording's neighbours.
        RecordingServices recording;
        // Other apps' microphone use (none: never a meeting), wake and clock
        // changes for the reminders.
        std::shared_ptr<platform::MicrophoneUse> microphoneUse;
        std::shared_ptr<platform::SystemEvents> systemEvents;
        // Opening links and folders, through the desktop's URL gate.
        std::shared_ptr<platform::Desktop> desktop;
        // The on-device speech engine; absent: the local engine reports that it is unavailable.
        std::shared_ptr<OnDeviceTranscriber> onDevice;
        // Autocomplete in other apps; made only when the text-field services are given.
        std::optional<AutocompleteManager::Services> autocomplete;
        // The writing assistant: other apps' text fields (none: nothing can be
        // captured) and the dictation of its instructions (none: no dictation).
        std::shared_ptr<writing::WritingTextboxes> writingTextboxes;
        std::function<std::unique_ptr<AskVoiceRecorder>()> writingRecorder;
        AskTaviComposer::Services writingDictation;
    };

    // The hotkey ids.
    static constexpr quint32 kCaptureAskHotkeyId = HotkeyCoordinator::kCaptureAskHotkeyId;
    static constexpr quint32 kCoachHotkeyId = HotkeyCoordinator::kCoachHotkeyId;
    static constexpr quint32 kWritingHotkeyId = HotkeyCoordinator::kWritingHotkeyId;

    explicit AppState(Services services, QObject* parent = nullptr);
    ~AppState() override;

    // The app's one state object: built once by main with the desktop's
    // services, then reached through shared(); it lives until the process ends.
    static AppState& createShared(Services services);
    static AppState& shared();

    // ---- published state -------------------------------------------------
    QString displayName() const { return displayName_.value(); }
    void setDisplayName(const QString& value);
    QString roomCode() const { return roomCode_.value(); }
    void setRoomCode(const QString& value);
    QString serverURLString() const { return serverURLString_.value(); }
    void setServerURLString(const QString& value);
    QString outputDirectory() const { return outputDirectory_.value(); }
    void setOutputDirectory(const QString& value);
    ConnectionStatus status() const { return status_.value(); }
    void setStatus(ConnectionStatus value);
    bool isMicMuted() const { return isMicMuted_.value(); }
    void setIsMicMuted(bool value);
    QString lastError() const { return lastError_.value(); }  // null: none
    void setLastError(const QString& value);
    QString lastErrorCode() const { return lastErrorCode_.value(); }
    void setLastErrorCode(const QString& value);

    bool writingHotkeyEnabled() const { return writingHotkeyEnabled_.value(); }
    void setWritingHotkeyEnabled(bool value);
    QString writingHotkeyLabel() const { return writingHotkeyLabel_; }
    QString writingHotkeyError() const { return hotkeys_.writingError(); }  // null: none

    RecordingState recording() const { return recording_; }
    void setRecording(const RecordingState& value);
    bool systemAudioPermissionMissing() const { return systemAudioPermissionMissing_.value(); }
    void setSystemAudioPermissionMissing(bool value);

    bool meetingDetectionEnabled() const { return meetingDetectionEnabled_.value(); }
    void setMeetingDetectionEnabled(bool value);
    std::optional<bool> meetingReminderPreference() const { return meetingReminderPreference_.value(); }
    void setMeetingReminderPreference(std::optional<bool> value);
    int meetingReminderLeadMinutes() const { return meetingReminderLeadMinutes_.value(); }
    void setMeetingReminderLeadMinutes(int value);
    bool captureAskHotkeyEnabled() const { return captureAskHotkeyEnabled_.value(); }
    void setCaptureAskHotkeyEnabled(bool value);
    QString activeCaptureAskHotkeyLabel() const { return hotkeys_.activeCaptureAskLabel(); }  // null: none
    bool autoScreenshotEnabled() const { return autoScreenshotEnabled_.value(); }
    void setAutoScreenshotEnabled(bool value);
    bool suppressMeetingPopups() const { return suppressMeetingPopups_.value(); }
    void setSuppressMeetingPopups(bool value);
    bool hideRecordingIndicator() const { return hideRecordingIndicator_.value(); }
    void setHideRecordingIndicator(bool value);

    TranscriptionEngine transcriptionEngine() const { return transcriptionEngine_.value(); }
    // Every choice, also of the engine already chosen, applies at once: the
    // on-device engine shows whether its model is there (a preparation under
    // way is left as it is) and offers the download when it is missing.
    void setTranscriptionEngine(TranscriptionEngine value);
    // The settings page's offer to download the on-device model is shown while this is set.
    bool showLocalModelDownloadPrompt() const { return showLocalModelDownloadPrompt_; }
    void setShowLocalModelDownloadPrompt(bool value);
    TranscriptionLanguage transcriptionLanguage() const { return transcriptionLanguage_.value(); }
    void setTranscriptionLanguage(TranscriptionLanguage value);
    bool makeSyncedNotesPrivate() const { return makeSyncedNotesPrivate_.value(); }
    void setMakeSyncedNotesPrivate(bool value);
    bool followUpPromptEnabled() const { return followUpPromptEnabled_.value(); }
    void setFollowUpPromptEnabled(bool value);
    QString followUpPrompt() const { return followUpPrompt_.value(); }
    void setFollowUpPrompt(const QString& value);
    bool coachHotkeyEnabled() const { return coachHotkeyEnabled_.value(); }
    void setCoachHotkeyEnabled(bool value);
    QString coachPrompt() const { return coachPrompt_.value(); }
    void setCoachPrompt(const QString& value);
    QString coachUpdatePrompt() const { return coachUpdatePrompt_.value(); }
    void setCoachUpdatePrompt(const QString& value);
    // Remove the stored override(s) and show the built-in text(s) again, without storing them.
    void resetFollowUpPromptToDefault();
    void resetCoachPromptsToDefaults();

    platform::LoginItem::Status launchAtLoginStatus() const { return loginItem_.status(); }
    // Why the user's last change of "Start at login" failed; empty when it took effect.
    QString launchAtLoginError() const { return loginItem_.error(); }
    // Reads the login item's status afresh (each opening of the tray window).
    void refreshLaunchAtLoginStatus() { loginItem_.refreshStatus(); }
    // Starts a refresh of the account's balance as the state object's own work; not awaited.
    void startBalanceRefresh();
    // Leaves the room first, then signs the account out (the state object's own work).
    void signOut();
    // Opening links and folders through the desktop's URL gate; null in tests that give none.
    std::shared_ptr<platform::Desktop> desktop() const { return services_.desktop; }
    // A follow-up prompt the service accepted, for the shared conversation's local preview.
    std::function<void(const FollowUpPreview&)> onFollowUpPosted;
    // The account's project list with its load state; absent without an account manager.
    const ZorvikProjectStore* projectStore() const { return projectStore_.get(); }
    QString screenshotNote() const { return screenshotNote_.value(); }
    void setScreenshotNote(const QString& value);

    // During a recording: whether the other participants are captured (false:
    // the system's audio was refused, true: it is captured); absent otherwise.
    std::optional<bool> verifiedMeetingAudioAccess() const;

    AuthManager* auth() const { return services_.auth; }
    // The desktop's sound server; null in tests that give none.
    std::shared_ptr<platform::AudioSystem> audioSystem() const { return services_.recording.audio; }

    // Whether finished notes are pushed to the service: only for the app
    // edition; true until the user chose. Writing stores the choice.
    bool autoSyncNotes() const;
    void setAutoSyncNotes(bool value);
    // Whether calendar reminders run: app edition only; the user's choice,
    // else whether a calendar is connected.
    bool meetingRemindersActive() const;
    std::optional<QString> autoSyncProjectId() const { return autoSyncProjectId_; }
    const QList<ZorvikProject>& zorvikProjects() const { return zorvikProjects_; }
    std::optional<QString> zorvikDefaultProjectId() const { return zorvikDefaultProjectId_; }
    // Loads the account's projects; a refused token signs an app-edition account out. Never throws.
    QCoro::Task<void> loadZorvikProjects();
    // Starts a load of the projects as the state object's own work.
    void startProjectLoad();

    QString participantId() const { return participantId_; }
    int recentNotesLimit() const { return 5; }
    bool isPreparingForTermination() const { return isPreparingForTermination_; }

    // The writing assistant's session manager; the writing hotkey triggers it.
    writing::WritingSessionManager& writing() { return *writing_; }

    HotkeyManager& captureAskHotkey() { return hotkeys_.captureAsk(); }
    HotkeyManager& writingHotkey() { return hotkeys_.writing(); }
    HotkeyManager& coachHotkey() { return hotkeys_.coach(); }
    // Pauses the global hotkeys while a shortcut is recorded.
    void setHotkeysPaused(bool paused) { hotkeys_.setPaused(paused); }

    // ---- operations ------------------------------------------------------
    // The writing shortcut recorder's result: stored, published, registered.
    void setWritingShortcut(quint32 keyCode, quint32 modifiers, const QString& label);
    void updateCaptureAskHotkey();
    void updateCoachHotkey();

    // Login item.
    bool isInstalledInApplications() const;
    void registerStartAtLoginDefaultIfNeeded();
    void setLaunchAtLogin(bool enabled);

    // What the tray item's picture is derived from now.
    MenuBarInputs menuBarInputs() const;

    // Quit clean-up: the first call runs it, later calls return at once.
    QCoro::Task<void> prepareForTermination();
    // Drops a voice dictation and closes the capture overlay; run by the quit clean-up.
    std::function<void()> onStopCaptureAsk;
    // The last step of the clean-up, safe to run again.
    void finishTerminationCleanup();

    // ---- meeting recording ---------------------------------------------------
    void startMeetingRecording();
    void pauseMeetingRecording();
    void resumeMeetingRecording();
    void captureMeetingScreenshot();
    void stopMeetingRecordingAndTranscribe();
    void discardMeetingRecording();
    // The running recording's timeline, for the elapsed time and the pause.
    std::optional<RecordingTimeline> recordingTimeline() const { return recordingTimeline_; }
    // Why the running recording loses audio (a full disk, a disk that did not keep
    // up, a track that is not recording); empty while nothing is lost. A track
    // that records again, or a disk that takes writes again, leaves it.
    QString recordingWriteError() const { return recordingWriteError_; }
    // The parts of that sentence.
    struct RecordingProblems {
        QString writeFailure;
        std::optional<QString> micGap;     // why the microphone is not recording
        std::optional<QString> systemGap;  // why the meeting audio is not recording
    };
    static QString recordingProblemText(const RecordingProblems& problems);
    // The title of a recording's job and failure cards: "Meeting at 9:41 AM".
    static QString jobTitle(const QDateTime& at);
    AudioLevelMonitor& monitor() { return *monitor_; }
    AudioLevelModel& micLevel() { return *micLevel_; }
    AudioLevelModel& systemLevel() { return *systemLevel_; }
    MeetingRecorder& meetingRecorder() { return *meetingRecorder_; }
    bool hasLiveMixer() const { return static_cast<bool>(liveMixer_); }
    // Where finished recordings and recording failures go.
    void setTranscriptionJobSink(std::shared_ptr<TranscriptionJobSink> sink) { services_.recording.jobs = std::move(sink); }
    // Recordings that an earlier process left unfinished are mixed into the
    // notes folder (or moved to the recovered-recordings folder) by the task
    // started at construction; this finishes when it is done.
    QCoro::Task<void> waitForRecovery();

    // ---- meeting cost, transcription jobs and rooms ------------------------------
    meetings::MeetingCostCounter& meetingCost() { return *meetingCost_; }
    // The job cards, recent notes and notes folder of the note road.
    TranscriptionJobs& transcriptionJobs() { return *jobs_; }
    // The one autocomplete controller; none without the text-field services.
    AutocompleteManager* autocomplete() const { return autocomplete_.get(); }
    // "Choose meeting audio or video": a file dialog, then a job for the chosen file.
    // The dialogs come in front of `parent`, the window they were opened from.
    void importMediaForTranscription(QWidget* parent = nullptr);
    // The notes folder's chooser.
    void chooseNotesFolder(QWidget* parent = nullptr);
    // Back to the default notes folder (Documents/Tavi Zorvik Meetings).
    void resetNotesFolder();
    // The room: joining by display name and group code, the floor, leaving.
    // (QObject's own connect() and disconnect() keep their names.)
    void connectToRoom();
    void disconnectFromRoom();
    void claimMic();
    void releaseMic();
    std::optional<RoomState> room() const;
    bool youAreLive() const { return roomSession_ && roomSession_->youAreLive(); }
    bool youHaveClaim() const { return roomSession_ && roomSession_->youHaveClaim(); }
    std::optional<ParticipantInfo> activeSpeaker() const;
    std::optional<ParticipantInfo> claimHolder() const;
    // ---- meetings --------------------------------------------------------------
    // The managers live as long as the state object.
    meetings::MeetingPromptPanel& meetingPrompt();
    meetings::MeetingDetector& meetingDetector();
    meetings::MeetingEndDetector& meetingEndDetector();
    meetings::UpcomingMeetingScheduler& upcomingMeetings();
    meetings::MeetingOffers& meetingOffers();
    // Start detection runs exactly while the setting is on, a user is signed
    // in, the microphone monitor is off and the recording is idle.
    void updateMeetingDetector();
    // Opens the meeting's calendar page, else its join link, when either is a web link.
    void openCalendarEvent(const meetings::UpcomingMeeting& meeting);
    // The project of synced notes; none: the automatic choice. Stored; every job
    // not yet pushed follows it.
    void setAutoSyncProjectId(std::optional<QString> id);
    // The calendar meeting joined with "Join & record", for the note of the next
    // saved recording; taken once.
    std::optional<JoinedCalendarMeeting> takeJoinedCalendarMeeting();
    bool isSignedIn() const;

signals:
    void displayNameChanged();
    void roomCodeChanged();
    void serverURLStringChanged();
    void outputDirectoryChanged();
    void statusChanged();
    void isMicMutedChanged();
    void lastErrorChanged();
    void lastErrorCodeChanged();
    void writingHotkeyEnabledChanged();
    void writingHotkeyLabelChanged();
    void writingHotkeyErrorChanged();
    void recordingChanged();
    void systemAudioPermissionMissingChanged();
    void meetingDetectionEnabledChanged();
    void meetingReminderPreferenceChanged();
    void meetingReminderLeadMinutesChanged();
    void captureAskHotkeyEnabledChanged();
    void activeCaptureAskHotkeyLabelChanged();
    void autoScreenshotEnabledChanged();
    void suppressMeetingPopupsChanged();
    void hideRecordingIndicatorChanged();
    void transcriptionEngineChanged();
    void showLocalModelDownloadPromptChanged();
    void transcriptionLanguageChanged();
    void makeSyncedNotesPrivateChanged();
    void followUpPromptEnabledChanged();
    void followUpPromptChanged();
    void coachHotkeyEnabledChanged();
    void coachPromptChanged();
    void coachUpdatePromptChanged();
    void launchAtLoginStatusChanged();
    void screenshotNoteChanged();
    void autoSyncNotesChanged();
    void zorvikProjectsChanged();
    // Any input of the tray item's picture changed.
    void menuBarChanged();
    // The quit clean-up has started (once per process).
    void terminationCleanupStarted();
    void recordingTimelineChanged();
    void recordingWriteErrorChanged();
    void roomChanged();
    void autoSyncProjectIdChanged();

private:
    QVariant meetingReminderPreferenceVariant() const;
    void setMeetingReminderPreferenceVariant(const QVariant& value);
    int transcriptionEngineIndex() const { return static_cast<int>(transcriptionEngine_.value()); }
    int transcriptionLanguageIndex() const { return static_cast<int>(transcriptionLanguage_.value()); }
    int launchAtLoginStatusValue() const { return static_cast<int>(loginItem_.status()); }
    void updateWritingHotkey();
    // Stores a prompt's override unless the built-in prompts are being restored.
    std::function<void(const QString&)> storePrompt(const char* name);
    void onAccountChanged();
    void updateReminders();

    Services services_;

    // Members in construction order.
    SettingProperty<QString> displayName_;
    SettingProperty<QString> roomCode_;
    SettingProperty<QString> serverURLString_;
    SettingProperty<QString> outputDirectory_;
    SettingProperty<ConnectionStatus> status_;
    SettingProperty<bool> isMicMuted_;
    SettingProperty<QString> lastError_;
    SettingProperty<QString> lastErrorCode_;
    // The three global hotkeys with their registration policy.
    HotkeyCoordinator hotkeys_;
    SettingProperty<bool> writingHotkeyEnabled_;
    QString writingHotkeyLabel_;
    QString participantId_;
    RecordingState recording_;
    SettingProperty<bool> systemAudioPermissionMissing_;
    SettingProperty<bool> meetingDetectionEnabled_;
    SettingProperty<std::optional<bool>> meetingReminderPreference_;
    SettingProperty<int> meetingReminderLeadMinutes_;
    SettingProperty<bool> captureAskHotkeyEnabled_;
    SettingProperty<bool> autoScreenshotEnabled_;
    SettingProperty<bool> suppressMeetingPopups_;
    SettingProperty<bool> hideRecordingIndicator_;
    SettingProperty<TranscriptionEngine> transcriptionEngine_;
    bool showLocalModelDownloadPrompt_ = false;
    SettingProperty<TranscriptionLanguage> transcriptionLanguage_;
    SettingProperty<std::optional<bool>> autoSyncNotesPreference_;
    SettingProperty<bool> makeSyncedNotesPrivate_;
    std::optional<QString> autoSyncProjectId_;
    QList<ZorvikProject> zorvikProjects_;
    std::optional<QString> zorvikDefaultProjectId_;
    std::unique_ptr<ZorvikProjectStore> projectStore_;
    SettingProperty<bool> followUpPromptEnabled_;
    bool isRestoringDefaultPrompts_ = false;
    SettingProperty<QString> followUpPrompt_;
    SettingProperty<bool> coachHotkeyEnabled_;
    SettingProperty<QString> coachPrompt_;
    SettingProperty<QString> coachUpdatePrompt_;
    bool isPreparingForTermination_ = false;
    // Launch at login, allowed only from the installed location.
    LoginItemCoordinator loginItem_;
    SettingProperty<QString> screenshotNote_;

    // ---- meeting recording ---------------------------------------------------
    struct StartTask {
        std::stop_source stop;
        std::shared_ptr<ResultGate<void>> done = std::make_shared<ResultGate<void>>();
    };
    Clock& recordingClock() const;
    void setUpRecording();
    void runRecordingStateHub(const RecordingState& old);
    void setRecordingTimeline(std::optional<RecordingTimeline> value);
    void updateMeetingCostCounter(const RecordingState& old);
    void startMeetingEndDetection();
    void scheduleAutoScreenshot();
    static QCoro::Task<void> captureScreenshot(QPointer<AppState> self, bool manual);
    static QCoro::Task<void> runMeetingStart(QPointer<AppState> self, std::shared_ptr<StartTask> task);
    static QCoro::Task<void> runStopAndTranscribe(QPointer<AppState> self, QString title, QDateTime started,
                                                  std::shared_ptr<ResultGate<void>> done);
    static QCoro::Task<void> runDiscard(QPointer<AppState> self, std::shared_ptr<ResultGate<void>> done);
    void releaseMonitor();
    void startMaxDurationTimer();
    void startSystemAudioWatchdog();
    void stopSystemAudioWatchdog();
    void logRecordingFootprintHeartbeat();
    void pollSystemAudioWatchdog();
    void reportMissingSystemAudioPermission();
    void onSystemAudioPermissionChange(bool granted);
    void startLiveMixing(bool expectSystem);
    void stopLiveMixing();
    void addFailedJob(const QString& title, const QString& message, const std::optional<QString>& code);
    void showPermissionAlert(platform::CapturePermission permission, const QString& title, const QString& message,
                             const QString& dismiss);
    bool isGranted(platform::CapturePermission permission) const;
    void closeMeetingPrompt();
    void startRecovery();
    QCoro::Task<void> windDownRecordingForTermination();

    std::unique_ptr<AudioLevelMonitor> monitor_;
    std::unique_ptr<AudioLevelModel> micLevel_;
    std::unique_ptr<AudioLevelModel> systemLevel_;
    std::unique_ptr<MeetingRecorder> meetingRecorder_;
    std::optional<RecordingTimeline> recordingTimeline_;
    QString recordingWriteError_;
    RecordingProblems recordingProblems_;
    bool notifiedWriteError_ = false;  // the desktop was told of a write failure this recording
    void setRecordingProblems(RecordingProblems problems);
    bool monitorStartedForRecording_ = false;
    std::shared_ptr<StartTask> meetingStartTask_;
    std::shared_ptr<ResultGate<void>> finishingDone_;  // while a stop or discard runs
    std::shared_ptr<ResultGate<void>> recoveryDone_;
    TimerHandle maxDurationTimer_;
    TimerHandle systemAudioWatchdogTimer_;
    TimerHandle autoScreenshotTimer_;
    std::optional<QDateTime> lastWatchdogRestartAt_;
    struct FootprintBaseline {
        std::uint64_t bytes = 0;
        QDateTime startedAt;
    };
    std::optional<FootprintBaseline> recordingFootprintBaseline_;
    std::optional<QDateTime> micLastAudibleAt_;
    std::shared_ptr<LiveAudioMixer> liveMixer_;
    // ---- meeting cost, transcription jobs and rooms ------------------------------
    void setUpCostJobsAndRooms();
    // Unloads the on-device models when no recording runs and no on-device job transcribes.
    QCoro::Task<void> releaseLocalModelsIfIdle();
    void startLocalModelRelease();
    RoomHost roomHost();
    std::unique_ptr<meetings::MeetingCostCounter> meetingCost_;
    std::unique_ptr<TranscriptionJobs> jobs_;
    std::unique_ptr<MicMuteController> muteController_;
    std::unique_ptr<RoomSession> roomSession_;
    // Detached work (project loads); stopped first when the state object ends.
    OwnedTasks tasks_{"app-state"};

    // ---- writing assistant ---------------------------------------------------------
    void setUpWriting();
    void linkLocalModelRelease();
    std::unique_ptr<writing::WritingSessionManager> writing_;
    bool writingBusy_ = false;

    // ---- meetings ------------------------------------------------------------------
    friend class MeetingOffersAdapter;
    void setUpMeetings();
    void onMeetingDetectionSettingChanged();
    void onSuppressMeetingPopupsChanged();
    // Last: gone before the recording's managers it calls.
    std::unique_ptr<AppMeetings> meetings_;
    std::unique_ptr<AutocompleteManager> autocomplete_;
};

}  // namespace tz::app
