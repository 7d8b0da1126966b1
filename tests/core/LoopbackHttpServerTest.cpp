// The test support's HTTPS server, exercised the way the service clients will use it.
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

using namespace tz::test;

namespace {
// The status and the body of a reply, once it finished.
QCoro::Task<std::pair<int, QByteArray>> answerOf(QNetworkReply* sent) {
    std::unique_ptr<QNetworkReply> reply(co_await sent);
    co_return std::make_pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll());
}

QCoro::Task<std::pair<int, QByteArray>> post(QNetworkAccessManager& nam, QUrl url, QByteArray body) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return answerOf(nam.post(request, body));
}
}  // namespace

TEST(LoopbackHttpServer, ServesQueuedRepliesThenRoutesOverTls) {
    LoopbackHttpServer server;
    server.route("POST", "/api/menubar/session", [](const HttpRequest& r) {
        return HttpReply::json({{"echo", r.json().value("token")}});
    });
    server.enqueue("POST", "/api/menubar/session", HttpReply::json({{"error", "busy"}}, 503));
    QNetworkAccessManager nam;
    auto [status1, body1] = runTask(post(nam, server.url("/api/menubar/session"), R"({"token":"t1"})"));
    EXPECT_EQ(status1, 503);
    auto [status2, body2] = runTask(post(nam, server.url("/api/menubar/session"), R"({"token":"t2"})"));
    EXPECT_EQ(status2, 200);
    EXPECT_EQ(QJsonDocument::fromJson(body2).object().value("echo").toString(), "t2");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].header("Content-Type"), "application/json");
    auto [status3, body3] = runTask(post(nam, server.url("/nowhere"), "{}"));
    EXPECT_EQ(status3, 404);
}

TEST(LoopbackHttpServer, HangUpEndsTheRequestWithAnError) {
    LoopbackHttpServer server(LoopbackHttpServer::Mode::Plain);
    HttpReply drop;
    drop.hangUp = true;
    // A route, not a queued reply: Qt resends a request once when the connection
    // closes before any byte of the answer arrived.
    server.route("POST", "/x", [drop](const HttpRequest&) { return drop; });
    QNetworkAccessManager nam;
    auto [status, body] = runTask(post(nam, server.url("/x"), "{}"));
    EXPECT_EQ(status, 0);
    EXPECT_GE(server.requests().size(), 1u);
}
