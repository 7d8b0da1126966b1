/*
 * Walks grapheme boundaries to find the cut, so no accent is split from its letter: "e" plus
 * U+0301 plus "x" with limit 1 keeps two code units.
 */
#include "core/TextLimit.h"

#include <QTextBoundaryFinder>

namespace tz::text {

QString firstCharacters(const QString& text, int limit) {
    if (text.size() <= limit) return text;  // never more characters than code units
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int count = 0; count < limit; ++count)
        if (finder.toNextBoundary() < 0) return text;
    return text.left(finder.position());
}

}  // namespace tz::text
