#include "autocomplete/AutocompleteCharacters.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tz::AutocompleteCharacters {

namespace {

// A code unit that forms a character of its own with its neighbours of the
// same kind: below U+0300 (no combining mark, joiner, prepended or regional
// character is among them), CJK ideographs, kana and Cyrillic letters.
bool isPlain(char16_t u) {
    return u < 0x300 || (u >= 0x0400 && u <= 0x0482) || (u >= 0x3041 && u <= 0x3096) ||
           (u >= 0x30A1 && u <= 0x30FA) || (u >= 0x4E00 && u <= 0x9FFF);
}

// Between two plain units there is always a boundary, except inside CR LF;
// and no rule looks back across it.
bool isCertainBoundary(const char16_t* u, qsizetype size, qsizetype i) {
    if (i <= 0 || i >= size) return true;
    return isPlain(u[i - 1]) && isPlain(u[i]) && !(u[i - 1] == u'\r' && u[i] == u'\n');
}

// The characters in [from, to), both certain boundaries.
qsizetype countPiece(const QString& text, qsizetype from, qsizetype to) {
    const qsizetype length = to - from;
    if (length <= 0) return 0;
    if (length == 1) return 1;
    if (length == 2 && text.at(from) == u'\r' && text.at(from + 1) == u'\n') return 1;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + from, length);
    qsizetype n = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > 0) ++n;
    }
    return n;
}

}  // namespace

qsizetype count(const QString& text) {
    const auto* u = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    qsizetype total = 0;
    qsizetype from = 0;
    for (qsizetype i = 1; i <= size; ++i) {
        if (isCertainBoundary(u, size, i)) {
            total += countPiece(text, from, i);
            from = i;
        }
    }
    return total;
}

qsizetype certainBoundaryAtOrBefore(const QString& text, qsizetype position) {
    const auto* u = reinterpret_cast<const char16_t*>(text.utf16());
    qsizetype i = std::clamp<qsizetype>(position, 0, text.size());
    while (!isCertainBoundary(u, text.size(), i)) --i;
    return i;
}

QStringList last(const QString& text, qsizetype n) {
    if (n <= 0) return {};
    const auto* u = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    qsizetype gathered = 0;
    qsizetype end = size;
    qsizetype from = size;
    for (qsizetype i = size - 1; i >= 0 && gathered < n; --i) {
        if (isCertainBoundary(u, size, i)) {
            gathered += countPiece(text, i, end);
            end = i;
            from = i;
        }
    }
    QStringList chars = split(from == 0 ? text : text.mid(from));
    if (chars.size() > n) chars.remove(0, chars.size() - n);
    return chars;
}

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
