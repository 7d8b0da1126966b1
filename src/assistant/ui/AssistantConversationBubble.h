#pragma once

#include "assistant/ui/AskPanelModel.h"
#include "assistant/ui/ZorvikCommentText.h"
#include "core/OwnedTasks.h"

#include <QWidget>

class QLabel;
class QStackedLayout;

namespace tz {

class ActivityIndicator;

// One attachment of a message: an image preview (loaded from the service,
// spinner while loading, the file label when it fails) or a file label; a
// click opens its web address.
class AssistantConversationAttachmentView final : public QWidget {
public:
    enum class State { Label, Loading, Image };

    // `loadImage` fetches a preview; the default downloads it with a size cap.
    using ImageLoader = std::function<QCoro::Task<QImage>(QUrl, std::stop_token)>;
    AssistantConversationAttachmentView(AssistantConversationAttachment attachment, OpenWebUrl openUrl,
                                        ImageLoader loadImage = {}, QWidget* parent = nullptr);
    ~AssistantConversationAttachmentView() override;

    State state() const { return state_; }
    QString labelText() const;
    // The symbol beside the label: "film" for a video, "paperclip" otherwise.
    QString symbolName() const;
    void activate();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QCoro::Task<void> load(QUrl url, std::stop_token stop);
    void showLabel();
    void showPage(int index);

    AssistantConversationAttachment attachment_;
    OpenWebUrl openUrl_;
    ImageLoader loadImage_;
    State state_ = State::Label;
    QList<QWidget*> pages_;
    QWidget* label_;
    QLabel* image_;
    OwnedTasks tasks_{"attachment-preview"};
};

// One message of the conversation: a bubble of the comment text, its
// attachments and a footer with the author and the time; the user's own on
// the trailing side, the assistant's on the leading side.
class AssistantConversationBubble final : public QWidget {
public:
    static inline const QString kPreparing = QStringLiteral("Tavi is preparing an answer…");

    AssistantConversationBubble(const AssistantConversationMessage& message, std::optional<QString> projectId, OpenWebUrl openUrl,
                                AssistantConversationAttachmentView::ImageLoader loadImage = {},
                                QWidget* parent = nullptr);

    // The text shown: the rich text when present, else the text; the preparing sentence for an empty pending one.
    static QString shownText(const AssistantConversationMessage& message);
    // The footer's time of `createdAt` (milliseconds since 1970): hours and minutes in the
    // user's locale, empty for a time no date can hold.
    static QString timeOfDay(double createdAt);

    const QString& messageId() const { return id_; }
    bool showsSpinner() const { return spinner_ != nullptr; }
    ZorvikCommentText* commentText() const { return text_; }
    QList<AssistantConversationAttachmentView*> attachmentViews() const { return attachments_; }
    QLabel* footer() const { return footer_; }
    QWidget* bubble() const { return bubble_; }

private:
    QString id_;
    QWidget* bubble_;
    ActivityIndicator* spinner_ = nullptr;
    ZorvikCommentText* text_;
    QList<AssistantConversationAttachmentView*> attachments_;
    QLabel* footer_;
};

}  // namespace tz
