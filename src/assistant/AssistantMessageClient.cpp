/*
 * Sends one comment in two layers. The outer send() trims and checks the input, builds the body
 * and turns the reply into a result; the inner one posts the JSON through ZorvikRequest, which
 * gets mapError and isRetried as its rules for failed replies. Errors leave as
 * AssistantMessageError, except on the follow-up path, where sendFollowUp translates them. The
 * timing object is the only state shared between calls, and the test hooks change it for the whole
 * process.
 */
#include "assistant/AssistantMessageClient.h"

#include "account/AccountModel.h"
#include "account/ZorvikEndpoint.h"
#include "account/ZorvikRequest.h"
#include "core/Cancellation.h"
#include "core/HttpRequest.h"
#include "core/HttpRetry.h"
#include "core/TextLimit.h"

#include <QJsonDocument>
#include <QNetworkReply>

#include <algorithm>
#include <cmath>
#include <memory>


namespace tz::AssistantMessageClient {

namespace {

// The idle time-out is read when a request is built, so a test must set it before calling send().
ZorvikRequest::Timing g_timing{std::chrono::seconds(60)};

// A kind not named here, such as Validation or NoAssistant, ends the send at the first failure.
// MessageInProgress is included although it comes from a 409: each attempt carries the same
// requestId, and the reply has a `deduplicated` member to report a repeat.
bool isRetried(AssistantMessageError::Kind kind) {
    using K = AssistantMessageError::Kind;
    return kind == K::RateLimited || kind == K::Server || kind == K::Transport || kind == K::MessageInProgress;
}

// Takes the message by value so that it lives in the coroutine's frame across the co_await. No
// stop token is passed on, so a caller has no way to cancel this send through one.
QCoro::Task<FollowUpReceipt> sendFollowUp(FollowUpMessage message) {
    try {
        const AssistantConversationTarget target{message.projectId, message.objectId, message.objectType};
        const AssistantMessageResult result =
            co_await send(message.token, message.requestId, message.comment, std::nullopt, std::nullopt, target,
                          AssistantMessageClientInfo::current());
        co_return FollowUpReceipt{result.commentId, result.projectName, result.assistantName};
    } catch (const AssistantMessageError& e) {
        // The flag is true for RelinkRequired alone. NotLinked carries the same sentence but
        // passes false, so the flag and not the text tells them apart. Exceptions of other types
        // pass through unchanged.
        throw FollowUpError(e.description(), e.kind() == AssistantMessageError::Kind::RelinkRequired);
    }
}

}  // namespace

QJsonObject SendRequest::toJson() const {
    QJsonObject o{{"token", token}, {"requestId", requestId}, {"comment", comment}};
    if (image) o.insert("image", image->toJson());
    if (attachment) o.insert("attachment", attachment->toJson());
    if (target) o.insert("target", target->toJson());
    if (client) o.insert("client", client->toJson());
    return o;
}

std::optional<MessageEnvelope> MessageEnvelope::fromJson(const QByteArray& body) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    // Must be a JSON boolean: 1 or "true" makes the envelope unreadable, as does a missing key.
    if (!o.value("success").isBool()) return std::nullopt;
    MessageEnvelope e;
    e.success = o.value("success").toBool();
    using json::optionalMember;
    // The link stays plain text at this stage, so an odd address does not make the envelope
    // unreadable; the outer send() decides whether to keep it.
    const bool ok = optionalMember(o, "deduplicated", e.deduplicated) && optionalMember(o, "projectId", e.projectId) &&
                    optionalMember(o, "projectName", e.projectName) &&
                    optionalMember(o, "assistantId", e.assistantId) &&
                    optionalMember(o, "assistantName", e.assistantName) && optionalMember(o, "chatId", e.chatId) &&
                    optionalMember(o, "commentId", e.commentId) &&
                    optionalMember(o, "expectsAssistantReply", e.expectsAssistantReply) &&
                    optionalMember(o, "url", e.url) && optionalMember(o, "error", e.error);
    if (!ok) return std::nullopt;
    return e;
}

QUrl defaultAssistantMessageURL() {
    return ZorvikEndpoint::functionUrl(QStringLiteral("menubarAssistantMessage"));
}

QUrl assistantMessageURL() {
    return ZorvikEndpoint::resolve(QStringLiteral("zorvikAppAssistantMessageURL"),
                                   QStringLiteral("/api/menubar/assistant-message"), defaultAssistantMessageURL());
}

std::optional<AssistantMessageError> mapError(int status, const QByteArray& body,
                                              const std::optional<QByteArray>& retryAfter) {
    const std::optional<QString> text = ZorvikRequest::errorText(body);
    switch (status) {
        case 404:
            // A 404 has two meanings, told apart by the start of the service's text. "Conversation
            // not found" becomes a validation error with that text, while any other text, or none,
            // is reported as a missing assistant. The trailing space matters: "Conversations" does
            // not match.
            if (text && text->startsWith(QLatin1String("Conversation "))) return AssistantMessageError::validation(*text);
            return AssistantMessageError::noAssistant();
        case 409:
            return AssistantMessageError::messageInProgress();
        case 413:
            return AssistantMessageError::imageTooLarge();
        default:
            return AssistantMessageError::fromStatus(status, text, retryAfter);
    }
}

// The posting layer: `url` and `body` are taken by value because a coroutine may outlive its
// caller's arguments. A failed status has become an exception by the time post() returns, so the
// code after it deals with the accepted reply.
QCoro::Task<MessageEnvelope> send(QUrl url, SendRequest body, std::stop_token stop) {
    http::Request request;
    request.url = url;
    request.contentType = "application/json";
    request.body = QJsonDocument(body.toJson()).toJson(QJsonDocument::Compact);  // sent as it is by every attempt
    request.idleTimeout = g_timing.idleTimeout();
    request.maxReplyBytes = kMaxReplyBytes;
    const http::Response response = co_await ZorvikRequest::post<AssistantMessageError>(
        std::move(request), g_timing.clock(), ZorvikRequest::replyRules<AssistantMessageError>(&mapError, &isRetried),
        stop);
    auto envelope = MessageEnvelope::fromJson(response.body);
    // Thrown after post() has finished, so an unreadable 2xx reply is not sent again.
    if (!envelope) throw AssistantMessageError::invalidResponse();
    co_return *envelope;
}

QCoro::Task<AssistantMessageResult> send(QString token, QString requestId, QString comment,
                                         std::optional<AssistantMessageImage> image,
                                         std::optional<AssistantMessageAttachment> attachment,
                                         std::optional<AssistantConversationTarget> target,
                                         std::optional<AssistantMessageClientInfo> client, std::stop_token stop) {
    // The cut comes before the trim, so leading blanks use up the limit: 10 spaces followed by
    // 4000 letters leave 3990 letters. A comment of blanks alone ends up empty and is refused.
    const QString cut = text::firstCharacters(comment, kMaxCommentCharacters).trimmed();
    if (cut.isEmpty()) throw AssistantMessageError::validation(QStringLiteral("comment is required"));
    // These checks run inside the coroutine, so the caller sees their exceptions when it awaits
    // the task, before anything has been posted.
    if (image && attachment)
        throw AssistantMessageError::validation(QStringLiteral("Only one attachment can be sent at a time"));
    SendRequest body{token, requestId, cut, image, attachment, target, client};
    // Resolved once per message, so the attempts of one send go to the same address even if the
    // override changes in between.
    const QUrl url = assistantMessageURL();
    const MessageEnvelope envelope = co_await send(url, std::move(body), stop);
    // A 2xx reply can still be a refusal, or lack the two ids the result cannot do without. The
    // status is given as a fixed 200 because the envelope does not carry the real one; without an
    // error text, unexpected() supplies a general sentence.
    if (!envelope.success || !envelope.projectId || !envelope.commentId)
        throw AssistantMessageError::unexpected(200, envelope.error);
    AssistantMessageResult result;
    result.deduplicated = envelope.deduplicated.value_or(false);
    result.projectId = *envelope.projectId;
    result.projectName = envelope.projectName.value_or(QString());
    result.assistantId = envelope.assistantId.value_or(QString());
    result.assistantName = envelope.assistantName.value_or(QString());
    // Falls back to the assistant's id, which is itself an empty string when the reply left it
    // out.
    result.chatId = envelope.chatId.value_or(result.assistantId);
    result.commentId = *envelope.commentId;
    // An absent member counts as true, in line with the default in AssistantMessageResult.
    result.expectsAssistantReply = envelope.expectsAssistantReply.value_or(true);
    // A link from the reply is kept only when it leads to the service over TLS.
    if (envelope.url)
        if (auto parsed = json::url(*envelope.url); parsed && ZorvikEndpoint::isTrusted(*parsed)) result.url = parsed;
    // A link that fails the check above just leaves `result.url` empty. The service has already
    // accepted the message, so throwing here would report a delivered comment as failed.
    co_return result;
}

std::function<QCoro::Task<FollowUpReceipt>(FollowUpMessage)> followUpSender() {
    return &sendFollowUp;
}

void setClockForTesting(Clock* clock) {
    g_timing.setClockForTesting(clock);
}

// Applies to requests built from now on; one already running keeps the time-out it was given.
void setRequestTimeoutForTesting(int milliseconds) {
    g_timing.setIdleTimeoutForTesting(milliseconds);
}

}  // namespace tz::AssistantMessageClient
