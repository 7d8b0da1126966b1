#pragma once

#include <QString>

#include <optional>

namespace tz {

// A suggestion on screen: the text before the caret it continues, and the
// words still to be inserted after it (may begin with a space).
struct AutocompleteSuggestion {
    QString anchorText;
    QString text;
    bool operator==(const AutocompleteSuggestion&) const = default;
};

// The prompt's two pieces: the text put in as written, and what the model's
// continuation must begin with (one space when the text ended in spaces, then
// the part of the word being typed; may be empty).
struct AutocompletePromptParts {
    QString base;
    QString required;
    bool operator==(const AutocompletePromptParts&) const = default;
};

// Pure text rules of next-word suggestions. Every count, cut and comparison is
// by user-perceived character (extended grapheme cluster). Any thread.
namespace AutocompleteText {

// The continuation cleaned for display: cut at the first line break, refused
// when it holds U+FFFD, control characters dropped (tabs become spaces), at
// most max(maxWords, 1) words and 120 characters (cut back to a word end),
// trailing whitespace removed, and nothing when no letter or number is left.
std::optional<QString> sanitize(const QString& text, int maxWords);

// The text up to, not including, the whitespace after its count-th word (the
// whole text for a count below 1 or fewer words). Leading whitespace stays.
QString leadingWords(const QString& text, int count);

// The field counts as empty: blank, or showing only its placeholder.
bool isEffectivelyEmpty(const QString& value, const std::optional<QString>& placeholder);

// Only whitespace follows the caret up to the next line break or the end.
bool caretIsAtLineEnd(const QString& textAfterCaret);

// The suggestion for the new text before the caret: unchanged for the same
// text, shortened when the writer typed its first characters (but not all of
// them), nothing otherwise.
std::optional<AutocompleteSuggestion> advance(const AutocompleteSuggestion& suggestion, const QString& text);

// The caret's line holds only whitespace before it (the empty text too).
bool isAtStartOfLine(const QString& text);

// The tail of the text that goes into the prompt: the whole text up to `limit`
// characters, else a tail whose start moves in steps of `step` characters and
// then snaps to just after a nearby line break or whitespace.
QString contextWindow(const QString& text, int limit, int step);

// Splits the window into the base text and the typed part of the current word;
// nothing where no suggestion belongs (a word over 40 characters, more than two
// spaces or a tab before it).
std::optional<AutocompletePromptParts> promptParts(const QString& text);

}  // namespace AutocompleteText

}  // namespace tz
