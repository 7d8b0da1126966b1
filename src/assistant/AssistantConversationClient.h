#pragma once

#include "assistant/AssistantConversationTypes.h"
#include "assistant/AssistantMessageError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

namespace tz {

// Reads one page of a conversation from the service's assistant-thread
// endpoint, and can mark the conversation read while doing so. Keeps no state
// and never retries: the conversation store polls again on its own schedule.
namespace AssistantConversationClient {

inline constexpr int kMinLimit = 1;
inline constexpr int kMaxLimit = 50;
inline constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

// The request body; absent members are left out of the JSON.
struct RequestBody {
    QString token;
    std::optional<QString> chatId;
    std::optional<AssistantConversationTarget> target;
    std::optional<double> before;
    int limit = 30;  // sent as given: fetch() clamps it
    bool markRead = false;
    QJsonObject toJson() const;
};

// The endpoint, read afresh on every call: the override "zorvikAppAssistantThreadURL",
// else the base override + "/api/menubar/assistant-thread", else the built-in one.
QUrl conversationURL();
QUrl defaultConversationURL();

// The error of a non-2xx status, or nothing for 2xx.
std::optional<AssistantMessageError> mapError(int status, const QByteArray& body,
                                              const std::optional<QByteArray>& retryAfter);

// Loads one page: `limit` is clamped to 1...50. Throws AssistantMessageError,
// or CancelledError when `stop` is requested.
QCoro::Task<AssistantConversationSnapshot> fetch(QString token, std::optional<QString> chatId,
                                                 std::optional<AssistantConversationTarget> target,
                                                 std::optional<double> before, int limit, bool markRead,
                                                 std::stop_token stop = {});

// Test hook: the idle time-out of one request (0 restores 30 s).
void setRequestTimeoutForTesting(int milliseconds);

}  // namespace AssistantConversationClient

}  // namespace tz
