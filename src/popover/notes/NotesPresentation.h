#pragma once

#include <QColor>
#include <QString>

namespace tz::popover {

// The colours a presenter names; the widgets resolve them against the theme.
enum class ColorToken { Text, Secondary, Muted, Accent, Error, White };

// The colour of a token in the light or dark appearance.
QColor resolveColor(ColorToken token, bool darkAppearance);

// A tool tip that shows `text` exactly as written: outside text that looks like
// markup is escaped, so Qt never renders it as rich text.
QString plainToolTip(const QString& text);

}  // namespace tz::popover
