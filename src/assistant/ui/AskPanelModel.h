#pragma once

#include "account/AccountModel.h"
#include "assistant/AskTaviConversationStore.h"
#include "assistant/AssistantConversationTypes.h"
#include "assistant/AssistantMessageTypes.h"
#include "assistant/BackgroundAssistantMessageDelivery.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>
#include <optional>

namespace tz {

// The text a bubble shows: the rich text when present (even empty), else the text.
inline QString displayedText(const AssistantConversationMessage& m) { return m.richText.value_or(m.text); }

// Whether the assistant answers in this thread.
inline bool repliesExpected(const AssistantConversationThread& t) {
    if (t.isAssistantThread.value_or(false)) return true;
    if (t.assistantReplyEnabled) return *t.assistantReplyEnabled;
    return !t.isAssistantThread.has_value();
}

using AskOutgoingMessage = BackgroundAssistantMessageDelivery::Payload;

class AskTaviComposer;

// What the panel needs of the capture-and-ask manager that owns the shared
// composer, the conversation and the background delivery.
class AskPanelHost {
public:
    enum class Phase { Idle, Capturing, Selecting };
    virtual ~AskPanelHost() = default;

    virtual AskTaviConversationStore& conversation() = 0;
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
    // Hands a message to the background delivery; `selectionVersion` is the
    // store's version when it was submitted, handed back with the outcome.
    virtual void enqueue(const AskOutgoingMessage& message, quint64 selectionVersion) = 0;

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
