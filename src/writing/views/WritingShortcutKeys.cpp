#include "writing/views/WritingShortcutKeys.h"

#include "core/HotkeyLabel.h"
#include "core/KeyCodes.h"

namespace tz::writing::WritingShortcutKeys {

Outcome interpret(int qtKey, Qt::KeyboardModifiers modifiers) {
    if (qtKey == Qt::Key_Escape) return Cancel{};
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return Ignore{};
    const auto keyCode = KeyCodes::keyCodeForQtKey(qtKey);
    // Modifier keys alone, and keys the label cannot name, wait for another press.
    if (!keyCode || HotkeyLabel::keyName(*keyCode).startsWith(QStringLiteral("Key "))) return Ignore{};
    const std::uint32_t mask = KeyCodes::modifiersFromQt(modifiers);
    return Accept{*keyCode, mask, HotkeyLabel::label(*keyCode, mask)};
}

}  // namespace tz::writing::WritingShortcutKeys
