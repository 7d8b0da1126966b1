#pragma once

#include "account/AccountModel.h"
#include "assistant/AssistantMessageTypes.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

namespace tz {

// What the Ask panel reads of a conversation: plain records, filled from the
// conversation store.
struct AskPanelThread {
    QString projectId;
    QString assistantName;
    QString title;
    std::optional<QUrl> url;
    std::optional<bool> isAssistantThread;
    std::optional<bool> assistantReplyEnabled;

    // Whether the assistant answers messages of this thread.
    bool repliesExpected() const {
        if (isAssistantThread.value_or(false)) return true;
        if (assistantReplyEnabled) return *assistantReplyEnabled;
        return !isAssistantThread.has_value();
    }
    bool operator==(const AskPanelThread&) const = default;
};

struct AskPanelAttachment {
    QString kind;  // "image", "video", …
    QString fileName;
    QUrl url;
    std::optional<QUrl> previewUrl;
    QString identity() const { return kind + u'|' + url.toString() + u'|' + fileName; }
    bool operator==(const AskPanelAttachment&) const = default;
};

struct AskPanelMessage {
    enum class Role { User, Assistant };
    QString id;
    Role role = Role::User;
    QString authorName;
    QString text;
    std::optional<QString> richText;
    double createdAt = 0;  // epoch milliseconds
    bool pending = false;
    QList<AskPanelAttachment> attachments;
    QList<ZorvikRichTextLink> links;

    // The text a bubble shows: the rich text when present, else the text.
    QString displayedText() const { return richText.value_or(text); }
    bool operator==(const AskPanelMessage&) const = default;
};

// The conversation the panel shows: the conversation store seen from the panel.
// `changed` is emitted after any published value changed.
class AskPanelConversation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<AskPanelThread> thread() const = 0;
    virtual std::optional<AssistantConversationTarget> target() const = 0;
    virtual QList<AskPanelMessage> displayedMessages() const = 0;
    virtual bool isInitialLoading() const = 0;
    virtual bool hasLoadedOnce() const = 0;
    virtual bool hasMore() const = 0;
    virtual bool isLoadingOlder() const = 0;
    virtual bool isRefreshing() const = 0;
    virtual bool awaitingAssistant() const = 0;
    virtual std::optional<QString> errorMessage() const = 0;
    virtual bool canRetrySend() const = 0;
    virtual bool expectsAssistantReply() const = 0;

    virtual void setPanelVisible(bool visible) = 0;
    virtual void loadOlder() = 0;
    virtual void refreshNow() = 0;
    virtual void select(const std::optional<AssistantConversationTarget>& target) = 0;
    virtual void noteSubmitted(const QString& comment, bool expectsAssistantReply) = 0;
    virtual void noteRetrying(bool expectsAssistantReply) = 0;

signals:
    void changed();
};

// One message handed to the background delivery.
struct AskOutgoingMessage {
    QString requestId;
    int sequence = 0;
    QString comment;
    std::optional<AssistantMessageImage> image;
    std::optional<AssistantMessageAttachment> attachment;
    std::optional<AssistantConversationTarget> target;
    bool operator==(const AskOutgoingMessage&) const = default;
};

class AskTaviComposer;

// What the panel needs of the capture-and-ask manager that owns the shared
// composer, the conversation and the background delivery.
class AskPanelHost {
public:
    enum class Phase { Idle, Capturing, Selecting };
    virtual ~AskPanelHost() = default;

    virtual AskPanelConversation& conversation() = 0;
    virtual AskTaviComposer& composer() = 0;

    // A signed-in account of the app edition.
    virtual bool isAvailable() const = 0;
    virtual void showAccountNotice() = 0;

    // Send prologue state.
    virtual Phase phase() const = 0;
    virtual void clearCaptureError() = 0;
    virtual QString requestId() const = 0;
    virtual void setRequestId(const QString& id) = 0;
    virtual int nextSendSequence() const = 0;
    virtual void setNextSendSequence(int sequence) = 0;
    virtual std::optional<AssistantConversationTarget> captureTarget() const = 0;
    virtual void dismissCaptureUI() = 0;
    virtual void enqueue(const AskOutgoingMessage& message) = 0;

    // The last batch failed; its failed message while it did, else nothing.
    virtual bool deliveryFailed() const = 0;
    virtual std::optional<AskOutgoingMessage> retryPayload() const = 0;

    virtual void trigger(const std::optional<AssistantConversationTarget>& target) = 0;
    // The user's file for the message; nothing when cancelled. Throws with the sentence to show.
    virtual QCoro::Task<std::optional<AssistantMessageAttachment>> chooseConversationAttachment() = 0;
    virtual void openConversationInZorvik() = 0;
    // Opens a web address (http or https) through the platform's URL gate.
    virtual bool openWebUrl(const QUrl& url) = 0;
};

}  // namespace tz
