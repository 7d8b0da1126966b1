/*
 * Fetches one page of the assistant conversation with a single POST and turns the reply into a
 * snapshot or an AssistantMessageError. fetch() builds the JSON body, sends it through
 * ZorvikRequest with mapError() as the rule for error statuses, then parses what comes back. The
 * timing object is shared by the whole process.
 */
#include "assistant/AssistantConversationClient.h"

#include "account/AccountModel.h"
#include "account/ZorvikEndpoint.h"
#include "account/ZorvikRequest.h"
#include "core/Clock.h"
#include "core/HttpRequest.h"

#include <QJsonDocument>

#include <algorithm>

namespace tz::AssistantConversationClient {

namespace {

ZorvikRequest::Timing g_timing{std::chrono::seconds(30)};

}  // namespace

// Absent optionals are left out of the object rather than sent as null.
QJsonObject RequestBody::toJson() const {
    QJsonObject o{{"token", token}, {"limit", limit}, {"markRead", markRead}};
    if (chatId) o.insert("chatId", *chatId);
    if (target) o.insert("target", target->toJson());
    if (before) o.insert("before", *before);
    return o;
}

QUrl defaultConversationURL() {
    return ZorvikEndpoint::functionUrl(QStringLiteral("menubarAssistantThread"));
}

QUrl conversationURL() {
    return ZorvikEndpoint::resolve(QStringLiteral("zorvikAppAssistantThreadURL"),
                                   QStringLiteral("/api/menubar/assistant-thread"), defaultConversationURL());
}

std::optional<AssistantMessageError> mapError(int status, const QByteArray& body,
                                              const std::optional<QByteArray>& retryAfter) {
    return AssistantMessageError::fromStatus(status, ZorvikRequest::errorText(body), retryAfter,
                                             QStringLiteral("Invalid conversation request"));
}

// The parameters come by value because the coroutine outlives the call: its frame must own them
// across the co_await.
QCoro::Task<AssistantConversationSnapshot> fetch(QString token, std::optional<QString> chatId,
                                                 std::optional<AssistantConversationTarget> target,
                                                 std::optional<double> before, int limit, bool markRead,
                                                 std::stop_token stop) {
    // A limit out of range is pulled to the nearest bound instead of being refused.
    const RequestBody body{token, chatId, target, before, std::clamp(limit, kMinLimit, kMaxLimit), markRead};
    http::Request request;
    request.url = conversationURL();
    request.contentType = "application/json";
    request.body = QJsonDocument(body.toJson()).toJson(QJsonDocument::Compact);
    request.idleTimeout = g_timing.idleTimeout();
    request.maxReplyBytes = kMaxReplyBytes;
    // Sent once: a failed request waits for the store's next poll.
    const http::Response response = co_await ZorvikRequest::post<AssistantMessageError>(
        std::move(request), g_timing.clock(), ZorvikRequest::replyRules<AssistantMessageError>(&mapError), stop);
    auto snapshot = AssistantConversationSnapshot::fromJson(response.body);
    // Two separate failures: a body that does not parse as a snapshot, and one that parses but
    // reports no success, which keeps the HTTP status in its error.
    if (!snapshot) throw AssistantMessageError::invalidResponse();
    if (!snapshot->success) throw AssistantMessageError::unexpected(response.status, std::nullopt);
    co_return std::move(*snapshot);
}

// Applies to later requests, as fetch() reads the timeout each time it builds one.
void setRequestTimeoutForTesting(int milliseconds) {
    g_timing.setIdleTimeoutForTesting(milliseconds);
}

}  // namespace tz::AssistantConversationClient
