#pragma once

#include "app/HotkeyManager.h"
#include "app/MenuBarState.h"
#include "app/RecordingServices.h"
#include "app/RecordingState.h"
#include "account/AuthManager.h"
#include "account/ZorvikProjectStore.h"
#include "audio/AudioLevelModel.h"
#include "audio/AudioLevelMonitor.h"
#include "audio/LiveAudioMixer.h"
#include "audio/MeetingRecorder.h"
#include "audio/RecordingTimeline.h"
#include "core/ResultGate.h"
#include "core/Settings.h"
#include "platform/GlobalHotkeys.h"
#include "platform/LoginItem.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tz::app {

// The central state of the app: owns the long-lived managers and publishes
// what the tray window shows and edits. A published setting writes its key
// after every assignment (an equal value too), never for its start value.
// Main thread only.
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
    };

    // The hotkey ids.
    static constexpr quint32 kCaptureAskHotkeyId = 1;
    static constexpr quint32 kCoachHotkeyId = 2;
    static constexpr quint32 kWritingHotkeyId = 3;

    explicit AppState(Services services, QObject* parent = nullptr);
    ~AppState() override;

    // The app's one state object, built with the Linux desktop's services on first use.
    static AppState& shared();

    // ---- published state -------------------------------------------------
    QString displayName() const { return displayName_; }
    void setDisplayName(const QString& value);
    QString roomCode() const { return roomCode_; }
    void setRoomCode(const QString& value);
    QString serverURLString() const { return serverURLString_; }
    void setServerURLString(const QString& value);
    QString outputDirectory() const { return outputDirectory_; }
    void setOutputDirectory(const QString& value);
    ConnectionStatus status() const { return status_; }
    void setStatus(ConnectionStatus value);
    bool isMicMuted() const { return isMicMuted_; }
    void setIsMicMuted(bool value);
    QString lastError() const { return lastError_; }  // null: none
    void setLastError(const QString& value);
    QString lastErrorCode() const { return lastErrorCode_; }
    void setLastErrorCode(const QString& value);

    bool writingHotkeyEnabled() const { return writingHotkeyEnabled_; }
    void setWritingHotkeyEnabled(bool value);
    QString writingHotkeyLabel() const { return writingHotkeyLabel_; }
    QString writingHotkeyError() const { return writingHotkeyError_; }  // null: none

    RecordingState recording() const { return recording_; }
    void setRecording(const RecordingState& value);
    bool systemAudioPermissionMissing() const { return systemAudioPermissionMissing_; }
    void setSystemAudioPermissionMissing(bool value);

    bool meetingDetectionEnabled() const { return meetingDetectionEnabled_; }
    void setMeetingDetectionEnabled(bool value);
    std::optional<bool> meetingReminderPreference() const { return meetingReminderPreference_; }
    void setMeetingReminderPreference(std::optional<bool> value);
    int meetingReminderLeadMinutes() const { return meetingReminderLeadMinutes_; }
    void setMeetingReminderLeadMinutes(int value);
    bool captureAskHotkeyEnabled() const { return captureAskHotkeyEnabled_; }
    void setCaptureAskHotkeyEnabled(bool value);
    QString activeCaptureAskHotkeyLabel() const { return activeCaptureAskHotkeyLabel_; }  // null: none
    bool autoScreenshotEnabled() const { return autoScreenshotEnabled_; }
    void setAutoScreenshotEnabled(bool value);
    bool suppressMeetingPopups() const { return suppressMeetingPopups_; }
    void setSuppressMeetingPopups(bool value);
    bool hideRecordingIndicator() const { return hideRecordingIndicator_; }
    void setHideRecordingIndicator(bool value);

    TranscriptionEngine transcriptionEngine() const { return transcriptionEngine_; }
    void setTranscriptionEngine(TranscriptionEngine value);
    TranscriptionLanguage transcriptionLanguage() const { return transcriptionLanguage_; }
    void setTranscriptionLanguage(TranscriptionLanguage value);
    bool makeSyncedNotesPrivate() const { return makeSyncedNotesPrivate_; }
    void setMakeSyncedNotesPrivate(bool value);
    bool followUpPromptEnabled() const { return followUpPromptEnabled_; }
    void setFollowUpPromptEnabled(bool value);
    QString followUpPrompt() const { return followUpPrompt_; }
    void setFollowUpPrompt(const QString& value);
    bool coachHotkeyEnabled() const { return coachHotkeyEnabled_; }
    void setCoachHotkeyEnabled(bool value);
    QString coachPrompt() const { return coachPrompt_; }
    void setCoachPrompt(const QString& value);
    QString coachUpdatePrompt() const { return coachUpdatePrompt_; }
    void setCoachUpdatePrompt(const QString& value);

    platform::LoginItem::Status launchAtLoginStatus() const { return launchAtLoginStatus_; }
    QString screenshotNote() const { return screenshotNote_; }
    void setScreenshotNote(const QString& value);

    // During a recording: whether the other participants are captured (false:
    // the system's audio was refused, true: it is captured); absent otherwise.
    std::optional<bool> verifiedMeetingAudioAccess() const;

    AuthManager* auth() const { return services_.auth; }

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

    QString participantId() const { return participantId_; }
    int recentNotesLimit() const { return 5; }
    bool isPreparingForTermination() const { return isPreparingForTermination_; }

    HotkeyManager& captureAskHotkey() { return captureAskHotkey_; }
    HotkeyManager& writingHotkey() { return writingHotkey_; }
    HotkeyManager& coachHotkey() { return coachHotkey_; }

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
    // Why the running recording lost audio (a full disk, a disk that did not keep
    // up); null while nothing was lost. Cleared when the next recording starts.
    QString recordingWriteError() const { return recordingWriteError_; }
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

private:
    QVariant meetingReminderPreferenceVariant() const;
    void setMeetingReminderPreferenceVariant(const QVariant& value);
    int transcriptionEngineIndex() const { return static_cast<int>(transcriptionEngine_); }
    int transcriptionLanguageIndex() const { return static_cast<int>(transcriptionLanguage_); }
    int launchAtLoginStatusValue() const { return static_cast<int>(launchAtLoginStatus_); }
    void updateWritingHotkey();
    void setWritingHotkeyError(const QString& value);
    void setActiveCaptureAskHotkeyLabel(const QString& value);
    void setLaunchAtLoginStatus(platform::LoginItem::Status value);
    void dispatchHotkey(quint32 id);
    void onAccountChanged();
    void updateReminders();

    Services services_;

    // Members in construction order.
    QString displayName_;
    QString roomCode_;
    QString serverURLString_;
    QString outputDirectory_;
    ConnectionStatus status_ = ConnectionStatus::Disconnected;
    bool isMicMuted_ = false;
    QString lastError_;
    QString lastErrorCode_;
    HotkeyManager captureAskHotkey_;
    HotkeyManager writingHotkey_;
    bool writingHotkeyEnabled_ = true;
    QString writingHotkeyLabel_;
    QString writingHotkeyError_;
    HotkeyManager coachHotkey_;
    QString participantId_;
    RecordingState recording_;
    bool systemAudioPermissionMissing_ = false;
    bool meetingDetectionEnabled_ = true;
    std::optional<bool> meetingReminderPreference_;
    int meetingReminderLeadMinutes_ = 1;
    bool captureAskHotkeyEnabled_ = true;
    QString activeCaptureAskHotkeyLabel_;
    bool autoScreenshotEnabled_ = true;
    bool suppressMeetingPopups_ = false;
    bool hideRecordingIndicator_ = false;
    TranscriptionEngine transcriptionEngine_ = TranscriptionEngine::Cloud;
    TranscriptionLanguage transcriptionLanguage_ = TranscriptionLanguage::Auto;
    std::optional<bool> autoSyncNotesPreference_;
    bool makeSyncedNotesPrivate_ = false;
    std::optional<QString> autoSyncProjectId_;
    QList<ZorvikProject> zorvikProjects_;
    std::optional<QString> zorvikDefaultProjectId_;
    std::unique_ptr<ZorvikProjectStore> projectStore_;
    bool followUpPromptEnabled_ = true;
    QString followUpPrompt_;
    bool coachHotkeyEnabled_ = false;
    QString coachPrompt_;
    QString coachUpdatePrompt_;
    bool isRestoringDefaultPrompts_ = false;
    bool isPreparingForTermination_ = false;
    platform::LoginItem::Status launchAtLoginStatus_ = platform::LoginItem::Status::NotFound;
    QString screenshotNote_;

    // ---- meeting recording ---------------------------------------------------
    struct StartTask {
        std::stop_source stop;
        std::shared_ptr<ResultGate<void>> done = std::make_shared<ResultGate<void>>();
    };
    Clock& recordingClock() const;
    void setUpRecording();
    void runRecordingStateHub(const RecordingState& old);
    void setRecordingTimeline(std::optional<RecordingTimeline> value);
    void setRecordingWriteError(const QString& value);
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
    bool monitorStartedForRecording_ = false;
    std::shared_ptr<StartTask> meetingStartTask_;
    std::shared_ptr<ResultGate<void>> finishingDone_;  // while a stop or discard runs
    std::shared_ptr<ResultGate<void>> recoveryDone_;
    TimerHandle maxDurationTimer_;
    TimerHandle systemAudioWatchdogTimer_;
    TimerHandle meetingEndSnoozeTimer_;
    TimerHandle autoScreenshotTimer_;
    std::optional<QDateTime> lastWatchdogRestartAt_;
    struct FootprintBaseline {
        std::uint64_t bytes = 0;
        QDateTime startedAt;
    };
    std::optional<FootprintBaseline> recordingFootprintBaseline_;
    std::optional<QDateTime> micLastAudibleAt_;
    std::shared_ptr<LiveAudioMixer> liveMixer_;
    bool startPromptShowing_ = false;
    bool endPromptShowing_ = false;
    bool suppressMeetingEndPrompt_ = false;
};

}  // namespace tz::app
