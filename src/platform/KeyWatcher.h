#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace tz::platform {

// One key or pointer-button press seen system-wide.
struct WatchedKey {
    enum class Kind { Key, PointerButton };
    Kind kind = Kind::Key;
    quint32 keycode = 0;    // X keycode (physical key); 0 for a pointer button
    quint32 keysym = 0;     // keysym of the key with the modifiers held, 0 when none
    quint32 modifiers = 0;  // KeyCombination::Modifier mask held at the press
    QString text;           // what the key types, "" for keys that type nothing
    bool taken = false;     // one of the taken keys: the focused application did not get it
    quint32 press = 0;      // a taken press's number, for keeping or giving it back; 0 otherwise
};

// Watches every key press and pointer-button press of the desktop on a thread
// of its own, without taking the keyboard. Presses the app synthesized itself
// (SyntheticInput) are not reported. Only the taken keys are kept from the
// focused application, and only while they are set.
class KeyWatcher {
public:
    virtual ~KeyWatcher() = default;

    // Starts watching; `handler` is called on the watcher's thread for every
    // reported press. False when the desktop offers no way to watch (no
    // display, no XInput2); then nothing is reported.
    virtual bool start(std::function<void(const WatchedKey&)> handler) = 0;
    // Stops watching and releases every taken key; safe when not running.
    // Returns after the handler's last call.
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // Takes these physical keys (X keycodes, pressed without Shift, Control,
    // Alt or Super; Caps Lock and Num Lock do not matter) from every
    // application until the next call; an empty list gives them all back. In
    // effect when the call returns. Keys another program holds are skipped. A
    // press that came while the key was still taken but that the watcher reads
    // after the key was given back reaches the application, in its place among
    // the keys typed after it.
    virtual void setTakenKeys(QList<quint32> keycodes) = 0;
    // A taken press holds the keyboard still: the keys typed after it wait, in
    // their order, until the press is kept or given back. One the app neither
    // keeps nor gives back within a second and a half is given back by the
    // watcher, so that the desktop never loses its keyboard to us.
    //
    // Keeps the taken press (`WatchedKey::press`) from the application for
    // good; the keyboard goes on. False when the watcher had given it back
    // already (the application has it), or does not know it.
    virtual bool keep(quint32 press) = 0;
    // Gives the taken press back: the focused application gets it as if it had
    // never been taken, before the keys typed after it. True also when the
    // watcher had given it back already; false when not running or unknown.
    virtual bool replay(quint32 press) = 0;
    // The keycode that types `keysym` without modifiers, 0 when none.
    virtual quint32 keycodeFor(quint32 keysym) const = 0;
    // The desktop's active window (the window manager's, as ActiveWindow
    // names it) read on the watcher's own connection; 0 when none or not
    // running. Safe on the handler's thread.
    virtual quint64 activeWindow() = 0;
};

}  // namespace tz::platform
