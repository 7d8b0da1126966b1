#pragma once

#include <QtGlobal>

namespace tz::platform {

// The keysym that the physical key `nativeKeycode` (an X keycode, as Qt's key
// events report it in nativeScanCode()) types without any modifier, in the
// keyboard layout in use now: 0x31 ("1") for the key that types "!" with
// Shift on a US layout. 0 when the key types nothing or outside X11.
quint32 keysymWithoutModifiers(quint32 nativeKeycode);

}  // namespace tz::platform
