/*
 * Drives the message client against a loopback server and checks what goes out, what comes back
 * and when a failed attempt is repeated. A test queues replies, starts a send through the fixture,
 * then reads the recorded requests and the result or thrown error. Retry waits run on a manual
 * clock, so a test must first see the client's timer pending and only then advance the time. The
 * status mapping and the language choice are plain functions and are checked without any request.
 */
#include "assistant/AssistantMessageClient.h"

#include "LoopbackServiceFixture.h"

#include "support/ManualClock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace tz::test {
namespace {

using Kind = AssistantMessageError::Kind;

// Base of the tests that send. It lends its own clock to the client, so back-off waits end when a
// test advances that clock and not with real time.
class MessageClientTest : public LoopbackServiceFixture {
protected:
    void SetUp() override {
        LoopbackServiceFixture::SetUp();
        AssistantMessageClient::setClockForTesting(&clock);
    }
    void TearDown() override {
        // The clock is set through a static call and outlives a test, while the clock object is a
        // member of this fixture. Without the reset the client would keep a pointer to a destroyed
        // clock.
        AssistantMessageClient::setClockForTesting(nullptr);
        LoopbackServiceFixture::TearDown();
    }

    // Fixes the token, request id and target, so that tests can compare them with constants, and
    // leaves only text, image and file open. The client info is taken from the manual clock at the
    // moment of the call.
    QCoro::Task<AssistantMessageResult> post(QString comment = "Hello",
                                             std::optional<AssistantMessageImage> image = std::nullopt,
                                             std::optional<AssistantMessageAttachment> file = std::nullopt) {
        return AssistantMessageClient::send("tok", "ask-1", comment, image, file,
                                            AssistantConversationTarget{"p1", "n1", "notes"},
                                            AssistantMessageClientInfo::current(clock));
    }

    // Runs the task to its end and turns a thrown client error into a value. An empty optional
    // means the send succeeded; an exception of another type is not caught and fails the test.
    std::optional<AssistantMessageError> error(QCoro::Task<AssistantMessageResult> task) {
        try {
            runTask(std::move(task));
        } catch (const AssistantMessageError& e) {
            return e;
        }
        return std::nullopt;
    }

    // Builds a reply with the members an acceptance needs. Extra members are inserted last, and
    // since inserting replaces an existing key, a test can also override a default such as the
    // comment id.
    static HttpReply accepted(QJsonObject extra = {}) {
        QJsonObject o{{"success", true}, {"projectId", "p1"}, {"commentId", "c1"}};
        for (auto it = extra.begin(); it != extra.end(); ++it) o.insert(it.key(), it.value());
        return HttpReply::json(o);
    }

    // Waits until the client sleeps before its next attempt.
    void awaitBackoff() { ASSERT_TRUE(processEventsUntil([&] { return clock.pendingTimers() == 1; })); }

    // The 250 ms are there on purpose: the capture time is expected in whole seconds, so a
    // fraction that slipped into the request would show.
    ManualClock clock{QDateTime(QDate(2025, 3, 1), QTime(9, 30, 0, 250), Qt::UTC)};
    const QString path = "/menubarAssistantMessage";
};

TEST_F(MessageClientTest, StatusMapping) {
    struct Case {
        int status;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        AssistantMessageError expected;
        QString text;
    } cases[] = {
        {400, "", {}, AssistantMessageError::validation("Invalid request"), "Invalid request"},
        {400, R"({"error":"comment too long"})", {}, AssistantMessageError::validation("comment too long"), "comment too long"},
        {401, "", {}, AssistantMessageError::relinkRequired(),
         "Your Zorvik session has expired \u2014 sign in again to ask Tavi."},
        {404, R"({"error":"Conversation c9 not found"})", {}, AssistantMessageError::validation("Conversation c9 not found"),
         "Conversation c9 not found"},
        {404, R"({"error":"conversation missing"})", {}, AssistantMessageError::noAssistant(),
         "Set a default project and assistant in Zorvik first."},
        {404, "not json", {}, AssistantMessageError::noAssistant(), "Set a default project and assistant in Zorvik first."},
        {409, "", {}, AssistantMessageError::messageInProgress(), "This message is already being sent to Zorvik."},
        {413, "", {}, AssistantMessageError::imageTooLarge(),
         "The selected area is too large to send. Select a smaller area and try again."},
        {429, "", {{"Retry-After", "12"}}, AssistantMessageError::rateLimited(12.0),
         "Zorvik is rate limiting requests. Try again in a moment."},
        {429, "", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, AssistantMessageError::rateLimited(std::nullopt),
         "Zorvik is rate limiting requests. Try again in a moment."},
        {503, R"({"error":"down"})", {}, AssistantMessageError::server(503, QString("down")),
         "Zorvik is temporarily unavailable. Try again in a moment."},
        {418, R"({"error":"teapot"})", {}, AssistantMessageError::unexpected(418, QString("teapot")), "teapot"},
    };
    for (const Case& c : cases) {
        // Stays empty for rows without headers, which keeps a missing header apart from an empty
        // one.
        std::optional<QByteArray> retryAfter;
        if (!c.headers.isEmpty()) retryAfter = c.headers.first().second;
        const auto mapped = AssistantMessageClient::mapError(c.status, c.body, retryAfter);
        ASSERT_TRUE(mapped) << c.status;
        EXPECT_EQ(*mapped, c.expected) << c.status << " " << c.body.toStdString();
        EXPECT_EQ(mapped->description(), c.text);
    }
    // A success status yields no error at all, so the caller can go on to read the body.
    EXPECT_FALSE(AssistantMessageClient::mapError(204, "", std::nullopt));
    // An unknown wait must not compare equal to a wait of zero seconds.
    EXPECT_FALSE(AssistantMessageError::rateLimited(std::nullopt) == AssistantMessageError::rateLimited(0.0));
    EXPECT_FALSE(AssistantMessageError::notLinked() == AssistantMessageError::relinkRequired());
    // With no text from the service, the description falls back to a general sentence.
    EXPECT_EQ(AssistantMessageError::unexpected(500, std::nullopt).description(), "Sending to Zorvik failed.");
}

// Checks one full exchange field by field, then a second one for the optional members of the
// reply.
TEST_F(MessageClientTest, RequestBodyAndReply) {
    server.enqueue("POST", path, accepted({{"assistantId", "a1"}, {"url", "https://127.0.0.1/chat/1"}}));
    const AssistantMessageResult result = runTask(post("  Summarise this \n"));
    const QJsonObject body = server.requests().back().json();
    EXPECT_EQ(server.requests().back().header("content-type"), "application/json");
    // The token travels in the JSON body, so no authorization header may appear beside it.
    EXPECT_FALSE(server.requests().back().headers.contains("authorization"));
    EXPECT_EQ(body["token"], "tok");
    EXPECT_EQ(body["requestId"], "ask-1");
    EXPECT_EQ(body["comment"], "Summarise this");
    EXPECT_EQ(body["target"], (QJsonObject{{"projectId", "p1"}, {"objectId", "n1"}, {"objectType", "notes"}}));
    EXPECT_EQ(body["client"]["app"], "tavi-macos");
    // The clock stands at 09:30:00.250 UTC; the fraction is dropped.
    EXPECT_EQ(body["client"]["capturedAt"], "2025-03-01T09:30:00Z");
    EXPECT_FALSE(body.contains("image"));
    EXPECT_FALSE(body.contains("attachment"));

    // Members not set here keep their defaults, so comparing the whole object also catches a field
    // that the reply should have left alone.
    AssistantMessageResult expected;
    expected.projectId = "p1";
    expected.assistantId = "a1";
    expected.chatId = "a1";  // no chat id: the assistant's
    expected.commentId = "c1";
    expected.url = QUrl("https://127.0.0.1/chat/1");
    EXPECT_EQ(result, expected);

    // A link that is not the service's over TLS is dropped.
    server.enqueue("POST", path, accepted({{"url", "https://evil.example/x"}, {"chatId", "ch"}, {"deduplicated", true},
                                           {"expectsAssistantReply", false}}));
    const AssistantMessageResult other = runTask(post());
    EXPECT_FALSE(other.url);
    EXPECT_EQ(other.chatId, "ch");
    EXPECT_TRUE(other.deduplicated);
    EXPECT_FALSE(other.expectsAssistantReply);
}

// The sender's language is a real tag or nothing: the C locale names no language.
TEST(MessageClientInfo, LanguageIsTheFirstRealTagOrAbsent) {
    // Placeholder names are skipped and do not end the search: for "C" followed by "fr-FR" the
    // answer is "fr-FR", and a list with nothing else gives no tag.
    const std::pair<QStringList, std::optional<QString>> cases[] = {
        {{"de-DE", "de-Latn-DE", "de"}, QString("de-DE")},
        {{"C"}, std::nullopt},
        {{"POSIX"}, std::nullopt},
        {{}, std::nullopt},
        {{"C", "fr-FR"}, QString("fr-FR")},
    };
    for (const auto& [languages, expected] : cases)
        EXPECT_EQ(AssistantMessageClientInfo::firstLanguageTag(languages), expected) << languages.join(",").toStdString();

    // An absent language leaves the key out of the JSON altogether, rather than sending null or an
    // empty string.
    AssistantMessageClientInfo info{"tavi-macos", "", "2025-03-01T09:30:00Z", std::nullopt};
    EXPECT_FALSE(info.toJson().contains("language"));
}

// Covers the limit of 4000 characters, the trimming after the cut, and the input that is refused
// before anything is sent.
TEST_F(MessageClientTest, CommentIsCutByCharactersThenTrimmed) {
    server.route("POST", path, [](const HttpRequest&) { return accepted(); });
    // One visible character made of several UTF-16 units. The limit counts such characters, so
    // 4001 of them are cut to 4000 whole ones, which is 4000 times the size of this string in
    // units; counting units would cut far earlier and could split one.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    QString emoji;
    for (int i = 0; i < 4001; ++i) emoji += family;
    runTask(post(emoji));
    EXPECT_EQ(server.requests().back().json()["comment"].toString(), emoji.left(family.size() * 4000));

    // The text has 3998 + 3 + 4 = 4005 characters. The cut at 4000 leaves two trailing spaces, and
    // trimming afterwards removes them. Trimming only before the cut would send those spaces.
    runTask(post(QString(3998, 'a') + "   tail"));
    EXPECT_EQ(server.requests().back().json()["comment"].toString(), QString(3998, 'a'));

    // Taken before the refused sends, so that the comparison at the end proves that none of them
    // reached the server.
    const auto before = server.requests().size();
    EXPECT_EQ(error(post(" \n\t ")), AssistantMessageError::validation("comment is required"));
    const AssistantMessageImage image{"image/jpeg", "AAAA", 2, 2};
    const AssistantMessageAttachment file{"a.txt", "text/plain", "AAAA"};
    EXPECT_EQ(error(post("hi", image, file)), AssistantMessageError::validation("Only one attachment can be sent at a time"));
    // With both faults present the empty comment is reported, so the text is checked before the
    // attachments.
    EXPECT_EQ(error(post("  ", image, file)), AssistantMessageError::validation("comment is required"));
    EXPECT_EQ(server.requests().size(), before);
}

// A success status alone is not an acceptance. An explicit failure carries the service's text, and
// success without a comment id is unexpected, while a missing success flag, a body that is not
// JSON or one byte over the size limit is an invalid response. An HTML content type wins over a
// body that would parse, whatever its letter case or charset suffix.
TEST_F(MessageClientTest, RepliesThatAreNotAcceptances) {
    struct Case {
        HttpReply reply;
        AssistantMessageError expected;
    } cases[] = {
        {HttpReply::json(QJsonObject{{"success", false}, {"error", "No thread"}}),
         AssistantMessageError::unexpected(200, QString("No thread"))},
        {HttpReply::json(QJsonObject{{"success", true}, {"projectId", "p1"}}), AssistantMessageError::unexpected(200, std::nullopt)},
        {HttpReply::json(QJsonObject{{"projectId", "p1"}}), AssistantMessageError::invalidResponse()},
        {HttpReply::text("nope", 201), AssistantMessageError::invalidResponse()},
        {HttpReply::text("{\"success\":true}", 200, "TEXT/HTML; charset=utf-8"), AssistantMessageError::serviceNotConfigured()},
        {HttpReply::text(QByteArray(AssistantMessageClient::kMaxReplyBytes + 1, ' ')),
         AssistantMessageError::invalidResponse()},
    };
    for (const Case& c : cases) {
        server.enqueue("POST", path, c.reply);
        EXPECT_EQ(error(post()), c.expected) << c.reply.body.left(80).toStdString();
    }
    // The requests are not cleared between the cases, so one request for each case is the exact
    // total; a retry would raise it.
    EXPECT_EQ(server.requests().size(), std::size(cases));  // none of them is tried again
}

// Checks the waits from both sides: no request just before the time is up, and one as soon as it
// is reached. Without a Retry-After the waits are 0.7 s and then 1.4 s.
TEST_F(MessageClientTest, TransientFailuresAreTriedThreeTimesWithBackoff) {
    // Retry-After 5: the second request goes 5 s later.
    server.enqueue("POST", path, [] {
        HttpReply r = HttpReply::json(QJsonObject{}, 429);
        r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("5")));
        return r;
    }());
    server.enqueue("POST", path, accepted());
    // The probe keeps the send going while the test moves the clock; running it to its end here
    // would block on the first back-off.
    TaskProbe<AssistantMessageResult> limited(post());
    // Advancing before the timer exists would not count towards the wait, and the send would then
    // stay asleep.
    awaitBackoff();
    clock.advance(Seconds(4.9));
    // The condition is never true, so the event loop runs for the full 50 ms and a request sent
    // too early would have time to arrive.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(server.requests().size(), 1u);
    clock.advance(Seconds(0.1));
    ASSERT_TRUE(limited.waitDone());
    EXPECT_FALSE(limited.error());
    EXPECT_EQ(server.requests().size(), 2u);

    // 409 three times: waits of 0.7 s and 1.4 s, then the error.
    server.clearRequests();
    for (int i = 0; i < 3; ++i) server.enqueue("POST", path, HttpReply::json(QJsonObject{}, 409));
    TaskProbe<AssistantMessageResult> busy(post());
    awaitBackoff();
    clock.advance(Seconds(0.7));
    // The second request is recorded before its reply has been handled. Waiting for the new timer
    // as well makes sure the next advance hits the second back-off.
    ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 2 && clock.pendingTimers() == 1; }));
    // 1.39 s stays just short of the 1.4 s wait, and the 0.01 s further down completes it.
    clock.advance(Seconds(1.39));
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(server.requests().size(), 2u);
    clock.advance(Seconds(0.01));
    ASSERT_TRUE(busy.waitDone());
    try {
        // The probe holds the failure as an exception pointer, so it has to be thrown again to get
        // at the typed error.
        std::rethrow_exception(busy.error());
    } catch (const AssistantMessageError& e) {
        EXPECT_EQ(e, AssistantMessageError::messageInProgress());
    }

    // 500 twice, then an acceptance.
    server.clearRequests();
    server.enqueue("POST", path, HttpReply::json(QJsonObject{}, 500));
    server.enqueue("POST", path, HttpReply::json(QJsonObject{}, 502));
    server.enqueue("POST", path, accepted());
    TaskProbe<AssistantMessageResult> flaky(post());
    awaitBackoff();
    clock.advance(Seconds(0.7));
    ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 2 && clock.pendingTimers() == 1; }));
    clock.advance(Seconds(1.4));
    ASSERT_TRUE(flaky.waitDone());
    EXPECT_FALSE(flaky.error());
    EXPECT_EQ(flaky.value().commentId, "c1");

    // Connection failures end as a transport error after the third attempt.
    server.clearRequests();
    // A route answers each attempt with a closed connection, so no replies have to be counted out.
    server.route("POST", path, [](const HttpRequest&) {
        HttpReply r;
        r.hangUp = true;
        return r;
    });
    TaskProbe<AssistantMessageResult> offline(post());
    awaitBackoff();
    clock.advance(Seconds(0.7));
    // The request count may exceed two here, unlike in the steps above; the pending timer is what
    // shows that the second attempt has ended.
    ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() >= 2 && clock.pendingTimers() == 1; }));
    clock.advance(Seconds(1.4));
    ASSERT_TRUE(offline.waitDone());
    try {
        std::rethrow_exception(offline.error());
    } catch (const AssistantMessageError& e) {
        EXPECT_EQ(e.kind(), Kind::Transport);
        EXPECT_STREQ(e.what(), "Could not reach Zorvik. Check your connection and try again.");
    }
}

// A Retry-After of 120 is capped at 30 s. Zero, an unreadable value or no header falls back to the
// first regular wait of 0.7 s.
TEST_F(MessageClientTest, RetryAfterIsCappedAndFinalStatusesAreNotRetried) {
    const std::pair<QByteArray, double> waits[] = {{"120", 30.0}, {"0", 0.7}, {"soon", 0.7}, {"", 0.7}};
    for (const auto& [retryAfter, wait] : waits) {
        server.clearRequests();
        HttpReply limited = HttpReply::json(QJsonObject{}, 429);
        if (!retryAfter.isEmpty()) limited.headers.append(qMakePair(QByteArray("Retry-After"), retryAfter));
        server.enqueue("POST", path, limited);
        server.enqueue("POST", path, accepted());
        TaskProbe<AssistantMessageResult> probe(post());
        awaitBackoff();
        // For the capped row this moves the clock by 29.99 s, where nothing may be sent yet; the
        // last 0.01 s releases the second request.
        clock.advance(Seconds(wait - 0.01));
        processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(server.requests().size(), 1u) << retryAfter.toStdString();
        clock.advance(Seconds(0.01));
        ASSERT_TRUE(probe.waitDone());
        EXPECT_FALSE(probe.error());
        EXPECT_EQ(server.requests().size(), 2u);
    }

    // Repeating the same request is pointless for these statuses, so the first reply ends the
    // send. The empty JSON body makes the 404 a missing assistant and not an unknown conversation.
    const std::pair<int, Kind> finals[] = {
        {400, Kind::Validation}, {401, Kind::RelinkRequired}, {404, Kind::NoAssistant}, {413, Kind::ImageTooLarge}};
    for (const auto& [status, kind] : finals) {
        server.clearRequests();
        server.enqueue("POST", path, HttpReply::json(QJsonObject{}, status));
        const auto e = error(post());
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), kind) << status;
        EXPECT_EQ(server.requests().size(), 1u) << status;
    }
}

}  // namespace
}  // namespace tz::test
