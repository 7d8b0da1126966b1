/*
 * Gives the store's tests a store whose surroundings they control: a scripted account, a scripted
 * fetcher and two manual clocks. A test queues pages or errors, triggers the store, then reads its
 * state and the recorded calls. One clock drives the store's own waits and the other holds back
 * replies, so a test can act while a request is under way. Coroutines woken by a clock resume
 * through the event loop, which is why the fixture's advance() and release() process events before
 * they return.
 */
#pragma once

#include "assistant/AskTaviConversationStore.h"
#include "assistant/AssistantMessageError.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <deque>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

namespace tz::test {

// Pages and messages of a conversation, for the store's tests.
inline AssistantConversationMessage message(const QString& id, AssistantConversationMessage::Role role,
                                            bool pending = false) {
    AssistantConversationMessage m;
    m.id = id;
    m.role = role;
    m.authorName = role == AssistantConversationMessage::Role::User ? "Ann" : "Tavi";
    m.text = "text of " + id;
    m.createdAt = 1.7e12;
    m.updatedAt = 1.7e12;
    m.pending = pending;
    return m;
}
inline AssistantConversationMessage user(const QString& id) {
    return message(id, AssistantConversationMessage::Role::User);
}
inline AssistantConversationMessage answer(const QString& id, bool pending = false) {
    return message(id, AssistantConversationMessage::Role::Assistant, pending);
}

// Without the two flags the thread looks like one whose reply left them out; the store then has to
// decide by itself whether an answer is expected.
inline AssistantConversationThread thread(const QString& chatId, std::optional<bool> isAssistantThread = std::nullopt,
                                          std::optional<bool> replyEnabled = std::nullopt) {
    AssistantConversationThread t;
    t.projectId = "p1";
    t.projectName = "Project";
    t.assistantId = "a1";
    t.assistantName = "Tavi";
    t.chatId = chatId;
    t.title = "Chat";
    t.isAssistantThread = isAssistantThread;
    t.assistantReplyEnabled = replyEnabled;
    return t;
}

// Pass std::nullopt as t for a page without a thread. A test that needs clearedUnreadCount sets it
// on the result.
inline AssistantConversationSnapshot page(QList<AssistantConversationMessage> messages,
                                          std::optional<AssistantConversationThread> t = thread("chat-1"),
                                          qint64 unread = 0, bool hasMore = false,
                                          std::optional<double> nextBefore = std::nullopt) {
    AssistantConversationSnapshot s;
    s.success = true;
    s.thread = std::move(t);
    s.messages = std::move(messages);
    s.unreadCount = unread;
    s.hasMore = hasMore;
    s.nextBefore = nextBefore;
    return s;
}

// The signed-in account as the store sees it.
struct FakeAccount {
    // Tests change this in place to sign out or in, because the store gets a callback that reads
    // it anew.
    std::optional<AuthUser> user = AuthUser{"ann@x.example", "ann@x.example", "Ann", AuthProvider::ZorvikApp};
    std::optional<QString> tokenError;
    int rejected = 0;
    int balanceRefreshes = 0;

    // Static with self as a parameter, since a coroutine copies its parameters into its frame; a
    // coroutine lambda would lose its captures once the lambda object is gone.
    static QCoro::Task<QString> token(FakeAccount* self) {
        if (self->tokenError) throw std::runtime_error(self->tokenError->toStdString());
        co_return QStringLiteral("tok-") + self->user.value_or(AuthUser{}).uid;
    }
    static QCoro::Task<void> balance(FakeAccount* self) {
        ++self->balanceRefreshes;
        co_return;
    }
    // The callbacks keep a pointer to this object, so it must outlive the store and must not be
    // moved.
    ConversationAccount account() {
        ConversationAccount a;
        a.user = [this] { return user; };
        a.validIdToken = [this] { return token(this); };
        a.tokenRejected = [this] { ++rejected; };
        a.refreshBalance = [this] { return balance(this); };
        return a;
    }
};

// The conversation endpoint as a scripted fetcher: replies in order (an empty
// page of chat-1 when none is queued); a held reply waits until release().
struct FakeConversationService {
    struct Call {
        QString token;
        std::optional<QString> chatId;
        std::optional<AssistantConversationTarget> target;
        std::optional<double> before;
        int limit = 0;
        bool markRead = false;
    };
    struct Reply {
        std::variant<AssistantConversationSnapshot, AssistantMessageError> outcome;
        bool hold = false;
    };

    std::vector<Call> calls;
    std::deque<Reply> replies;
    ManualClock network;  // held replies wait on it

    void reply(AssistantConversationSnapshot snapshot) { replies.push_back({std::move(snapshot)}); }
    void fail(AssistantMessageError error) { replies.push_back({std::move(error)}); }
    void hold(AssistantConversationSnapshot snapshot) { replies.push_back({std::move(snapshot), true}); }
    // One second is what a held reply sleeps, so this wakes it.
    void release() { network.advance(Seconds(1)); }

    static QCoro::Task<AssistantConversationSnapshot> fetch(FakeConversationService* self, Call call,
                                                            std::stop_token stop) {
        // Recorded before anything can suspend, so a held request counts at once.
        self->calls.push_back(call);
        Reply r = self->replies.empty() ? Reply{page({})} : self->replies.front();
        // Taken off the queue before the wait, so a request made meanwhile gets the reply after
        // it.
        if (!self->replies.empty()) self->replies.pop_front();
        if (r.hold) co_await self->network.sleep(Seconds(1), stop);
        if (auto* error = std::get_if<AssistantMessageError>(&r.outcome)) throw *error;
        co_return std::get<AssistantConversationSnapshot>(r.outcome);
    }
    ConversationFetcher fetcher() {
        return [this](QString token, std::optional<QString> chatId, std::optional<AssistantConversationTarget> target,
                      std::optional<double> before, int limit, bool markRead, std::stop_token stop) {
            return fetch(this, Call{token, chatId, target, before, limit, markRead}, stop);
        };
    }
};

class ConversationStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<AskTaviConversationStore> makeStore() {
        AskTaviConversationStore::Options options;
        options.account = account.account();
        options.fetcher = service.fetcher();
        options.clock = &clock;
        return std::make_unique<AskTaviConversationStore>(std::move(options));
    }
    // Runs the resumes that the clocks queued.
    static void settle() {
        // One resumed coroutine may queue another, so the events are processed in several rounds.
        for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
    }
    void advance(double seconds) {
        clock.advance(Seconds(seconds));
        settle();
    }
    void release() {
        service.release();
        settle();
    }
    QStringList ids() const {
        QStringList list;
        for (const auto& m : store->displayedMessages()) list << m.id;
        return list;
    }
    static AssistantMessageResult accepted(const QString& commentId, bool expectsReply = true,
                                           const QString& chatId = "chat-1") {
        AssistantMessageResult r;
        r.projectId = "p1";
        r.chatId = chatId;
        r.commentId = commentId;
        r.expectsAssistantReply = expectsReply;
        return r;
    }
    // Submits and accepts a message to the selected conversation.
    void send(const QString& text, const QString& commentId, bool expectsReply = true) {
        // The version belongs to the selection at submission and must be handed back on
        // acceptance, or the store takes it for one of another conversation.
        const quint64 version = store->noteSubmitted(text, store->expectsAssistantReply());
        store->noteAccepted(accepted(commentId, expectsReply), store->target(), version);
    }

    ManualClock clock;
    FakeAccount account;
    FakeConversationService service;
    // Must stay below clock, account and service: members are built in this order and makeStore()
    // uses all three. The store is also destroyed before them.
    std::unique_ptr<AskTaviConversationStore> store = makeStore();

    const AssistantConversationTarget noteThread{"p1", "n1", "notes"};
    // Differs from noteThread in the object alone, so comparing projects is not enough to notice
    // the change.
    const AssistantConversationTarget otherThread{"p1", "n2", "notes"};
};

}  // namespace tz::test
