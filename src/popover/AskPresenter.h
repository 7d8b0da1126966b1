#pragma once

#include "account/AccountModel.h"
#include "assistant/AssistantConversationTypes.h"
#include "assistant/AssistantMessageTypes.h"
#include "assistant/BackgroundAssistantMessageDelivery.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tz {
class AskTaviConversationStore;
}

namespace tz::popover {

// The newest comment the user can see: the shared conversation's last message,
// the local preview of a thread just written to, or the account summary's last
// comment, whichever is newest (later sources win a tie).
struct LastCommentPreviewData {
    QString text;  // comment markup
    QList<ZorvikRichTextLink> links;
    std::optional<QString> projectId;
    std::optional<QString> objectName;
    QString authorName;
    std::optional<QString> projectName;
    QDateTime date;
    bool pending = false;
    qint64 unreadCount = 0;
    bool followed = false;
    // What a click opens: that thread, or the user's own assistant chat (none).
    std::optional<AssistantConversationTarget> destination;
    bool operator==(const LastCommentPreviewData&) const = default;

    static constexpr const char* kPreparing = "Tavi is preparing an answer…";

    // The store's candidate and the summary's; nothing when neither has one.
    static std::optional<LastCommentPreviewData> choose(const AskTaviConversationStore& store,
                                                        const std::optional<ZorvikAccountSummary>& summary);
    // The same from plain values (the store's lists as it publishes them).
    static std::optional<LastCommentPreviewData> choose(
        const QList<AssistantConversationMessage>& messages, const std::optional<AssistantConversationThread>& thread,
        qint64 storeUnread, const std::optional<AssistantConversationTarget>& storeTarget,
        const std::optional<AssistantConversationLocalPreview>& localPreview,
        const std::optional<ZorvikAccountSummary>& summary);
};

// The Ask section's texts and which of its rows show.
struct AskPresenter {
    struct Feedback {
        enum class Kind { None, Sending, Sent, Failed, Note };
        Kind kind = Kind::None;
        QString text;
        bool openChats = false;
        bool retry = false;
        bool operator==(const Feedback&) const = default;
    };

    static QString captureHelp(bool available, const std::optional<QString>& hotkeyLabel);
    static Feedback feedback(const BackgroundAssistantMessageDelivery::State& state,
                             const std::optional<QString>& statusNote, bool hasLastResult);
    // The draft trimmed of white space and line breaks at both ends.
    static QString trimmedDraft(const QString& draft) { return draft.trimmed(); }

    static constexpr const char* kTitle = "Ask Tavi";
    static constexpr const char* kCapture = "Capture & Ask";
    static constexpr const char* kPlaceholder = "Send a message to Tavi…";
    static constexpr const char* kSendHelp = "Send to Tavi";
    static constexpr const char* kSignInSentence =
        "Sign in via Zorvik to send questions and screenshots to your Tavi assistant.";
    static constexpr const char* kOpenChats = "Open Chats";
    static constexpr const char* kOpenChatsHelp = "Open the chat list on Zorvik";
    static constexpr const char* kRetry = "Retry";
};

}  // namespace tz::popover
