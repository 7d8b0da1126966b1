/*
 * Drives the section, the mode badge and the shortcut row with mouse and key events, and checks
 * both what they show and what they call. The section follows the fixture's model: setState()
 * changes its look, and clicks on its buttons come back as entries in calls. The shortcut row has
 * no model; it reads and writes a FakeHotkey through a binding of callbacks. Hosts are shown
 * before visibility is checked, since a child of a hidden window counts as not visible.
 */
#include "WritingViewFixture.h"

#include "core/TaviComponents.h"
#include "writing/views/WritingModeBadge.h"
#include "writing/views/WritingSection.h"
#include "writing/views/WritingShortcutSetting.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace tz::writing::test {
namespace {

class WritingSectionTest : public WritingViewFixture {};

TEST_F(WritingSectionTest, SectionShowsTheHotkeyAndTheRunsStatus) {
    QWidget host;
    host.resize(340, 140);
    taviAppearance(&host);
    // The host owns the section and lives on the stack, so both are gone before the fixture's
    // model is destroyed.
    auto* section = new WritingSection(model, &host);
    section->setGeometry(10, 10, 320, 120);
    bool opened = false;
    // Opening the result is a callback of the section, not a model action, so it sets a flag
    // instead of adding to calls.
    section->onOpenResult = [&] { opened = true; };
    section->setShortcut(WritingShortcutHint::make(true, "Alt+Shift+W", false));
    host.show();
    auto* write = section->findChild<QPushButton*>("writeWithTavi");
    EXPECT_EQ(section->findChild<QLabel*>("writeWithTaviShortcut")->text(), "Alt+Shift+W");
    EXPECT_EQ(write->toolTip(), "Click into a textbox first, then press Alt+Shift+W.");
    EXPECT_EQ(write->accessibleDescription(), "Shortcut: Alt Shift W");
    EXPECT_EQ(section->findChild<QLabel*>("writingUsage")->text(), "Click any text field, then press Alt+Shift+W.");
    EXPECT_FALSE(section->findChild<QLabel*>("writingSectionStatus")->isVisible());
    shoot(&host, "section-idle");

    QTest::mouseClick(write, Qt::LeftButton);
    // The dash is what the fixture logs when trigger gets no revision.
    EXPECT_EQ(calls.last(), "trigger:-");
    QTest::mouseClick(section->findChild<QPushButton*>("writingHistory"), Qt::LeftButton);
    EXPECT_EQ(calls.last(), "openHistory");

    setState([](WritingViewState& s) {
        s.phase = WritingPhase::Generating;
        s.status = "Tavi is writing into Mail…";
    });
    EXPECT_FALSE(section->findChild<QPushButton*>("writingHistory")->isEnabled());
    EXPECT_TRUE(write->isEnabled());
    EXPECT_TRUE(section->findChild<QPushButton*>("writingSectionCancel")->isVisible());
    shoot(&host, "section-busy");
    QTest::mouseClick(section->findChild<QPushButton*>("writingSectionCancel"), Qt::LeftButton);
    EXPECT_EQ(calls.last(), "cancel");

    // The edit starts from the current state, so fields not set here keep their values. Finished
    // together with an error is what brings up the open button.
    setState([](WritingViewState& s) {
        s.phase = WritingPhase::Finished;
        s.status = "Writing couldn’t finish";
        s.error = "Server error";
    });
    auto* open = section->findChild<QPushButton*>("writingSectionOpen");
    EXPECT_TRUE(open->isVisible());
    shoot(&host, "section-failed");
    QTest::mouseClick(open, Qt::LeftButton);
    EXPECT_TRUE(opened);

    // The label is the same, but the last flag is now on: the shortcut disappears and the usage
    // sentence names the button instead.
    section->setShortcut(WritingShortcutHint::make(true, "Alt+Shift+W", true));
    EXPECT_FALSE(section->findChild<QLabel*>("writeWithTaviShortcut")->isVisible());
    EXPECT_EQ(section->findChild<QLabel*>("writingUsage")->text(), "Click any text field, then choose Write with Tavi.");
}

TEST_F(WritingSectionTest, ModeBadgeOpensTheAssistantSettings) {
    WritingModeBadge badge(false, [this] { calls << "settings"; });
    badge.show();
    EXPECT_EQ(badge.text(), "Online · Zorvik");
    EXPECT_EQ(badge.toolTip(), "Change where Tavi writes in Settings → Autocomplete");
    EXPECT_EQ(badge.accessibleName(), "Written online by your assistant on Zorvik. Opens settings.");
    QTest::mouseClick(&badge, Qt::LeftButton);
    // Comparing the whole list also catches a click that fires twice.
    EXPECT_EQ(calls, QStringList{"settings"});
}

// The central state's writing hotkey as the row sees it, with a refusal for a taken combination.
struct FakeHotkey {
    bool enabled = true;
    QString label = "Alt+Shift+W";
    QString error;
    // Both start values differ from the 40 and 6144 expected later (0xA00 is 2560), so those
    // checks prove that the setter ran.
    std::uint32_t keyCode = 13;
    std::uint32_t modifiers = 0xA00;
    QString taken = "Alt+Shift+A";
    // The callbacks hold this, so the FakeHotkey must outlive the row. The test declares it before
    // the host, which is therefore destroyed first.
    WritingShortcutSetting::Binding binding() {
        return {[this] { return enabled; }, [this](bool on) { enabled = on; }, [this] { return label; },
                [this] { return error; },
                [this](std::uint32_t code, std::uint32_t mods, const QString& text) {
                    // The values are stored even when the combination is taken. The error is what
                    // marks the refusal, and a free combination clears it.
                    keyCode = code;
                    modifiers = mods;
                    label = text;
                    error = text == taken ? "The " + text + " shortcut is taken by another app. Choose another shortcut."
                                          : QString();
                }};
    }
};

TEST_F(WritingSectionTest, ShortcutRowRecordsOnlyRealCombinations) {
    FakeHotkey hotkey;
    QWidget host;
    host.resize(360, 70);
    taviAppearance(&host);
    auto* row = new WritingShortcutSetting(hotkey.binding(), &host);
    row->setGeometry(10, 10, 340, 50);
    host.show();
    host.activateWindow();
    auto* record = row->findChild<QPushButton*>("writingHotkeyRecord");
    EXPECT_EQ(record->text(), "Alt+Shift+W");
    shoot(&host, "shortcut-row");

    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_EQ(record->text(), "Press shortcut…");
    QTest::keyClick(record, Qt::Key_Escape);
    EXPECT_FALSE(row->isRecording());
    EXPECT_EQ(hotkey.label, "Alt+Shift+W");

    QTest::mouseClick(record, Qt::LeftButton);
    // Shift alone is ignored and the recording goes on, so the next combination needs no new
    // click.
    QTest::keyClick(record, Qt::Key_A, Qt::ShiftModifier);
    EXPECT_TRUE(row->isRecording());
    QTest::keyClick(record, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(row->isRecording());
    EXPECT_EQ(hotkey.keyCode, 40u);
    EXPECT_EQ(hotkey.modifiers, 6144u);
    EXPECT_EQ(record->text(), "Ctrl+Alt+K");
    EXPECT_FALSE(row->findChild<QLabel*>("writingHotkeyError")->isVisible());

    // A combination another hotkey of the app holds is refused: the sentence shows under the row.
    QTest::mouseClick(record, Qt::LeftButton);
    // The label made from these keys equals taken, so the setter leaves an error. The binding has
    // no change signal, hence the refresh() before looking.
    QTest::keyClick(record, Qt::Key_A, Qt::AltModifier | Qt::ShiftModifier);
    row->refresh();
    EXPECT_TRUE(row->findChild<QLabel*>("writingHotkeyError")->isVisible());
    EXPECT_EQ(row->findChild<QLabel*>("writingHotkeyError")->text(),
              "The Alt+Shift+A shortcut is taken by another app. Choose another shortcut.");
    host.resize(360, 100);
    shoot(&host, "shortcut-row-refused");

    // Switched off: the button is disabled; hiding the row stops a recording.
    row->findChild<QCheckBox*>("writingHotkeyEnabled")->click();
    EXPECT_FALSE(hotkey.enabled);
    EXPECT_FALSE(record->isEnabled());
    // Switched on again first, because a disabled button would ignore the click that starts the
    // recording.
    row->findChild<QCheckBox*>("writingHotkeyEnabled")->click();
    QTest::mouseClick(record, Qt::LeftButton);
    host.hide();
    EXPECT_FALSE(row->isRecording());
}

}  // namespace
}  // namespace tz::writing::test
