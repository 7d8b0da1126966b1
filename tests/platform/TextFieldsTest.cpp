// Other applications' text fields on the test desktop: a GTK 3 field (zenity),
// a Qt field (the tests' small Qt program) and Chromium's textarea, read and
// written through the accessibility bus, keys watched with XInput2 and typed
// with xdotool and XTest, and the clipboard shared with another process.
#include "autocomplete/AutocompleteFieldReader.h"
#include "coach/capture/WindowManagerSession.h"
#include "platform/linux/A11yStatusSwitch.h"
#include "platform/linux/AtspiTextFields.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/OwnKeyGrabs.h"
#include "platform/linux/X11ActiveWindow.h"
#include "platform/linux/X11KeyboardProbe.h"
#include "platform/linux/XcbGlobalHotkeys.h"
#include "platform/linux/XInputKeyWatcher.h"
#include "platform/linux/XTestSyntheticInput.h"

#include "support/DesktopPrograms.h"
#include "support/FakePlatform.h"
#include "support/HumanTyping.h"
#include "support/RunTask.h"
#include "support/Services.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>
#include <iostream>
#include <mutex>

#include <signal.h>
#include <unistd.h>

// Last: Xlib's macros clash with Qt's and GoogleTest's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace std::chrono_literals;
using namespace tz;
using namespace tz::platform;
using namespace tz::test;

namespace {

// --- a helper program: this executable started again ---

// TZ_TEXT_FIELD_HELPER=clipboard: owns the clipboard with the MIME entries of
// TZ_CLIPBOARD ("type=data" joined by "\n"), until it is ended.
[[maybe_unused]] const int helper = [] {
    const QByteArray mode = qgetenv("TZ_TEXT_FIELD_HELPER");
    if (mode.isEmpty()) return 0;
    static int argc = 1;
    static char name[] = "tz-text-field-helper";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    if (mode == "clipboard") {
        auto* data = new QMimeData;
        for (const QByteArray& entry : qgetenv("TZ_CLIPBOARD").split('\n')) {
            const int eq = entry.indexOf('=');
            if (eq > 0) data->setData(QString::fromUtf8(entry.left(eq)), entry.mid(eq + 1));
        }
        QGuiApplication::clipboard()->setMimeData(data);
        QTimer::singleShot(0, [] {
            fputs("ready\n", stdout);
            fflush(stdout);
        });
        app.exec();
    }
    _exit(0);
}();

bool xdotool(const QStringList& args, QByteArray* out = nullptr) {
    return runProgram(QStringLiteral("xdotool"), args, 10000, out);
}

// What autocomplete makes of a reading.
std::optional<AutocompleteFieldSnapshot> snapshotOf(const TextFieldReading& reading) {
    FakePlatform fake;
    AutocompleteFieldReader reader(fake.textFields, fake.accessibility);
    return reader.snapshot({reading.pid, QStringLiteral("app"), QStringLiteral("app")}, reading, false);
}

std::optional<TextFieldReading> readFocused(AtspiTextFields& fields, qint64 pid) {
    return runTask(fields.readFocused(pid, TextFieldReadOptions{}));
}

class TextFieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TZ_REQUIRE_SERVICE(hasDisplay(), "the X display");
        TZ_REQUIRE_SERVICE(hasSessionBus(), "a D-Bus session");
        for (const char* tool : {"xdotool", "openbox", "xprop"})
            TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        if (!wm) wm = new WindowManagerSession;
        ASSERT_TRUE(wm->ensure());
    }
    void TearDown() override {
        for (auto& p : programs) stopProcess(*p);
    }

    // Starts a program with a window of this title, activates it and waits
    // until its focused element offers text.
    qint64 startField(const QString& program, const QStringList& args, const QString& title,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        auto& p = programs.emplace_back(std::make_unique<QProcess>());
        window = startInFront(*p, program, args, title, env);
        if (window.isEmpty()) return 0;
        const qint64 pid = p->processId();
        const bool ready = processEventsUntil(
            [&] {
                const auto r = readFocused(fields, pid);
                return r && r->hasText;
            },
            30s);
        return ready ? pid : 0;
    }

    qint64 startQtField(const char* focus, bool windowText = false) {
        const QString title = QStringLiteral("tz-qt-fields");
        return startField(qtFieldsProgram(), qtFieldsArguments(title, QString::fromLatin1(focus), windowText), title,
                          qtFieldsEnvironment(true));
    }

    // Waits until the focused field of `pid` holds `text`; returns the reading,
    // nothing when the field never held it (what it held last is printed).
    std::optional<TextFieldReading> waitForText(qint64 pid, const QString& text) {
        std::optional<TextFieldReading> r;
        const bool held = processEventsUntil(
            [&] {
                r = readFocused(fields, pid);
                return r && r->text == text;
            },
            20s);
        if (held) return r;
        std::cerr << "the field held " << (r ? r->text.toStdString() : std::string("nothing readable")) << '\n';
        return std::nullopt;
    }

    // A Qt line edit into which `text` was typed, as read back.
    std::optional<TextFieldReading> qtLineHolding(const QString& text) {
        const qint64 pid = startQtField("line");
        if (pid == 0) return std::nullopt;
        type(text);
        return waitForText(pid, text);
    }

    void type(const QString& text) {
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}));
    }

    // The window manager serves every test of the suite and stops after its last:
    // left running, it would manage the windows of the test programs after this one.
    static void TearDownTestSuite() {
        delete wm;
        wm = nullptr;
    }
    static inline WindowManagerSession* wm = nullptr;
    AtspiTextFields fields;
    std::vector<std::unique_ptr<QProcess>> programs;
    QByteArray window;
};

// Reads, selects and inserts in one field; offsets are UTF-16 units.
void readSelectAndInsert(AtspiTextFields& fields, qint64 pid, const QString& toolkit,
                         const std::function<std::optional<TextFieldReading>(const QString&)>& waitForText) {
    // A complete reading: on a busy machine one call may run out of time.
    std::optional<TextFieldReading> r;
    ASSERT_TRUE(processEventsUntil([&] {
        r = waitForText(QStringLiteral("Hello wor"));
        return r && r->isEditable && r->frame && r->windowFrame && r->previousCharacterBox;
    }, 30s));
    EXPECT_EQ(r->toolkit.left(toolkit.size()).toLower(), toolkit.toLower());
    EXPECT_EQ(r->pid, pid);
    EXPECT_TRUE(r->isEditable);
    EXPECT_FALSE(r->isSecure());
    EXPECT_TRUE(r->canInsertText);
    EXPECT_EQ(r->caret, 9);
    EXPECT_FALSE(r->selection);
    ASSERT_TRUE(r->frame);
    ASSERT_TRUE(r->previousCharacterBox);
    EXPECT_TRUE(r->frame->adjusted(-1, -1, 1, 1).contains(r->previousCharacterBox->center()));
    ASSERT_TRUE(r->windowFrame);
    EXPECT_TRUE(r->windowFrame->contains(*r->frame));

    // The autocomplete snapshot of this reading: the caret right after "wor".
    const auto s = snapshotOf(*r);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->textBeforeCaret, QStringLiteral("Hello wor"));
    ASSERT_TRUE(s->caret);
    EXPECT_TRUE(s->caretIsCharacterBox);
    EXPECT_NEAR(s->caret->x(), r->previousCharacterBox->right(), 1.0);
    EXPECT_GE(s->caret->height(), 6);
    EXPECT_TRUE(s->caretAtLineEnd);

    // Insertion at the caret, with characters beyond the BMP.
    ASSERT_TRUE(runTask(fields.insertText(r->element, 9, QStringLiteral("ld é😀!"))));
    r = waitForText(QStringLiteral("Hello world é😀!"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->length, 16);

    // Selections in UTF-16 units both ways: "world", then the emoji, then
    // the caret right after the emoji.
    const TextElement element = r->element;
    const auto selects = [&](TextRange range) {
        return processEventsUntil([&] {
            runTask(fields.select(element, range));
            r = runTask(fields.read(element, {}));
            if (!r) return false;
            return range.length() == 0 ? (r->caret == range.end && !r->selection) : r->selection == range;
        });
    };
    EXPECT_TRUE(selects({6, 11}));
    EXPECT_TRUE(selects({13, 15}));
    ASSERT_TRUE(selects({15, 15}));
    const auto after = snapshotOf(*r);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->textBeforeCaret, QStringLiteral("Hello world é😀"));
    EXPECT_FALSE(after->caretAtLineEnd);
}

TEST_F(TextFieldsTest, GtkFieldIsReadSelectedAndWritten) {
    TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty(), "zenity");
    const qint64 pid = startField(QStringLiteral("zenity"),
                                  {QStringLiteral("--entry"), QStringLiteral("--title=tz-gtk-field"),
                                   QStringLiteral("--text=Say")},
                                  QStringLiteral("tz-gtk-field"));
    ASSERT_NE(pid, 0);
    type(QStringLiteral("Hello wor"));
    readSelectAndInsert(fields, pid, QStringLiteral("gtk"), [&](const QString& t) { return waitForText(pid, t); });

    // The active window names the application as the exclusions know it.
    X11ActiveWindow active;
    const auto w = active.current();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->pid, pid);
    EXPECT_EQ(w->windowClass, QStringLiteral("Zenity"));
    EXPECT_EQ(w->title, QStringLiteral("tz-gtk-field"));
    // It is among the desktop's windows that "Add app" offers.
    // ...where it stands on the screen (not where it stands in the window manager's frame).
    bool listed = false;
    for (const WindowInfo& window : active.topLevelWindows()) {
        if (window.id != w->id) continue;
        listed = true;
        EXPECT_EQ(window.frame, w->frame);
    }
    EXPECT_TRUE(listed);
}

// GTK 4 (4.8): its containers carry no SHOWING and it reports every rectangle
// relative to the window; the field is found by a fresh walk, and its caret
// lands right after the typed text on the screen.
TEST_F(TextFieldsTest, Gtk4FieldIsFoundAndPlacedOnTheScreen) {
    const QString python = gtk4FieldsProgram();
    TZ_REQUIRE_SERVICE(!python.isEmpty(), "Python's GTK 4 bindings");
    const QString title = QStringLiteral("tz-gtk4-field");
    const qint64 pid = startField(python, gtk4FieldsArguments(title, QStringLiteral("edit"), true), title);
    ASSERT_NE(pid, 0) << "no focused text element found";
    // Typed as a person types: each key held, about ten keys a second.
    QStringList keys;
    for (const QString& key : {QStringLiteral("h"), QStringLiteral("e"), QStringLiteral("l"), QStringLiteral("l"),
                               QStringLiteral("o"), QStringLiteral("space"), QStringLiteral("w"), QStringLiteral("o"),
                               QStringLiteral("r")}) {
        keys << QStringLiteral("keydown") << key << QStringLiteral("sleep") << QStringLiteral("0.06")
             << QStringLiteral("keyup") << key << QStringLiteral("sleep") << QStringLiteral("0.04");
    }
    ASSERT_TRUE(xdotool(keys));
    std::optional<TextFieldReading> r;
    ASSERT_TRUE(processEventsUntil([&] {
        r = waitForText(pid, QStringLiteral("hello wor"));
        return r && r->frame && r->windowFrame && r->previousCharacterBox;
    }, 30s));
    EXPECT_TRUE(r->windowRelative);
    X11ActiveWindow active;
    const auto w = active.current();
    ASSERT_TRUE(w);
    ASSERT_EQ(w->pid, pid);
    FakePlatform fake;
    AutocompleteFieldReader reader(fake.textFields, fake.accessibility);
    const auto s = reader.snapshot({pid, QStringLiteral("python3"), QString(), QPointF(w->frame.topLeft())}, *r, false);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->caret && s->fieldFrame && s->windowFrame);
    const QRectF window(w->frame);
    EXPECT_TRUE(window.adjusted(-1, -1, 1, 1).contains(*s->fieldFrame)) << "field on the screen";
    EXPECT_TRUE(s->fieldFrame->adjusted(-1, -1, 1, 1).contains(s->caret->topLeft()));
    // Right of "hello wor" on the field's first line, not at the window's corner.
    EXPECT_GT(s->caret->left(), s->fieldFrame->left() + 20);
    EXPECT_LT(s->caret->top(), s->fieldFrame->top() + 40);
    // Without the window's position the reading is not placed at all.
    const auto unplaced = reader.snapshot({pid, QStringLiteral("python3"), QString(), std::nullopt}, *r, false);
    ASSERT_TRUE(unplaced);
    EXPECT_FALSE(unplaced->caret);
    EXPECT_FALSE(unplaced->fieldFrame);
}

TEST_F(TextFieldsTest, WindowTextIsReadAroundTheFieldButNeverAroundAPassword) {
    const qint64 pid = startQtField("line", true);
    ASSERT_NE(pid, 0);
    const auto field = readFocused(fields, pid);
    ASSERT_TRUE(field);
    QList<WindowTextLine> lines;
    const auto has = [&](const QString& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const WindowTextLine& l) { return l.text.contains(text); });
    };
    // One walk may run out of time on a busy machine: the label and the text area come together.
    ASSERT_TRUE(processEventsUntil([&] {
        lines = runTask(fields.readWindowLines(pid, field->element, 4800));
        return has(QStringLiteral("Quarterly report: the numbers are attached below.")) &&
               has(QStringLiteral("Notes from the review meeting on Tuesday."));
    }, 30s));
    EXPECT_FALSE(has(QStringLiteral("typed into the focused field"))) << "the field itself is left out";
    EXPECT_FALSE(has(QStringLiteral("hunter2"))) << "a password field gives no text";
    for (const WindowTextLine& line : lines) {
        EXPECT_GT(line.frame.width(), 0) << line.text.toStdString();
        ASSERT_TRUE(field->windowFrame);
        EXPECT_TRUE(line.frame.intersects(*field->windowFrame)) << line.text.toStdString();
    }
    // An element's text is cut at the limit.
    lines = runTask(fields.readWindowLines(pid, field->element, 9));
    for (const WindowTextLine& line : lines) EXPECT_LE(line.text.size(), 9);

    // Around a password field nothing is read.
    stopProcess(*programs.back());
    const qint64 secret = startQtField("password", true);
    ASSERT_NE(secret, 0);
    const auto password = readFocused(fields, secret);
    ASSERT_TRUE(password && password->isPasswordRole);
    EXPECT_TRUE(runTask(fields.readWindowLines(secret, password->element, 4800)).isEmpty());
}

TEST_F(TextFieldsTest, QtFieldIsReadSelectedAndWritten) {
    const qint64 pid = startQtField("line");
    ASSERT_NE(pid, 0);
    // Typing is announced to subscribers on their own thread, with the typist's pid.
    QList<QPair<TextFieldChange, qint64>> changes;
    const int id = fields.subscribe([&](TextFieldChange c, qint64 p, quint64) { changes << qMakePair(c, p); });
    type(QStringLiteral("Hello wor"));
    readSelectAndInsert(fields, pid, QStringLiteral("qt"), [&](const QString& t) { return waitForText(pid, t); });
    EXPECT_TRUE(processEventsUntil([&] { return changes.contains(qMakePair(TextFieldChange::Text, pid)); }));
    EXPECT_TRUE(changes.contains(qMakePair(TextFieldChange::Caret, pid)));
    fields.unsubscribe(id);
}

// The accessibility library opens a direct connection to each application
// that offers one (GTK's bridge does) and attaches it to the process's default
// main context, which this (the GUI) thread runs while it waits: the reads on
// the text-field thread must neither lose their replies to it nor crash.
TEST_F(TextFieldsTest, ReadsOfAnApplicationStayWholeWhileTheGuiThreadRunsItsEvents) {
    TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty(), "zenity");
    const qint64 pid = startField(QStringLiteral("zenity"),
                                  {QStringLiteral("--entry"), QStringLiteral("--title=tz-gtk-reads")},
                                  QStringLiteral("tz-gtk-reads"));
    ASSERT_NE(pid, 0);
    type(QStringLiteral("abc"));
    ASSERT_TRUE(waitForText(pid, QStringLiteral("abc")));
    for (int i = 0; i < 100; ++i) {
        const auto r = readFocused(fields, pid);
        ASSERT_TRUE(r && r->text == QStringLiteral("abc") && r->previousCharacterBox) << "read " << i;
    }
}

TEST_F(TextFieldsTest, AHungApplicationNeitherBlocksTheCallerNorTheNextRead) {
    const auto before = qtLineHolding(QStringLiteral("abc"));
    ASSERT_TRUE(before);
    const qint64 pid = before->pid;

    ::kill(pid_t(pid), SIGSTOP);
    // The caller's event loop keeps running while the read waits on the
    // stopped application, and the read gives up with nothing.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    const auto hung = runTask(fields.read(before->element, {}), 20s);
    ticker.stop();
    ::kill(pid_t(pid), SIGCONT);
    EXPECT_FALSE(hung);
    EXPECT_GT(ticks, 5);

    // Once it answers again, so does the reader.
    EXPECT_TRUE(processEventsUntil([&] {
        const auto r = runTask(fields.read(before->element, {}));
        return r && r->text == QStringLiteral("abc");
    }));
}

TEST_F(TextFieldsTest, PasswordFieldsReadAsSecureWithoutTheirText) {
    struct Case {
        const char* name;
        std::function<qint64()> start;
    };
    TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty(), "zenity");
    const Case cases[] = {
        {"qt", [&] { return startQtField("password"); }},
        {"gtk", [&] {
             return startField(QStringLiteral("zenity"),
                               {QStringLiteral("--password"), QStringLiteral("--title=tz-gtk-secret")},
                               QStringLiteral("tz-gtk-secret"));
         }},
    };
    for (const auto& c : cases) {
        const qint64 pid = c.start();
        ASSERT_NE(pid, 0) << c.name;
        type(QStringLiteral("hunter2"));
        std::optional<TextFieldReading> r;
        ASSERT_TRUE(processEventsUntil([&] {
            r = readFocused(fields, pid);
            return r && r->length == 7;
        })) << c.name;
        EXPECT_TRUE(r->isPasswordRole) << c.name;
        EXPECT_TRUE(r->isSecure()) << c.name;
        EXPECT_FALSE(r->textRead) << c.name;
        EXPECT_TRUE(r->text.isEmpty()) << c.name;

        EXPECT_FALSE(snapshotOf(*r)) << c.name;
        for (auto& p : programs) stopProcess(*p);
        programs.clear();
    }
}

TEST_F(TextFieldsTest, AnyFieldReadsAsSecureWhileAnotherProgramHoldsTheKeyboard) {
    const auto before = qtLineHolding(QStringLiteral("abc"));
    ASSERT_TRUE(before);
    const TextElement element = before->element;
    // Another client takes the keyboard (a Qt window then also drops its
    // focus, so the field is read by its identity).
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XSync(d, False);
    std::optional<TextFieldReading> r;
    EXPECT_TRUE(processEventsUntil([&] {
        r = runTask(fields.read(element, {}));
        return r && r->keyboardGrabbed;
    }));
    EXPECT_TRUE(r && r->isSecure() && r->text.isEmpty());
    XUngrabKeyboard(d, CurrentTime);
    XCloseDisplay(d);
    EXPECT_TRUE(processEventsUntil([&] {
        r = runTask(fields.read(element, {}));
        return r && !r->keyboardGrabbed && r->text == QStringLiteral("abc");
    }));
}

// The secure-input test never takes the keyboard: the focused program sees no
// focus change from it and gets every key typed while its field is read.
TEST_F(TextFieldsTest, ReadingWhileAPersonTypesTakesNoKeyAndNoFocus) {
    TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty(), "zenity");
    const QString title = QStringLiteral("tz-gtk-typing");
    const qint64 pid = startField(QStringLiteral("zenity"),
                                  {QStringLiteral("--entry"), QStringLiteral("--text=Say"), QStringLiteral("--title=") + title},
                                  title);
    ASSERT_NE(pid, 0);
    // The focus changes of the window that has the keyboard, as its toolkit sees them.
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    ASSERT_GT(focus, Window(PointerRoot));
    XSelectInput(d, focus, FocusChangeMask);
    XSync(d, False);

    const QString text = QStringLiteral("the quick brown fox jumps over the lazy dog, then types on and on");
    HumanTypist typist;
    typist.start(text, 20);
    int reads = 0;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            const auto r = readFocused(fields, pid);
            ++reads;
            EXPECT_FALSE(r && r->keyboardGrabbed);
            return typist.done();
        },
        60s));
    ASSERT_TRUE(typist.finish());
    const auto r = waitForText(pid, text);
    EXPECT_TRUE(r && r->text == text) << (r ? r->text.toStdString() : std::string("not read"));
    int grabChanges = 0;
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if ((e.type == FocusIn || e.type == FocusOut) && (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab))
            ++grabChanges;
    }
    EXPECT_EQ(grabChanges, 0) << "over " << reads << " reads";
    XCloseDisplay(d);
}

// Another program's grab counts; an active grab of one of our own keys (a
// hotkey held down) does not, and the test itself takes nothing.
TEST(KeyboardProbe, TellsAnotherProgramsGrabFromOurOwnHeldKey) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "the X display");
    X11KeyboardProbe probe;
    EXPECT_FALSE(probe.heldByAnotherProgram());
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const Window root = DefaultRootWindow(other);
    ASSERT_EQ(XGrabKeyboard(other, root, False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
    XSync(other, False);
    EXPECT_TRUE(probe.heldByAnotherProgram());
    XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);
    EXPECT_FALSE(probe.heldByAnotherProgram());

    // A passive grab of a key of ours, made active by its press.
    Display* own = XOpenDisplay(nullptr);
    ASSERT_NE(own, nullptr);
    const KeyCode f9 = XKeysymToKeycode(own, XK_F9);
    XGrabKey(own, f9, 0, root, False, GrabModeAsync, GrabModeAsync);
    XSync(own, False);
    const int owner = 0;
    OwnKeyGrabs::shared().set(&owner, {f9});
    XTestFakeKeyEvent(other, f9, True, CurrentTime);
    XSync(other, False);
    EXPECT_FALSE(probe.heldByAnotherProgram());
    OwnKeyGrabs::shared().set(&owner, {});
    EXPECT_TRUE(probe.heldByAnotherProgram()) << "the key's grab was not active";
    XTestFakeKeyEvent(other, f9, False, CurrentTime);
    XSync(other, False);
    EXPECT_FALSE(probe.heldByAnotherProgram());
    XCloseDisplay(own);
    XCloseDisplay(other);
}

// Our own global hotkey held as a person holds it is not a password prompt:
// the focused field reads as an ordinary field meanwhile.
TEST_F(TextFieldsTest, AFieldIsNotSecureWhileOurOwnHotkeyIsHeld) {
    const auto before = qtLineHolding(QStringLiteral("abc"));
    ASSERT_TRUE(before);
    XcbGlobalHotkeys hotkeys;
    ASSERT_EQ(hotkeys.registerHotkey(1, {XK_w, KeyCombination::Alt | KeyCombination::Shift}),
              GlobalHotkeys::Result::Registered);
    int pressed = 0;
    hotkeys.onHotkey = [&](quint32) { ++pressed; };
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const KeyCode keys[] = {XKeysymToKeycode(d, XK_Alt_L), XKeysymToKeycode(d, XK_Shift_L), XKeysymToKeycode(d, XK_w)};
    for (KeyCode k : keys) XTestFakeKeyEvent(d, k, True, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(processEventsUntil([&] { return pressed == 1; }));
    // Read for as long as a person holds the keys.
    int reads = 0;
    int secure = 0;
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 600) {
        const auto r = runTask(fields.read(before->element, {}));
        ++reads;
        if (!r || r->isSecure() || r->text != QStringLiteral("abc")) ++secure;
    }
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    EXPECT_EQ(secure, 0) << "of " << reads << " reads";
}

// Typed text comes out as the characters it holds whatever Caps Lock and the
// keyboard's active layout group say, and both stay as the user set them.
TEST_F(TextFieldsTest, TypedTextIgnoresCapsLockAndTheActiveLayoutGroup) {
    TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty(), "setxkbmap");
    const qint64 pid = startQtField("edit");
    ASSERT_NE(pid, 0);
    XTestSyntheticInput input{std::make_shared<OwnInputMarks>()};
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const auto keyboard = [d] {
        XkbStateRec state{};
        XkbGetState(d, XkbUseCoreKbd, &state);
        return state;
    };
    struct Restore {
        Display* d;
        ~Restore() {
            XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
            XkbLockGroup(d, XkbUseCoreKbd, 0);
            XSync(d, False);
            runProgram(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us")});
            XCloseDisplay(d);
        }
    } restore{d};

    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
    XSync(d, False);
    ASSERT_TRUE(input.typeText(QStringLiteral("the Zu")));
    auto r = waitForText(pid, QStringLiteral("the Zu"));
    EXPECT_TRUE(r && r->text == QStringLiteral("the Zu")) << (r ? r->text.toStdString() : std::string("not read"));
    EXPECT_TRUE(keyboard().locked_mods & LockMask) << "Caps Lock was left off";
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
    XSync(d, False);

    ASSERT_TRUE(runProgram(QStringLiteral("setxkbmap"), {QStringLiteral("-layout"), QStringLiteral("us,de")}));
    XkbLockGroup(d, XkbUseCoreKbd, 1);
    XSync(d, False);
    ASSERT_TRUE(processEventsUntil([&] { return keyboard().group == 1; }));
    ASSERT_TRUE(input.typeText(QStringLiteral(" zu yes")));
    r = waitForText(pid, QStringLiteral("the Zu zu yes"));
    EXPECT_TRUE(r && r->text == QStringLiteral("the Zu zu yes")) << (r ? r->text.toStdString() : std::string("not read"));
    EXPECT_EQ(keyboard().group, 1);
}

TEST_F(TextFieldsTest, ChromiumTextareaIsReadWhenTheBrowserStartsWithItsAccessibility) {
    const QString chromium = chromiumProgram();
    TZ_REQUIRE_SERVICE(!chromium.isEmpty(), "chromium");
    // The session's switch, then the browser's own flag at its start: without
    // the flag (with the screen-reader switch on as well) its page shows no
    // focused field at all.
    A11yStatusSwitch session;
    ASSERT_TRUE(session.enable());
    ASSERT_TRUE(processEventsUntil([&] { return session.isEnabled(); }));
    TempDir profile;
    const qint64 pid = startField(
        chromium,
        chromiumArguments(profile.path(), QStringLiteral("data:text/html,<title>tz-chromium</title><textarea autofocus></textarea>")),
        QStringLiteral("tz-chromium"));
    ASSERT_NE(pid, 0);
    // The page reads before its textarea has taken the focus: a person types once the caret shows there.
    ASSERT_TRUE(processEventsUntil([&] {
        const auto focused = readFocused(fields, pid);
        return focused && focused->isEditable;
    }, 60s));
    type(QStringLiteral("Hello wor"));
    std::optional<TextFieldReading> r;
    ASSERT_TRUE(processEventsUntil([&] {
        r = waitForText(pid, QStringLiteral("Hello wor"));
        return r && r->isEditable && r->previousCharacterBox && r->frame;
    }, 60s));
    EXPECT_EQ(r->caret, 9);
    EXPECT_TRUE(r->isEditable);
    const auto s = snapshotOf(*r);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->textBeforeCaret, QStringLiteral("Hello wor"));
    ASSERT_TRUE(s->caret);
    EXPECT_TRUE(r->frame->adjusted(-1, -1, 1, 1).contains(s->caret->topLeft()));

    // The browser offers no editable-text insertion: our own typing does it.
    XTestSyntheticInput input(std::make_shared<OwnInputMarks>());
    ASSERT_TRUE(input.typeText(QStringLiteral("ld é")));
    EXPECT_TRUE(waitForText(pid, QStringLiteral("Hello world é")));
}

TEST_F(TextFieldsTest, ControlVPastesTheClipboardIntoTheField) {
    const auto before = qtLineHolding(QStringLiteral("abc "));
    ASSERT_TRUE(before);
    QtClipboard clipboard;
    const auto saved = clipboard.snapshot();
    const auto token = clipboard.setText(QStringLiteral("pasted ü😀"));
    XTestSyntheticInput input(std::make_shared<OwnInputMarks>());
    ASSERT_TRUE(input.paste());
    // The field asks this process for the text: waiting runs its event loop.
    EXPECT_TRUE(waitForText(before->pid, QStringLiteral("abc pasted ü😀")));
    EXPECT_TRUE(clipboard.restore(saved, token));
}

// --- keys ---

class KeyLog {
public:
    void add(const WatchedKey& k) {
        std::lock_guard lock(mutex_);
        keys_ << k;
    }
    QList<WatchedKey> keys() const {
        std::lock_guard lock(mutex_);
        return keys_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        keys_.clear();
    }
    bool has(const std::function<bool(const WatchedKey&)>& match) const {
        for (const auto& k : keys())
            if (match(k)) return true;
        return false;
    }
    // The number of the last taken press of `keycode` once reported, 0 when none came.
    quint32 takenPress(quint32 keycode) const {
        quint32 press = 0;
        processEventsUntil([&] {
            for (const auto& k : keys())
                if (k.keycode == keycode && k.taken) press = k.press;
            return press != 0;
        });
        return press;
    }

private:
    mutable std::mutex mutex_;
    QList<WatchedKey> keys_;
};

// The key watcher and our own typing, as autocomplete holds them, with a log
// of the keys the watcher reports.
struct WatchedKeyboard {
    std::shared_ptr<OwnInputMarks> marks = std::make_shared<OwnInputMarks>();
    XInputKeyWatcher watcher{marks};
    XTestSyntheticInput input{marks};
    KeyLog log;
    quint32 tab = 0;
    bool start() {
        if (!watcher.start([this](const WatchedKey& k) { log.add(k); })) return false;
        tab = watcher.keycodeFor(0xff09);
        return tab != 0;
    }
};

TEST_F(TextFieldsTest, KeyWatcherSeesKeysTakesTabOnlyWhileAskedAndSkipsOurOwnTyping) {
    const qint64 pid = startQtField("edit");
    ASSERT_NE(pid, 0);
    WatchedKeyboard keyboard;
    ASSERT_TRUE(keyboard.start());
    auto& [marks, watcher, input, log, tab] = keyboard;

    type(QStringLiteral("ab"));
    ASSERT_TRUE(waitForText(pid, QStringLiteral("ab")));
    ASSERT_TRUE(processEventsUntil([&] { return log.has([](auto& k) { return k.text == QStringLiteral("b"); }); }));
    EXPECT_TRUE(log.has([](auto& k) { return k.text == QStringLiteral("a") && !k.taken; }));

    // Taken: the field does not get the Tab, the watcher reports it as taken.
    watcher.setTakenKeys({tab});
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
    const quint32 press = log.takenPress(tab);
    ASSERT_NE(press, 0u);
    EXPECT_TRUE(watcher.keep(press));
    EXPECT_FALSE(watcher.keep(press)) << "a press is kept once";
    type(QStringLiteral("c"));
    ASSERT_TRUE(waitForText(pid, QStringLiteral("abc")));

    // Given back: Tab reaches the field again.
    watcher.setTakenKeys({});
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
    ASSERT_TRUE(waitForText(pid, QStringLiteral("abc\t")));
    EXPECT_TRUE(log.has([&](auto& k) { return k.keycode == tab && !k.taken; }));

    // Our own typing (a character missing from the keymap included) is not reported.
    ASSERT_TRUE(input.typeText(QStringLiteral("zé€")));
    ASSERT_TRUE(waitForText(pid, QStringLiteral("abc\tzé€")));
    // Nor taken when it holds a taken key's character (a suggestion with a
    // backquote while the accept-all key is taken), and the keyboard goes on.
    const quint32 grave = watcher.keycodeFor(0x60);
    watcher.setTakenKeys({grave});
    ASSERT_TRUE(input.typeText(QStringLiteral("`")));
    type(QStringLiteral("y"));
    ASSERT_TRUE(waitForText(pid, QStringLiteral("abc\tzé€`y")));
    watcher.setTakenKeys({});
    EXPECT_FALSE(log.has([&](auto& k) { return k.keycode == grave; }));
    type(QStringLiteral("q"));
    ASSERT_TRUE(processEventsUntil([&] { return log.has([](auto& k) { return k.text == QStringLiteral("q"); }); }));
    EXPECT_FALSE(log.has([](auto& k) { return k.text == QStringLiteral("z") || k.text == QStringLiteral("€"); }));
    EXPECT_FALSE(marks->active());

    // A key typed while Shift is held reads as its capital, the next one after Shift came up as its small letter.
    ASSERT_TRUE(HumanTypist::type(QStringLiteral("Dx")));
    ASSERT_TRUE(processEventsUntil([&] { return log.has([](auto& k) { return k.text == QStringLiteral("x"); }); }));
    EXPECT_TRUE(log.has([](auto& k) { return k.text == QStringLiteral("D"); }));
    EXPECT_FALSE(log.has([](auto& k) { return k.text == QStringLiteral("d") || k.text == QStringLiteral("X"); }));

    watcher.stop();
    EXPECT_FALSE(watcher.isRunning());
}

// A taken key held down keeps the keyboard still until it is kept or given
// back. Kept, typing that follows at once (accepting a suggestion with Tab)
// reaches the field. Given back, the field gets the press itself, before the
// keys typed after it. One never answered reaches the field by itself, and the
// keyboard goes on.
TEST_F(TextFieldsTest, ATakenKeyHeldDownIsKeptOrGivenBackInItsPlace) {
    const qint64 pid = startQtField("edit");
    ASSERT_NE(pid, 0);
    WatchedKeyboard keyboard;
    ASSERT_TRUE(keyboard.start());
    auto& [marks, watcher, input, log, tab] = keyboard;
    type(QStringLiteral("ab"));
    ASSERT_TRUE(waitForText(pid, QStringLiteral("ab")));

    watcher.setTakenKeys({tab});
    ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("Tab")}));
    const quint32 kept = log.takenPress(tab);
    ASSERT_TRUE(watcher.keep(kept));
    EXPECT_FALSE(watcher.keep(kept)) << "a press is kept once";
    ASSERT_TRUE(input.typeText(QStringLiteral("cd")));
    EXPECT_TRUE(waitForText(pid, QStringLiteral("abcd")));
    ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("Tab")}));
    watcher.setTakenKeys({});
    type(QStringLiteral("e"));
    ASSERT_TRUE(waitForText(pid, QStringLiteral("abcde"))) << "the Tab's release typed nothing";

    watcher.setTakenKeys({tab});
    log.clear();
    ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("Tab")}));
    const quint32 givenBack = log.takenPress(tab);
    ASSERT_NE(givenBack, 0u);
    // Typed while the taken key is down: it waits behind it.
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("y")}));
    watcher.setTakenKeys({});
    // Our own hold, though the key is no longer taken, is no other program's grab.
    const auto held = readFocused(fields, pid);
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->keyboardGrabbed) << "our held key read as secure input";
    ASSERT_TRUE(watcher.replay(givenBack));
    EXPECT_FALSE(watcher.replay(givenBack)) << "a press is given back once";
    ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("Tab")}));
    ASSERT_TRUE(waitForText(pid, QStringLiteral("abcde\ty")));

    watcher.setTakenKeys({tab});
    log.clear();
    ASSERT_TRUE(HumanTypist::press(XK_Tab, 120));
    const quint32 unanswered = log.takenPress(tab);
    ASSERT_NE(unanswered, 0u);
    type(QStringLiteral("z"));
    EXPECT_TRUE(waitForText(pid, QStringLiteral("abcde\ty\tz")));
    EXPECT_FALSE(watcher.keep(unanswered)) << "the field has it already";
    EXPECT_TRUE(watcher.replay(unanswered));
    watcher.stop();
}

// A key taken from the field (Tab accepting a suggestion) makes the program see
// the keyboard go and come back with the grab; that is not the focus moving to
// another element, and it must not be announced as one. Tab given back moves the
// focus to the next field, which is.
TEST_F(TextFieldsTest, AKeyTakenFromTheFieldIsNoFocusMoveButTheNextFieldIs) {
    TZ_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("zenity")).isEmpty(), "zenity");
    const qint64 pid = startField(QStringLiteral("zenity"),
                                  {QStringLiteral("--forms"), QStringLiteral("--title=tz-gtk-focus"),
                                   QStringLiteral("--add-entry=First"), QStringLiteral("--add-entry=Second")},
                                  QStringLiteral("tz-gtk-focus"));
    ASSERT_NE(pid, 0);
    WatchedKeyboard keyboard;
    ASSERT_TRUE(keyboard.start());
    auto& [marks, watcher, input, log, tab] = keyboard;
    type(QStringLiteral("ab"));
    ASSERT_TRUE(waitForText(pid, QStringLiteral("ab")));

    std::mutex changesLock;
    QList<QPair<TextFieldChange, qint64>> changes;
    const auto seen = [&](TextFieldChange change) {
        std::lock_guard lock(changesLock);
        return changes.contains(qMakePair(change, pid));
    };
    quint64 lastFocusCount = 0;  // the count told with the last focus change
    const int id = fields.subscribe([&](TextFieldChange c, qint64 p, quint64 count) {
        std::lock_guard lock(changesLock);
        changes << qMakePair(c, p);
        if (c == TextFieldChange::Focus) lastFocusCount = count;
    });
    const quint64 countBefore = fields.focusChanges();
    for (int i = 0; i < 3; ++i) {
        watcher.setTakenKeys({tab});
        ASSERT_TRUE(HumanTypist::press(XK_Tab, 120));
        ASSERT_TRUE(watcher.keep(log.takenPress(tab)));
        watcher.setTakenKeys({});
        log.clear();
        // What the program announces comes in its order: once the typed letter
        // is announced, so is anything the taken Tab made it say.
        {
            std::lock_guard lock(changesLock);
            changes.clear();
        }
        type(QStringLiteral("c"));
        ASSERT_TRUE(processEventsUntil([&] { return seen(TextFieldChange::Text); })) << "press " << i;
        EXPECT_FALSE(seen(TextFieldChange::Focus)) << "press " << i;
    }
    ASSERT_TRUE(waitForText(pid, QStringLiteral("abccc")));
    EXPECT_EQ(fields.focusChanges(), countBefore) << "a taken key counted as a focus change";

    ASSERT_TRUE(HumanTypist::press(XK_Tab, 120));
    EXPECT_TRUE(processEventsUntil([&] { return seen(TextFieldChange::Focus); })) << "the next field took the focus";
    {
        // Counted before it was told, and told with its count.
        std::lock_guard lock(changesLock);
        EXPECT_GT(lastFocusCount, countBefore);
        EXPECT_EQ(lastFocusCount, fields.focusChanges());
    }
    fields.unsubscribe(id);
    watcher.stop();
}

// A read that finds the focus already moved while the program's focus event
// still waits on the bus (it came in during the read's own calls) leaves that
// event to be announced and counted: the program moved its focus, whoever
// noticed first. Reads are queued three at a time, so the worker goes from one
// to the next while the event waits: one read at a time met the event first
// only now and then.
TEST_F(TextFieldsTest, AFocusMoveThatAReadSawFirstIsStillAnnounced) {
    TempDir dir;
    const QString flag = dir.file(QStringLiteral("focus-password"));
    const QString title = QStringLiteral("tz-qt-fields");
    const qint64 pid = startField(qtFieldsProgram(),
                                  qtFieldsArguments(title, QStringLiteral("line"), false)
                                      << QStringLiteral("--password-when=") + flag,
                                  title, qtFieldsEnvironment(true));
    ASSERT_NE(pid, 0);
    std::mutex toldLock;
    int told = 0;  // focus changes of the program told to the listener
    const int id = fields.subscribe([&](TextFieldChange c, qint64 p, quint64) {
        std::lock_guard lock(toldLock);
        if (c == TextFieldChange::Focus && p == pid) ++told;
    });
    const auto toldSoFar = [&] {
        std::lock_guard lock(toldLock);
        return told;
    };
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const bool toPassword = round % 2 == 0;
        const quint64 countBefore = fields.focusChanges();
        const int toldBefore = toldSoFar();
        if (toPassword) {
            QFile f(flag);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        } else {
            ASSERT_TRUE(QFile::remove(flag));
        }
        QElapsedTimer clock;
        clock.start();
        bool moved = false;
        do {
            std::vector<QCoro::Task<std::optional<TextFieldReading>>> reads;
            for (int i = 0; i < 3; ++i) reads.push_back(fields.readFocused(pid, TextFieldReadOptions{}));
            for (auto& read : reads) {
                const auto r = runTask(std::move(read));
                moved = moved || (r && r->isPasswordRole == toPassword);
            }
        } while (!moved && clock.elapsed() < 20000);
        ASSERT_TRUE(moved) << "the program never moved its focus";
        EXPECT_TRUE(processEventsUntil([&] { return fields.focusChanges() > countBefore && toldSoFar() > toldBefore; }))
            << "the move was neither counted nor told";
    }
    fields.unsubscribe(id);
}

// --- clipboard ---

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override { TZ_REQUIRE_SERVICE(hasDisplay(), "the X display"); }
    void TearDown() override {
        for (auto& p : owners) stopProcess(*p);
    }

    // Another program copies these entries and keeps them.
    void otherProgramCopies(const QByteArray& entries) {
        auto& p = owners.emplace_back(std::make_unique<QProcess>());
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ_TEXT_FIELD_HELPER"), QStringLiteral("clipboard"));
        env.insert(QStringLiteral("TZ_CLIPBOARD"), QString::fromUtf8(entries));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        p->setProcessEnvironment(env);
        p->start(QCoreApplication::applicationFilePath(), {});
        ASSERT_TRUE(p->waitForStarted());
        ASSERT_TRUE(processEventsUntil([&] { return p->readAllStandardOutput().contains("ready") ; }, 20s));
        ASSERT_TRUE(processEventsUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); }));
    }

    QByteArray current(const QString& type) {
        const QMimeData* d = QGuiApplication::clipboard()->mimeData();
        return d ? d->data(type) : QByteArray();
    }

    QtClipboard clipboard;
    std::vector<std::unique_ptr<QProcess>> owners;
};

TEST_F(ClipboardTest, EveryTypeComesBackAfterOurEntry) {
    otherProgramCopies("text/plain=plain words\ntext/html=<b>bold words</b>\napplication/x-tz-test=\x01\x02");
    const auto before = clipboard.snapshot();
    ASSERT_FALSE(before.isSecret);
    const auto token = clipboard.setText(QStringLiteral("the draft"));
    EXPECT_TRUE(clipboard.holds(token));
    EXPECT_EQ(current(QStringLiteral("text/plain")), "the draft");

    ASSERT_TRUE(clipboard.restore(before, token));
    EXPECT_EQ(current(QStringLiteral("text/plain")), "plain words");
    EXPECT_EQ(current(QStringLiteral("text/html")), "<b>bold words</b>");
    EXPECT_EQ(current(QStringLiteral("application/x-tz-test")), QByteArray("\x01\x02"));
    EXPECT_FALSE(clipboard.holds(token));
}

TEST_F(ClipboardTest, AnEntryCopiedMeanwhileStays) {
    otherProgramCopies("text/plain=first");
    const auto before = clipboard.snapshot();
    const auto token = clipboard.setText(QStringLiteral("the draft"));
    otherProgramCopies("text/plain=copied meanwhile");
    EXPECT_FALSE(clipboard.holds(token));
    EXPECT_FALSE(clipboard.restore(before, token));
    EXPECT_EQ(current(QStringLiteral("text/plain")), "copied meanwhile");
}

TEST_F(ClipboardTest, APasswordManagersEntryIsNeitherKeptNorPutBack) {
    otherProgramCopies("text/plain=s3cret-pass\nx-kde-passwordManagerHint=secret");
    const auto before = clipboard.snapshot();
    EXPECT_TRUE(before.isSecret);
    EXPECT_TRUE(before.items.isEmpty());
    const auto token = clipboard.setText(QStringLiteral("the draft"));
    EXPECT_FALSE(clipboard.restore(before, token));
    // Nor does the draft stay there.
    EXPECT_EQ(current(QStringLiteral("text/plain")), "");
}

}  // namespace
