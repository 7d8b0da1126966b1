#include "autocomplete/AutocompleteCharacters.h"

#include <QTextBoundaryFinder>

namespace tz::AutocompleteCharacters {

QStringList split(const QString& text) {
    QStringList out;
    if (text.isEmpty()) return out;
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
    return (p >= 0x0A && p <= 0x0D) || p == 0x85 || p == 0x2028 || p == 0x2029;
}

bool isSpace(const QString& c) { return !c.isEmpty() && QChar::isSpace(firstCodePoint(c)); }

bool isLetterOrNumber(const QString& c) { return !c.isEmpty() && QChar::isLetterOrNumber(firstCodePoint(c)); }

QString clip(const QString& text, int limit) {
    QStringList chars = split(text);
    if (chars.size() <= limit) return text;
    chars.resize(std::max(limit, 0));
    for (qsizetype i = chars.size() - 1; i >= 0; --i) {
        if (isSpace(chars[i])) return chars.mid(0, i).join(QString());
    }
    return chars.join(QString());
}

}  // namespace tz::AutocompleteCharacters
