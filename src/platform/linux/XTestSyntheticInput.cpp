#include "platform/linux/XTestSyntheticInput.h"

#include "platform/linux/X11Keysyms.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QList>
#include <QVector>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace tz::platform {

namespace {

// How long a client needs to pick up a changed keyboard map before a key of
// it arrives.
constexpr auto kRemapSettle = std::chrono::milliseconds(20);

struct Keymap {
    int minCode = 0;
    int maxCode = 0;
    int perCode = 0;
    KeySym* syms = nullptr;
    ~Keymap() {
        if (syms) XFree(syms);
    }
    KeySym at(int code, int index) const { return syms[(code - minCode) * perCode + index]; }
    bool isFree(int code) const {
        for (int i = 0; i < perCode; ++i) {
            if (at(code, i) != NoSymbol) return false;
        }
        return true;
    }
};

struct Stroke {
    KeyCode code = 0;
    bool shift = false;
};

// The key and level that type `sym` in the keyboard's current group: level 1
// without modifiers, or level 2 reached with Shift alone. Nothing when the
// group has no such key.
std::optional<Stroke> strokeInGroup(XkbDescPtr xkb, int group, KeySym sym) {
    if (!xkb || !xkb->map) return std::nullopt;
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        const int groups = XkbKeyNumGroups(xkb, code);
        if (groups <= 0) continue;
        const int g = group < groups ? group : group % groups;  // the server's default: groups wrap
        const int width = XkbKeyGroupWidth(xkb, code, g);
        for (int level = 0; level < std::min(width, 2); ++level) {
            if (XkbKeySymEntry(xkb, code, level, g) != sym) continue;
            if (level == 0) return Stroke{KeyCode(code), false};
            const XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, g);
            for (int m = 0; type && m < type->map_count; ++m) {
                const XkbKTMapEntryRec& entry = type->map[m];
                if (entry.active && entry.level == level && entry.mods.mask == ShiftMask)
                    return Stroke{KeyCode(code), true};
            }
        }
    }
    return std::nullopt;
}

// Presses and releases keys, with modifiers around them.
void press(Display* d, KeyCode code, const QList<KeyCode>& modifiers) {
    for (KeyCode m : modifiers) XTestFakeKeyEvent(d, m, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    for (auto it = modifiers.crbegin(); it != modifiers.crend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
}

}  // namespace

XTestSyntheticInput::XTestSyntheticInput(std::shared_ptr<OwnInputMarks> marks)
    : marks_(marks ? std::move(marks) : std::make_shared<OwnInputMarks>()) {}

XTestSyntheticInput::~XTestSyntheticInput() {
    if (!display_) return;
    unbind(bound_);
    XSync(display_, False);
    XCloseDisplay(display_);
}

void XTestSyntheticInput::unbind(const QList<QPair<int, unsigned long>>& keys) {
    for (const auto& b : keys) {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display_, b.first, 2, none, 1);
    }
}

bool XTestSyntheticInput::open() {
    if (display_) return true;
    x11::ignoreErrors();
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
    return display_ != nullptr;
}

bool XTestSyntheticInput::typeText(const QString& text) {
    std::lock_guard lock(mutex_);
    if (!open()) return false;
    Display* d = display_;
    Keymap map;
    XDisplayKeycodes(d, &map.minCode, &map.maxCode);
    map.syms = XGetKeyboardMapping(d, KeyCode(map.minCode), map.maxCode - map.minCode + 1, &map.perCode);
    if (!map.syms || map.perCode < 1) return false;
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    // The characters are looked up in the group the keyboard is in (a second
    // layout may be active), and typed with Caps Lock off for the moment.
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)> xkb(
        XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd), [](XkbDescPtr x) { XkbFreeKeyboard(x, 0, True); });

    // Each character as a keycode at level 1 or 2; missing ones on spare
    // keycodes, those an earlier typing bound first.
    QVector<Stroke> strokes;
    QList<QPair<int, KeySym>> kept;   // bound before and used again
    QList<QPair<int, KeySym>> bound;  // newly bound for this text
    const auto spare = [](const QList<QPair<int, KeySym>>& keys, KeySym sym) -> std::optional<QPair<int, KeySym>> {
        for (const auto& b : keys) {
            if (b.second == sym) return b;
        }
        return std::nullopt;
    };
    for (char32_t c : text.toUcs4()) {
        const KeySym sym = x11::keysymForCharacter(c);
        Stroke s;
        // One bound earlier is in the map now; it is kept for this text.
        auto b = spare(bound, sym);
        if (!b) b = spare(kept, sym);
        if (!b && (b = spare(bound_, sym))) kept << *b;
        if (b) s = {KeyCode(b->first), false};
        if (!s.code) {
            if (auto found = strokeInGroup(xkb.get(), state.group, sym); found && (!found->shift || shift)) s = *found;
        }
        if (!s.code) {
            for (int code = map.maxCode; code >= map.minCode; --code) {
                bool used = false;
                for (const auto& b : std::as_const(bound)) used = used || b.first == code;
                for (const auto& b : std::as_const(bound_)) used = used || b.first == code;
                if (!used && map.isFree(code)) {
                    bound << qMakePair(code, sym);
                    s = {KeyCode(code), false};
                    break;
                }
            }
        }
        if (s.code) strokes << s;  // no spare keycode left: the character is skipped
    }
    // Bindings of an earlier typing that this one does not use go: their keys
    // were read long ago.
    QList<QPair<int, KeySym>> stale;
    for (const auto& b : std::as_const(bound_)) {
        if (!kept.contains(b)) stale << b;
    }
    unbind(stale);
    bound_ = kept + bound;
    if (strokes.isEmpty()) {
        XSync(d, False);
        return !text.isEmpty() ? false : true;
    }

    for (const auto& b : std::as_const(bound)) {
        KeySym syms[2] = {b.second, b.second};
        XChangeKeyboardMapping(d, b.first, 2, syms, 1);
    }
    if (!bound.isEmpty()) {
        XSync(d, False);
        std::this_thread::sleep_for(kRemapSettle);
    }
    const bool capsLock = state.locked_mods & LockMask;
    if (capsLock) XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
    marks_->begin();
    for (const Stroke& s : std::as_const(strokes)) press(d, s.code, s.shift ? QList<KeyCode>{shift} : QList<KeyCode>{});
    XSync(d, False);
    marks_->end();
    if (capsLock) {
        XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
        XSync(d, False);
    }
    return true;
}

bool XTestSyntheticInput::pressKeycode(quint32 keycode) {
    std::lock_guard lock(mutex_);
    if (!open() || keycode < 8 || keycode > 255) return false;
    marks_->begin();
    press(display_, KeyCode(keycode), {});
    XSync(display_, False);
    marks_->end();
    return true;
}

bool XTestSyntheticInput::pressKey(KeyCombination key, bool own) {
    std::lock_guard lock(mutex_);
    if (!open()) return false;
    const KeyCode code = XKeysymToKeycode(display_, KeySym(key.keysym));
    if (!code) return false;
    QList<KeyCode> modifiers;
    const auto add = [&](quint32 flag, KeySym sym) {
        if (key.modifiers & flag) {
            if (KeyCode c = XKeysymToKeycode(display_, sym)) modifiers << c;
        }
    };
    add(KeyCombination::Control, XK_Control_L);
    add(KeyCombination::Shift, XK_Shift_L);
    add(KeyCombination::Alt, XK_Alt_L);
    add(KeyCombination::Super, XK_Super_L);
    if (own) marks_->begin();
    press(display_, code, modifiers);
    XSync(display_, False);
    if (own) marks_->end();
    return true;
}

bool XTestSyntheticInput::pasteInto(quint64 window) {
    std::lock_guard lock(mutex_);
    if (!open() || window == 0) return false;
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display_, XK_v);
    if (!control || !v) return false;
    // While this connection holds the server, no other client (the window
    // manager, a program raising itself) can change the active window or the
    // focus: the keys reach the window just checked.
    XGrabServer(display_);
    const bool active = x11::activeWindow(display_) == window;
    if (active) press(display_, v, {control});
    XUngrabServer(display_);
    XSync(display_, False);
    return active;
}

}  // namespace tz::platform
