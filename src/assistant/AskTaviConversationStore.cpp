/*
 * Keeps the shown conversation in step with the service by loading pages, merging them and
 * announcing the result through two signals. Loads run through refresh(), which admits one at a
 * time: it gets a token, calls the fetcher and passes the page to apply(), unless
 * selectionVersion_ moved meanwhile. A sender calls noteSubmitted() first and hands its version
 * back to noteAccepted(), which can start polling for the answer; apply() ends that polling once
 * it sees one. The coroutines share the members without locks, so state can change at any
 * co_await.
 */
#include "assistant/AskTaviConversationStore.h"

#include "account/AuthManager.h"
#include "assistant/AssistantConversationClient.h"
#include "assistant/AssistantMessageError.h"
#include "core/Cancellation.h"
#include "core/Log.h"

#include <QPointer>
#include <QUuid>

#include <exception>
#include <stop_token>

namespace tz {

TZ_LOGGING_CATEGORY(lcConversation, "conversation")

namespace {

ConversationFetcher defaultFetcher() {
    return [](QString token, std::optional<QString> chatId, std::optional<AssistantConversationTarget> target,
              std::optional<double> before, int limit, bool markRead, std::stop_token stop) {
        return AssistantConversationClient::fetch(std::move(token), std::move(chatId), std::move(target), before,
                                                  limit, markRead, std::move(stop));
    };
}

// The pointer comes by value so that the coroutine frame owns its copy. As this is a coroutine,
// the throw surfaces where the task is awaited, not at the call.
QCoro::Task<QString> tokenOf(QPointer<AuthManager> auth) {
    if (!auth) throw AuthManager::AuthError(AuthManager::AuthError::Kind::NotSignedIn);
    co_return co_await auth->validIdToken();
}

QCoro::Task<void> refreshBalanceOf(QPointer<AuthManager> auth) {
    if (auth) co_await auth->refreshBalance();
}

// A loop's own stop, also requested when the store's work stops.
class LinkedStop {
public:
    // The callback holds its own reference to the source, so a stop of the owner reaches the loop
    // even after the store has let go of it. If the owner has already stopped, the callback runs
    // right here and the loop starts out stopped.
    LinkedStop(const std::stop_token& owner, std::shared_ptr<std::stop_source> source)
        : source_(std::move(source)), link_(owner, [s = source_] { s->request_stop(); }) {}
    std::stop_token token() const { return source_->get_token(); }

private:
    std::shared_ptr<std::stop_source> source_;
    std::stop_callback<std::function<void()>> link_;
};

}  // namespace

ConversationAccount ConversationAccount::of(AuthManager& auth) {
    QPointer<AuthManager> p(&auth);
    ConversationAccount account;
    account.user = [p]() -> std::optional<AuthUser> { return p ? p->user() : std::nullopt; };
    account.validIdToken = [p] { return tokenOf(p); };
    account.tokenRejected = [p] {
        if (p) p->handleZorvikTokenRejected();
    };
    account.refreshBalance = [p] { return refreshBalanceOf(p); };
    return account;
}

AskTaviConversationStore::AskTaviConversationStore() : AskTaviConversationStore(Options{}) {}

AskTaviConversationStore::AskTaviConversationStore(Options options, QObject* parent)
    : QObject(parent),
      account_(options.account ? std::move(*options.account) : ConversationAccount::of(AuthManager::shared())),
      fetcher_(options.fetcher ? std::move(options.fetcher) : defaultFetcher()),
      clock_(options.clock ? *options.clock : Clock::system()) {}

AskTaviConversationStore::~AskTaviConversationStore() {
    // Ends the tasks while the members their coroutines use still exist.
    tasks_.shutdown();
}

// ---- derived values ----

QList<AssistantConversationMessage> AskTaviConversationStore::displayedMessages() const {
    QList<AssistantConversationMessage> list = messages_;
    if (optimisticMessage_) list.append(*optimisticMessage_);
    return list;
}

bool AskTaviConversationStore::isInitialLoading() const {
    return !hasLoadedOnce_ && !errorMessage_;
}

// For a comment thread the answer is no until its first page has arrived. After that an assistant
// thread says yes, then the service's explicit setting decides. With neither field sent the answer
// is yes; with isAssistantThread sent as false and no setting it is no.
bool AskTaviConversationStore::expectsAssistantReply() const {
    if (!target_) return true;
    if (!thread_) return false;
    if (thread_->isAssistantThread.value_or(false)) return true;
    if (thread_->assistantReplyEnabled) return *thread_->assistantReplyEnabled;
    return !thread_->isAssistantThread.has_value();
}

bool AskTaviConversationStore::isAnswerPolling() const {
    return answerPoll_ != nullptr;
}

bool AskTaviConversationStore::isVisiblePolling() const {
    return visiblePoll_ != nullptr;
}

void AskTaviConversationStore::publish(bool messages) {
    if (tasks_.stopping()) return;
    emit changed();
    if (messages) emit messagesChanged();
}

// ---- selection and account ----

void AskTaviConversationStore::prepareForCurrentUser() {
    // An account change is noticed here, on the next call, by comparing uids. Being signed out
    // counts as a value of its own, so signing out clears the store too, while repeated signed-out
    // calls change nothing. The preview goes as well, though a mere change of selection keeps it.
    const std::optional<AuthUser> user = account_.user ? account_.user() : std::nullopt;
    const std::optional<QString> uid = user ? std::optional<QString>(user->uid) : std::nullopt;
    if (uid == loadedUserId_) return;
    loadedUserId_ = uid;
    target_.reset();
    localPreview_.reset();
    ++selectionVersion_;
    resetConversationContent();
}

// Leaves refreshInFlight_ and isRefreshing_ alone: the running refresh owns them and clears them
// itself, even when its page is dropped.
void AskTaviConversationStore::resetConversationContent() {
    thread_.reset();
    messages_.clear();
    unreadCount_ = 0;
    hasMore_ = false;
    nextBefore_.reset();
    activeChatId_.reset();
    optimisticMessage_.reset();
    baselineAssistantIds_.clear();
    acceptedCommentId_.reset();
    awaitingAssistant_ = false;
    errorMessage_.reset();
    canRetrySend_ = false;
    hasLoadedOnce_ = false;
    cancelAnswerPolling();
    publish(true);
}

// The account check comes first because it may clear target_: the same object chosen under a new
// account is then a new selection. With the panel hidden, the state is reset but nothing is
// loaded.
void AskTaviConversationStore::select(const std::optional<AssistantConversationTarget>& target) {
    prepareForCurrentUser();
    if (target == target_) return;
    target_ = target;
    ++selectionVersion_;
    resetConversationContent();
    if (!isPanelVisible_) return;
    if (refreshInFlight_) {
        // refresh() turns a second call away while one runs, so the running one starts this load
        // at its end.
        refreshAfterCurrent_ = true;
        return;
    }
    startRefresh(std::nullopt, true);
}

// ---- loading pages ----

void AskTaviConversationStore::startRefresh(std::optional<double> before, bool markRead) {
    // The lambda is no coroutine itself: it returns the task of refresh(), which copies its
    // arguments, so the captures need not outlive the call.
    tasks_.start("conversation refresh", [this, before, markRead](std::stop_token) { return refresh(before, markRead); });
}

void AskTaviConversationStore::startRefreshMarkingReadWhenVisible() {
    tasks_.start("conversation refresh", [this](std::stop_token) { return refresh(std::nullopt, isPanelVisible_); });
}

QCoro::Task<void> AskTaviConversationStore::refresh(std::optional<double> before, bool markRead) {
    if (refreshInFlight_) co_return;
    const std::optional<AuthUser> user = account_.user ? account_.user() : std::nullopt;
    if (!user || !user->isAppEdition()) co_return;
    prepareForCurrentUser();

    // Taken after prepareForCurrentUser(), which may raise the version, and copied because
    // select() can change the members during the waits below.
    const quint64 version = selectionVersion_;
    const std::optional<QString> chatId = activeChatId_;
    const std::optional<AssistantConversationTarget> target = target_;
    refreshInFlight_ = true;
    if (!before) isRefreshing_ = true;
    publish();

    // The store-wide stop, not that of a polling loop: if cancelling a loop ended its refresh at
    // one of the early returns, refreshInFlight_ would stay true and later refreshes would be
    // turned away.
    const std::stop_token stop = tasks_.token();
    try {
        const QString token = co_await account_.validIdToken();
        if (stop.stop_requested()) co_return;
        const AssistantConversationSnapshot snapshot =
            co_await fetcher_(token, chatId, target, before, kPageSize, markRead, stop);
        if (stop.stop_requested()) co_return;
        if (selectionVersion_ == version) {
            // Kept before apply() overwrites it. The balance is fetched again when the count
            // moved, say from 3 to 0, or when the service reports cleared messages although the
            // count is unchanged.
            const qint64 previousUnread = unreadCount_;
            apply(snapshot, before.has_value());
            // A successful poll must not wipe the text of a failed send while its retry is on
            // offer.
            if (!canRetrySend_) errorMessage_.reset();
            publish(true);
            if (snapshot.unreadCount != previousUnread || snapshot.clearedUnreadCount.value_or(0) > 0) {
                if (account_.refreshBalance) co_await account_.refreshBalance();
                if (stop.stop_requested()) co_return;
            }
        } else {
            qCDebug(lcConversation) << "dropped a page of an earlier selection";
        }
    } catch (const CancelledError&) {
        if (stop.stop_requested()) co_return;
        errorMessage_ = QStringLiteral("Cancelled");
    } catch (const AssistantMessageError& e) {
        if (stop.stop_requested()) co_return;
        if (e.kind() == AssistantMessageError::Kind::RelinkRequired && account_.tokenRejected) account_.tokenRejected();
        errorMessage_ = e.description();
    } catch (const std::exception& e) {
        if (stop.stop_requested()) co_return;
        errorMessage_ = QString::fromStdString(e.what());
    }

    // Cleared before the follow-up starts, or that refresh would find this one in flight and
    // return at once.
    refreshInFlight_ = false;
    if (!before) isRefreshing_ = false;
    publish();
    if (refreshAfterCurrent_) {
        refreshAfterCurrent_ = false;
        startRefreshMarkingReadWhenVisible();
    }
}

void AskTaviConversationStore::apply(const AssistantConversationSnapshot& snapshot, bool loadingOlder) {
    hasLoadedOnce_ = true;
    thread_ = snapshot.thread;
    // A page without a thread keeps the chat id learned before, so the next request still names
    // that chat.
    if (snapshot.thread) activeChatId_ = snapshot.thread->chatId;
    unreadCount_ = snapshot.unreadCount;
    hasMore_ = snapshot.hasMore;
    nextBefore_ = snapshot.nextBefore;

    if (loadingOlder) {
        // Older messages go in front, and an id already loaded keeps its present copy: [c, d]
        // merged with an older page [a, b, c] becomes [a, b, c, d].
        QSet<QString> loaded;
        for (const auto& m : messages_) loaded.insert(m.id);
        QList<AssistantConversationMessage> merged;
        for (const auto& m : snapshot.messages)
            if (!loaded.contains(m.id)) merged.append(m);
        merged.append(messages_);
        messages_ = std::move(merged);
    } else {
        messages_ = snapshot.messages;
    }

    // Once the service lists the accepted comment, the local copy would show it twice and is
    // dropped. The match uses the id from noteAccepted(), since the local copy carries a generated
    // one.
    qsizetype acceptedAt = -1;
    if (acceptedCommentId_)
        for (qsizetype i = 0; i < messages_.size(); ++i)
            if (messages_[i].id == *acceptedCommentId_) {
                acceptedAt = i;
                break;
            }
    if (acceptedAt >= 0) optimisticMessage_.reset();

    const auto isAnswer = [](const AssistantConversationMessage& m) {
        return m.role == AssistantConversationMessage::Role::Assistant && !m.pending;
    };
    bool answered = false;
    // With the accepted comment in the list, the answer is a finished assistant message after it.
    // Otherwise it is one that noteSubmitted() did not yet know: with a1 noted there, a page
    // holding a1 and a2 is answered by a2.
    if (acceptedAt >= 0) {
        for (qsizetype i = acceptedAt + 1; i < messages_.size() && !answered; ++i) answered = isAnswer(messages_[i]);
    } else {
        for (const auto& m : messages_)
            if (isAnswer(m) && !baselineAssistantIds_.contains(m.id)) {
                answered = true;
                break;
            }
    }
    if (answered && awaitingAssistant_) {
        awaitingAssistant_ = false;
        acceptedCommentId_.reset();
        // This can run inside the polling loop's own refresh; the loop sees the stop when that
        // refresh returns.
        cancelAnswerPolling();
    }
}

// ---- what the senders report ----

AssistantConversationMessage AskTaviConversationStore::localMessage(const QString& id, const QString& text,
                                                                    bool readTimeTwice) const {
    AssistantConversationMessage m;
    m.id = id;
    m.role = AssistantConversationMessage::Role::User;
    m.authorName = QStringLiteral("You");
    m.text = text;
    m.richText = text;
    m.createdAt = static_cast<double>(clock_.now().toMSecsSinceEpoch());
    m.updatedAt = readTimeTwice ? static_cast<double>(clock_.now().toMSecsSinceEpoch()) : m.createdAt;
    m.pending = false;
    m.links = QList<ZorvikRichTextLink>{};
    return m;
}

quint64 AskTaviConversationStore::noteSubmitted(const QString& text, bool expectsAssistantReply) {
    prepareForCurrentUser();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return selectionVersion_;
    baselineAssistantIds_.clear();
    for (const auto& m : messages_)
        if (m.role == AssistantConversationMessage::Role::Assistant) baselineAssistantIds_.insert(m.id);
    optimisticMessage_ = localMessage(
        QStringLiteral("local-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), trimmed, true);
    awaitingAssistant_ = expectsAssistantReply;
    errorMessage_.reset();
    canRetrySend_ = false;
    publish(true);
    return selectionVersion_;
}

void AskTaviConversationStore::noteAccepted(const AssistantMessageResult& result,
                                            const std::optional<AssistantConversationTarget>& payloadTarget,
                                            quint64 submittedVersion) {
    // Done before the comparison: an account change noticed here raises selectionVersion_, which
    // turns the late acceptance away.
    prepareForCurrentUser();
    // A message of an earlier selection or another account: its chat is not the one shown.
    if (payloadTarget != target_ || submittedVersion != selectionVersion_) {
        // The version also tells apart a selection left and chosen again: A at version 3, B at 4,
        // A again at 5. An acceptance carrying 3 is dropped although its target matches.
        qCDebug(lcConversation) << "an acceptance for another conversation left the shown one alone";
        return;
    }
    activeChatId_ = result.chatId;
    acceptedCommentId_ = result.commentId;
    canRetrySend_ = false;
    if (result.expectsAssistantReply) {
        // Relies on awaitingAssistant_ as noteSubmitted() or noteRetrying() set it; when it is
        // false the loop ends before its first refresh.
        beginAnswerPolling();
    } else {
        awaitingAssistant_ = false;
        startRefreshMarkingReadWhenVisible();
    }
    publish();
}

void AskTaviConversationStore::noteFailed(const QString& message) {
    awaitingAssistant_ = false;
    errorMessage_ = message;
    canRetrySend_ = true;
    cancelAnswerPolling();
    publish();
}

// Keeps the local copy and the assistant ids noted by noteSubmitted(), so the answer to the resent
// message can still be told from earlier ones.
quint64 AskTaviConversationStore::noteRetrying(bool expectsAssistantReply) {
    awaitingAssistant_ = expectsAssistantReply;
    errorMessage_.reset();
    canRetrySend_ = false;
    publish();
    return selectionVersion_;
}

void AskTaviConversationStore::showLocalPreview(const QString& text, const QString& commentId,
                                                const AssistantConversationTarget& target, const QString& objectName,
                                                const QString& projectName) {
    prepareForCurrentUser();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    localPreview_ = AssistantConversationLocalPreview{localMessage(commentId, trimmed, false), target, objectName,
                                                      projectName};
    publish();
}

// ---- panel, popover and the polling loops ----

void AskTaviConversationStore::setPanelVisible(bool visible) {
    if (visible == isPanelVisible_) return;
    isPanelVisible_ = visible;
    publish();
    if (visible) {
        // Loads at once because the polling loop begins with its sleep. isPanelVisible_ must
        // already be set, as that loop ends when it finds it false.
        startRefresh(std::nullopt, true);
        beginVisiblePolling();
    } else {
        cancelVisiblePolling();
    }
}

void AskTaviConversationStore::refreshOnPopoverOpen() {
    prepareForCurrentUser();
    // With the panel hidden, select() resets without loading, so the refresh below is needed. It
    // does not ask for messages to be marked read.
    if (!isPanelVisible_) select(std::nullopt);
    startRefresh(std::nullopt, false);
}

void AskTaviConversationStore::loadOlder() {
    if (!hasMore_ || !nextBefore_ || isLoadingOlder_) return;
    const double cursor = *nextBefore_;
    tasks_.start("older conversation page", [this, cursor](std::stop_token stop) { return loadOlderPage(cursor, stop); });
}

QCoro::Task<void> AskTaviConversationStore::loadOlderPage(double cursor, std::stop_token stop) {
    isLoadingOlder_ = true;
    publish();
    // Returns without loading if another refresh is running; the flag then falls back and the page
    // can be asked for again.
    co_await refresh(cursor, isPanelVisible_);
    if (stop.stop_requested()) co_return;
    isLoadingOlder_ = false;
    publish();
}

void AskTaviConversationStore::refreshNow() {
    startRefreshMarkingReadWhenVisible();
}

void AskTaviConversationStore::cancelAnswerPolling() {
    if (answerPoll_) answerPoll_->request_stop();
    answerPoll_.reset();
}

void AskTaviConversationStore::cancelVisiblePolling() {
    if (visiblePoll_) visiblePoll_->request_stop();
    visiblePoll_.reset();
}

void AskTaviConversationStore::beginAnswerPolling() {
    cancelAnswerPolling();
    auto source = std::make_shared<std::stop_source>();
    answerPoll_ = source;
    tasks_.start("answer polling", [this, source](std::stop_token owner) { return answerPolling(owner, source); });
}

QCoro::Task<void> AskTaviConversationStore::answerPolling(std::stop_token owner, std::shared_ptr<std::stop_source> source) {
    const LinkedStop link(owner, source);
    const std::stop_token stop = link.token();
    co_await answerRounds(stop);
    // A newer loop may have put its own source here meanwhile; clearing that would leave the newer
    // loop beyond the reach of cancelAnswerPolling().
    if (answerPoll_ == source) answerPoll_.reset();
}

QCoro::Task<void> AskTaviConversationStore::answerRounds(std::stop_token stop) {
    // Refreshes first, then sleeps, so 80 rounds of 1.5 s amount to 120 s of waiting plus the time
    // the requests take. A round that meets a running refresh loads nothing but still counts.
    for (int round = 0; round < kAnswerPollRounds; ++round) {
        if (stop.stop_requested() || !awaitingAssistant_) co_return;
        co_await refresh(std::nullopt, isPanelVisible_);
        if (stop.stop_requested() || !awaitingAssistant_) co_return;
        try {
            co_await clock_.sleep(Seconds(kAnswerPollSeconds), stop);
        } catch (const CancelledError&) {
            // the next pass's check ends the loop
        }
    }
}

void AskTaviConversationStore::beginVisiblePolling() {
    cancelVisiblePolling();
    auto source = std::make_shared<std::stop_source>();
    visiblePoll_ = source;
    tasks_.start("visible polling", [this, source](std::stop_token owner) { return visiblePolling(owner, source); });
}

QCoro::Task<void> AskTaviConversationStore::visiblePolling(std::stop_token owner, std::shared_ptr<std::stop_source> source) {
    const LinkedStop link(owner, source);
    const std::stop_token stop = link.token();
    co_await visibleRounds(stop);
    if (visiblePoll_ == source) visiblePoll_.reset();
}

QCoro::Task<void> AskTaviConversationStore::visibleRounds(std::stop_token stop) {
    while (!stop.stop_requested() && isPanelVisible_) {
        try {
            co_await clock_.sleep(Seconds(kVisiblePollSeconds), stop);
        } catch (const CancelledError&) {
            co_return;
        }
        // The panel may have been hidden during the sleep, and the refresh below marks messages as
        // read.
        if (stop.stop_requested() || !isPanelVisible_) co_return;
        co_await refresh(std::nullopt, true);
    }
}

}  // namespace tz
