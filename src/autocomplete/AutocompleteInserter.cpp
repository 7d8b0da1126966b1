/*
 * Cuts a text at grapheme boundaries and posts the pieces in order as synthetic typing.
 */
#include "autocomplete/AutocompleteInserter.h"

#include <QTextBoundaryFinder>

namespace tz::AutocompleteInserter {

QStringList chunks(const QString& text, int limit) {
    QStringList out;
    QString current;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder gives -1 when it has no further boundary; taking the rest then keeps the loop
        // moving.
        if (end < 0 || end <= start) end = text.size();
        const QStringView character = QStringView(text).mid(start, end - start);
        // With a limit of 4, "abcde" gives "abcd" and "e". The isEmpty() test keeps an empty chunk
        // from going out before an over-long character.
        if (!current.isEmpty() && current.size() + character.size() > limit) {
            out << current;
            current.clear();
        }
        current += character;
        start = end;
    }
    if (!current.isEmpty()) out << current;
    return out;
}

bool type(platform::SyntheticInput& input, const QString& text) {
    bool all = true;
    for (const QString& chunk : chunks(text, 16)) {
        // A chunk that cannot be posted is skipped; the rest still goes out.
        if (!input.typeText(chunk)) all = false;
    }
    return all;
}

}  // namespace tz::AutocompleteInserter
