/*
 * Runs the HTTP client against local servers to fix what counts as a reply and what as an error.
 * Any status that arrives is a response, while a broken connection, an oversized reply or a
 * refused address throws http::Error, and a stop request throws CancelledError. Most tests script
 * a LoopbackHttpServer and then inspect the requests it recorded; the size test also uses a server
 * that streams a body too large to hold. The last two tests cover the filter for addresses found
 * in replies and the JSON writer that keeps key order.
 */
#include "core/Cancellation.h"
#include "core/HttpRequest.h"
#include "core/MemoryFootprint.h"
#include "core/OrderedJson.h"

#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

using namespace tz;
using namespace tz::test;

namespace {

// Returns the error so that a test can look at its kind. When nothing is thrown the failure is
// recorded first, so the stand-by Transport error cannot make a test pass; exceptions of other
// types go through to the test.
http::Error httpError(const std::function<void()>& run) {
    try {
        run();
    } catch (const http::Error& e) {
        return e;
    }
    ADD_FAILURE() << "no http::Error";
    return http::Error(http::Error::Kind::Transport, 0);
}

// A plain HTTP server that answers every request with a 100 MB body, written
// in blocks as the client takes them (never held whole in memory).
class HugeReplyServer {
public:
    static constexpr qint64 kSize = 100LL * 1024 * 1024;

    // With the length announced, a client can refuse from the header alone; without it, the size
    // shows only as the body arrives. The two settings exercise both ways.
    explicit HugeReplyServer(bool announceLength) {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this, announceLength] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto request = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, announceLength] {
                    request->append(socket->readAll());
                    // The request can arrive in pieces; nothing is answered before the blank line
                    // that ends its header.
                    if (!request->contains("\r\n\r\n") || request->isEmpty()) return;
                    request->clear();
                    request->append("answered");  // never parsed again
                    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
                    // Without a length, closing the connection is what marks the end of the body.
                    head += announceLength ? "Content-Length: " + QByteArray::number(kSize) + "\r\n"
                                           : QByteArray("Connection: close\r\n");
                    socket->write(head + "\r\n");
                    // Each bytesWritten signal asks for the next block, so the reply advances at
                    // the client's pace without a blocking loop.
                    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { feed(socket); });
                    feed(socket);
                });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/huge").arg(server_.serverPort())); }
    // Counts what was handed to the socket, including bytes still in system buffers, so it can
    // exceed what the client has read.
    qint64 sent() const { return sent_; }

private:
    // Adds one block of 64 KB only when the socket holds nothing more to write, which keeps memory
    // flat over the 1600 blocks of the reply. The test measures its own process, and this server
    // lives in it, so a body built in one piece would spoil the measurement.
    void feed(QTcpSocket* socket) {
        static const QByteArray block(64 * 1024, ' ');
        if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > 0) return;
        if (sent_ >= kSize) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(block);
        sent_ += block.size();
    }

    QTcpServer server_;
    qint64 sent_ = 0;
};

}  // namespace

// A request whose connection ends without a reply may already have taken effect, so a silent
// second try could perform a POST twice. The cases cover both transports, a request without a body
// and a body of 256 KB, which must arrive whole.
TEST(HttpRequest, HungUpConnectionIsNotSentAgain) {
    // A server that reads each request and closes the connection without a word.
    struct Case {
        LoopbackHttpServer::Mode mode;
        QByteArray method;
        QByteArray body;
    };
    const std::vector<Case> cases = {
        {LoopbackHttpServer::Mode::Tls, "POST", R"({"token":"t"})"},
        {LoopbackHttpServer::Mode::Tls, "GET", {}},
        {LoopbackHttpServer::Mode::Plain, "POST", QByteArray(256 * 1024, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method.toStdString() + (c.mode == LoopbackHttpServer::Mode::Tls ? " https" : " http"));
        LoopbackHttpServer server(c.mode);
        server.route("*", "/hang", [](const HttpRequest&) {
            HttpReply r;
            r.hangUp = true;
            return r;
        });
        http::Request request{server.url("/hang"), c.method, "application/json", c.body};
        const auto error = httpError([&] { runTask(http::send(request)); });
        EXPECT_EQ(error.kind(), http::Error::Kind::Transport);
        // Give a resend every chance to show up before counting.
        processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
        // Stops the test on a wrong count, since the next line reads the first entry.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0].body, c.body);
    }
}

// The /doc route sends the Authorization header back as its body, which proves that it was sent.
// The MIME type comes back in lower case without its charset, and header names are found whatever
// their case; an absent one gives an empty value.
TEST(HttpRequest, RepliesComeBackWhateverTheirStatus) {
    LoopbackHttpServer server;
    server.route("GET", "/doc", [](const HttpRequest& r) {
        HttpReply reply = HttpReply::text(r.header("authorization"), 200, "Application/JSON; charset=utf-8");
        reply.headers = {{"Retry-After", "5"}};
        return reply;
    });
    server.route("POST", "/missing", [](const HttpRequest&) { return HttpReply::text(R"({"error":"no"})", 404); });
    // A 307 asks for the same method and body at the new address, so following it would pass the
    // body on. It would also show up as a fourth request beside the three made here.
    server.route("POST", "/moved", [&](const HttpRequest&) {
        HttpReply reply = HttpReply::text({}, 307);
        reply.headers = {{"Location", server.url("/doc").toString().toUtf8()}};
        return reply;
    });

    http::Request get{server.url("/doc"), "GET"};
    get.headers = {{"Authorization", "Bearer id-token"}};
    const http::Response doc = runTask(http::send(get));
    EXPECT_EQ(doc.status, 200);
    EXPECT_EQ(doc.body, "Bearer id-token");
    EXPECT_EQ(doc.mimeType, "application/json");
    EXPECT_EQ(doc.header("retry-after"), "5");
    EXPECT_FALSE(doc.header("x-absent"));

    const http::Response missing = runTask(http::send({server.url("/missing"), "POST", "application/json", "{}"}));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"no"})");
    EXPECT_EQ(server.requestsTo("/missing").at(0).header("content-type"), "application/json");

    // A redirect is an answer of its own: the body never follows it elsewhere.
    const http::Response moved = runTask(http::send({server.url("/moved"), "POST", "application/json", "{}"}));
    EXPECT_EQ(moved.status, 307);
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpRequest, ReplyLimitIsExactAndLargeRepliesAreNeverHeld) {
    LoopbackHttpServer server;
    // The request body is the wanted reply size, so one route serves both sides of the limit: 1000
    // bytes pass and 1001 are refused.
    server.route("POST", "/sized", [](const HttpRequest& r) {
        return HttpReply::text(QByteArray(r.body.toInt(), 'a'), 200, "application/json");
    });
    http::Request request{server.url("/sized"), "POST", "text/plain", "1000"};
    request.maxReplyBytes = 1000;
    EXPECT_EQ(runTask(http::send(request)).body.size(), 1000);
    request.body = "1001";
    EXPECT_EQ(httpError([&] { runTask(http::send(request)); }).kind(), http::Error::Kind::ReplyTooLarge);

    // 100 MB, announced or not: refused after at most the limit, and the
    // process's memory does not grow by the reply's size.
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with Content-Length" : "until the connection closes");
        HugeReplyServer huge(announced);
        const std::uint64_t before = MemoryFootprint::currentBytes();
        // No limit is set on this request, so the client's default is what has to stop the load.
        const auto error = httpError([&] { runTask(http::send({huge.url(), "GET"})); });
        EXPECT_EQ(error.kind(), http::Error::Kind::ReplyTooLarge);
        const std::uint64_t after = MemoryFootprint::currentBytes();
        EXPECT_LT(huge.sent(), 32LL * 1024 * 1024) << "the client kept reading";
        // The difference is unsigned and would wrap if memory had shrunk; a figure of 0 before the
        // load gives nothing to compare with.
        if (before > 0 && after > before) {
            EXPECT_LT(after - before, 40ULL * 1024 * 1024);
        }
    }
}

// Plain http is refused for a named host, though the loopback servers of the other tests are
// reached with it. Another scheme is refused even on loopback, as is https without a host.
TEST(HttpRequest, RefusedAddressesAndCancellation) {
    for (const char* url : {"http://notes.zorvik.example/p", "ftp://127.0.0.1/p", "https:///nohost", "not a url"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(httpError([&] { runTask(http::send({QUrl(url)})); }).kind(), http::Error::Kind::InsecureAddress);
    }

    LoopbackHttpServer server;
    HttpReply silent;
    silent.neverAnswer = true;
    // Two silent replies are queued: the first for the load that is cancelled, the second for the
    // one that times out.
    server.enqueue("POST", "/silent", silent);
    server.enqueue("POST", "/silent", silent);
    std::stop_source stop;
    TaskProbe<http::Response> probe(http::send({server.url("/silent")}, stop.get_token()));
    // Waits until the request has reached the server, so that the stop hits a load under way and
    // not one that has yet to start.
    ASSERT_TRUE(processEventsUntil([&] { return server.requests().size() == 1; }));
    stop.request_stop();
    ASSERT_TRUE(probe.waitDone());
    EXPECT_THROW(std::rethrow_exception(probe.error()), CancelledError);

    // The idle time-out ends a load that stays silent.
    http::Request slow{server.url("/silent")};
    slow.idleTimeout = std::chrono::milliseconds(200);
    const auto error = httpError([&] { runTask(http::send(slow)); });
    EXPECT_EQ(error.kind(), http::Error::Kind::Transport);
    // A time-out stays an http::Error of kind Transport, with the cancelled code inside, so
    // callers can tell it from a stop they asked for, which throws CancelledError.
    EXPECT_EQ(error.networkError(), QNetworkReply::OperationCanceledError);
}

// Accepts https for any host and plain http only for the local machine, whatever the case of the
// scheme. Relative, empty and malformed addresses give no value.
TEST(HttpRequest, UrlsFromRepliesNeedASafeScheme) {
    const std::vector<std::pair<QString, bool>> cases = {
        {"https://app.zorvik.example/n/1", true}, {"HTTPS://app.zorvik.example/n", true},
        {"http://127.0.0.1:8080/n", true},        {"http://localhost/n", true},
        {"http://app.zorvik.example/n", false},   {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},            {"mailto:a@b.example", false},
        {"/relative/path", false},                {"https://bad url", false},
        {"", false},
    };
    for (const auto& [text, accepted] : cases) EXPECT_EQ(http::urlFromReply(text).has_value(), accepted) << text.toStdString();
}

// Quotes, backslashes and control characters are escaped, while é stays as plain UTF-8. The exact
// text is compared because the order of keys is part of the result.
TEST(OrderedJson, KeepsInsertionOrderAndEscapes) {
    OrderedJson body = OrderedJson::object({{"token", "t\"\\\n\x01é"}, {"title", "T"}});
    body.insert("attachments", OrderedJson::array({OrderedJson::object({{"z", 1}, {"a", 2}})}));
    body.insert("meeting", OrderedJson::object({{"externalId", "e"}, {"attendeeEmails", QStringList{"b", "a"}}}));
    body.insert("isPrivate", false);
    body.insert("ratio", 0.5);
    body.insert("none", nullptr);
    body.insert("title", "T2");  // a key inserted again keeps its place
    const QByteArray text = body.toJson();
    EXPECT_EQ(text, QByteArray(R"({"token":"t\"\\\n\u0001)") + "é" +
                        R"(","title":"T2","attachments":[{"z":1,"a":2}],"meeting":{"externalId":"e",)"
                        R"("attendeeEmails":["b","a"]},"isPrivate":false,"ratio":0.5,"none":null})");
    QJsonParseError parseError;
    const QJsonDocument parsed = QJsonDocument::fromJson(text, &parseError);
    ASSERT_EQ(parseError.error, QJsonParseError::NoError);
    // QJsonObject ignores the order of keys, so this checks the values alone and that toJson and
    // toJsonValue agree.
    EXPECT_EQ(parsed.object(), body.toJsonValue().toObject());
}
