#pragma once

#include <QtGlobal>

#include <functional>

namespace tz::platform {

// A system-wide key combination: a keysym (the X keyboard symbol number, e.g.
// 0x61 for "a") and a mask of the modifiers below.
struct KeyCombination {
    enum Modifier : quint32 { Shift = 1u << 0, Control = 1u << 2, Alt = 1u << 3, Super = 1u << 6 };
    quint32 keysym = 0;
    quint32 modifiers = 0;
};

// Global hotkeys: each binding has an id chosen by the caller; a bound
// combination pressed and let go calls onHotkey(id) from the event loop once
// its key is released (the keyboard and the focus are the other program's
// again), after the native event has been handled.
class GlobalHotkeys {
public:
    // Taken: another program, or another of our own ids, holds the
    // combination. Failed: the combination cannot be bound here (no key on this
    // keyboard for it). Unavailable: there is no desktop connection for global
    // hotkeys at all (no X11 display).
    enum class Result { Registered, Taken, Failed, Unavailable };

    virtual ~GlobalHotkeys() = default;

    // Binds `combination` to `id`, replacing the id's earlier binding (which is
    // dropped first, also when the new one fails). A combination already bound
    // to another id is refused as Taken and stays with that id.
    virtual Result registerHotkey(quint32 id, KeyCombination combination) = 0;
    // Drops the id's binding, if any.
    virtual void unregisterHotkey(quint32 id) = 0;

    std::function<void(quint32 id)> onHotkey;
    // While set, a press of a bound combination is no hotkey: it goes on to the
    // app's window that has the keyboard as an ordinary key (the shortcut
    // recorder listens). Main thread only.
    bool paused = false;
};

}  // namespace tz::platform
