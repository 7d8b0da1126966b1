// The writing assistant on the test desktop: the writing hotkey in a GTK 3
// field of another program (zenity), a loopback HTTPS service that writes
// the draft from the instructions it receives, and the paste through the
// clipboard and a synthetic Ctrl+V into the real field.
#include "app/HotkeyCoordinator.h"
#include "coach/capture/WindowManagerSession.h"
#include "platform/CapturePermission.h"
#include "platform/Platform.h"
#include "writing/WritingDesktopTextboxes.h"
#include "writing/WritingSessionManager.h"

#include "WritingDesktopSupport.h"
#include "account/AccountTestSupport.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunTask.h"
#include "support/Services.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

using namespace std::chrono_literals;
using namespace tz;
using namespace tz::test;
using namespace tz::writing;
using Phase = WritingSessionManager::Phase;

namespace {

bool xdotool(const QStringList& args, QByteArray* out = nullptr) {
    return runProgram(QStringLiteral("xdotool"), args, 10000, out);
}

// The desktop's clipboard; `onSet` runs right after the draft is put on it,
// before the keys go out (where the user's click into another window would land).
class WatchedClipboard final : public platform::Clipboard {
public:
    WatchedClipboard(std::shared_ptr<platform::Clipboard> real, std::function<void()> onSet)
        : real_(std::move(real)), onSet_(std::move(onSet)) {}
    platform::ClipboardSnapshot snapshot() override { return real_->snapshot(); }
    quint64 setText(const QString& text) override {
        const quint64 token = real_->setText(text);
        if (onSet_) onSet_();
        return token;
    }
    bool holds(quint64 token) override { return real_->holds(token); }
    bool restore(const platform::ClipboardSnapshot& s, quint64 token) override { return real_->restore(s, token); }

private:
    std::shared_ptr<platform::Clipboard> real_;
    std::function<void()> onSet_;
};

class WritingDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        TZ_REQUIRE_SERVICE(hasDisplay(), "the X display");
        TZ_REQUIRE_SERVICE(hasSessionBus(), "a D-Bus session");
        for (const char* tool : {"xdotool", "openbox", "xprop", "zenity"})
            TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        ASSERT_TRUE(wm.ensure());
        // The app works in other apps' fields only while the accessibility bus is switched on.
        ASSERT_TRUE(platform::CapturePermissions::accessibilityEnabled() ||
                    platform::CapturePermissions::enableAccessibility());
        ASSERT_TRUE(processEventsUntil([] { return platform::CapturePermissions::accessibilityEnabled(); }));
        ASSERT_TRUE(platform.textFields.get() && platform.activeWindow.get() && platform.syntheticInput.get() &&
                    platform.clipboard.get() && platform.hotkeys.get());

        env.deployment().functionsHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
        env.apply();
        // The service writes its draft from the instructions of the run.
        server.route("POST", "/menubarWritingStart", [this](const HttpRequest& r) {
            instructions = r.json().value("instructions").toString();
            textbox = r.json().value("textbox").toObject();
            return HttpReply::json({{"success", true}, {"sessionId", "s-1"}, {"runId", "r-1"}});
        });
        server.route("POST", "/menubarWritingSession", [this](const HttpRequest&) {
            return HttpReply::json(
                {{"success", true},
                 {"revision", QJsonObject{{"id", "r-1"}, {"instructions", instructions}, {"status", "completed"},
                                          {"draftText", instructions}, {"createdAt", 1.0}}}});
        });
    }

    void TearDown() override {
        manager.reset();
        hotkeys.reset();
        for (auto& p : programs) stopProcess(*p);
    }

    // The manager as the app builds it, triggered by the real writing hotkey.
    void makeManager(std::function<void()> onClipboardSet = nullptr) {
        manager = std::make_unique<WritingSessionManager>(desktopWritingServices(
            platform, std::make_shared<WatchedClipboard>(platform.clipboard, std::move(onClipboardSet)), env.defaults()));
        hotkeys = std::make_unique<app::HotkeyCoordinator>(platform.hotkeys);
        hotkeys->writing().onHotkey = [this] { manager->trigger(); };
        hotkeys->updateWriting(true, QStringLiteral("\u2325\u21E7W"));
        ASSERT_TRUE(hotkeys->writingError().isNull());
    }

    // Starts zenity's GTK 3 entry holding `text`, in front, and returns its pid once its field reads.
    qint64 startEntry(const QString& title, const QString& text, const QStringList& extra = {}) {
        auto& p = programs.emplace_back(std::make_unique<QProcess>());
        p->start(QStringLiteral("zenity"), QStringList{QStringLiteral("--entry"), QStringLiteral("--title"), title,
                                                       QStringLiteral("--entry-text"), text} +
                                               extra);
        if (!p->waitForStarted()) return 0;
        QByteArray id;
        if (!xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"), title}, &id))
            return 0;
        windows[title] = id.trimmed().split('\n').last();
        activate(title);
        const qint64 pid = p->processId();
        return processEventsUntil([&] { return field(pid) && field(pid)->text == text; }, 30s) ? pid : 0;
    }

    void activate(const QString& title) {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(windows[title])});
    }

    std::optional<platform::TextFieldReading> field(qint64 pid) {
        return runTask(platform.textFields->readFocused(pid, platform::TextFieldReadOptions{}));
    }

    void pressHotkey() { ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+w")})); }

    static QString clipboardText() { return QGuiApplication::clipboard()->text(); }

    inline static WindowManagerSession wm;
    platform::Platform platform = platform::Platform::createLinux();
    AccountEnvironment env;
    LoopbackHttpServer server;
    QString instructions;
    QJsonObject textbox;
    std::unique_ptr<WritingSessionManager> manager;
    std::unique_ptr<app::HotkeyCoordinator> hotkeys;
    std::vector<std::unique_ptr<QProcess>> programs;
    std::map<QString, QByteArray> windows;
};

TEST_F(WritingDesktopTest, HotkeyDraftReplacesExactlyTheSelectionAndTheClipboardComesBack) {
    makeManager();
    const qint64 pid = startEntry("tz-writing-gtk", "Dear team, thanks");
    ASSERT_NE(pid, 0);
    const auto before = field(pid);
    ASSERT_TRUE(runTask(platform.textFields->select(before->element, {5, 9})));
    QGuiApplication::clipboard()->setText(QStringLiteral("what the user copied"));

    pressHotkey();
    ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Composing; }, 30s))
        << manager->error().value_or("").toStdString();
    ASSERT_TRUE(manager->destination());
    EXPECT_EQ(manager->destination()->pid, pid);
    EXPECT_EQ(manager->destination()->selectedText, "team");
    EXPECT_EQ(manager->destination()->range, (WritingRange{5, 4}));
    EXPECT_FALSE(manager->screenshot().isNull());

    manager->composer().setDraft(QStringLiteral("everyone \u2713"));
    manager->generate();
    ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Finished; }, 60s));
    EXPECT_EQ(manager->error(), std::nullopt);
    EXPECT_EQ(textbox.value("selectedText").toString(), "team");
    EXPECT_EQ(field(pid)->text, QStringLiteral("Dear everyone \u2713, thanks"));
    EXPECT_EQ(clipboardText(), "what the user copied");
}

TEST_F(WritingDesktopTest, FocusMovedAwayBeforeThePasteKeepsTheDraftAndPastesNothing) {
    makeManager([this] { activate("tz-writing-other"); });
    const qint64 other = startEntry("tz-writing-other", "Other window");
    const qint64 pid = startEntry("tz-writing-dest", "Dear team");
    ASSERT_NE(other, 0);
    ASSERT_NE(pid, 0);
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    pressHotkey();
    ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Composing; }, 30s));
    manager->composer().setDraft(QStringLiteral("everyone"));
    manager->generate();
    ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Finished; }, 60s));
    EXPECT_EQ(manager->error(), WritingDestinationError::text(WritingDestinationError::Kind::Focus));
    EXPECT_EQ(manager->draftText(), "everyone");
    EXPECT_EQ(manager->status(), "Draft saved; ready to copy");
    EXPECT_EQ(field(other)->text, "Other window");
    activate("tz-writing-dest");
    EXPECT_EQ(field(pid)->text, "Dear team");
    EXPECT_EQ(clipboardText(), "kept");
}

TEST_F(WritingDesktopTest, TerminalGetsNothing) {
    makeManager();
    const qint64 pid = startEntry("tz-writing-term", "$ ls", {QStringLiteral("--class=XTerm")});
    ASSERT_NE(pid, 0);
    pressHotkey();
    ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Finished; }, 30s));
    EXPECT_EQ(manager->status(), "Select a textbox to write in");
    EXPECT_EQ(field(pid)->text, "$ ls");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
