#include "writing/views/WritingShortcutKeys.h"

#include "core/HotkeyLabel.h"
#include "core/KeyCodes.h"

namespace tz::writing::WritingShortcutKeys {

Outcome interpret(int qtKey, Qt::KeyboardModifiers modifiers, std::uint32_t plainKeysym) {
    if (qtKey == Qt::Key_Escape) return Cancel{};
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return Ignore{};
    // The key's own character counts, not what Shift makes of it: Shift+1 is the 1 key.
    auto keyCode = plainKeysym ? KeyCodes::keyCodeForKeysym(plainKeysym) : std::nullopt;
    if (!keyCode) keyCode = KeyCodes::keyCodeForQtKey(qtKey);
    // Modifier keys alone, and keys the label cannot name, wait for another press.
    if (!keyCode || HotkeyLabel::keyName(*keyCode).startsWith(QStringLiteral("Key "))) return Ignore{};
    const std::uint32_t mask = KeyCodes::modifiersFromQt(modifiers);
    return Accept{*keyCode, mask, HotkeyLabel::label(*keyCode, mask)};
}

}  // namespace tz::writing::WritingShortcutKeys
