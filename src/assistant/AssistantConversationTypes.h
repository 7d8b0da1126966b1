#pragma once

#include "account/AccountModel.h"
#include "assistant/AssistantMessageTypes.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tz {

// The conversation a page belongs to.
struct AssistantConversationThread {
    QString projectId;
    QString projectName;
    QString assistantId;
    QString assistantName;
    QString chatId;
    QString title;
    std::optional<QUrl> url;
    std::optional<QString> objectType;
    std::optional<bool> isAssistantThread;
    std::optional<bool> assistantReplyEnabled;

    static std::optional<AssistantConversationThread> fromJson(const QJsonValue& value);
    // The page on the service, when it is a web address the desktop may open.
    std::optional<QUrl> openableUrl() const;
    bool operator==(const AssistantConversationThread&) const = default;
};

// One file of a message.
struct AssistantConversationAttachment {
    QString kind;  // "image" shows as a picture, "video" has its own icon
    QString fileName;
    QString mimeType;
    QUrl url;
    std::optional<QUrl> previewUrl;

    static std::optional<AssistantConversationAttachment> fromJson(const QJsonValue& value);
    // kind + "|" + url + "|" + fileName: the identity in lists.
    QString identity() const;
    // Where the file opens, when it is a web address the desktop may open.
    std::optional<QUrl> openableUrl() const;
    // The address of the picture to download: the preview, else the file;
    // nothing unless it is a web address.
    std::optional<QUrl> imageUrl() const;
    bool operator==(const AssistantConversationAttachment&) const = default;
};

// One message (comment) of a conversation.
struct AssistantConversationMessage {
    enum class Role { User, Assistant };

    QString id;  // the service's comment id, or "local-" + UUID for a local copy
    Role role = Role::User;
    QString authorName;
    QString text;
    std::optional<QString> richText;  // shown in place of text when present
    double createdAt = 0;             // milliseconds since 1970
    double updatedAt = 0;
    bool pending = false;  // an answer still being written
    QList<AssistantConversationAttachment> attachments;
    std::optional<QList<ZorvikRichTextLink>> links;

    static std::optional<AssistantConversationMessage> fromJson(const QJsonValue& value);
    bool operator==(const AssistantConversationMessage&) const = default;
};

// One page of a conversation as the assistant-thread endpoint returns it.
struct AssistantConversationSnapshot {
    bool success = false;
    std::optional<AssistantConversationThread> thread;
    QList<AssistantConversationMessage> messages;
    qint64 unreadCount = 0;
    std::optional<qint64> clearedUnreadCount;
    bool hasMore = false;
    std::optional<double> nextBefore;  // the cursor of the next older page, passed back unchanged

    // Every required key present and of its type, else nothing.
    static std::optional<AssistantConversationSnapshot> fromJson(const QByteArray& body);
    bool operator==(const AssistantConversationSnapshot&) const = default;
};

// A comment the app sent to a comment thread, shown before the service lists it.
struct AssistantConversationLocalPreview {
    AssistantConversationMessage message;
    AssistantConversationTarget target;
    QString objectName;
    QString projectName;
    bool operator==(const AssistantConversationLocalPreview&) const = default;
};

}  // namespace tz
