#pragma once

#include "account/AccountModel.h"
#include "account/AuthManager.h"
#include "audio/MeetingRecorder.h"
#include "core/Clock.h"
#include "transcription/OnDeviceTranscriber.h"
#include "transcription/TranscriptionJob.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

namespace tz {

// The follow-up prompt as a comment on a pushed note, handed to whoever posts
// assistant messages (the app wires the assistant's message client).
struct FollowUpMessage {
    QString token;
    QString requestId;  // "followup-" + the note's id, the same on every retry
    QString comment;    // the whole trimmed prompt; the sender cuts it to its limit
    QString projectId;
    QString objectId;
    QString objectType;  // "notes"
};

// The service's acceptance of the follow-up comment.
struct FollowUpReceipt {
    QString commentId;
    QString projectName;
    QString assistantName;
};

// A failure of the follow-up send; what() is the sentence for the card.
class FollowUpError : public std::runtime_error {
public:
    explicit FollowUpError(const QString& message, bool relinkRequired = false)
        : std::runtime_error(message.toStdString()), relinkRequired_(relinkRequired) {}
    // The service refused the account's token: the account is signed out.
    bool relinkRequired() const { return relinkRequired_; }

private:
    bool relinkRequired_;
};

// The posted follow-up comment, for the shared conversation to show before the
// service lists it.
struct FollowUpPreview {
    QString commentId;
    QString text;
    QString projectId;
    QString objectId;
    QString objectType;
    QString objectName;
    QString projectName;
    double createdAtMs = 0;
};

// The coach's live note of the meeting, handed over at the stop.
struct CoachHandoff {
    QString externalId;
    std::optional<QUrl> noteURL;
};

// The calendar meeting the user joined from a reminder.
struct JoinedCalendarMeeting {
    std::optional<QString> recurringKey;
    QString title;
    QStringList attendeeEmails;
    QDateTime joinedAt;
};

// The transcription jobs and everything that happens to a meeting after the
// recording: transcription on the server (or on this machine), the note in the
// notes folder, the recent notes, the push to the service and the follow-up
// prompt. Owns the job cards and publishes every change. Main thread only.
class TranscriptionJobs final : public QObject {
    Q_OBJECT
public:
    // What the jobs need of the rest of the app; every member may be left empty.
    struct Services {
        Clock* clock = nullptr;  // the system clock when absent
        // The signed-in account.
        std::function<std::optional<AuthUser>()> currentUser;
        std::function<QCoro::Task<QString>()> validIdToken;
        std::function<void(qint64)> setCreditBalance;
        std::function<void()> tokenRejected;  // the service answered 401 to the account's token
        std::function<QCoro::Task<void>()> loadProjects;
        // The room server address ("serverURL"); Settings::serverURL() when absent.
        std::function<QString()> serverURL;
        // Note sync is on; when absent: app edition and "autoSyncNotesToZorvik" (default on).
        std::function<bool()> autoSyncNotes;
        std::function<std::optional<JoinedCalendarMeeting>()> takeJoinedCalendarMeeting;
        // Posting the follow-up prompt; without it the prompt fails with a clear message.
        std::function<QCoro::Task<FollowUpReceipt>(FollowUpMessage)> sendFollowUp;
        std::function<void(const FollowUpPreview&)> onFollowUpPosted;
        // Media import: the recording must be idle; the app shows "preparing" meanwhile.
        std::function<bool()> canImport;
        std::function<void(bool preparing)> onImportPreparing;
        // The audio encoder; MeetingAudioEncoder when absent.
        std::function<QCoro::Task<int>(QString)> mediaDurationSec;
        std::function<QCoro::Task<void>(QStringList, QString)> encodeMedia;
        // The on-device engine; without one the local engine reports that it is unavailable.
        std::shared_ptr<OnDeviceTranscriber> onDevice;
        std::function<QCoro::Task<void>()> releaseLocalModelsIfIdle;
        std::function<void(const QString& folder)> openFolder;

        // Fills the four account members from the app's account manager.
        void useAccount(AuthManager& auth);
    };

    // Texts of the open dialog of the media import.
    static constexpr const char* kImportDialogTitle = "Choose meeting audio or video";
    static constexpr const char* kImportDialogPrompt = "Transcribe";
    static constexpr const char* kImportDialogMessage =
        "Tavi will extract and compress the audio before uploading it for transcription.";
    // Name filters of the audio and video files the import offers.
    static QStringList importNameFilters();
    // Texts of the folder chooser of the notes folder.
    static constexpr const char* kFolderDialogTitle = "Choose notes & screenshots folder";
    static constexpr const char* kFolderDialogMessage = "New Markdown notes and screenshots will be saved in this folder.";
    static constexpr const char* kFolderDialogPrompt = "Choose";
    static constexpr int kRecentNotesLimit = 5;

    explicit TranscriptionJobs(Services services, QObject* parent = nullptr);
    ~TranscriptionJobs() override;

    // Published state.
    const QList<TranscriptionJob>& jobs() const { return jobs_; }
    const QList<RecentNote>& recentNotes() const { return recentNotes_; }
    const QSet<QString>& dismissedRecentNoteFileNames() const { return dismissed_; }
    QString outputDirectory() const { return outputDirectory_; }
    const LocalModelState& localModelState() const { return localModelState_; }
    void setLocalModelState(LocalModelState state);
    std::optional<QString> autoSyncProjectId() const { return autoSyncProjectId_; }
    int activeLocalTranscriptionJobs() const { return activeLocalJobs_; }
    std::optional<TranscriptionJob> job(const QUuid& id) const;

    // "Meeting at " and the time as "h:mm AM".
    static QString meetingTitle(const QDateTime& at);

    // ---- Jobs ----
    // Adds a transcribing job at the head of the list and starts it. The job
    // deletes `ownedWorkDir` when it ends, unless the audio would be lost.
    QUuid startTranscriptionJob(const QString& title, const QDateTime& startedAt, const QString& filePath,
                                int durationSec, const std::vector<MeetingRecorder::Screenshot>& screenshots,
                                const std::optional<QString>& ownedWorkDir,
                                const std::optional<CoachHandoff>& coachHandoff);
    QUuid addFailedJob(const QString& title, const QString& message, const std::optional<QString>& code);
    void dismissJob(const QUuid& id);
    // Removes the failure cards with this code (a later capture start succeeded).
    void removeFailedJobs(const QString& code);
    // The job that pushes the note at `notePath`.
    std::optional<TranscriptionJob> pushJob(const QString& notePath) const;
    // Before the import dialog: whether to show it. False while the recorder is
    // busy or an import is prepared; false with a failure card when nobody is signed in.
    bool prepareMediaImport();
    // Transcribes a media file the user chose in the import dialog.
    void importMediaForTranscription(const QString& filePath);

    // ---- On-device models ----
    void downloadLocalModel();
    void deleteLocalModel();

    // ---- Recent notes and the notes folder ----
    void refreshRecentNotes();
    void openNotesFolder();
    // The folder picked in the folder chooser; false (and errorOccurred) when it cannot be kept.
    bool chooseOutputDirectory(const QString& folder);
    void resetOutputDirectory();
    void dismissRecentNote(const RecentNote& note);
    std::optional<RecentNoteAttention> recentNoteAttention(const RecentNote& note) const;
    QList<RecentNote> actionableRecentNotes() const;
    QList<TranscriptionJob> activeNoteJobs() const;
    QList<TranscriptionJob> failedJobCards() const;

    // ---- Push to the service ----
    void setAutoSyncProject(const std::optional<QString>& projectId);
    std::optional<PushableMeeting> makePushable(const QString& notePath) const;
    std::optional<TranscriptionJob> ensurePushJob(const QString& notePath);
    void pushMeetingToZorvik(const QUuid& jobId, const std::optional<QString>& projectId);
    void retryZorvikPush(const QUuid& jobId);
    // Moves a pushed note into another project.
    void moveNoteToProject(const QUuid& jobId, const QString& projectId);

    // ---- Follow-up prompt ----
    void sendFollowUpPrompt(const QUuid& jobId, const ZorvikPushedNote& note);
    void retryFollowUpPrompt(const QUuid& jobId);

    // Whether a link from a reply may be kept and opened: https on a service host.
    static bool isServiceLink(const QUrl& url);

signals:
    void jobsChanged();
    void recentNotesChanged();
    void dismissedRecentNoteFileNamesChanged();
    void outputDirectoryChanged();
    void localModelStateChanged();
    void autoSyncProjectIdChanged();
    // A sentence for the app's last-error line.
    void errorOccurred(const QString& message);

private:
    QCoro::Task<void> runJob(QUuid id, QString filePath, int durationSec,
                             std::vector<MeetingRecorder::Screenshot> screenshots, std::optional<QString> ownedWorkDir,
                             std::optional<CoachHandoff> handoff, std::optional<QString> uid, QDateTime startedAt);
    QCoro::Task<QString> transcribeAndSave(QDateTime startedAt, QString filePath, int durationSec,
                                           std::vector<MeetingRecorder::Screenshot> screenshots);
    QCoro::Task<LocalTranscript> transcribeOnDevice(QString filePath);
    QCoro::Task<void> afterSave(QUuid id, bool coached, std::optional<QString> uid);
    QCoro::Task<void> importMedia(QString filePath, QString title);
    QCoro::Task<void> prepareLocalModels();
    QCoro::Task<void> removeLocalModels();
    void consumeJoinedCalendarMeeting(const QDateTime& startedAt, const QString& notePath);
    void performZorvikPush(const QUuid& jobId, std::optional<QString> projectId, std::optional<ZorvikNoteMove> move);
    QCoro::Task<void> pushTask(QUuid jobId, PushableMeeting meeting, std::optional<QString> projectId,
                               std::optional<ZorvikNoteMove> move);
    QCoro::Task<ZorvikPushedNote> pushNoteFile(PushableMeeting meeting, std::optional<QString> projectId,
                                               std::optional<ZorvikNoteMove> move);
    QCoro::Task<void> followUpTask(QUuid jobId, ZorvikPushedNote note, QString prompt, QString title);
    QCoro::Task<void> releaseIfIdle();
    // The card's sentence for a failed job; copies the audio and screenshots into
    // the notes folder (named after the meeting's start), and sets `copyFailure`
    // to the system's reason when the audio could not be copied (it then stays
    // in `keptIn`).
    QString failureMessage(const QString& description, const QString& filePath,
                           const std::vector<MeetingRecorder::Screenshot>& screenshots, const QString& keptIn,
                           const QDateTime& startedAt, std::optional<QString>& copyFailure) const;

    std::optional<AuthUser> appUser() const;
    int indexOf(const QUuid& id) const;
    // Applies `change` to the job with this id, when it is still listed.
    bool update(const QUuid& id, const std::function<void(TranscriptionJob&)>& change);
    Clock& clock() const;

    Services services_;
    QList<TranscriptionJob> jobs_;
    QList<RecentNote> recentNotes_;
    QSet<QString> dismissed_;
    QString outputDirectory_;
    LocalModelState localModelState_ = LocalModel::NotInstalled{};
    // A model preparation (download and load) runs; a second one never starts meanwhile.
    bool preparingModels_ = false;
    std::optional<QString> autoSyncProjectId_;
    int activeLocalJobs_ = 0;
    bool importing_ = false;
    // Upload files of imported media: their jobs always transcribe the file.
    QSet<QString> importedUploads_;
    // Shared with every running task: false once this object is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tz
