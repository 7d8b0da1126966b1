/*
 * Draws a confirmation over its parent widget, with a veil and a card painted here and real
 * buttons laid out on top. The constructor builds everything once and leaves it hidden. present()
 * fits it to the parent, shows it and moves the focus in; both buttons and Escape lead to
 * dismiss(), which hides it for the next use. Only the destructive button then goes on to
 * onDiscard.
 */
#include "popover/DiscardDialog.h"

#include "core/TaviComponents.h"
#include "core/TaviTheme.h"
#include "popover/PopoverWidgets.h"
#include "popover/WindowPresenter.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tz::popover {

DiscardDialog::DiscardDialog(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    // An opaque card: the window's content must not show through it.
    auto* card = new QWidget(this);
    card->setContentsMargins(16, 16, 16, 16);
    card_ = card;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    QLabel* title = plainLabel(QString::fromUtf8(WindowPresenter::kDiscardTitle), 13, ColorToken::Text, card, QFont::Bold);
    title->setWordWrap(true);
    column->addWidget(title);
    QLabel* message = plainLabel(QString::fromUtf8(WindowPresenter::kDiscardMessage), 11, ColorToken::Secondary, card);
    message->setWordWrap(true);
    column->addWidget(message);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    keep_ = new QPushButton(QString::fromUtf8(WindowPresenter::kDiscardCancel), card);
    discard_ = new QPushButton(QString::fromUtf8(WindowPresenter::kDiscardConfirm), card);
    setDestructive(discard_, true);
    buttons->addWidget(keep_);
    buttons->addWidget(discard_);
    column->addLayout(buttons);
    outer->addWidget(card);
    outer->addStretch(1);
    connect(keep_, &QPushButton::clicked, this, &DiscardDialog::dismiss);
    // Hides first, so the callback runs with the dialog already closed; with no callback set, the
    // click just closes it.
    connect(discard_, &QPushButton::clicked, this, [this] {
        dismiss();
        if (onDiscard) onDiscard();
    });
    hide();
}

void DiscardDialog::present() {
    // A child's geometry is in its parent's coordinates, so the parent's own rect covers it
    // exactly; it is read anew on each call.
    if (parentWidget()) setGeometry(parentWidget()->rect());
    show();
    raise();
    // Focus starts on the choice that loses nothing, and a button passes Escape on to
    // keyPressEvent below.
    keep_->setFocus();
}

void DiscardDialog::dismiss() {
    hide();
}

void DiscardDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool dark = TaviTheme::isDark();
    QColor veil = dark ? QColor(0, 0, 0) : QColor(20, 30, 40);
    veil.setAlphaF(0.35);
    painter.fillRect(rect(), veil);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(TaviTheme::border().resolve(dark), 1));
    painter.setBrush(TaviTheme::windowColor().resolve(dark));
    // The half-pixel inset keeps the 1-pixel border sharp and inside the card: edges at 24 and 224
    // become 24.5 and 223.5, so the stroke fills whole pixels.
    painter.drawRoundedRect(QRectF(card_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

void DiscardDialog::keyPressEvent(QKeyEvent* event) {
    // Escape is the cancel role.
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DiscardDialog::mousePressEvent(QMouseEvent* event) {
    event->accept();  // the window under the veil takes no clicks
}

}  // namespace tz::popover
