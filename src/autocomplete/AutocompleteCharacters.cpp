#include "autocomplete/AutocompleteCharacters.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tz::AutocompleteCharacters {

namespace {

// A text of units below U+0300 only (Latin letters, digits, spaces,
// punctuation, controls): no combining mark, joiner, prepended or regional
// character, and no script whose characters the splitter joins by rules of
// its own. Each unit is a character then, except that CR LF is one.
bool isAllSimple(const QString& text) {
    const auto* u = reinterpret_cast<const char16_t*>(text.utf16());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (u[i] >= 0x300) return false;
    }
    return true;
}

bool isPairEnd(const char16_t* u, qsizetype i) { return u[i] == u'\n' && i > 0 && u[i - 1] == u'\r'; }

}  // namespace

qsizetype count(const QString& text) {
    if (isAllSimple(text)) {
        const auto* u = reinterpret_cast<const char16_t*>(text.utf16());
        qsizetype pairs = 0;
        for (qsizetype i = 1; i < text.size(); ++i) pairs += isPairEnd(u, i) ? 1 : 0;
        return text.size() - pairs;
    }
    // Any other text: every boundary the splitter finds in the whole text (the
    // characters of a script run are joined by its own rules).
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        if (end > 0) ++n;
    }
    return n;
}

QStringList last(const QString& text, qsizetype n) {
    if (n <= 0 || text.isEmpty()) return {};
    // The boundaries from the end back, n of them at most.
    QList<qsizetype> bounds{text.size()};
    if (isAllSimple(text)) {
        const auto* u = reinterpret_cast<const char16_t*>(text.utf16());
        for (qsizetype i = text.size(); i > 0 && bounds.size() <= n;) {
            i -= isPairEnd(u, i - 1) ? 2 : 1;
            bounds.append(i);
        }
    } else {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        finder.toEnd();
        while (bounds.size() <= n && bounds.last() > 0) {
            const qsizetype b = finder.toPreviousBoundary();
            if (b < 0) break;
            bounds.append(b);
        }
    }
    QStringList chars;
    chars.reserve(bounds.size() - 1);
    for (qsizetype k = bounds.size() - 1; k >= 1; --k) chars.append(text.mid(bounds[k], bounds[k - 1] - bounds[k]));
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
