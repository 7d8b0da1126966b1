#pragma once

#include "platform/GlobalHotkeys.h"

#include <QString>

namespace tz::platform {

// Synthesized keyboard input into the focused application. Presses marked as
// our own are not reported by the KeyWatcher.
class SyntheticInput {
public:
    virtual ~SyntheticInput() = default;

    // Types `text` (characters missing from the keyboard map included), marked
    // as our own. False when nothing could be typed (no display).
    virtual bool typeText(const QString& text) = 0;
    // Presses and releases one physical key (X keycode), marked as our own.
    virtual bool pressKeycode(quint32 keycode) = 0;
    // Presses a key combination (Control+V: keysym 'v' with Control); marked as
    // our own only when `own` is true.
    virtual bool pressKey(KeyCombination key, bool own) = 0;
    // Control+V, not marked: the application's paste.
    bool paste() { return pressKey({0x76, KeyCombination::Control}, false); }
    // The paste, sent only while `window` (a top-level window's id) is the
    // desktop's active window: the check and the keys go out with the display
    // held, so no other window can come in front between them. False, and
    // nothing sent, when another window is active.
    virtual bool pasteInto(quint64 window) {
        Q_UNUSED(window);
        return paste();
    }
};

}  // namespace tz::platform
