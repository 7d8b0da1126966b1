#pragma once

#include <QString>

namespace tz {

// What the prompt header says about the field being written in.
struct AutocompleteContext {
    QString profile;       // the writer profile (empty when not used)
    QString instructions;  // the user's style notes
    QString appName;       // the focused application (empty when the window context is off)
    QString windowTitle;   // its window title (same)
    QString screenText;    // text read around the field (empty when the screen text is off)
    bool operator==(const AutocompleteContext&) const = default;
};

// The header put in front of the writer's text: who writes, the style notes,
// the window, what else is on screen, then a fixed heading. Any thread.
namespace AutocompletePrompt {

// Empty when every piece is empty after folding; else at most 2,495 characters.
QString header(const AutocompleteContext& context);
// Lines cleaned (whitespace runs folded, blank lines dropped), joined by "\n", clipped.
QString block(const QString& text, int limit);
// Folded onto one line with single spaces, clipped.
QString singleLine(const QString& text, int limit);

}  // namespace AutocompletePrompt

}  // namespace tz
