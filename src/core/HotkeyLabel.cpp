/*
 * Turns a stored hotkey, a key code and a modifier mask, into readable text. label() writes the
 * modifier prefixes and leaves the key to keyName(), which looks it up in a table built on first
 * use and falls back to the bare number. The table covers fewer keys than the one in KeyCodes.cpp:
 * arrows, function keys and the keypad get the numeric form here.
 */
#include "core/HotkeyLabel.h"

#include <QHash>

namespace tz::HotkeyLabel {
namespace {

const QHash<std::uint32_t, QString>& keyNames() {
    static const QHash<std::uint32_t, QString> names{
        // letters
        {0, "A"},
        {11, "B"},
        {8, "C"},
        {2, "D"},
        {14, "E"},
        {3, "F"},
        {5, "G"},
        {4, "H"},
        {34, "I"},
        {38, "J"},
        {40, "K"},
        {37, "L"},
        {46, "M"},
        {45, "N"},
        {31, "O"},
        {35, "P"},
        {12, "Q"},
        {15, "R"},
        {1, "S"},
        {17, "T"},
        {32, "U"},
        {9, "V"},
        {13, "W"},
        {7, "X"},
        {16, "Y"},
        {6, "Z"},
        // digits
        {29, "0"},
        {18, "1"},
        {19, "2"},
        {20, "3"},
        {21, "4"},
        {23, "5"},
        {22, "6"},
        {26, "7"},
        {28, "8"},
        {25, "9"},
        // punctuation: the character the key types
        {24, "="},
        {27, "-"},
        {30, "]"},
        {33, "["},
        {39, "'"},
        {41, ";"},
        {42, "\\"},
        {43, ","},
        {44, "/"},
        {47, "."},
        {50, "`"},
        // other keys
        {49, "Space"},
        {36, "Return"},
        {48, "Tab"},
        {53, "Esc"},
        {51, "Backspace"},
    };
    return names;
}

}  // namespace

QString keyName(std::uint32_t keyCode) {
    const auto& names = keyNames();
    const auto it = names.constFind(keyCode);
    // Code 122 has no row, for example, so it falls through and reads "Key 122".
    if (it != names.constEnd()) return *it;
    return QStringLiteral("Key ") + QString::number(keyCode);
}

// Bits outside the four tested are ignored, and a mask of 0 gives the key name alone. Code 13 with
// 0xA00 (Alt 0x800, Shift 0x200) gives "Alt+Shift+W".
QString label(std::uint32_t keyCode, std::uint32_t modifiers) {
    QString text;
    if (modifiers & HotkeyModifier::Control) text += QStringLiteral("Ctrl+");
    if (modifiers & HotkeyModifier::Alt) text += QStringLiteral("Alt+");
    if (modifiers & HotkeyModifier::Shift) text += QStringLiteral("Shift+");
    if (modifiers & HotkeyModifier::Super) text += QStringLiteral("Super+");
    return text + keyName(keyCode);
}

}  // namespace tz::HotkeyLabel
