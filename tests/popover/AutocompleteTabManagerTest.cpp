/*
 * Checks the settings window against a live AutocompleteManager that runs on doubles of the
 * desktop: windows, accessibility, keys, text fields, processes and clock. SetUp puts the default
 * model's files in place, makeAppWithAutocomplete creates the app state with the manager in it,
 * and openSection then builds a window on that state. From there a test either clicks in the tab
 * and reads the manager's status, or changes a double and waits for the tab to follow. The
 * manager's periodic check is brought on by advancing the fake clock.
 */
#include "PopoverTestSupport.h"

#include "app/SettingsSection.h"
#include "autocomplete/AutocompleteManager.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "popover/settings/SettingsPage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

using namespace tz;
using namespace tz::test;
using app::SettingsSection;
using Kind = AutocompleteManager::Status::Kind;

namespace {

// Derives the first field and the names from the class alone, so two calls with the same class
// give equal windows. The window list below uses that to hold a real duplicate.
platform::WindowInfo window(const char* windowClass) {
    return {quint64(qHash(QString::fromLatin1(windowClass))), 4242, QString::fromLatin1(windowClass),
            QString::fromLatin1(windowClass).toLower(), QStringLiteral("Notes"), QRect(80, 60, 600, 400)};
}

// The settings window of an app whose autocomplete runs over the desktop's doubles.
class AutocompleteTabManagerTest : public PopoverFixture {
protected:
    // The folder is redirected before the paths are asked for, as they lie inside it. Empty files
    // are enough, since only their presence counts here, and each is closed at the end of its turn
    // in the loop.
    void SetUp() override {
        PopoverFixture::SetUp();
        AutocompleteModelStore::setModelsFolderForTesting(models.path());
        // The status needs the default model on disk; nothing here loads it.
        const AutocompleteModel entry = AutocompleteModelCatalog::all().first();
        for (const QString& path : {AutocompleteModelStore::fileURL(entry), AutocompleteModelStore::markerURL(entry)}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // One window for each rule of the app menu: Mousepad twice for duplicates, a terminal for
        // the built-in exclusions, this app itself, and Firefox as a plain entry.
        platform.activeWindow->windows = {window("Mousepad"), window("gnome-terminal-server"), window("tavi-zorvik"),
                                          window("Firefox"), window("Mousepad")};
        platform.activeWindow->window = window("Mousepad");
    }
    void TearDown() override {
        shell.reset();
        PopoverFixture::TearDown();
        // Reset only after the base's own teardown, so the folder doesn't change while that is
        // running.
        AutocompleteModelStore::setModelsFolderForTesting({});
    }
    // Must run before openSection, which dereferences state. The manager takes its services from
    // the platform's doubles, apart from the two set here.
    void makeAppWithAutocomplete(bool canRunModel = true) {
        app::AppState::Services services;
        auto autocomplete = AutocompleteManager::Services::of(platform.bundle());
        // A fixed answer keeps the tests independent of the computer they run on. It is captured
        // by value because the function outlives this call.
        autocomplete.canRunLocalModel = [canRunModel] { return canRunModel; };
        // Equals the class of one window in the list, so the menu has something of its own to
        // leave out.
        autocomplete.ownBundleID = QStringLiteral("tavi-zorvik");
        services.autocomplete = std::move(autocomplete);
        makeApp(AuthProvider::ZorvikApp, std::move(services));
        ASSERT_TRUE(state->autocomplete());
    }
    // Can be called again in the same test: the new window is built first, and the assignment then
    // destroys the old one.
    void openSection(SettingsSection section) {
        shell = std::make_unique<popover::PopoverShell>(*state, true, section);
        shell->resize(popover::SettingsPage::kIdealSize);
        shell->show();
        settle();
    }
    template <typename T>
    T* find(const char* name) {
        T* found = shell->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Types a key into the focused (empty) field and waits for the manager's verdict on it.
    bool typedNote(const QString& expected) {
        platform.textFields->focused = FakeTextFields::field(QString());
        platform.keyWatcher->press(FakeKeyWatcher::key('x', QStringLiteral("x")));
        return processEventsUntil([&] { return state->autocomplete()->lastNote().contains(expected); });
    }

    TempDir models;
    std::unique_ptr<popover::PopoverShell> shell;
};

TEST_F(AutocompleteTabManagerTest, TheTabDrivesTheRunningManager) {
    makeAppWithAutocomplete();
    AutocompleteManager& manager = *state->autocomplete();
    ASSERT_EQ(manager.status().kind, Kind::Off);
    openSection(SettingsSection::Autocomplete);

    // Switching on re-evaluates at once: the desktop's accessibility bus is off.
    find<QCheckBox>("autocompleteEnabled")->click();
    EXPECT_TRUE(manager.enabled());
    // Read straight after the click, without running the event loop, so the status has to change
    // within the click.
    EXPECT_EQ(manager.status().kind, Kind::NeedsAccessibility);
    EXPECT_EQ(onDisk().value("autocompleteEnabled"), true);
    auto* turnOn = find<QPushButton>("statusAction");
    ASSERT_TRUE(turnOn && turnOn->isVisibleTo(shell.get()));
    turnOn->click();
    // One click must lead to exactly one request. The double grants it at once, and the status is
    // Ready by the next line.
    EXPECT_EQ(platform.accessibility->enableRequests, 1);
    EXPECT_EQ(manager.status().kind, Kind::Ready);
    EXPECT_EQ(find<QLabel>("statusText")->text(), QStringLiteral("Ready. Start typing in any app."));
    EXPECT_TRUE(platform.keyWatcher->running);

    // Suggestions are tried in Mousepad until it is switched off in the tab.
    ASSERT_TRUE(typedNote(QStringLiteral("Mousepad skipped: empty field"))) << manager.lastNote().toStdString();
    auto* menu = find<QMenu>("addAppMenu");
    emit menu->aboutToShow();
    QStringList offered;
    for (QAction* action : menu->actions()) offered << action->text();
    // Five windows come down to two entries. Firefox stands first although Mousepad heads the
    // window list, so the menu has an order of its own, and index 1 below is Mousepad.
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Firefox"), QStringLiteral("Mousepad")}))
        << "running windows once each, without this app and the built-in exclusions";
    menu->actions().at(1)->trigger();
    // The window class serves as both identifier and name here.
    EXPECT_EQ(manager.disabledApps(), (QMap<QString, QString>{{QStringLiteral("Mousepad"), QStringLiteral("Mousepad")}}));
    EXPECT_TRUE(typedNote(QStringLiteral("Mousepad skipped: app excluded"))) << manager.lastNote().toStdString();

    // Switching off in the tab stops the manager.
    find<QCheckBox>("autocompleteEnabled")->click();
    EXPECT_EQ(manager.status().kind, Kind::Off);
    // Off also means that no more keys are watched.
    EXPECT_FALSE(platform.keyWatcher->running);
}

TEST_F(AutocompleteTabManagerTest, TheWarningLineShowsWhileAnotherAutocompleteProgramRuns) {
    makeAppWithAutocomplete();
    openSection(SettingsSection::Autocomplete);
    find<QCheckBox>("autocompleteEnabled")->click();
    auto* warning = find<QWidget>("competing");
    ASSERT_TRUE(warning);
    EXPECT_FALSE(warning->isVisibleTo(shell.get()));

    // The process name is just the interpreter's; the program can be told only from the script
    // path in its arguments. It runs under the same uid as this process.
    const platform::RunningProcess booster{
        5100, platform.processes->me.uid, false, QStringLiteral("python3.11"),
        {QStringLiteral("/usr/bin/python3"), QStringLiteral("/usr/share/ibus-typing-booster/engine/main.py"),
         QStringLiteral("--ibus")}};
    platform.processes->others = {booster};
    // Moves the clock by exactly one check interval, so the next look at the processes falls due.
    // The warning is then awaited, not read at once.
    platform.clock->advance(Seconds(AutocompleteManager::kCompetitorCheckSeconds));
    EXPECT_TRUE(processEventsUntil([&] { return warning->isVisibleTo(shell.get()); }));
    const auto labels = warning->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == QStringLiteral(
                                "Another autocomplete app is running too. Both show suggestions and react to Tab; "
                                "quit one of them.");
    }));
    settle(100);
    shell->grab().save(screenshotPath(QStringLiteral("autocomplete-competing.png")));

    // With the program gone, the next check has to take the warning back without a click.
    platform.processes->others.clear();
    platform.clock->advance(Seconds(AutocompleteManager::kCompetitorCheckSeconds));
    EXPECT_TRUE(processEventsUntil([&] { return !warning->isVisibleTo(shell.get()); }));
}

TEST_F(AutocompleteTabManagerTest, AComputerThatCannotRunTheModelShowsNoStatusLine) {
    makeAppWithAutocomplete(false);
    // Accessibility is already on, so its absence can't be the status that is reported in place of
    // Unsupported.
    platform.accessibility->enabled = true;
    openSection(SettingsSection::Autocomplete);
    find<QCheckBox>("autocompleteEnabled")->click();
    ASSERT_EQ(state->autocomplete()->status().kind, Kind::Unsupported);
    auto* status = find<QWidget>("autocompleteStatus");
    ASSERT_TRUE(status);
    // The status row exists but stays hidden; if it does show, its text is printed with the
    // failure.
    EXPECT_FALSE(status->isVisibleTo(shell.get())) << find<QLabel>("statusText")->text().toStdString();
    EXPECT_TRUE(find<QWidget>("modelSection")->isVisibleTo(shell.get())) << "the sections below still show";
}

TEST_F(AutocompleteTabManagerTest, EveryTabListsTheManagersModelStore) {
    makeAppWithAutocomplete();
    for (SettingsSection section : {SettingsSection::General, SettingsSection::Autocomplete}) {
        openSection(section);
        // Searches the window's whole object tree. A store created for the window, and not
        // borrowed from the manager, would turn up as one of its children.
        const auto stores = shell->findChildren<AutocompleteModelStore*>();
        EXPECT_TRUE(stores.isEmpty()) << "the settings window made a store of its own: section " << int(section);
    }
}

}  // namespace
