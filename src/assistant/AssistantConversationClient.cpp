#include "assistant/AssistantConversationClient.h"

#include "account/AccountModel.h"
#include "account/ZorvikEndpoint.h"
#include "core/HttpRequest.h"

#include <QJsonDocument>
#include <QNetworkReply>

#include <algorithm>
#include <cmath>

namespace tz::AssistantConversationClient {

namespace {

int g_timeoutMs = 0;
constexpr int kRequestTimeoutMs = 30'000;

std::optional<QString> serviceText(const QByteArray& body) {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject() && doc.object().value("error").isString()) return doc.object().value("error").toString();
    return std::nullopt;
}

std::optional<double> parseRetryAfter(const std::optional<QByteArray>& header) {
    if (!header) return std::nullopt;
    bool ok = false;
    const double seconds = QString::fromLatin1(header->trimmed()).toDouble(&ok);
    if (!ok || !std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

}  // namespace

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
    if (status >= 200 && status <= 299) return std::nullopt;
    switch (status) {
        case 400:
            return AssistantMessageError::validation(
                serviceText(body).value_or(QStringLiteral("Invalid conversation request")));
        case 401:
            return AssistantMessageError::relinkRequired();
        case 429:
            return AssistantMessageError::rateLimited(parseRetryAfter(retryAfter));
        default:
            break;
    }
    if (status >= 500 && status <= 599) return AssistantMessageError::server(status, serviceText(body));
    return AssistantMessageError::unexpected(status, serviceText(body));
}

QCoro::Task<AssistantConversationSnapshot> fetch(QString token, std::optional<QString> chatId,
                                                 std::optional<AssistantConversationTarget> target,
                                                 std::optional<double> before, int limit, bool markRead,
                                                 std::stop_token stop) {
    const QUrl url = conversationURL();
    // The token travels in the body: never in clear to another machine.
    if (!ServiceAddress::isSafeForToken(url)) throw AssistantMessageError::transport(QNetworkReply::ProtocolUnknownError);
    const RequestBody body{token, chatId, target, before, std::clamp(limit, kMinLimit, kMaxLimit), markRead};

    http::Request request;
    request.url = url;
    request.contentType = "application/json";
    request.body = QJsonDocument(body.toJson()).toJson(QJsonDocument::Compact);
    request.idleTimeout = std::chrono::milliseconds(g_timeoutMs > 0 ? g_timeoutMs : kRequestTimeoutMs);
    request.maxReplyBytes = kMaxReplyBytes;

    http::Response response;
    try {
        response = co_await http::send(std::move(request), stop);
    } catch (const http::Error& e) {
        if (e.kind() == http::Error::Kind::ReplyTooLarge) throw AssistantMessageError::invalidResponse();
        throw AssistantMessageError::transport(e.networkError());
    }
    if (auto error = mapError(response.status, response.body, response.header("Retry-After"))) throw *error;
    if (response.mimeType == QLatin1String("text/html")) throw AssistantMessageError::serviceNotConfigured();
    auto snapshot = AssistantConversationSnapshot::fromJson(response.body);
    if (!snapshot) throw AssistantMessageError::invalidResponse();
    if (!snapshot->success) throw AssistantMessageError::unexpected(response.status, std::nullopt);
    co_return std::move(*snapshot);
}

void setRequestTimeoutForTesting(int milliseconds) {
    g_timeoutMs = milliseconds;
}

}  // namespace tz::AssistantConversationClient
