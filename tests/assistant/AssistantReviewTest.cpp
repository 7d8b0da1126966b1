// Checks of the wire and of the conversation's guards that the builders'
// tests leave open: the image and file objects of a sent message, null
// members of an acceptance, and an acceptance that arrives after the account
// changed while the selection stayed the user's own chat.
#include "ConversationStoreFixture.h"
#include "LoopbackServiceFixture.h"

#include "assistant/AssistantMessageClient.h"

#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace tz::test {
namespace {

class MessageWireTest : public LoopbackServiceFixture {
protected:
    const QString path = "/menubarAssistantMessage";
};

TEST_F(MessageWireTest, ImageAndFileTravelAsTheirOwnObjects) {
    const QJsonObject accepted{{"success", true}, {"projectId", "p1"}, {"commentId", "c1"}};
    server.route("POST", path, [&](const HttpRequest&) { return HttpReply::json(accepted); });

    const AssistantMessageImage image{"image/jpeg", "AAEC", 640, 480};
    runTask(AssistantMessageClient::send("tok", "r1", "look", image, std::nullopt, std::nullopt, std::nullopt));
    const HttpRequest withImage = server.requests().back();
    const QJsonObject sent = withImage.json();
    EXPECT_EQ(sent["image"], (QJsonObject{{"mimeType", "image/jpeg"}, {"dataBase64", "AAEC"}, {"width", 640},
                                          {"height", 480}}));
    // Whole numbers on the wire, not 640.0.
    EXPECT_TRUE(withImage.body.contains("\"width\":640,") || withImage.body.contains("\"width\":640}"));
    EXPECT_FALSE(sent.contains("attachment"));
    EXPECT_FALSE(sent.contains("target"));  // the own assistant chat
    EXPECT_FALSE(sent.contains("client"));

    const AssistantMessageAttachment file{"notes.txt", "text/plain", "aGk="};
    runTask(AssistantMessageClient::send("tok", "r2", "read", std::nullopt, file, std::nullopt, std::nullopt));
    const QJsonObject withFile = server.requests().back().json();
    EXPECT_EQ(withFile["attachment"],
              (QJsonObject{{"fileName", "notes.txt"}, {"mimeType", "text/plain"}, {"dataBase64", "aGk="}}));
    EXPECT_FALSE(withFile.contains("image"));
    EXPECT_EQ(withFile.keys(), QStringList({"attachment", "comment", "requestId", "token"}));
}

TEST_F(MessageWireTest, NullMembersOfAnAcceptanceAreAbsent) {
    struct Case {
        QJsonObject reply;
        QString chatId;
        bool expectsReply;
        bool hasUrl;
    } cases[] = {
        {{{"success", true}, {"projectId", "p1"}, {"commentId", "c1"}, {"assistantId", "a9"}, {"chatId", QJsonValue()},
          {"expectsAssistantReply", QJsonValue()}, {"deduplicated", QJsonValue()}, {"url", QJsonValue()},
          {"projectName", QJsonValue()}},
         "a9", true, false},
        {{{"success", true}, {"projectId", "p1"}, {"commentId", "c1"}, {"url", "javascript:alert(1)"}}, "", true, false},
        {{{"success", true}, {"projectId", "p1"}, {"commentId", "c1"}, {"url", "file:///etc/passwd"}}, "", true, false},
    };
    for (const Case& c : cases) {
        server.enqueue("POST", path, HttpReply::json(c.reply));
        const AssistantMessageResult result = runTask(
            AssistantMessageClient::send("tok", "r1", "hi", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
        EXPECT_EQ(result.chatId, c.chatId);
        EXPECT_EQ(result.expectsAssistantReply, c.expectsReply);
        EXPECT_EQ(result.url.has_value(), c.hasUrl);
        EXPECT_FALSE(result.deduplicated);
        EXPECT_EQ(result.projectName, "");
    }
}

// The own assistant chat is selected before and after an account change, so
// only the selection version tells the two conversations apart.
TEST_F(ConversationStoreTest, AcceptanceAfterAnAccountChangeIsIgnored) {
    service.reply(page({user("c0")}, thread("chat-of-ann")));
    store->refreshNow();
    const quint64 version = store->noteSubmitted("mine", true);

    account.user->uid = "bob@x.example";
    service.reply(page({}, std::nullopt));
    store->refreshNow();  // Bob's conversation, empty so far
    ASSERT_EQ(service.calls.back().token, "tok-bob@x.example");
    EXPECT_FALSE(service.calls.back().chatId);

    const auto calls = service.calls.size();
    store->noteAccepted(accepted("c1", true, "chat-of-ann"), std::nullopt, version);
    EXPECT_FALSE(store->isAnswerPolling());
    EXPECT_FALSE(store->awaitingAssistant());
    EXPECT_EQ(service.calls.size(), calls);
    service.reply(page({}, std::nullopt));
    store->refreshNow();
    EXPECT_FALSE(service.calls.back().chatId);  // never Ann's chat

    // A retried message of the conversation shown counts.
    store->noteSubmitted("again", true);
    store->noteFailed("lost");
    const quint64 retry = store->noteRetrying(false);
    store->noteAccepted(accepted("c2", false, "chat-of-bob"), std::nullopt, retry);
    EXPECT_EQ(service.calls.back().chatId, "chat-of-bob");
}

}  // namespace
}  // namespace tz::test
