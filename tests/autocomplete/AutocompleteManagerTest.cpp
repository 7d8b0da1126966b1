#include "ManagerFixture.h"
#include "support/FakePlatform.h"

#include "autocomplete/AutocompleteEngine.h"

#include <gtest/gtest.h>

#include <QProcess>

using namespace tz;
using namespace tz::test;
using namespace std::chrono_literals;

namespace {

constexpr quint32 kTab = 0xff09;
constexpr quint32 kEscape = 0xff1b;

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AutocompleteModelStore::setModelsFolderForTesting(dir.path());
        UserDefaults::setSharedForTesting(std::make_unique<UserDefaults>(dir.file(QStringLiteral("settings.json"))));
        UserDefaults::shared().setBool(QStringLiteral("autocompleteEnabled"), true);
        UserDefaults::shared().setBool(QStringLiteral("autocompleteUsesScreenText"), false);
        installTinyModel(TinyModels::path("\xE2\x96\x81the"));  // "▁the": every step writes " the"
    }
    void TearDown() override {
        manager.reset();
        UserDefaults::setSharedForTesting(nullptr);
        AutocompleteModelStore::setModelsFolderForTesting({});
    }
    void make() { manager = std::make_unique<AutocompleteManager>(fakes.services()); }
    void focus(const QString& text) { fakes.fields->focused = FakeTextFields::field(text); }
    void type(const QString& text) { fakes.keys->press(FakeKeyWatcher::key(text.at(0).unicode(), text)); }
    // A password prompt of the focused program takes the focus, as its toolkit tells.
    void passwordPromptTakesTheFocus() {
        auto prompt = FakeTextFields::field(QString());
        prompt.isPasswordRole = true;
        prompt.length = 6;
        fakes.fields->focused = prompt;
        fakes.fields->change(platform::TextFieldChange::Focus, 4242);
    }
    bool waitForNote(const QString& prefix) {
        return processEventsUntil([&] { return manager->lastNote().contains(QStringLiteral(" ") + prefix); });
    }

    TempDir dir;
    ManagerServices fakes;
    std::unique_ptr<AutocompleteManager> manager;
};

TEST_F(ManagerTest, SettingsReadWithDefaultsAndClamps) {
    UserDefaults::shared().setInt(QStringLiteral("autocompleteWordsShown"), 0);
    UserDefaults::shared().setInt(QStringLiteral("autocompleteWordsPerTab"), 9);
    UserDefaults::shared().setString(QStringLiteral("autocompleteUsesProfile"), QStringLiteral("yes"));  // wrong type
    make();
    EXPECT_EQ(manager->modelID(), QStringLiteral("qwen3.5-2b-base"));
    EXPECT_EQ(manager->wordsShown(), 1);
    EXPECT_EQ(manager->wordsPerTab(), 8);
    EXPECT_TRUE(manager->usesProfile());
    EXPECT_TRUE(manager->acceptAllKeyEnabled());
    manager->setWordsShown(12);  // a later write is stored as it is
    EXPECT_EQ(UserDefaults::shared().typedInt(QStringLiteral("autocompleteWordsShown")), 12);
    manager->disableApp(QStringLiteral("Gedit"), QStringLiteral("Text Editor"));
    manager->disableApp(QStringLiteral("Gedit"), QStringLiteral("gedit"));
    manager->enableApp(QStringLiteral("nothing"));
    EXPECT_EQ(UserDefaults::shared().stringDictionary(QStringLiteral("autocompleteDisabledApps")),
              (QMap<QString, QString>{{QStringLiteral("Gedit"), QStringLiteral("gedit")}}));
}

TEST_F(ManagerTest, LooksForAnotherAutocompleteProgramWhileOn) {
    auto clock = std::make_shared<ManualClock>();
    auto processes = std::make_shared<FakeRunningProcesses>();
    const platform::RunningProcess booster{
        5100, processes->me.uid, false, QStringLiteral("python3.11"),
        {QStringLiteral("/usr/bin/python3"), QStringLiteral("/usr/share/ibus-typing-booster/engine/main.py")}};
    processes->others = {booster};
    AutocompleteManager::Services services = fakes.services();
    services.clock = clock;
    services.processes = processes;
    manager = std::make_unique<AutocompleteManager>(services);
    int changes = 0;
    QObject::connect(manager.get(), &AutocompleteManager::competingAutocompleteRunningChanged, [&] { ++changes; });
    const auto competing = [&](bool expected) {
        return processEventsUntil([&] { return manager->competingAutocompleteRunning() == expected; });
    };
    EXPECT_TRUE(competing(true)) << "looked for at start";
    const int scans = processes->reads;

    // The engine quits: seen at the next check.
    processes->others.clear();
    clock->advance(Seconds(AutocompleteManager::kCompetitorCheckSeconds - 1));
    EXPECT_EQ(processes->reads, scans);
    clock->advance(Seconds(1));
    EXPECT_TRUE(competing(false));

    // Off: nothing competes and nothing is read; on again: looked for at once.
    processes->others = {booster};
    clock->advance(Seconds(AutocompleteManager::kCompetitorCheckSeconds));
    ASSERT_TRUE(competing(true));
    manager->setEnabled(false);
    EXPECT_FALSE(manager->competingAutocompleteRunning());
    EXPECT_EQ(clock->pendingTimers(), 0) << "no check is scheduled";
    manager->setEnabled(true);
    EXPECT_TRUE(competing(true));
    EXPECT_EQ(changes, 5) << "told once per change";
    manager->shutdown();
    EXPECT_EQ(clock->pendingTimers(), 0);
}

TEST_F(ManagerTest, StatusFollowsItsInputs) {
    using Kind = AutocompleteManager::Status::Kind;
    fakes.signedIn = false;
    make();
    EXPECT_EQ(manager->status().kind, Kind::SignedOut);
    EXPECT_FALSE(fakes.keys->running);
    fakes.signedIn = true;
    manager->accountChanged();
    EXPECT_EQ(manager->status().kind, Kind::Ready);
    EXPECT_TRUE(fakes.keys->running);
    bool recording = true;
    manager->isRecordingMeeting = [&] { return recording; };
    manager->reevaluate();
    EXPECT_EQ(manager->status().kind, Kind::Paused);
    EXPECT_FALSE(fakes.keys->running);
    // The watchdog sees the end of the pause without being told.
    recording = false;
    EXPECT_TRUE(processEventsUntil([&] { return manager->status().kind == Kind::Ready; }));
    manager->setEnabled(false);
    EXPECT_EQ(manager->status().kind, Kind::Off);
    QFile::remove(AutocompleteModelStore::markerURL(AutocompleteModelCatalog::all().first()));
    manager->setEnabled(true);
    EXPECT_EQ(manager->status().kind, Kind::NeedsModel);
}

// With autocomplete on and nothing typed, nothing is asked over and over: the
// accessibility switch reports its changes and is followed at once.
TEST_F(ManagerTest, AReportedAccessibilitySwitchIsFollowedWithoutAskingAgain) {
    using Kind = AutocompleteManager::Status::Kind;
    for (bool reports : {true, false}) {
        SCOPED_TRACE(reports ? "the switch reports its changes" : "the switch reports nothing");
        auto clock = std::make_shared<ManualClock>();
        auto accessibility = std::make_shared<FakeAccessibilitySwitch>();
        accessibility->enabled = true;
        accessibility->reportsChanges = reports;
        AutocompleteManager::Services services = fakes.services();
        services.clock = clock;
        services.accessibility = accessibility;
        manager = std::make_unique<AutocompleteManager>(services);
        ASSERT_EQ(manager->status().kind, Kind::Ready);
        const int reads = accessibility->reads;
        clock->advance(Seconds(60));
        if (reports) {
            EXPECT_EQ(accessibility->reads, reads);
            EXPECT_EQ(clock->pendingTimers(), 0) << "nothing is polled while ready";
            accessibility->set(false);
            EXPECT_EQ(manager->status().kind, Kind::NeedsAccessibility);
            clock->advance(Seconds(60));
            EXPECT_EQ(clock->pendingTimers(), 0);
            accessibility->set(true);
            EXPECT_EQ(manager->status().kind, Kind::Ready);
        } else {
            // Looked at again: a switch turned off is seen at the next look.
            EXPECT_GE(accessibility->reads, reads + 20);
            accessibility->enabled = false;
            clock->advance(Seconds(AutocompleteManager::kWatchdogSeconds));
            EXPECT_EQ(manager->status().kind, Kind::NeedsAccessibility);
            accessibility->enabled = true;
            clock->advance(Seconds(AutocompleteManager::kWatchdogSeconds));
            EXPECT_EQ(manager->status().kind, Kind::Ready);
        }
        manager.reset();
    }
}

TEST_F(ManagerTest, TypingShowsGhostTextTabInsertsEscapeDismisses) {
    make();
    focus(QStringLiteral("hello world "));
    type(QStringLiteral(" "));
    ASSERT_TRUE(waitForNote(QStringLiteral("shown inline caret=true"))) << manager->lastNote().toStdString();
    ASSERT_TRUE(manager->suggestion());
    const QString ghost = manager->suggestion()->text;
    EXPECT_TRUE(ghost.startsWith(QStringLiteral("the"))) << ghost.toStdString();
    EXPECT_EQ(fakes.overlay->shown, ghost);
    EXPECT_EQ(fakes.overlay->appName, QStringLiteral("Mousepad"));
    EXPECT_EQ(manager->status().kind, AutocompleteManager::Status::Kind::Ready);
    EXPECT_TRUE(manager->keyTap()->configuration().suggestionVisible);
    // The header names the window and the writer.
    EXPECT_TRUE(manager->fieldHeader().contains(QStringLiteral("Window: Mousepad \u2013 Notes")));

    // Tab types the first word; the rest shows again at the new caret without a model request.
    const int shows = int(fakes.overlay->shows.size());
    EXPECT_TRUE(fakes.keys->press(FakeKeyWatcher::key(kTab)));
    ASSERT_TRUE(processEventsUntil([&] { return !fakes.input->typed.isEmpty(); }));
    EXPECT_EQ(fakes.input->typed.join(QString()), QStringLiteral("the"));
    EXPECT_EQ(fakes.keys->kept, QList<quint32>{fakes.keys->keycodeFor(kTab)});
    focus(QStringLiteral("hello world the"));
    const QString rest = ghost.mid(3);
    if (!rest.isEmpty()) {
        ASSERT_TRUE(processEventsUntil([&] { return fakes.overlay->shows.size() > shows; }));
        EXPECT_EQ(fakes.overlay->shows.last(), rest);
    }

    // Escape hides it, and nothing shows while the text stays the same.
    if (manager->suggestion()) {
        EXPECT_TRUE(fakes.keys->press(FakeKeyWatcher::key(kEscape)));
        ASSERT_TRUE(processEventsUntil([&] { return !fakes.overlay->visible; }));
        EXPECT_FALSE(manager->suggestion());
        EXPECT_EQ(fakes.keys->kept.last(), fakes.keys->keycodeFor(kEscape));
    }
    EXPECT_TRUE(fakes.keys->held.isEmpty()) << "a taken press was left holding the keyboard";
}

// A Tab the watcher gave back by itself (the app answered too late) reached the
// application: the words do not follow it.
TEST_F(ManagerTest, ATabTheApplicationGotIsNotFollowedByTheWords) {
    make();
    focus(QStringLiteral("hello world "));
    type(QStringLiteral(" "));
    ASSERT_TRUE(waitForNote(QStringLiteral("shown inline"))) << manager->lastNote().toStdString();
    fakes.keys->desktop.reset();  // the tap cannot see the window: the manager answers
    EXPECT_TRUE(fakes.keys->press(FakeKeyWatcher::key(kTab)));
    fakes.keys->held.clear();  // given back before the manager answers
    ASSERT_TRUE(processEventsUntil([&] { return !manager->suggestion(); }));
    processEventsFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(fakes.input->typed.isEmpty());
    EXPECT_TRUE(fakes.keys->kept.isEmpty());
}

// The words of a Tab go in the moment it is pressed, whatever this thread is
// doing, so a key pressed right after it comes after them. A key this thread
// has not looked at yet leaves the Tab to it.
TEST_F(ManagerTest, ATabIsAnsweredBeforeTheAppsThreadGetsToIt) {
    fakes.fields->announcedFocusChanges = 5;  // before the manager came
    make();
    focus(QStringLiteral("hello world "));
    type(QStringLiteral(" "));
    ASSERT_TRUE(waitForNote(QStringLiteral("shown inline"))) << manager->lastNote().toStdString();
    ASSERT_TRUE(manager->suggestion()->text.startsWith(QStringLiteral("the ")));
    EXPECT_TRUE(fakes.keys->press(FakeKeyWatcher::key(kTab)));
    EXPECT_EQ(fakes.input->typed, QStringList{QStringLiteral("the")});
    EXPECT_TRUE(fakes.keys->held.isEmpty());
    EXPECT_FALSE(fakes.keys->press(FakeKeyWatcher::key('x', QStringLiteral("x")))) << "the keys were not given back";
    focus(QStringLiteral("hello world thex"));
    ASSERT_TRUE(processEventsUntil([&] {
        return manager->suggestion() && manager->suggestion()->anchorText == QStringLiteral("hello world thex") &&
               fakes.overlay->visible;
    })) << manager->lastNote().toStdString();
    EXPECT_EQ(fakes.input->typed, QStringList{QStringLiteral("the")});
    EXPECT_EQ(fakes.keys->kept, QList<quint32>{fakes.keys->keycodeFor(kTab)});

    // A space the ghost expects, then Tab, both before this thread runs: the
    // manager answers the Tab after the space, with the word after it.
    ASSERT_TRUE(manager->suggestion()->text.startsWith(QStringLiteral(" the")));
    type(QStringLiteral(" "));
    EXPECT_TRUE(fakes.keys->press(FakeKeyWatcher::key(kTab)));
    EXPECT_EQ(fakes.input->typed.size(), 1);
    ASSERT_TRUE(processEventsUntil([&] { return fakes.input->typed.size() == 2; }));
    EXPECT_EQ(fakes.input->typed.last(), QStringLiteral("the"));
    EXPECT_TRUE(fakes.keys->held.isEmpty());

    // The field holds `text` after `letter` was typed, and the ghost shows there.
    const auto showsAt = [&](const QString& text, const QString& letter) {
        focus(text);
        type(letter);
        return processEventsUntil([&] {
            return fakes.overlay->visible && manager->suggestion() && manager->suggestion()->anchorText == text;
        });
    };

    // A focus change read, and not yet told to this thread: the Tab waits for it.
    ASSERT_TRUE(showsAt(QStringLiteral("hello world thex the "), QStringLiteral("a")))
        << manager->lastNote().toStdString();
    ++fakes.fields->announcedFocusChanges;
    EXPECT_TRUE(fakes.keys->press(FakeKeyWatcher::key(kTab)));
    EXPECT_EQ(fakes.input->typed.size(), 2);
    EXPECT_EQ(fakes.keys->held.size(), 1);
    ASSERT_TRUE(processEventsUntil([&] { return fakes.keys->held.isEmpty() && fakes.input->typed.size() == 3; }));

    // Our own ghost's window announcing itself after it shows is seen, and
    // leaves no reason to wait.
    ASSERT_TRUE(showsAt(QStringLiteral("hello world thex the the "), QStringLiteral("b")))
        << manager->lastNote().toStdString();
    fakes.fields->change(platform::TextFieldChange::Focus, QCoreApplication::applicationPid());
    ASSERT_TRUE(manager->suggestion());
    EXPECT_TRUE(fakes.keys->press(FakeKeyWatcher::key(kTab)));
    EXPECT_EQ(fakes.input->typed.size(), 4);
}

// A pass that finds the suggestion on screen no longer fits the field (the
// program moved the focus to another field of the same window, or changed the
// text itself) drops it before it asks the model again: a Tab pressed in that
// time is the program's, and the old words go nowhere.
TEST_F(ManagerTest, ATabWhileAPassDropsTheSuggestionTypesNoOldWords) {
    auto otherField = FakeTextFields::field(QStringLiteral("Dear Sam, "));
    otherField.element.path = QStringLiteral("/org/a11y/atspi/accessible/9");
    const std::pair<const char*, platform::TextFieldReading> cases[] = {
        {"another field of the same window", otherField},
        {"the text changed under the ghost", FakeTextFields::field(QStringLiteral("hello world to"))},
    };
    for (const auto& [name, field] : cases) {
        SCOPED_TRACE(name);
        manager.reset();
        fakes = ManagerServices{};
        make();
        focus(QStringLiteral("hello world "));
        type(QStringLiteral(" "));
        ASSERT_TRUE(waitForNote(QStringLiteral("shown inline"))) << manager->lastNote().toStdString();
        ASSERT_TRUE(manager->suggestion()->text.startsWith(QStringLiteral("the")));
        // The Tab goes down the moment the suggestion is dropped with the ghost still up.
        bool pressed = false;
        bool taken = false;
        const auto connection = QObject::connect(manager.get(), &AutocompleteManager::suggestionChanged, [&] {
            if (pressed || manager->suggestion() || !fakes.overlay->visible) return;
            pressed = true;
            taken = fakes.keys->press(FakeKeyWatcher::key(kTab));
        });
        fakes.fields->focused = field;
        type(QStringLiteral("t"));  // expected by the ghost: it stays, and a pass reads the field
        ASSERT_TRUE(processEventsUntil([&] { return pressed; }));
        QObject::disconnect(connection);
        EXPECT_TRUE(processEventsUntil([&] { return fakes.keys->held.isEmpty(); }));
        EXPECT_TRUE(fakes.input->typed.isEmpty()) << "typed: " << fakes.input->typed.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(fakes.keys->kept.isEmpty()) << "the Tab never reached the program";
        if (taken) EXPECT_EQ(fakes.keys->replayed, QList<quint32>{fakes.keys->keycodeFor(kTab)});
    }
}

TEST_F(ManagerTest, TabWithoutASuggestionReachesTheApplication) {
    make();
    manager->keyTap()->setSuggestionVisible(true);  // taken by the tap, yet nothing to accept
    EXPECT_TRUE(fakes.keys->press(FakeKeyWatcher::key(kTab)));
    ASSERT_TRUE(processEventsUntil([&] { return !fakes.keys->replayed.isEmpty(); }));
    EXPECT_EQ(fakes.keys->replayed.first(), fakes.keys->keycodeFor(kTab));
    EXPECT_TRUE(fakes.input->keycodes.isEmpty());
}

// Once the ghost text is gone the keys are the application's again at once: a
// Tab typed right after a key the suggestion did not expect is not taken.
TEST_F(ManagerTest, AKeyTheGhostDidNotExpectGivesTheKeysBack) {
    make();
    focus(QStringLiteral("hello world "));
    type(QStringLiteral(" "));
    ASSERT_TRUE(waitForNote(QStringLiteral("shown inline"))) << manager->lastNote().toStdString();
    ASSERT_FALSE(fakes.keys->taken.isEmpty());
    type(QStringLiteral("x"));
    ASSERT_TRUE(processEventsUntil([&] { return !manager->suggestion(); }));
    EXPECT_TRUE(fakes.keys->taken.isEmpty());
    EXPECT_FALSE(fakes.keys->press(FakeKeyWatcher::key(kTab)));

    // After a Tab that typed a word, too, until the rest shows again.
    focus(QStringLiteral("hello world x "));
    type(QStringLiteral(" "));
    ASSERT_TRUE(processEventsUntil([&] { return manager->suggestion() && fakes.overlay->visible; }))
        << manager->lastNote().toStdString();
    EXPECT_TRUE(fakes.keys->press(FakeKeyWatcher::key(kTab)));
    ASSERT_TRUE(processEventsUntil([&] { return !fakes.input->typed.isEmpty(); }));
    EXPECT_TRUE(fakes.keys->taken.isEmpty());
}

// The suggestion belongs to the field it was made for: when another program's
// window has come to the front, or another element took the focus, Tab and
// Escape are given to it and the words are never typed.
TEST_F(ManagerTest, TabAfterTheFocusLeftTheFieldIsGivenBackNotTyped) {
    struct Case {
        const char* name;
        bool focusEvent;
        quint32 key;
    };
    for (const Case c : {Case{"window only", false, kTab}, Case{"focus event", true, kTab},
                         Case{"Escape, window only", false, kEscape}}) {
        SCOPED_TRACE(c.name);
        fakes = ManagerServices{};
        make();
        focus(QStringLiteral("hello world "));
        type(QStringLiteral(" "));
        ASSERT_TRUE(waitForNote(QStringLiteral("shown inline"))) << manager->lastNote().toStdString();
        // A password dialog of another program comes up by itself.
        fakes.window->window = platform::WindowInfo{8, 5151, QStringLiteral("Zenity"), QStringLiteral("zenity"),
                                                    QStringLiteral("Password"), QRect(100, 100, 300, 200)};
        if (c.focusEvent) {
            fakes.fields->change(platform::TextFieldChange::Focus, 5151);
            ASSERT_TRUE(processEventsUntil([&] { return !manager->suggestion() && !fakes.overlay->visible; }));
            EXPECT_TRUE(fakes.keys->taken.isEmpty());
            EXPECT_FALSE(fakes.keys->press(FakeKeyWatcher::key(c.key)));
        } else {
            EXPECT_TRUE(fakes.keys->press(FakeKeyWatcher::key(c.key)));
            ASSERT_TRUE(processEventsUntil([&] { return !fakes.keys->replayed.isEmpty(); }));
            EXPECT_EQ(fakes.keys->replayed, (QList<quint32>{fakes.keys->keycodeFor(c.key)}));
            EXPECT_TRUE(fakes.keys->kept.isEmpty());
            EXPECT_FALSE(manager->suggestion());
        }
        processEventsFor(std::chrono::milliseconds(100));
        EXPECT_TRUE(fakes.input->typed.isEmpty());
        manager.reset();
    }
}

// The prompt's window line names the application as the desktop does, not its window class.
TEST_F(ManagerTest, TheHeaderNamesTheApplication) {
    struct Case {
        QString desktopName;
        QString accessibleName;
        QString header;
    } cases[] = {
        {QStringLiteral("LibreOffice Writer"), QStringLiteral("soffice"), QStringLiteral("Window: LibreOffice Writer \u2013 Notes")},
        {QString(), QStringLiteral("soffice"), QStringLiteral("Window: soffice \u2013 Notes")},
        {QString(), QString(), QStringLiteral("Window: libreoffice-writer \u2013 Notes")},
    };
    for (const auto& c : cases) {
        manager.reset();
        make();
        fakes.window->window->windowClass = QStringLiteral("libreoffice-writer");
        fakes.window->window->applicationName = c.desktopName;
        auto field = FakeTextFields::field(QStringLiteral("Dear Sam, the "));
        field.appName = c.accessibleName;
        fakes.fields->focused = field;
        type(QStringLiteral(" "));
        EXPECT_TRUE(processEventsUntil([&] { return manager->fieldHeader().contains(QStringLiteral("Window: ")); }));
        EXPECT_TRUE(manager->fieldHeader().contains(c.header)) << manager->fieldHeader().toStdString();
    }
}

TEST_F(ManagerTest, PasswordFieldGetsNothing) {
    make();
    auto field = FakeTextFields::field(QString());
    field.isPasswordRole = true;
    field.role = QStringLiteral("password text");
    field.length = 8;
    fakes.fields->focused = field;
    type(QStringLiteral("s"));
    ASSERT_TRUE(waitForNote(QStringLiteral("skipped: secure input"))) << manager->lastNote().toStdString();
    EXPECT_TRUE(fakes.overlay->shows.isEmpty());
    EXPECT_EQ(runTask(manager->engine().loadedModelPath()), std::nullopt);
}

TEST_F(ManagerTest, SkippedPlacesAreNoted) {
    make();
    struct Case {
        QString text;
        QString note;
    } cases[] = {
        {QString(), QStringLiteral("skipped: empty field")},
        {QStringLiteral("Dear Sam,\n"), QStringLiteral("skipped: start of a line")},
        {QStringLiteral("Hello   "), QStringLiteral("skipped: not completable here")},
    };
    for (const auto& c : cases) {
        focus(c.text);
        type(QStringLiteral("x"));
        EXPECT_TRUE(waitForNote(c.note)) << c.note.toStdString() << " got " << manager->lastNote().toStdString();
    }
    // Text after the caret on its line.
    auto field = FakeTextFields::field(QStringLiteral("one two"));
    field.caret = 3;
    field.previousCharacterBox = QRectF(120, 107, 8, 16);
    fakes.fields->focused = field;
    type(QStringLiteral("x"));
    EXPECT_TRUE(waitForNote(QStringLiteral("skipped: text after cursor")));
    // An excluded application.
    fakes.window->window->windowClass = QStringLiteral("gnome-terminal-server");
    type(QStringLiteral("x"));
    EXPECT_TRUE(waitForNote(QStringLiteral("skipped: app excluded")));
    // Secure input is told before the exclusion: a password prompt in the terminal takes the focus.
    passwordPromptTakesTheFocus();
    type(QStringLiteral("x"));
    EXPECT_TRUE(waitForNote(QStringLiteral("skipped: secure input"))) << manager->lastNote().toStdString();
    EXPECT_EQ(fakes.fields->readOptions.last().maxLength, 0) << "no text is read";
}

// Typing on in an excluded program asks for its focused element once, not at
// every key; a password field that takes the focus there is told at the next key.
TEST_F(ManagerTest, AnExcludedProgramsFieldIsReadOncePerFocus) {
    make();
    fakes.window->window->windowClass = QStringLiteral("gnome-terminal-server");
    focus(QStringLiteral("ls -l"));
    type(QStringLiteral("x"));
    ASSERT_TRUE(waitForNote(QStringLiteral("skipped: app excluded"))) << manager->lastNote().toStdString();
    const int reads = fakes.fields->reads;
    // A person types on at 10 keys a second.
    for (int i = 0; i < 10; ++i) {
        type(QStringLiteral("x"));
        processEventsFor(100ms);
    }
    EXPECT_EQ(fakes.fields->reads, reads);

    passwordPromptTakesTheFocus();
    type(QStringLiteral("x"));
    EXPECT_TRUE(waitForNote(QStringLiteral("skipped: secure input"))) << manager->lastNote().toStdString();
    EXPECT_EQ(fakes.fields->reads, reads + 1);

    // Another window of the program (the same process) is looked at afresh.
    fakes.fields->focused = FakeTextFields::field(QStringLiteral("ls -l"));
    fakes.window->window->id = 8;
    type(QStringLiteral("x"));
    EXPECT_TRUE(waitForNote(QStringLiteral("skipped: app excluded"))) << manager->lastNote().toStdString();
}

// Typing on in an excluded program is not looked at key by key, yet the next
// key after the program is let in again, or in another program's window, is.
TEST_F(ManagerTest, AnExcludedProgramIsLookedAtAgainOnceLetInOrLeft) {
    make();
    focus(QStringLiteral("hello world "));
    const QString mousepad = fakes.window->window->windowClass;
    manager->disableApp(mousepad, QStringLiteral("Mousepad"));
    type(QStringLiteral(" "));
    ASSERT_TRUE(waitForNote(QStringLiteral("skipped: app excluded"))) << manager->lastNote().toStdString();
    for (int i = 0; i < 3; ++i) {
        type(QStringLiteral(" "));
        processEventsFor(100ms);
    }
    EXPECT_TRUE(fakes.overlay->shows.isEmpty());

    manager->enableApp(mousepad);
    type(QStringLiteral(" "));
    ASSERT_TRUE(waitForNote(QStringLiteral("shown inline"))) << manager->lastNote().toStdString();

    manager->disableApp(mousepad, QStringLiteral("Mousepad"));
    type(QStringLiteral(" "));
    ASSERT_TRUE(waitForNote(QStringLiteral("skipped: app excluded"))) << manager->lastNote().toStdString();
    // Another window in front (of a program whose field reads as the same one here).
    fakes.window->window->id = 9;
    fakes.window->window->windowClass = QStringLiteral("Geany");
    type(QStringLiteral(" "));
    EXPECT_TRUE(waitForNote(QStringLiteral("shown inline"))) << manager->lastNote().toStdString();
}

TEST_F(ManagerTest, NoLoadWhenSwitchedOffWhileTheWriterReleases) {
    make();
    manager->releaseOtherModel = [this] {
        manager->setEnabled(false);  // switched off during the wait
        return finishedTask(true);
    };
    manager->setEnabled(true);
    EXPECT_FALSE(runTask(manager->ensureModelLoaded()));
    EXPECT_EQ(runTask(manager->engine().loadedModelPath()), std::nullopt);
    EXPECT_EQ(manager->status().kind, AutocompleteManager::Status::Kind::Off);
}

TEST_F(ManagerTest, TheWriterKeepsItsModelAndReleaseFreesOurs) {
    make();
    manager->releaseOtherModel = []() -> QCoro::Task<bool> { co_return false; };
    EXPECT_FALSE(runTask(manager->ensureModelLoaded()));
    EXPECT_EQ(runTask(manager->engine().loadedModelPath()), std::nullopt);
    EXPECT_EQ(manager->status().kind, AutocompleteManager::Status::Kind::Ready);

    manager->releaseOtherModel = []() -> QCoro::Task<bool> { co_return true; };
    EXPECT_TRUE(runTask(manager->ensureModelLoaded()));
    EXPECT_NE(runTask(manager->engine().loadedModelPath()), std::nullopt);
    const int generation = manager->generation();
    runTask(manager->releaseModel());
    EXPECT_EQ(runTask(manager->engine().loadedModelPath()), std::nullopt);
    EXPECT_GT(manager->generation(), generation);
}

// Picking another model in the settings unloads the loaded one and waits for
// the new one's download; picking the first again makes it ready to load.
TEST_F(ManagerTest, PickingAnotherModelUnloadsTheLoadedOne) {
    using Kind = AutocompleteManager::Status::Kind;
    make();
    manager->releaseOtherModel = []() -> QCoro::Task<bool> { co_return true; };
    ASSERT_TRUE(runTask(manager->ensureModelLoaded()));
    ASSERT_NE(runTask(manager->engine().loadedModelPath()), std::nullopt);
    const QString installed = manager->modelID();
    const QString other = AutocompleteModelCatalog::all().at(1).id;
    for (int round = 0; round < 3; ++round) {
        manager->setModelID(other);
        EXPECT_EQ(UserDefaults::shared().string(QStringLiteral("autocompleteModelID")), other);
        ASSERT_TRUE(processEventsUntil([&] { return manager->status().kind == Kind::NeedsModel; }))
            << int(manager->status().kind);
        EXPECT_EQ(runTask(manager->engine().loadedModelPath()), std::nullopt);
        manager->setModelID(installed);
        ASSERT_TRUE(processEventsUntil([&] { return manager->status().kind == Kind::Ready; }));
        ASSERT_TRUE(runTask(manager->ensureModelLoaded()));
    }
}

// A damaged vocabulary (two tokens with the same text, which the library
// asserts on) fails the first load with the load error, and the process runs on.
TEST_F(ManagerTest, ADamagedVocabularyFailsTheLoadAndTheProcessRunsOn) {
    const AutocompleteModel entry = AutocompleteModelCatalog::all().first();
    QFile file(AutocompleteModelStore::fileURL(entry));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const QByteArray pair = QByteArray("\x01\0\0\0\0\0\0\0!\x01\0\0\0\0\0\0\0\"", 18);
    const qsizetype at = bytes.indexOf(pair);
    ASSERT_GE(at, 0);
    bytes[at + 8] = '"';
    file.seek(0);
    file.write(bytes);
    file.close();

    const QString child = QStringLiteral(TZ_LOAD_CHILD);
    const QStringList args{dir.path(), dir.file(QStringLiteral("settings.json"))};
    UserDefaults::shared().flush();
    QProcess first;
    first.start(child, args);
    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(first.readAllStandardOutput()).trimmed(),
              QStringLiteral("failed(%1) loaded=false")
                  .arg(AutocompleteEngineError::description(AutocompleteEngineError::Kind::LoadFailed)));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral(".autocomplete-load"))));
}

// A load that an earlier run began and never finished (the library took the
// process down) is not tried again at the next launch: the model shows as
// failed and can be downloaded again.
TEST_F(ManagerTest, ALoadThatNeverFinishedIsNotTriedAgain) {
    const AutocompleteModel entry = AutocompleteModelCatalog::all().first();
    {
        QFile mark(dir.file(QStringLiteral(".autocomplete-load")));
        ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
        mark.write(AutocompleteModelStore::fileURL(entry).toUtf8());
    }
    const QString child = QStringLiteral(TZ_LOAD_CHILD);
    const QStringList args{dir.path(), dir.file(QStringLiteral("settings.json"))};
    UserDefaults::shared().flush();
    QProcess second;
    second.start(child, args);
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QString out = QString::fromUtf8(second.readAllStandardOutput()).trimmed();
    EXPECT_EQ(out, QStringLiteral("failed(%1) loaded=false").arg(AutocompleteManager::crashedLoadMessage()));
    // Not installed any more: the model section offers the download again.
    EXPECT_FALSE(AutocompleteModelStore::isInstalled(entry));

    // Downloaded and verified again: the record goes and the model loads.
    installTinyModel(TinyModels::path("\xE2\x96\x81the"));
    make();
    EXPECT_EQ(manager->status().kind, AutocompleteManager::Status::Kind::Ready);
    EXPECT_TRUE(runTask(manager->ensureModelLoaded()));
}

}  // namespace
