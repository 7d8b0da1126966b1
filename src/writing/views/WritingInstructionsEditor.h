#pragma once

#include <QPlainTextEdit>

#include <functional>

namespace tz::writing {

// The multi-line plain text field for the writing instructions: a placeholder
// while empty, the keyboard focus when it first shows, its focus reported a
// turn after it changes, and text set from outside (a dictation appended to
// the instructions) shown without moving the caret to the start.
class WritingInstructionsEditor final : public QPlainTextEdit {
    Q_OBJECT
public:
    static inline const QString kPlaceholder = QStringLiteral("Leave blank to use screenshot and context…");
    static inline const QString kAccessibleName = QStringLiteral("What would you like to write? (optional)");

    explicit WritingInstructionsEditor(QWidget* parent = nullptr);

    // The user changed the text.
    std::function<void(const QString&)> onTextChanged;
    // The keyboard focus came or went (one event-loop turn later).
    std::function<void(bool)> onFocusChanged;

    // Shows `text` when it differs from the field's: the selection keeps its
    // place, pulled inside a shorter text. Nothing changes while an input
    // method composes characters; the next call applies the text.
    void setInstructions(const QString& text);
    bool isComposing() const { return composing_; }

    // Gives the keyboard focus to the first instructions editor under `root`.
    static void focus(QWidget* root);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void reportFocus(bool focused);
    void applyColors();

    bool composing_ = false;
    bool applying_ = false;
    bool tookFirstFocus_ = false;
};

}  // namespace tz::writing
