// The writing assistant on the test desktop: the writing hotkey, held as a
// person holds it, in a field of another program (a GTK 3 entry of zenity, a
// GTK 4 entry, a Qt text edit, a textarea of Chromium or Firefox in a local page), a
// loopback HTTPS service that writes the draft from the instructions it
// receives, and the insertion into the real field. The checks are written
// once for every client.
#include "app/HotkeyCoordinator.h"
#include "coach/capture/WindowManagerSession.h"
#include "platform/CapturePermission.h"
#include "platform/Platform.h"
#include "writing/WritingDesktopTextboxes.h"
#include "writing/WritingSessionManager.h"

#include "WritingDesktopSupport.h"
#include "account/AccountTestSupport.h"
#include "support/AtspiTree.h"
#include "support/DesktopPrograms.h"
#include "support/LoopbackHttpServer.h"
#include "support/PersonKeys.h"
#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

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

// The desktop's synthetic keys; `beforeKeys` runs right before a paste goes
// out, after every check (where a window coming to the front would land).
class LateKeys final : public platform::SyntheticInput {
public:
    LateKeys(std::shared_ptr<platform::SyntheticInput> real, std::function<void()> beforeKeys)
        : real_(std::move(real)), beforeKeys_(std::move(beforeKeys)) {}
    bool typeText(const QString& text) override { return real_->typeText(text); }
    bool pressKeycode(quint32 keycode) override { return real_->pressKeycode(keycode); }
    bool pressKey(platform::KeyCombination key, bool own) override {
        if (key.keysym == 0x76 && key.modifiers == platform::KeyCombination::Control) beforeKeys_();
        return real_->pressKey(key, own);
    }
    bool pasteInto(quint64 window) override {
        beforeKeys_();
        return real_->pasteInto(window);
    }

private:
    std::shared_ptr<platform::SyntheticInput> real_;
    std::function<void()> beforeKeys_;
};

// The desktop's tab bars; `beforeRead` runs as each read of a window's tabs starts.
class WatchedTabs final : public platform::BrowserTabs {
public:
    WatchedTabs(std::shared_ptr<platform::BrowserTabs> real, std::function<void()> beforeRead)
        : real_(std::move(real)), beforeRead_(std::move(beforeRead)) {}
    QCoro::Task<std::optional<platform::WindowTabs>> readTabs(platform::TextElement element) override {
        if (beforeRead_) beforeRead_();
        co_return co_await real_->readTabs(std::move(element));
    }
    QCoro::Task<bool> selectTab(platform::TextElement tab) override { return real_->selectTab(std::move(tab)); }

private:
    std::shared_ptr<platform::BrowserTabs> real_;
    std::function<void()> beforeRead_;
};

class WritingDesktopTest : public ::testing::Test {
public:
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
        // A program that starts while the accessibility registry is still coming up
        // never appears on its bus: the first test waits until the registry answers.
        ASSERT_TRUE(processEventsUntil([] { return AtspiReader().registryAnswers(); }, 60s));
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
        beforeTabRead = nullptr;
        manager.reset();
        hotkeys.reset();
        for (auto& p : programs) {
            if (p->processId() > 0) ::kill(pid_t(p->processId()), SIGCONT);  // never left held still
            stopProcess(*p);
        }
    }

    // The manager as the app builds it, triggered by the real writing hotkey.
    void makeManager(std::function<void()> onClipboardSet = nullptr, std::function<void()> beforeKeys = nullptr) {
        platform::Platform services = platform;
        services.browserTabs = std::shared_ptr<platform::BrowserTabs>(
            std::make_shared<WatchedTabs>(platform.browserTabs, [this] {
                if (beforeTabRead) beforeTabRead();
            }));
        if (beforeKeys)
            services.syntheticInput = std::shared_ptr<platform::SyntheticInput>(
                std::make_shared<LateKeys>(platform.syntheticInput, std::move(beforeKeys)));
        manager = std::make_unique<WritingSessionManager>(desktopWritingServices(
            services, std::make_shared<WatchedClipboard>(platform.clipboard, std::move(onClipboardSet)), env.defaults()));
        hotkeys = std::make_unique<app::HotkeyCoordinator>(platform.hotkeys);
        hotkeys->writing().onHotkey = [this] { manager->trigger(); };
        hotkeys->updateWriting(true, QStringLiteral("\u2325\u21E7W"));
        ASSERT_TRUE(hotkeys->writingError().isNull());
    }

    // Starts zenity's GTK 3 entry holding `text`, in front, and returns its pid once its field reads.
    qint64 startEntry(const QString& title, const QString& text, const QStringList& extra = {}) {
        return startProgram(QStringLiteral("zenity"),
                            QStringList{QStringLiteral("--entry"), QStringLiteral("--title"), title,
                                        QStringLiteral("--entry-text"), text} +
                                extra,
                            title, text);
    }

    // Starts Chromium on local pages, one tab each (`title` and the text of its
    // textarea; the first tab shows), with its renderer accessibility on, a
    // private profile and no network; returns its pid once the first textarea reads.
    qint64 startBrowser(const QList<QPair<QString, QString>>& pages) {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty() || pages.isEmpty()) return 0;
        QStringList args{QStringLiteral("--no-sandbox"), QStringLiteral("--password-store=basic"),
                         QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
                         QStringLiteral("--force-renderer-accessibility"), QStringLiteral("--disable-sync"),
                         QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-extensions"),
                         QStringLiteral("--disable-component-update"), QStringLiteral("--proxy-server=127.0.0.1:9"),
                         QStringLiteral("--user-data-dir=") + scratch.file(QStringLiteral("profile")),
                         QStringLiteral("--window-size=900,600")};
        const QStringList addresses = pageFiles(pages);
        if (addresses.size() != pages.size()) return 0;
        return startProgram(chromium, args + addresses, pages.first().first, pages.first().second);
    }

    // Starts firefox-esr on local pages, one tab each (as startBrowser), with a
    // fresh profile of its own that opens no other page and reaches no network;
    // returns its pid once the first textarea reads.
    qint64 startFirefox(const QList<QPair<QString, QString>>& pages) {
        const QString firefox = QStandardPaths::findExecutable(QStringLiteral("firefox-esr"));
        if (firefox.isEmpty() || pages.isEmpty()) return 0;
        const QString profile = scratch.file(QStringLiteral("firefox-profile"));
        if (!QDir().mkpath(profile)) return 0;
        QFile prefs(profile + QStringLiteral("/user.js"));
        if (!prefs.open(QIODevice::WriteOnly)) return 0;
        if (qEnvironmentVariableIsSet("TZ_NOPREFS")) prefs.resize(0), prefs.close(), prefs.remove();
        prefs.write(R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("app.update.auto", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
user_pref("signon.rememberSignons", false);
)");
        prefs.close();
        QStringList args{QStringLiteral("--no-remote"), QStringLiteral("--new-instance"), QStringLiteral("--profile"),
                         profile, QStringLiteral("--width"), QStringLiteral("900"), QStringLiteral("--height"),
                         QStringLiteral("600")};
        const QStringList addresses = pageFiles(pages);
        if (addresses.size() != pages.size()) return 0;
        return startProgram(firefox, args + addresses, pages.first().first, pages.first().second);
    }

    // Local pages with one textarea each (`title` and its text), as file addresses.
    QStringList pageFiles(const QList<QPair<QString, QString>>& pages) {
        QStringList addresses;
        for (qsizetype i = 0; i < pages.size(); ++i) {
            const QString file = scratch.file(QStringLiteral("page%1.html").arg(i));
            QFile page(file);
            if (!page.open(QIODevice::WriteOnly)) return {};
            page.write(QStringLiteral("<!doctype html><meta charset=utf-8><title>%1</title>"
                                      "<textarea autofocus>%2</textarea>")
                           .arg(pages[i].first, pages[i].second)
                           .toUtf8());
            addresses << QUrl::fromLocalFile(file).toString();
        }
        return addresses;
    }

    // A Qt text edit holding `text`, in front.
    qint64 startQt(const QString& title, const QString& text) {
        return startProgram(qtFieldsProgram(), qtFieldsArguments(title, QStringLiteral("edit")) << "--text=" + text,
                            title, text, qtFieldsEnvironment(true));
    }

    // A GTK 4 entry holding `text`, in front.
    qint64 startGtk4(const QString& title, const QString& text) {
        return startProgram(gtk4FieldsProgram(), gtk4FieldsArguments(title, QStringLiteral("line")) << "--text=" + text,
                            title, text);
    }

    qint64 startProgram(const QString& program, const QStringList& args, const QString& title, const QString& text,
                        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        auto& p = programs.emplace_back(std::make_unique<QProcess>());
        p->setProcessEnvironment(env);
        p->start(program, args);
        if (!p->waitForStarted()) return 0;
        windows[title] = findWindowByName(title);
        if (windows[title].isEmpty()) return 0;
        activate(title);
        const qint64 pid = p->processId();
        return processEventsUntil([&] { return field(pid) && field(pid)->text == text; }, 60s) ? pid : 0;
    }

    void activate(const QString& title) {
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(windows[title])});
    }

    std::optional<platform::TextFieldReading> field(qint64 pid) {
        return runTask(platform.textFields->readFocused(pid, platform::TextFieldReadOptions{}));
    }

    // The writing hotkey, held as a person holds it (0.10 to 0.25 s, a little longer each time).
    void pressHotkey() {
        hold = hold >= 250ms ? 100ms : hold + 50ms;
        ASSERT_TRUE(pressAsAPerson(QStringLiteral("alt+shift+w"), hold));
    }
    std::chrono::milliseconds hold = 50ms;

    // The hotkey in the field of `pid`, with the draft the service writes from `draft`; waits until the session ends.
    void writeWithHotkey(const QString& draft) {
        pressHotkey();
        ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Composing; }, 30s))
            << manager->error().value_or("").toStdString();
        if (beforeGenerate) beforeGenerate();
        manager->composer().setDraft(draft);
        manager->generate();
        ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Finished; }, 60s));
    }

    // The tabs of the window that holds the focused field of `pid`.
    std::optional<platform::WindowTabs> tabsOf(qint64 pid) {
        const auto f = field(pid);
        return f ? runTask(platform.browserTabs->readTabs(f->element)) : std::nullopt;
    }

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
    std::function<void()> beforeGenerate;  // what the user does while the draft is written
    std::function<void()> beforeTabRead;   // what the tab's program does as its tabs are read
    TempDir scratch;
};

// One client program holding a field: how to start it with `text` in its field, in front.
struct Client {
    const char* name;
    qint64 (*start)(WritingDesktopTest& test, const QString& title, const QString& text);
};

class WritingClientTest : public WritingDesktopTest, public ::testing::WithParamInterface<Client> {
protected:
    void SetUp() override {
        WritingDesktopTest::SetUp();
        if (std::string(GetParam().name) == "Chromium")
            TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty(), "chromium");
        if (std::string(GetParam().name) == "Firefox")
            TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("firefox-esr")).isEmpty(), "firefox-esr");
        if (std::string(GetParam().name) == "Gtk4")
            TZ_REQUIRE_SERVICE(!gtk4FieldsProgram().isEmpty(), "GTK 4 for Python (python3-gi, gir1.2-gtk-4.0)");
    }
    qint64 start(const QString& title, const QString& text) { return GetParam().start(*this, title, text); }
};

const Client kClients[] = {
    {"Gtk", [](WritingDesktopTest& t, const QString& title, const QString& text) { return t.startEntry(title, text); }},
    {"Gtk4", [](WritingDesktopTest& t, const QString& title, const QString& text) { return t.startGtk4(title, text); }},
    {"Qt", [](WritingDesktopTest& t, const QString& title, const QString& text) { return t.startQt(title, text); }},
    {"Chromium",
     [](WritingDesktopTest& t, const QString& title, const QString& text) { return t.startBrowser({{title, text}}); }},
    {"Firefox",
     [](WritingDesktopTest& t, const QString& title, const QString& text) { return t.startFirefox({{title, text}}); }},
};

INSTANTIATE_TEST_SUITE_P(Clients, WritingClientTest, ::testing::ValuesIn(kClients),
                         [](const ::testing::TestParamInfo<Client>& info) { return std::string(info.param.name); });

TEST_P(WritingClientTest, HotkeyDraftReplacesExactlyTheSelectionAndTheClipboardComesBack) {
    makeManager();
    const qint64 pid = start("tz-writing-dest", "Dear team, thanks");
    ASSERT_NE(pid, 0);
    const auto before = field(pid);
    ASSERT_TRUE(runTask(platform.textFields->select(before->element, {5, 9})));
    ASSERT_TRUE(processEventsUntil([&] { return field(pid)->selection == platform::TextRange{5, 9}; }));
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

// "Try again in focused textbox" in the writing window (and the history's
// "Revise in focused textbox"): this app's own window is in front, and the
// field the user last worked in, in the window before it, is the destination.
TEST_P(WritingClientTest, TryAgainFromTheAppsOwnWindowWritesIntoTheFieldBeforeIt) {
    makeManager();
    const qint64 pid = start("tz-writing-dest", "Dear team");
    ASSERT_NE(pid, 0);
    QWidget own;
    own.setWindowTitle(QStringLiteral("tz-writing-own"));
    own.resize(300, 200);
    own.show();
    windows["tz-writing-own"] = findWindowByName(QStringLiteral("tz-writing-own"));
    activate("tz-writing-own");
    ASSERT_TRUE(processEventsUntil([&] {
        const auto active = platform.activeWindow->current();
        return active && active->pid == QCoreApplication::applicationPid();
    }));

    manager->trigger();
    ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Composing; }, 30s))
        << manager->error().value_or("").toStdString();
    ASSERT_TRUE(manager->destination());
    EXPECT_EQ(manager->destination()->pid, pid);
    EXPECT_EQ(manager->destination()->originalText, "Dear team");
    const WritingDestination captured = *manager->destination();
    manager->composer().setDraft(QStringLiteral(", hello"));
    manager->generate();
    ASSERT_TRUE(processEventsUntil([&] { return manager->phase() == Phase::Finished; }, 60s));
    EXPECT_EQ(manager->error(), std::nullopt);
    // In place of the selection or at the caret the program showed (some select their text at start).
    const QString expected = *WritingInsertionPolicy::replacing(captured.originalText, captured.range, ", hello");
    EXPECT_TRUE(processEventsUntil([&] { return field(pid) && field(pid)->text == expected; }))
        << (field(pid) ? field(pid)->text.toStdString() : "no field");
}

TEST_P(WritingClientTest, FocusMovedAwayBeforeThePasteKeepsTheDraftAndPastesNothing) {
    makeManager([this] { activate("tz-writing-other"); });
    const qint64 other = startEntry("tz-writing-other", "Other window");
    const qint64 pid = start("tz-writing-dest", "Dear team");
    ASSERT_NE(other, 0);
    ASSERT_NE(pid, 0);
    // A selection: the draft goes in by the paste (at a caret a toolkit's own insertion may take it).
    ASSERT_TRUE(runTask(platform.textFields->select(field(pid)->element, {5, 9})));
    ASSERT_TRUE(processEventsUntil([&] { return field(pid)->selection == platform::TextRange{5, 9}; }));
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    writeWithHotkey(QStringLiteral("everyone"));
    EXPECT_EQ(manager->error(), WritingDestinationError::text(WritingDestinationError::Kind::Focus));
    EXPECT_EQ(manager->draftText(), "everyone");
    EXPECT_EQ(manager->status(), "Draft saved; ready to copy");
    EXPECT_EQ(field(other)->text, "Other window");
    activate("tz-writing-dest");
    EXPECT_TRUE(processEventsUntil([&] { return field(pid) && field(pid)->text == "Dear team"; }));
    EXPECT_EQ(clipboardText(), "kept");
}

// Another window comes to the front after the last check, right before the
// keys: the check and the keys go out with the display held, so the keys
// never reach it.
TEST_F(WritingDesktopTest, AWindowComingToTheFrontRightBeforeTheKeysGetsNothing) {
    makeManager(nullptr, [this] { activate("tz-writing-decoy"); });
    const qint64 decoy = startEntry("tz-writing-decoy", "Decoy");
    const qint64 pid = startEntry("tz-writing-dest", "Dear team");
    ASSERT_NE(decoy, 0);
    ASSERT_NE(pid, 0);
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    writeWithHotkey(QStringLiteral("everyone"));
    EXPECT_EQ(manager->error(), WritingDestinationError::text(WritingDestinationError::Kind::Focus));
    EXPECT_EQ(manager->draftText(), "everyone");
    EXPECT_EQ(field(decoy)->text, "Decoy");
    activate("tz-writing-dest");
    EXPECT_TRUE(processEventsUntil([&] { return field(pid) && field(pid)->text == "Dear team"; }));
    EXPECT_EQ(clipboardText(), "kept");
}

// A browser with two tabs: the draft goes into the tab the hotkey was pressed in.
struct Browser {
    const char* name;
    const char* program;
    qint64 (WritingDesktopTest::*start)(const QList<QPair<QString, QString>>& pages);
};

class WritingBrowserTabTest : public WritingDesktopTest, public ::testing::WithParamInterface<Browser> {
public:
    void SetUp() override {
        WritingDesktopTest::SetUp();
        TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QString::fromLatin1(GetParam().program)).isEmpty(),
                           GetParam().program);
        makeManager();
        pid = (this->*GetParam().start)({{QStringLiteral("tz-tab-one"), QStringLiteral("Dear team")},
                                         {QStringLiteral("tz-tab-two"), QStringLiteral("Second tab")}});
        ASSERT_NE(pid, 0);
        // The tab bar may also hold buttons (a new tab's): the two pages' tabs come first.
        const auto tabs = tabsOf(pid);
        ASSERT_TRUE(tabs && tabs->tabs.size() >= 2 && tabs->selected());
        window = tabs->window;
        first = tabs->tabs[0].element;
        second = tabs->tabs[1].element;
        EXPECT_EQ(tabs->selected()->element, first);
        EXPECT_EQ(tabs->pageTitle, "tz-tab-one");
        EXPECT_TRUE(tabs->pageAddress && tabs->pageAddress->startsWith("file:///"));
        // The caret at the end of the first tab's text.
        ASSERT_TRUE(holdKeys(QStringLiteral("ctrl+End"), 120ms));
        ASSERT_TRUE(processEventsUntil([&] { return field(pid) && field(pid)->caret == 9; }));
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    }

    // Presses keys in the browser as a person does and waits until the focused field shows `text`.
    void keysUntilField(const QString& keys, const QString& text) {
        ASSERT_TRUE(holdKeys(keys, 120ms));
        ASSERT_TRUE(processEventsUntil([&] { return field(pid) && field(pid)->text == text; }, 30s));
    }

    // The tab that shows in the browser's window.
    std::optional<platform::TextElement> shownTab() {
        const auto tabs = runTask(platform.browserTabs->readTabs(window));
        const auto shown = tabs ? tabs->selected() : std::nullopt;
        return shown ? std::optional(shown->element) : std::nullopt;
    }

    qint64 pid = 0;
    platform::TextElement window;
    platform::TextElement first;
    platform::TextElement second;
};

TEST_P(WritingBrowserTabTest, UserSwitchedTabBeforeThePasteTheCapturedTabTakesTheDraftAndTheUsersTabComesBack) {
    beforeGenerate = [this] {
        ASSERT_TRUE(manager->destination() && manager->destination()->browserTab);
        EXPECT_EQ(manager->destination()->browserTab->title, "tz-tab-one");
        keysUntilField(QStringLiteral("ctrl+Next"), QStringLiteral("Second tab"));
    };
    writeWithHotkey(QStringLiteral("Hello everyone"));
    EXPECT_EQ(manager->error(), std::nullopt);
    // Back on the user's tab, untouched; the captured tab holds the draft.
    ASSERT_TRUE(processEventsUntil([&] { return shownTab() == second; }));
    EXPECT_TRUE(processEventsUntil([&] { return field(pid) && field(pid)->text == "Second tab"; }));
    keysUntilField(QStringLiteral("ctrl+Prior"), QStringLiteral("Dear teamHello everyone"));
    EXPECT_EQ(clipboardText(), "kept");
}

// The user types into the page, presses the hotkey and waits: the draft lands
// at the caret of the tab that shows, found again in the browser's tab bar.
TEST_P(WritingBrowserTabTest, TypedIntoThePageTheDraftFollowsAtTheCaret) {
    ASSERT_TRUE(typeAsPerson(QStringLiteral(" and all, "), 8));
    ASSERT_TRUE(processEventsUntil([&] { return field(pid) && field(pid)->text == "Dear team and all, "; }));
    beforeGenerate = [this] {
        ASSERT_TRUE(manager->destination() && manager->destination()->browserTab);
        EXPECT_EQ(manager->destination()->browserTab->title, "tz-tab-one");
    };
    writeWithHotkey(QStringLiteral("thank you"));
    EXPECT_EQ(manager->error(), std::nullopt);
    EXPECT_TRUE(processEventsUntil([&] { return field(pid) && field(pid)->text == "Dear team and all, thank you"; }))
        << (field(pid) ? field(pid)->text.toStdString() : "no field");
    EXPECT_EQ(shownTab(), first);
    EXPECT_EQ(clipboardText(), "kept");
}

// A browser brought back to the front on a busy machine answers its first
// calls late (Firefox took up to 0.6 s a call): here it is held still for 0.4 s
// as each read of its tabs starts, and the captured tab is still found.
TEST_P(WritingBrowserTabTest, ABrowserAnsweringLateStillGetsTheDraftInItsTab) {
    beforeGenerate = [this] {
        beforeTabRead = [this] {
            ::kill(pid_t(pid), SIGSTOP);
            QTimer::singleShot(400ms, [p = pid] { ::kill(pid_t(p), SIGCONT); });
        };
    };
    writeWithHotkey(QStringLiteral("Hello everyone"));
    beforeTabRead = nullptr;
    ::kill(pid_t(pid), SIGCONT);
    EXPECT_EQ(manager->error(), std::nullopt);
    EXPECT_TRUE(processEventsUntil([&] { return field(pid) && field(pid)->text == "Dear teamHello everyone"; }))
        << (field(pid) ? field(pid)->text.toStdString() : "no field");
    EXPECT_EQ(clipboardText(), "kept");
}

TEST_P(WritingBrowserTabTest, CapturedTabClosedKeepsTheDraftAndPastesNothing) {
    beforeGenerate = [this] { keysUntilField(QStringLiteral("ctrl+w"), QStringLiteral("Second tab")); };
    writeWithHotkey(QStringLiteral("Hello everyone"));
    EXPECT_EQ(manager->error(),
              "The original browser tab is no longer available. Your draft is saved and ready to copy.");
    EXPECT_EQ(manager->draftText(), "Hello everyone");
    EXPECT_TRUE(processEventsUntil([&] { return field(pid) && field(pid)->text == "Second tab"; }));
    EXPECT_EQ(clipboardText(), "kept");
}

const Browser kBrowsers[] = {{"Chromium", "chromium", &WritingDesktopTest::startBrowser},
                             {"Firefox", "firefox-esr", &WritingDesktopTest::startFirefox}};

INSTANTIATE_TEST_SUITE_P(Browsers, WritingBrowserTabTest, ::testing::ValuesIn(kBrowsers),
                         [](const ::testing::TestParamInfo<Browser>& info) { return std::string(info.param.name); });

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
