#pragma once

#include <QString>

#include <cstdint>

namespace tz {

// Global hotkeys are stored as a virtual key code of the ANSI keyboard
// (a layout-independent key position: 0 = A, 8 = C, 13 = W, ...) and a mask of
// modifier bits. Both are stored values and keep their numbers on every desktop.
namespace HotkeyModifier {
inline constexpr std::uint32_t Super = 0x100;
inline constexpr std::uint32_t Shift = 0x200;
inline constexpr std::uint32_t Alt = 0x800;
inline constexpr std::uint32_t Control = 0x1000;
}  // namespace HotkeyModifier

// The short text of a key combination, e.g. "Alt+Shift+W".
namespace HotkeyLabel {

// The name of a key: "A"…"Z", "0"…"9", the punctuation the key types ("=",
// "-", "[", "]", "'", ";", "\", ",", "/", ".", "`"), "Space", "Return", "Tab",
// "Esc", "Backspace"; any other code reads "Key " and the code in decimal.
QString keyName(std::uint32_t keyCode);

// The modifiers in the order Ctrl, Alt, Shift, Super, each followed by "+",
// then the key's name.
QString label(std::uint32_t keyCode, std::uint32_t modifiers);

}  // namespace HotkeyLabel
}  // namespace tz
