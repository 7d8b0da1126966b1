#pragma once

#include "core/Clock.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tz {

// An image sent with a message (also the writing assistant's screenshot format).
struct AssistantMessageImage {
    QString mimeType;
    QString dataBase64;
    qint64 width = 0;
    qint64 height = 0;

    QJsonObject toJson() const;
    // All four members are required.
    static std::optional<AssistantMessageImage> fromJson(const QJsonValue& value);
    bool operator==(const AssistantMessageImage&) const = default;
};

// A file sent with a message.
struct AssistantMessageAttachment {
    QString fileName;
    QString mimeType;
    QString dataBase64;

    QJsonObject toJson() const;
    bool operator==(const AssistantMessageAttachment&) const = default;
};

// The comment thread of one object of a project; absent means the user's own assistant chat.
struct AssistantConversationTarget {
    QString projectId;
    QString objectId;
    QString objectType;  // meeting notes use "notes"

    QJsonObject toJson() const;
    static std::optional<AssistantConversationTarget> fromJson(const QJsonValue& value);
    bool operator==(const AssistantConversationTarget&) const = default;
};

// The sending application, carried by every message.
struct AssistantMessageClientInfo {
    QString app;
    QString version;
    QString capturedAt;  // ISO 8601 in UTC, whole seconds, "Z"
    std::optional<QString> language;

    QJsonObject toJson() const;
    // "tavi-macos", this build's version (applicationVersion()), now, and the
    // user's first preferred language.
    static AssistantMessageClientInfo current(Clock& clock = Clock::system());
    // The first real language tag of `uiLanguages`: the C and POSIX locales name none.
    static std::optional<QString> firstLanguageTag(const QStringList& uiLanguages);
    bool operator==(const AssistantMessageClientInfo&) const = default;
};

// The service's acceptance of one message.
struct AssistantMessageResult {
    bool deduplicated = false;
    QString projectId;
    QString projectName;
    QString assistantId;
    QString assistantName;
    QString chatId;
    QString commentId;
    bool expectsAssistantReply = true;
    std::optional<QUrl> url;
    bool operator==(const AssistantMessageResult&) const = default;
};

}  // namespace tz
