#pragma once

#include "account/AccountModel.h"
#include "assistant/AskTaviConversationStore.h"
#include "assistant/BackgroundAssistantMessageDelivery.h"
#include "assistant/ui/AskPanelModel.h"
#include "assistant/ui/AskTaviComposer.h"
#include "assistant/ui/AskTaviConversationPanelController.h"
#include "assistant/ui/AskVoiceRecorder.h"
#include "coach/capture/CaptureOverlayWindowController.h"
#include "coach/capture/CaptureSelectionView.h"
#include "core/Clock.h"
#include "core/OwnedTasks.h"
#include "core/SerialQueue.h"
#include "meetings/MeetingPromptPanel.h"
#include "platform/Desktop.h"
#include "platform/ScreenImages.h"

#include <QImage>
#include <QObject>
#include <QSet>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QScreen;
class QWidget;

namespace tz {

class AuthManager;

// Capture-and-ask, and the owner of what every ask surface shares. On the
// hotkey (or a button) it freezes the screen under the pointer, shows the
// frozen frame in the full-screen overlay and, when the user sends, crops the
// selection to a bounded JPEG and sends it with the question. Every ask
// surface (the overlay, the Ask panel, the call coach) sends through it: the
// message shows at once in the one conversation, the capture overlay closes,
// and the post runs in the background with a one-line status. It owns the
// shared composer, the conversation store, the Ask panel, the overlay, the
// account notice and the delivery record. Main thread only.
class CaptureAskManager final : public QObject, public AskPanelHost {
    Q_OBJECT
public:
    static constexpr double kCaptureSeconds = 6.0;

    static inline const QString kNeedsAccount = QStringLiteral("Capture & Ask needs an Zorvik account.");
    static inline const QString kNoScreen = QStringLiteral("No screen available to capture.");
    static inline const QString kCaptureFailed = QStringLiteral("Could not capture the screen. Try Capture & Ask again.");
    static inline const QString kScreenshotFailed =
        QStringLiteral("Could not prepare the screenshot. Adjust the selection and try again.");

    // What the manager needs of the signed-in account.
    struct Account {
        std::function<std::optional<AuthUser>()> user;
        std::function<QCoro::Task<QString>()> validIdToken;  // throws with the text shown to the user
        std::function<void()> tokenRejected;                 // the service refused the token
        std::function<void()> openSignInPage;
        std::function<QCoro::Task<void>()> refreshBalance;  // for the conversation store; never throws

        // The account manager's operations; `auth` must outlive the manager.
        static Account of(AuthManager& auth);
    };

    // Posts one message; the message client's send by default.
    using Poster = std::function<QCoro::Task<AssistantMessageResult>(
        QString token, BackgroundAssistantMessageDelivery::Payload payload, AssistantMessageClientInfo client,
        std::stop_token stop)>;

    struct Services {
        std::optional<Account> account;                   // AuthManager::shared() when absent
        std::shared_ptr<platform::ScreenImages> screen;   // the frozen frame
        std::shared_ptr<platform::Desktop> desktop;       // opens the conversation's web page
        std::unique_ptr<AskVoiceRecorder> recorder;       // the composer's dictation
        AskTaviComposer::Services dictation;
        ConversationFetcher fetcher;                      // the conversation client when empty
        Poster poster;                                    // the message client when empty
        Clock* clock = nullptr;                           // the system clock when absent
        // The screen to freeze: the one under the pointer by default.
        std::function<QScreen*()> targetScreen;
        // The file picker of the Ask panel by default.
        std::function<QCoro::Task<std::optional<QString>>()> chooseFile;
        // The alert for a capture that lacked access to the screen.
        std::function<void()> askScreenAccess;
        // Tells of a message sent from the capture overlay that failed: the overlay
        // has closed, so the failure is shown where the user is (a desktop notification).
        std::function<void(const QString& failure)> notifySendFailed;
    };

    explicit CaptureAskManager(Services services, QObject* parent = nullptr);
    ~CaptureAskManager() override;

    // ---- published state; changed() follows every change ----
    Phase phase() const override { return phase_; }
    const BackgroundAssistantMessageDelivery::State& deliveryState() const { return delivery_.state(); }
    const std::optional<QString>& captureError() const { return captureError_; }
    const std::optional<QString>& statusNote() const { return statusNote_; }
    const std::optional<AssistantMessageResult>& lastResult() const { return lastResult_; }
    bool overlayTextOnly() const { return overlayTextOnly_; }

    // The status line; also written by the hotkey policy and the popover.
    void setStatusNote(const std::optional<QString>& note);

    // ---- shared objects ----
    AskTaviConversationStore& conversation() override { return *conversation_; }
    AskTaviComposer& composer() override { return *composer_; }
    AskTaviConversationPanelController& conversationPanel() { return *conversationPanel_; }
    CaptureOverlayWindowController& overlay() { return *overlay_; }
    meetings::MeetingPromptPanel& accountNotice() { return *accountNotice_; }
    const BackgroundAssistantMessageDelivery& delivery() const { return delivery_; }
    const QImage& frameImage() const { return frameImage_; }
    CaptureSelectionView* selectionView() const { return selectionView_; }

    // ---- operations ----
    bool isAvailable() const override;
    void showAccountNotice() override;
    void trigger(const std::optional<AssistantConversationTarget>& target) override;
    void handleOverlayEscape();
    // Sends a message from any surface; `viewRect` is the overlay's selection
    // in a view of `viewSize`. Returns whether the message was queued.
    bool send(const QString& comment, const std::optional<QRectF>& viewRect, const QSizeF& viewSize,
              const std::optional<AssistantMessageAttachment>& attachment,
              const std::optional<AssistantConversationTarget>& target);
    void enqueue(const AskOutgoingMessage& message, quint64 selectionVersion) override;
    void dismissCaptureUI() override;
    QCoro::Task<std::optional<AssistantMessageAttachment>> chooseConversationAttachment() override;
    void openConversationInZorvik() override;
    bool openWebUrl(const QUrl& url) override;

    // Selects `target`'s conversation and shows the Ask panel, hiding
    // `returnTo` until it closes.
    void showConversation(const std::optional<AssistantConversationTarget>& target, QWidget* returnTo, bool pinned);

    // ---- the send prologue as the Ask panel runs it ----
    void clearCaptureError() override;
    QString requestId() const override { return requestId_; }
    void setRequestId(const QString& id) override { requestId_ = id; }
    int nextSendSequence() const override { return nextSendSequence_; }
    void setNextSendSequence(int sequence) override { nextSendSequence_ = sequence; }
    std::optional<AssistantConversationTarget> captureTarget() const override { return captureTarget_; }
    bool deliveryFailed() const override;
    std::optional<AskOutgoingMessage> retryPayload() const override { return delivery_.retryPayload(); }

    // "ask-" and a new upper-case UUID.
    static QString newRequestId();

signals:
    void changed();

private:
    QCoro::Task<void> runCapture(QPointer<QScreen> screen, std::uint32_t displayId, double scale, quint64 generation,
                                 std::stop_token stop);
    QCoro::Task<void> post(AskOutgoingMessage message, quint64 selectionVersion, std::stop_token stop);
    void finish(const AskOutgoingMessage& message, quint64 selectionVersion,
                const std::optional<AssistantMessageResult>& result, const QString& failure);
    void presentOverlay(QScreen* screen);
    void setTextOnly();
    void setCaptureError(const std::optional<QString>& error);
    QString deliveryNote() const;

    Account account_;
    Services services_;
    Clock& clock_;

    Phase phase_ = Phase::Idle;
    std::optional<QString> captureError_;
    std::optional<QString> statusNote_;
    std::optional<AssistantMessageResult> lastResult_;
    bool overlayTextOnly_ = false;

    std::unique_ptr<AskVoiceRecorder> recorder_;
    std::unique_ptr<AskTaviComposer> composer_;
    std::unique_ptr<AskTaviConversationStore> conversation_;
    std::unique_ptr<CaptureOverlayWindowController> overlay_;
    std::unique_ptr<meetings::MeetingPromptPanel> accountNotice_;
    std::unique_ptr<AskTaviConversationPanelController> conversationPanel_;
    QImage frameImage_;
    QPointer<CaptureSelectionView> selectionView_;
    std::optional<AssistantConversationTarget> captureTarget_;
    QString requestId_;
    int nextSendSequence_ = 0;
    // The sequence numbers of messages sent from the capture overlay and still under way.
    QSet<int> overlaySends_;
    BackgroundAssistantMessageDelivery delivery_;
    // Grows with every capture started and every dismissal: a capture that
    // ends after its overlay was dismissed (or replaced) shows nothing.
    quint64 captureGeneration_ = 0;

    SerialQueue files_{QStringLiteral("team.zorvik.ask-attachment")};
    OwnedTasks tasks_{"capture-ask"};  // last member
};

}  // namespace tz
