#pragma once

#include "assistant/AssistantMessageError.h"
#include "assistant/AssistantMessageTypes.h"
#include "core/Clock.h"
#include "transcription/TranscriptionJobs.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {

// Posts one message, a comment with at most one image or file, to the
// service's assistant-message endpoint: into the user's own assistant chat or
// into the comment thread of an object. Keeps no state between calls.
namespace AssistantMessageClient {

inline constexpr int kMaxCommentCharacters = 4000;
inline constexpr int kAttempts = 3;
inline constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

// The request body; absent members are left out of the JSON.
struct SendRequest {
    QString token;
    QString requestId;
    QString comment;
    std::optional<AssistantMessageImage> image;
    std::optional<AssistantMessageAttachment> attachment;
    std::optional<AssistantConversationTarget> target;
    std::optional<AssistantMessageClientInfo> client;
    QJsonObject toJson() const;
};

// The 2xx reply; JSON null counts as absent, "success" is required.
struct MessageEnvelope {
    bool success = false;
    std::optional<bool> deduplicated;
    std::optional<QString> projectId;
    std::optional<QString> projectName;
    std::optional<QString> assistantId;
    std::optional<QString> assistantName;
    std::optional<QString> chatId;
    std::optional<QString> commentId;
    std::optional<bool> expectsAssistantReply;
    std::optional<QString> url;
    std::optional<QString> error;
    static std::optional<MessageEnvelope> fromJson(const QByteArray& body);
};

// The endpoint, read afresh on every call: the override "zorvikAppAssistantMessageURL",
// else the base override + "/api/menubar/assistant-message", else the built-in one.
QUrl assistantMessageURL();
QUrl defaultAssistantMessageURL();

// The error of a non-2xx status, or nothing for 2xx.
std::optional<AssistantMessageError> mapError(int status, const QByteArray& body,
                                              const std::optional<QByteArray>& retryAfter);

// The JSON POST with up to three attempts and back-off; returns the decoded envelope.
QCoro::Task<MessageEnvelope> send(QUrl url, SendRequest body, std::stop_token stop = {});

// Sends a message and returns what the service made of it.
QCoro::Task<AssistantMessageResult> send(QString token, QString requestId, QString comment,
                                         std::optional<AssistantMessageImage> image,
                                         std::optional<AssistantMessageAttachment> attachment,
                                         std::optional<AssistantConversationTarget> target,
                                         std::optional<AssistantMessageClientInfo> client, std::stop_token stop = {});

// The follow-up prompt's sender for the transcription jobs: posts the comment
// and turns this client's errors into FollowUpError.
std::function<QCoro::Task<FollowUpReceipt>(FollowUpMessage)> followUpSender();

// Test hooks: the clock of the back-off, and the idle time-out of one attempt.
void setClockForTesting(Clock* clock);
void setRequestTimeoutForTesting(int milliseconds);  // 0 restores 60 s

}  // namespace AssistantMessageClient

}  // namespace tz
