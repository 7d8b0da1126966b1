#pragma once

#include <QString>
#include <Qt>

#include <cstdint>
#include <variant>

namespace tz::writing {

// How the shortcut row takes a key press while it records a new writing
// hotkey: Escape stops without storing; a press without Ctrl, Alt or Super
// (Shift alone does not count), or of a key without a name of its own, is
// ignored; any other press is the new combination, in the stored form of the
// app's hotkeys.
namespace WritingShortcutKeys {

struct Cancel {};
struct Ignore {};
struct Accept {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    QString label;
};
using Outcome = std::variant<Cancel, Ignore, Accept>;

Outcome interpret(int qtKey, Qt::KeyboardModifiers modifiers);

}  // namespace WritingShortcutKeys
}  // namespace tz::writing
