#pragma once

#include <QColor>

namespace tz::popover {

// The colours the tray window's presenters name; resolved against the light or
// dark appearance only when a widget draws.
enum class ColorToken { Text, Secondary, Muted, Accent, Error, Red, Orange, Yellow, Green, Unlit, OnAccent, AccentFill, AccentText };

QColor resolve(ColorToken token, bool dark);
// For the appearance shown now.
QColor resolve(ColorToken token);

}  // namespace tz::popover
