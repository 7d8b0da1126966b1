/*
 * Draws the conversation panel: a header, a scrolling list of message bubbles and a composer row.
 * The constructor builds the widgets once; afterwards the refresh methods copy the state of the
 * store, composer, recorder and pin into them when one of these signals a change. Typing flows the
 * other way, from the input box into the composer's draft, and a flag with an equality check keeps
 * the two from echoing. Scrolling to a new row is put off to the event loop, so it can measure a
 * settled layout and give way to the user's own scrolling.
 */
#include "assistant/ui/AskTaviConversationPanelView.h"

#include "assistant/ui/ActivityIndicator.h"
#include "assistant/ui/AskSymbols.h"
#include "assistant/ui/AskTaviComposer.h"
#include "assistant/ui/AskTaviMicButton.h"
#include "assistant/ui/AskVoiceRecorder.h"
#include "assistant/ui/AssistantConversationBubble.h"
#include "assistant/ui/ConversationLoadingSkeleton.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>

namespace tz {

namespace {

// Sets both text roles, so the same helper colours labels (WindowText) and buttons (ButtonText).
void setColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

// Plain text format keeps Qt from reading markup in names, titles and messages: a title like
// "<b>x</b>" shows as typed instead of turning bold.
QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setText(text);
    return l;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, TaviTheme::border().current());
    line->setPalette(p);
    return line;
}

QPushButton* plainIconButton(QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIconSize(QSize(15, 15));
    b->setFixedSize(24, 24);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    return b;
}

// A widget painting a rounded rectangle of one colour behind its children.
class Wash final : public QWidget {
public:
    // The fill is a function rather than a colour: it is asked again at each paint, so a repaint
    // after a theme change picks up the new colour. A radius of 0 paints a plain rectangle, as the
    // header and the composer row use it.
    Wash(std::function<QColor()> fill, qreal radius, QWidget* parent)
        : QWidget(parent), fill_(std::move(fill)), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill_());
        if (radius_ > 0) p.drawRoundedRect(QRectF(rect()), radius_, radius_);
        else p.drawRect(rect());
    }

private:
    std::function<QColor()> fill_;
    qreal radius_;
};

// Takes the colour by value, so the caller's own colour keeps its alpha.
QColor withAlpha(QColor c, qreal a) {
    c.setAlphaF(a);
    return c;
}

QColor orange() { return TaviTheme::isDark() ? QColor(0xFF, 0xA5, 0x3D) : QColor(0xE0, 0x7A, 0x00); }
QColor red() { return TaviTheme::isDark() ? QColor(0xFF, 0x6B, 0x6B) : QColor(0xD0, 0x21, 0x21); }

}  // namespace

AskTaviConversationPanelView::AskTaviConversationPanelView(AskPanelHost& host,
                                                           AskTaviConversationFocusCoordinator& focus,
                                                           AskTaviPanelPinState& pin, QWidget* parent)
    : QWidget(parent), host_(host), conversation_(host.conversation()), composer_(host.composer()), focus_(focus),
      pin_(pin) {
    taviAppearance(this);
    setMinimumSize(380, 420);
    resize(440, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The builders must run before the signals are connected and before the first refresh, because
    // the refresh methods use the widgets they create without null checks.
    layout->addWidget(buildHeader());
    layout->addWidget(divider(this));
    layout->addWidget(buildConversationArea(), 1);
    layout->addWidget(divider(this));
    layout->addWidget(buildComposerRow());

    connect(&conversation_, &AskTaviConversationStore::changed, this, [this] { refresh(); });
    // The draft goes into the input box first, then the buttons and errors follow. When the change
    // came from typing, the box already holds the draft and the sync does nothing.
    connect(&composer_, &AskTaviComposer::changed, this, [this] {
        syncInputFromDraft();
        refreshComposer();
    });
    // Starting or stopping a recording alters whether a message may be sent, so the composer row
    // follows the recorder as well.
    connect(&composer_.recorder(), &AskVoiceRecorder::changed, this, [this] { refreshComposer(); });
    connect(&pin_, &AskTaviPanelPinState::changed, this, [this] { refreshHeader(); });
    connect(&focus_, &AskTaviConversationFocusCoordinator::requested, this, [this] { focusComposer(); });
    TaviTheme::onAppearanceChange(this, [this] { update(); });
    // Brings in a draft that existed before this view was made. The refresh after it notes the
    // current last message without scrolling to it.
    syncInputFromDraft();
    refresh();
    focusComposer();
}

// Shuts the tasks down while the widgets and members they may use still exist.
AskTaviConversationPanelView::~AskTaviConversationPanelView() { tasks_.shutdown(); }

void AskTaviConversationPanelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A scroll asked for while the panel was hidden is still waiting in scrollTarget_. It runs one
    // turn later, after the show event has been handled.
    if (!scrollTarget_.isNull()) QTimer::singleShot(0, this, [this] { scrollToTarget(); });
}

void AskTaviConversationPanelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    TaviTheme::paintWindowBackground(p, QRectF(rect()), TaviTheme::isDark());
}

// ---- derived values ----

bool AskTaviConversationPanelView::draftEmpty() const { return composer_.draft().trimmed().isEmpty(); }

// True while a conversation has been picked but its thread is not there yet and the first load is
// running; refreshHeader then shows grey bars in place of the title and subtitle.
bool AskTaviConversationPanelView::isLoadingThreadTitle() const {
    return !conversation_.thread() && conversation_.target() && conversation_.isInitialLoading();
}

std::optional<QString> AskTaviConversationPanelView::headerSubtitle() const {
    // A thread title wins. With a target but no title there is no subtitle, and without a target
    // the fixed text below is used.
    if (const auto t = conversation_.thread(); t && !t->title.isEmpty()) return t->title;
    if (conversation_.target()) return std::nullopt;
    // The own assistant chat of this desktop app.
    return QStringLiteral("Desktop app conversation");
}

QString AskTaviConversationPanelView::headerTitle() const {
    if (const auto t = conversation_.thread(); t && !t->assistantName.isEmpty()) return t->assistantName;
    return conversation_.target() ? QStringLiteral("Comments") : QStringLiteral("Tavi");
}

// Messages that can already be displayed win over the skeleton, even if the first load is still
// running.
bool AskTaviConversationPanelView::skeletonShown() const {
    return conversation_.isInitialLoading() && conversation_.displayedMessages().isEmpty();
}

QString AskTaviConversationPanelView::sendToolTip() const {
    if (!conversation_.target()) return QStringLiteral("Send to Tavi");
    return conversation_.expectsAssistantReply() ? QStringLiteral("Add comment and request an assistant reply")
                                                 : QStringLiteral("Add comment without an assistant reply");
}

QString AskTaviConversationPanelView::placeholderText() const {
    return conversation_.target() ? QStringLiteral("Add a comment…") : QStringLiteral("Send a message to Tavi…");
}

QString AskTaviConversationPanelView::emptyTitle() const {
    return conversation_.target() ? QStringLiteral("No comments yet") : QStringLiteral("Start a conversation");
}

QString AskTaviConversationPanelView::emptyDescription() const {
    if (!conversation_.target()) return QStringLiteral("Send Tavi a message below. Her reply will appear here.");
    return conversation_.expectsAssistantReply() ? QStringLiteral("Add the first comment below. The assistant will reply.")
                                                 : QStringLiteral("Add the first comment below. The assistant will not reply.");
}

// No thread means no badge, since it isn't known yet whether a reply will come. With replies
// expected and an empty assistant name the text is "Assistant will reply".
std::optional<QString> AskTaviConversationPanelView::replyBadgeText() const {
    const auto t = conversation_.thread();
    if (!t) return std::nullopt;
    if (!repliesExpected(*t)) return QStringLiteral("Assistant will not reply");
    return (t->assistantName.isEmpty() ? QStringLiteral("Assistant") : t->assistantName) + QStringLiteral(" will reply");
}

QWidget* AskTaviConversationPanelView::titleSkeleton() const { return titleSkeleton_; }

QList<AssistantConversationBubble*> AskTaviConversationPanelView::bubbles() const {
    QList<AssistantConversationBubble*> out;
    for (const auto& s : shown_) out << s.bubble;
    return out;
}

// ---- layout ----

QWidget* AskTaviConversationPanelView::buildHeader() {
    auto* header = new Wash([] { return TaviTheme::blueWash().current(); }, 0, this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(10);
    row->addWidget(new TaviAvatar(34, header), 0, Qt::AlignVCenter);

    auto* names = new QVBoxLayout();
    names->setSpacing(1);
    // The bars share the column with the title and the subtitle; refreshHeader shows either the
    // bars or the labels.
    titleSkeleton_ = new SkeletonBars({QSizeF(124, 11), QSizeF(86, 8)}, 6, header);
    titleSkeleton_->setContentsMargins(0, 3, 0, 3);
    names->addWidget(titleSkeleton_);
    titleLabel_ = plainLabel(QString(), TaviTheme::font(14, QFont::Medium), header);
    names->addWidget(titleLabel_);
    subtitleLabel_ = plainLabel(QString(), TaviTheme::font(11), header);
    setColor(subtitleLabel_, TaviTheme::secondary().current());
    names->addWidget(subtitleLabel_);

    badge_ = new QWidget(header);
    auto* badgeRow = new QHBoxLayout(badge_);
    badgeRow->setContentsMargins(0, 2, 0, 0);
    badgeRow->setSpacing(4);
    badgeIcon_ = new QLabel(badge_);
    badgeText_ = plainLabel(QString(), TaviTheme::font(10, QFont::Medium), badge_);
    badgeRow->addWidget(badgeIcon_);
    badgeRow->addWidget(badgeText_);
    badgeRow->addStretch();
    names->addWidget(badge_);
    row->addLayout(names);
    row->addStretch(1);

    refreshIndicator_ = new ActivityIndicator(12, header);
    row->addWidget(refreshIndicator_, 0, Qt::AlignVCenter);
    pinButton_ = plainIconButton(header);
    connect(pinButton_, &QPushButton::clicked, this, [this] { pin_.toggle(); });
    row->addWidget(pinButton_, 0, Qt::AlignVCenter);
    openButton_ = plainIconButton(header);
    openButton_->setToolTip(QStringLiteral("Open in Zorvik"));
    connect(openButton_, &QPushButton::clicked, this, [this] { host_.openConversationInZorvik(); });
    row->addWidget(openButton_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* AskTaviConversationPanelView::buildConversationArea() {
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content takes the width of the viewport, so with the horizontal bar off long texts wrap
    // instead of running out of sight.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll_);
    content->setObjectName(QStringLiteral("askConversation"));
    content->setAutoFillBackground(false);
    // The window's gradient shows through the conversation.
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } "
                                          "QWidget#askConversation { background: transparent; }"));
    list_ = new QVBoxLayout(content);
    list_->setContentsMargins(14, 14, 14, 14);
    list_->setSpacing(10);

    skeleton_ = new ConversationLoadingSkeleton(content);
    list_->addWidget(skeleton_);

    loadOlderButton_ = new QPushButton(QStringLiteral("Load earlier messages"), content);
    loadOlderButton_->setFlat(true);
    loadOlderButton_->setFont(TaviTheme::font(11));
    loadOlderButton_->setCursor(Qt::PointingHandCursor);
    loadOlderButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    setColor(loadOlderButton_, TaviTheme::secondary().current());
    connect(loadOlderButton_, &QPushButton::clicked, this, [this] { conversation_.loadOlder(); });
    // While a page loads, the button shows a spinner in place of its text.
    auto* olderSpinnerRow = new QHBoxLayout(loadOlderButton_);
    // The spinner lies in a layout inside the button, so it sits centred over the text, which
    // refreshConversation makes transparent during loading.
    olderSpinnerRow->setContentsMargins(0, 0, 0, 0);
    loadOlderSpinner_ = new ActivityIndicator(12, loadOlderButton_);
    olderSpinnerRow->addWidget(loadOlderSpinner_, 0, Qt::AlignCenter);
    loadOlderSpinner_->hide();
    list_->addWidget(loadOlderButton_, 0, Qt::AlignHCenter);

    emptyState_ = new QWidget(content);
    emptyState_->setMinimumHeight(280);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setSpacing(6);
    empty->addStretch();
    auto* emptyIcon = new QLabel(emptyState_);
    emptyIcon->setPixmap(askSymbolPixmap(QStringLiteral("bubble.left.and.bubble.right"),
                                         TaviTheme::secondary().current(), 40, devicePixelRatioF()));
    empty->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    emptyTitle_ = plainLabel(QString(), TaviTheme::font(15, QFont::DemiBold), emptyState_);
    emptyTitle_->setAlignment(Qt::AlignHCenter);
    empty->addWidget(emptyTitle_);
    emptyDescription_ = plainLabel(QString(), TaviTheme::font(12), emptyState_);
    emptyDescription_->setAlignment(Qt::AlignHCenter);
    emptyDescription_->setWordWrap(true);
    setColor(emptyDescription_, TaviTheme::secondary().current());
    empty->addWidget(emptyDescription_);
    empty->addStretch();
    list_->addWidget(emptyState_);

    // The waiting indicator: a bubble-like row with a spinner, at the leading side.
    waitingRow_ = new QWidget(content);
    auto* waitingLayout = new QHBoxLayout(waitingRow_);
    waitingLayout->setContentsMargins(0, 0, 0, 0);
    auto* waitingBubble = new Wash([] { return withAlpha(TaviTheme::text().current(), 0.06); }, 12, waitingRow_);
    auto* wb = new QHBoxLayout(waitingBubble);
    wb->setContentsMargins(12, 9, 12, 9);
    wb->setSpacing(7);
    wb->addWidget(new ActivityIndicator(12, waitingBubble));
    auto* waitingText = plainLabel(AssistantConversationBubble::kPreparing, TaviTheme::font(11), waitingBubble);
    setColor(waitingText, TaviTheme::secondary().current());
    wb->addWidget(waitingText);
    waitingLayout->addWidget(waitingBubble);
    waitingLayout->addStretch(1);
    // Together with the stretch before it, this keeps the waiting bubble at the left and at least
    // 40 pixels short of the right edge.
    waitingLayout->addSpacing(40);
    list_->addWidget(waitingRow_);

    errorRow_ = new Wash([] { return withAlpha(orange(), 0.10); }, 10, content);
    auto* er = new QHBoxLayout(errorRow_);
    er->setContentsMargins(10, 10, 10, 10);
    er->setSpacing(8);
    auto* errorIcon = new QLabel(errorRow_);
    errorIcon->setPixmap(
        askSymbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), orange(), 14, devicePixelRatioF()));
    er->addWidget(errorIcon, 0, Qt::AlignTop);
    errorText_ = plainLabel(QString(), TaviTheme::font(11), errorRow_);
    errorText_->setWordWrap(true);
    er->addWidget(errorText_, 1, Qt::AlignTop);
    errorButton_ = new QPushButton(errorRow_);
    errorButton_->setFont(TaviTheme::font(11));
    // One button serves two actions; retryOrRefresh decides at the moment of the click, by the
    // same canRetrySend() that chose the label.
    connect(errorButton_, &QPushButton::clicked, this, [this] { retryOrRefresh(); });
    er->addWidget(errorButton_, 0, Qt::AlignTop);
    list_->addWidget(errorRow_);
    list_->addStretch(1);

    scroll_->setWidget(content);
    // A user's own scroll (wheel, drag, keys) cancels a scroll still waiting to follow a new message.
    connect(scroll_->verticalScrollBar(), &QScrollBar::actionTriggered, this, [this] { scrollTarget_ = nullptr; });
    return scroll_;
}

QWidget* AskTaviConversationPanelView::buildComposerRow() {
    auto* row = new Wash([] { return withAlpha(TaviTheme::paper().current(), 0.7); }, 0, this);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);

    // The chip of the chosen file.
    chip_ = new Wash([] { return withAlpha(TaviTheme::text().current(), 0.05); }, 8, row);
    auto* chipRow = new QHBoxLayout(chip_);
    chipRow->setContentsMargins(9, 7, 9, 7);
    chipRow->setSpacing(7);
    chipIcon_ = new QLabel(chip_);
    chipRow->addWidget(chipIcon_);
    chipName_ = plainLabel(QString(), TaviTheme::font(11), chip_);
    // With the Ignored policy a long file name doesn't ask for its full width and so can't force
    // the panel wider; refreshComposer shortens the text to fit.
    chipName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    chipRow->addWidget(chipName_, 1);
    auto* remove = plainIconButton(chip_);
    remove->setIcon(askSymbol(QStringLiteral("xmark.circle.fill"), TaviTheme::secondary().current(), 15));
    remove->setToolTip(QStringLiteral("Remove attachment"));
    connect(remove, &QPushButton::clicked, this, [this] {
        // An error about an attachment goes together with the file, so no old message stays under
        // the input.
        selectedAttachment_.reset();
        attachmentError_.reset();
        refreshComposer();
        focusComposer();
    });
    chipRow->addWidget(remove);
    column->addWidget(chip_);

    auto* input = new QHBoxLayout();
    input->setSpacing(7);
    addButton_ = new QToolButton(row);
    addButton_->setAutoRaise(true);
    addButton_->setIcon(askSymbol(QStringLiteral("plus"), TaviTheme::text().current(), 16));
    addButton_->setIconSize(QSize(16, 16));
    addButton_->setFixedSize(26, 26);
    addButton_->setToolTip(QStringLiteral("Add a screenshot, file, or image"));
    addButton_->setPopupMode(QToolButton::InstantPopup);
    addButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; } QToolButton::menu-indicator { image: none; }"));
    addMenu_ = new QMenu(addButton_);
    addMenu_->addAction(QStringLiteral("Capture Screenshot"), this, [this] {
        // An earlier attachment error is cleared before the capture starts. The host gets the
        // current target, which may be unset for the app's own conversation.
        attachmentError_.reset();
        refreshComposer();
        host_.trigger(conversation_.target());
    });
    addMenu_->addAction(QStringLiteral("Upload File or Image…"), this, [this] { chooseAttachment(); });
    addButton_->setMenu(addMenu_);
    input->addWidget(addButton_, 0, Qt::AlignVCenter);

    input_ = new QPlainTextEdit(row);
    // Tab moves on to the next control instead of typing a tab character into the message.
    input_->setTabChangesFocus(true);
    input_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    input_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    input_->setFont(TaviTheme::font(13));
    input_->document()->setDocumentMargin(2);
    // The filter catches Enter for sending and resizes for the height; see eventFilter.
    input_->installEventFilter(this);
    connect(input_, &QPlainTextEdit::textChanged, this, [this] {
        fitInputHeight();
        // The height is fitted at once and again a turn later, when the text layout has caught up
        // with the change.
        QTimer::singleShot(0, this, [this] { fitInputHeight(); });
        // During syncInputFromDraft the new text came from the draft, so it must not be written
        // back. The height above is fitted in both cases.
        if (syncingInput_) return;
        composer_.setDraft(input_->toPlainText());
    });
    input->addWidget(input_, 1);

    micButton_ = new AskTaviMicButton(composer_, true, row);
    micButton_->setFixedHeight(34);
    micButton_->setMinimumWidth(40);
    input->addWidget(micButton_, 0, Qt::AlignVCenter);

    sendButton_ = new QPushButton(row);
    setButtonStyle(sendButton_, TaviButtonStyle::Primary);
    sendButton_->setIcon(askSymbol(QStringLiteral("paperplane.fill"), Qt::white, 16));
    sendButton_->setIconSize(QSize(16, 16));
    sendButton_->setFixedSize(40, 34);
    connect(sendButton_, &QPushButton::clicked, this, [this] { send(); });
    input->addWidget(sendButton_, 0, Qt::AlignVCenter);
    column->addLayout(input);

    preparingRow_ = new QWidget(row);
    auto* pr = new QHBoxLayout(preparingRow_);
    pr->setContentsMargins(0, 0, 0, 0);
    pr->setSpacing(6);
    pr->addWidget(new ActivityIndicator(10, preparingRow_));
    auto* preparing = plainLabel(QStringLiteral("Preparing attachment…"), TaviTheme::font(10), preparingRow_);
    setColor(preparing, TaviTheme::secondary().current());
    pr->addWidget(preparing);
    pr->addStretch();
    column->addWidget(preparingRow_);

    attachmentErrorLabel_ = plainLabel(QString(), TaviTheme::font(10), row);
    attachmentErrorLabel_->setWordWrap(true);
    setColor(attachmentErrorLabel_, red());
    column->addWidget(attachmentErrorLabel_);
    voiceErrorLabel_ = plainLabel(QString(), TaviTheme::font(10), row);
    voiceErrorLabel_->setWordWrap(true);
    setColor(voiceErrorLabel_, red());
    column->addWidget(voiceErrorLabel_);
    // Gives the empty box its one-line height before the panel is first laid out.
    fitInputHeight();
    return row;
}

// ---- state ----

void AskTaviConversationPanelView::refresh() {
    refreshHeader();
    refreshConversation();
    refreshComposer();
}

void AskTaviConversationPanelView::refreshHeader() {
    const bool loadingTitle = isLoadingThreadTitle();
    titleSkeleton_->setVisible(loadingTitle);
    titleLabel_->setVisible(!loadingTitle);
    titleLabel_->setText(headerTitle());
    const auto subtitle = headerSubtitle();
    subtitleLabel_->setVisible(!loadingTitle && subtitle.has_value());
    subtitleLabel_->setText(subtitle.value_or(QString()));

    const auto thread = conversation_.thread();
    const auto badge = replyBadgeText();
    badge_->setVisible(badge.has_value());
    // The icon, text and colour depend on the thread's reply setting, so they are left as they
    // were while the badge is hidden.
    if (thread && badge) {
        const bool replies = repliesExpected(*thread);
        const QColor color = replies ? TaviTheme::accentText().current() : TaviTheme::secondary().current();
        badgeIcon_->setPixmap(askSymbolPixmap(replies ? QStringLiteral("sparkles") : QStringLiteral("bubble.left"),
                                              color, 10, devicePixelRatioF()));
        badgeText_->setText(*badge);
        setColor(badgeText_, color);
        badge_->setToolTip(replies ? QStringLiteral("Assistant replies are activated for this conversation.")
                                   : QStringLiteral("Assistant replies are not activated for this conversation; "
                                                    "your message will be added as a comment only."));
    }

    // The small spinner stands for a reload with content on screen; during a first load the
    // skeleton already says so.
    refreshIndicator_->setVisible(conversation_.isRefreshing() && !skeletonShown());
    const bool pinned = pin_.isPinned();
    pinButton_->setIcon(askSymbol(pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"),
                                  pinned ? TaviTheme::accent().current() : TaviTheme::secondary().current(), 15));
    pinButton_->setToolTip(pinned ? QStringLiteral("Unpin — the panel closes when it loses focus")
                                  : QStringLiteral("Pin — keep the panel open while you work in other apps"));
    // Opening the conversation elsewhere needs its address, so the button hides without a thread
    // or when the thread has no URL.
    openButton_->setVisible(thread && thread->url.has_value());
    openButton_->setIcon(askSymbol(QStringLiteral("arrow.up.right.square"), TaviTheme::secondary().current(), 15));
}

void AskTaviConversationPanelView::refreshConversation() {
    // One list is used for the whole pass, so the bubbles, the waiting row and the last message id
    // describe the same moment.
    const QList<AssistantConversationMessage> messages = conversation_.displayedMessages();
    const bool skeleton = skeletonShown();
    skeleton_->setVisible(skeleton);

    loadOlderButton_->setVisible(conversation_.hasMore());
    loadOlderButton_->setEnabled(!conversation_.isLoadingOlder());
    // The text keeps the button's size while the spinner stands in for it.
    loadOlderButton_->setText(QStringLiteral("Load earlier messages"));
    setColor(loadOlderButton_, conversation_.isLoadingOlder() ? Qt::transparent : TaviTheme::secondary().current());
    loadOlderSpinner_->setVisible(conversation_.isLoadingOlder());

    // Before the first load has finished, an empty list doesn't yet mean an empty conversation, so
    // "No comments yet" waits for hasLoadedOnce().
    emptyState_->setVisible(messages.isEmpty() && conversation_.hasLoadedOnce());
    emptyTitle_->setText(emptyTitle());
    emptyDescription_->setText(emptyDescription());

    // Bubbles: a message that did not change keeps its bubble.
    const auto thread = conversation_.thread();
    // The project id is part of the match below: a bubble is built with it, so the arrival of the
    // thread can rebuild bubbles whose message stayed the same.
    const std::optional<QString> projectId = thread ? std::optional<QString>(thread->projectId) : std::nullopt;
    QList<Shown> next;
    for (const auto& message : messages) {
        // Reuse needs an equal message, an equal project id and a bubble not yet taken. If one
        // message of ten changed, nine bubbles move over and one is built anew.
        auto it = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) {
            return s.bubble && s.message == message && s.projectId == projectId;
        });
        if (it != shown_.end()) {
            // The entry is copied first and then emptied. That keeps two equal messages from
            // sharing one bubble, and it spares the bubble from the clean-up after the loop.
            next.push_back(*it);
            it->bubble = nullptr;
        } else {
            auto* bubble = new AssistantConversationBubble(
                message, projectId, [this](const QUrl& url) { return host_.openWebUrl(url); }, {},
                scroll_->widget());
            next.push_back({message, projectId, bubble});
        }
    }
    // What still has a bubble here found no message. deleteLater lets a bubble whose own event led
    // to this refresh finish handling it before it goes.
    for (auto& s : shown_)
        if (s.bubble) s.bubble->deleteLater();
    shown_ = next;
    // Order: skeleton, load-older, empty state, bubbles, waiting, error, stretch.
    const int firstBubble = list_->indexOf(emptyState_) + 1;
    // With the skeleton at 0, load-older at 1 and the empty state at 2, bubbles start at 3. If A,
    // B, C were shown and B is dropped, A goes to 3 and C to 4, and B is pushed to 5 until its
    // deferred deletion.
    for (int i = 0; i < shown_.size(); ++i) {
        list_->removeWidget(shown_[i].bubble);
        list_->insertWidget(firstBubble + i, shown_[i].bubble);
        // A child made after its parent was shown starts hidden, so new bubbles need this call;
        // for a reused one it changes nothing.
        shown_[i].bubble->show();
    }

    // A pending assistant message has its own bubble in the list, so the separate waiting row
    // would announce the same reply twice.
    const bool pendingAssistant = std::any_of(messages.begin(), messages.end(), [](const AssistantConversationMessage& m) {
        return m.role == AssistantConversationMessage::Role::Assistant && m.pending;
    });
    const bool awaiting = conversation_.awaitingAssistant();
    waitingRow_->setVisible(awaiting && !pendingAssistant);

    const auto error = conversation_.errorMessage();
    errorRow_->setVisible(error.has_value());
    errorText_->setText(error.value_or(QString()));
    errorButton_->setText(conversation_.canRetrySend() ? QStringLiteral("Retry") : QStringLiteral("Refresh"));

    // Scrolling follows a new last message and the start of a wait, never the first values.
    const std::optional<QString> lastId = messages.isEmpty() ? std::nullopt : std::optional(messages.back().id);
    if (firstRefreshDone_) {
        // Comparing ids rather than counts matters: earlier messages added in front leave the last
        // id as it was, and the view stays put. A set lastId means there are messages, so shown_
        // isn't empty here.
        if (lastId && lastId != lastMessageId_) scrollToBottomLater(shown_.back().bubble);
        // Asked for second on purpose: the waiting row lies below the bubbles, and the later
        // request replaces the target of the earlier one.
        if (awaiting && !awaitingSeen_) scrollToBottomLater(waitingRow_);
    }
    lastMessageId_ = lastId;
    awaitingSeen_ = awaiting;
    firstRefreshDone_ = true;
}

void AskTaviConversationPanelView::scrollToBottomLater(QWidget* target) {
    // One scroll per turn of the event loop, to the last target asked for (the lowest row).
    const bool scheduled = !scrollTarget_.isNull();
    // A second request before the scroll runs swaps the target but keeps the first scrollFrom_ and
    // the timer already set, so the position is still compared with where the user was at the
    // start.
    scrollTarget_ = target;
    if (scheduled) return;
    scrollFrom_ = scroll_->verticalScrollBar()->value();
    QTimer::singleShot(0, this, [this] { scrollToTarget(); });
}

void AskTaviConversationPanelView::scrollToTarget() {
    // A hidden panel lays nothing out: the scroll waits until the panel shows.
    if (scrollTarget_.isNull() || !isVisible()) return;
    // Taken out before settling, so that a request made while the layout events run counts as new
    // and sets its own timer.
    const QPointer<QWidget> target = std::exchange(scrollTarget_, nullptr);
    // Say the scroll was asked for at 500. If the range has since shrunk to 300, the bar stands at
    // 300, which equals the smaller of the two, and scrolling goes on. If the bar stands at 450
    // with a range of 800, the user moved it and the target is dropped.
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Moved since the scroll was asked for (a shorter conversation only clamps it): the user's place wins.
    if (bar->value() != std::min(scrollFrom_, bar->maximum())) return;
    // The range and the row's place are right only after the new rows have their final heights;
    // measuring earlier would stop short of the bottom.
    settleLayout();
    if (!target) return;
    const int bottom = target->mapTo(scroll_->widget(), QPoint(0, target->height())).y();
    // Puts the target's lower edge 14 pixels, the list's own margin, above the bottom of the
    // viewport. A row ending at 900 in a viewport 400 high gives 514; the clamp holds that within
    // the bar's range.
    bar->setValue(std::clamp(bottom - scroll_->viewport()->height() + 14, bar->minimum(), bar->maximum()));
}

void AskTaviConversationPanelView::settleLayout() {
    // New rows settle in rounds: a wrapped text's height, then its bubble's, then the
    // conversation's and the scroll range. Run the rounds now, until one changes nothing.
    QWidget* content = scroll_->widget();
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The four values a round can change. Two equal readings in a row mean that the layout has
    // settled.
    auto shape = [&] {
        return std::tuple(content->size(), content->sizeHint(), bar->maximum(), scroll_->viewport()->size());
    };
    // The limit of 16 ends the loop even if two sizes keep pushing each other back and forth.
    for (int round = 0; round < 16; ++round) {
        const auto before = shape();
        // With no receiver given, this delivers the waiting layout requests of all objects in this
        // thread, nested bubbles included, without handling other posted events such as input.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (QLayout* l = content->layout()) l->activate();
        if (shape() == before) break;
    }
}

void AskTaviConversationPanelView::refreshComposer() {
    chip_->setVisible(selectedAttachment_.has_value());
    if (selectedAttachment_) {
        chipIcon_->setPixmap(askSymbolPixmap(chipSymbol(), TaviTheme::secondary().current(), 14, devicePixelRatioF()));
        // Shortened in the middle so that the start and the extension stay readable. A panel 440
        // wide leaves 330 pixels for the name, with 120 as the floor; the tooltip has the full
        // name.
        chipName_->setText(chipName_->fontMetrics().elidedText(selectedAttachment_->fileName, Qt::ElideMiddle,
                                                               std::max(120, width() - 110)));
        chipName_->setToolTip(selectedAttachment_->fileName);
    }
    addButton_->setEnabled(!isChoosingAttachment_);
    input_->setPlaceholderText(placeholderText());
    // Locked during transcription, because the recognised text is about to be appended to the
    // draft shown here.
    input_->setEnabled(!composer_.isTranscribing());
    const bool recording = composer_.recorder().isRecording();
    // Sending needs a draft with more than blanks and no dictation under way, be it recording or
    // transcribing. An attachment alone is not enough.
    sendButton_->setEnabled(!draftEmpty() && !recording && !composer_.isTranscribing());
    sendButton_->setToolTip(sendToolTip());
    preparingRow_->setVisible(isChoosingAttachment_);
    attachmentErrorLabel_->setVisible(attachmentError_.has_value());
    attachmentErrorLabel_->setText(attachmentError_.value_or(QString()));
    voiceErrorLabel_->setVisible(composer_.voiceError().has_value());
    voiceErrorLabel_->setText(composer_.voiceError().value_or(QString()));
    // Built anew at each refresh, since the style sheet holds the colours as fixed names of the
    // current theme. Its padding and border widths are counted in fitInputHeight and must change
    // together with it.
    input_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                                         "border-radius: 10px; padding: 6px 8px; }")
                              .arg(TaviTheme::paper().current().name(), TaviTheme::text().current().name(),
                                   TaviTheme::border().current().name()));
}

QString AskTaviConversationPanelView::chipSymbol() const {
    // "image/png" gives the photo symbol; other types, and no attachment, give the document
    // symbol.
    if (selectedAttachment_ && selectedAttachment_->mimeType.startsWith(QLatin1String("image/")))
        return QStringLiteral("photo");
    return QStringLiteral("doc");
}

void AskTaviConversationPanelView::setSelectedAttachment(std::optional<AssistantMessageAttachment> a) {
    selectedAttachment_ = std::move(a);
    refreshComposer();
}

void AskTaviConversationPanelView::syncInputFromDraft() {
    // Ends the echo from typing, and keeps the cursor where it is: setting the same text again
    // would move it.
    if (input_->toPlainText() == composer_.draft()) return;
    // setPlainText emits textChanged before it returns, so the flag has to be up around it. The
    // cursor then goes to the end, ready to type on after dictated text.
    syncingInput_ = true;
    input_->setPlainText(composer_.draft());
    input_->moveCursor(QTextCursor::End);
    syncingInput_ = false;
}

void AskTaviConversationPanelView::fitInputHeight() {
    // Grows from one to four lines; the plain text layout measures its size in lines.
    const int lineHeight = input_->fontMetrics().lineSpacing();
    // An empty box still counts as one line, and beyond four the box stops growing while the text
    // scrolls inside it.
    const int lines = std::clamp(int(std::ceil(input_->document()->size().height())), 1, 4);
    // Adds to the lines the document margin of 2 and the padding of 6 at top and bottom, the 1
    // pixel border on both sides and 2 more. Two lines of 17 give 34 + 4 + 12 + 2 + 2 = 54.
    const int height = lines * lineHeight + 2 * 2 + 12 + 2 + 2;
    // A height change sends a resize event, which schedules this method again; skipping an equal
    // height ends that circle.
    if (input_->height() != height) input_->setFixedHeight(height);
}

bool AskTaviConversationPanelView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Return and the keypad's Enter send, while with Shift held they pass on to the editor and
        // start a new line. Returning true keeps the editor from adding a line break to a message
        // being sent.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            send();
            return true;
        }
    }
    // A new width wraps the text differently and can change its number of lines. The fit waits a
    // turn, until the editor has handled the resize itself.
    if (watched == input_ && event->type() == QEvent::Resize)
        QTimer::singleShot(0, this, [this] { fitInputHeight(); });
    return QWidget::eventFilter(watched, event);
}

void AskTaviConversationPanelView::focusComposer() {
    // Focus is set a turn later, when a window being shown or a click being handled is done with
    // its own focus changes. The box may be gone by then, hence the guarded pointer.
    QPointer<QPlainTextEdit> input(input_);
    QTimer::singleShot(0, this, [input] {
        if (input) input->setFocus(Qt::OtherFocusReason);
    });
}

// ---- actions ----

void AskTaviConversationPanelView::retryOrRefresh() {
    // Without a message to send again, the button reads "Refresh" and reloads the conversation.
    if (!conversation_.canRetrySend()) {
        conversation_.refreshNow();
        return;
    }
    // Both host answers are needed before the store is told of a retry; stopping here leaves the
    // conversation and its error as they are.
    if (!host_.deliveryFailed()) return;
    const auto payload = host_.retryPayload();
    if (!payload) return;
    // noteRetrying comes first because the version it returns goes into the queue with the
    // payload. The reply setting is read now, so it is the conversation's current one.
    const quint64 version = conversation_.noteRetrying(conversation_.expectsAssistantReply());
    host_.enqueue(*payload, version);
}

}  // namespace tz
