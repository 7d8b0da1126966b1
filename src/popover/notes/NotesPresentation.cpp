/*
 * Resolves colour tokens to theme colours and prepares outside text for tool tips.
 */
#include "popover/notes/NotesPresentation.h"

#include "core/TaviTheme.h"

#include <QTextDocument>

namespace tz::popover {

QColor resolveColor(ColorToken token, bool dark) {
    switch (token) {
        case ColorToken::Text: return TaviTheme::text().resolve(dark);
        case ColorToken::Secondary: return TaviTheme::secondary().resolve(dark);
        case ColorToken::Muted: return TaviTheme::muted().resolve(dark);
        case ColorToken::Accent: return TaviTheme::accent().resolve(dark);
        case ColorToken::Error: return TaviTheme::error().resolve(dark);
        case ColorToken::White: return QColor(Qt::white);
    }
    // Reached only by a value that matches no case; it falls back to the text colour.
    return TaviTheme::text().resolve(dark);
}

// Qt guesses whether a tip is rich text. Text that could be mistaken for it is escaped, so its
// tags appear as typed, and pre-wrap preserves its line breaks.
QString plainToolTip(const QString& text) {
    if (text.isEmpty() || !Qt::mightBeRichText(text)) return text;
    // Rich text on purpose, with every character of the outside text escaped.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace tz::popover
