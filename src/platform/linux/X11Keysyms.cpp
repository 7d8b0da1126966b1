#include "platform/linux/X11Keysyms.h"

#include <QLoggingCategory>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>

namespace tz::platform::x11 {

namespace {
constexpr quint32 kReturn = 0xff0d, kKpEnter = 0xff8d, kTab = 0xff09, kBackspace = 0xff08;
constexpr quint32 kUnicodeBase = 0x01000000;
}  // namespace

quint32 keysymForCharacter(char32_t c) {
    if (c == U'\n' || c == U'\r') return kReturn;
    if (c == U'\t') return kTab;
    if (c == U'\b') return kBackspace;
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return quint32(c);
    return kUnicodeBase | quint32(c);
}

QString textForKeysym(quint32 keysym) {
    char32_t c = 0;
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) c = keysym;
    else if ((keysym & 0xff000000) == kUnicodeBase) c = keysym & 0x00ffffff;
    else if (keysym == kReturn || keysym == kKpEnter) c = U'\n';
    else if (keysym == kTab) c = U'\t';
    else if (keysym >= 0xffb0 && keysym <= 0xffb9) c = U'0' + (keysym - 0xffb0);  // keypad digits
    else if (keysym == 0xffaa) c = U'*';
    else if (keysym == 0xffab) c = U'+';
    else if (keysym == 0xffad) c = U'-';
    else if (keysym == 0xffae) c = U'.';
    else if (keysym == 0xffaf) c = U'/';
    else if (keysym == 0x20ac) c = U'€';
    if (c == 0 || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return {};
    return QString::fromUcs4(&c, 1);
}

void ignoreErrors() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler([](Display*, XErrorEvent* e) -> int {
            qDebug("X request %d failed with error %d", int(e->request_code), int(e->error_code));
            return 0;
        });
    });
}

unsigned long activeWindow(Display* d) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &actual, &format, &items, &after, &data) != Success ||
        !data)
        return 0;
    const unsigned long window = items == 1 && format == 32 ? *reinterpret_cast<const unsigned long*>(data) : 0;
    XFree(data);
    return window;
}

}  // namespace tz::platform::x11
