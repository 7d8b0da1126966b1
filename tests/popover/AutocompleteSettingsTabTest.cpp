/*
 * Drives the Autocomplete settings tab through its own widgets, found by object name, and checks
 * what each action shows, writes to the settings file and leaves in the models folder. SetUp
 * redirects the model store, the download host and the tab's hooks through static testing setters,
 * which TearDown takes back. Each test creates the app state with makeApp and only then calls
 * openTab, which builds the window on that state. The server's limit and status are changed in
 * mid-test to stall, fail or complete a download, and the test polls the event loop until the tab
 * has followed.
 */
#include "PopoverTestSupport.h"

#include "app/SettingsSection.h"
#include "autocomplete/AutocompleteModelStore.h"
#include "popover/settings/AutocompleteSettingsTab.h"
#include "popover/settings/SettingsPage.h"
#include "support/ContrastAudit.h"
#include "support/StreamingHttpsServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QTabWidget>
#include <QKeyEvent>
#include <QToolButton>

using namespace tz;
using namespace tz::test;
using app::SettingsSection;
using popover::AutocompleteSettingsTab;

namespace {

// 1024 * 1024 * 1024 bytes. The type is 64 bits wide because 32 * GiB, about 34.4 billion, doesn't
// fit in an int.
constexpr qint64 GiB = 1073741824;

// The Autocomplete tab of the settings window, with the catalogs' entries
// served by a loopback HTTPS host: the same names and files, a small body of
// the test's own with its digest.
class AutocompleteSettingsTabTest : public PopoverFixture, public ::testing::WithParamInterface<bool> {
protected:
    // The base fixture comes first. Everything set here is in place before openTab builds a
    // window; the test body itself creates the app state.
    void SetUp() override {
        PopoverFixture::SetUp();
        // This folder and the base URL below are static settings that would outlast the fixture,
        // so TearDown resets both.
        AutocompleteModelStore::setModelsFolderForTesting(models.path());
        AutocompleteModelCatalog::setHubBaseURLForTesting(server.base().toString());
        // Three million bytes keep the expected figures simple: 1,000,000 received is 1 MB of 3
        // MB, or 33%. The array starts uninitialized and the loop below writes each byte.
        body = QByteArray(3'000'000, Qt::Uninitialized);
        // The fixed seed gives the same body, and so the same digest, on each run.
        QRandomGenerator rng(11);
        for (auto& b : body) b = char(rng.generate());
        server.body = body;
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        // Takes the list by value, so the catalog's own entries stay as they are. The digest has
        // to be that of the served body or no download would pass its check, and the size has to
        // match for the progress figures. With 3,000,000 bytes, 0.003 GB, the labels in these
        // tests read "0.0 GB".
        auto served = [&](QList<AutocompleteModel> list) {
            for (auto& m : list) {
                m.sha256 = digest;
                m.bytes = body.size();
            }
            return list;
        };
        catalogs.autocomplete = served(AutocompleteModelCatalog::all());
        catalogs.writing = served(LocalWritingModelCatalog::all());
        catalogs.projectors = served(LocalWritingModelCatalog::projectors());
        // The advised memory keeps the catalog's: 8 and 16 GB.
        AutocompleteSettingsTab::Testing testing;
        testing.options.catalogs = catalogs;
        // Reads the member at each call, so a test can change the memory while its window is open.
        testing.options.installedMemory = [this] { return memory; };
        // A fixed list in place of the programs that happen to run; the menu checks rely on its
        // two entries and their order.
        testing.runningApps = [] {
            return QList<QPair<QString, QString>>{{"firefox", "Firefox"}, {"org.gnome.TextEditor", "Text Editor"}};
        };
        // The memory hook captures this fixture, so TearDown has to remove the hooks before the
        // fixture is destroyed.
        AutocompleteSettingsTab::setForTesting(testing);
        switchAppearance(GetParam());
    }
    void TearDown() override {
        // The window goes first: it was built on *state and on the overrides that the following
        // lines take back.
        shell.reset();
        AutocompleteSettingsTab::setForTesting(std::nullopt);
        AutocompleteModelStore::setModelsFolderForTesting({});
        AutocompleteModelCatalog::setHubBaseURLForTesting({});
        PopoverFixture::TearDown();
    }

    // Needs makeApp to have run, since it dereferences state. Settings that the tab should find on
    // opening must be written before this call. Returns the page of the tab in front.
    QWidget* openTab() {
        shell = std::make_unique<popover::PopoverShell>(*state, true, SettingsSection::Autocomplete);
        shell->resize(popover::SettingsPage::kIdealSize);
        shell->show();
        settle();
        auto* page = shell->findChild<popover::SettingsPage*>();
        EXPECT_EQ(page->section(), SettingsSection::Autocomplete);
        return page->tabs()->currentWidget();
    }
    // Searches below root, or in the whole window when root is null. A missing widget is recorded
    // as a failure under its name and null is returned: ASSERT can't be used in a function that
    // returns a value. Where absence is a valid outcome, the tests call findChild directly.
    template <typename T>
    T* find(const char* name, QWidget* root = nullptr) {
        T* found = (root ? root : shell.get())->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QWidget* controls(const char* name) { return find<QWidget>(name); }
    // The blocks for the autocomplete model, the writing model and the projector use the same
    // button names, such as "download" and "delete", so the search starts at the named block and
    // not at the window.
    QPushButton* button(const char* controlsName, const char* name) { return find<QPushButton>(name, controls(controlsName)); }
    // Asks whether the widget would be visible if the shell were, so a hidden parent in between
    // counts too. Null counts as not shown, which suits a row that may have been removed.
    bool shows(QWidget* w) { return w && w->isVisibleTo(shell.get()); }
    QString progressText(const char* controlsName) { return find<QLabel>("progressText", controls(controlsName))->text(); }
    // Chooses an item as a user would. setCurrentIndex doesn't emit activated, which Qt reserves
    // for a user's choice, so the signal is emitted by hand. A text that isn't in the list fails
    // the test but ends only this helper.
    void pick(const char* comboName, const QString& text) {
        auto* combo = find<QComboBox>(comboName);
        const int row = combo->findText(text);
        ASSERT_GE(row, 0) << text.toStdString();
        combo->setCurrentIndex(row);
        emit combo->activated(row);
    }
    // Saves a picture of the tab in the current appearance and audits its contrast. The window is
    // resized for the shot and put back to its ideal size afterwards, so later steps see the usual
    // layout.
    void shoot(const QString& state) {
        settle(150);
        // The whole tab: the window is taller than the screen.
        auto* scroll = qobject_cast<QScrollArea*>(shell->findChild<popover::SettingsPage*>()->tabs()->currentWidget());
        // The height follows the scrolled content's size hint, plus 60 pixels, so that no part of
        // the tab is left scrolled out of the picture. The layout needs the second settle to catch
        // up.
        shell->resize(popover::SettingsPage::kIdealSize.width(), 60 + scroll->widget()->sizeHint().height());
        settle(150);
        const QImage shot = shell->grab().toImage();
        shot.save(screenshotPath(QStringLiteral("autocomplete-%1-%2.png").arg(state, GetParam() ? "dark" : "light")));
        // Every text reads at 4.5:1 or more, every control's outline at 3:1 or more.
        EXPECT_EQ(contrastFaults(shot, shell.get()), "") << state.toStdString();
        shell->resize(popover::SettingsPage::kIdealSize);
    }
    // Both the model file and its marker must exist; a file without its marker doesn't count as
    // installed.
    bool installed(const AutocompleteModel& m) {
        return QFileInfo::exists(AutocompleteModelStore::fileURL(m)) &&
               QFileInfo::exists(AutocompleteModelStore::markerURL(m));
    }

    TempDir models;
    StreamingHttpsServer server;
    QByteArray body;
    popover::AutocompleteTabCatalogs catalogs;
    // More than the 8 and 16 GB the catalog advises, so a test that wants the memory warning has
    // to lower it.
    std::optional<qint64> memory = 32 * GiB;
    // Declared last and so destroyed first, before the server, the catalogs and the folder it was
    // opened over.
    std::unique_ptr<popover::PopoverShell> shell;
};

// One window goes through the whole life of a download. Each step starts from the state the one
// before it left, so the order of the blocks matters.
TEST_P(AutocompleteSettingsTabTest, SwitchedOnThePickedModelDownloadsCancelsFailsRetriesAndIsDeleted) {
    makeApp(AuthProvider::ZorvikApp);
    // Set before the window opens. 8 GB meets the first model's advice but not the second's 16 GB,
    // so the warning appears only after the pick below.
    memory = 8 * GiB;
    openTab();
    auto* enabled = find<QCheckBox>("autocompleteEnabled");
    EXPECT_FALSE(shows(find<QWidget>("autocompleteBody"))) << "off: the switch and its caption alone";
    shoot(QStringLiteral("off"));

    enabled->click();
    EXPECT_EQ(onDisk().value("autocompleteEnabled"), true);
    ASSERT_TRUE(shows(find<QWidget>("autocompleteBody")));
    EXPECT_EQ(find<QLabel>("statusText")->text(), QStringLiteral("Download a model below to start."));
    EXPECT_FALSE(shows(find<QWidget>("memoryWarning"))) << "8 GB are enough for the first model";

    pick("autocompleteModel", QStringLiteral("Gemma 4 E2B Base \u00b7 0.0 GB"));
    EXPECT_EQ(onDisk().value("autocompleteModelID"), "gemma-4-e2b-base");
    EXPECT_EQ(find<QLabel>("modelSummary")->text(), catalogs.autocomplete.at(1).summary);
    EXPECT_TRUE(shows(find<QWidget>("memoryWarning"))) << "the model is meant for 16 GB";
    shoot(QStringLiteral("low-memory"));
    // The hook returns the new value from its next call on. The warning is checked again only once
    // the download is under way.
    memory = 32 * GiB;

    // A download that stalls after a third of the file: the progress line moves, then Cancel.
    const AutocompleteModel& chosen = catalogs.autocomplete.at(1);
    // The server holds back after 1,000,000 of the 3,000,000 bytes, which keeps the progress at
    // 33% for as long as the checks and the picture need.
    server.sendLimit = 1'000'000;
    button("autocompleteModelControls", "download")->click();
    ASSERT_TRUE(processEventsUntil(
        [&] { return progressText("autocompleteModelControls") == QStringLiteral("Downloading 1 MB of 3 MB (33%)"); }))
        << progressText("autocompleteModelControls").toStdString();
    // The bar counts in thousandths: 1,000,000 * 1000 / 3,000,000 gives 333.
    EXPECT_EQ(find<QProgressBar>("progress", controls("autocompleteModelControls"))->value(), 333);
    EXPECT_FALSE(shows(find<QWidget>("memoryWarning")));
    shoot(QStringLiteral("downloading"));
    // The figure is the new total, not an addition: the next check expects 2 MB in all. Two thirds
    // is 66.7%, and the text shows 66% because the percentage is cut off, not rounded.
    server.release(2'000'000);
    ASSERT_TRUE(processEventsUntil(
        [&] { return progressText("autocompleteModelControls") == QStringLiteral("Downloading 2 MB of 3 MB (66%)"); }))
        << progressText("autocompleteModelControls").toStdString();
    button("autocompleteModelControls", "cancel")->click();
    ASSERT_TRUE(processEventsUntil([&] { return shows(button("autocompleteModelControls", "download")); }));
    // A cancelled download must not pass for an installed model.
    EXPECT_FALSE(installed(chosen));

    // The host answers with an error: the store's message and "Try again".
    server.status = 404;
    // -1 lifts the limit, so the retry further down can run to its end.
    server.sendLimit = -1;
    button("autocompleteModelControls", "download")->click();
    ASSERT_TRUE(processEventsUntil([&] { return shows(button("autocompleteModelControls", "retry")); }));
    EXPECT_FALSE(find<QLabel>("failure", controls("autocompleteModelControls"))->text().isEmpty());
    shoot(QStringLiteral("failed"));

    server.status = 200;
    // Counted just before the click, to prove that a retry sends exactly one request.
    const int before = server.requestCount();
    button("autocompleteModelControls", "retry")->click();
    ASSERT_TRUE(processEventsUntil([&] { return shows(button("autocompleteModelControls", "delete")); }));
    EXPECT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(server.paths().last(), ("/" + chosen.repository + "/resolve/" + chosen.revision + "/" + chosen.fileName).toUtf8());
    EXPECT_TRUE(installed(chosen)) << "the digest matched";
    // Checks only that the prompt to download is gone, not which status replaces it.
    EXPECT_NE(find<QLabel>("statusText")->text(), QStringLiteral("Download a model below to start."));
    shoot(QStringLiteral("ready"));

    button("autocompleteModelControls", "delete")->click();
    ASSERT_TRUE(processEventsUntil([&] { return shows(button("autocompleteModelControls", "download")); }));
    EXPECT_EQ(button("autocompleteModelControls", "download")->text(), QStringLiteral("Download (0.0 GB)"));
    EXPECT_FALSE(installed(chosen));
    EXPECT_EQ(find<QLabel>("statusText")->text(), QStringLiteral("Download a model below to start."));

    // Switched off, the sections go; the settings keep their values.
    enabled->click();
    EXPECT_FALSE(shows(find<QWidget>("autocompleteBody")));
    EXPECT_EQ(onDisk().value("autocompleteModelID"), "gemma-4-e2b-base");
}

TEST_P(AutocompleteSettingsTabTest, SignedOutTheStatusLineAsksForASignIn) {
    makeApp(std::nullopt);
    // Written before the tab is built, so it opens switched on without a click.
    UserDefaults::shared().setBool(QStringLiteral("autocompleteEnabled"), true);
    openTab();
    EXPECT_EQ(find<QLabel>("statusText")->text(), QStringLiteral("Sign in to Tavi to use autocomplete."));
    // The sign-in line comes without an action button beside it.
    EXPECT_FALSE(shows(find<QWidget>("statusAction")));
}

TEST_P(AutocompleteSettingsTabTest, EverySettingIsWrittenToTheSettingsFile) {
    makeApp(AuthProvider::ZorvikApp);
    UserDefaults::shared().setBool(QStringLiteral("autocompleteEnabled"), true);
    // A stored value that the picker doesn't list. The tab must leave the selection empty, index
    // -1, and not jump to some other item.
    UserDefaults::shared().setInt(QStringLiteral("autocompleteWordsPerTab"), 6);
    openTab();
    EXPECT_EQ(find<QComboBox>("wordsPerTab")->currentIndex(), -1) << "6 is no item";
    EXPECT_EQ(find<QComboBox>("wordsShown")->currentText(), QStringLiteral("4"));

    pick("wordsShown", QStringLiteral("6"));
    // "All" is stored as 0, as the check of the file below shows.
    pick("wordsPerTab", QStringLiteral("All"));
    // These four boxes start ticked, so one click on each has to store false.
    find<QCheckBox>("acceptAllKey")->click();
    find<QCheckBox>("usesWindowContext")->click();
    find<QCheckBox>("usesScreenText")->click();
    find<QCheckBox>("usesProfile")->click();
    // A browser's accessibility can't be switched from here: no such switch is offered.
    EXPECT_EQ(shell->findChild<QCheckBox*>(QStringLiteral("improvesBrowserCompatibility")), nullptr);
    auto* instructions = find<QPlainTextEdit>("instructions");
    EXPECT_EQ(instructions->placeholderText(), QStringLiteral("e.g. I write German and English, short and friendly."));
    instructions->setFocus();
    // Sends one key press per character. The key code is 0 because the field takes the character
    // from the event's text. The file is read straight afterwards, with no focus change or wait,
    // so the edits themselves must have written it.
    for (QChar c : QStringLiteral("Short.")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(instructions, &press);
    }
    EXPECT_EQ(onDisk().value("autocompleteInstructions"), "Short.") << "every edit is written";

    auto* menu = find<QMenu>("addAppMenu");
    // The menu is filled when it is about to show. Emitting the signal fills it without opening a
    // popup.
    emit menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().at(0)->text(), QStringLiteral("Firefox"));
    menu->actions().at(1)->trigger();
    settle();
    auto* row = find<QWidget>("app:org.gnome.TextEditor");
    ASSERT_TRUE(row);
    EXPECT_EQ(find<QAbstractButton>("enableApp", row)->accessibleName(),
              QStringLiteral("Turn autocomplete back on in Text Editor"));
    emit menu->aboutToShow();
    EXPECT_EQ(menu->actions().size(), 1) << "an app already off is not offered again";

    const QJsonObject disk = onDisk();
    EXPECT_EQ(disk.value("autocompleteWordsShown"), 6);
    EXPECT_EQ(disk.value("autocompleteWordsPerTab"), 0);
    for (const char* key : {"autocompleteAcceptAllKeyEnabled", "autocompleteUsesWindowContext",
                            "autocompleteUsesScreenText", "autocompleteUsesProfile"})
        EXPECT_EQ(disk.value(QString::fromLatin1(key)), false) << key;
    // Maps the app's identifier to its display name, so a row has a name to show even when the app
    // isn't running.
    EXPECT_EQ(disk.value("autocompleteDisabledApps"), (QJsonObject{{"org.gnome.TextEditor", "Text Editor"}}));

    find<QAbstractButton>("enableApp", row)->click();
    settle();
    EXPECT_EQ(onDisk().value("autocompleteDisabledApps"), QJsonObject());
    // Uses findChild because the row may be gone altogether; find would report that as a failure.
    EXPECT_FALSE(shows(shell->findChild<QWidget*>(QStringLiteral("app:org.gnome.TextEditor"))));
}

// Autocomplete itself stays switched off here: the local writing block has its own switch and
// doesn't depend on the other one.
TEST_P(AutocompleteSettingsTabTest, TheLocalWritingBlockDownloadsAndDeletesItsModelAndProjector) {
    makeApp(AuthProvider::ZorvikApp);
    openTab();
    auto* uses = find<QCheckBox>("writingUsesLocalModel");
    EXPECT_FALSE(shows(find<QWidget>("writingModel")));
    uses->click();
    EXPECT_EQ(onDisk().value("writingUsesLocalModel"), true);
    ASSERT_TRUE(shows(find<QWidget>("writingModel")));
    EXPECT_EQ(find<QComboBox>("writingModel")->currentIndex(), -1) << "nothing picked yet";
    pick("writingModel", QStringLiteral("Gemma 4 E2B Instruct \u00b7 0.0 GB"));
    EXPECT_EQ(onDisk().value("writingLocalModelID"), "gemma-4-e2b-it");

    // The second writing model was picked, and the projector its block downloads is the second in
    // the projectors' list.
    const AutocompleteModel& model = catalogs.writing.at(1);
    const AutocompleteModel& projector = catalogs.projectors.at(1);
    // Both downloads are started before either is awaited, so they have to work side by side.
    button("writingModelControls", "download")->click();
    button("projectorControls", "download")->click();
    ASSERT_TRUE(processEventsUntil([&] {
        return shows(button("writingModelControls", "delete")) && shows(button("projectorControls", "delete"));
    }));
    EXPECT_TRUE(installed(model));
    EXPECT_TRUE(installed(projector));
    // On disk the projector goes by diskName(), whereas the download path is made from fileName.
    EXPECT_EQ(QFileInfo(AutocompleteModelStore::fileURL(projector)).fileName(), projector.diskName());
    shoot(QStringLiteral("local-writing-ready"));

    button("writingModelControls", "delete")->click();
    button("projectorControls", "delete")->click();
    settle();
    EXPECT_TRUE(shows(button("writingModelControls", "download")));
    EXPECT_TRUE(shows(button("projectorControls", "download")));
    EXPECT_FALSE(installed(model));
    EXPECT_FALSE(installed(projector));
}

// Runs each test twice, with false for light and true for dark, and puts the appearance in the
// test's name.
INSTANTIATE_TEST_SUITE_P(Appearance, AutocompleteSettingsTabTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
