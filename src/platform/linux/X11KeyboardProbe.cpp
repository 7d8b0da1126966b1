#include "platform/linux/X11KeyboardProbe.h"

#include "platform/linux/OwnKeyGrabs.h"
#include "platform/linux/X11Keysyms.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tz::platform {

namespace {

// Far enough ahead that the server always finds the stamp in its future, and
// well within the half of its 32-bit millisecond clock that counts as ahead.
constexpr unsigned long kAhead = 1UL << 30;

}  // namespace

X11KeyboardProbe::X11KeyboardProbe() = default;

X11KeyboardProbe::~X11KeyboardProbe() {
    if (display_) {
        XDestroyWindow(display_, Window(window_));
        XCloseDisplay(display_);
    }
}

bool X11KeyboardProbe::open() {
    if (display_) return true;
    x11::ignoreErrors();
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    // An unmapped window of our own whose property changes tell the server's time.
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0,
                            nullptr);
    XSelectInput(display_, Window(window_), PropertyChangeMask);
    atom_ = XInternAtom(display_, "_TZ_SERVER_TIME", False);
    return true;
}

unsigned long X11KeyboardProbe::serverTime() {
    XChangeProperty(display_, Window(window_), Atom(atom_), XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(display_, Window(window_), PropertyChangeMask, &event);
    return event.xproperty.time;
}

bool X11KeyboardProbe::heldByAnotherProgram() {
    if (!open()) return false;
    const Time ahead = Time((serverTime() + kAhead) & 0xffffffffUL);
    const int status =
        XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, ahead);
    if (status == GrabSuccess) {
        // Not expected with a stamp in the future; never keep the keyboard.
        XUngrabKeyboard(display_, CurrentTime);
        XFlush(display_);
        return false;
    }
    if (status != AlreadyGrabbed && status != GrabFrozen) return false;
    // One of our own passive grabs is active while its key is down.
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return !OwnKeyGrabs::shared().anyDown(keys);
}

}  // namespace tz::platform
