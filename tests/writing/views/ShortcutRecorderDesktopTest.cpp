// The writing hotkey's recorder on the test display, with the app's real
// global hotkeys and another X client that has taken a combination: keys are
// held on the X server's keyboard as a person holds them.
#include "WritingViewFixture.h"

#include "core/TaviComponents.h"

#include "app/HotkeyCoordinator.h"
#include "core/HotkeyLabel.h"
#include "platform/Platform.h"
#include "writing/views/WritingShortcutSetting.h"

#include "support/PersonKeys.h"
#include "support/Services.h"

#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace std::chrono_literals;

namespace tz::writing::test {
namespace {

// Another program of the desktop, holding one combination as its global hotkey.
class OtherProgramHotkey {
public:
    OtherProgramHotkey() : display_(XOpenDisplay(nullptr)) {}
    ~OtherProgramHotkey() {
        if (display_) XCloseDisplay(display_);
    }
    bool grab(KeySym keysym, unsigned int modifiers) {
        if (!display_) return false;
        XGrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_), True,
                 GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
        return true;
    }
    // Presses that reached it.
    int presses() {
        int count = 0;
        while (display_ && XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == KeyPress) ++count;
        }
        return count;
    }

private:
    Display* display_;
};

class ShortcutRecorderDesktopTest : public WritingViewFixture {
protected:
    void SetUp() override {
        WritingViewFixture::SetUp();
        TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "the X display");
        TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool");
    }

    // The central state's side of the row: the stored combination, registered
    // again at every change, and the app's hotkeys paused while it records.
    WritingShortcutSetting::Binding binding(app::HotkeyCoordinator& hotkeys) {
        return {[] { return true; }, [](bool) {}, [this] { return label; },
                [&hotkeys] { return hotkeys.writingError(); },
                [this, &hotkeys](std::uint32_t keyCode, std::uint32_t modifiers, const QString& text) {
                    UserDefaults& store = UserDefaults::shared();
                    store.setInt(QStringLiteral("writingHotkeyKeyCode"), keyCode);
                    store.setInt(QStringLiteral("writingHotkeyModifiers"), modifiers);
                    label = text;
                    hotkeys.updateWriting(true, text);
                },
                [&hotkeys](bool paused) { hotkeys.setPaused(paused); }};
    }

    QString label = QStringLiteral("Alt+Shift+W");
};

TEST_F(ShortcutRecorderDesktopTest, RecordsEveryCombinationWithTheAppsHotkeysPaused) {
    platform::Platform platform = platform::Platform::createLinux();
    app::HotkeyCoordinator hotkeys(platform.hotkeys);
    int captureAskPresses = 0;
    hotkeys.captureAsk().onHotkey = [&] { ++captureAskPresses; };
    hotkeys.updateCaptureAsk();
    ASSERT_EQ(hotkeys.activeCaptureAskLabel(), "Alt+Shift+A");
    hotkeys.updateWriting(true, label);
    ASSERT_TRUE(hotkeys.writingError().isNull());
    OtherProgramHotkey other;
    ASSERT_TRUE(other.grab(XK_j, ControlMask | Mod1Mask));

    QWidget host;
    host.resize(380, 100);
    taviAppearance(&host);
    auto* row = new WritingShortcutSetting(binding(hotkeys), &host);
    row->setGeometry(10, 10, 360, 80);
    QObject::connect(&hotkeys, &app::HotkeyCoordinator::writingErrorChanged, row, &WritingShortcutSetting::refresh);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    auto* record = row->findChild<QPushButton*>("writingHotkeyRecord");
    auto* error = row->findChild<QLabel*>("writingHotkeyError");

    // Not recording: the capture-and-ask hotkey does its work, the other program gets its own.
    ASSERT_TRUE(tz::test::holdKeys("alt+shift+a"));
    ASSERT_TRUE(processEventsUntil([&] { return captureAskPresses == 1; }, 10s));
    ASSERT_TRUE(tz::test::holdKeys("ctrl+alt+j"));
    ASSERT_TRUE(processEventsUntil([&] { return other.presses() == 1; }, 10s));

    // The app's own capture-and-ask combination is recorded, not acted on, and is refused as taken.
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return row->holdsKeyboard(); }, 10s));
    EXPECT_EQ(record->text(), "Press shortcut…");
    ASSERT_TRUE(tz::test::holdKeys("alt+shift+a", 200ms));
    ASSERT_TRUE(processEventsUntil([&] { return !row->isRecording(); }, 10s));
    settle(200);
    EXPECT_EQ(captureAskPresses, 1);
    EXPECT_EQ(label, "Alt+Shift+A");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "The Alt+Shift+A shortcut is taken by another app. Choose another shortcut.");
    EXPECT_FALSE(row->holdsKeyboard());

    // Another program's hotkey reaches the row too, and is refused as taken.
    QTest::mouseClick(record, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return row->holdsKeyboard(); }, 10s));
    ASSERT_TRUE(tz::test::holdKeys("ctrl+alt+j", 120ms));
    ASSERT_TRUE(processEventsUntil([&] { return !row->isRecording(); }, 10s));
    EXPECT_EQ(other.presses(), 0);
    EXPECT_EQ(label, "Ctrl+Alt+J");
    EXPECT_EQ(error->text(), "The Ctrl+Alt+J shortcut is taken by another app. Choose another shortcut.");

    // Shift with a digit, and with punctuation, plus Ctrl: the key's own character names it.
    const struct {
        const char* keys;
        const char* label;
        std::uint32_t keyCode;
    } accepted[] = {{"ctrl+shift+1", "Ctrl+Shift+1", 18}, {"alt+shift+comma", "Alt+Shift+,", 43}};
    for (const auto& c : accepted) {
        QTest::mouseClick(record, Qt::LeftButton);
        ASSERT_TRUE(processEventsUntil([&] { return row->holdsKeyboard(); }, 10s));
        ASSERT_TRUE(tz::test::holdKeys(c.keys, 180ms));
        ASSERT_TRUE(processEventsUntil([&] { return !row->isRecording(); }, 10s)) << c.keys;
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(record->text(), c.label);
        EXPECT_EQ(UserDefaults::shared().intValue(QStringLiteral("writingHotkeyKeyCode")), qint64(c.keyCode));
        EXPECT_TRUE(hotkeys.writingError().isNull()) << hotkeys.writingError().toStdString();
        EXPECT_FALSE(error->isVisible());
    }
    shoot(&host, "shortcut-row-recorded");

    // Recording is over: the app's hotkeys and the other program's work again.
    ASSERT_TRUE(tz::test::holdKeys("alt+shift+a"));
    EXPECT_TRUE(processEventsUntil([&] { return captureAskPresses == 2; }, 10s));
    ASSERT_TRUE(tz::test::holdKeys("ctrl+alt+j"));
    EXPECT_TRUE(processEventsUntil([&] { return other.presses() == 1; }, 10s));
}

}  // namespace
}  // namespace tz::writing::test
