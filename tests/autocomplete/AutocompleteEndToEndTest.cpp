// Autocomplete in another program's GTK field on the test desktop: the real
// text-field layer, key watcher and typing, the ghost-text window and a tiny
// generated model whose continuation is known (" the the …").
#include "autocomplete/AutocompleteManager.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "autocomplete/views/AutocompleteOverlay.h"
#include "coach/capture/WindowManagerSession.h"
#include "core/UserDefaults.h"
#include "platform/Platform.h"

#include "EngineFixture.h"
#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

bool xdotool(const QStringList& args, QByteArray* out = nullptr) {
    return runProgram(QStringLiteral("xdotool"), args, 10000, out);
}

class AutocompleteEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        TZ_REQUIRE_SERVICE(hasDisplay(), "the X display");
        TZ_REQUIRE_SERVICE(hasSessionBus(), "a D-Bus session");
        for (const char* tool : {"xdotool", "openbox", "zenity"})
            TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        if (!wm) wm = new WindowManagerSession;
        ASSERT_TRUE(wm->ensure());
        AutocompleteModelStore::setModelsFolderForTesting(dir.path());
        UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.file(QStringLiteral("settings.json"))));
        UserDefaults::shared().setBool(QStringLiteral("autocompleteEnabled"), true);
        UserDefaults::shared().setBool(QStringLiteral("autocompleteUsesScreenText"), false);
        const AutocompleteModel entry = AutocompleteModelCatalog::all().first();
        ASSERT_TRUE(QFile::copy(TinyModels::path("\xE2\x96\x81the"), AutocompleteModelStore::fileURL(entry)));
        QFile marker(AutocompleteModelStore::markerURL(entry));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.close();
        if (!platform.accessibility->isEnabled()) platform.accessibility->enable();
    }
    void TearDown() override {
        manager.reset();
        for (auto& p : programs) stopProcess(*p);
        UserDefaults::setSharedForTesting(nullptr);
        AutocompleteModelStore::setModelsFolderForTesting({});
    }

    // Starts zenity with a window of this title, activates it and waits until its field offers text.
    qint64 startZenity(const QStringList& args, const QString& title) {
        auto& p = programs.emplace_back(std::make_unique<QProcess>());
        p->start(QStringLiteral("zenity"), args + QStringList{QStringLiteral("--title=") + title});
        if (!p->waitForStarted()) return 0;
        const QByteArray id = findWindowByName(title);
        if (id.isEmpty()) return 0;
        xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(id)});
        const qint64 pid = p->processId();
        const bool ready = processEventsUntil(
            [&] {
                const auto r = runTask(platform.textFields->readFocused(pid, {}));
                const auto w = platform.activeWindow->current();
                return r && r->hasText && w && w->pid == pid;
            },
            30s);
        return ready ? pid : 0;
    }
    std::optional<platform::TextFieldReading> reading(qint64 pid) {
        return runTask(platform.textFields->readFocused(pid, {}));
    }
    void makeManager() {
        auto s = AutocompleteManager::Services::of(platform);
        s.makeOverlay = [] { return std::make_unique<AutocompleteOverlay>(); };
        s.signedIn = [] { return true; };
        s.ownBundleID = QStringLiteral("tavi-zorvik");
        manager = std::make_unique<AutocompleteManager>(std::move(s));
        ASSERT_EQ(manager->status().kind, AutocompleteManager::Status::Kind::Ready) << manager->status().describe().toStdString();
    }
    void type(const QString& text) {
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text}));
    }
    void key(const QString& name) { ASSERT_TRUE(xdotool({QStringLiteral("key"), name})); }
    bool ghostShown() { return manager->suggestion() && manager->overlay()->isVisible(); }

    static inline WindowManagerSession* wm = nullptr;
    TempDir dir;
    platform::Platform platform = platform::Platform::createLinux();
    std::vector<std::unique_ptr<QProcess>> programs;
    std::unique_ptr<AutocompleteManager> manager;
};

TEST_F(AutocompleteEndToEnd, GhostTextInAGtkFieldTabInsertsEscapeDismisses) {
    const qint64 pid = startZenity({QStringLiteral("--entry"), QStringLiteral("--text=Say")}, QStringLiteral("tz-ac-gtk"));
    ASSERT_NE(pid, 0);
    makeManager();
    type(QStringLiteral("hello world "));
    ASSERT_TRUE(processEventsUntil([&] { return ghostShown(); }, 30s)) << manager->lastNote().toStdString();
    const QString ghost = manager->suggestion()->text;
    EXPECT_TRUE(ghost.startsWith(QStringLiteral("the"))) << ghost.toStdString();

    // At the caret: the panel starts at the right edge of the character before it, on its line.
    const auto field = reading(pid);
    ASSERT_TRUE(field && field->previousCharacterBox);
    auto* overlay = static_cast<AutocompleteOverlay*>(manager->overlay());
    EXPECT_NEAR(overlay->geometry().left(), field->previousCharacterBox->right(), 2);
    EXPECT_NEAR(overlay->geometry().top(), field->previousCharacterBox->top(), 2);
    EXPECT_TRUE(overlay->shownInline());
    const QString folder = QString::fromLocal8Bit(qgetenv("TZ_BINARY_DIR")) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    processEventsFor(200ms);
    QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QStringLiteral("/autocomplete-gtk-field.png"));

    // Tab types the first word into the field; the application never sees the Tab.
    key(QStringLiteral("Tab"));
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const auto r = reading(pid);
            return r && r->text == QStringLiteral("hello world the");
        },
        20s))
        << (reading(pid) ? reading(pid)->text.toStdString() : std::string("no field"));

    // Escape takes the ghost text away, and the dialog stays open (it did not get the key).
    type(QStringLiteral(" "));
    ASSERT_TRUE(processEventsUntil([&] { return ghostShown(); }, 30s)) << manager->lastNote().toStdString();
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(processEventsUntil([&] { return !manager->overlay()->isVisible() && !manager->suggestion(); }, 10s));
    processEventsFor(300ms);
    EXPECT_FALSE(ghostShown());
    EXPECT_EQ(programs.back()->state(), QProcess::Running);
    const auto after = reading(pid);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->text, QStringLiteral("hello world the "));
}

TEST_F(AutocompleteEndToEnd, APasswordFieldGetsNothing) {
    const qint64 pid = startZenity({QStringLiteral("--password")}, QStringLiteral("tz-ac-password"));
    ASSERT_NE(pid, 0);
    makeManager();
    // A read that runs out of time on a busy machine ends as "no readable text field": type on
    // until the field is recognised as a password field. Nothing is ever suggested meanwhile.
    bool secure = false;
    for (int attempt = 0; attempt < 6 && !secure; ++attempt) {
        type(attempt == 0 ? QStringLiteral("hello world ") : QStringLiteral("a"));
        secure = processEventsUntil(
            [&] { return manager->lastNote().endsWith(QStringLiteral("skipped: secure input")); }, 10s);
        EXPECT_FALSE(ghostShown());
    }
    ASSERT_TRUE(secure) << manager->lastNote().toStdString();
    EXPECT_FALSE(manager->overlay()->isVisible());
    EXPECT_EQ(runTask(manager->engine().loadedModelPath()), std::nullopt);
}

}  // namespace
