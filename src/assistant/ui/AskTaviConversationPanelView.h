/*
 * Declares the widget that fills the Ask panel, and two small objects that carry focus requests
 * and the pinned flag between the panel and its surroundings. The view keeps references to the
 * host, the store, the composer and both of those objects, so they must outlive it. Its own state
 * is small: the attachment being chosen, the rows on display, a pending scroll and pointers to the
 * parts built. The part pointers start null, and getters hand them out as they are.
 */
#pragma once

#include "assistant/ui/AskPanelModel.h"
#include "core/OwnedTasks.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tz {

class ActivityIndicator;
class AskTaviMicButton;
class AssistantConversationBubble;
class ConversationLoadingSkeleton;
class SkeletonBars;

// The panel window's requests for composer focus: each one bumps the counter.
class AskTaviConversationFocusCoordinator final : public QObject {
    Q_OBJECT
public:
    // Starts at 0, which means that nothing has asked for focus yet; the first bump makes it 1. A
    // reader that missed the signal can still compare the count with the one it last saw.
    int requestId() const { return requestId_; }
    void bump() {
        // Raised before the signal, so that a slot that reads requestId() already gets the new
        // number.
        ++requestId_;
        emit requested();
    }
signals:
    void requested();

private:
    int requestId_ = 0;
};

// Whether the panel stays open when it loses focus.
class AskTaviPanelPinState final : public QObject {
    Q_OBJECT
public:
    bool isPinned() const { return isPinned_; }
    void setPinned(bool pinned) {
        // An unchanged value returns without a signal. Slots on `changed` may therefore set the
        // same value again without starting a loop.
        if (isPinned_ == pinned) return;
        isPinned_ = pinned;
        emit changed();
    }
    // Passes the opposite of the current value, so the early return in setPinned never applies and
    // each call emits `changed` once.
    void toggle() { setPinned(!isPinned_); }
signals:
    void changed();

private:
    bool isPinned_ = false;
};

// The content of the Ask panel: a header with the conversation's names, the
// scrolling conversation and the composer row (attachment chip, add menu,
// text field, dictation and send).
class AskTaviConversationPanelView final : public QWidget {
public:
    // The four collaborators come by reference and are kept as such: none can be null or replaced
    // later, and none is owned here.
    AskTaviConversationPanelView(AskPanelHost& host, AskTaviConversationFocusCoordinator& focus,
                                 AskTaviPanelPinState& pin, QWidget* parent = nullptr);
    ~AskTaviConversationPanelView() override;

    // Derived texts and flags, recomputed from the shared state.
    bool draftEmpty() const;
    bool isLoadingThreadTitle() const;
    std::optional<QString> headerSubtitle() const;
    QString headerTitle() const;
    bool skeletonShown() const;
    QString sendToolTip() const;
    QString placeholderText() const;
    QString emptyTitle() const;
    QString emptyDescription() const;
    // The reply badge's text, or nothing without a loaded thread.
    std::optional<QString> replyBadgeText() const;

    // The class has no Q_OBJECT, so this and the methods below can be connected by member pointer
    // or lambda, but not by the string form of SLOT().
    void send();
    void chooseAttachment();
    void retryOrRefresh();
    void focusComposer();

    // Test access to the parts.
    const std::optional<AssistantMessageAttachment>& selectedAttachment() const { return selectedAttachment_; }
    // Takes an optional by value: a caller can move an attachment in, or pass nothing for no
    // selection.
    void setSelectedAttachment(std::optional<AssistantMessageAttachment> a);
    const std::optional<QString>& attachmentError() const { return attachmentError_; }
    bool isChoosingAttachment() const { return isChoosingAttachment_; }
    QString chipSymbol() const;
    QPlainTextEdit* input() const { return input_; }
    QPushButton* sendButton() const { return sendButton_; }
    AskTaviMicButton* micButton() const { return micButton_; }
    QToolButton* addButton() const { return addButton_; }
    QMenu* addMenu() const { return addMenu_; }
    QPushButton* pinButton() const { return pinButton_; }
    QPushButton* openButton() const { return openButton_; }
    QPushButton* loadOlderButton() const { return loadOlderButton_; }
    ActivityIndicator* loadOlderSpinner() const { return loadOlderSpinner_; }
    QPushButton* errorButton() const { return errorButton_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* subtitleLabel() const { return subtitleLabel_; }
    // Not inline like its neighbours: SkeletonBars is only forward declared here, and turning its
    // pointer into a QWidget pointer needs the full type.
    QWidget* titleSkeleton() const;
    QLabel* replyBadge() const { return badgeText_; }
    ActivityIndicator* refreshIndicator() const { return refreshIndicator_; }
    ConversationLoadingSkeleton* skeleton() const { return skeleton_; }
    QWidget* emptyState() const { return emptyState_; }
    QWidget* waitingRow() const { return waitingRow_; }
    QWidget* errorRow() const { return errorRow_; }
    QLabel* errorText() const { return errorText_; }
    QWidget* chip() const { return chip_; }
    QLabel* chipName() const { return chipName_; }
    QLabel* attachmentErrorLabel() const { return attachmentErrorLabel_; }
    QLabel* voiceErrorLabel() const { return voiceErrorLabel_; }
    QWidget* preparingRow() const { return preparingRow_; }
    // Returns a list of its own, so looping over it stays valid when shown_ changes, but the
    // bubbles it points to can still be deleted in the meantime.
    QList<AssistantConversationBubble*> bubbles() const;
    QScrollArea* scrollArea() const { return scroll_; }
    // A scroll to a new message waits for the next turn of the event loop (and for the panel to show).
    bool isScrollPending() const { return !scrollTarget_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildConversationArea();
    QWidget* buildComposerRow();
    void refresh();
    void refreshHeader();
    void refreshConversation();
    void refreshComposer();
    void syncInputFromDraft();
    void fitInputHeight();
    // The target row may be deleted before the scroll runs, which is why it is held in a QPointer
    // and not in a plain pointer.
    void scrollToBottomLater(QWidget* target);
    // A deleted target turns scrollTarget_ null by itself, so the scroll then no longer counts as
    // pending and there is no row to move to.
    void scrollToTarget();
    void settleLayout();
    // The token is taken by value, so the coroutine's frame holds its own copy. A reference could
    // dangle once the task is suspended and the caller has returned.
    QCoro::Task<void> runChooseAttachment(std::stop_token stop);

    // Declared before the store and the composer, so it is initialised first and the two
    // references below can be bound through it.
    AskPanelHost& host_;
    AskTaviConversationStore& conversation_;
    AskTaviComposer& composer_;
    AskTaviConversationFocusCoordinator& focus_;
    AskTaviPanelPinState& pin_;

    // Empty means that no attachment is selected; attachmentError_ is separate, so an error can be
    // held with or without a selection.
    std::optional<AssistantMessageAttachment> selectedAttachment_;
    std::optional<QString> attachmentError_;
    bool isChoosingAttachment_ = false;

    // Header.
    QLabel* titleLabel_ = nullptr;
    QLabel* subtitleLabel_ = nullptr;
    SkeletonBars* titleSkeleton_ = nullptr;
    QWidget* badge_ = nullptr;
    QLabel* badgeIcon_ = nullptr;
    QLabel* badgeText_ = nullptr;
    ActivityIndicator* refreshIndicator_ = nullptr;
    QPushButton* pinButton_ = nullptr;
    QPushButton* openButton_ = nullptr;

    // Conversation.
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    ConversationLoadingSkeleton* skeleton_ = nullptr;
    QPushButton* loadOlderButton_ = nullptr;
    ActivityIndicator* loadOlderSpinner_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyDescription_ = nullptr;
    QWidget* waitingRow_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    QPushButton* errorButton_ = nullptr;
    // The message and project id stand beside the bubble because its constructor sets text, links
    // and attachments once. New data can be compared with this copy to tell whether the bubble
    // still fits.
    struct Shown {
        AssistantConversationMessage message;
        std::optional<QString> projectId;
        AssistantConversationBubble* bubble;
    };
    QList<Shown> shown_;
    // Empty stands for no message at all, which differs from a message whose id is an empty
    // string.
    std::optional<QString> lastMessageId_;
    bool awaitingSeen_ = false;
    bool firstRefreshDone_ = false;
    // The row a pending scroll brings into view, and where the conversation stood when it was asked for.
    QPointer<QWidget> scrollTarget_;
    int scrollFrom_ = 0;

    // Composer row.
    QWidget* chip_ = nullptr;
    QLabel* chipIcon_ = nullptr;
    QLabel* chipName_ = nullptr;
    QToolButton* addButton_ = nullptr;
    QMenu* addMenu_ = nullptr;
    QPlainTextEdit* input_ = nullptr;
    AskTaviMicButton* micButton_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QWidget* preparingRow_ = nullptr;
    QLabel* attachmentErrorLabel_ = nullptr;
    QLabel* voiceErrorLabel_ = nullptr;
    // QPlainTextEdit signals textChanged for text set by code as well as for typing; a flag like
    // this can tell the two apart.
    bool syncingInput_ = false;

    // Declared last, so it is destroyed first, while the other members still exist for a task that
    // uses them. Add new members above it.
    OwnedTasks tasks_{"ask-panel-view"};
};

}  // namespace tz
