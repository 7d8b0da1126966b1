#pragma once

#include "account/AccountModel.h"
#include "assistant/AssistantConversationTypes.h"
#include "assistant/AssistantMessageTypes.h"
#include "core/Clock.h"
#include "core/OwnedTasks.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {

class AuthManager;

// What the conversation store needs of the signed-in account.
struct ConversationAccount {
    std::function<std::optional<AuthUser>()> user;
    std::function<QCoro::Task<QString>()> validIdToken;  // throws with the text shown to the user
    std::function<void()> tokenRejected;                 // the service answered 401
    std::function<QCoro::Task<void>()> refreshBalance;   // never throws

    // The account manager's operations; `auth` must outlive the store.
    static ConversationAccount of(AuthManager& auth);
};

// Loads one page: token, chat id, target, before, limit, markRead.
using ConversationFetcher = std::function<QCoro::Task<AssistantConversationSnapshot>(
    QString token, std::optional<QString> chatId, std::optional<AssistantConversationTarget> target,
    std::optional<double> before, int limit, bool markRead, std::stop_token stop)>;

// The one assistant conversation that every ask surface shows: which
// conversation is selected (the user's own assistant chat, or the comment
// thread of one object), its loaded pages merged into one list, the wait for
// the assistant's answer and the retry after a failed send. It never sends
// messages: the senders report what happened to a message. Main thread only.
class AskTaviConversationStore final : public QObject {
    Q_OBJECT

public:
    static constexpr int kPageSize = 30;
    static constexpr double kAnswerPollSeconds = 1.5;
    static constexpr int kAnswerPollRounds = 80;
    static constexpr double kVisiblePollSeconds = 5.0;

    struct Options {
        std::optional<ConversationAccount> account;  // AuthManager::shared() when absent
        ConversationFetcher fetcher;                 // AssistantConversationClient::fetch when empty
        Clock* clock = nullptr;                      // the system clock when absent
    };

    AskTaviConversationStore();
    explicit AskTaviConversationStore(Options options, QObject* parent = nullptr);
    ~AskTaviConversationStore() override;

    // Published state; changed() follows every change, messagesChanged() a
    // change of displayedMessages().
    const std::optional<AssistantConversationThread>& thread() const { return thread_; }
    const QList<AssistantConversationMessage>& messages() const { return messages_; }
    qint64 unreadCount() const { return unreadCount_; }
    bool hasMore() const { return hasMore_; }
    bool isRefreshing() const { return isRefreshing_; }
    bool isLoadingOlder() const { return isLoadingOlder_; }
    bool awaitingAssistant() const { return awaitingAssistant_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool isPanelVisible() const { return isPanelVisible_; }
    bool canRetrySend() const { return canRetrySend_; }
    const std::optional<AssistantConversationTarget>& target() const { return target_; }
    const std::optional<AssistantConversationLocalPreview>& localPreview() const { return localPreview_; }
    bool hasLoadedOnce() const { return hasLoadedOnce_; }
    const std::optional<AssistantConversationMessage>& optimisticMessage() const { return optimisticMessage_; }

    // The loaded messages followed by the local copy of the last submitted one.
    QList<AssistantConversationMessage> displayedMessages() const;
    // No page merged since the last reset, and no error to show.
    bool isInitialLoading() const;
    // Whether a message sent now to the selected conversation will be answered.
    bool expectsAssistantReply() const;
    // Grows with every change of selection or account.
    quint64 selectionVersion() const { return selectionVersion_; }

    // Shows this conversation (none: the user's own assistant chat).
    void select(const std::optional<AssistantConversationTarget>& target);

    // The user sent a message to the selected conversation; returns the
    // selection version to hand back with the outcome.
    quint64 noteSubmitted(const QString& text, bool expectsAssistantReply);
    // The service accepted a message sent to `payloadTarget` while the
    // selection had version `submittedVersion`. An acceptance for another
    // conversation than the one shown now changes nothing.
    void noteAccepted(const AssistantMessageResult& result,
                      const std::optional<AssistantConversationTarget>& payloadTarget, quint64 submittedVersion);
    // The send failed for good; `message` is the error's text.
    void noteFailed(const QString& message);
    // The failed message is sent again; returns the selection version as noteSubmitted().
    quint64 noteRetrying(bool expectsAssistantReply);
    // A comment the app sent to a comment thread, shown before the service lists it.
    void showLocalPreview(const QString& text, const QString& commentId, const AssistantConversationTarget& target,
                          const QString& objectName, const QString& projectName);

    // The Ask panel is on screen (refreshes and polls every 5 s) or not.
    void setPanelVisible(bool visible);
    // The menu-bar popover opened.
    void refreshOnPopoverOpen();
    // Loads the page before the oldest loaded message.
    void loadOlder();
    // Loads the newest page now.
    void refreshNow();

    // Whether the answer polling loop runs (for the tests and the views).
    bool isAnswerPolling() const;
    bool isVisiblePolling() const;

signals:
    void changed();
    void messagesChanged();

private:
    void prepareForCurrentUser();
    void resetConversationContent();
    QCoro::Task<void> refresh(std::optional<double> before, bool markRead);
    void apply(const AssistantConversationSnapshot& snapshot, bool loadingOlder);
    void startRefresh(std::optional<double> before, bool markReadNow);
    void startRefreshMarkingReadWhenVisible();
    void beginAnswerPolling();
    void beginVisiblePolling();
    void cancelAnswerPolling();
    void cancelVisiblePolling();
    QCoro::Task<void> answerPolling(std::stop_token owner, std::shared_ptr<std::stop_source> source);
    QCoro::Task<void> answerRounds(std::stop_token stop);
    QCoro::Task<void> visiblePolling(std::stop_token owner, std::shared_ptr<std::stop_source> source);
    QCoro::Task<void> visibleRounds(std::stop_token stop);
    QCoro::Task<void> loadOlderPage(double cursor, std::stop_token stop);
    AssistantConversationMessage localMessage(const QString& id, const QString& text, bool readTimeTwice) const;
    void publish(bool messages = false);

    ConversationAccount account_;
    ConversationFetcher fetcher_;
    Clock& clock_;

    std::optional<AssistantConversationThread> thread_;
    QList<AssistantConversationMessage> messages_;
    qint64 unreadCount_ = 0;
    bool hasMore_ = false;
    bool isRefreshing_ = false;
    bool isLoadingOlder_ = false;
    bool awaitingAssistant_ = false;
    std::optional<QString> errorMessage_;
    bool isPanelVisible_ = false;
    bool canRetrySend_ = false;
    std::optional<AssistantConversationTarget> target_;
    std::optional<AssistantConversationLocalPreview> localPreview_;
    bool hasLoadedOnce_ = false;
    std::optional<AssistantConversationMessage> optimisticMessage_;

    std::optional<double> nextBefore_;
    std::optional<QString> activeChatId_;
    QSet<QString> baselineAssistantIds_;
    std::optional<QString> acceptedCommentId_;
    bool refreshInFlight_ = false;
    bool refreshAfterCurrent_ = false;
    quint64 selectionVersion_ = 0;
    std::optional<QString> loadedUserId_;

    std::shared_ptr<std::stop_source> answerPoll_;
    std::shared_ptr<std::stop_source> visiblePoll_;

    OwnedTasks tasks_{"conversation"};  // last member
};

}  // namespace tz
