#include "autocomplete/AutocompleteText.h"

#include "autocomplete/AutocompleteCharacters.h"

#include <QStringList>

namespace tz::AutocompleteText {

namespace {

using AutocompleteCharacters::firstCodePoint;
using AutocompleteCharacters::isLetterOrNumber;
using AutocompleteCharacters::isLineBreak;
using AutocompleteCharacters::isSpace;

QStringList characters(const QString& text) { return AutocompleteCharacters::split(text); }

// Holds a code point of the general categories Cc or Cf.
bool holdsControl(const QString& c) {
    for (char32_t p : c.toUcs4()) {
        const auto category = QChar::category(p);
        if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
    }
    return false;
}

// Zs, Zl, Zp and U+000A–U+000D, U+0085 (the tab is not in it).
bool inTrimSet(char32_t p) {
    if ((p >= 0x0A && p <= 0x0D) || p == 0x85) return true;
    const auto category = QChar::category(p);
    return category == QChar::Separator_Space || category == QChar::Separator_Line ||
           category == QChar::Separator_Paragraph;
}

// The text without the trim set at both ends (every member is in the BMP, so
// UTF-16 units can be tested one by one).
QStringView trimmed(QStringView text) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && inTrimSet(text[from].unicode())) ++from;
    while (to > from && inTrimSet(text[to - 1].unicode())) --to;
    return text.mid(from, to - from);
}

bool startsWith(const QStringList& chars, const QStringList& prefix) {
    if (prefix.size() > chars.size()) return false;
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (chars[i] != prefix[i]) return false;
    }
    return true;
}

bool isWordCharacter(const QString& c) {
    if (isLetterOrNumber(c)) return true;
    const char32_t p = firstCodePoint(c);
    return c.size() == 1 && (p == U'\'' || p == 0x2019 || p == U'-' || p == U'_');
}

QStringList leadingWords(const QStringList& chars, int count) {
    if (count < 1) return chars;
    int words = 0;
    bool inWord = false;
    for (qsizetype i = 0; i < chars.size(); ++i) {
        const bool space = isSpace(chars[i]);
        if (!space && !inWord) ++words;
        if (space && inWord && words == count) return chars.mid(0, i);
        inWord = !space;
    }
    return chars;
}

}  // namespace

QString leadingWords(const QString& text, int count) {
    if (count < 1) return text;
    return leadingWords(characters(text), count).join(QString());
}

std::optional<QString> sanitize(const QString& text, int maxWords) {
    QStringList chars = characters(text);
    for (qsizetype i = 0; i < chars.size(); ++i) {
        if (isLineBreak(chars[i])) {
            chars.resize(i);
            break;
        }
    }
    QStringList kept;
    kept.reserve(chars.size());
    for (const QString& c : std::as_const(chars)) {
        if (c.contains(QChar(0xFFFD))) return std::nullopt;
        if (c == QLatin1String("\t")) {
            kept << QStringLiteral(" ");
        } else if (!holdsControl(c)) {
            kept << c;
        }
    }
    // Words are counted on the text as it now reads: a removed character may have joined two.
    QStringList result = leadingWords(characters(kept.join(QString())), std::max(maxWords, 1));
    if (result.size() > 120) {
        qsizetype cut = -1;
        for (qsizetype i = 119; i >= 0; --i) {
            if (isSpace(result[i])) {
                cut = i;
                break;
            }
        }
        if (cut < 0) return std::nullopt;
        result.resize(cut);
    }
    while (!result.isEmpty() && isSpace(result.last())) result.removeLast();
    for (const QString& c : std::as_const(result)) {
        if (isLetterOrNumber(c)) return result.join(QString());
    }
    return std::nullopt;
}

bool isEffectivelyEmpty(const QString& value, const std::optional<QString>& placeholder) {
    const QStringView v = trimmed(value);
    if (v.isEmpty()) return true;
    if (!placeholder || placeholder->isEmpty()) return false;
    const QStringView p = trimmed(*placeholder);
    // Composition shortens a text at most eightfold and decomposition
    // lengthens one at most threefold: a longer value can never match.
    if (v.size() > 24 * p.size()) return false;
    return v.toString().normalized(QString::NormalizationForm_C) ==
           p.toString().normalized(QString::NormalizationForm_C);
}

bool caretIsAtLineEnd(const QString& textAfterCaret) {
    for (const QString& c : characters(textAfterCaret)) {
        if (isLineBreak(c)) return true;
        if (!isSpace(c)) return false;
    }
    return true;
}

std::optional<AutocompleteSuggestion> advance(const AutocompleteSuggestion& suggestion, const QString& text) {
    if (text == suggestion.anchorText) return suggestion;
    if (!text.startsWith(suggestion.anchorText)) return std::nullopt;
    // The typed characters are the text's last ones beyond the anchor's count,
    // and they must be exactly the units after the anchor (a mark typed onto
    // the anchor's last character changes that character: no carrying).
    const qsizetype anchorCount = AutocompleteCharacters::count(suggestion.anchorText);
    const qsizetype nowCount = AutocompleteCharacters::count(text);
    if (anchorCount >= nowCount) return std::nullopt;
    const QStringList typed = AutocompleteCharacters::last(text, nowCount - anchorCount);
    if (typed.join(QString()) != QStringView(text).mid(suggestion.anchorText.size())) return std::nullopt;
    const QStringList rest = characters(suggestion.text);
    if (typed.size() >= rest.size() || !startsWith(rest, typed)) return std::nullopt;
    return AutocompleteSuggestion{text, rest.mid(typed.size()).join(QString())};
}

bool isAtStartOfLine(const QString& text) {
    // Looks back from the end, splitting a longer tail only while it is all whitespace.
    for (qsizetype wanted = 64;; wanted *= 4) {
        const QStringList chars = AutocompleteCharacters::last(text, wanted);
        for (qsizetype i = chars.size() - 1; i >= 0; --i) {
            if (isLineBreak(chars[i])) return true;
            if (!isSpace(chars[i])) return false;
        }
        if (chars.size() < wanted) return true;
    }
}

QString contextWindow(const QString& text, int limit, int step) {
    const qsizetype n = AutocompleteCharacters::count(text);
    if (n <= limit) return text;
    step = std::clamp(step, 1, std::max(limit, 1));
    // Only the tail from the window's start on is split.
    const qsizetype windowStart = ((n - limit) / step + 1) * step;
    const QStringList chars = AutocompleteCharacters::last(text, n - windowStart);
    const qsizetype end = std::min<qsizetype>(200, chars.size());
    qsizetype snapped = -1;
    for (qsizetype i = 0; i < end && snapped < 0; ++i) {
        if (isLineBreak(chars[i])) snapped = i + 1;
    }
    for (qsizetype i = 0; i < end && snapped < 0; ++i) {
        if (isSpace(chars[i])) snapped = i + 1;
    }
    return chars.mid(std::max<qsizetype>(snapped, 0)).join(QString());
}

std::optional<AutocompletePromptParts> promptParts(const QString& text) {
    QStringList chars = characters(text);
    qsizetype wordStart = chars.size();
    while (wordStart > 0 && isWordCharacter(chars[wordStart - 1])) --wordStart;
    while (wordStart < chars.size() && !isLetterOrNumber(chars[wordStart])) ++wordStart;
    const qsizetype wordLength = chars.size() - wordStart;
    if (wordLength > 40) return std::nullopt;
    const QString word = chars.mid(wordStart).join(QString());
    chars.resize(wordStart);

    qsizetype spaceStart = chars.size();
    bool tab = false;
    while (spaceStart > 0) {
        const QString& c = chars[spaceStart - 1];
        if (c == QLatin1String(" ") || c == QString(QChar(0x00A0))) {
            --spaceStart;
        } else if (c == QLatin1String("\t")) {
            tab = true;
            --spaceStart;
        } else {
            break;
        }
    }
    const qsizetype spaces = chars.size() - spaceStart;
    if (spaces > 2 || tab) return std::nullopt;
    chars.resize(spaceStart);
    return AutocompletePromptParts{chars.join(QString()), (spaces > 0 ? QStringLiteral(" ") : QString()) + word};
}

}  // namespace tz::AutocompleteText
