/*
 * Shows the frozen screen, dimmed outside the selection, with a hint and a comment card as child
 * widgets on top. Mouse events go to the selection model, and the question's text and voice state
 * live in the composer. Whatever changes either of them ends in refresh, which copies their state
 * into the widgets, places hint and card and schedules a repaint. Sending, cancelling and
 * text-only mode are only requested by signals; the owner answers through the setters.
 */
#include "coach/capture/CaptureSelectionView.h"

#include "assistant/ui/AskSymbols.h"
#include "assistant/ui/AskTaviComposer.h"
#include "assistant/ui/AskTaviMicButton.h"
#include "assistant/ui/AskVoiceRecorder.h"
#include "core/TaviComponents.h"
#include "core/TaviTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tz {

namespace {

// Only the drawn size; a press is matched against the model's larger hit radius of 14.
constexpr int kHandleSide = 10;

// Written as #AARRGGBB, which Qt style sheets accept, so a translucent theme colour keeps its
// alpha.
QString cssColor(const DynamicColor& color) { return color.current().name(QColor::HexArgb); }

// The comment card's background: the window gradient in a rounded rectangle
// with a blue outline.
class CommentCard final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the one-pixel outline, which is centred on the path, inside
        // the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p.save();
        p.setClipPath(path);
        TaviTheme::paintWindowBackground(p, rect(), TaviTheme::isDark());
        // Drops the clip before the outline is stroked; otherwise the outer half of the line would
        // be cut away.
        p.restore();
        p.strokePath(path, QPen(TaviTheme::blueBorder().current(), 1));
    }
    // A press on the card never starts a selection underneath.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    // Moves and releases are accepted for the same reason: Qt passes an ignored mouse event on to
    // the parent, here the selection view.
    void mouseMoveEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
};

QLabel* errorLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(TaviTheme::font(10));
    label->setStyleSheet(QStringLiteral("color: #FF3B30;"));
    label->hide();
    return label;
}

// A hidden label takes no room in the card's layout, so the card grows only while there is an
// error to show.
void setOptionalText(QLabel* label, const std::optional<QString>& text) {
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

}  // namespace

// The composer is held by reference and must outlive the view. Hint and card have to exist before
// the signals are connected and refresh runs, because refresh uses their labels and buttons
// without checking them.
CaptureSelectionView::CaptureSelectionView(QImage image, AskTaviComposer& composer, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), composer_(composer) {
    // Without tracking, moves arrive only while a button is down and the cursor could not follow
    // the handles.
    setMouseTracking(true);
    // paintEvent covers the whole widget with the image, so Qt need not erase the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    taviAppearance(this);
    hint_ = buildHint();
    card_ = buildCard();
    connect(&composer_, &AskTaviComposer::changed, this, &CaptureSelectionView::refresh);
    connect(&composer_.recorder(), &AskVoiceRecorder::changed, this, &CaptureSelectionView::refresh);
    refresh();
}

QWidget* CaptureSelectionView::buildHint() {
    auto* hint = new QWidget(this);
    hint->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(hint);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* capsule = new QLabel(QStringLiteral("Drag to select an area · Esc to skip the screenshot"), hint);
    capsule->setTextFormat(Qt::PlainText);
    capsule->setFont(TaviTheme::font(13, QFont::Medium));
    // The size hint is read before the style sheet adds its padding of 8 above and below. A text
    // 20 high becomes 36 high, and 20 / 2 + 8 = 18 is exactly half of that, giving round ends.
    capsule->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: %3px; padding: 8px 16px; }")
                               .arg(cssColor(TaviTheme::text()), cssColor(TaviTheme::paper()))
                               .arg(capsule->sizeHint().height() / 2 + 8));
    column->addWidget(capsule, 0, Qt::AlignHCenter);

    auto* textOnly = new QPushButton(QStringLiteral("Ask without screenshot"), hint);
    textOnly->setIcon(askSymbol(QStringLiteral("bubble.left"), TaviTheme::text().current(), 14));
    textOnly->setFont(TaviTheme::font(11));
    textOnly->setCursor(Qt::ArrowCursor);
    connect(textOnly, &QPushButton::clicked, this, &CaptureSelectionView::textOnlyRequested);
    column->addWidget(textOnly, 0, Qt::AlignHCenter);
    hint->adjustSize();
    return hint;
}

QWidget* CaptureSelectionView::buildCard() {
    auto* card = new CommentCard(this);
    card->setCursor(Qt::ArrowCursor);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(14, 12, 14, 12);
    rows->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new TaviAvatar(32, card), 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    title_ = new QLabel(card);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(TaviTheme::font(13, QFont::DemiBold));
    subtitle_ = new QLabel(card);
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setFont(TaviTheme::font(11));
    subtitle_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(TaviTheme::secondary())));
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    rows->addLayout(header);

    auto* input = new QHBoxLayout;
    input->setSpacing(8);
    field_ = new QLineEdit(card);
    field_->setPlaceholderText(QStringLiteral("Ask Tavi about this…"));
    field_->setFont(TaviTheme::font(13));
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 10px; "
                                         "padding: 9px; }")
                              .arg(cssColor(TaviTheme::paper()), cssColor(TaviTheme::text()), cssColor(TaviTheme::border())));
    field_->setText(composer_.draft());
    // textEdited fires for the user's typing but not for setText, so a draft that refresh copies
    // into the field is not written back to the composer.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { composer_.setDraft(text); });
    connect(field_, &QLineEdit::returnPressed, this, &CaptureSelectionView::sendNow);
    input->addWidget(field_, 1);
    input->addWidget(new AskTaviMicButton(composer_, false, card));
    rows->addLayout(input);

    voiceError_ = errorLabel(card);
    captureError_ = errorLabel(card);
    rows->addWidget(voiceError_);
    rows->addWidget(captureError_);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    keyHint_ = new QLabel(card);
    keyHint_->setTextFormat(Qt::PlainText);
    keyHint_->setFont(TaviTheme::font(10));
    keyHint_->setWordWrap(true);
    keyHint_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    keyHint_->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(TaviTheme::muted())));
    footer->addWidget(keyHint_, 1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), card);
    setButtonStyle(cancel, TaviButtonStyle::Secondary);
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Recording stops before the signal goes out, so it has already been aborted when the
        // owner handles the cancel.
        composer_.abortRecording();
        emit cancelRequested();
    });
    footer->addWidget(cancel);
    send_ = new QPushButton(QStringLiteral("Send to Tavi"), card);
    send_->setIcon(askSymbol(QStringLiteral("paperplane.fill"), Qt::white, 14));
    setButtonStyle(send_, TaviButtonStyle::Primary);
    connect(send_, &QPushButton::clicked, this, &CaptureSelectionView::sendNow);
    footer->addWidget(send_);
    rows->addLayout(footer);

    // The width must equal the one the model centres and clamps with. The height stays free, as
    // the wrapped errors and key hint change it.
    card->setFixedWidth(int(CaptureSelectionModel::kCardWidth));
    return card;
}

void CaptureSelectionView::setSelecting(bool selecting) {
    selecting_ = selecting;
    refresh();
}

void CaptureSelectionView::setTextOnly(bool textOnly) {
    // Repeating the current value must not clear anything. Turning the mode on drops the selection
    // for good: turning it off again starts from an empty one.
    if (textOnly_ == textOnly) return;
    textOnly_ = textOnly;
    if (textOnly) model_.enterTextOnly();
    refresh();
}

void CaptureSelectionView::setCaptureError(const std::optional<QString>& error) {
    setOptionalText(captureError_, error);
    refresh();
}

QString CaptureSelectionView::draft() const { return composer_.draft(); }

bool CaptureSelectionView::recording() const { return composer_.recorder().isRecording(); }

void CaptureSelectionView::sendNow() {
    // Enter in the field also comes here, bypassing the state of the send button, so recording and
    // transcription are checked again.
    if (!selecting_ || recording() || composer_.isTranscribing()) return;
    // The rectangle is in view units, so the view's size goes with it to relate it to the image.
    // No rectangle means a question without a picture.
    emit sendRequested(composer_.draft(), model_.sendRect(textOnly_), QSizeF(size()));
}

// Safe to call repeatedly: it derives everything from the current state and keeps no record of
// what changed. Mouse handlers, setters, resizes and the composer's and recorder's signals share
// it.
void CaptureSelectionView::refresh() {
    title_->setText(textOnly_ ? QStringLiteral("Ask Tavi") : QStringLiteral("Ask Tavi about this"));
    subtitle_->setText(textOnly_ ? QStringLiteral("Your message goes to your Tavi assistant on Zorvik.")
                                 : QStringLiteral("The selected area is sent with your question."));
    keyHint_->setText(textOnly_ ? QStringLiteral("Enter to send · Esc to cancel")
                                : QStringLiteral("Enter to send · Esc to skip the screenshot · drag the box to adjust"));
    // Setting equal text again would move the text cursor to the end, which would disturb typing
    // in the middle of the draft.
    if (field_->text() != composer_.draft()) field_->setText(composer_.draft());
    setOptionalText(voiceError_, composer_.voiceError());
    const bool transcribing = composer_.isTranscribing();
    field_->setEnabled(!transcribing);
    send_->setEnabled(!composer_.draft().trimmed().isEmpty() && !recording() && !transcribing);

    // While a new selection is drawn the hint steps aside.
    const bool hintShown = model_.hintVisible(textOnly_) && model_.hintOpaque();
    hint_->setVisible(hintShown);
    if (hintShown) {
        hint_->adjustSize();
        hint_->move(int((width() - hint_->width()) / 2.0), int(0.12 * height()));
    }

    const bool cardShown = model_.cardVisible(textOnly_);
    if (cardShown) {
        // Sized anew each time, since an error label may have appeared or gone since the last
        // call.
        card_->adjustSize();
        card_->move(model_.cardOrigin(textOnly_).toPoint());
        card_->raise();
    }
    // Must be read before setVisible, which changes the answer. It catches the moment the card
    // comes up, when the field should get the focus even without a request from the model.
    const bool appearing = cardShown && card_->isHidden();
    card_->setVisible(cardShown);
    if (cardShown && (appearing || model_.commentFocused()) && !focusPending_) {
        // The field takes the keyboard on the next turn, once the card is shown.
        focusPending_ = true;
        // focusPending_ lets several refreshes in one turn share a single timer. With this view as
        // its context, the timer does not fire once the view is destroyed. The card may have been
        // hidden in the meantime, so its visibility is checked again, and the model's request is
        // cleared in either case.
        QTimer::singleShot(0, this, [this] {
            focusPending_ = false;
            if (card_->isVisible()) field_->setFocus(Qt::OtherFocusReason);
            model_.setCommentFocused(false);
        });
    }
    update();
}

void CaptureSelectionView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF bounds = rect();
    p.drawImage(bounds, image_);
    p.setRenderHint(QPainter::Antialiasing);

    const bool showSelection = model_.hasSelection() && !textOnly_;
    QPainterPath mask;
    // With the odd-even rule the selection, lying inside both rectangles, counts as outside the
    // path. It becomes a hole in the dimming and shows the image at full brightness; without a
    // selection the whole view is dimmed.
    mask.setFillRule(Qt::OddEvenFill);
    mask.addRect(bounds);
    if (showSelection) mask.addRect(model_.selection());
    p.fillPath(mask, QColor(0, 0, 0, int(0.45 * 255)));
    if (!showSelection) return;

    const QRectF s = model_.selection();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, int(0.6 * 255)), 1));
    // A dark line just outside the white one keeps the border visible on both light and dark parts
    // of the image.
    p.drawRect(s.adjusted(-1, -1, 1, 1));
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(s);
    for (const auto& handle : SelectionGeometry::handleCenters(s)) {
        const QRectF box(handle.center - QPointF(kHandleSide / 2.0, kHandleSide / 2.0), QSizeF(kHandleSide, kHandleSide));
        p.fillRect(box, Qt::white);
        p.setPen(QPen(QColor(0, 0, 0, int(0.6 * 255)), 1));
        p.drawRect(box);
    }

    // Uses the image's size, so the label counts image pixels even where the view has fewer units
    // than the image has pixels.
    if (const auto label = model_.sizeLabel(image_.size())) {
        QFont font = TaviTheme::font(10);
        p.setFont(font);
        const QFontMetricsF metrics(font);
        const QSizeF textSize(metrics.horizontalAdvance(*label), metrics.height());
        // Adds 6 units of room left and right of the text and 2 above and below.
        const QRectF capsule(model_.sizeLabelOrigin(), textSize + QSizeF(12, 4));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, int(0.6 * 255)));
        p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        p.setPen(Qt::white);
        p.drawText(capsule, Qt::AlignCenter, *label);
    }
}

void CaptureSelectionView::resizeEvent(QResizeEvent*) {
    // The model needs the new size before refresh, which places the card within the model's
    // bounds.
    model_.setViewSize(QSizeF(size()));
    refresh();
}

void CaptureSelectionView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // No refresh here, as a press changes nothing that is drawn.
    model_.press(event->position());
}

void CaptureSelectionView::mouseMoveEvent(QMouseEvent* event) {
    // A move event names no single button, so the set of held buttons is tested. With none held,
    // just the cursor is updated.
    if (event->buttons() & Qt::LeftButton) {
        if (model_.move(event->position(), selecting_ && !textOnly_)) refresh();
    }
    updateCursor(event->position());
}

void CaptureSelectionView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    model_.release();
    // Runs whatever release returned. After a new selection is placed, this shows the card and
    // hands the focus to its field; after one that was too small, it brings the hint back.
    refresh();
    updateCursor(event->position());
}

void CaptureSelectionView::leaveEvent(QEvent*) { setCursor(Qt::ArrowCursor); }

void CaptureSelectionView::updateCursor(QPointF at) {
    switch (model_.cursorAt(at, selecting_, textOnly_)) {
    case CaptureSelectionModel::Cursor::Arrow: setCursor(Qt::ArrowCursor); break;
    case CaptureSelectionModel::Cursor::OpenHand: setCursor(Qt::OpenHandCursor); break;
    case CaptureSelectionModel::Cursor::Crosshair: setCursor(Qt::CrossCursor); break;
    }
}

}  // namespace tz
