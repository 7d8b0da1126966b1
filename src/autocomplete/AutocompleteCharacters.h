#pragma once

#include <QString>
#include <QStringList>

// Characters as the autocomplete text rules count them: extended grapheme
// clusters, each classified by its first code point.
namespace tz::AutocompleteCharacters {

QStringList split(const QString& text);
// The number of characters of the text, without making a string of each.
qsizetype count(const QString& text);
// The last `n` characters of the text (all of them when it has fewer), as
// split() of the whole text gives them; only they are made into strings.
QStringList last(const QString& text, qsizetype n);
char32_t firstCodePoint(const QString& character);
// U+000A–U+000D, U+0085, U+2028, U+2029 (a CR LF pair is one character).
bool isLineBreak(const QString& character);
// The Unicode White_Space property (line breaks, tab, space, no-break space included).
bool isSpace(const QString& character);
bool isLetterOrNumber(const QString& character);

// The first `limit` characters; when the text is longer, cut before the last
// whitespace among them (hard at `limit` when there is none).
QString clip(const QString& text, int limit);

}  // namespace tz::AutocompleteCharacters
