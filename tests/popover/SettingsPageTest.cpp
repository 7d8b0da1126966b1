/*
 * Checks the settings window from the section table down to the drawn pixels. The plain tests
 * cover the section names and the progress text without a window; the fixture tests that need a
 * page build an app state with makeApp, open a real shell on a chosen section and look widgets up
 * by object name. They then click, type or change the state and compare the places that have to
 * agree: the widget, the shared state and the stored defaults. makeApp has to come before open,
 * because the shell is built on the state, and a page has to be gone before that state is
 * replaced.
 */
#include "PopoverTestSupport.h"

#include "app/SettingsSection.h"
#include "core/Settings.h"
#include "popover/PopoverIcons.h"
#include "popover/settings/NotesFolderLabel.h"
#include "popover/settings/SettingsPage.h"
#include "popover/settings/SettingsTabs.h"
#include "support/ContrastAudit.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include <cmath>

using namespace tz;
using namespace tz::test;
using app::SettingsSection;
using popover::SettingsPage;

namespace {

class SettingsPageTest : public PopoverFixture {
protected:
    // The settings window's content as the window gets it, with the app's appearance.
    struct Opened {
        // Owns the window. The page beside it is a plain pointer into this shell's widget tree, so
        // it is valid only as long as the shell lives.
        std::unique_ptr<popover::PopoverShell> shell;
        SettingsPage* page;
        SettingsPage* operator->() const { return page; }
        SettingsPage& operator*() const { return *page; }
        SettingsPage* get() const { return page; }
        // Destroys the window and the page with it. The page pointer is not cleared, so it must
        // not be used afterwards.
        void reset() { shell.reset(); }
    };
    // Dereferences state, so makeApp must have run. The window is shown and settled before it is
    // returned, because the tests ask isVisible(), which is false for widgets in a window that was
    // not shown.
    Opened open(SettingsSection tab = SettingsSection::General) {
        auto shell = std::make_unique<popover::PopoverShell>(*state, true, tab);
        shell->resize(SettingsPage::kIdealSize);
        shell->show();
        settle();
        SettingsPage* page = shell->findChild<SettingsPage*>();
        // EXPECT and not ASSERT: the ASSERT macros return without a value and so do not compile in
        // a function that returns one.
        EXPECT_NE(page, nullptr);
        // Moving the unique_ptr hands over ownership without moving the shell itself, so the page
        // pointer found above stays good.
        return {std::move(shell), page};
    }
    template <typename T>
    static T* find(QWidget* root, const char* name) {
        // Searches the whole tree below root and needs both the type and the object name to match,
        // so a renamed widget or one of another class is reported here under its name.
        T* found = root->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QStringList visibleTabs(const SettingsPage& page) {
        QStringList titles;
        // The count includes hidden tabs, so each one is asked for its visibility and the result
        // keeps the tab order.
        for (int i = 0; i < page.tabs()->count(); ++i)
            if (page.tabs()->isTabVisible(i)) titles << page.tabs()->tabText(i);
        return titles;
    }
};

}  // namespace

TEST(SettingsSectionTest, RawValuesNameTheSectionsExactlyAndEachHasATab) {
    // The row order is part of the test: row i is compared with entry i of kAllSettingsSections.
    // Each raw value is checked in both directions, from section to text and back.
    const struct {
        SettingsSection section;
        const char* raw;
        const char* symbol;
        bool tab;
    } table[] = {
        {SettingsSection::General, "General", "gearshape", true},
        {SettingsSection::Meetings, "Meetings", "person.2.wave.2", true},
        {SettingsSection::Transcription, "Transcription", "waveform", true},
        {SettingsSection::Assistant, "Assistant", "square.and.pencil", true},
        {SettingsSection::Autocomplete, "Autocomplete", "text.cursor", true},
        {SettingsSection::Permissions, "Permissions", "lock.shield", true},
    };
    // Stops the test on a mismatch, since the loop below uses one index for both lists and would
    // otherwise read past the end of the shorter one.
    ASSERT_EQ(std::size(table), app::kAllSettingsSections.size());
    for (std::size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(table[i].raw);
        EXPECT_EQ(app::kAllSettingsSections[i], table[i].section) << "declaration order";
        EXPECT_EQ(app::rawValue(table[i].section), table[i].raw);
        EXPECT_EQ(app::settingsSectionFromRawValue(table[i].raw), table[i].section);
        EXPECT_EQ(app::symbol(table[i].section), table[i].symbol);
        EXPECT_EQ(app::hasTab(table[i].section), table[i].tab);
        EXPECT_FALSE(popover::PopoverIcons::path(table[i].symbol).isEmpty()) << "the symbol is drawn";
    }
    // The lookup is exact: another case, a space on either side, the empty string and an unknown
    // word all give no section rather than a near match.
    for (const char* other : {"general", "GENERAL", " General", "General ", "", "Settings"})
        EXPECT_EQ(app::settingsSectionFromRawValue(QString::fromLatin1(other)), std::nullopt) << other;
}

TEST_F(SettingsPageTest, ThePageShowsSixTabsInOrder) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
    makeApp(std::nullopt);
    // Opening on a different section must change the current tab and leave the list of tabs as it
    // is, even with no account.
    for (SettingsSection asked : app::kAllSettingsSections) {
        SCOPED_TRACE(app::rawValue(asked).toStdString());
        auto page = open(asked);
        EXPECT_EQ(visibleTabs(*page),
                  QStringList({"General", "Meetings", "Transcription", "Assistant", "Autocomplete", "Permissions"}));
        EXPECT_EQ(page->section(), asked);
        EXPECT_TRUE(page->tabs()->currentWidget()->isVisible());
        // Written as plain numbers, so a changed size hint has to be changed here too.
        EXPECT_EQ(page->minimumSizeHint(), QSize(520, 480));
        EXPECT_EQ(page->sizeHint(), QSize(560, 560));
    }
}

TEST(SettingsTextTest, TheModelProgressLineTruncatesThePercentAndDropsAnUnknownOne) {
    // 0.426 is 42.6 percent and must read 42, where rounding would give 43. Likewise 0.999 reads
    // 99, so that 100 is not shown before the download is complete. NaN and infinity count as
    // unknown, like a missing fraction, and leave the bare text.
    const struct {
        std::optional<double> fraction;
        const char* text;
    } table[] = {
        {0.0, "Downloading\u2026  \u00B7  0 %"},   {0.426, "Downloading\u2026  \u00B7  42 %"},
        {0.999, "Downloading\u2026  \u00B7  99 %"}, {1.0, "Downloading\u2026  \u00B7  100 %"},
        {std::nullopt, "Downloading\u2026"},        {std::nan(""), "Downloading\u2026"},
        {INFINITY, "Downloading\u2026"},
    };
    for (const auto& row : table)
        EXPECT_EQ(popover::localModelProgressText(QString::fromUtf8("Downloading\u2026"), row.fraction),
                  QString::fromUtf8(row.text));
}

TEST_F(SettingsPageTest, TheNotesFolderShowsTildeOnTwoLinesAtMostAndTheWholePathAsToolTip) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
    const QString home = QDir::homePath();
    EXPECT_EQ(popover::NotesFolderLabel::abbreviated(home + "/Documents/Tavi Zorvik Meetings"),
              "~/Documents/Tavi Zorvik Meetings");
    // This folder shares its first characters with the home folder but lies beside it: with
    // /home/me the path is /home/mex/notes. A bare prefix test would turn it into ~x/notes.
    EXPECT_EQ(popover::NotesFolderLabel::abbreviated(home + "x/notes"), home + "x/notes") << "only the home folder";
    EXPECT_EQ(popover::NotesFolderLabel::abbreviated("/srv/notes"), "/srv/notes");

    popover::NotesFolderLabel label;
    label.setFont(TaviTheme::font(10));
    // Twelve times 22 characters plus the ends make about 270 characters after shortening, too
    // long for two lines of 300 pixels but not for one of 2000.
    const QString deep = home + "/" + QString("very-long-folder-name/").repeated(12) + "the end";
    label.setPath(deep);
    EXPECT_EQ(label.toolTip(), deep);
    const QStringList lines = label.lines(300);
    // The lines are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("~/very-long"));
    EXPECT_TRUE(lines[1].endsWith("the end")) << "the end of the path stays";
    EXPECT_TRUE(lines[1].contains(QChar(0x2026))) << "the middle is elided";
    for (const QString& line : lines) EXPECT_LE(QFontMetrics(label.font()).horizontalAdvance(line), 300);
    // The height given to the layout must match the number of lines drawn, or the second line
    // would be cut off.
    EXPECT_EQ(label.heightForWidth(300), 2 * QFontMetrics(label.font()).lineSpacing());
    EXPECT_EQ(label.lines(2000).size(), 1);
}

TEST_F(SettingsPageTest, UseDefaultIsOfferedOnlyWhileAnotherNotesFolderIsInUse) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
    makeApp(std::nullopt);
    auto page = open();
    auto* reset = find<QPushButton>(page.get(), "useDefaultNotesFolder");
    auto* path = find<popover::NotesFolderLabel>(page.get(), "notesFolderPath");
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_EQ(path->path(), Settings::defaultOutputDirectory());

    TempDir other;
    // The folder is changed through the state and not through the page, so the open page has to
    // pick the change up by itself.
    ASSERT_TRUE(state->transcriptionJobs().chooseOutputDirectory(other.path()));
    EXPECT_TRUE(reset->isEnabled());
    EXPECT_EQ(path->path(), other.path());
    reset->click();
    EXPECT_FALSE(reset->isEnabled());
    EXPECT_EQ(path->path(), Settings::defaultOutputDirectory());
    // The reset has to reach the stored setting as well as the label.
    EXPECT_EQ(Settings::outputDirectory(), Settings::defaultOutputDirectory());
}

TEST_F(SettingsPageTest, TheMeetingsTabFollowsTheAccountAndTheCalendar) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
    // Signed out or a team account: four rows, no reminder block.
    for (auto provider : {std::optional<AuthProvider>(), std::optional(AuthProvider::ZorvikTeam)}) {
        makeApp(provider);
        auto page = open(SettingsSection::Meetings);
        // The block is built but hidden for these accounts: find reports a missing widget as a
        // failure.
        EXPECT_FALSE(find<QWidget>(page.get(), "meetingReminders")->isVisible());
        for (const char* row : {"meetingDetection", "autoScreenshot", "suppressMeetingPopups", "hideRecordingIndicator"})
            EXPECT_TRUE(find<QCheckBox>(page.get(), row)->isVisible()) << row;
        auto* detection = find<QCheckBox>(page.get(), "meetingDetection");
        EXPECT_TRUE(detection->isChecked());
        detection->click();
        EXPECT_FALSE(state->meetingDetectionEnabled());
        EXPECT_EQ(UserDefaults::shared().typedBool("meetingDetectionEnabled"), false);
        // Also leaves detection switched on before the next round, which again expects a checked
        // box.
        state->setMeetingDetectionEnabled(true);
        EXPECT_TRUE(detection->isChecked()) << "the box follows the state";
        // The shell was built on the state, so it goes first. The state and the account are then
        // dropped before makeApp runs again.
        page.reset();
        state.reset();
        auth.reset();
    }

    // An app account whose summary has not come: the switch is off and disabled, the link shows.
    makeApp(AuthProvider::ZorvikApp);
    auto page = open(SettingsSection::Meetings);
    auto* remind = find<QCheckBox>(page.get(), "meetingReminder");
    auto* lead = find<QSpinBox>(page.get(), "meetingReminderLeadMinutes");
    auto* link = find<QPushButton>(page.get(), "connectCalendar");
    EXPECT_TRUE(find<QWidget>(page.get(), "meetingReminders")->isVisible());
    EXPECT_FALSE(remind->isEnabled());
    EXPECT_FALSE(remind->isChecked());
    EXPECT_TRUE(link->isVisible());
    EXPECT_FALSE(lead->isVisible());
    link->click();
    // Guards the access to the first entry below, and proves that one click opens one address.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened[0].path().endsWith("/settings/integrations"));

    // A stored choice of on with no calendar: shown on, still disabled, the link instead of the lead time.
    state->setMeetingReminderPreference(true);
    // Two separate things drive this box: the tick follows the stored choice, while being enabled
    // depends on the calendar.
    EXPECT_TRUE(remind->isChecked());
    EXPECT_FALSE(remind->isEnabled());
    EXPECT_TRUE(link->isVisible());
    // Either the field itself or the row around it may be what is hidden. isHidden() sees just a
    // hide of the widget itself, so the parent is asked as well.
    EXPECT_TRUE(lead->isHidden() || !lead->parentWidget()->isVisible());
}

TEST_F(SettingsPageTest, TheAssistantTabResetsEmptiedAndEditedPromptsToTheBuiltInTexts) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
    makeApp(std::nullopt);
    {
        // The braces destroy this page before the state it was built on is reset below.
        auto page = open(SettingsSection::Assistant);
        auto* captureAsk = find<QCheckBox>(page.get(), "captureAskHotkeyEnabled");
        // Qt reads a single ampersand in a button text as the mark of a shortcut key, so the text
        // has to hold two.
        EXPECT_EQ(captureAsk->text(), "Capture && Ask hotkey (" + Settings::captureAskHotkeyLabel() + ")")
            << "the ampersand shown as itself";
        EXPECT_FALSE(find<QWidget>(page.get(), "followUpPromptSetting")->isVisible()) << "no app account";
        EXPECT_FALSE(find<QWidget>(page.get(), "coachSettings")->isVisible());
    }
    state.reset();
    makeApp(AuthProvider::ZorvikApp);
    auto page = open(SettingsSection::Assistant);
    auto* followUp = find<QPlainTextEdit>(page.get(), "followUpPrompt");
    auto* resetFollowUp = find<QPushButton>(page.get(), "resetFollowUpPrompt");
    auto* coach = find<QPlainTextEdit>(page.get(), "coachPrompt");
    auto* coachUpdate = find<QPlainTextEdit>(page.get(), "coachUpdatePrompt");
    auto* resetCoach = find<QPushButton>(page.get(), "resetCoachPrompts");
    EXPECT_EQ(followUp->toPlainText(), Settings::builtInFollowUpPrompt());
    EXPECT_FALSE(resetFollowUp->isEnabled()) << "a fresh installation";
    EXPECT_FALSE(coach->isVisible()) << "the coach prompts start collapsed";
    find<QToolButton>(page.get(), "customizeCoachPrompts")->click();
    EXPECT_TRUE(coach->isVisible());
    EXPECT_FALSE(resetCoach->isEnabled());

    // Emptied: nothing is stored, the built-in text is what runs, and the reset stays possible.
    followUp->selectAll();
    // textCursor() returns a copy, but the copy edits the same document, so this empties the
    // editor. The clear() that follows meets an empty text and must not change the outcome.
    followUp->textCursor().removeSelectedText();
    followUp->clear();
    // Three views of an emptied prompt: the state keeps the empty text the editor shows, the store
    // has no entry, and Settings falls back to the built-in text.
    EXPECT_EQ(state->followUpPrompt(), "");
    EXPECT_EQ(UserDefaults::shared().string("followUpPrompt"), std::nullopt);
    EXPECT_EQ(Settings::followUpPrompt(), Settings::builtInFollowUpPrompt());
    // The reset goes by the text in the editor, not by the prompt in effect, which already equals
    // the built-in one here.
    EXPECT_TRUE(resetFollowUp->isEnabled());
    resetFollowUp->click();
    EXPECT_EQ(followUp->toPlainText(), Settings::builtInFollowUpPrompt());
    EXPECT_FALSE(resetFollowUp->isEnabled());

    // Only the later-press prompt edited: one character enables the reset of both.
    coachUpdate->moveCursor(QTextCursor::End);
    coachUpdate->insertPlainText("!");
    EXPECT_EQ(UserDefaults::shared().string("coachUpdatePrompt"), Settings::builtInCoachUpdatePrompt() + "!");
    EXPECT_TRUE(resetCoach->isEnabled());
    coach->setPlainText("   \n");
    EXPECT_EQ(UserDefaults::shared().string("coachPrompt"), std::nullopt) << "blanks store nothing";
    // One button serves both prompts: it refills both editors and removes the stored edit of the
    // second one.
    resetCoach->click();
    EXPECT_EQ(coach->toPlainText(), Settings::builtInCoachPrompt());
    EXPECT_EQ(coachUpdate->toPlainText(), Settings::builtInCoachUpdatePrompt());
    EXPECT_EQ(UserDefaults::shared().string("coachUpdatePrompt"), std::nullopt);
    EXPECT_FALSE(resetCoach->isEnabled());

    // Switched off: editor and reset go, the text stays.
    followUp->setPlainText("Summarise.");
    find<QCheckBox>(page.get(), "followUpPromptEnabled")->click();
    EXPECT_FALSE(followUp->isVisible());
    EXPECT_FALSE(resetFollowUp->isVisible());
    // Shows the editor again, to prove that switching off hid the text without discarding it.
    find<QCheckBox>(page.get(), "followUpPromptEnabled")->click();
    EXPECT_EQ(followUp->toPlainText(), "Summarise.");
}

TEST_F(SettingsPageTest, ADisabledCheckboxLooksDisabledInLightAndDark) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
    makeApp(AuthProvider::ZorvikApp);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Done before the page is opened, so the widgets are created in the appearance under test.
        switchAppearance(dark);
        auto page = open(SettingsSection::Meetings);
        auto* disabled = find<QCheckBox>(page.get(), "meetingReminder");
        auto* enabled = find<QCheckBox>(page.get(), "meetingDetection");
        ASSERT_FALSE(disabled->isEnabled());
        // The colour group is named, so the value is that of the disabled or active state whatever
        // state the widget is in.
        const QColor off = disabled->palette().color(QPalette::Disabled, QPalette::WindowText);
        const QColor on = enabled->palette().color(QPalette::Active, QPalette::WindowText);
        EXPECT_EQ(off, TaviTheme::muted().resolve(dark));
        EXPECT_EQ(on, TaviTheme::text().resolve(dark));
        EXPECT_NE(off, on);
        // What is drawn differs too: the disabled row's pixels are not the enabled one's colour.
        const QImage image = disabled->grab().toImage();
        // The scan stops at the first pixel that equals the enabled colour exactly. Blended pixels
        // at the edges of letters do not count as a match.
        bool textColour = false;
        for (int y = 0; y < image.height() && !textColour; ++y)
            for (int x = 0; x < image.width() && !textColour; ++x) textColour = image.pixelColor(x, y) == on;
        EXPECT_FALSE(textColour) << "no pixel in the enabled text colour";
    }
}

TEST_F(SettingsPageTest, EveryTabInLightAndDarkAtTheMinimumAndIdealSizesShowsItsTextsWholeInOneFont) {
    TZ_REQUIRE_SERVICE(hasDisplay(), "An X11 display");
    makeApp(AuthProvider::ZorvikApp);  // every block of every tab
    const QString family = TaviTheme::font(13).family();
    // Two appearances, two sizes and six sections make 24 windows, each with its own picture.
    for (bool dark : {false, true}) {
        switchAppearance(dark);
        for (const QSize size : {SettingsPage::kMinimumSize, SettingsPage::kIdealSize}) {
            for (SettingsSection section : app::kAllSettingsSections) {
                if (!app::hasTab(section)) continue;
                const QString name = QStringLiteral("settings-%1-%2-%3x%4.png")
                                         .arg(app::rawValue(section).toLower(), dark ? "dark" : "light")
                                         .arg(size.width())
                                         .arg(size.height());
                SCOPED_TRACE(name.toStdString());
                auto page = open(section);
                // open() shows the window at the ideal size, so the size under test has to be set
                // afterwards.
                page.shell->resize(size);
                if (section == SettingsSection::Assistant)
                    find<QToolButton>(page.get(), "customizeCoachPrompts")->click();
                if (section == SettingsSection::Transcription) {
                    // The state outlives each window, so in later rounds it already holds Local.
                    // Going through Cloud forces a real change in the open page, which is then
                    // measured in its Local form after the switch.
                    state->setTranscriptionEngine(TranscriptionEngine::Local);
                    state->setTranscriptionEngine(TranscriptionEngine::Cloud);
                    state->setTranscriptionEngine(TranscriptionEngine::Local);
                }
                // The resize, the click and the engine changes alter the layout, which has to come
                // to rest before the picture and the measurements.
                settle(150);
                const QImage shot = page.shell->grab().toImage();
                shot.save(screenshotPath(name));
                // Every text reads at 4.5:1 or more, every control's outline at 3:1 or more.
                EXPECT_EQ(contrastFaults(shot, page.shell.get()), "");
                QWidget* tab = page->tabs()->currentWidget();
                for (QWidget* widget : tab->findChildren<QWidget*>()) {
                    // Widgets in collapsed or hidden blocks are skipped, as their sizes say
                    // nothing about what is shown.
                    if (!widget->isVisibleTo(tab)) continue;
                    EXPECT_EQ(widget->font().family(), family) << widget->metaObject()->className();
                    auto* label = qobject_cast<QLabel*>(widget);
                    // The folder label is left out because it shortens its text on purpose, so a
                    // text wider than the label is no fault there.
                    if (label && !label->text().isEmpty() && !dynamic_cast<popover::NotesFolderLabel*>(label)) {
                        // A wrapped text that lacks room loses its last lines, so its height is
                        // compared with the height needed at the present width. A single line
                        // loses its end, so there the width counts: 120 pixels of text in a label
                        // of 110 would fail.
                        if (label->wordWrap()) {
                            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                                << "cut off: " << label->text().toStdString();
                        } else {
                            EXPECT_GE(label->width(), QFontMetrics(label->font()).horizontalAdvance(label->text()))
                                << "cut off: " << label->text().toStdString();
                        }
                    }
                    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
                        // The size hint covers the tick box and the gap as well as the text, which
                        // the text width alone would miss.
                        EXPECT_GE(box->width(), box->sizeHint().width()) << "cut off: " << box->text().toStdString();
                    }
                    if (auto* button = qobject_cast<QPushButton*>(widget)) {
                        EXPECT_GE(button->width(), button->minimumSizeHint().width())
                            << "cut off: " << button->text().toStdString();
                    }
                }
            }
        }
    }
    // The loop ends in dark, so the light appearance is put back.
    switchAppearance(false);
}
