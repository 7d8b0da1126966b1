// The conversation store with the real account manager, the test session's
// keyring and the service's thread endpoint on a loopback TLS server.
#include "assistant/AskTaviConversationStore.h"

#include "account/AuthTestFixture.h"

#include <QJsonArray>

namespace tz::test {
namespace {

// Builds one message as the service lists it. The text follows from the id and the author from the
// role, so a test needs to name only those two.
QJsonObject messageJson(const QString& id, const QString& role) {
    return QJsonObject{{"id", id},         {"role", role},        {"authorName", role},
                       {"text", "t " + id}, {"createdAt", 1.7e12}, {"updatedAt", 1.7e12},
                       {"pending", false},  {"attachments", QJsonArray{}}};
}

// Wraps messages in a successful page of the thread "chat-1", with nothing unread and no older
// pages to fetch.
HttpReply pageReply(QJsonArray messages) {
    const QJsonObject thread{{"projectId", "p1"}, {"projectName", "Project"}, {"assistantId", "a1"},
                             {"assistantName", "Tavi"}, {"chatId", "chat-1"}, {"title", "Chat"}};
    return HttpReply::json(QJsonObject{
        {"success", true}, {"thread", thread}, {"messages", messages}, {"unreadCount", 0}, {"hasMore", false}});
}

// Joins the store to the fixture's real account manager and manual clock.
class ConversationAccountTest : public AuthTest {
protected:
    // The store is held by the test body and so is destroyed before the fixture's account manager
    // and clock, which it refers to.
    std::unique_ptr<AskTaviConversationStore> makeStore() {
        AskTaviConversationStore::Options options;
        options.account = ConversationAccount::of(*auth);
        options.clock = &clock;
        return std::make_unique<AskTaviConversationStore>(std::move(options));
    }
    // Counts the thread endpoint alone, so other calls to the same server do not disturb the
    // totals.
    size_t threadRequests() const { return server.requestsTo(path).size(); }
    const QString path = "/menubarAssistantThread";
};

// Follows a conversation from its first page through a sent message to the polled answer.
TEST_F(ConversationAccountTest, PagesAndAnswerPollingAgainstTheService) {
    signInApp("ann@x.example", "app-token-1");
    auto store = makeStore();

    server.enqueue("POST", path, pageReply({messageJson("c0", "user"), messageJson("a0", "assistant")}));
    store->refreshNow();
    ASSERT_TRUE(processEventsUntil([&] { return store->hasLoadedOnce() && !store->isRefreshing(); }));
    const QJsonObject body = server.requestsTo(path).back().json();
    // The first load names no chat, since none is known yet, and marks nothing as read while the
    // panel is not visible.
    EXPECT_EQ(body, (QJsonObject{{"token", "app-token-1"}, {"limit", 30}, {"markRead", false}}));
    EXPECT_EQ(store->messages().size(), 2);

    // After an accepted message the answer is polled every 1.5 s of the clock.
    const quint64 version = store->noteSubmitted("What next?", true);
    AssistantMessageResult result;
    result.projectId = "p1";
    result.chatId = "chat-1";
    result.commentId = "c1";
    // Both pages are queued before the acceptance is noted, because that fetches the first one
    // without any move of the clock.
    server.enqueue("POST", path, pageReply({messageJson("a0", "assistant"), messageJson("c1", "user")}));
    server.enqueue("POST", path,
                   pageReply({messageJson("a0", "assistant"), messageJson("c1", "user"), messageJson("a1", "assistant")}));
    store->noteAccepted(result, std::nullopt, version);
    ASSERT_TRUE(processEventsUntil([&] { return threadRequests() == 2 && !store->isRefreshing(); }));
    // The page lists c1, but its only assistant message comes before it, so the answer is still
    // due.
    EXPECT_TRUE(store->awaitingAssistant());
    EXPECT_FALSE(store->optimisticMessage());  // the service lists the comment now
    EXPECT_EQ(server.requestsTo(path).back().json()["chatId"], "chat-1");
    clock.advance(Seconds(1.5));
    ASSERT_TRUE(processEventsUntil([&] { return !store->awaitingAssistant(); }));
    // The three requests are the first load, the fetch after the acceptance and one poll.
    EXPECT_EQ(threadRequests(), 3u);
    EXPECT_EQ(store->displayedMessages().last().id, "a1");
}

// A 401 from the thread endpoint must show an error in the store and also end the session in the
// account manager.
TEST_F(ConversationAccountTest, ARejectedTokenSignsTheAccountOut) {
    signInApp("ann@x.example", "app-token-1");
    auto store = makeStore();
    server.enqueue("POST", path, HttpReply::json(QJsonObject{{"error", "expired"}}, 401));
    // Showing the panel starts the load by itself and asks the service to mark the messages as
    // read.
    store->setPanelVisible(true);
    ASSERT_TRUE(processEventsUntil([&] { return store->errorMessage().has_value(); }));
    EXPECT_EQ(*store->errorMessage(), QString::fromUtf8("Your Zorvik session has expired \u2014 sign in again to ask Tavi."));
    EXPECT_FALSE(auth->user());
    EXPECT_EQ(auth->authMessage(), QString::fromUtf8("Your Zorvik session is no longer valid \u2014 please sign in again."));
    EXPECT_TRUE(server.requestsTo(path).back().json()["markRead"].toBool());

    // The next operation finds nobody signed in: the conversation is emptied and nothing loads.
    store->setPanelVisible(false);
    store->refreshOnPopoverOpen();
    EXPECT_FALSE(store->errorMessage());
    // The count is still one, so opening the popover while signed out sent no request.
    EXPECT_EQ(threadRequests(), 1u);
}

}  // namespace
}  // namespace tz::test
