#pragma once

typedef struct _XDisplay Display;

namespace tz::platform {

// Tells whether another program holds the keyboard (a password prompt, a
// screen lock, an open menu) without ever taking it: a grab request stamped
// later than the X server's clock is refused as "already grabbed" when another
// client holds the keyboard and as "invalid time" otherwise, and in neither
// case is a grab made, so no key and no focus change is taken from the focused
// program. A grab of this process's own keys (OwnKeyGrabs) while such a key is
// down does not count. Not thread-safe: one thread uses one probe.
class X11KeyboardProbe final {
public:
    X11KeyboardProbe();
    ~X11KeyboardProbe();
    X11KeyboardProbe(const X11KeyboardProbe&) = delete;
    X11KeyboardProbe& operator=(const X11KeyboardProbe&) = delete;

    // False without a display.
    bool heldByAnotherProgram();

private:
    bool open();
    unsigned long serverTime();

    Display* display_ = nullptr;
    unsigned long window_ = 0;
    unsigned long atom_ = 0;
};

}  // namespace tz::platform
