/*
 * Checks the text shown for a hotkey, built from a key code and a mask of modifier bits. Codes
 * without a name of their own fall back to a number, so every code yields a label.
 */
#include "core/HotkeyLabel.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace tz;

TEST(HotkeyLabel, NamesEveryTabulatedKeyAndNumbersTheRest) {
    const std::vector<std::pair<std::uint32_t, const char*>> cases{
        {0, "A"},    {11, "B"},   {8, "C"},          {13, "W"},      {6, "Z"},       {29, "0"},
        {18, "1"},   {23, "5"},   {22, "6"},         {25, "9"},      {49, "Space"},  {36, "Return"},
        {48, "Tab"}, {53, "Esc"}, {51, "Backspace"}, {96, "Key 96"}, {10, "Key 10"}, {4294967295u, "Key 4294967295"},
        {24, "="},   {43, ","},   {42, "\\"},        {50, "`"}};
    for (const auto& [code, name] : cases) EXPECT_EQ(HotkeyLabel::keyName(code), name) << code;

    // All 26 letters, 10 digits, 11 punctuation keys and 5 other keys have distinct names.
    QStringList names;
    // Two codes sharing a name would merge in removeDuplicates and bring the count below 52.
    for (std::uint32_t code = 0; code < 64; ++code)
        if (!HotkeyLabel::keyName(code).startsWith("Key ")) names << HotkeyLabel::keyName(code);
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 52);
}

// The order comes from the label, not from the bit values: 2560 is 0x800 + 0x200, Alt and Shift.
// Key code 0 is a real key, so an empty mask still gives A.
TEST(HotkeyLabel, ModifiersComeInAFixedOrder) {
    EXPECT_EQ(HotkeyLabel::label(13, 2560), "Alt+Shift+W");
    EXPECT_EQ(HotkeyLabel::label(0, 0), "A");
    EXPECT_EQ(HotkeyLabel::label(8, 0x100 | 0x200 | 0x800 | 0x1000), "Ctrl+Alt+Shift+Super+C");
    EXPECT_EQ(HotkeyLabel::label(49, 0x1000 | 0x100), "Ctrl+Super+Space");
    EXPECT_EQ(HotkeyLabel::label(200, 0x200 | 0x1), "Shift+Key 200");  // unknown bits are ignored
}
