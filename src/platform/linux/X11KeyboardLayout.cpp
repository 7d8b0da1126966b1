#include "platform/KeyboardLayout.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/XKBlib.h>

namespace tz::platform {

quint32 keysymWithoutModifiers(quint32 nativeKeycode) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || nativeKeycode < 8 || nativeKeycode > 255) return 0;
    // The first shift level of the layout group in use.
    XkbStateRec state{};
    const unsigned int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(nativeKeycode), group, 0);
    return keysym == NoSymbol ? 0 : static_cast<quint32>(keysym);
}

}  // namespace tz::platform
