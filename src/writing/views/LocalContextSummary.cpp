/*
 * Words the summary line and expanded text for a draft's context, counting length as a reader
 * would, not in QString code units.
 */
#include "writing/views/LocalContextSummary.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace tz::writing {

int characterCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder starts at 0 and returns -1 past the end, so empty text counts 0, and "e" plus a
    // combining accent, two code units, counts 1.
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

namespace LocalContextSummary {

QString summary(Source source, const QString& text, bool hasProfile, bool imageIncluded) {
    QStringList parts;
    switch (source) {
    case Source::WindowText:
        parts << QString::number(characterCount(text)) + QStringLiteral(" characters of window text");
        break;
    case Source::TextRecognition:
        parts << QString::number(characterCount(text)) + QStringLiteral(" characters read from the screenshot");
        break;
    case Source::Nothing:
        parts << QStringLiteral("No screen text");
        break;
    }
    // Named in every case: "abc" as window text with a profile gives "Uses 3 characters of window
    // text, the field, your profile".
    parts << QStringLiteral("the field");
    if (hasProfile) parts << QStringLiteral("your profile");
    if (imageIncluded) parts << QStringLiteral("the screenshot");
    return QStringLiteral("Uses ") + parts.join(QStringLiteral(", "));
}

QString content(const QString& text) {
    return text.isEmpty() ? QStringLiteral("No text was found around the field.") : text;
}

}  // namespace LocalContextSummary
}  // namespace tz::writing
