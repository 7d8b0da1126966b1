/*
 * Translates keys and modifiers between the stored hotkey values, X11 and Qt. One table holds a
 * row per key, and each lookup direction builds its own hash over those rows on first use, so a
 * key added to the table becomes known to every direction at once. Modifiers are translated bit by
 * bit without the table. Keys that are not found give an empty optional, while unknown modifier
 * bits are dropped silently.
 */
#include "core/KeyCodes.h"

#include "core/HotkeyLabel.h"

#include <X11/keysym.h>

#include <QHash>

#include <vector>

namespace tz::KeyCodes {
namespace {

// One key in all its notations. The key code and the keysym each serve as a lookup key, so both
// must be unique across the table, and so must every non-zero qtKey.
struct Entry {
    std::uint32_t keyCode;
    const char* name;
    std::uint32_t keysym;
    int qtKey;  // 0 when only the keypad has the key
};

// The vector is const and lives until the program ends, so pointers to its rows stay valid; the
// hashes below rely on that. Being a function-local static, it is also ready whenever the first
// lookup asks for it.
const std::vector<Entry>& entries() {
    static const std::vector<Entry> table{
        // letters
        {0, "a", XK_a, Qt::Key_A},
        {11, "b", XK_b, Qt::Key_B},
        {8, "c", XK_c, Qt::Key_C},
        {2, "d", XK_d, Qt::Key_D},
        {14, "e", XK_e, Qt::Key_E},
        {3, "f", XK_f, Qt::Key_F},
        {5, "g", XK_g, Qt::Key_G},
        {4, "h", XK_h, Qt::Key_H},
        {34, "i", XK_i, Qt::Key_I},
        {38, "j", XK_j, Qt::Key_J},
        {40, "k", XK_k, Qt::Key_K},
        {37, "l", XK_l, Qt::Key_L},
        {46, "m", XK_m, Qt::Key_M},
        {45, "n", XK_n, Qt::Key_N},
        {31, "o", XK_o, Qt::Key_O},
        {35, "p", XK_p, Qt::Key_P},
        {12, "q", XK_q, Qt::Key_Q},
        {15, "r", XK_r, Qt::Key_R},
        {1, "s", XK_s, Qt::Key_S},
        {17, "t", XK_t, Qt::Key_T},
        {32, "u", XK_u, Qt::Key_U},
        {9, "v", XK_v, Qt::Key_V},
        {13, "w", XK_w, Qt::Key_W},
        {7, "x", XK_x, Qt::Key_X},
        {16, "y", XK_y, Qt::Key_Y},
        {6, "z", XK_z, Qt::Key_Z},
        // digits
        {29, "0", XK_0, Qt::Key_0},
        {18, "1", XK_1, Qt::Key_1},
        {19, "2", XK_2, Qt::Key_2},
        {20, "3", XK_3, Qt::Key_3},
        {21, "4", XK_4, Qt::Key_4},
        {23, "5", XK_5, Qt::Key_5},
        {22, "6", XK_6, Qt::Key_6},
        {26, "7", XK_7, Qt::Key_7},
        {28, "8", XK_8, Qt::Key_8},
        {25, "9", XK_9, Qt::Key_9},
        // punctuation
        {24, "equal", XK_equal, Qt::Key_Equal},
        {27, "minus", XK_minus, Qt::Key_Minus},
        {30, "bracketright", XK_bracketright, Qt::Key_BracketRight},
        {33, "bracketleft", XK_bracketleft, Qt::Key_BracketLeft},
        {39, "apostrophe", XK_apostrophe, Qt::Key_Apostrophe},
        {41, "semicolon", XK_semicolon, Qt::Key_Semicolon},
        {42, "backslash", XK_backslash, Qt::Key_Backslash},
        {43, "comma", XK_comma, Qt::Key_Comma},
        {44, "slash", XK_slash, Qt::Key_Slash},
        {47, "period", XK_period, Qt::Key_Period},
        {50, "grave", XK_grave, Qt::Key_QuoteLeft},
        // editing and navigation
        {36, "Return", XK_Return, Qt::Key_Return},
        {48, "Tab", XK_Tab, Qt::Key_Tab},
        {49, "space", XK_space, Qt::Key_Space},
        {51, "BackSpace", XK_BackSpace, Qt::Key_Backspace},
        {53, "Escape", XK_Escape, Qt::Key_Escape},
        {117, "Delete", XK_Delete, Qt::Key_Delete},
        {114, "Help", XK_Help, Qt::Key_Help},
        {115, "Home", XK_Home, Qt::Key_Home},
        {116, "Prior", XK_Prior, Qt::Key_PageUp},
        {119, "End", XK_End, Qt::Key_End},
        {121, "Next", XK_Next, Qt::Key_PageDown},
        {123, "Left", XK_Left, Qt::Key_Left},
        {124, "Right", XK_Right, Qt::Key_Right},
        {125, "Down", XK_Down, Qt::Key_Down},
        {126, "Up", XK_Up, Qt::Key_Up},
        // function keys
        {122, "F1", XK_F1, Qt::Key_F1},
        {120, "F2", XK_F2, Qt::Key_F2},
        {99, "F3", XK_F3, Qt::Key_F3},
        {118, "F4", XK_F4, Qt::Key_F4},
        {96, "F5", XK_F5, Qt::Key_F5},
        {97, "F6", XK_F6, Qt::Key_F6},
        {98, "F7", XK_F7, Qt::Key_F7},
        {100, "F8", XK_F8, Qt::Key_F8},
        {101, "F9", XK_F9, Qt::Key_F9},
        {109, "F10", XK_F10, Qt::Key_F10},
        {103, "F11", XK_F11, Qt::Key_F11},
        {111, "F12", XK_F12, Qt::Key_F12},
        {105, "F13", XK_F13, Qt::Key_F13},
        {107, "F14", XK_F14, Qt::Key_F14},
        {113, "F15", XK_F15, Qt::Key_F15},
        {106, "F16", XK_F16, Qt::Key_F16},
        {64, "F17", XK_F17, Qt::Key_F17},
        {79, "F18", XK_F18, Qt::Key_F18},
        {80, "F19", XK_F19, Qt::Key_F19},
        {90, "F20", XK_F20, Qt::Key_F20},
        // keypad
        {65, "KP_Decimal", XK_KP_Decimal, 0},
        {67, "KP_Multiply", XK_KP_Multiply, 0},
        {69, "KP_Add", XK_KP_Add, 0},
        {75, "KP_Divide", XK_KP_Divide, 0},
        {76, "KP_Enter", XK_KP_Enter, Qt::Key_Enter},
        {78, "KP_Subtract", XK_KP_Subtract, 0},
        {81, "KP_Equal", XK_KP_Equal, 0},
        {82, "KP_0", XK_KP_0, 0},
        {83, "KP_1", XK_KP_1, 0},
        {84, "KP_2", XK_KP_2, 0},
        {85, "KP_3", XK_KP_3, 0},
        {86, "KP_4", XK_KP_4, 0},
        {87, "KP_5", XK_KP_5, 0},
        {88, "KP_6", XK_KP_6, 0},
        {89, "KP_7", XK_KP_7, 0},
        {91, "KP_8", XK_KP_8, 0},
        {92, "KP_9", XK_KP_9, 0},
    };
    return table;
}

// Builds a hash from one column of the table to its rows; the pointer to member picks the column,
// so the same code serves key codes and keysyms. insert() replaces an existing entry, so of two
// rows with the same value only the later one would be found.
QHash<std::uint32_t, const Entry*> index(std::uint32_t Entry::*field) {
    QHash<std::uint32_t, const Entry*> out;
    for (const Entry& e : entries()) out.insert(e.*field, &e);
    return out;
}

}  // namespace

// The name and the keysym come from the same row and so describe the same key. Code 36 gives
// "Return" with XK_Return, while 76 gives the keypad's "KP_Enter".
std::optional<X11Key> x11Key(std::uint32_t keyCode) {
    static const auto byCode = index(&Entry::keyCode);
    const auto it = byCode.constFind(keyCode);
    if (it == byCode.constEnd()) return std::nullopt;
    return X11Key{QString::fromLatin1((*it)->name), (*it)->keysym};
}

std::optional<std::uint32_t> keyCodeForKeysym(std::uint32_t keysym) {
    static const auto bySym = index(&Entry::keysym);
    // The table lists letters by their lower-case keysym only, so capitals are shifted down first:
    // XK_W (0x57) becomes XK_w (0x77) and finds code 13. Other shifted symbols are not folded, so
    // XK_exclam finds nothing although XK_1 has a row.
    if (keysym >= XK_A && keysym <= XK_Z) keysym += XK_a - XK_A;
    const auto it = bySym.constFind(keysym);
    if (it == bySym.constEnd()) return std::nullopt;
    return (*it)->keyCode;
}

// The two sides number their bits differently, so each is tested and set by itself. Alt+Shift,
// stored as 0xA00, becomes 8 | 1 = 9.
std::uint32_t x11ModifierMask(std::uint32_t modifiers) {
    std::uint32_t mask = 0;
    if (modifiers & HotkeyModifier::Shift) mask |= kX11Shift;
    if (modifiers & HotkeyModifier::Control) mask |= kX11Control;
    if (modifiers & HotkeyModifier::Alt) mask |= kX11Alt;
    if (modifiers & HotkeyModifier::Super) mask |= kX11Super;
    return mask;
}

// The inverse of x11ModifierMask() for the four known bits. A state of 27, which is Alt and Shift
// plus the Caps Lock bit 2 and the Mod2 bit 16, still gives 0xA00, so a combination reads the same
// whichever locks are on.
std::uint32_t modifiersFromX11Mask(std::uint32_t mask) {
    std::uint32_t modifiers = 0;
    if (mask & kX11Shift) modifiers |= HotkeyModifier::Shift;
    if (mask & kX11Control) modifiers |= HotkeyModifier::Control;
    if (mask & kX11Alt) modifiers |= HotkeyModifier::Alt;
    if (mask & kX11Super) modifiers |= HotkeyModifier::Super;
    return modifiers;
}

// Qt reports a keypad digit with the same key value as the main one, so Qt::Key_5 gives 23, not
// the keypad's 87. Qt::Key_Enter has a row of its own and gives 76, distinct from 36 for
// Qt::Key_Return.
std::optional<std::uint32_t> keyCodeForQtKey(int qtKey) {
    // Built here rather than by index(), which takes only unsigned columns and would not leave out
    // the zeros.
    static const QHash<int, const Entry*> byQt = [] {
        QHash<int, const Entry*> out;
        // Many keypad rows share 0; without this test they would overwrite one another and a key
        // value of 0 would find the last of them.
        for (const Entry& e : entries())
            if (e.qtKey != 0) out.insert(e.qtKey, &e);
        return out;
    }();
    const auto it = byQt.constFind(qtKey);
    if (it == byQt.constEnd()) return std::nullopt;
    return (*it)->keyCode;
}

// Qt::KeypadModifier and other flags outside these four are dropped. Qt's Meta flag becomes Super.
std::uint32_t modifiersFromQt(Qt::KeyboardModifiers modifiers) {
    std::uint32_t out = 0;
    if (modifiers & Qt::ShiftModifier) out |= HotkeyModifier::Shift;
    if (modifiers & Qt::ControlModifier) out |= HotkeyModifier::Control;
    if (modifiers & Qt::AltModifier) out |= HotkeyModifier::Alt;
    if (modifiers & Qt::MetaModifier) out |= HotkeyModifier::Super;
    return out;
}

}  // namespace tz::KeyCodes
