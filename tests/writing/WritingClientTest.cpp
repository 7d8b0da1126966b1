/*
 * Checks the writing client's endpoint choice, request bodies, reply handling, retries and
 * stopping against a loopback server. The fixture points the functions host at that server and
 * answers the session path from a queue of scripted replies, noting the manual clock's time at
 * each request. Most calls are driven together with that clock, so the waits between attempts take
 * no real time and can be measured from the noted times. Replies must be queued before a call
 * begins, because an empty queue answers with success.
 */
#include "writing/WritingClient.h"

#include "assistant/AssistantMessageError.h"
#include "core/Cancellation.h"

#include "account/AccountTestSupport.h"
#include "support/LoopbackHttpServer.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"

#include "WritingTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace tz;
using namespace tz::test;
using namespace tz::writing;

namespace {

// The built-in function paths, used when no override applies. An accepted override leads to paths
// under /api/menubar instead.
const QString kStart = QStringLiteral("/menubarWritingStart");
const QString kSession = QStringLiteral("/menubarWritingSession");

// A complete revision; one test removes createdAt from it to show that the client then refuses the
// whole reply.
QJsonObject revision(const QString& status = QStringLiteral("running")) {
    return QJsonObject{{"id", "run-1"}, {"instructions", "Say hi"}, {"status", status}, {"createdAt", 1700000000000.0}};
}

// The writing endpoints on a loopback TLS server; the waits between attempts on a manual clock.
class WritingClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The port is known only once the server member exists, and the host has to be set before
        // apply() is called.
        env.deployment().functionsHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
        env.apply();
        // Only the session path is routed for all tests. A test that calls start() adds its own
        // route for kStart.
        server.route("*", kSession, [this](const HttpRequest&) {
            // Noted as the request arrives, so failed and hung-up attempts count too.
            requestTimes.push_back(clock.monotonicNow());
            return next();
        });
    }

    // Takes replies from the front, one per request. Once the queue is empty, further requests
    // succeed, so an unexpected extra attempt shows up in the request count or the outcome.
    HttpReply next() {
        if (replies.empty()) return HttpReply::json({{"success", true}});
        HttpReply reply = replies.front();
        replies.erase(replies.begin());
        return reply;
    }

    // The options point at the fixture's clock and counter, so a call must not outlive the test.
    // Every set shares one stop source, and after request_stop() any later call in that test would
    // start out stopped.
    WritingClient::Options options() {
        WritingClient::Options o;
        o.clock = &clock;
        o.tokenRejected = [this] { ++rejected; };
        o.stop = stop.get_token();
        o.timeout = std::chrono::milliseconds(2000);
        return o;
    }

    // The plainest session call, with no optional field and no image, used wherever only the reply
    // matters.
    QCoro::Task<WritingEnvelope> list() {
        return WritingClient::sessions("tok", "list", std::nullopt, std::nullopt, std::nullopt, false, options());
    }

    // Runs a task while moving the manual clock along. It returns null on success and the task's
    // exception otherwise; the value, if asked for, is filled only on success.
    template <typename T>
    std::exception_ptr drive(QCoro::Task<T> task, std::optional<T>* value = nullptr) {
        return driveWithClock(std::move(task), clock, value);
    }

    // The seconds between consecutive requests, to the nearest step.
    std::vector<double> gaps() const {
        // With n requests there are n - 1 gaps, and none for a single request. Rounding to tenths
        // turns a measured 0.7 and a bit into 7 / 10, the same double as the literal 0.7, so the
        // lists can be compared directly.
        std::vector<double> out;
        for (size_t i = 1; i < requestTimes.size(); ++i)
            out.push_back(std::round(std::chrono::duration<double>(requestTimes[i] - requestTimes[i - 1]).count() * 10) /
                          10);
        return out;
    }

    // Errors of another type get a prefix, so they cannot pass for a client error that happens to
    // have the same text.
    static QString clientErrorText(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const WritingClientError& e) {
            return e.text();
        } catch (const std::exception& e) {
            return QStringLiteral("other: ") + QString::fromUtf8(e.what());
        }
    }

    AccountEnvironment env;
    LoopbackHttpServer server;
    ManualClock clock;
    std::stop_source stop;
    std::vector<HttpReply> replies;
    // Times on the manual clock, not real ones.
    std::vector<std::chrono::nanoseconds> requestTimes;
    int rejected = 0;
};

TEST_F(WritingClientTest, EndpointFollowsTheOverrideKeysAndTheBuiltInFunctions) {
    WarningCapture warnings;
    // The rows cover trimming of spaces and trailing slashes, an http address refused in favour of
    // the second key, a foreign host refused in favour of the built-in functions, and blank or
    // unusable text passed over without a warning.
    struct Case {
        std::optional<QString> writingBase;
        std::optional<QString> base;
        QString start;
        QString session;
        // Expected for a single resolution; each row resolves two endpoints.
        int warnings;
    } cases[] = {
        {std::nullopt, std::nullopt, "https://127.0.0.1:%1/menubarWritingStart",
         "https://127.0.0.1:%1/menubarWritingSession", 0},
        {"  https://eu.zorvik.example///\n", std::nullopt, "https://eu.zorvik.example/api/menubar/writing-start",
         "https://eu.zorvik.example/api/menubar/writing-session", 0},
        {"http://eu.zorvik.example", "https://app.zorvik.example/", "https://app.zorvik.example/api/menubar/writing-start",
         "https://app.zorvik.example/api/menubar/writing-session", 1},
        {"https://evil.example.com", std::nullopt, "https://127.0.0.1:%1/menubarWritingStart",
         "https://127.0.0.1:%1/menubarWritingSession", 1},
        {"   ", "not a url", "https://127.0.0.1:%1/menubarWritingStart", "https://127.0.0.1:%1/menubarWritingSession",
         0},
    };
    for (const Case& c : cases) {
        // Both keys are removed first because nullopt means the key is absent, and the previous
        // row's value would otherwise still be set.
        env.defaults().remove(WritingClient::kBaseURLKey);
        env.defaults().remove("zorvikAppBaseURL");
        if (c.writingBase) env.defaults().setString(WritingClient::kBaseURLKey, *c.writingBase);
        if (c.base) env.defaults().setString("zorvikAppBaseURL", *c.base);
        // Cleared after the settings are written, so that only the two resolutions below are
        // counted.
        WarningCapture::lines().clear();
        SCOPED_TRACE(c.writingBase.value_or("-").toStdString());
        const QString port = QString::number(server.port());
        // Works on a copy, since replace() changes the string in place and the row is const.
        EXPECT_EQ(WritingClient::endpoint("writing-start").toString(), QString(c.start).replace("%1", port));
        EXPECT_EQ(WritingClient::endpoint("writing-session").toString(), QString(c.session).replace("%1", port));
        // One line per resolution, naming the key and never the value.
        EXPECT_EQ(WarningCapture::lines().size(), c.warnings * 2);
        for (const QString& line : WarningCapture::lines()) {
            EXPECT_TRUE(line.contains(WritingClient::kBaseURLKey)) << line.toStdString();
            EXPECT_FALSE(line.contains("evil")) << line.toStdString();
        }
    }
}

TEST_F(WritingClientTest, StartBodyCarriesTheFieldsInOrderAndLeavesAbsentOnesOut) {
    server.route("POST", kStart, [](const HttpRequest&) {
        return HttpReply::json({{"success", true}, {"sessionId", "s-1"}, {"runId", "r-1"}});
    });
    const AssistantMessageImage image{"image/jpeg", "AAAA", 20, 10};
    // The last two numbers locate the selection: "world" starts at offset 6 of "Hello world" and
    // is 5 long.
    WritingTextboxContext textbox{"Mousepad", "notes.txt", "Text", "Hello world", "world", 6, 5};
    std::optional<WritingEnvelope> reply;
    ASSERT_EQ(drive(WritingClient::start("tok", "REQ-1", std::nullopt, "Be brief", std::nullopt, image, textbox, options()),
                    &reply),
              nullptr);
    EXPECT_EQ(reply->sessionId, "s-1");
    EXPECT_EQ(reply->runId, "r-1");

    const auto sent = server.requestsTo(kStart);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    // The token travels in the body, so no authorization header may be sent as well.
    EXPECT_TRUE(sent[0].header("authorization").isEmpty());
    // Keys in the order the service reads them, no "sessionId" or "projectId" at all.
    const QByteArray body = sent[0].body;
    // Compared as raw bytes because a parsed object would lose the key order. The expected text
    // stops at the opening quote of the language, whose value depends on the machine and is only
    // required to be non-empty below.
    EXPECT_TRUE(body.startsWith(R"({"token":"tok","requestId":"REQ-1","instructions":"Be brief","image":{"mimeType":"image/jpeg","dataBase64":"AAAA","width":20,"height":10},"textbox":{"appName":"Mousepad","windowTitle":"notes.txt","label":"Text","text":"Hello world","selectedText":"world","selectionLocation":6,"selectionLength":5},"language":")"))
        << body.toStdString();
    EXPECT_FALSE(sent[0].json().value("language").toString().isEmpty());

    // A revision and a chosen project are sent.
    ASSERT_EQ(drive(WritingClient::start("tok", "REQ-2", QString("s-0"), "", QString("p-9"), image, textbox, options())),
              nullptr);
    // back() picks the latest request, as the server still holds the first one.
    const QJsonObject second = server.requestsTo(kStart).back().json();
    EXPECT_EQ(second.value("sessionId").toString(), "s-0");
    EXPECT_EQ(second.value("projectId").toString(), "p-9");
    EXPECT_EQ(second.value("instructions").toString(), "");
}

TEST_F(WritingClientTest, SessionsBodyLeavesAbsentFieldsOut) {
    ASSERT_EQ(drive(list()), nullptr);
    // The whole body is compared, which proves both the order and the missing keys. includeImage
    // is sent even when it is false.
    EXPECT_EQ(server.requestsTo(kSession).back().body, R"({"token":"tok","action":"list","includeImage":false})");
    ASSERT_EQ(drive(WritingClient::sessions("tok", "revision", QString("s"), QString("r"), QString("c"), true, options())),
              nullptr);
    EXPECT_EQ(server.requestsTo(kSession).back().body,
              R"({"token":"tok","action":"revision","sessionId":"s","runId":"r","cursor":"c","includeImage":true})");
}

TEST_F(WritingClientTest, RepliesBecomeAnEnvelopeOrTheServiceTextOrTheFallback) {
    QJsonObject noCreatedAt = revision();
    noCreatedAt.remove("createdAt");
    // Each row scripts the replies and states the outcome. The waits are 0.7 s and then twice
    // that, 1.4 s, and after the third failed attempt the text of the last reply is reported, so
    // three busy replies end in "busy 3".
    struct Case {
        const char* name;
        // One reply is used per attempt. A fourth attempt after three 503s would get the default
        // success and fail the row.
        std::vector<HttpReply> replies;
        std::optional<QString> error;  // none: success
        size_t requests;
        std::vector<double> gaps;
        // How often the client must report a rejected token: once for a 401, and not at all for
        // other statuses.
        int rejected = 0;
    } cases[] = {
        {"success", {HttpReply::json({{"success", true}})}, std::nullopt, 1, {}},
        {"success false without text", {HttpReply::json({{"success", false}})}, "Writing request failed (200).", 1, {}},
        {"success false with text", {HttpReply::json({{"success", false}, {"error", "No such session"}})},
         "No such session", 1, {}},
        {"empty error text is used unchanged", {HttpReply::json({{"success", false}, {"error", ""}})}, "", 1, {}},
        {"not JSON", {HttpReply::text("<oops>")}, "Writing request failed (200).", 1, {}},
        {"revision without createdAt",
         {HttpReply::json({{"success", true}, {"revision", noCreatedAt}})}, "Writing request failed (200).", 1, {}},
        {"three 503",
         {HttpReply::json({{"success", false}, {"error", "busy 1"}}, 503),
          HttpReply::json({{"success", false}, {"error", "busy 2"}}, 503),
          HttpReply::json({{"success", false}, {"error", "busy 3"}}, 503)},
         "busy 3", 3, {0.7, 1.4}},
        {"three 503 without text", {HttpReply::text("", 503), HttpReply::text("", 503), HttpReply::text("", 503)},
         "Writing request failed (503).", 3, {0.7, 1.4}},
        {"500 then success", {HttpReply::text("", 500), HttpReply::json({{"success", true}})}, std::nullopt, 2, {0.7}},
        {"429 502 504", {HttpReply::text("", 429), HttpReply::text("", 502), HttpReply::text("", 504)},
         "Writing request failed (504).", 3, {0.7, 1.4}},
        {"401 is not retried", {HttpReply::json({{"success", false}, {"error", "Token expired"}}, 401)},
         "Token expired", 1, {}, 1},
        {"401 without text", {HttpReply::text("", 401)}, "Writing request failed (401).", 1, {}, 1},
        {"404 is not retried", {HttpReply::text("", 404)}, "Writing request failed (404).", 1, {}},
        {"200 with success false after a 503",
         {HttpReply::text("", 503), HttpReply::json({{"success", false}, {"error", "Nope"}})}, "Nope", 2, {0.7}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces whatever the previous row left unused, and the times and counter are reset with
        // it, so rows do not affect each other.
        replies = c.replies;
        requestTimes.clear();
        rejected = 0;
        // A Retry-After header changes nothing.
        for (HttpReply& r : replies) r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("20")));
        std::optional<WritingEnvelope> value;
        const std::exception_ptr error = drive(list(), &value);
        if (c.error) {
            // An ASSERT, because clientErrorText() rethrows the pointer and needs a real
            // exception.
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(clientErrorText(error), *c.error);
        } else {
            // The text after << is evaluated only when the check fails, so clientErrorText() is
            // not called with a null pointer.
            EXPECT_EQ(error, nullptr) << clientErrorText(error).toStdString();
            EXPECT_TRUE(value && value->success);
        }
        // Checked along with the gaps, since an empty gap list alone would not tell one request
        // from none.
        EXPECT_EQ(requestTimes.size(), c.requests);
        EXPECT_EQ(gaps(), c.gaps);
        EXPECT_EQ(rejected, c.rejected);
    }
}

TEST_F(WritingClientTest, TransportFailuresAreRetriedThenReported) {
    // The server drops the connection without an answer, so the client has no status to go by.
    HttpReply hangUp;
    hangUp.hangUp = true;
    // Two dropped connections and then an answer: the third attempt is the last one allowed and
    // still counts as success.
    replies = {hangUp, hangUp, HttpReply::json({{"success", true}, {"nextCursor", QJsonValue()}})};
    std::optional<WritingEnvelope> value;
    ASSERT_EQ(drive(list(), &value), nullptr);
    EXPECT_EQ(requestTimes.size(), 3u);
    EXPECT_EQ(value->nextCursor, std::nullopt);  // null reads as absent

    // Cleared so that the count below covers the second call alone.
    requestTimes.clear();
    replies = {hangUp, hangUp, hangUp};
    const std::exception_ptr error = drive(list());
    EXPECT_EQ(requestTimes.size(), 3u);
    try {
        std::rethrow_exception(error);
    } catch (const AssistantMessageError& e) {
        // With no reply there is no service text, so the failure comes as a different exception
        // type than the client errors above.
        EXPECT_EQ(e.kind(), AssistantMessageErrorKind::Transport);
    } catch (...) {
        ADD_FAILURE() << "not a transport error";
    }
}

TEST_F(WritingClientTest, StopDuringTheWaitEndsTheCallAndSendsNothingMore) {
    replies = {HttpReply::text("", 503), HttpReply::json({{"success", true}})};
    // A probe is used instead of drive(), which would move the clock on and end the wait before
    // the stop.
    TaskProbe<WritingEnvelope> probe(list());
    // The wait before the second attempt sits on the manual clock, which nobody advances yet, so
    // the stop is sure to arrive while it is pending.
    ASSERT_TRUE(processEventsUntil([&] { return clock.pendingTimers() > 0; }));
    stop.request_stop();
    ASSERT_TRUE(probe.waitDone());
    EXPECT_THROW(std::rethrow_exception(probe.error()), CancelledError);
    // Five seconds are well past the 0.7 s wait, so a retry that had survived the stop would now
    // be due. The 100 ms after it are real time for such a request to reach the server.
    clock.advance(Seconds(5));
    processEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(requestTimes.size(), 1u);
}

}  // namespace
