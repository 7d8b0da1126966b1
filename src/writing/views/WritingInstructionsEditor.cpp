/*
 * Sets up a borderless plain text field and links it to its owner through two callbacks. Typing
 * leaves by onTextChanged, outside text comes in by setInstructions(), and applying_ keeps the
 * second from being reported as the first. composing_ follows the input method and holds outside
 * text back while characters are being composed. Focus changes are reported, and the first focus
 * is taken, from the event loop and not inside the Qt event itself.
 */
#include "writing/views/WritingInstructionsEditor.h"

#include "core/TaviTheme.h"

#include <QFocusEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>

namespace tz::writing {

WritingInstructionsEditor::WritingInstructionsEditor(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("writing-instructions"));
    setAccessibleName(kAccessibleName);
    setPlaceholderText(kPlaceholder);
    setFrameShape(QFrame::NoFrame);
    setFont(TaviTheme::nativeFont(13));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab moves the focus on, as everywhere in the window: the field handles no keys of its own.
    setTabChangesFocus(true);
    // The page draws the paper behind the text; the text starts 12 px in.
    document()->setDocumentMargin(12);
    viewport()->setAutoFillBackground(false);
    applyColors();
    TaviTheme::onAppearanceChange(this, [this] { applyColors(); });
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!applying_ && onTextChanged) onTextChanged(toPlainText());
    });
}

void WritingInstructionsEditor::applyColors() {
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, TaviTheme::text().current());
    p.setColor(QPalette::PlaceholderText, TaviTheme::muted().current());
    p.setColor(QPalette::Highlight, TaviTheme::accent().current());
    setPalette(p);
}

void WritingInstructionsEditor::setInstructions(const QString& text) {
    // Equal text is left alone because setPlainText() would clear the undo history and reset the
    // caret; an owner can thus hand back each edit it was told of.
    if (toPlainText() == text || composing_) return;
    QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    const int length = cursor.selectionEnd() - start;
    {
        applying_ = true;
        setPlainText(text);
        applying_ = false;
    }
    const int n = static_cast<int>(text.size());
    const int location = std::min(n, start);
    // A selection from 2 to 8 in a text replaced by 5 characters becomes 2 to 5: location 2, kept
    // min(3, 6) = 3. One from 6 to 11 becomes a bare caret at 5.
    const int kept = std::min(std::max(n - start, 0), length);
    cursor = textCursor();
    cursor.setPosition(location);
    cursor.setPosition(location + kept, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    viewport()->update();
}

void WritingInstructionsEditor::focus(QWidget* root) {
    if (!root) return;
    // findChild() looks at descendants only, so a root that is itself the editor needs this case.
    if (auto* editor = qobject_cast<WritingInstructionsEditor*>(root)) {
        editor->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (auto* editor = root->findChild<WritingInstructionsEditor*>()) editor->setFocus(Qt::OtherFocusReason);
}

void WritingInstructionsEditor::reportFocus(bool focused) {
    QPointer<WritingInstructionsEditor> self(this);
    QTimer::singleShot(0, this, [self, focused] {
        if (self && self->onFocusChanged) self->onFocusChanged(focused);
    });
}

void WritingInstructionsEditor::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    reportFocus(true);
}

void WritingInstructionsEditor::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    reportFocus(false);
}

void WritingInstructionsEditor::inputMethodEvent(QInputMethodEvent* event) {
    // Set before the base class inserts committed text: that insertion fires textChanged, and a
    // setInstructions() call from the handler must find the composition ended.
    composing_ = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

void WritingInstructionsEditor::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    if (tookFirstFocus_) return;
    // Marked before the check below runs, so a window that is inactive at that moment uses up the
    // one attempt.
    tookFirstFocus_ = true;
    // The first time the field shows in a window it takes the keyboard, without a click.
    QPointer<WritingInstructionsEditor> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->isVisible() && self->window()->isActiveWindow()) self->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace tz::writing
