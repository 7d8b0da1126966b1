#pragma once

#include <QString>

typedef struct _XDisplay Display;

namespace tz::platform::x11 {

// The keysym that types the character (a Unicode code point), as X names it.
quint32 keysymForCharacter(char32_t c);
// What a keysym types: "" for keys that type nothing (and for the legacy
// non-Latin keysyms this table does not cover).
QString textForKeysym(quint32 keysym);

// Installs, once, an Xlib error handler that logs instead of ending the
// process (Xlib's default): a grab another client holds is refused with an
// error, and a window may vanish between two requests.
void ignoreErrors();

// The window manager's active window (_NET_ACTIVE_WINDOW of the root); 0 when none.
unsigned long activeWindow(Display* display);

}  // namespace tz::platform::x11
