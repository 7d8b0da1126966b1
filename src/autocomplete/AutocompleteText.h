#pragma once

#include <QString>

#include <optional>

namespace tz::AutocompleteText {

// The continuation cleaned for display: cut at the first line break, refused
// when it holds U+FFFD, control characters dropped (tabs become spaces), at
// most max(maxWords, 1) words and 120 characters (cut back to a word end),
// trailing whitespace removed, and nothing when no letter or number is left.
std::optional<QString> sanitize(const QString& text, int maxWords);

// The text up to, not including, the whitespace after its count-th word (the
// whole text for a count below 1 or fewer words). Leading whitespace stays.
QString leadingWords(const QString& text, int count);

}  // namespace tz::AutocompleteText
