#include "autocomplete/AutocompleteText.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace tz::AutocompleteText {

namespace {

// A character is one extended grapheme cluster, classified by its first code point.
QStringList characters(const QString& text) {
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > start) out << text.mid(start, end - start);
        start = end;
    }
    return out;
}

char32_t firstCodePoint(const QString& c) {
    if (c.isEmpty()) return 0;
    if (c.size() > 1 && c.at(0).isHighSurrogate() && c.at(1).isLowSurrogate()) {
        return QChar::surrogateToUcs4(c.at(0), c.at(1));
    }
    return c.at(0).unicode();
}

bool isLineBreak(const QString& c) {
    const char32_t p = firstCodePoint(c);
    return p == 0x0A || p == 0x0B || p == 0x0C || p == 0x0D || p == 0x85 || p == 0x2028 || p == 0x2029;
}

bool isSpace(const QString& c) { return QChar::isSpace(firstCodePoint(c)); }

bool isLetterOrNumber(const QString& c) { return QChar::isLetterOrNumber(firstCodePoint(c)); }

// Holds a code point of the general categories Cc or Cf.
bool holdsControl(const QString& c) {
    for (char32_t p : c.toUcs4()) {
        const auto category = QChar::category(p);
        if (category == QChar::Other_Control || category == QChar::Other_Format) return true;
    }
    return false;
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

}  // namespace tz::AutocompleteText
