#include "X11Helpers.h"

#include "platform/linux/XcbGlobalHotkeys.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include "support/PersonKeys.h"
#undef Bool
#undef None
#undef KeyPress
#undef Status

using tz::platform::GlobalHotkeys;
using tz::platform::KeyCombination;
using tz::platform::XcbGlobalHotkeys;

namespace {
constexpr quint32 kCtrlAlt = KeyCombination::Control | KeyCombination::Alt;

quint8 keycodeOf(quint32 keysym) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return static_cast<quint8>(XKeysymToKeycode(x11->display(), keysym));
}

constexpr quint32 kSentinelId = 99;

class GlobalHotkeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        TZ_REQUIRE_SERVICE(tz::test::hasDisplay() && XcbGlobalHotkeys::available(), "An X11 display");
        hotkeys.onHotkey = [this](quint32 id) { presses.push_back(id); };
    }
    // Presses a combination of its own and waits for it. The X server delivers
    // key events in order and our dispatch keeps that order, so every earlier
    // press has been handled by then; no waiting for something not to happen.
    void settle() {
        ASSERT_EQ(hotkeys.registerHotkey(kSentinelId, {XK_u, kCtrlAlt}), GlobalHotkeys::Result::Registered);
        ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("ctrl+alt+u")));
        ASSERT_TRUE(tz::test::processEventsUntil(
            [&] { return !presses.empty() && presses.back() == kSentinelId; }, std::chrono::seconds(5)));
        presses.pop_back();
        hotkeys.unregisterHotkey(kSentinelId);
    }
    XcbGlobalHotkeys hotkeys;
    std::vector<quint32> presses;
};
}  // namespace

TEST_F(GlobalHotkeysTest, APressFiresItsHotkeyOnceAndOtherCombinationsDoNot) {
    ASSERT_EQ(hotkeys.registerHotkey(7, {XK_k, kCtrlAlt}), GlobalHotkeys::Result::Registered);
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("ctrl+alt+k")));
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return !presses.empty(); }, std::chrono::seconds(5)));
    settle();
    EXPECT_EQ(presses, std::vector<quint32>{7});

    presses.clear();
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("ctrl+k")));
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("ctrl+alt+j")));
    settle();
    EXPECT_TRUE(presses.empty());
}

// The press starts our grab of the keyboard, which other programs see as their
// field losing the focus: the action comes once the key is up again.
TEST_F(GlobalHotkeysTest, AHeldCombinationFiresOnceWhenItsKeyGoesUp) {
    ASSERT_EQ(hotkeys.registerHotkey(7, {XK_k, kCtrlAlt}), GlobalHotkeys::Result::Registered);
    ASSERT_TRUE(tz::test::xdotool({"keydown", "ctrl+alt+k"}));
    tz::test::processEventsFor(std::chrono::milliseconds(200));  // held as a person holds it
    EXPECT_TRUE(presses.empty()) << "fired while the key was still down";
    ASSERT_TRUE(tz::test::xdotool({"keyup", "ctrl+alt+k"}));
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return !presses.empty(); }, std::chrono::seconds(5)));
    settle();
    EXPECT_EQ(presses, std::vector<quint32>{7});
}

TEST_F(GlobalHotkeysTest, FiresWithCapsLockOn) {
    ASSERT_EQ(hotkeys.registerHotkey(1, {XK_k, kCtrlAlt}), GlobalHotkeys::Result::Registered);
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("Caps_Lock")));
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("ctrl+alt+k")));
    const bool fired = tz::test::processEventsUntil([&] { return !presses.empty(); }, std::chrono::seconds(5));
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("Caps_Lock")));  // leave the lock off for other tests
    EXPECT_TRUE(fired);
}

TEST_F(GlobalHotkeysTest, ReRegisteringAnIdReplacesItsCombination) {
    ASSERT_EQ(hotkeys.registerHotkey(3, {XK_k, kCtrlAlt}), GlobalHotkeys::Result::Registered);
    ASSERT_EQ(hotkeys.registerHotkey(3, {XK_l, kCtrlAlt}), GlobalHotkeys::Result::Registered);
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("ctrl+alt+k")));
    settle();
    EXPECT_TRUE(presses.empty()) << "the first combination is no longer bound";
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("ctrl+alt+l")));
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return !presses.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(presses, std::vector<quint32>{3});

    // After unregistering, another client can take the combination: it was really released.
    hotkeys.unregisterHotkey(3);
    tz::test::OtherXClient other;
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(other.grab(keycodeOf(XK_l), kCtrlAlt));
}

TEST_F(GlobalHotkeysTest, ACombinationHeldByAnotherClientIsReportedTaken) {
    tz::test::OtherXClient other;
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.grab(keycodeOf(XK_m), kCtrlAlt));
    EXPECT_EQ(hotkeys.registerHotkey(5, {XK_m, kCtrlAlt}), GlobalHotkeys::Result::Taken);
    // Its press goes to the other client, never to us.
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("ctrl+alt+m")));
    settle();
    EXPECT_TRUE(presses.empty());
    // A free combination still works afterwards.
    EXPECT_EQ(hotkeys.registerHotkey(5, {XK_n, kCtrlAlt}), GlobalHotkeys::Result::Registered);
}

TEST_F(GlobalHotkeysTest, TwoHotkeysEachRunOnlyTheirOwnAction) {
    ASSERT_EQ(hotkeys.registerHotkey(1, {XK_k, kCtrlAlt}), GlobalHotkeys::Result::Registered);
    ASSERT_EQ(hotkeys.registerHotkey(2, {XK_l, kCtrlAlt}), GlobalHotkeys::Result::Registered);
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("ctrl+alt+l")));
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return !presses.empty(); }, std::chrono::seconds(5)));
    settle();
    EXPECT_EQ(presses, std::vector<quint32>{2});
}

TEST_F(GlobalHotkeysTest, ACombinationHeldByAnotherOfOurIdsIsTakenAndStaysWithIt) {
    ASSERT_EQ(hotkeys.registerHotkey(1, {XK_k, kCtrlAlt}), GlobalHotkeys::Result::Registered);
    EXPECT_EQ(hotkeys.registerHotkey(2, {XK_k, kCtrlAlt}), GlobalHotkeys::Result::Taken);
    // Dropping the refused id releases nothing of the first one's.
    hotkeys.unregisterHotkey(2);
    ASSERT_TRUE(tz::test::holdKeys(QStringLiteral("ctrl+alt+k")));
    ASSERT_TRUE(tz::test::processEventsUntil([&] { return !presses.empty(); }, std::chrono::seconds(5)));
    settle();
    EXPECT_EQ(presses, std::vector<quint32>{1});
    tz::test::OtherXClient other;
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(other.grab(keycodeOf(XK_k), kCtrlAlt)) << "the first id still holds the combination";

    // Once the first id lets go, the second may have it.
    hotkeys.unregisterHotkey(1);
    EXPECT_EQ(hotkeys.registerHotkey(2, {XK_k, kCtrlAlt}), GlobalHotkeys::Result::Registered);
}
