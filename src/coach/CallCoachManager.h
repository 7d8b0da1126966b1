#pragma once

#include "account/AccountModel.h"
#include "account/ZorvikNotesClient.h"
#include "assistant/AssistantMessageTypes.h"
#include "coach/CoachState.h"
#include "coach/LiveNoteDocument.h"
#include "core/Clock.h"
#include "core/OwnedTasks.h"
#include "core/Settings.h"
#include "transcription/TranscriptionJobs.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

#include <qcoro/qcorotask.h>

class QWidget;

namespace tz {
class AuthManager;
class CoachAudioBuffer;
namespace meetings {
class MeetingPromptPanel;
}
}  // namespace tz

namespace tz::coach {

// The transcription server answered without a transcript.
class CoachTranscriptionError : public std::runtime_error {
public:
    CoachTranscriptionError(const QString& message, std::optional<QString> code)
        : std::runtime_error(message.toStdString()), message_(message), code_(std::move(code)) {}
    QString message() const { return message_; }
    std::optional<QString> code() const { return code_; }

private:
    QString message_;
    std::optional<QString> code_;
};

// The assistant's side of the coach: the shared conversation store, its panel
// and the background delivery of messages (the capture-and-ask manager owns
// them). The coach holds it weakly: once it is gone, nothing is opened or sent.
class CoachAssistant {
public:
    virtual ~CoachAssistant() = default;
    // Selects the note's comment thread and shows the conversation panel
    // pinned, handing it the window to return to.
    virtual void openConversation(const AssistantConversationTarget& target, QWidget* returnTo) = 0;
    // Whether the signed-in account may ask the assistant (app edition).
    virtual bool isAvailable() const = 0;
    virtual void showAccountNotice() = 0;
    // Sends one comment to the thread the way every ask surface does: a new
    // request id unless a capture is open (whose id it keeps), the next
    // sequence number, the message shown at once in the conversation, the
    // draft cleared, an open capture overlay closed, then background delivery.
    virtual void send(const QString& comment, const AssistantConversationTarget& target) = 0;
};

// The live call coach. During a recording each press takes the transcript so
// far (the on-device transcriber's live lines, or the new part of the coach's
// own audio buffer transcribed by the server), pushes it as one live note of
// the recording to the account, and asks the assistant to coach on it in the
// note's thread. At the stop it hands the live note to the transcription job,
// so the final note updates it. Main thread only.
class CallCoachManager final : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kFirstPressFrames = 240'000;   // 15 s at 16 kHz
    static constexpr std::int64_t kUpdatePressFrames = 960'000;  // 60 s

    struct Session {
        QUuid sessionId;
        TranscriptionEngine engine = TranscriptionEngine::Cloud;
        QDateTime startedAt;
        bool systemAudio = true;
        int pressCount = 0;  // presses whose note push succeeded
        std::int64_t transcribedThroughFrame = 0;
        QList<CoachLine> cachedLines;
        std::optional<ZorvikPushedNote> note;
        std::optional<QDateTime> lastNoteUpdateAt;
        bool isRecording = true;

        // "tavi-live-" and the session id in upper case.
        QString externalId() const;
    };

    // What the coach needs of the app; every member may be left empty.
    struct Services {
        Clock* clock = nullptr;  // the system clock when absent
        std::function<std::optional<AuthUser>()> currentUser;
        std::function<QCoro::Task<QString>()> validIdToken;
        std::function<void()> tokenRejected;  // the service refused the account's token
        std::function<void(qint64)> setCreditBalance;
        std::function<void()> openSignInPage;
        // The room server address; Settings::serverURL() when absent.
        std::function<QString()> serverURL;
        // The on-device transcriber's live lines, sorted by start.
        std::function<QCoro::Task<QList<CoachLine>>()> acquireLocalSnapshot;
        // The audio spool of a session; CoachAudioBuffer::create() when absent.
        std::function<std::shared_ptr<CoachAudioBuffer>(const QUuid&)> makeBuffer;

        // Fills the account members from the app's account manager.
        void useAccount(AuthManager& auth);
    };

    static constexpr const char* kNeedsMoreAudio =
        "Tavi needs a little more of the call \u2014 try again in about 30 seconds.";

    explicit CallCoachManager(Services services, QObject* parent = nullptr);
    ~CallCoachManager() override;

    const CoachState& state() const { return state_; }
    const std::optional<Session>& session() const { return session_; }
    std::shared_ptr<CoachAudioBuffer> audioBuffer() const { return audioBuffer_; }
    bool isAvailable() const;
    bool pressInFlight() const { return pressInFlight_; }

    void setAssistant(std::weak_ptr<CoachAssistant> assistant) { assistant_ = std::move(assistant); }
    // The coach's own "Sign in with Zorvik" notice.
    meetings::MeetingPromptPanel& accountNotice() { return *accountNotice_; }

    // ---- the recording's calls ----
    void beginSession(TranscriptionEngine engine, bool systemAudio);
    void recordingEnded();
    std::optional<CoachHandoff> finalizeHandoff() const;
    void sessionDiscarded();

    // ---- the user's presses ----
    // From the coach hotkey (no window) and the tray window's button.
    void coachPressed(QWidget* returnTo = nullptr);
    void openChatIfAvailable(QWidget* returnTo = nullptr);

signals:
    void stateChanged();
    void sessionChanged();

private:
    void setState(CoachState state);
    void showAccountNotice();
    void disposeBuffer();
    bool isCurrent(const QUuid& sessionId) const;
    QCoro::Task<void> runPress(QPointer<QWidget> returnTo, std::stop_token stop);
    QCoro::Task<QList<CoachLine>> acquireLocalLines();
    QCoro::Task<QList<CoachLine>> acquireCloudLines(Session copy, std::stop_token stop);
    QCoro::Task<ZorvikPushedNote> pushLiveNote(Session copy, std::stop_token stop);
    void sendPrompt(const ZorvikPushedNote& note, bool firstPress, QWidget* returnTo);
    void openNoteChat(const ZorvikPushedNote& note, QWidget* returnTo);
    Clock& clock() const;

    Services services_;
    CoachState state_ = CoachStates::Idle{};
    std::optional<Session> session_;
    std::shared_ptr<CoachAudioBuffer> audioBuffer_;
    std::weak_ptr<CoachAssistant> assistant_;
    std::unique_ptr<meetings::MeetingPromptPanel> accountNotice_;
    bool pressInFlight_ = false;
    bool bufferCleanupPending_ = false;
    OwnedTasks tasks_{"call-coach"};  // last
};

}  // namespace tz::coach
