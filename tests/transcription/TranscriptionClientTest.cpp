/*
 * Runs TranscriptionClient against an HTTP server on this machine, so URL building, the endpoint
 * check, request headers, reply decoding, timeout and retry are exercised over real connections.
 * The fixture makes that server the deployment's room server, which lets its address pass the
 * client's check for hosts that may receive the token. Each upload goes from a file in a temporary
 * folder through transcribe() to the server, and the test then compares what arrived with what the
 * caller got back or had thrown at it. Time inside the client comes from a manual clock, so its
 * long waits pass only when a test advances that clock. The tests that do so first wait for the
 * request to arrive.
 */
#include "transcription/TranscriptionClient.h"

#include "core/Deployment.h"

#include "support/LoopbackHttpServer.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>

namespace tz::test {
namespace {

class TranscriptionClientTest : public ::testing::Test {
protected:
    // The fixture's members are constructed before this runs, so the server's port is already
    // known here. The deployment override is global to the process, which is why TearDown() has to
    // undo it.
    void SetUp() override {
        Deployment d = Deployment::builtIn();
        d.roomServerHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
        d.appSiteHost = "app.zorvik.example";
        d.functionsHost = "functions.zorvik.example";
        d.trustedDomain = "zorvik.example";
        Deployment::setForTesting(d);
        writeAudio(512);
    }
    void TearDown() override { Deployment::resetForTesting(); }

    // Replaces the file rather than appending, so one test can try several sizes. Zero bytes
    // leaves an empty file, because the loop body never runs. For 31,457,281 bytes the loop writes
    // 30 full blocks of 1,048,576 and then a single byte.
    void writeAudio(qint64 bytes) {
        QFile f(audio());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray block(1 << 20, 'a');
        // The values repeat only every 256 bytes, since 7 and 256 share no factor. A body with
        // bytes dropped or shifted by less than that no longer equals the file.
        for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
        for (qint64 left = bytes; left > 0; left -= block.size()) f.write(block.constData(), std::min<qint64>(left, block.size()));
    }
    QString audio() const { return dir.file("upload.m4a"); }
    QString wsURL() const { return QStringLiteral("wss://127.0.0.1:%1/ws").arg(server.port()); }

    QCoro::Task<TranscribeResponse> upload(std::optional<QString> token = QString("tok-1"),
                                           std::optional<QString> provider = QString("zorvik-app")) {
        return TranscriptionClient::transcribe(audio(), 42, wsURL(), token, provider, clock);
    }

    // The sentence of the error `task` throws, or "" when it returns. The limit
    // holds a 30 MB upload over TLS on a busy two-core machine.
    template <typename E = std::exception>
    QString failure(QCoro::Task<TranscribeResponse> task) {
        // Only an exception of type E is caught. Any other type leaves this function and fails the
        // test, so naming E at the call checks the kind of error as well as its sentence.
        try {
            runTask(std::move(task), std::chrono::seconds(180));
        } catch (const E& e) {
            return QString::fromStdString(e.what());
        }
        return {};
    }

    // A reply with every field the client reads, plus the unknown keys "x" and "extra", which must
    // not make decoding fail. "end" is a whole number on purpose, to show that times need no
    // decimal point.
    static QJsonObject transcript() {
        return QJsonObject{{"success", true},
                           {"segments", QJsonArray{QJsonObject{{"speaker", "A"}, {"start", 0.5}, {"end", 2}, {"text", "Hi"}, {"x", 1}}}},
                           {"languageCode", "de"},
                           {"creditsCharged", 4},
                           {"balance", 96},
                           {"extra", "ignored"}};
    }

    TempDir dir;
    LoopbackHttpServer server;
    ManualClock clock;
};

TEST(TranscribeURL, IsDerivedFromTheRoomServerAddress) {
    const std::pair<QString, QString> cases[] = {
        {"  wss://rooms.zorvik.example\n", "https://rooms.zorvik.example/transcribe"},
        {"ws://127.0.0.1:9000/ws", "http://127.0.0.1:9000/ws/transcribe"},
        {"wss://rooms.zorvik.example/ws/", "https://rooms.zorvik.example/ws/transcribe"},
        {"https://rooms.zorvik.example/api", "https://rooms.zorvik.example/api/transcribe"},
        {"WSS://rooms.zorvik.example", "wss://rooms.zorvik.example/transcribe"},  // the prefix test is case-sensitive
        {"", ""},
        {"  \n", ""},
    };
    for (const auto& [address, expected] : cases) {
        const auto url = TranscriptionClient::transcribeURL(address);
        // An absent URL is compared as an empty string, which is how the two blank rows express
        // "no result".
        EXPECT_EQ(url ? url->toString() : QString(), expected) << address.toStdString();
    }
}

// The ID token goes only over TLS to the service's own hosts, or in clear to this machine.
TEST_F(TranscriptionClientTest, TheTokenIsSentOnlyToTheServiceOverTls) {
    // The refused rows each break one rule: clear text to a remote host, a foreign host, a host
    // that merely begins with the trusted domain, credentials inside the URL, and a scheme that is
    // neither form of HTTP. The last row yields no URL at all, so the check below must test the
    // optional before dereferencing it.
    const std::pair<QString, bool> endpoints[] = {
        {wsURL(), true},
        {"wss://rooms.zorvik.example", true},
        {"ws://127.0.0.1:9/ws", true},
        {"ws://localhost:9", true},
        {"ws://rooms.zorvik.example", false},
        {"wss://evil.example.net/ws", false},
        {"wss://zorvik.example.evil.net", false},
        {"wss://user:pw@rooms.zorvik.example", false},
        {"ftp://127.0.0.1/x", false},
        {"", false},
    };
    for (const auto& [address, allowed] : endpoints) {
        const auto url = TranscriptionClient::transcribeURL(address);
        EXPECT_EQ(url && TranscriptionClient::isAllowedEndpoint(*url), allowed) << address.toStdString();
    }
    // The file named here does not exist. If the endpoint were checked after the file, the failure
    // would be about the file and not code 7.
    try {
        // Refused before the file is even looked at.
        runTask(TranscriptionClient::transcribe(dir.file("missing.m4a"), 1, "ws://rooms.zorvik.example", "tok", {}, clock));
        FAIL() << "no error";
    } catch (const TranscriptionClientError& e) {
        EXPECT_EQ(e.code(), 7);
        EXPECT_STREQ(e.what(), "Invalid server URL");
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TranscriptionClientTest, UploadsTheFileWithItsHeadersAndReadsTheTranscript) {
    server.enqueue("POST", "/ws/transcribe", HttpReply::json(transcript()));
    // The task completes only after the reply has been decoded, so the recorded request can be
    // inspected without further waiting.
    const TranscribeResponse reply = runTask(upload());
    ASSERT_EQ(server.requests().size(), 1u);
    const HttpRequest& request = server.requests().front();
    EXPECT_EQ(request.header("content-type"), "audio/mp4");
    EXPECT_EQ(request.header("x-duration-sec"), "42");
    EXPECT_EQ(request.header("authorization"), "Bearer tok-1");
    EXPECT_EQ(request.header("x-auth-provider"), "zorvik-app");
    QFile f(audio());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(request.body, f.readAll());

    EXPECT_TRUE(reply.success);
    ASSERT_TRUE(reply.segments);
    // Comparing the whole Transcript shows that the unknown "x" is dropped and that the integer 2
    // arrives as the segment's end time.
    EXPECT_EQ(*reply.segments, (Transcript{{"A", 0.5, 2, "Hi"}}));
    EXPECT_EQ(reply.languageCode, "de");
    EXPECT_EQ(reply.creditsCharged, 4);
    EXPECT_EQ(reply.balance, 96);

    // Signed out: neither the token nor the provider header.
    server.enqueue("POST", "/ws/transcribe", HttpReply::json(QJsonObject{{"success", true}}));
    const TranscribeResponse bare = runTask(upload(std::nullopt, std::nullopt));
    const HttpRequest& second = server.requests().back();
    EXPECT_FALSE(second.headers.contains("authorization"));
    EXPECT_FALSE(second.headers.contains("x-auth-provider"));
    EXPECT_EQ(second.header("x-duration-sec"), "42");
    EXPECT_TRUE(bare.success);
    EXPECT_FALSE(bare.segments);  // returned as it is; the job decides
}

TEST_F(TranscriptionClientTest, FileSizeIsCheckedBeforeAnyTraffic) {
    // This route answers every upload with success. If one of the refused sizes below were sent
    // anyway, failure() would return "" and the request count would rise.
    server.route("POST", "/ws/transcribe", [](const HttpRequest& r) {
        return HttpReply::json(QJsonObject{{"success", true}, {"size", r.body.size()}});
    });
    // The limit itself is allowed: 30 times 1,048,576 is 31,457,280 bytes. One byte more is
    // refused.
    writeAudio(TranscriptionClient::kMaxUploadBytes);
    EXPECT_EQ(failure(upload()), "");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().body.size(), 31'457'280);

    writeAudio(TranscriptionClient::kMaxUploadBytes + 1);
    EXPECT_EQ(failure<TranscriptionClientError>(upload()),
              "The prepared audio is too large to upload. Select a shorter file and try again.");
    writeAudio(0);
    EXPECT_EQ(failure<TranscriptionClientError>(upload()), "The prepared audio file is empty");
    QFile::remove(audio());
    // A missing file has its own exception type, and only the presence of a sentence is checked
    // here.
    EXPECT_NE(failure<TranscriptionFileError>(upload()), "");
    // Still the one request from the upload at the limit, so none of the three refusals reached
    // the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TranscriptionClientTest, ReplyRules) {
    // A readable JSON refusal is returned to the caller whatever its status, as with 402 and the
    // second 413. A body claiming success under 503 is still an error. Decoding is strict: a
    // segment without "end" or a fractional creditsCharged makes the whole reply unreadable, even
    // with status 200.
    struct Case {
        int status;
        QByteArray body;
        QByteArray type;
        QString error;  // "" when the reply is returned
    } cases[] = {
        {402, R"({"success":false,"error":"Not enough credits","code":"insufficient_credits"})", "application/json", ""},
        {200, "not json", "text/plain", "The transcription server returned an unreadable response (HTTP 200)."},
        {413, "<html>too big</html>", "text/html", "The recording is too large to upload. Update Tavi and try the recording again."},
        {413, R"({"success":false})", "application/json", ""},
        {503, R"({"success":true})", "application/json", "The transcription server returned HTTP 503"},
        {502, "bad gateway", "text/plain", "The transcription server is temporarily unavailable (HTTP 502)."},
        {404, "", "text/plain", "The transcription server returned an unreadable response (HTTP 404)."},
        {200, R"({"success":true,"segments":[{"speaker":"A","start":0,"text":"no end"}]})", "application/json",
         "The transcription server returned an unreadable response (HTTP 200)."},
        {200, R"({"success":true,"creditsCharged":1.5})", "application/json",
         "The transcription server returned an unreadable response (HTTP 200)."},
        {302, "", "text/plain", "The transcription server returned an unreadable response (HTTP 302)."},
    };
    for (const Case& c : cases) {
        HttpReply reply = HttpReply::text(c.body, c.status, c.type);
        // The target is a different port from the server's. The expected sentence speaks of HTTP
        // 302, so the redirect itself must be reported and not the outcome of following it.
        if (c.status == 302) reply.headers.append(qMakePair(QByteArray("Location"), QByteArray("https://127.0.0.1:1/elsewhere")));
        server.enqueue("POST", "/ws/transcribe", reply);
        EXPECT_EQ(failure<TranscriptionClientError>(upload()), c.error) << c.status << " " << c.body.toStdString();
    }
    // failure() discards a returned reply, so the 402 case is sent again to look at its fields.
    server.enqueue("POST", "/ws/transcribe", HttpReply::text(cases[0].body, 402, "application/json"));
    const auto refused = runTask(upload());
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.error, "Not enough credits");
    EXPECT_EQ(refused.code, "insufficient_credits");
}

TEST_F(TranscriptionClientTest, AHangingServerIsCutAfter600SecondsWithoutARetry) {
    server.route("POST", "/ws/transcribe", [](const HttpRequest&) {
        HttpReply r;
        r.neverAnswer = true;
        return r;
    });
    TaskProbe<TranscribeResponse> probe(upload());
    // The request must have reached the server before the clock moves, otherwise the 599 seconds
    // might pass before the client starts counting.
    ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 1; }));
    clock.advance(Seconds(599));
    // The condition is never true, so this simply runs the event loop for 50 ms and gives a
    // premature timeout the chance to show.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(probe.done());
    clock.advance(Seconds(1));
    ASSERT_TRUE(probe.waitDone());
    try {
        std::rethrow_exception(probe.error());
    } catch (const TranscriptionTransportError& e) {
        EXPECT_TRUE(e.isTimeout());
        EXPECT_STREQ(e.what(), "The request timed out.");
    }
    // The timeout leaves no timer behind that could start another attempt, and the server has
    // still seen one request.
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TranscriptionClientTest, AConnectionFailureIsTriedOnceMoreAfterAPause) {
    server.route("POST", "/ws/transcribe", [](const HttpRequest&) {
        HttpReply r;
        r.hangUp = true;
        return r;
    });
    TaskProbe<TranscribeResponse> probe(upload());
    ASSERT_TRUE(processEventsUntil([&] { return !server.requests().empty(); }));
    // Half a second of real time passes while the manual clock stands still. A resend by the
    // network layer would show up here, whereas the client's own retry cannot.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(500));
    const std::size_t firstAttempt = server.requests().size();
    EXPECT_EQ(firstAttempt, 1u);  // each attempt is sent once
    ASSERT_FALSE(probe.done());
    clock.advance(Seconds(0.79));
    processEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(server.requests().size(), firstAttempt);
    // 0.79 and 0.01 seconds add up to the pause of 0.8 seconds, after which the second attempt
    // goes out.
    clock.advance(Seconds(0.01));
    ASSERT_TRUE(probe.waitDone());
    // Two requests in total: the second failure goes to the caller and is not retried again.
    EXPECT_EQ(server.requests().size(), 2 * firstAttempt);
    try {
        std::rethrow_exception(probe.error());
    } catch (const TranscriptionTransportError& e) {
        EXPECT_STREQ(e.what(), "The network connection was lost.");
    }
}

}  // namespace
}  // namespace tz::test
