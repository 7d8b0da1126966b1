// The writing windows on the test desktop, driven as a user would: the writing
// hotkey in a GTK 3 field of another program (zenity), the compose page, the
// progress panel while the keyboard stays in that program, the draft pasted by
// a loopback HTTPS service's run, a failed run, and the history page.
#include "WritingViewFixture.h"

#include "app/HotkeyCoordinator.h"
#include "coach/capture/WindowManagerSession.h"
#include "platform/CapturePermission.h"
#include "platform/Platform.h"
#include "writing/WritingDesktopTextboxes.h"
#include "writing/WritingSessionManager.h"
#include "writing/views/WritingActivityPanel.h"
#include "writing/views/WritingInstructionsEditor.h"
#include "writing/views/WritingPanelController.h"
#include "writing/views/WritingViews.h"

#include "account/AccountTestSupport.h"
#include "writing/WritingDesktopSupport.h"
#include "support/LoopbackHttpServer.h"
#include "support/Services.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

using namespace std::chrono_literals;

namespace tz::writing::test {
namespace {

using tz::test::runProgram;
using tz::test::runTask;
using Phase = WritingSessionManager::Phase;

// Sends key presses and window requests to the display. `out` receives what the program prints,
// such as window ids; leave it null when success is all that matters.
bool xdotool(const QStringList& args, QByteArray* out = nullptr) {
    return runProgram(QStringLiteral("xdotool"), args, 10000, out);
}

// Runs the session manager, the views and the hotkey against a zenity field and a loopback server.
// SetUp() wires them, startEntry() puts the field in front, and writeWithHotkey() carries one run
// to its end; the tests then look at the panel, the field and the window. The typed instructions
// choose the outcome: "fail" fails the run, "gone" stops the field's program, and other text gives
// a draft.
class WritingWindowDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        TZ_REQUIRE_SERVICE(tz::test::hasDisplay(), "the X display");
        TZ_REQUIRE_SERVICE(tz::test::hasSessionBus(), "a D-Bus session");
        for (const char* tool : {"xdotool", "openbox", "zenity"})
            TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        // Activating windows and moving the focus depend on a window manager, so it has to run
        // before the first window opens.
        ASSERT_TRUE(wm.ensure());
        // The desktop's accessibility bus, as the user switches it on for the app.
        if (!platform::CapturePermissions::accessibilityEnabled()) platform::CapturePermissions::enableAccessibility();
        // Switching on does not count as done until the setting reads back as on.
        ASSERT_TRUE(processEventsUntil([] { return platform::CapturePermissions::accessibilityEnabled(); }, 10s));

        // The host is set to the loopback server's port and applied before the manager is built,
        // so the writing calls reach the routes below.
        env.deployment().functionsHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
        env.apply();
        // The service writes its draft from the instructions; "fail" makes the run fail.
        server.route("POST", "/menubarWritingStart", [this](const tz::test::HttpRequest& r) {
            // Kept for later requests: the session route builds its draft from these instructions
            // and hands back this same image.
            instructions = r.json().value("instructions").toString();
            image = r.json().value("image").toObject();
            return tz::test::HttpReply::json({{"success", true}, {"sessionId", "s-1"}, {"runId", "r-1"}});
        });
        server.route("POST", "/menubarWritingSession", [this](const tz::test::HttpRequest& r) {
            const QString action = r.json().value("action").toString();
            // Stops the field's program before the reply with the draft goes out, so the target is
            // gone by the time the app has something to insert.
            if (instructions == "gone" && action == "revision")
                for (auto& p : programs) tz::test::stopProcess(*p);
            // The status and the extra field go together: a failed revision carries an error and
            // no draft, a completed one a draft and no error.
            const bool fail = instructions == "fail";
            QJsonObject revision{{"id", "r-1"},
                                 {"instructions", instructions},
                                 {"status", fail ? "failed" : "completed"},
                                 {"createdAt", 1699963200000.0},
                                 {"projectName", "Quarterly report"}};
            if (fail)
                revision.insert("error", "The assistant could not write this draft.");
            else
                revision.insert("draftText", "Hi Ann, " + instructions);
            if (action == "list")
                return tz::test::HttpReply::json(
                    {{"success", true},
                     {"sessions", QJsonArray{QJsonObject{{"id", "s-1"}, {"title", "Reply to Ann"},
                                                         {"updatedAt", 1699963200000.0}, {"status", "completed"}}}}});
            if (action == "read")
                return tz::test::HttpReply::json({{"success", true}, {"revisions", QJsonArray{revision}}});
            // The list and read replies above leave the image out; it travels with a single
            // revision, and only when the request asks for it.
            if (r.json().value("includeImage").toBool()) revision.insert("image", image);
            return tz::test::HttpReply::json({{"success", true}, {"revision", revision}});
        });

        WritingSessionManager::Services s = tz::test::desktopWritingServices(platform, platform.clipboard, env.defaults());
        // The screen as the capture gives it (the still-screen capture is not under test here).
        s.captureScreen = [](QScreen*, std::stop_token) -> QCoro::Task<QImage> {
            QImage shot(960, 540, QImage::Format_RGB32);
            shot.fill(QColor(0xE8, 0xEE, 0xF8));
            co_return shot;
        };
        // The services are moved from here, so the capture had to be replaced before this line.
        manager = std::make_unique<WritingSessionManager>(std::move(s));
        // The views run on a manual clock, so their time passes only when a test advances it.
        views = std::make_unique<WritingViews>(*manager, WritingViews::Links{}, viewClock);
        hotkeys = std::make_unique<app::HotkeyCoordinator>(platform.hotkeys);
        // Connected before the shortcut is registered, so no press can arrive without a receiver.
        hotkeys->writing().onHotkey = [this] { manager->trigger(); };
        hotkeys->updateWriting(true, QStringLiteral("Alt+Shift+W"));
        // A null error means that the combination was accepted; otherwise the key presses in the
        // tests would open nothing.
        ASSERT_TRUE(hotkeys->writingError().isNull());
    }

    void TearDown() override {
        // The hotkey's callback uses the manager and the views are built over it, so both go
        // before it. GoogleTest runs TearDown() even when SetUp() stopped early; resetting a null
        // pointer does nothing.
        hotkeys.reset();
        views.reset();
        manager.reset();
        for (auto& p : programs) tz::test::stopProcess(*p);
        TaviTheme::setDarkOverrideForTesting(std::nullopt);
    }

    // zenity's GTK 3 entry holding `text`, in front; its pid once the field reads.
    qint64 startEntry(const QString& title, const QString& text) {
        // Stored in programs before it starts, so that TearDown() and the "gone" answer can stop
        // it.
        auto& p = programs.emplace_back(std::make_unique<QProcess>());
        p->start(QStringLiteral("zenity"),
                 {QStringLiteral("--entry"), QStringLiteral("--title"), title, QStringLiteral("--entry-text"), text});
        if (!p->waitForStarted()) return 0;
        QByteArray id;
        // With --sync the search waits for a window of this title to appear. Each test uses a
        // title of its own, so it finds its own window.
        if (!xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), title}, &id))
            return 0;
        entryWindow = id.trimmed().split('\n').last();
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(entryWindow)});
        const qint64 pid = p->processId();
        // A window in front does not mean that its field can be read yet. The pid is returned once
        // the text arrives, or 0 after 30 s, which the tests assert against.
        return processEventsUntil([&] { return fieldText(pid) == text; }, 30s) ? pid : 0;
    }

    QString fieldText(qint64 pid) {
        // Without a reading the result is a null string, which matches none of the expected texts,
        // so a waiting loop just tries again.
        const auto reading = runTask(platform.textFields->readFocused(pid, platform::TextFieldReadOptions{}));
        return reading ? reading->text : QString();
    }

    QByteArray activeWindow() {
        QByteArray id;
        xdotool({QStringLiteral("getactivewindow")}, &id);
        // Trimmed so that it can equal entryWindow, which is trimmed too.
        return id.trimmed();
    }

    // May be null until a window has been opened, so the first wait tests the pointer before
    // isVisible().
    WritingPanel* window() { return views->presenter().window(); }
    WritingActivityPanel* panel() { return views->presenter().activity().panel(); }

    // The hotkey, typed instructions and "Generate & Insert", up to the end of the run.
    void writeWithHotkey(const QString& typed) {
        // A failed ASSERT returns from this helper, not from the calling test, and needs a void
        // function to do so.
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+w")}));
        ASSERT_TRUE(processEventsUntil([&] { return window() && window()->isVisible(); }, 30s))
            << manager->error().value_or("").toStdString();
        ASSERT_EQ(manager->phase(), Phase::Composing);
        auto* editor = window()->findChild<WritingInstructionsEditor*>("writing-instructions");
        // The writing window takes the keyboard for the instructions.
        ASSERT_TRUE(processEventsUntil([&] { return window()->isActiveWindow() && editor->hasFocus(); }, 10s));
        // Typed on the keyboard of the display; each press reaches the editor after the
        // accessibility registry's answer (one D-Bus round trip each).
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), typed}));
        // The last keys may arrive after xdotool returns. Clicking before the draft is whole would
        // send instructions that are cut short.
        ASSERT_TRUE(processEventsUntil([&] { return manager->composer().draft() == typed; }, 10s))
            << editor->toPlainText().toStdString();
        shoot(window(), "desktop-compose");
        QTest::mouseClick(window()->findChild<QPushButton*>("writing-generate"), Qt::LeftButton);
        // The window goes; the panel shows, and the keyboard is the other program's again.
        ASSERT_TRUE(processEventsUntil([&] { return panel() && panel()->isVisible(); }, 10s));
        EXPECT_FALSE(window()->isVisible());
        // Finished covers success and failure alike; the tests read error() to tell them apart.
        ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Finished; }, 60s));
    }

    // Static, so the tests of this class share one window manager session.
    inline static tz::test::WindowManagerSession wm;
    platform::Platform platform = platform::Platform::createLinux();
    tz::test::AccountEnvironment env;
    tz::test::LoopbackHttpServer server;
    tz::test::ManualClock viewClock;
    QString instructions;
    QJsonObject image;
    std::unique_ptr<WritingSessionManager> manager;
    std::unique_ptr<WritingViews> views;
    std::unique_ptr<app::HotkeyCoordinator> hotkeys;
    std::vector<std::unique_ptr<QProcess>> programs;
    // The window id of the entry started last, as xdotool prints it.
    QByteArray entryWindow;
};

TEST_F(WritingWindowDesktopTest, HotkeyComposeGenerateInsertThenHistory) {
    const qint64 pid = startEntry("tz-writing-window-gtk", "Dear team");
    ASSERT_NE(pid, 0);
    writeWithHotkey("thanks for the numbers");
    EXPECT_EQ(manager->error(), std::nullopt);
    EXPECT_EQ(panel()->findChild<QLabel*>("writingProgressTitle")->text(), "Text inserted");
    // Compared by window id: zenity's window must be the active one, while the panel is visible
    // without having taken the keyboard.
    EXPECT_TRUE(processEventsUntil([&] { return activeWindow() == entryWindow; }, 10s));
    EXPECT_FALSE(panel()->isActiveWindow());
    // The draft is "Hi Ann, " plus the instructions. contains() leaves open whether the initial
    // "Dear team" is still around it.
    EXPECT_TRUE(fieldText(pid).contains("Hi Ann, thanks for the numbers")) << fieldText(pid).toStdString();
    shoot(panel(), "desktop-inserted");
    // Hidden 4 s later.
    viewClock.advance(Seconds(3.9));
    // 3.9 s is just short of the limit; the next 0.2 s brings the total to 4.1 s and past it.
    EXPECT_TRUE(panel()->isVisible());
    viewClock.advance(Seconds(0.2));
    EXPECT_FALSE(panel()->isVisible());

    // The history lists the session; opening it shows its revision with the screenshot that was sent.
    manager->openHistory();
    // The window can show before the list request is answered, so both are waited for.
    ASSERT_TRUE(processEventsUntil([&] { return window()->isVisible() && !manager->sessions().isEmpty(); }, 20s));
    EXPECT_EQ(window()->windowTitle(), "Writing sessions");
    const auto rows = window()->findChildren<QPushButton*>("writingSessionRow");
    // An ASSERT, because rows[0] is used next.
    ASSERT_EQ(rows.size(), 1);
    QTest::mouseClick(rows[0], Qt::LeftButton);
    // The read reply carries no image, so a selected revision alone is not enough: the image comes
    // with a further request.
    ASSERT_TRUE(processEventsUntil([&] { return manager->selectedRevision() && manager->selectedRevision()->image; },
                                   20s));
    settle();
    EXPECT_EQ(window()->findChild<QLabel*>("writingRevisionBody")->text(), "Hi Ann, thanks for the numbers");
    const auto images = window()->findChildren<QLabel*>();
    // The screenshot is found by its accessible name. It must hold a picture as well, since a
    // visible label can be empty.
    EXPECT_TRUE(std::any_of(images.begin(), images.end(), [](QLabel* l) {
        return l->accessibleName() == "Saved screenshot" && l->isVisible() && !l->pixmap().isNull();
    }));
    shoot(window(), "desktop-history");
}

TEST_F(WritingWindowDesktopTest, AFailedRunShowsItsFailureWithTheInstructionsToCopy) {
    const qint64 pid = startEntry("tz-writing-window-fail", "Dear team");
    ASSERT_NE(pid, 0);
    writeWithHotkey("fail");
    // The server's own sentence comes through unchanged, here and in the window further down.
    ASSERT_EQ(manager->error(), "The assistant could not write this draft.");
    EXPECT_EQ(panel()->findChild<QLabel*>("writingProgressTitle")->text(), "Writing couldn’t finish");
    auto* open = panel()->findChild<QPushButton*>("writingProgressOpen");
    EXPECT_EQ(open->text(), "Open details");
    // Nothing was pasted; the keyboard is still the other program's, whose field reads.
    EXPECT_EQ(fieldText(pid), "Dear team");
    shoot(panel(), "desktop-failed-panel");
    QTest::mouseClick(open, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return window()->isVisible(); }, 10s));
    EXPECT_EQ(window()->findChild<QLabel*>("writingError")->text(), "The assistant could not write this draft.");
    // "fail" is the instruction text as typed, shown next to the error rather than as part of it.
    EXPECT_EQ(window()->findChild<QLabel*>("writingInstructionsShown")->text(), "fail");
    EXPECT_TRUE(window()->findChild<QLabel*>("writingInstructionsShown")->isVisible());
    shoot(window(), "desktop-failed-window");
}

// The field's program quits while the draft is written: the draft cannot land,
// and the window keeps it to copy.
TEST_F(WritingWindowDesktopTest, ADraftThatCannotLandStaysToCopy) {
    // The pid is checked but not kept, since the program is stopped before its field could be read
    // again.
    ASSERT_NE(startEntry("tz-writing-window-gone", "Dear team"), 0);
    writeWithHotkey("gone");
    // An ASSERT, because the error is dereferenced below. Its wording is left open: the window
    // must show whatever the manager reports.
    ASSERT_TRUE(manager->error().has_value());
    QTest::mouseClick(panel()->findChild<QPushButton*>("writingProgressOpen"), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return window()->isVisible(); }, 10s));
    EXPECT_EQ(window()->findChild<QLabel*>("writingError")->text(), *manager->error());
    auto* draft = window()->findChild<QPlainTextEdit*>("writingDraft");
    EXPECT_TRUE(draft->isVisible());
    // The server did complete this draft, as "Hi Ann, " plus "gone"; it is the insertion that
    // failed.
    EXPECT_EQ(draft->toPlainText(), "Hi Ann, gone");
    QTest::mouseClick(window()->findChild<QPushButton*>("writingCopyDraft"), Qt::LeftButton);
    // The clipboard may follow the click with a delay, so it is polled.
    EXPECT_TRUE(processEventsUntil([] { return QGuiApplication::clipboard()->text() == "Hi Ann, gone"; }, 10s));
    shoot(window(), "desktop-draft-kept");
}

}  // namespace
}  // namespace tz::writing::test
