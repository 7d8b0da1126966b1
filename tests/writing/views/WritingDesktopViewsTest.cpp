// The writing windows on the test desktop as a person and a screen reader use
// them: keys held on the X server's keyboard, the app's accessibility objects
// read over the accessibility bus, and a later capture replacing a failure.
#include "WritingViewFixture.h"

#include "core/TaviComponents.h"

#include "app/HotkeyCoordinator.h"
#include "coach/capture/WindowManagerSession.h"
#include "core/AccessibleApplication.h"
#include "platform/CapturePermission.h"
#include "platform/Platform.h"
#include "writing/WritingSessionManager.h"
#include "writing/views/WritingInstructionsEditor.h"
#include "writing/views/WritingPanelController.h"
#include "writing/views/WritingSection.h"
#include "writing/views/WritingViews.h"

#include "support/AtspiTree.h"
#include "support/PersonKeys.h"
#include "support/Services.h"
#include "writing/WritingDesktopSupport.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

using namespace std::chrono_literals;

namespace {
// As the app does first thing: this process's windows on the accessibility bus
// (whatever the session's switch said when it started), the tray window among them.
const bool kAccessible = [] {
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    tz::AccessibleApplication::install();
    return true;
}();
}  // namespace

namespace tz::writing::test {
namespace {

using tz::test::holdKeys;
using tz::test::runProgram;

class WritingDesktopViewsTest : public WritingViewFixture {
protected:
    void SetUp() override {
        WritingViewFixture::SetUp();
        TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "the X display");
        for (const char* tool : {"xdotool", "openbox"})
            TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        ASSERT_TRUE(wm.ensure());
    }

    inline static tz::test::WindowManagerSession wm;
};

// Tab moves the focus out of the instructions; Ctrl+Return is "Generate & Insert"
// wherever the focus is on the page.
TEST_F(WritingDesktopViewsTest, TabLeavesTheInstructionsAndCtrlReturnGeneratesFromThePage) {
    WritingPanelController presenter(model, clock);
    compose();
    presenter.show();
    WritingPanel* window = presenter.window();
    auto* editor = window->findChild<WritingInstructionsEditor*>("writing-instructions");
    ASSERT_TRUE(processEventsUntil([&] { return window->isActiveWindow() && editor->hasFocus(); }, 10s));
    ASSERT_TRUE(tz::test::typeAsPerson("Thank Ann"));
    ASSERT_TRUE(processEventsUntil([&] { return composer->draft() == "Thank Ann"; }, 10s)) << editor->toPlainText().toStdString();

    ASSERT_TRUE(holdKeys("Tab"));
    ASSERT_TRUE(processEventsUntil([&] { return !editor->hasFocus(); }, 5s));
    EXPECT_EQ(composer->draft(), "Thank Ann");
    EXPECT_TRUE(QApplication::focusWidget() && window->isAncestorOf(QApplication::focusWidget()));
    EXPECT_TRUE(calls.isEmpty());

    // From the control the focus went to.
    ASSERT_TRUE(holdKeys("ctrl+Return"));
    ASSERT_TRUE(processEventsUntil([&] { return calls.contains("generate"); }, 5s));
    EXPECT_EQ(composer->draft(), "Thank Ann");

    // From the instructions, where Return alone is a line break.
    ASSERT_TRUE(holdKeys("shift+Tab"));
    ASSERT_TRUE(processEventsUntil([&] { return editor->hasFocus(); }, 5s));
    calls.clear();
    ASSERT_TRUE(holdKeys("ctrl+Return"));
    ASSERT_TRUE(processEventsUntil([&] { return calls == QStringList{"generate"}; }, 5s));
    ASSERT_TRUE(holdKeys("Return"));
    EXPECT_TRUE(processEventsUntil([&] { return composer->draft() == "Thank Ann\n"; }, 5s));
    EXPECT_EQ(calls, QStringList{"generate"});
}

// A screen reader reaches the tray window's writing card and hears the two
// pickers by their titles.
TEST_F(WritingDesktopViewsTest, TheTrayWindowAndThePickersReadByTheirNamesOnTheAccessibilityBus) {
    TZ_REQUIRE_SERVICE(tz::test::hasSessionBus(), "a D-Bus session");
    tz::test::AtspiReader reader;
    ASSERT_TRUE(reader.ok());
    // The tray window: a frameless popup at the tray icon, holding the writing card.
    QWidget tray(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    tray.resize(360, 160);
    taviAppearance(&tray);
    auto* section = new WritingSection(model, &tray);
    section->setShortcut(WritingShortcutHint::make(true, "Alt+Shift+W", false));
    section->setGeometry(10, 10, 340, 140);
    tray.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tray));

    WritingPanelController presenter(model, clock);
    compose();
    presenter.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(presenter.window()));

    const auto app = reader.application(QCoreApplication::applicationPid());
    ASSERT_TRUE(app) << "the app is not on the accessibility bus";
    const auto named = [&](const QString& role, const QString& name) {
        return reader.find(*app, [&](const tz::test::AtspiObject& o) {
            return reader.name(o) == name && reader.role(o) == role;
        });
    };
    EXPECT_FALSE(named("push button", "Write with Tavi").isEmpty()) << "the tray window's writing card is not reachable";
    EXPECT_FALSE(named("combo box", "Project").isEmpty());

    WritingRevision r;
    r.id = "r1";
    r.instructions = "Thank Ann";
    r.draftText = "Hi Ann";
    r.createdAt = 1699963200000.0;
    setState([&](WritingViewState& s) {
        s.phase = WritingPhase::History;
        s.sessionId = "s1";
        s.revisions = {r};
        s.selectedRevision = r;
    });
    EXPECT_FALSE(named("combo box", "Revision").isEmpty());
}

// A writing window that shows the "Click into an editable textbox" failure gives
// way to the page of a later capture that finds a field: the user clicks into
// another program's field and holds the writing hotkey again.
TEST_F(WritingDesktopViewsTest, ALaterCaptureReplacesTheNoTextboxPage) {
    TZ_REQUIRE_SERVICE(tz::test::hasSessionBus(), "a D-Bus session");
    TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty(), "zenity");
    if (!platform::CapturePermissions::accessibilityEnabled()) platform::CapturePermissions::enableAccessibility();
    ASSERT_TRUE(processEventsUntil([] { return platform::CapturePermissions::accessibilityEnabled(); }, 10s));
    platform::Platform platform = platform::Platform::createLinux();
    WritingSessionManager::Services services =
        tz::test::desktopWritingServices(platform, platform.clipboard, UserDefaults::shared());
    services.captureScreen = [](QScreen*, std::stop_token) -> QCoro::Task<QImage> {
        QImage shot(960, 540, QImage::Format_RGB32);
        shot.fill(QColor(0xE8, 0xEE, 0xF8));
        co_return shot;
    };
    WritingSessionManager manager(std::move(services));
    WritingViews views(manager, {}, clock);
    app::HotkeyCoordinator hotkeys(platform.hotkeys);
    hotkeys.writing().onHotkey = [&manager] { manager.trigger(); };
    hotkeys.updateWriting(true, QStringLiteral("Alt+Shift+W"));
    ASSERT_TRUE(hotkeys.writingError().isNull());
    std::vector<std::unique_ptr<QProcess>> programs;
    const auto start = [&](const QStringList& args, const QString& title) {
        auto& p = programs.emplace_back(std::make_unique<QProcess>());
        p->start(QStringLiteral("zenity"), args + QStringList{QStringLiteral("--title"), title});
        QByteArray id;
        if (!p->waitForStarted() ||
            !runProgram(QStringLiteral("xdotool"), {"search", "--sync", "--name", title}, 10000, &id))
            return false;
        return runProgram(QStringLiteral("xdotool"),
                          {"windowactivate", "--sync", QString::fromLatin1(id.trimmed().split('\n').last())});
    };

    // A dialog without a text field in front: nothing to write into.
    ASSERT_TRUE(start({QStringLiteral("--info"), QStringLiteral("--text"), QStringLiteral("No field here")},
                      "tz-writing-no-field"));
    settle(500);
    ASSERT_TRUE(holdKeys("alt+shift+w", 180ms));
    ASSERT_TRUE(processEventsUntil([&] { return views.presenter().window() && views.presenter().window()->isVisible(); },
                                   30s));
    WritingPanel* window = views.presenter().window();
    auto* error = window->findChild<QLabel*>("writingError");
    ASSERT_TRUE(processEventsUntil([&] { return error->isVisible(); }, 10s));
    EXPECT_EQ(error->text(), "Click into an editable textbox, then trigger Write with Tavi again.");
    // The user reads the page in the window, which has come to the front, before going elsewhere.
    ASSERT_TRUE(processEventsUntil([&] { return window->isActiveWindow(); }, 10s));

    // The window stays up; the user clicks into a field of another program and triggers again.
    ASSERT_TRUE(start({QStringLiteral("--entry"), QStringLiteral("--entry-text"), QStringLiteral("Dear team")},
                      "tz-writing-field"));
    // Once the field's program is on the accessibility bus.
    const qint64 pid = programs.back()->processId();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const auto reading = tz::test::runTask(platform.textFields->readFocused(pid, platform::TextFieldReadOptions{}));
            return reading && reading->text == "Dear team";
        },
        30s));
    ASSERT_TRUE(holdKeys("alt+shift+w", 220ms));
    ASSERT_TRUE(processEventsUntil([&] { return manager.phase() == WritingSessionManager::Phase::Composing; }, 30s))
        << manager.error().value_or("").toStdString();
    auto* editor = window->findChild<WritingInstructionsEditor*>("writing-instructions");
    EXPECT_TRUE(processEventsUntil([&] { return window->isVisible() && editor->isVisible(); }, 10s));
    EXPECT_FALSE(error->isVisible());
    shoot(window, "desktop-capture-after-failure");
    for (auto& p : programs) tz::test::stopProcess(*p);
}

}  // namespace
}  // namespace tz::writing::test
