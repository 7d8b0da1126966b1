// Autocomplete in other programs' text fields on the test desktop: a GTK 3
// field (zenity), a Qt text edit (the tests' small Qt program) and Chromium's
// textarea, with the real text-field layer, key watcher and typing, the
// ghost-text window and a tiny generated model whose continuation is known
// (" the the …"). The same checks run in each program.
#include "autocomplete/AutocompleteManager.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "autocomplete/views/AutocompleteOverlay.h"
#include "coach/capture/WindowManagerSession.h"
#include "core/UserDefaults.h"
#include "platform/Platform.h"

#include "EngineFixture.h"
#include "support/DesktopPrograms.h"
#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

bool xdotool(const QStringList& args, QByteArray* out = nullptr) {
    return runProgram(QStringLiteral("xdotool"), args, 10000, out);
}

// How a program is started with its text field, or its password field, focused.
struct Launch {
    QString program;  // empty: not installed
    QStringList args;
    QString title;    // matches its window's name, and no longer once Escape reached it
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

// One program whose field autocomplete works in.
struct Client {
    const char* name;
    Launch (*launch)(const TempDir& dir, bool password);
};

Launch zenity(const TempDir&, bool password) {
    const QString title = QStringLiteral("tz-ac-gtk");
    QStringList args = password ? QStringList{QStringLiteral("--password")}
                                : QStringList{QStringLiteral("--entry"), QStringLiteral("--text=Say")};
    // Escape closes the dialog.
    return {QStandardPaths::findExecutable(QStringLiteral("zenity")), args << QStringLiteral("--title=") + title, title};
}

Launch qtFields(const TempDir&, bool password) {
    // Only the session's switch, turned on before the program starts, puts it on
    // the accessibility bus. Escape closes its dialog.
    const QString title = QStringLiteral("tz-ac-qt");
    return {qtFieldsProgram(), qtFieldsArguments(title, password ? QStringLiteral("password") : QStringLiteral("edit")),
            title, qtFieldsEnvironment(false)};
}

Launch chromium(const TempDir& dir, bool password) {
    // A page of its own with a textarea and a password field; Escape renames it.
    const QString title = QStringLiteral("tz-ac-chromium");
    const QString page = dir.file(QStringLiteral("page.html"));
    QFile file(page);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(QStringLiteral("<!doctype html><title>%1</title>"
                              "<textarea rows=4 cols=40 %2></textarea><p><input type=password %3>"
                              "<script>addEventListener('keydown', e => { if (e.key === 'Escape') "
                              "document.title = 'escaped'; });</script>")
                   .arg(title, password ? QString() : QStringLiteral("autofocus"),
                        password ? QStringLiteral("autofocus") : QString())
                   .toUtf8());
    file.close();
    return {chromiumProgram(), chromiumArguments(dir.file(QStringLiteral("profile")), QUrl::fromLocalFile(page).toString()),
            title};
}

const Client kClients[] = {
    {"Gtk", zenity},
    {"Qt", qtFields},
    {"Chromium", chromium},
};

class AutocompleteEndToEnd : public ::testing::TestWithParam<Client> {
protected:
    void SetUp() override {
        TZ_REQUIRE_SERVICE(hasDisplay(), "the X display");
        TZ_REQUIRE_SERVICE(hasSessionBus(), "a D-Bus session");
        for (const char* tool : {"xdotool", "openbox"})
            TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        TZ_REQUIRE_SERVICE(!GetParam().launch(dir, false).program.isEmpty(), GetParam().name);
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
        // Before the program starts: Qt and Chromium read the switch only then.
        if (!platform.accessibility->isEnabled()) platform.accessibility->enable();
        ASSERT_TRUE(processEventsUntil([&] { return platform.accessibility->isEnabled(); }));
    }
    void TearDown() override {
        manager.reset();
        if (program) stopProcess(*program);
        UserDefaults::setSharedForTesting(nullptr);
        AutocompleteModelStore::setModelsFolderForTesting({});
    }

    // Starts the client with its text field (or password field) focused, in
    // front, and waits until that field is read; its pid, 0 when it never was.
    qint64 start(bool password) {
        launch = GetParam().launch(dir, password);
        program = std::make_unique<QProcess>();
        if (startInFront(*program, launch.program, launch.args, launch.title, launch.env).isEmpty()) return 0;
        const qint64 pid = program->processId();
        const bool ready = processEventsUntil(
            [&] {
                const auto r = reading(pid);
                const auto w = platform.activeWindow->current();
                return r && r->hasText && r->isEditable && w && w->pid == pid;
            },
            60s);
        return ready ? pid : 0;
    }
    std::optional<platform::TextFieldReading> reading(qint64 pid) {
        return runTask(platform.textFields->readFocused(pid, {}));
    }
    // Waits until the focused field of `pid` reads `text`.
    ::testing::AssertionResult fieldReads(qint64 pid, const QString& text) {
        std::optional<platform::TextFieldReading> r;
        if (processEventsUntil(
                [&] {
                    r = reading(pid);
                    return r && r->text == text;
                },
                20s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the field reads "
                                             << (r ? "\"" + r->text.toStdString() + "\"" : std::string("nothing"));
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
    AutocompleteOverlay* overlay() { return static_cast<AutocompleteOverlay*>(manager->overlay()); }
    // Waits for the ghost text, inline when `inlineWanted`. A pass whose read of
    // the field runs out of time on a busy machine ends with nothing, or,
    // without the caret's rectangle, with a card below the field: a key that
    // types nothing (Shift) starts another pass, as the writer's next key would.
    ::testing::AssertionResult showsGhost(bool inlineWanted) {
        for (int attempt = 0; attempt < 6; ++attempt) {
            if (attempt > 0 && !xdotool({QStringLiteral("key"), QStringLiteral("shift")}))
                return ::testing::AssertionFailure() << "xdotool failed";
            if (processEventsUntil([&] { return ghostShown() && (!inlineWanted || overlay()->shownInline()); }, 10s))
                return ::testing::AssertionSuccess();
        }
        const auto r = reading(program->processId());
        return ::testing::AssertionFailure()
               << "no ghost text" << (ghostShown() ? " inline" : "") << "; last note: " << manager->lastNote().toStdString()
               << "; the field: "
               << (r ? QStringLiteral("%1 \"%2\" caret %3").arg(r->role, r->text).arg(r->caret).toStdString()
                     : std::string("not read"));
    }

    static inline WindowManagerSession* wm = nullptr;
    TempDir dir;
    platform::Platform platform = platform::Platform::createLinux();
    Launch launch;
    std::unique_ptr<QProcess> program;
    std::unique_ptr<AutocompleteManager> manager;
};

TEST_P(AutocompleteEndToEnd, GhostTextAtTheCaretTabInsertsEscapeDismisses) {
    const qint64 pid = start(false);
    ASSERT_NE(pid, 0);
    makeManager();
    type(QStringLiteral("hello world "));
    ASSERT_TRUE(showsGhost(true));
    const QString ghost = manager->suggestion()->text;
    EXPECT_TRUE(ghost.startsWith(QStringLiteral("the"))) << ghost.toStdString();
    EXPECT_EQ(manager->suggestion()->anchorText, QStringLiteral("hello world "));

    // At the caret: the panel starts at the right edge of the character before
    // it (the space), on its line, as the field reports them.
    std::optional<platform::TextFieldReading> field;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            field = reading(pid);
            return field && field->previousCharacterBox && field->frame;
        },
        20s));
    const QRect panel = overlay()->geometry();
    EXPECT_NEAR(panel.left(), field->previousCharacterBox->right(), 2);
    EXPECT_NEAR(panel.top(), field->previousCharacterBox->top(), 2);
    EXPECT_TRUE(field->frame->contains(panel.topLeft()));
    const QString folder = QString::fromLocal8Bit(qgetenv("TZ_BINARY_DIR")) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    processEventsFor(200ms);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        folder + QStringLiteral("/autocomplete-%1-field.png").arg(QString::fromLatin1(GetParam().name).toLower()));

    // Tab types the first word into the field; the program never sees the Tab.
    key(QStringLiteral("Tab"));
    ASSERT_TRUE(fieldReads(pid, QStringLiteral("hello world the")));

    // Escape takes the ghost text away, and the program does not get the key.
    type(QStringLiteral(" "));
    ASSERT_TRUE(showsGhost(false));
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(processEventsUntil([&] { return !overlay()->isVisible() && !manager->suggestion(); }, 10s));
    processEventsFor(300ms);
    EXPECT_FALSE(ghostShown());
    EXPECT_TRUE(windowExists(launch.title)) << "the program got the Escape";
    EXPECT_TRUE(fieldReads(pid, QStringLiteral("hello world the ")));

    // With no suggestion on screen, Escape is the program's again.
    key(QStringLiteral("Escape"));
    EXPECT_TRUE(processEventsUntil([&] { return !windowExists(launch.title); }, 10s)) << "the program never got the Escape";
    EXPECT_FALSE(ghostShown());
}

TEST_P(AutocompleteEndToEnd, APasswordFieldGetsNothing) {
    const qint64 pid = start(true);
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
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_EQ(runTask(manager->engine().loadedModelPath()), std::nullopt);
}

void PrintTo(const Client& client, std::ostream* out) { *out << client.name; }

INSTANTIATE_TEST_SUITE_P(Clients, AutocompleteEndToEnd, ::testing::ValuesIn(kClients),
                         [](const ::testing::TestParamInfo<Client>& info) { return std::string(info.param.name); });

}  // namespace
