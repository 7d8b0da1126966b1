#pragma once

#include <QString>
#include <Qt>

#include <cstdint>
#include <variant>

namespace tz::writing {

// How the shortcut row takes a key press while it records a new writing
// hotkey: Escape stops without storing; a press without Ctrl, Alt or Super
// (Shift alone does not count), or of a key that types no single character of
// its own, is ignored; any other press is the new combination, in the stored
// form of the app's hotkeys.
namespace WritingShortcutKeys {

struct Cancel {};
struct Ignore {};
struct Accept {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    QString label;
};
using Outcome = std::variant<Cancel, Ignore, Accept>;

// `plainKeysym` is what the pressed key types without modifiers (the "1" of a
// Ctrl+Shift+! press), 0 when unknown: then the key is taken from `qtKey`.
Outcome interpret(int qtKey, Qt::KeyboardModifiers modifiers, std::uint32_t plainKeysym = 0);

}  // namespace WritingShortcutKeys
}  // namespace tz::writing
