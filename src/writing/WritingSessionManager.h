#pragma once

#include "writing/WritingDestination.h"
#include "writing/WritingPresenting.h"
#include "writing/WritingClient.h"
#include "writing/WritingRecords.h"

#include "account/AccountModel.h"
#include "account/ZorvikNotesClient.h"
#include "assistant/AssistantMessageTypes.h"
#include "assistant/ui/AskTaviComposer.h"
#include "autocomplete/LocalWriter.h"
#include "core/Clock.h"
#include "core/OwnedTasks.h"
#include "core/UserDefaults.h"
#include "platform/CapturePermission.h"
#include "platform/ScreenImages.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

class QScreen;

namespace tz {
class AuthManager;
class AskVoiceRecorder;
}  // namespace tz

namespace tz::writing {

// "Write with Tavi": one writing session at a time. The writing hotkey (or a
// button) captures the focused field of the app the user works in and a
// screenshot of its screen; the user writes instructions in the writing
// window; generate() has the service write a draft in a run that is polled to
// its end, and the draft is pasted into the field. The same object holds the
// history of saved writing sessions. Views read the published state (every
// change emits changed()) and call the operations. Main thread only; it never
// logs.
class WritingSessionManager final : public QObject {
    Q_OBJECT
public:
    enum class Phase {
        Idle,        // nothing running
        Capturing,   // field captured, screenshot being taken
        Composing,   // the user writes instructions
        Generating,  // a run is in progress on the service
        Finished,    // the session ended, with a result or an error
        History,     // the window shows saved sessions
    };

    static constexpr double kScreenshotSeconds = 6.0;
    static constexpr double kPollSeconds = 1.5;
    static constexpr int kMaxPollWaits = 360;
    static constexpr int kMaxInstructions = 4000;     // characters, after trimming
    static constexpr int kMaxTextboxText = 20000;     // characters sent of the field's text and of the selection
    static inline const QString kAutomatic = QStringLiteral("automatic");

    // What the manager needs of the signed-in account.
    struct Account {
        std::function<std::optional<AuthUser>()> user;
        std::function<QCoro::Task<QString>()> validIdToken;  // throws with the text shown to the user
        std::function<void()> tokenRejected;                 // the service refused the token (HTTP 401)
        // Calls `onChange` after every change of the signed-in user while `context` lives.
        std::function<void(QObject* context, std::function<void()> onChange)> observe;

        // The account manager's operations; `auth` must outlive the manager.
        static Account of(AuthManager& auth);
    };

    struct Services {
        std::optional<Account> account;                // AuthManager::shared() when absent
        std::shared_ptr<WritingTextboxes> textboxes;   // other apps' text fields; none: nothing can be captured
        std::shared_ptr<platform::ScreenImages> screen;  // the screenshot of the field's screen
        // The screenshot of a screen; by default the still-screen capture over `screen`.
        std::function<QCoro::Task<QImage>(QScreen* screen, std::stop_token stop)> captureScreen;
        // The account's projects; the notes client's list by default.
        std::function<QCoro::Task<ZorvikProjectList>(QString token, std::stop_token stop)> listProjects;
        std::unique_ptr<AskVoiceRecorder> recorder;  // the composer's dictation
        AskTaviComposer::Services dictation;
        Clock* clock = nullptr;             // the system clock when absent (polling and the client's retries)
        UserDefaults* defaults = nullptr;   // the shared store when absent (the project choice)
        bool observeAccount = true;         // follow account changes and the last active app
    };

    explicit WritingSessionManager(Services services, QObject* parent = nullptr);
    ~WritingSessionManager() override;

    // The presenter of the writing window and the progress panel (held
    // strongly); none: nothing is shown.
    void setPresenter(std::shared_ptr<WritingPresenting> presenter);

    // ---- published state; changed() follows every change ----
    Phase phase() const { return phase_; }
    const std::optional<QDateTime>& generationStartedAt() const { return generationStartedAt_; }
    const std::optional<platform::CapturePermission>& permissionNeeded() const { return permissionNeeded_; }
    const std::optional<QString>& error() const { return error_; }
    const QString& status() const { return status_; }
    const QImage& screenshot() const { return screenshot_; }  // null: none
    const QString& draftText() const { return draftText_; }
    const QList<ZorvikProject>& projects() const { return projects_; }
    const QList<WritingSessionSummary>& sessions() const { return sessions_; }
    const QList<WritingRevision>& revisions() const { return revisions_; }
    const std::optional<WritingRevision>& selectedRevision() const { return selectedRevision_; }
    bool historyLoading() const { return historyLoading_; }
    const std::optional<QString>& nextCursor() const { return nextCursor_; }
    const QString& projectChoice() const { return projectChoice_; }
    // "automatic" or a project id; stored for the signed-in account.
    void setProjectChoice(const QString& choice);
    // The user's instructions and their dictation.
    AskTaviComposer& composer() { return *composer_; }
    // The on-device writer; drafts come from the service, so it only gives its engine back on request.
    LocalWriter& localWriter() { return *localWriter_; }

    // The captured field of the session, its screenshot and the ids of the service's session and run.
    const std::optional<WritingDestination>& destination() const { return destination_; }
    const std::optional<AssistantMessageImage>& image() const { return image_; }
    const std::optional<QString>& sessionId() const { return sessionId_; }
    const std::optional<QString>& runId() const { return runId_; }

    // A capture or a generation is running.
    bool isBusy() const { return phase_ == Phase::Capturing || phase_ == Phase::Generating; }
    // An account of the app edition is signed in.
    bool isAvailable() const;

    // ---- operations ----
    // Starts a writing session; `revising` continues a saved session of the service.
    void trigger(std::optional<QString> revising = std::nullopt);
    // Aborts whatever runs and returns to idle.
    void cancel();
    // "Generate & Insert": starts the run when the session is ready, else does nothing.
    void generate();

    // The history of saved writing sessions.
    void openHistory();
    void loadHistory(bool more);
    void openSession(const QString& id);
    void openRevision(const QString& id);
    void deleteSelectedSession();

    // Texts of this manager.
    static inline const QString kSignInAppEdition = QStringLiteral(
        "Sign in via Zorvik to use Write with Tavi, or turn on writing on this Mac in Settings → Assistant.");
    static inline const QString kSignIn = QStringLiteral("Sign in to Tavi to use Write with Tavi.");

signals:
    void changed();

private:
    void setPhase(Phase phase);
    void show();
    void hideWindow();
    void showActivity(QScreen* screen);
    void hideActivity();
    QString accountKey() const;
    void onAccountChanged();
    void loadProjectChoice();
    void cancelTask();
    void startTask(const char* what, std::function<QCoro::Task<void>(std::stop_token)> work);
    WritingClient::Options clientOptions(std::stop_token stop) const;
    QCoro::Task<QString> token();
    QCoro::Task<void> captureTask(QUuid operation, std::stop_token stop);
    QCoro::Task<void> captureContinuation(QUuid operation, WritingDestination destination, std::stop_token stop);
    QCoro::Task<void> run(QUuid operation, QString requestId, QString instructions, std::optional<QString> projectId,
                          WritingDestination destination, AssistantMessageImage image, std::stop_token stop);
    QCoro::Task<void> sendLiveCancel(QString sessionId, QString runId, std::optional<QString> token,
                                     std::stop_token stop);
    QCoro::Task<void> listTask(QUuid generation, bool more, std::optional<QString> cursor, std::stop_token stop);
    QCoro::Task<void> readTask(QUuid generation, QUuid request, QString id, std::stop_token stop);
    QCoro::Task<void> revisionTask(QUuid generation, QUuid request, QString session, QString id,
                                   std::stop_token stop);
    QCoro::Task<void> deleteTask(QUuid generation, QString id, std::stop_token stop);

    Account account_;
    Services services_;
    Clock& clock_;
    UserDefaults& defaults_;
    std::shared_ptr<WritingPresenting> presenter_;
    std::unique_ptr<AskVoiceRecorder> recorder_;
    std::unique_ptr<AskTaviComposer> composer_;
    std::unique_ptr<LocalWriter> localWriter_;

    Phase phase_ = Phase::Idle;
    std::optional<QDateTime> generationStartedAt_;
    std::optional<platform::CapturePermission> permissionNeeded_;
    std::optional<QString> error_;
    QString status_;
    QImage screenshot_;
    QString draftText_;
    QList<ZorvikProject> projects_;
    QList<WritingSessionSummary> sessions_;
    QList<WritingRevision> revisions_;
    std::optional<WritingRevision> selectedRevision_;
    bool historyLoading_ = false;
    std::optional<QString> nextCursor_;
    QString projectChoice_ = kAutomatic;
    std::optional<WritingDestination> destination_;
    std::optional<AssistantMessageImage> image_;
    std::optional<QString> sessionId_;
    std::optional<QString> runId_;
    QUuid generation_ = QUuid::createUuid();
    QUuid revisionRequest_ = QUuid::createUuid();
    QUuid sessionRequest_ = QUuid::createUuid();
    QString lastAccountKey_;
    // The running capture or generation: stopped by cancel() and by the next one.
    std::shared_ptr<std::stop_source> task_;
    // Detached work (the session's task, history loads, live-run cancels); ended first when the manager goes.
    OwnedTasks tasks_{"writing"};
};

using WritingManager = WritingSessionManager;

}  // namespace tz::writing
