/*
 * Builds the header that precedes the writer's text from whichever pieces of context are not
 * empty. Text is split into characters, folded by words() and only then clipped, so the limits
 * apply to cleaned text and not to raw whitespace.
 */
#include "autocomplete/AutocompletePrompt.h"

#include "autocomplete/AutocompleteCharacters.h"

#include <QStringList>

namespace tz::AutocompletePrompt {

namespace {

// Pieces between runs of whitespace (line breaks included), empty ones dropped.
QStringList words(const QStringList& chars) {
    QStringList out;
    QString current;
    for (const QString& c : chars) {
        if (AutocompleteCharacters::isSpace(c)) {
            if (!current.isEmpty()) out << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // The last word has no whitespace after it and would otherwise be lost.
    if (!current.isEmpty()) out << current;
    return out;
}

}  // namespace

QString singleLine(const QString& text, int limit) {
    return AutocompleteCharacters::clip(words(AutocompleteCharacters::split(text)).join(QLatin1Char(' ')), limit);
}

QString block(const QString& text, int limit) {
    QStringList lines;
    QStringList line;
    auto closeLine = [&] {
        // A line of spaces alone folds to nothing and is dropped, so "a  b", a blank line and " c"
        // become the two lines "a b" and "c".
        const QString folded = words(line).join(QLatin1Char(' '));
        if (!folded.isEmpty()) lines << folded;
        line.clear();
    };
    for (const QString& c : AutocompleteCharacters::split(text)) {
        if (AutocompleteCharacters::isLineBreak(c)) {
            closeLine();
        } else {
            line << c;
        }
    }
    // Closes the last line, which need not end in a break.
    closeLine();
    return AutocompleteCharacters::clip(lines.join(QLatin1Char('\n')), limit);
}

QString header(const AutocompleteContext& context) {
    QStringList lines;
    if (const QString p = singleLine(context.profile, 600); !p.isEmpty()) lines << QStringLiteral("Writer: ") + p;
    if (const QString s = singleLine(context.instructions, 400); !s.isEmpty()) {
        lines << QStringLiteral("Style notes: ") + s;
    }
    QStringList window;
    // Name and title are collected first, so the dash appears only when both are present.
    if (const QString a = singleLine(context.appName, 60); !a.isEmpty()) window << a;
    if (const QString t = singleLine(context.windowTitle, 160); !t.isEmpty()) window << t;
    if (!window.isEmpty()) lines << QStringLiteral("Window: ") + window.join(QStringLiteral(" \u2013 "));
    if (const QString b = block(context.screenText, 1200); !b.isEmpty()) {
        lines << QStringLiteral("Visible on screen:\n") + b;
    }
    // Returns before the heading is added, so a context without content gives no header instead of
    // a lone heading.
    if (lines.isEmpty()) return {};
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n\nThe writer's text:\n");
}

}  // namespace tz::AutocompletePrompt
