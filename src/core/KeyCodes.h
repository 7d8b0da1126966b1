#pragma once

#include <QString>
#include <Qt>

#include <cstdint>
#include <optional>

namespace tz {

// Translation between the stored hotkey values (virtual key codes of the ANSI
// keyboard and the modifier bits of HotkeyModifier) and the X11 and Qt names of
// the same keys, so that a stored combination can be grabbed on the X server
// and a recorded Qt key event can be stored.
namespace KeyCodes {

struct X11Key {
    QString keysymName;    // as XStringToKeysym() spells it: "a", "Return", "F5", "KP_Enter"
    std::uint32_t keysym;  // the keysym value
};

// The X11 key of a stored key code: letters, digits, punctuation, Return, Tab,
// Space, BackSpace, Escape, Delete, F1–F20, arrows, Home/End/Prior/Next, Help and
// the keypad. Nothing for a code without a key on a PC keyboard.
std::optional<X11Key> x11Key(std::uint32_t keyCode);
// The stored key code of an X11 keysym (upper- and lower-case letters alike).
std::optional<std::uint32_t> keyCodeForKeysym(std::uint32_t keysym);

// X11 modifier state bits: ShiftMask 1, ControlMask 4, Mod1Mask (Alt) 8, Mod4Mask (Super) 64.
inline constexpr std::uint32_t kX11Shift = 1;
inline constexpr std::uint32_t kX11Control = 4;
inline constexpr std::uint32_t kX11Alt = 8;
inline constexpr std::uint32_t kX11Super = 64;
std::uint32_t x11ModifierMask(std::uint32_t modifiers);
std::uint32_t modifiersFromX11Mask(std::uint32_t mask);  // other bits (locks) are ignored

// The stored key code of a Qt key (Qt::Key_W, Qt::Key_Return, …); keypad keys
// read as their main-keyboard twins. Nothing for a key without a code.
std::optional<std::uint32_t> keyCodeForQtKey(int qtKey);
std::uint32_t modifiersFromQt(Qt::KeyboardModifiers modifiers);

}  // namespace KeyCodes
}  // namespace tz
