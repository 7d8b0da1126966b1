#pragma once

#include "popover/AskPresenter.h"
#include "popover/notes/ElidedLabel.h"

#include <QFrame>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tz {
class AuthManager;
class CaptureAskManager;
class ZorvikCommentText;
}  // namespace tz

namespace tz::popover {

class BusySpinner;

// The message field: one to five lines, longer text scrolls. Return sends,
// Shift+Return breaks the line; Escape while it has focus only takes the focus
// away, so a second Escape reaches the window.
class DraftField final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DraftField(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    int lineCount() const;

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitHeight();
};

// The newest comment of the user's conversations as a small card; a click
// (not on a link of its text) opens that conversation.
class LastCommentCard final : public QFrame {
    Q_OBJECT
public:
    LastCommentCard(std::function<bool(const QUrl&)> openUrl, QWidget* parent = nullptr);
    void show(const LastCommentPreviewData& data);
    const std::optional<LastCommentPreviewData>& data() const { return data_; }
    int linkGeneration() const { return linkGeneration_; }

    QLabel* unreadBadge() const { return unread_; }
    ElidedLabel* objectLabel() const { return object_; }
    ElidedLabel* footerLabel() const { return footer_; }
    BusySpinner* spinner() const { return spinner_; }
    ZorvikCommentText* commentText() const { return text_; }

signals:
    void opened(const LastCommentPreviewData& data);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The comment's text keeps the clicks it gets (for its links): the card sees them here.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A left click released inside `widget` opens the conversation on the next turn,
    // unless it opened a link of the text; one click opens it once.
    void clicked(QWidget* widget, QMouseEvent* event);

    std::function<bool(const QUrl&)> openUrl_;
    std::optional<LastCommentPreviewData> data_;
    int linkGeneration_ = 0;
    bool openPending_ = false;
    QVBoxLayout* column_;
    BusySpinner* spinner_;
    QLabel* unread_;
    ElidedLabel* object_;
    ZorvikCommentText* text_ = nullptr;
    ElidedLabel* footer_;
};

// The assistant block of the signed-in window: capture-and-ask, the composer
// with dictation, the background delivery's line with its retry, and the last
// comment.
class AskSection final : public QWidget {
    Q_OBJECT
public:
    AskSection(CaptureAskManager& manager, AuthManager& auth, std::function<QString()> hotkeyLabel,
               QWidget* parent = nullptr);

    // Closes the tray window.
    std::function<void()> dismiss;

    void refresh();
    bool isAvailable() const;
    // The send button's and the field's action.
    void sendDraft();
    void retry();
    // Opens the card's conversation in the Ask panel once the window closed.
    void openLastComment(const LastCommentPreviewData& data);

    // The parts, for tests.
    QPushButton* captureButton() const { return capture_; }
    QLabel* shortcutLabel() const { return shortcut_; }
    QWidget* composerRow() const { return composerRow_; }
    DraftField* draftField() const { return field_; }
    QPushButton* sendButton() const { return send_; }
    QLabel* voiceErrorLabel() const { return voiceError_; }
    QLabel* signInLabel() const { return signIn_; }
    QWidget* feedbackRow() const { return feedbackRow_; }
    QLabel* feedbackLabel() const { return feedbackText_; }
    QPushButton* openChatsButton() const { return openChats_; }
    QPushButton* retryButton() const { return retry_; }
    LastCommentCard* lastComment() const { return card_; }
    const AskPresenter::Feedback& feedback() const { return feedback_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncDraftFromComposer();

    CaptureAskManager& manager_;
    AuthManager& auth_;
    std::function<QString()> hotkeyLabel_;
    AskPresenter::Feedback feedback_;
    bool syncingDraft_ = false;

    QPushButton* capture_;
    QList<QLabel*> captureLabels_;  // the icon, the title and the shortcut inside the capture button
    QLabel* shortcut_;
    QWidget* composerRow_;
    DraftField* field_;
    QPushButton* send_;
    QLabel* voiceError_;
    QLabel* signIn_;
    QWidget* feedbackRow_;
    BusySpinner* sendingSpinner_;
    QLabel* sentIcon_;
    QLabel* feedbackText_;
    QPushButton* openChats_;
    QPushButton* retry_;
    LastCommentCard* card_;
};

}  // namespace tz::popover
