/*
 * Runs ZorvikNotesClient against local servers and checks what it sends, how it reads replies and
 * when it tries again. Replies are queued or routed on a server, a call is started, and the
 * recorded requests are compared afterwards. The waits between attempts run on a manual clock,
 * which drive moves forward; runTask does not move it, so a call run that way must end without a
 * retry sleep. Request time-outs run in real time. The clock and the time-out are static settings
 * of the client, so the fixture clears them after each test.
 */
#include "account/ZorvikNotesClient.h"
#include "core/Cancellation.h"

#include "AccountTestSupport.h"
#include "support/LoopbackHttpServer.h"
#include "support/ManualClock.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

using namespace tz;
using namespace tz::test;

namespace {

// The notes API on a loopback TLS server, with a manual clock for the waits between attempts.
class NotesClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server's port is known only at run time, so the host setting is filled in for each
        // test and then applied.
        env.deployment().functionsHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
        env.apply();
        ZorvikNotesClient::setClockForTesting(&clock);
    }
    void TearDown() override {
        // The client must not keep a pointer to the clock, which is destroyed with this fixture.
        ZorvikNotesClient::setClockForTesting(nullptr);
        ZorvikNotesClient::setRequestTimeoutForTesting(0);
    }

    // Runs `task`, advancing the clock by each expected wait once the client sleeps.
    template <typename T>
    std::exception_ptr drive(QCoro::Task<T> task, const std::vector<double>& waits, bool serverSeesAttempts = true) {
        TaskProbe<T> probe(std::move(task));
        const size_t base = server.requests().size();
        for (size_t i = 0; i < waits.size(); ++i) {
            const double wait = waits[i];
            // Waits for the attempt to reach the server and for the client to go to sleep. Moving
            // the clock before the sleep begins would not count towards it, and the next step
            // would come up short. serverSeesAttempts is false for calls that go elsewhere, where
            // only the timer can be watched.
            EXPECT_TRUE(processEventsUntil([&] {
                return probe.done() ||
                       ((!serverSeesAttempts || server.requests().size() >= base + i + 1) && clock.pendingTimers() > 0);
            }));
            if (probe.done()) break;
            const size_t before = server.requests().size();
            // Checks the wait from both sides: for 0.7 s the clock stops at 0.65, where no request
            // may have come, and then goes on to 0.71, past the due time.
            clock.advance(Seconds(wait - 0.05));
            QCoreApplication::processEvents();
            EXPECT_EQ(server.requests().size(), before) << "retried before " << wait << " s";
            clock.advance(Seconds(0.06));
        }
        // A client that slept once more than expected would not finish here, since nothing moves
        // the clock any further.
        EXPECT_TRUE(probe.waitDone());
        EXPECT_EQ(clock.pendingTimers(), 0);
        return probe.error();
    }

    // The pointer must not be null, so callers assert the error first. An exception of another
    // type passes through and fails the test.
    static ZorvikNotesError notesError(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const ZorvikNotesError& e) {
            return e;
        }
    }

    AccountEnvironment env;
    LoopbackHttpServer server;
    ManualClock clock;
};

// A coroutine of its own, so the arguments and the optionals below stay alive in its frame until
// the push has ended. The meeting takes the title as given, and the fixed values are the token,
// the external id and the private flag.
QCoro::Task<ZorvikPushedNote> push(QString title, QString content, QList<ZorvikNoteAttachment> files = {},
                                   std::optional<QString> project = std::nullopt, bool chat = false,
                                   bool update = false) {
    std::optional<ZorvikMeetingContext> meeting = ZorvikMeetingContext{"ext-1", std::nullopt, title, std::nullopt};
    std::optional<ZorvikNoteMove> move;
    const ZorvikPushedNote note =
        co_await ZorvikNotesClient::pushNote("tok", title, content, files, project, move, meeting, true, chat, update);
    co_return note;
}

}  // namespace

TEST_F(NotesClientTest, ProjectListRequestAndReplies) {
    // A reply with only the success flag is complete: the list is empty and there is no default.
    server.enqueue("POST", "/menubarProjects", HttpReply::json(QJsonObject{{"success", true}}));
    auto empty = runTask(ZorvikNotesClient::listProjects("secret-token"));
    EXPECT_TRUE(empty.projects.isEmpty());
    EXPECT_FALSE(empty.defaultProjectId);
    const HttpRequest& request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // The token travels in the body, not in a header.
    EXPECT_TRUE(request.header("authorization").isEmpty());
    EXPECT_EQ(request.json(), (QJsonObject{{"token", "secret-token"}}));

    server.enqueue(
        "POST", "/menubarProjects",
        HttpReply::json(QJsonObject{
            {"success", true},
            {"defaultProjectId", "p2"},
            {"projects",
             QJsonArray{QJsonObject{{"id", "p1"}, {"name", "A"}},
                        QJsonObject{{"id", "p2"}, {"name", "B"}, {"description", "d"}, {"isDefault", true}}}}}));
    auto list = runTask(ZorvikNotesClient::listProjects("t"));
    EXPECT_EQ(list.defaultProjectId, "p2");
    EXPECT_EQ(list.projects, (QList<ZorvikProject>{{"p1", "A", "", false}, {"p2", "B", "d", true}}));

    server.enqueue("POST", "/menubarProjects",
                   HttpReply::json(QJsonObject{{"success", false}, {"error", "No workspace for this account."}}));
    try {
        runTask(ZorvikNotesClient::listProjects("t"));
        FAIL();
    } catch (const ZorvikNotesError& e) {
        // Status 200 does not make it a success: the flag decides, and the server's sentence
        // becomes the message.
        EXPECT_EQ(e, ZorvikNotesError::unexpected(200, QString("No workspace for this account.")));
        EXPECT_STREQ(e.what(), "No workspace for this account.");
    }
    // A project without a name makes the whole call fail; it is not dropped from the list.
    server.enqueue("POST", "/menubarProjects",
                   HttpReply::json(QJsonObject{{"success", true}, {"projects", QJsonArray{QJsonObject{{"id", "p"}}}}}));
    EXPECT_THROW(runTask(ZorvikNotesClient::listProjects("t")), ZorvikNotesError);
}

TEST_F(NotesClientTest, StatusMappingAndRetries) {
    struct Case {
        std::vector<HttpReply> replies;
        // Seconds the client should sleep before the second and third attempt. Without a usable
        // Retry-After these are 0.7 and 1.4. A header of 5 gives 5, and 120 is cut to 30. A value
        // of 0 or an HTTP date is not usable, so the row with both goes back to 0.7 and 1.4.
        std::vector<double> waits;
        // The server's own text is used for 400 and 404. The 401 sentence is fixed, whatever the
        // body says, and a body that is not JSON falls back to a general sentence.
        std::optional<QString> error;  // the sentence, or success
        size_t attempts;
    };
    auto status = [](int code, QByteArray body = {}, QList<QPair<QByteArray, QByteArray>> headers = {}) {
        HttpReply r = HttpReply::text(body, code, "application/json");
        r.headers = headers;
        return r;
    };
    const HttpReply ok = HttpReply::json(QJsonObject{{"success", true}});
    // The statuses 409, 429, 502 and 503 are tried again, while 400, 401, 403, 404 and 422 end the
    // call at once. So does a 200 whose body cannot be used: a page of HTML, matched without
    // regard to case, counts as a misconfigured service, and an empty, cut or flagless body as
    // unreadable.
    const std::vector<Case> cases = {
        {{ok}, {}, std::nullopt, 1},
        {{status(503), status(503), ok}, {0.7, 1.4}, std::nullopt, 3},
        {{status(503), status(502), status(503)},
         {0.7, 1.4},
         QString("Zorvik is temporarily unavailable. Try again in a moment."),
         3},
        {{status(409), status(409), status(409)},
         {0.7, 1.4},
         QString("This meeting is already being saved to Zorvik."),
         3},
        {{status(429, {}, {{"Retry-After", "5"}}), status(429, {}, {{"retry-after", "120"}}), ok},
         {5, 30},
         std::nullopt,
         3},
        {{status(429, {}, {{"Retry-After", "0"}}), status(429, {}, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}),
          status(429)},
         {0.7, 1.4},
         QString("Zorvik is rate limiting requests. Try again in a moment."),
         3},
        {{status(401, R"({"error":"expired"})")},
         {},
         QString("Your Zorvik session has expired — sign in again to save notes there."),
         1},
        {{status(403)}, {}, QString("That project is no longer available. Pick another one."), 1},
        {{status(400, R"({"error":"Title too long."})")}, {}, QString("Title too long."), 1},
        {{status(400)}, {}, QString("Invalid request"), 1},
        {{status(404, R"({"error":"No such endpoint."})")}, {}, QString("No such endpoint."), 1},
        {{status(422, "not json")}, {}, QString("Saving to Zorvik failed."), 1},
        {{HttpReply::text("<html></html>", 200, "TEXT/HTML; charset=utf-8")},
         {},
         QString("The Zorvik notes service is not configured correctly. Update Tavi or try again later."),
         1},
        {{HttpReply::text("", 200)}, {}, QString("Zorvik returned an unreadable response."), 1},
        {{HttpReply::text("{\"success\": tru", 200)}, {}, QString("Zorvik returned an unreadable response."), 1},
        {{HttpReply::json(QJsonObject{{"ok", true}})}, {}, QString("Zorvik returned an unreadable response."), 1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        server.clearRequests();
        for (const auto& r : cases[i].replies) server.enqueue("POST", "/menubarProjects", r);
        auto error = drive(ZorvikNotesClient::listProjects("t"), cases[i].waits);
        if (cases[i].error) {
            ASSERT_TRUE(error);
            EXPECT_EQ(notesError(error).description(), *cases[i].error);
        } else {
            EXPECT_FALSE(error);
        }
        EXPECT_EQ(server.requests().size(), cases[i].attempts);
    }
    const auto limited = ZorvikNotesClient::mapError(429, {}, QByteArray("5"));
    EXPECT_EQ(limited->retryAfter(), 5.0);
    EXPECT_EQ(ZorvikNotesClient::mapError(503, R"({"error":"down"})", {}),
              ZorvikNotesError::server(503, QString("down")));
}

TEST_F(NotesClientTest, TransportFailuresAreRetriedThenReported) {
    // A server that never answers: the idle time-out ends each attempt. It also
    // covers connecting: under load a TLS handshake can take a few hundred ms.
    ZorvikNotesClient::setRequestTimeoutForTesting(1000);
    HttpReply silent;
    silent.neverAnswer = true;
    // One for each attempt. The time-out is real, so the three attempts take about three seconds,
    // while the sleeps between them cost none.
    for (int i = 0; i < 3; ++i) server.enqueue("POST", "/menubarProjects", silent);
    auto error = drive(ZorvikNotesClient::listProjects("t"), {0.7, 1.4});
    ASSERT_TRUE(error);
    EXPECT_EQ(notesError(error).kind(), ZorvikNotesError::Kind::Transport);
    EXPECT_EQ(notesError(error).description(), "Could not reach Zorvik. Check your connection and try again.");
    EXPECT_EQ(server.requests().size(), 3u);

    server.clearRequests();
    for (int i = 0; i < 2; ++i) server.enqueue("POST", "/menubarProjects", silent);
    server.enqueue("POST", "/menubarProjects", HttpReply::json(QJsonObject{{"success", true}}));
    EXPECT_FALSE(drive(ZorvikNotesClient::listProjects("t"), {0.7, 1.4}));
    EXPECT_EQ(server.requests().size(), 3u);

    // Nothing listens any more: connection refused, with the platform's code.
    ZorvikNotesClient::setRequestTimeoutForTesting(0);
    env.deployment().functionsHost = "127.0.0.1:1";
    env.apply();
    error = drive(ZorvikNotesClient::listProjects("t"), {0.7, 1.4}, false);
    ASSERT_TRUE(error);
    EXPECT_EQ(notesError(error), ZorvikNotesError::transport(QNetworkReply::ConnectionRefusedError));
}

TEST_F(NotesClientTest, ConnectionLostBeforeTheWholeBodyIsRetried) {
    // A plain loopback server that sends the status line and half a body, then
    // hangs up, for the first two requests; the third gets the whole reply.
    QTcpServer raw;
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&raw, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = raw.nextPendingConnection()) {
            // The first two connections are cut and the third is served in full, which matches the
            // three attempts the client makes.
            const bool cut = ++connections <= 2;
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, cut] {
                buffer->append(socket->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                const QRegularExpression length("content-length:\\s*(\\d+)", QRegularExpression::CaseInsensitiveOption);
                const auto match = length.match(QString::fromLatin1(buffer->left(end)));
                // The 4 is the blank line that ends the header. Answering before the whole request
                // is in would close the connection while the client still sends, which is another
                // failure than the one meant.
                if (match.hasMatch() && buffer->size() < end + 4 + match.captured(1).toLongLong()) return;
                const QByteArray body = R"({"success":true,"projects":[]})";
                // The stated length is that of the whole body, 30 bytes, even when only 8 are
                // sent. That gap is what tells the client that the reply was cut short.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + (cut ? body.left(8) : body));
                socket->flush();
                if (cut) socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/p").arg(raw.serverPort()));
    EXPECT_FALSE(drive(ZorvikNotesClient::sendJson(url, OrderedJson::object({{"token", "t"}})), {0.7, 1.4}, false));
    EXPECT_EQ(connections, 3);
}

TEST_F(NotesClientTest, TokenNeverGoesOverPlainHttpToAnotherHost) {
    LoopbackHttpServer plain(LoopbackHttpServer::Mode::Plain);
    plain.route("POST", "/p", [](const HttpRequest&) { return HttpReply::json(QJsonObject{{"success", true}}); });
    // Plain http to a loopback address is allowed (local servers).
    EXPECT_NO_THROW(runTask(ZorvikNotesClient::sendJson(plain.url("/p"), OrderedJson::object({{"token", "t"}}))));
    try {
        // Refused with the same kind as a lost connection, and without a retry: under runTask a
        // sleep would not end.
        runTask(ZorvikNotesClient::sendJson(QUrl("http://notes.zorvik.example/p"), OrderedJson::object({{"token", "t"}})));
        FAIL();
    } catch (const ZorvikNotesError& e) {
        EXPECT_EQ(e.kind(), ZorvikNotesError::Kind::Transport);
    }
}

TEST_F(NotesClientTest, PushBodyAndResult) {
    server.enqueue("POST", "/menubarPushNote",
                   HttpReply::json(QJsonObject{{"success", true},
                                               {"noteId", "n1"},
                                               {"projectId", "p1"},
                                               {"url", "https://app.zorvik.example/n/n1"},
                                               {"resolution", QJsonObject{{"source", "ai"}}}}));
    QList<ZorvikNoteAttachment> files;
    // Two more than a push will send; 0.png to 11.png go out, in order.
    for (int i = 0; i < 14; ++i)
        files.append({QString("%1.png").arg(i), QString("%1.png").arg(i), "image/png", "AAAA"});
    const auto note = runTask(push(" Weekly sync ", "# Notes\n", files));
    EXPECT_EQ(note, (ZorvikPushedNote{false, "n1", "p1", "", QUrl("https://app.zorvik.example/n/n1"),
                                      ZorvikNoteResolution{QString("ai"), std::nullopt}, false}));
    const QJsonObject body = server.requests().at(0).json();
    EXPECT_EQ(body.value("token").toString(), "tok");
    // Blanks around the title are trimmed for the note, while the meeting's title below keeps
    // them. The content keeps its final newline.
    EXPECT_EQ(body.value("title").toString(), "Weekly sync");
    EXPECT_EQ(body.value("content").toString(), "# Notes\n");
    EXPECT_EQ(body.value("attachments").toArray().size(), 12);
    EXPECT_EQ(body.value("attachments").toArray().at(11).toObject(),
              (QJsonObject{
                  {"reference", "11.png"}, {"fileName", "11.png"}, {"mimeType", "image/png"}, {"dataBase64", "AAAA"}}));
    EXPECT_EQ(body.value("isPrivate"), QJsonValue(true));
    EXPECT_EQ(body.value("meeting").toObject(), (QJsonObject{{"externalId", "ext-1"}, {"title", " Weekly sync "}}));
    // Options that are not set, or are false in the case of chat and update, are left out of the
    // body rather than sent as null or false.
    for (const char* absent : {"projectId", "projectName", "move", "enableAssistantChat", "updateIfExists"})
        EXPECT_FALSE(body.contains(absent)) << absent;

    server.enqueue("POST", "/menubarPushNote",
                   HttpReply::json(QJsonObject{{"success", true},
                                               {"noteId", "n"},
                                               {"projectId", "p"},
                                               {"url", "javascript:alert(1)"},
                                               {"updated", true},
                                               {"deduplicated", true},
                                               {"projectName", "Ops"}}));
    // One character over the limit: the content is cut to 300,000 and the push still succeeds.
    const QString longContent = QString(300'001, 'c');
    const auto second = runTask(push("T", longContent, {}, QString("p"), true, true));
    // The javascript address is dropped as if absent, and the rest of the reply still counts.
    EXPECT_FALSE(second.url);
    EXPECT_TRUE(second.updated && second.deduplicated);
    EXPECT_EQ(second.projectName, "Ops");
    const QJsonObject body2 = server.requests().at(1).json();
    EXPECT_EQ(body2.value("content").toString().size(), 300'000);
    EXPECT_EQ(body2.value("projectId").toString(), "p");
    EXPECT_EQ(body2.value("enableAssistantChat"), QJsonValue(true));
    EXPECT_EQ(body2.value("updateIfExists"), QJsonValue(true));
}

TEST_F(NotesClientTest, PushValidationAndIncompleteReplies) {
    // The title is cut to its greatest length before it is trimmed. The first 300 characters here
    // are blanks, so nothing is left, although text follows.
    const QString blanksThenText = QString(300, ' ') + "late title";
    for (const QString& title : {QString(" \n\t "), blanksThenText}) {
        try {
            runTask(push(title, ""));
            FAIL();
        } catch (const ZorvikNotesError& e) {
            EXPECT_STREQ(e.what(), "title is required");
        }
    }
    try {
        runTask(push("Title", ""));
        FAIL();
    } catch (const ZorvikNotesError& e) {
        EXPECT_STREQ(e.what(), "content is required");
    }
    // Both checks come before any request is sent.
    EXPECT_TRUE(server.requests().empty());

    server.enqueue("POST", "/menubarPushNote", HttpReply::json(QJsonObject{{"success", true}, {"noteId", "n"}}));
    try {
        runTask(push("T", "C"));
        FAIL();
    } catch (const ZorvikNotesError& e) {
        EXPECT_EQ(e, ZorvikNotesError::unexpected(200, std::nullopt));
        EXPECT_STREQ(e.what(), "Saving to Zorvik failed.");
    }
}

TEST_F(NotesClientTest, CancelledWhileWaitingToRetry) {
    server.enqueue("POST", "/menubarProjects", HttpReply::text("", 503));
    std::stop_source stop;
    TaskProbe<ZorvikProjectList> probe(ZorvikNotesClient::listProjects("t", stop.get_token()));
    ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 1 && clock.pendingTimers() > 0; }));
    stop.request_stop();
    ASSERT_TRUE(probe.waitDone());
    EXPECT_THROW(std::rethrow_exception(probe.error()), CancelledError);
    // Far beyond the 0.7 s wait, so a timer that outlived the stop would fire and send a second
    // request.
    clock.advance(Seconds(5));
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(NotesClientTest, HungUpConnectionCountsAsOneLoadPerAttempt) {
    // The server reads each request and closes the connection without an answer.
    server.route("POST", "/menubarPushNote", [](const HttpRequest&) {
        HttpReply r;
        r.hangUp = true;
        return r;
    });
    auto error = drive(push("T", "C"), {0.7, 1.4});
    ASSERT_TRUE(error);
    EXPECT_EQ(notesError(error).kind(), ZorvikNotesError::Kind::Transport);
    // The condition never holds, so this lets events run for 200 ms. A repeat sent by the network
    // layer on its own, beside the three attempts, would arrive in that time and raise the count.
    processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(server.requestsTo("/menubarPushNote").size(), 3u);
}

TEST_F(NotesClientTest, BodiesKeepTheirFieldOrder) {
    server.route("POST", "/menubarPushNote", [](const HttpRequest&) {
        return HttpReply::json(QJsonObject{{"success", true}, {"noteId", "n"}, {"projectId", "p"}});
    });
    const ZorvikMeetingContext meeting{"ext", QString("series"), QString("Title"), QStringList{"z@x", "a@x"}};
    runTask(ZorvikNotesClient::pushNote("tok", "Title", "Body", {{"r.png", "r.png", "image/png", "AAAA"}},
                                        QString("p"), ZorvikNoteMove{"n0", "p0"}, meeting, false, true, true));
    // Compares the raw bytes, as a QJsonObject sorts its keys and would hide the order. isPrivate
    // is written even when false, unlike the chat and update flags.
    EXPECT_EQ(server.requests().at(0).body,
              R"({"token":"tok","title":"Title","content":"Body","attachments":[{"reference":"r.png",)"
              R"("fileName":"r.png","mimeType":"image/png","dataBase64":"AAAA"}],"projectId":"p",)"
              R"("move":{"noteId":"n0","sourceProjectId":"p0"},"meeting":{"externalId":"ext",)"
              R"("recurringKey":"series","title":"Title","attendeeEmails":["z@x","a@x"]},"isPrivate":false,)"
              R"("enableAssistantChat":true,"updateIfExists":true})");
}

TEST_F(NotesClientTest, OversizedReplyIsUnreadableAndNotRetried) {
    server.route("POST", "/menubarProjects", [](const HttpRequest&) {
        // Leading blanks are valid in JSON, so the size alone makes this reply unreadable: 5 MiB
        // and the 16 bytes of the object.
        return HttpReply::text(QByteArray(5 * 1024 * 1024, ' ') + R"({"success":true})", 200, "application/json");
    });
    auto error = drive(ZorvikNotesClient::listProjects("t"), {});
    ASSERT_TRUE(error);
    EXPECT_EQ(notesError(error), ZorvikNotesError::invalidResponse());
    EXPECT_EQ(server.requests().size(), 1u);
}
