// Autocomplete in other programs' text fields on the test desktop: a GTK 3
// text view (zenity), a GTK 4 text view (the tests' small GTK 4 program), a Qt
// text edit (the tests' small Qt program) and Chromium's textarea, with the
// real text-field layer, key watcher and typing, the ghost-text window and a
// tiny generated model whose continuation is known (" the the …"). The same
// checks run in each program; keys are typed as a person types them (each
// held 30–150 ms, several a second) and the field is read back.
#include "autocomplete/AutocompleteManager.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "autocomplete/views/AutocompleteOverlay.h"
#include "coach/capture/WindowManagerSession.h"
#include "core/UserDefaults.h"
#include "platform/Platform.h"

#include "EngineFixture.h"
#include "support/DesktopPrograms.h"
#include "support/HumanTyping.h"
#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status

#include <algorithm>
#include <array>
#include <thread>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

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
    // The program reports character boxes on screen, so the ghost text shows
    // inline at the caret. GTK 4.8 reports them relative to its window: the
    // ghost shows as a card there until they are placed on screen.
    bool inlineAtTheCaret = true;
};

Launch zenity(const TempDir&, bool password) {
    const QString title = QStringLiteral("tz-ac-gtk");
    // A multi-line text view, in which Tab types a tab. Escape closes the dialog.
    QStringList args = password ? QStringList{QStringLiteral("--password")}
                                : QStringList{QStringLiteral("--text-info"), QStringLiteral("--editable"),
                                              QStringLiteral("--filename=/dev/null"), QStringLiteral("--width=500"),
                                              QStringLiteral("--height=300")};
    return {QStandardPaths::findExecutable(QStringLiteral("zenity")), args << QStringLiteral("--title=") + title, title};
}

Launch gtk4Fields(const TempDir&, bool password) {
    const QString title = QStringLiteral("tz-ac-gtk4");
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("x11"));
    env.remove(QStringLiteral("NO_AT_BRIDGE"));
    return {gtk4FieldsProgram(), gtk4FieldsArguments(title, password ? QStringLiteral("password") : QStringLiteral("edit")),
            title, env};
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
                              "document.title = 'escaped'; });"
                              // Tab types a tab in the textarea, as in the other programs' fields.
                              "document.querySelector('textarea').addEventListener('keydown', e => { "
                              "if (e.key === 'Tab') { e.preventDefault(); document.execCommand('insertText', false, '\\t'); } });"
                              "</script>")
                   .arg(title, password ? QString() : QStringLiteral("autofocus"),
                        password ? QStringLiteral("autofocus") : QString())
                   .toUtf8());
    file.close();
    return {chromiumProgram(), chromiumArguments(dir.file(QStringLiteral("profile")), QUrl::fromLocalFile(page).toString()),
            title};
}

const Client kClients[] = {
    {"Gtk3", zenity},
    {"Gtk4", gtk4Fields, false},
    {"Qt", qtFields},
    {"Chromium", chromium},
};

// A positive count from the environment variable `name`, else `fallback`.
int countFromEnvironment(const char* name, int fallback) {
    const int n = qEnvironmentVariableIntValue(name);
    return n > 0 ? n : fallback;
}

// Words a person might type, for long runs of typing.
QString someText(int characters, quint32 seed) {
    static const QStringList words{QStringLiteral("meeting"), QStringLiteral("notes"), QStringLiteral("about"),
                                   QStringLiteral("quarterly"), QStringLiteral("report"), QStringLiteral("we"),
                                   QStringLiteral("agreed"), QStringLiteral("to"), QStringLiteral("send"),
                                   QStringLiteral("numbers"), QStringLiteral("by"), QStringLiteral("friday,"),
                                   QStringLiteral("and"), QStringLiteral("Sam"), QStringLiteral("asked"),
                                   QStringLiteral("why."), QStringLiteral("plan"), QStringLiteral("ok")};
    QRandomGenerator random(seed);
    QString text;
    while (text.size() < characters) text += words.at(int(random.bounded(quint32(words.size())))) + QLatin1Char(' ');
    return text;
}

class AutocompleteDesktop : public ::testing::Test {
protected:
    explicit AutocompleteDesktop(Client c) : client(c) {}
    void SetUp() override {
        TZ_REQUIRE_SERVICE(hasDisplay(), "the X display");
        TZ_REQUIRE_SERVICE(hasSessionBus(), "a D-Bus session");
        for (const char* tool : {"xdotool", "openbox"})
            TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        TZ_REQUIRE_SERVICE(!client.launch(dir, false).program.isEmpty(), client.name);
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
        launch = client.launch(dir, password);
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
    // Types as a person does while this thread's events (the manager's) run.
    void type(const QString& text, double keysPerSecond = 12) {
        HumanTypist typist;
        typist.start(text, keysPerSecond, ++seed);
        ASSERT_TRUE(processEventsUntil([&] { return typist.done(); }, 600s));
        ASSERT_TRUE(typist.finish());
    }
    void key(const QString& name) {
        type(name == QLatin1String("Tab")      ? QStringLiteral("\t")
             : name == QLatin1String("Escape") ? QStringLiteral("\x1b")
                                               : name);
    }
    bool ghostShown() { return manager->suggestion() && manager->overlay()->isVisible(); }
    // Starts the client with its text field and the manager, and types `text`
    // into it; the client's pid, 0 when it never came up.
    qint64 startTyping(const QString& text) {
        const qint64 pid = start(false);
        if (pid == 0) return 0;
        makeManager();
        type(text);
        return pid;
    }
    AutocompleteOverlay* overlay() { return static_cast<AutocompleteOverlay*>(manager->overlay()); }
    // Waits for the ghost text, inline when `inlineWanted`. A pass whose read of
    // the field runs out of time on a busy machine ends with nothing, or,
    // without the caret's rectangle, with a card below the field: a key that
    // types nothing (Shift) starts another pass, as the writer's next key would.
    ::testing::AssertionResult showsGhost(bool inlineWanted) {
        for (int attempt = 0; attempt < 6; ++attempt) {
            if (attempt > 0 && !HumanTypist::press(0xffe1))  // Shift
                return ::testing::AssertionFailure() << "no key could be pressed";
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

    // The window manager serves every test of the suite and stops after its last:
    // left running, it would manage the windows of the test programs after this one.
    static void TearDownTestSuite() {
        delete wm;
        wm = nullptr;
    }
    static inline WindowManagerSession* wm = nullptr;
    Client client;
    quint32 seed = 0;
    TempDir dir;
    platform::Platform platform = platform::Platform::createLinux();
    Launch launch;
    std::unique_ptr<QProcess> program;
    std::unique_ptr<AutocompleteManager> manager;
};

class AutocompleteEndToEnd : public AutocompleteDesktop, public ::testing::WithParamInterface<Client> {
protected:
    AutocompleteEndToEnd() : AutocompleteDesktop(GetParam()) {}
};

TEST_P(AutocompleteEndToEnd, GhostTextAtTheCaretTabInsertsEscapeDismisses) {
    const qint64 pid = start(false);
    ASSERT_NE(pid, 0);
    makeManager();
    type(QStringLiteral("hello world "));
    ASSERT_TRUE(showsGhost(client.inlineAtTheCaret));
    const QString ghost = manager->suggestion()->text;
    EXPECT_TRUE(ghost.startsWith(QStringLiteral("the"))) << ghost.toStdString();
    EXPECT_EQ(manager->suggestion()->anchorText, QStringLiteral("hello world "));

    // At the caret: the panel starts at the right edge of the character before
    // it (the space), on its line, as the field reports them.
    if (client.inlineAtTheCaret) {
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
    }
    const QString folder = QString::fromLocal8Bit(qgetenv("TZ_BINARY_DIR")) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    processEventsFor(200ms);
    QGuiApplication::primaryScreen()->grabWindow(0).save(
        folder + QStringLiteral("/autocomplete-%1-field.png").arg(QString::fromLatin1(client.name).toLower()));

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

// A person types on for a while, at up to 20 keys a second, keys overlapping
// as in fast typing, while suggestions come and go: every character reaches
// the field, in order. TZ_AC_TYPED_CHARACTERS sets how many (300 by default).
TEST_P(AutocompleteEndToEnd, APersonTypingLosesNoCharacter) {
    const qint64 pid = start(false);
    ASSERT_NE(pid, 0);
    makeManager();
    const int characters = countFromEnvironment("TZ_AC_TYPED_CHARACTERS", 300);
    const QString text = someText(characters, 7);
    // In runs of about 75 characters, each waiting for the ghost text to show,
    // so that the next run is typed while it is on screen.
    int ghosts = 0;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = std::min(text.size(), at + 75);
        while (end < text.size() && text.at(end - 1) != QLatin1Char(' ')) ++end;
        type(text.mid(at, end - at), 20);
        at = end;
        if (at < text.size() && showsGhost(false)) ++ghosts;
    }
    const auto r = [&] {
        std::optional<platform::TextFieldReading> last;
        processEventsUntil(
            [&] {
                last = reading(pid);
                return last && last->text == text;
            },
            20s);
        return last;
    }();
    ASSERT_TRUE(r);
    int lost = 0;
    for (qsizetype i = 0, j = 0; i < text.size(); ++i) {
        if (j < r->text.size() && r->text.at(j) == text.at(i)) ++j;
        else ++lost;
    }
    EXPECT_EQ(r->text, text) << lost << " of " << text.size() << " characters lost";
    EXPECT_GT(ghosts, 0);
}

// Tab and Escape that come 25–400 ms after a key the ghost text did not expect
// reach the program, in their place among the keys around them; quick Tabs
// after one that accepted a word are not lost either.
TEST_P(AutocompleteEndToEnd, KeysAfterAMismatchReachTheProgramInOrder) {
    const qint64 pid = start(false);
    ASSERT_NE(pid, 0);
    makeManager();
    QString expected = QStringLiteral("hello world ");
    type(expected);
    // A space does not begin "the": the ghost goes. After three spaces nothing
    // is suggested, so the Tab that follows is the program's, before the y.
    for (const double keysPerSecond : {20.0, 4.0}) {
        ASSERT_TRUE(showsGhost(false));
        type(QStringLiteral("  \ty "), keysPerSecond);
        expected += QStringLiteral("  \ty ");
        ASSERT_TRUE(fieldReads(pid, expected)) << keysPerSecond << " keys a second";
    }

    // Three quick Tabs: the first takes a word, none is lost.
    ASSERT_TRUE(showsGhost(false));
    type(QStringLiteral("\t\t\t"), 12);
    std::optional<platform::TextFieldReading> r;
    const auto threeKeys = [&] {
        if (!r || !r->text.startsWith(expected + QStringLiteral("the"))) return false;
        QString rest = r->text.mid(expected.size() + 3);
        int keys = 1;
        while (!rest.isEmpty()) {
            if (rest.startsWith(QLatin1Char('\t'))) rest.remove(0, 1);
            else if (rest.startsWith(QStringLiteral(" the"))) rest.remove(0, 4);
            else return false;
            ++keys;
        }
        return keys == 3;
    };
    EXPECT_TRUE(processEventsUntil(
        [&] {
            r = reading(pid);
            return threeKeys();
        },
        20s))
        << (r ? r->text.toStdString() : std::string("not read"));

    // Escape right after a mismatch closes the program (or renames its page).
    type(QStringLiteral(" ok "));
    ASSERT_TRUE(showsGhost(false));
    type(QStringLiteral("  \x1b"), 8);
    EXPECT_TRUE(processEventsUntil([&] { return !windowExists(launch.title); }, 10s)) << "the program never got the Escape";
}

// A password dialog that takes the focus by itself while a suggestion shows in
// another program gets the Tab pressed next, never the suggestion's words.
class AutocompleteFocusChange : public AutocompleteDesktop {
protected:
    AutocompleteFocusChange() : AutocompleteDesktop({"Qt", qtFields}) {}
};

TEST_F(AutocompleteFocusChange, APasswordDialogThatTookTheFocusGetsTheTabNotTheWords) {
    const QString zenityProgram = QStandardPaths::findExecutable(QStringLiteral("zenity"));
    TZ_REQUIRE_SERVICE(!zenityProgram.isEmpty(), "zenity");
    const qint64 pid = start(false);
    ASSERT_NE(pid, 0);
    makeManager();
    type(QStringLiteral("hello world "));
    ASSERT_TRUE(showsGhost(false));

    // The dialog comes up and the window manager gives it the focus.
    QProcess dialog;
    dialog.start(zenityProgram, {QStringLiteral("--password"), QStringLiteral("--title=tz-ac-password")});
    ASSERT_TRUE(dialog.waitForStarted());
    std::optional<platform::TextFieldReading> password;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const auto w = platform.activeWindow->current();
            password = runTask(platform.textFields->readFocused(dialog.processId(), {}));
            return w && w->pid == dialog.processId() && password && password->isPasswordRole;
        },
        60s));

    key(QStringLiteral("Tab"));
    // The Tab moved the dialog's focus on, out of the password field, which stays empty.
    std::optional<platform::TextFieldReading> focused;
    EXPECT_TRUE(processEventsUntil(
        [&] {
            focused = runTask(platform.textFields->readFocused(dialog.processId(), {}));
            return focused && !(focused->element == password->element);
        },
        20s))
        << "the dialog never got the Tab";
    const auto after = runTask(platform.textFields->read(password->element, {}));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->length, 0) << "the words went into the password field";
    EXPECT_FALSE(ghostShown());
    stopProcess(dialog);
    EXPECT_TRUE(fieldReads(pid, QStringLiteral("hello world ")));
}


// --- keys held as a person holds them, with the app's thread busy or not -------

constexpr uint32_t kTab = 0xff09, kEscape = 0xff1b, kX = 'x', kY = 'y', kSpace = ' ';

// Plays `keys` while this thread first stays busy for `busy` (a pass, a paint)
// and then runs its events until the script is done.
void play(std::vector<ScriptedKey> keys, std::chrono::milliseconds busy = 0ms) {
    HumanTypist typist;
    typist.startScript(std::move(keys));
    if (busy.count() > 0) std::this_thread::sleep_for(busy);
    ASSERT_TRUE(processEventsUntil([&] { return typist.done(); }, 60s));
    ASSERT_TRUE(typist.finish());
    processEventsFor(100ms);
}

// The Qt program, whose password field takes the focus by itself once the
// file "focus-password" exists in the test's folder.
Launch qtFieldsWithALatePassword(const TempDir& dir, bool password) {
    Launch launch = qtFields(dir, password);
    launch.args << QStringLiteral("--password-when=") + dir.file(QStringLiteral("focus-password"));
    return launch;
}

class AutocompleteFocusInWindow : public AutocompleteDesktop {
protected:
    AutocompleteFocusInWindow() : AutocompleteDesktop({"Qt", qtFieldsWithALatePassword}) {}
};

// The program moves its focus to its own password field while a suggestion
// shows and the app's thread is busy (a pass, a paint): the Tab pressed next
// never types the words into the password field.
TEST_F(AutocompleteFocusInWindow, APasswordFieldOfTheSameWindowThatTookTheFocusGetsNoWords) {
    for (const int busyMs : {0, 600}) {
        SCOPED_TRACE(busyMs);
        QFile::remove(dir.file(QStringLiteral("focus-password")));
        if (program) stopProcess(*program);
        manager.reset();
        ASSERT_NE(startTyping(QStringLiteral("hello world ")), 0);
        ASSERT_TRUE(showsGhost(false));
        QFile flag(dir.file(QStringLiteral("focus-password")));
        ASSERT_TRUE(flag.open(QIODevice::WriteOnly));
        flag.close();
        if (busyMs == 0) {
            // Idle: the app sees the focus move before the Tab.
            ASSERT_TRUE(processEventsUntil([&] {
                const auto r = reading(program->processId());
                return r && r->isPasswordRole;
            }));
        }
        // The program polls for the file every 20 ms: its focus has moved by the time the Tab goes down.
        play({{300, kTab, true}, {450, kTab, false}}, std::chrono::milliseconds(busyMs));
        processEventsFor(1s);
        const QString printed = QString::fromUtf8(program->readAllStandardOutput());
        EXPECT_FALSE(printed.contains(QStringLiteral("password: "))) << "the password field got " << printed.toStdString();
    }
}

// A Tab held 100 or 250 ms that goes down 5–400 ms after a key the ghost did
// not expect reaches the program, between that key and the next.
TEST_P(AutocompleteEndToEnd, HeldTabAfterAMismatchReachesTheProgram) {
    QString expected = QStringLiteral("hello world ");
    const qint64 pid = startTyping(expected);
    ASSERT_NE(pid, 0);
    for (const int hold : {100, 250}) {
        for (const int delay : {5, 25, 60, 150, 400}) {
            ASSERT_TRUE(showsGhost(false));
            play({{0, kX, true}, {50, kX, false}, {delay, kTab, true}, {delay + hold, kTab, false},
                  {delay + hold + 40, kY, true}, {delay + hold + 100, kY, false},
                  {delay + hold + 160, kSpace, true}, {delay + hold + 220, kSpace, false}});
            // A ghost shown again after the x by the time the Tab goes down takes it (" the").
            std::optional<platform::TextFieldReading> r;
            const QRegularExpression tail(QStringLiteral("\\Ax(?:\\t| the)y \\z"));
            ASSERT_TRUE(processEventsUntil(
                [&] {
                    r = reading(pid);
                    return r && r->text.startsWith(expected) && tail.match(r->text.mid(expected.size())).hasMatch();
                },
                20s))
                << "Tab " << delay << " ms after x, held " << hold << " ms: "
                << (r ? QString(r->text).replace(QLatin1Char('\t'), QStringLiteral("<TAB>")).toStdString()
                      : std::string("not read"));
            expected = r->text;
        }
    }
}

// Escape held 100–250 ms right after a key the ghost did not expect is the program's.
TEST_P(AutocompleteEndToEnd, HeldEscapeRightAfterAMismatchReachesTheProgram) {
    ASSERT_NE(startTyping(QStringLiteral("hello world ")), 0);
    ASSERT_TRUE(showsGhost(false));
    play({{0, kX, true}, {40, kX, false}, {5, kEscape, true}, {205, kEscape, false}});
    EXPECT_TRUE(processEventsUntil([&] { return !windowExists(launch.title); }, 10s)) << "the program never got the Escape";
}

// A Tab right after a key the app has not looked at yet (its thread is busy)
// waits for the app's answer: a "t", then the Tab 60 ms later.
const std::vector<ScriptedKey> kTabBehindAnUnseenKey = {{0, 't', true}, {40, 't', false}, {60, kTab, true},
                                                        {260, kTab, false}};

// Autocomplete switched off, or the app quitting, while a Tab waits for its
// answer: the program gets the Tab, and no word.
TEST_P(AutocompleteEndToEnd, ATabStillWaitingWhenAutocompleteStopsIsTheProgramsAlone) {
    QString expected = QStringLiteral("hello world ");
    const qint64 pid = startTyping(expected);
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(showsGhost(false));
    HumanTypist typist;
    typist.startScript(kTabBehindAnUnseenKey);
    std::this_thread::sleep_for(160ms);
    manager->setEnabled(false);
    ASSERT_TRUE(processEventsUntil([&] { return typist.done(); }, 60s));
    expected += QStringLiteral("t\t");
    ASSERT_TRUE(fieldReads(pid, expected));

    manager->setEnabled(true);
    type(QStringLiteral("a "));
    expected += QStringLiteral("a ");
    ASSERT_TRUE(showsGhost(false));
    typist.startScript(kTabBehindAnUnseenKey);
    std::this_thread::sleep_for(160ms);
    manager.reset();
    ASSERT_TRUE(typist.finish());
    expected += QStringLiteral("t\t");
    EXPECT_TRUE(fieldReads(pid, expected));
}

// The app busy for 2 s while a Tab waits: the program gets the Tab, no word.
TEST_P(AutocompleteEndToEnd, ATabNotAnsweredInTimeIsTheProgramsAlone) {
    QString expected = QStringLiteral("hello world ");
    const qint64 pid = startTyping(expected);
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(showsGhost(false));
    auto keys = kTabBehindAnUnseenKey;
    keys.insert(keys.end(), {{400, kY, true}, {480, kY, false}});
    play(keys, 2000ms);
    expected += QStringLiteral("t\ty");
    EXPECT_TRUE(fieldReads(pid, expected));
}

// Minutes of typing at 5–20 keys a second with Tabs among the words: every
// key arrives, in order; a Tab is either a tab or an accepted "the".
// TZ_AC_TAB_CHARACTERS sets how many characters (200 by default).
TEST_P(AutocompleteEndToEnd, LongTypingWithTabsLosesNothing) {
    const qint64 pid = start(false);
    ASSERT_NE(pid, 0);
    makeManager();
    const int characters = countFromEnvironment("TZ_AC_TAB_CHARACTERS", 200);
    const QString text = someText(characters, 11);
    // A Tab after every fifth word: after the space, or right after the word.
    QString typed;
    int word = 0;
    for (const QString& w : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        typed += w;
        ++word;
        if (word % 10 == 5) typed += QStringLiteral("\t ");
        else if (word % 10 == 0) typed += QStringLiteral(" \t");
        else typed += QLatin1Char(' ');
    }
    QString pattern = QStringLiteral("\\A");
    for (const QChar c : typed)
        pattern += c == QLatin1Char('\t') ? QStringLiteral("(?:\\t| ?the)") : QRegularExpression::escape(QString(c));
    pattern += QStringLiteral("\\z");
    const QRegularExpression matches(pattern);
    qsizetype at = 0;
    int run = 0;
    while (at < typed.size()) {
        const qsizetype end = std::min(typed.size(), at + 60);
        const double speed = std::array{5.0, 12.0, 20.0}[run++ % 3];
        type(typed.mid(at, end - at), speed);
        at = end;
    }
    std::optional<platform::TextFieldReading> r;
    EXPECT_TRUE(processEventsUntil(
        [&] {
            r = reading(pid);
            return r && matches.match(r->text).hasMatch();
        },
        30s))
        << (r ? QString(r->text).replace(QLatin1Char('\t'), QStringLiteral("<TAB>")).toStdString() : std::string("not read"))
        << "\n typed: " << QString(typed).replace(QLatin1Char('\t'), QStringLiteral("<TAB>")).toStdString();
}

// A Tab that accepts, held 200 ms, with the next key going down while it is
// held: the word comes first, then the key, also while the app's thread is
// busy when the Tab goes down.
TEST_P(AutocompleteEndToEnd, KeyTypedWhileTheAcceptingTabIsHeldComesAfterTheWord) {
    QString expected = QStringLiteral("hello world ");
    const qint64 pid = startTyping(expected);
    ASSERT_NE(pid, 0);
    for (const auto [keyAfterMs, busyMs] : {std::pair{20, 0}, std::pair{60, 0}, std::pair{20, 150}, std::pair{60, 150}}) {
        ASSERT_TRUE(showsGhost(false));
        ASSERT_TRUE(manager->suggestion()->text.startsWith(QStringLiteral("the")));
        play({{0, kTab, true}, {keyAfterMs, kX, true}, {keyAfterMs + 80, kX, false}, {200, kTab, false},
              {260, kSpace, true}, {320, kSpace, false}},
             std::chrono::milliseconds(busyMs));
        expected += QStringLiteral("thex ");
        EXPECT_TRUE(fieldReads(pid, expected)) << "x " << keyAfterMs << " ms after the Tab, busy " << busyMs << " ms";
        const auto r = reading(pid);
        ASSERT_TRUE(r);
        expected = r->text;
    }
}

// Three Tabs, each held 100–250 ms: the first takes a word, the two after it
// are tabs or further words, in order, also while the app's thread is busy
// when the first goes down.
TEST_P(AutocompleteEndToEnd, ThreeHeldTabsKeepTheirOrder) {
    QString expected = QStringLiteral("hello world ");
    const qint64 pid = startTyping(expected);
    ASSERT_NE(pid, 0);
    for (const int busyMs : {0, 300}) {
        SCOPED_TRACE(busyMs);
        ASSERT_TRUE(showsGhost(false));
        play({{0, kTab, true}, {180, kTab, false}, {230, kTab, true}, {330, kTab, false}, {380, kTab, true},
              {630, kTab, false}},
             std::chrono::milliseconds(busyMs));
        std::optional<platform::TextFieldReading> r;
        const auto inOrder = [&] {
            if (!r || !r->text.startsWith(expected + QStringLiteral("the"))) return false;
            return QRegularExpression(QStringLiteral("\\A(?:\\t| the){2}\\z"))
                .match(r->text.mid(expected.size() + 3))
                .hasMatch();
        };
        EXPECT_TRUE(processEventsUntil(
            [&] {
                r = reading(pid);
                return inOrder();
            },
            20s))
            << (r ? r->text.mid(expected.size()).replace(QLatin1Char('\t'), QStringLiteral("<TAB>")).toStdString()
                  : std::string("not read"));
        ASSERT_TRUE(r);
        type(QStringLiteral(" a "));
        expected = r->text + QStringLiteral(" a ");
    }
}

// Keys around an accepting Tab while the app's thread is busy 50–500 ms: a
// Tab held 100–250 ms with x going down 25–100 ms after it: the word goes in,
// then x. Or "th" typed through the ghost before the Tab: the rest of the word
// goes in, or, where the ghost could not follow the two letters, the Tab
// reaches the program; then x.
TEST_P(AutocompleteEndToEnd, KeysAroundAnAcceptingTabWhileBusyKeepTheirOrder) {
    struct Case {
        std::string name;
        std::vector<ScriptedKey> keys;
        int busyMs;
        QString tail = QStringLiteral("\\Athex \\z");
    };
    std::vector<Case> cases;
    for (const int hold : {100, 250}) {
        for (const int keyAfterMs : {25, 100}) {
            for (const int busyMs : {50, 500}) {
                const int end = std::max(hold, keyAfterMs + 60);
                std::vector<ScriptedKey> keys{{0, kTab, true},          {hold, kTab, false},           {keyAfterMs, kX, true},
                                              {keyAfterMs + 60, kX, false}, {end + 60, kSpace, true}, {end + 120, kSpace, false}};
                std::sort(keys.begin(), keys.end(), [](const auto& x, const auto& y) { return x.atMs < y.atMs; });
                cases.push_back({"Tab held " + std::to_string(hold) + " ms, x " + std::to_string(keyAfterMs) + " ms after it",
                                 std::move(keys), busyMs});
            }
        }
    }
    for (const int busyMs : {100, 400}) {
        cases.push_back({"t, h, Tab, x",
                         {{0, 't', true}, {60, 't', false}, {110, 'h', true}, {170, 'h', false}, {230, kTab, true},
                          {380, kTab, false}, {430, kX, true}, {490, kX, false}, {550, kSpace, true}, {610, kSpace, false}},
                         busyMs, QStringLiteral("\\Ath(?:e|\\t)x \\z")});
    }
    QString expected = QStringLiteral("hello world ");
    const qint64 pid = startTyping(expected);
    ASSERT_NE(pid, 0);
    for (const Case& c : cases) {
        ASSERT_TRUE(showsGhost(false));
        ASSERT_TRUE(manager->suggestion()->text.startsWith(QStringLiteral("the")));
        play(c.keys, std::chrono::milliseconds(c.busyMs));
        const QRegularExpression tail(c.tail);
        std::optional<platform::TextFieldReading> r;
        EXPECT_TRUE(processEventsUntil(
            [&] {
                r = reading(pid);
                return r && r->text.startsWith(expected) && tail.match(r->text.mid(expected.size())).hasMatch();
            },
            20s))
            << c.name << ", busy " << c.busyMs << " ms: "
            << (r ? QString(r->text.mid(expected.size())).replace(QLatin1Char('\t'), QStringLiteral("<TAB>")).toStdString()
                  : std::string("not read"));
        ASSERT_TRUE(r && r->text.startsWith(expected));
        expected = r->text;
    }
}

// Escape held while the app's thread is busy takes the ghost away and stays
// ours; a key right behind it and the rest of the typing reach the field.
TEST_P(AutocompleteEndToEnd, EscapeWhileTheAppIsBusyDismissesAndKeepsTheKeysAfterIt) {
    QString expected = QStringLiteral("hello world ");
    const qint64 pid = startTyping(expected);
    ASSERT_NE(pid, 0);
    for (const int busyMs : {50, 400}) {
        ASSERT_TRUE(showsGhost(false));
        play({{0, kEscape, true}, {30, kX, true}, {90, kX, false}, {150, kEscape, false}}, std::chrono::milliseconds(busyMs));
        expected += QStringLiteral("x");
        EXPECT_TRUE(fieldReads(pid, expected)) << "busy " << busyMs << " ms";
        EXPECT_TRUE(windowExists(launch.title)) << "the program got the Escape, busy " << busyMs << " ms";
        type(QStringLiteral(" "));
        expected += QStringLiteral(" ");
    }
}

// With Caps Lock on, a Tab answered while the app's thread is busy types the
// word as it is; the x after it is the program's capital, and Caps Lock stays on.
TEST_P(AutocompleteEndToEnd, AcceptingTabWithCapsLockOnTypesTheWordAsItIs) {
    QString expected = QStringLiteral("hello world ");
    const qint64 pid = startTyping(expected);
    ASSERT_NE(pid, 0);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const auto capsLock = [d] {
        XkbStateRec state{};
        XkbGetState(d, XkbUseCoreKbd, &state);
        return (state.locked_mods & LockMask) != 0;
    };
    struct Restore {
        Display* d;
        ~Restore() {
            XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
            XCloseDisplay(d);
        }
    } restore{d};
    ASSERT_TRUE(showsGhost(false));
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    XSync(d, False);
    ASSERT_TRUE(capsLock());
    play({{0, kTab, true}, {40, kX, true}, {100, kX, false}, {150, kTab, false}}, 300ms);
    EXPECT_TRUE(fieldReads(pid, expected + QStringLiteral("theX")));
    EXPECT_TRUE(capsLock()) << "Caps Lock was left off";
}

void PrintTo(const Client& client, std::ostream* out) { *out << client.name; }

INSTANTIATE_TEST_SUITE_P(Clients, AutocompleteEndToEnd, ::testing::ValuesIn(kClients),
                         [](const ::testing::TestParamInfo<Client>& info) { return std::string(info.param.name); });

}  // namespace
