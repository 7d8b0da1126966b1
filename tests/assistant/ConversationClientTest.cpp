/*
 * Runs the conversation client against a local HTTP server and checks both directions: the request
 * body it sends, and the page or error it makes of the reply. Helpers build a minimal valid page
 * as JSON; a test adds, alters or removes keys, queues the result under the fixture's path and
 * calls fetch(), which blocks until the request has ended. failure() turns a thrown error into a
 * value that can be compared. The last tests cover a lost connection, the address requests go to
 * and which links may be opened.
 */
#include "assistant/AssistantConversationClient.h"

#include "LoopbackServiceFixture.h"

#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace tz::test {
namespace {

using Kind = AssistantMessageError::Kind;

// Leaves out the optional richText and links. updatedAt is 5 more than createdAt, so ReadsAPage
// would notice if the two were mixed up.
QJsonObject messageJson(const QString& id, const QString& role = "assistant") {
    return QJsonObject{{"id", id},           {"role", role},         {"authorName", "Tavi"},
                       {"text", "Hi"},       {"createdAt", 1.7e12},  {"updatedAt", 1.7e12 + 5},
                       {"pending", false},   {"attachments", QJsonArray{}}};
}

QJsonObject threadJson() {
    return QJsonObject{{"projectId", "p1"}, {"projectName", "Project"}, {"assistantId", "a1"},
                       {"assistantName", "Tavi"}, {"chatId", "chat-1"}, {"title", "Chat"}};
}

// Has no thread, clearedUnreadCount or nextBefore. It must stay readable as it is, since
// RequestBody and the end of ReadsAPage fetch it unchanged.
QJsonObject pageJson(QJsonArray messages = {}) {
    return QJsonObject{{"success", true}, {"messages", messages}, {"unreadCount", 0}, {"hasMore", false}};
}

// Returns a copy of `o` with `value` at the dotted `path` ("messages.0.role"); an
// undefined value removes the key.
QJsonValue edited(QJsonValue node, QStringList path, const QJsonValue& value) {
    // path is a copy that loses its first key here, so the recursion sees the remainder. For
    // "messages.0.role" the calls take "messages" from the page, "0" from the array and "role"
    // from the message, where the value is set; the outer levels then store the changed child in
    // their own copies. The path must not be empty, as takeFirst() needs an element.
    const QString key = path.takeFirst();
    if (node.isArray()) {
        QJsonArray a = node.toArray();
        // The key must be the index of an existing element; toInt() gives 0 for text that is no
        // number, which would edit the first one.
        const int i = key.toInt();
        a[i] = path.isEmpty() ? value : edited(a[i], path, value);
        return a;
    }
    QJsonObject o = node.toObject();
    if (path.isEmpty()) {
        if (value.isUndefined())
            o.remove(key);
        else
            o[key] = value;
    } else {
        o[key] = edited(o[key], path, value);
    }
    return o;
}

class ConversationClientTest : public LoopbackServiceFixture {
protected:
    // limit and markRead come first, unlike in the client's signature, so a test can set them
    // without spelling out the optional arguments. The coroutine is run to its end here, so a
    // failed request throws from this call.
    AssistantConversationSnapshot fetch(int limit = 30, bool markRead = true,
                                        std::optional<QString> chatId = std::nullopt,
                                        std::optional<AssistantConversationTarget> target = std::nullopt,
                                        std::optional<double> before = std::nullopt) {
        return runTask(AssistantConversationClient::fetch("tok", chatId, target, before, limit, markRead));
    }
    // Empty means that the call returned normally. An exception of another type passes through and
    // fails the test, so it cannot be mistaken for the expected error.
    std::optional<AssistantMessageError> failure(std::function<void()> call) {
        try {
            call();
        } catch (const AssistantMessageError& e) {
            return e;
        }
        return std::nullopt;
    }

    const QString path = "/menubarAssistantThread";
};

TEST_F(ConversationClientTest, RequestBody) {
    server.route("POST", path, [](const HttpRequest&) { return HttpReply::json(pageJson()); });
    // The limit is clamped to 1..50: 0 and -5 are sent as 1, 500 as 50, and 30 stays as it is.
    for (const auto& [limit, sent] : {std::pair{0, 1}, {-5, 1}, {500, 50}, {30, 30}}) {
        fetch(limit, false);
        const QJsonObject body = server.requests().back().json();
        // Comparing the whole object also proves that chatId, target and before are left out when
        // not given, rather than sent as null.
        EXPECT_EQ(body, (QJsonObject{{"token", "tok"}, {"limit", sent}, {"markRead", false}})) << limit;
    }
    EXPECT_EQ(server.requests().back().header("content-type"), "application/json");
    // The token travels in the body, so no authorization header goes with it.
    EXPECT_FALSE(server.requests().back().headers.contains("authorization"));

    // The cursor ends in .5 because it has to reach the server as a double, not cut to a whole
    // number.
    fetch(30, true, QString("chat-1"), AssistantConversationTarget{"p1", "n1", "notes"}, 1712345678901.5);
    const QJsonObject body = server.requests().back().json();
    EXPECT_EQ(body["chatId"], "chat-1");
    EXPECT_EQ(body["target"], (QJsonObject{{"projectId", "p1"}, {"objectId", "n1"}, {"objectType", "notes"}}));
    EXPECT_EQ(body["before"].toDouble(), 1712345678901.5);
    EXPECT_EQ(body["markRead"], true);
}

TEST_F(ConversationClientTest, ReadsAPage) {
    QJsonObject attachment{{"kind", "image"}, {"fileName", "a.png"}, {"mimeType", "image/png"},
                           {"url", "https://files.zorvik.example/a.png"}, {"previewUrl", "https://files.zorvik.example/a-s.png"}};
    QJsonObject m = messageJson("m1");
    m["attachments"] = QJsonArray{attachment};
    m["richText"] = "**Hi**";
    m["links"] = QJsonArray{QJsonObject{{"kind", "task"}, {"title", "T"}, {"url", "https://app.zorvik.example/t/1"}}};
    // A key the client does not know must not make the page unreadable.
    m["extra"] = "ignored";
    QJsonObject p = pageJson({m, messageJson("m2", "user")});
    QJsonObject t = threadJson();
    t["url"] = "https://app.zorvik.example/c/1";
    t["isAssistantThread"] = true;
    t["assistantReplyEnabled"] = QJsonValue::Null;
    p["thread"] = t;
    p["clearedUnreadCount"] = 2;
    p["hasMore"] = true;
    p["nextBefore"] = 1712345678901.5;
    server.enqueue("POST", path, HttpReply::json(p));

    const AssistantConversationSnapshot page = fetch();
    ASSERT_TRUE(page.thread);
    EXPECT_EQ(page.thread->chatId, "chat-1");
    EXPECT_EQ(page.thread->isAssistantThread, true);
    EXPECT_FALSE(page.thread->assistantReplyEnabled);  // null is absent
    EXPECT_EQ(page.thread->openableUrl(), QUrl("https://app.zorvik.example/c/1"));
    ASSERT_EQ(page.messages.size(), 2);
    const auto& first = page.messages[0];
    EXPECT_EQ(first.role, AssistantConversationMessage::Role::Assistant);
    EXPECT_EQ(first.updatedAt, 1.7e12 + 5);
    EXPECT_EQ(first.richText, "**Hi**");
    ASSERT_EQ(first.attachments.size(), 1);
    // The identity joins kind, url and file name; the preview address is no part of it.
    EXPECT_EQ(first.attachments[0].identity(), "image|https://files.zorvik.example/a.png|a.png");
    EXPECT_EQ(first.attachments[0].imageUrl(), QUrl("https://files.zorvik.example/a-s.png"));
    ASSERT_TRUE(first.links);
    EXPECT_EQ(first.links->size(), 1);
    // Keys the second message lacks stay unset, which differs from an empty text or list.
    EXPECT_FALSE(page.messages[1].richText);
    EXPECT_FALSE(page.messages[1].links);
    EXPECT_EQ(page.clearedUnreadCount, 2);
    EXPECT_TRUE(page.hasMore);
    EXPECT_EQ(page.nextBefore, 1712345678901.5);

    // Without thread and messages.
    server.enqueue("POST", path, HttpReply::json(pageJson()));
    const AssistantConversationSnapshot empty = fetch();
    EXPECT_FALSE(empty.thread);
    EXPECT_TRUE(empty.messages.isEmpty());
}

TEST_F(ConversationClientTest, AnyMissingOrMistypedRequiredKeyMakesThePageUnreadable) {
    // The broken pages are derived from this one. The fetch at the end shows that it is readable
    // itself, so a failure in the loop comes from the one edit.
    QJsonObject full = pageJson({messageJson("m1")});
    full["thread"] = threadJson();
    full["messages"] = edited(full["messages"], {"0", "attachments"},
                              QJsonArray{QJsonObject{{"kind", "file"}, {"fileName", "f"}, {"mimeType", "x/y"},
                                                     {"url", "https://files.zorvik.example/f"}}});
    // Optional keys may be absent but not malformed: nextBefore as text, a link without url and a
    // thread url with an unclosed bracket spoil the page just as a missing unreadCount does. A bad
    // message or attachment is not skipped; it rejects the page as a whole.
    const std::pair<QString, QJsonValue> cases[] = {
        {"unreadCount", QJsonValue::Undefined},
        {"hasMore", QJsonValue::Undefined},
        {"hasMore", "yes"},
        {"messages", QJsonValue::Undefined},
        {"messages.0.role", "system"},
        {"messages.0.attachments", QJsonValue::Undefined},
        {"messages.0.attachments.0.url", QJsonValue::Undefined},
        {"messages.0.pending", QJsonValue::Undefined},
        {"messages.0.createdAt", "yesterday"},
        {"messages.0.links", QJsonArray{QJsonObject{{"kind", "k"}, {"title", "t"}}}},
        {"thread.url", "http://[::1"},
        {"thread.chatId", QJsonValue::Undefined},
        {"nextBefore", "1000"},
    };
    for (const auto& [where, value] : cases) {
        const QJsonObject broken = edited(full, where.split('.'), value).toObject();
        server.enqueue("POST", path, HttpReply::json(broken));
        EXPECT_EQ(failure([&] { fetch(); }), AssistantMessageError::invalidResponse()) << where.toStdString();
    }
    server.enqueue("POST", path, HttpReply::json(full));
    EXPECT_NO_THROW(fetch());
}

TEST_F(ConversationClientTest, StatusesAndRepliesThatAreNotPages) {
    auto withRetryAfter = [](HttpReply r, QByteArray value) {
        r.headers.append(qMakePair(QByteArray("Retry-After"), value));
        return r;
    };
    // Complete apart from success: with a 2xx status the flag alone makes the reply an error,
    // which keeps the status.
    QJsonObject refused = pageJson();
    refused["success"] = false;
    // A 400 shows the server's message or a default, and a 401 drops it. The 503 keeps "db down"
    // in the error but shows a fixed text, while other statuses such as 418 show the message if
    // there is one. Retry-After "7.5" gives 7.5 and "soon" gives no delay. The HTML row carries a
    // valid page, so the content type outweighs the body, whatever its case or charset. The last
    // body is one byte over the size limit.
    struct Case {
        HttpReply reply;
        AssistantMessageError expected;
        QString text;
    } cases[] = {
        {HttpReply::json(refused, 203), AssistantMessageError::unexpected(203, std::nullopt), "Sending to Zorvik failed."},
        {HttpReply::text("", 400), AssistantMessageError::validation("Invalid conversation request"),
         "Invalid conversation request"},
        {HttpReply::json(QJsonObject{{"error", "bad cursor"}}, 400), AssistantMessageError::validation("bad cursor"),
         "bad cursor"},
        {HttpReply::json(QJsonObject{{"error", "x"}}, 401), AssistantMessageError::relinkRequired(),
         QString::fromUtf8("Your Zorvik session has expired \u2014 sign in again to ask Tavi.")},
        {HttpReply::json(QJsonObject{{"error", "Conversation not found"}}, 404),
         AssistantMessageError::unexpected(404, QString("Conversation not found")), "Conversation not found"},
        {HttpReply::text("", 409), AssistantMessageError::unexpected(409, std::nullopt), "Sending to Zorvik failed."},
        {HttpReply::text("", 413), AssistantMessageError::unexpected(413, std::nullopt), "Sending to Zorvik failed."},
        {withRetryAfter(HttpReply::text("", 429), "7.5"), AssistantMessageError::rateLimited(7.5),
         "Zorvik is rate limiting requests. Try again in a moment."},
        {withRetryAfter(HttpReply::text("", 429), "soon"), AssistantMessageError::rateLimited(std::nullopt),
         "Zorvik is rate limiting requests. Try again in a moment."},
        {HttpReply::json(QJsonObject{{"error", "db down"}}, 503), AssistantMessageError::server(503, QString("db down")),
         "Zorvik is temporarily unavailable. Try again in a moment."},
        {HttpReply::text("<html>", 500), AssistantMessageError::server(500, std::nullopt),
         "Zorvik is temporarily unavailable. Try again in a moment."},
        {HttpReply::json(QJsonObject{{"error", "teapot"}}, 418), AssistantMessageError::unexpected(418, QString("teapot")),
         "teapot"},
        {HttpReply::text(QJsonDocument(pageJson()).toJson(), 200, "Text/HTML; charset=utf-8"),
         AssistantMessageError::serviceNotConfigured(),
         "The Zorvik assistant service is not configured correctly. Update Tavi or try again later."},
        {HttpReply::text("not json"), AssistantMessageError::invalidResponse(), "Zorvik returned an unreadable response."},
        {HttpReply::text(QByteArray(AssistantConversationClient::kMaxReplyBytes + 1, ' ')),
         AssistantMessageError::invalidResponse(), "Zorvik returned an unreadable response."},
    };
    for (const Case& c : cases) {
        server.enqueue("POST", path, c.reply);
        const auto error = failure([&] { fetch(); });
        ASSERT_TRUE(error) << c.reply.status;
        // Cuts the body to 80 bytes, since the oversized reply would flood the output.
        EXPECT_EQ(*error, c.expected) << c.reply.status << " " << c.reply.body.left(80).toStdString();
        EXPECT_EQ(error->description(), c.text);
    }
    EXPECT_EQ(server.requests().size(), std::size(cases));  // never tried again
}

TEST_F(ConversationClientTest, TransportFailuresAndEndpoint) {
    HttpReply hangUp;
    // The connection ends without a reply, so there is no status to judge by and the error is of
    // the transport kind. The request is not sent again.
    hangUp.hangUp = true;
    server.enqueue("POST", path, hangUp);
    const auto error = failure([&] { fetch(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::Transport);
    EXPECT_EQ(server.requests().size(), 1u);

    // Overrides: the base address, then the endpoint's own key; an untrusted one is ignored.
    const QString base = QStringLiteral("https://app.zorvik.example");
    UserDefaults::shared().setString("zorvikAppBaseURL", base + "/");
    EXPECT_EQ(AssistantConversationClient::conversationURL(), QUrl(base + "/api/menubar/assistant-thread"));
    // The endpoint's own key wins over the base and is used as it stands, with no path appended.
    UserDefaults::shared().setString("zorvikAppAssistantThreadURL", "https://eu.zorvik.example/thread");
    EXPECT_EQ(AssistantConversationClient::conversationURL(), QUrl("https://eu.zorvik.example/thread"));
    // The same host over plain http is not accepted, so the address built from the base is back in
    // use.
    UserDefaults::shared().setString("zorvikAppAssistantThreadURL", "http://eu.zorvik.example/thread");
    EXPECT_EQ(AssistantConversationClient::conversationURL(), QUrl(base + "/api/menubar/assistant-thread"));
}

// Addresses from a reply reach the desktop or the image loader only when they are web addresses.
TEST(ConversationTypes, OnlyWebAddressesAreOpenable) {
    // Neither scheme may be opened, so imageUrl() is left empty: the preview is turned down first,
    // then the file.
    AssistantConversationAttachment a{"image", "a.png", "image/png", QUrl("file:///etc/passwd"),
                                      QUrl("javascript:alert(1)")};
    EXPECT_FALSE(a.openableUrl());
    EXPECT_FALSE(a.imageUrl());
    a.url = QUrl("https://files.zorvik.example/a.png");
    EXPECT_EQ(a.imageUrl(), a.url);  // the preview is not a web address: the file is used
    AssistantConversationAttachment other = a;
    other.previewUrl = QUrl("https://files.zorvik.example/small.png");
    EXPECT_EQ(a.identity(), other.identity());

    AssistantConversationThread t;
    t.url = QUrl("smb://server/share");
    EXPECT_FALSE(t.openableUrl());
}

}  // namespace
}  // namespace tz::test
