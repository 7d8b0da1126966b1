/*
 * Runs the Ask area of the popover: a capture button, a message field with voice input, a line on
 * the delivery and a card with the latest comment. The draft belongs to the manager's composer;
 * the field mirrors it in both directions, with a flag that stops echoes. Changes in the manager,
 * composer, conversation or account all end in AskSection::refresh(), which sets each row again
 * from the current state. Sending goes the other way: the draft becomes a numbered message, is
 * noted in the conversation and is then queued for delivery.
 */
#include "popover/AskSection.h"

#include "account/AuthManager.h"
#include "account/ZorvikEndpoint.h"
#include "assistant/ui/AskTaviMicButton.h"
#include "assistant/ui/ZorvikCommentText.h"
#include "coach/capture/CaptureAskManager.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "popover/AccountPresenter.h"
#include "popover/PopoverIcons.h"
#include "popover/PopoverWidgets.h"
#include "popover/notes/ElidedLabel.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace tz::popover {

namespace Theme = TaviTheme;

// ---- the message field --------------------------------------------------------

DraftField::DraftField(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(Theme::font(12));
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(4);
    // The field has a fixed height, so it has to be fitted again whenever the text changes; the
    // call below sets the height for the empty field.
    connect(this, &QPlainTextEdit::textChanged, this, &DraftField::fitHeight);
    fitHeight();
}

// Counts lines as laid out, so a long paragraph wrapped over three lines counts as three. A block
// with no layout or no lines yet counts as one, and the result is at least 1.
int DraftField::lineCount() const {
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    return std::max(1, lines);
}

QSize DraftField::sizeHint() const {
    // The field grows from one to five lines and scrolls beyond that. With a line spacing of 15, a
    // document margin of 4 and a frame of 1, three lines need 45 + 8 + 2 + 2 = 57 pixels.
    const int lines = std::clamp(lineCount(), 1, 5);
    const int height = lines * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin()) + 2 * frameWidth() + 2;
    return {120, height};
}

void DraftField::fitHeight() {
    const int h = sizeHint().height();
    // Leaving an unchanged height alone avoids a new layout pass on every keystroke.
    if (h != height()) {
        setFixedHeight(h);
        updateGeometry();
    }
}

void DraftField::keyPressEvent(QKeyEvent* event) {
    // Return and Enter send the message and never reach the editor, so they add no line break;
    // with Shift held they fall through to the editor.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        emit submitted();
        return;
    }
    if (event->key() == Qt::Key_Escape && hasFocus()) {
        clearFocus();
        return;  // consumed: only the focus goes
    }
    QPlainTextEdit::keyPressEvent(event);
    QTimer::singleShot(0, this, &DraftField::fitHeight);  // the layout's lines are known after the edit
}

// ---- the last comment card -----------------------------------------------------

LastCommentCard::LastCommentCard(std::function<bool(const QUrl&)> openUrl, QWidget* parent)
    : QFrame(parent), openUrl_(std::move(openUrl)) {
    setToolTip(QStringLiteral("Open this conversation"));
    setCursor(Qt::PointingHandCursor);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(9, 9, 9, 9);
    column_->setSpacing(5);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(plainLabel(QStringLiteral("Last comment"), 11, ColorToken::Secondary, this, QFont::DemiBold));
    header->addStretch(1);
    spinner_ = new BusySpinner(12, this);
    header->addWidget(spinner_);
    unread_ = plainLabel(QString(), 10, ColorToken::OnAccent, this, QFont::Bold);
    unread_->setAlignment(Qt::AlignCenter);
    unread_->setContentsMargins(6, 0, 6, 0);
    unread_->setMinimumSize(20, 18);
    header->addWidget(unread_);
    auto* arrow = new QLabel(this);
    const auto paintArrow = [arrow] {
        arrow->setPixmap(PopoverIcons::icon(QStringLiteral("arrow.up.right"), ColorToken::Muted, 10).pixmap(10, 10));
    };
    paintArrow();
    Theme::onAppearanceChange(arrow, paintArrow);
    header->addWidget(arrow);
    column_->addLayout(header);
    object_ = elidedLabel(11, ColorToken::Secondary, this, QFont::DemiBold);
    // The column now holds the header at 0 and the object line at 1, with the footer to follow at
    // 2. show() later inserts the comment at 2, which pushes the footer down, so a new row above
    // it would shift that index.
    column_->addWidget(object_);
    footer_ = elidedLabel(10, ColorToken::Muted, this);
    column_->addWidget(footer_);
}

void LastCommentCard::show(const LastCommentPreviewData& data) {
    // Compared before data_ is overwritten. Text, links and project id are what the comment view
    // is built from, so while they are equal the view is kept, and frequent refreshes don't
    // destroy and rebuild it. On the first call data_ is empty and the view is built.
    const bool sameText = data_ && data_->text == data.text && data_->links == data.links && data_->projectId == data.projectId;
    data_ = data;
    spinner_->setVisible(data.pending);
    unread_->setVisible(data.unreadCount >= 1);
    unread_->setText(AccountPresenter::badgeCount(data.unreadCount));
    // Red for a followed thread, else grey; both dark enough for white text.
    const QColor fill = data.followed ? QColor(0xD7, 0x00, 0x15) : QColor(0x5A, 0x6B, 0x78);
    unread_->setStyleSheet(QStringLiteral("QLabel{background:%1;border-radius:9px;color:white;}").arg(fill.name()));
    object_->setVisible(data.objectName && !data.objectName->isEmpty());
    object_->setFullText(data.objectName.value_or(QString()));
    if (!sameText) {
        // The comment's markup as its own view; links open through the gate,
        // and only on the service's own hosts.
        if (text_) {
            column_->removeWidget(text_);
            text_->hide();  // gone from the card at once, deleted on the next turn
            text_->deleteLater();
        }
        ZorvikCommentText::Content content;
        content.source = data.text;
        content.links = data.links;
        content.projectId = data.projectId;
        content.presentation = ZorvikCommentText::Compact{2};
        content.allowsTextSelection = false;
        // Raises the count that clicked() compares, which is how the card learns that a click went
        // to a link.
        content.onOpenURL = [this] { ++linkGeneration_; };
        // The lambda below gets its own copy of the function, so it doesn't reach back into the
        // card. The host check runs first, and an empty function counts as not opened.
        auto open = openUrl_;
        text_ = new ZorvikCommentText(
            std::move(content), [open](const QUrl& url) { return ZorvikEndpoint::isTrusted(url) && open && open(url); },
            this);
        text_->setTextFont(Theme::font(11));
        // Mouse releases over the comment go to these labels and not to the card, so the card
        // watches them through its event filter. A rebuilt view has new labels, which is why this
        // is done for each one.
        for (QLabel* label : text_->textLabels()) label->installEventFilter(this);
        // The old view has left the layout by now, so index 2 is the footer's place again and the
        // text lands between the object line and the footer.
        column_->insertWidget(2, text_);
    }
    // The parts are joined with spaces, giving "Author · Project · 14:05"; without a project name
    // it reads "Author · 14:05".
    QStringList footer{data.authorName};
    if (data.projectName && !data.projectName->isEmpty()) footer << QStringLiteral("·") << *data.projectName;
    // A long author or project name is shortened; the time after it stays whole.
    const QString time = QStringLiteral(" · ") + QLocale().toString(data.date.toLocalTime().time(), QLocale::ShortFormat);
    footer_->setFullText(footer.join(QLatin1Char(' ')) + time, time);
}

void LastCommentCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = Theme::isDark();
    QPainterPath path;
    // The half-pixel inset puts the middle of the 1-pixel border on pixel centres, so the line is
    // neither blurred nor cut off at the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    painter.fillPath(path, Theme::canvas().resolve(dark));
    painter.strokePath(path, QPen(Theme::border().resolve(dark), 1));
}

void LastCommentCard::mouseReleaseEvent(QMouseEvent* event) {
    QFrame::mouseReleaseEvent(event);
    clicked(this, event);
}

bool LastCommentCard::eventFilter(QObject* watched, QEvent* event) {
    // Seen before the text handles it, so a link this click opens raises the count after.
    if (event->type() == QEvent::MouseButtonRelease && watched->isWidgetType())
        clicked(static_cast<QWidget*>(watched), static_cast<QMouseEvent*>(event));
    // The event is only observed: passing it on to the base lets the label still handle the
    // release and open a link.
    return QFrame::eventFilter(watched, event);
}

void LastCommentCard::clicked(QWidget* widget, QMouseEvent* event) {
    // The position is relative to the widget that received the release, so it is tested against
    // that widget's rectangle. A press that is dragged off before the release doesn't count as a
    // click.
    if (event->button() != Qt::LeftButton || !data_ || !widget->rect().contains(event->position().toPoint())) return;
    // The text and then the card may both see the same release.
    if (openPending_) return;
    openPending_ = true;
    // A link opened by this same click has raised the count by the next turn.
    const int before = linkGeneration_;
    // Copied now, because show() may replace data_ before the next turn and the click is meant for
    // the comment that was visible.
    const LastCommentPreviewData data = *data_;
    // Waits one turn of the event loop so that the text can handle the release first. If the count
    // was 3 and a link raised it to 4, opened() is not emitted; if it is still 3, the click was on
    // the card itself. With the card as context, the call is dropped if the card is deleted
    // meanwhile.
    QTimer::singleShot(0, this, [this, before, data] {
        openPending_ = false;
        if (linkGeneration_ == before) emit opened(data);
    });
}

// ---- the section -----------------------------------------------------------------

namespace {
QLabel* iconLabel(const QString& symbol, ColorToken color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Captures by value, since the lambda outlives this call and runs again on later appearance
    // changes.
    const auto paint = [label, symbol, color, size] {
        label->setPixmap(PopoverIcons::icon(symbol, color, size).pixmap(size, size));
    };
    paint();
    Theme::onAppearanceChange(label, paint);
    return label;
}
}  // namespace

AskSection::AskSection(CaptureAskManager& manager, AuthManager& auth, std::function<QString()> hotkeyLabel,
                       QWidget* parent)
    : QWidget(parent), manager_(manager), auth_(auth), hotkeyLabel_(std::move(hotkeyLabel)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // Title row with the capture button; the shortcut's text sits inside it.
    auto* title = new QHBoxLayout;
    title->addWidget(plainLabel(QString::fromUtf8(AskPresenter::kTitle), 13, ColorToken::Text, this, QFont::DemiBold));
    title->addStretch(1);
    capture_ = new QPushButton(this);
    capture_->setFont(Theme::font(11));
    auto* inside = new QHBoxLayout(capture_);
    inside->setContentsMargins(9, 0, 9, 0);
    inside->setSpacing(6);
    QLabel* captureIcon = iconLabel(QStringLiteral("rectangle.dashed.badge.record"), ColorToken::Secondary, 13, capture_);
    QLabel* captureText = plainLabel(QString::fromUtf8(AskPresenter::kCapture), 11, ColorToken::Secondary, capture_);
    shortcut_ = plainLabel(QString(), 11, ColorToken::Muted, capture_);
    for (QLabel* l : {captureIcon, captureText, shortcut_}) {
        // The labels lie on top of the button, so without this they would take the hover and the
        // clicks meant for it.
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
        inside->addWidget(l);
        captureLabels_.push_back(l);
    }
    capture_->setAccessibleName(QString::fromUtf8(AskPresenter::kCapture));
    connect(capture_, &QPushButton::clicked, this, [this] {
        // The popover is asked to close before the capture is triggered, as the capture freezes
        // what is on the screen.
        if (dismiss) dismiss();
        manager_.trigger(std::nullopt);
    });
    title->addWidget(capture_);
    column->addLayout(title);

    // Composer row.
    composerRow_ = new QWidget(this);
    auto* composer = new QHBoxLayout(composerRow_);
    composer->setContentsMargins(0, 0, 0, 0);
    composer->setSpacing(6);
    field_ = new DraftField(composerRow_);
    field_->setPlaceholderText(QString::fromUtf8(AskPresenter::kPlaceholder));
    field_->setAccessibleName(QString::fromUtf8(AskPresenter::kPlaceholder));
    composer->addWidget(field_, 1, Qt::AlignBottom);
    auto* mic = new AskTaviMicButton(manager_.composer(), true, composerRow_);
    composer->addWidget(mic, 0, Qt::AlignBottom);
    send_ = new QPushButton(composerRow_);
    setButtonStyle(send_, TaviButtonStyle::Primary);
    setIcon(send_, QStringLiteral("paperplane.fill"), ColorToken::OnAccent, 14);
    send_->setToolTip(QString::fromUtf8(AskPresenter::kSendHelp));
    send_->setAccessibleName(QString::fromUtf8(AskPresenter::kSendHelp));
    send_->setFixedSize(36, 30);
    composer->addWidget(send_, 0, Qt::AlignBottom);
    column->addWidget(composerRow_);
    connect(send_, &QPushButton::clicked, this, &AskSection::sendDraft);
    connect(field_, &DraftField::submitted, this, &AskSection::sendDraft);
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        // The flag is set while syncDraftFromComposer() writes into the field, so text that came
        // from the composer isn't sent back to it. It is set here as well while the typed text
        // goes the other way.
        if (syncingDraft_) return;
        syncingDraft_ = true;
        manager_.composer().setDraft(field_->toPlainText());
        syncingDraft_ = false;
    });

    voiceError_ = plainLabel(QString(), 10, ColorToken::Red, this);
    voiceError_->setWordWrap(true);
    column->addWidget(voiceError_);
    signIn_ = plainLabel(QString::fromUtf8(AskPresenter::kSignInSentence), 10, ColorToken::Secondary, this);
    signIn_->setWordWrap(true);
    column->addWidget(signIn_);

    // The delivery's line.
    feedbackRow_ = new QWidget(this);
    auto* feedback = new QHBoxLayout(feedbackRow_);
    feedback->setContentsMargins(0, 0, 0, 0);
    feedback->setSpacing(6);
    sendingSpinner_ = new BusySpinner(12, feedbackRow_);
    feedback->addWidget(sendingSpinner_, 0, Qt::AlignTop);
    sentIcon_ = iconLabel(QStringLiteral("checkmark.seal.fill"), ColorToken::Green, 13, feedbackRow_);
    feedback->addWidget(sentIcon_, 0, Qt::AlignVCenter);
    feedbackText_ = plainLabel(QString(), 10, ColorToken::Secondary, feedbackRow_);
    feedbackText_->setWordWrap(true);
    feedback->addWidget(feedbackText_, 1);
    openChats_ = new QPushButton(QString::fromUtf8(AskPresenter::kOpenChats), feedbackRow_);
    openChats_->setFont(Theme::font(10));
    openChats_->setToolTip(QString::fromUtf8(AskPresenter::kOpenChatsHelp));
    openChats_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(openChats_, &QPushButton::clicked, this,
            [this] { auth_.openZorvikAppAccountArea(AuthManager::AccountArea::Chats); });
    feedback->addWidget(openChats_, 0, Qt::AlignVCenter);
    retry_ = new QPushButton(QString::fromUtf8(AskPresenter::kRetry), feedbackRow_);
    retry_->setFont(Theme::font(10));
    retry_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(retry_, &QPushButton::clicked, this, &AskSection::retry);
    feedback->addWidget(retry_, 0, Qt::AlignTop);
    column->addWidget(feedbackRow_);

    // Links in the comment open through the manager; the card adds its own host check before it
    // calls this.
    card_ = new LastCommentCard([this](const QUrl& url) { return manager_.openWebUrl(url); }, this);
    connect(card_, &LastCommentCard::opened, this, &AskSection::openLastComment);
    column->addWidget(card_);

    // Connected after the widgets exist, because refresh() touches nearly all of them. The same
    // slot may run several times for one action, so it has to stay free of lasting side effects.
    connect(&manager_, &CaptureAskManager::changed, this, &AskSection::refresh);
    connect(&manager_.composer(), &AskTaviComposer::changed, this, &AskSection::refresh);
    connect(&manager_.conversation(), &AskTaviConversationStore::changed, this, &AskSection::refresh);
    connect(&manager_.conversation(), &AskTaviConversationStore::messagesChanged, this, &AskSection::refresh);
    for (auto signal : {&AuthManager::userChanged, &AuthManager::accountSummaryChanged})
        connect(&auth_, signal, this, &AskSection::refresh);
    Theme::onAppearanceChange(this, [this] { refresh(); });
    refresh();
}

bool AskSection::isAvailable() const {
    return auth_.user() && auth_.user()->isAppEdition();
}

void AskSection::syncDraftFromComposer() {
    const QString draft = manager_.composer().draft();
    // Typing changes the composer, whose signal leads back here. The early return then leaves the
    // field alone; setting the text again would throw away the cursor position and the undo
    // history.
    if (field_->toPlainText() == draft) return;
    syncingDraft_ = true;
    field_->setPlainText(draft);
    // setPlainText() puts the cursor at the start, so it is moved to the end, where typing goes on
    // after text that came from the composer.
    field_->moveCursor(QTextCursor::End);
    syncingDraft_ = false;
}

void AskSection::refresh() {
    const bool available = isAvailable();
    AskTaviComposer& composer = manager_.composer();
    // Asked for on each refresh, so a changed shortcut shows up the next time. A missing function
    // and an empty label both mean that there is no shortcut.
    const QString hotkey = hotkeyLabel_ ? hotkeyLabel_() : QString();
    shortcut_->setVisible(!hotkey.isEmpty());
    shortcut_->setText(hotkey);
    shortcut_->setAccessibleName(QStringLiteral("Shortcut ") + hotkey);
    capture_->setToolTip(AskPresenter::captureHelp(available, hotkey.isEmpty() ? std::nullopt : std::optional(hotkey)));
    capture_->setEnabled(available);
    // The button's own frame fades when it is off; the icon and texts laid inside it fade with it.
    for (QLabel* label : captureLabels_) {
        // Clearing the effect also deletes it. When the button is off, an effect already in place
        // is kept, so repeated refreshes don't create new ones.
        if (available) {
            label->setGraphicsEffect(nullptr);
        } else if (!label->graphicsEffect()) {
            auto* faded = new QGraphicsOpacityEffect(label);
            faded->setOpacity(kDisabledOpacity);
            label->setGraphicsEffect(faded);
        }
    }
    // The button has no text of its own, so its size hint knows nothing of the labels inside. The
    // width is taken from the inner layout, after the shortcut has been set or hidden above.
    capture_->setMinimumSize(capture_->layout()->sizeHint().width(), 26);

    syncDraftFromComposer();
    composerRow_->setVisible(available);
    // The field is locked during transcription but stays editable while recording; the send button
    // is off in both cases.
    field_->setEnabled(!composer.isTranscribing());
    // Read from the composer after the sync above, so the button follows the draft that
    // sendDraft() will use, and a draft of white space alone counts as empty.
    const bool draftEmpty = AskPresenter::trimmedDraft(composer.draft()).isEmpty();
    send_->setEnabled(!draftEmpty && !composer.recorder().isRecording() && !composer.isTranscribing());
    voiceError_->setVisible(available && composer.voiceError().has_value());
    voiceError_->setText(composer.voiceError().value_or(QString()));
    signIn_->setVisible(!available);

    feedback_ = AskPresenter::feedback(manager_.deliveryState(), manager_.statusNote(), manager_.lastResult().has_value());
    using Kind = AskPresenter::Feedback::Kind;
    feedbackRow_->setVisible(available && feedback_.kind != Kind::None);
    sendingSpinner_->setVisible(feedback_.kind == Kind::Sending);
    sentIcon_->setVisible(feedback_.kind == Kind::Sent);
    feedbackText_->setText(feedback_.text);
    feedbackText_->setFont(Theme::font(feedback_.kind == Kind::Sent ? 11 : 10));
    setColor(feedbackText_, feedback_.kind == Kind::Failed ? ColorToken::Red
                            : feedback_.kind == Kind::Sent ? ColorToken::Text
                                                           : ColorToken::Secondary);
    // These two flags decide only within the row: if feedbackRow_ is hidden, neither button
    // appears.
    openChats_->setVisible(feedback_.openChats);
    retry_->setVisible(feedback_.retry);

    // For other editions no preview is looked up, so the card is hidden even if the store still
    // holds messages.
    const auto latest = available ? LastCommentPreviewData::choose(manager_.conversation(), auth_.accountSummary())
                                  : std::nullopt;
    card_->setVisible(latest.has_value());
    if (latest) card_->show(*latest);
}

void AskSection::sendDraft() {
    AskTaviComposer& composer = manager_.composer();
    // The Return key gets here without going through the send button, so a blank draft has to be
    // turned away here too.
    if (AskPresenter::trimmedDraft(composer.draft()).isEmpty()) return;
    manager_.setStatusNote(std::nullopt);
    const QString comment = AskPresenter::trimmedDraft(composer.draft());
    // Returns before anything is numbered or cleared, so the draft stays in the field while the
    // notice is shown.
    if (!manager_.isAvailable()) {
        manager_.showAccountNotice();
        return;
    }
    manager_.clearCaptureError();
    // A capture in progress keeps its request id and target.
    if (manager_.phase() == AskPanelHost::Phase::Idle) manager_.setRequestId(CaptureAskManager::newRequestId());
    // Raised first and read afterwards: if the number was 4, it is stored as 5 and the message
    // carries 5, so each message sent from here gets a higher number than the one before.
    manager_.setNextSendSequence(manager_.nextSendSequence() + 1);
    AskOutgoingMessage message;
    message.requestId = manager_.requestId();
    message.sequence = manager_.nextSendSequence();
    message.comment = comment;
    message.target = manager_.captureTarget();
    AskTaviConversationStore& conversation = manager_.conversation();
    // The target is selected before the message is noted, so that the note is made with the
    // conversation already on the thread the message goes to. The version returned here travels
    // with the message into the queue.
    conversation.select(message.target);
    const quint64 version = conversation.noteSubmitted(comment, conversation.expectsAssistantReply());
    // The comment was copied above, so the draft can be cleared; the composer's change then
    // empties the field through refresh().
    composer.clearDraft();
    manager_.dismissCaptureUI();
    manager_.enqueue(message, version);
}

void AskSection::retry() {
    // The state may have moved on since the button was drawn, so a retry needs both a delivery
    // that is still failed and a stored payload.
    if (!std::holds_alternative<BackgroundAssistantMessageDelivery::Failed>(manager_.deliveryState())) return;
    const auto payload = manager_.retryPayload();
    if (!payload) return;
    AskTaviConversationStore& conversation = manager_.conversation();
    // The stored payload is queued again as it is, with its old request id and sequence. Only the
    // version is new, and the conversation is told of a retry, not of a second message.
    const quint64 version = conversation.noteRetrying(conversation.expectsAssistantReply());
    manager_.enqueue(*payload, version);
}

void AskSection::openLastComment(const LastCommentPreviewData& data) {
    // The focus is taken from this field and from whatever holds it in the active window before
    // the popover closes, so no input keeps it behind the conversation.
    field_->clearFocus();
    if (QWidget* key = QApplication::activeWindow(); key && key->focusWidget()) key->focusWidget()->clearFocus();
    if (dismiss) dismiss();
    // No window to return to: the tray window has closed, and only the tray icon
    // opens it again (placed at the icon, with its opening steps).
    QPointer<CaptureAskManager> manager = &manager_;
    const auto destination = data.destination;
    // Runs on the next turn, once the dismissal has been handled. The timer hangs on the manager
    // and not on this section, and the destination is a copy, so the conversation still opens if
    // the section is gone by then.
    QTimer::singleShot(0, &manager_, [manager, destination] {
        if (manager) manager->showConversation(destination, nullptr, false);
    });
}

void AskSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Opening the window never leaves the message field focused.
    QTimer::singleShot(0, this, [this] { field_->clearFocus(); });
}

void AskSection::hideEvent(QHideEvent* event) {
    // Cleared on hiding too, so the field doesn't get the focus back when the window is shown
    // again.
    field_->clearFocus();
    QWidget::hideEvent(event);
}

}  // namespace tz::popover
