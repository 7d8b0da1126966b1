/*
 * Checks the translation of a stored hotkey, a key code plus modifier bits, to and from X11 and Qt
 * values. Two tests walk the codes 0 to 127 and compare the table with the keysyms Xlib knows and
 * with the names used in labels; the others pin chosen values. XStringToKeysym takes no display,
 * so the tests need no running X server.
 */
#include "core/HotkeyLabel.h"
#include "core/KeyCodes.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace tz;

// Every tabulated key's name is a keysym the X library knows, with the same value,
// and maps back to its key code.
TEST(KeyCodes, X11NamesAreRealKeysymsAndMapBack) {
    // The loop skips codes without a key, so only this count notices a table that lost entries.
    int mapped = 0;
    for (std::uint32_t code = 0; code < 128; ++code) {
        const auto key = KeyCodes::x11Key(code);
        if (!key) continue;
        ++mapped;
        SCOPED_TRACE(key->keysymName.toStdString());
        EXPECT_EQ(XStringToKeysym(key->keysymName.toLatin1().constData()), key->keysym);
        // The way back also shows that no two codes share a keysym, since one keysym can return
        // only one code.
        EXPECT_EQ(KeyCodes::keyCodeForKeysym(key->keysym), code);
    }
    EXPECT_EQ(mapped, 99);
    EXPECT_EQ(KeyCodes::x11Key(13)->keysymName, "w");
    EXPECT_EQ(KeyCodes::x11Key(0)->keysymName, "a");
    EXPECT_EQ(KeyCodes::x11Key(8)->keysymName, "c");
    EXPECT_EQ(KeyCodes::x11Key(51)->keysymName, "BackSpace");
    EXPECT_FALSE(KeyCodes::x11Key(10));  // the ISO section key has no ANSI twin
    EXPECT_FALSE(KeyCodes::x11Key(4294967295u));
    // "W" and "w" are different keysyms for the same physical key, and both lead to code 13.
    EXPECT_EQ(KeyCodes::keyCodeForKeysym(XStringToKeysym("W")), 13u);
    EXPECT_FALSE(KeyCodes::keyCodeForKeysym(XStringToKeysym("eacute")));
}

// Every key with a label name has an X11 key.
TEST(KeyCodes, EveryLabelledKeyCanBeGrabbed) {
    for (std::uint32_t code = 0; code < 128; ++code) {
        if (!HotkeyLabel::keyName(code).startsWith("Key ")) {
            EXPECT_TRUE(KeyCodes::x11Key(code)) << code;
        }
    }
}

TEST(KeyCodes, ModifierBitsTranslateBothWays) {
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases{
        {0, 0},
        {2560, ShiftMask | Mod1Mask},
        {HotkeyModifier::Control, ControlMask},
        {HotkeyModifier::Super, Mod4Mask},
        {HotkeyModifier::Control | HotkeyModifier::Alt | HotkeyModifier::Shift | HotkeyModifier::Super,
         ControlMask | Mod1Mask | ShiftMask | Mod4Mask},
    };
    for (const auto& [stored, x11] : cases) {
        EXPECT_EQ(KeyCodes::x11ModifierMask(stored), x11) << stored;
        // Caps Lock and, on usual layouts, Num Lock show up as LockMask and Mod2Mask in X11 event
        // state. They are mixed in here and must drop out again.
        EXPECT_EQ(KeyCodes::modifiersFromX11Mask(x11 | LockMask | Mod2Mask), stored) << stored;
    }
}

TEST(KeyCodes, QtKeysAndModifiersBecomeStoredValues) {
    EXPECT_EQ(KeyCodes::keyCodeForQtKey(Qt::Key_W), 13u);
    EXPECT_EQ(KeyCodes::keyCodeForQtKey(Qt::Key_A), 0u);
    EXPECT_EQ(KeyCodes::keyCodeForQtKey(Qt::Key_5), 23u);
    EXPECT_EQ(KeyCodes::keyCodeForQtKey(Qt::Key_Return), 36u);
    EXPECT_EQ(KeyCodes::keyCodeForQtKey(Qt::Key_F5), 96u);
    EXPECT_FALSE(KeyCodes::keyCodeForQtKey(Qt::Key_Shift));
    EXPECT_EQ(KeyCodes::modifiersFromQt(Qt::AltModifier | Qt::ShiftModifier), 2560u);
    // The keypad flag has no stored bit and falls away, which leaves 4096 + 256 = 4352.
    EXPECT_EQ(KeyCodes::modifiersFromQt(Qt::ControlModifier | Qt::MetaModifier | Qt::KeypadModifier), 4096u | 256u);
}
