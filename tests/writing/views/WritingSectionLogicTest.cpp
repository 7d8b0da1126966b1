/*
 * Checks, without opening a window, the rules that decide what the writing section says and shows.
 * WritingShortcutHint turns a shortcut label into sentences and tooltips,
 * WritingSectionPresentation turns phase, status and error into a status row and its action, and
 * interpret() turns a key press during recording into Cancel, Ignore or Accept. The calls take
 * plain values, and the tests share no state.
 */
#include "writing/views/WritingShortcutHint.h"
#include "writing/views/WritingShortcutKeys.h"

#include <gtest/gtest.h>

namespace tz::writing {
namespace {

TEST(WritingSectionLogic, HintWithALabelSpellsItOut) {
    const auto hint = WritingShortcutHint::make(true, "Alt+Shift+W", false);
    EXPECT_EQ(hint.label, "Alt+Shift+W");
    EXPECT_EQ(hint.spoken(), "Alt Shift W");
    EXPECT_EQ(hint.usage(), "Click any text field, then press Alt+Shift+W.");
    EXPECT_EQ(hint.spokenUsage(), "Click any text field, then press Alt Shift W.");
    EXPECT_EQ(hint.buttonToolTip(), "Click into a textbox first, then press Alt+Shift+W.");
    EXPECT_EQ(hint.buttonAccessibleDescription(), "Shortcut: Alt Shift W");
    // Spoken text puts a blank in place of each + and says Control for Ctrl; Alt, Shift and Super
    // stay as written.
    EXPECT_EQ(WritingShortcutHint::make(true, "Ctrl+Super+K", false).spoken(), "Control Super K");
    // A combination with the space bar keeps its key name; blanks around the label go.
    EXPECT_EQ(WritingShortcutHint::make(true, " Ctrl+Space ", false).label, "Ctrl+Space");
}

TEST(WritingSectionLogic, NoUsableHotkeyMeansNoLabelAnywhere) {
    // Each hint spoils one input: the first flag is off, the last flag is on, or the label is
    // blank once trimmed. One of these is enough to drop the label.
    for (const auto& hint : {WritingShortcutHint::make(false, "Alt+Shift+W", false),
                             WritingShortcutHint::make(true, "Alt+Shift+W", true),
                             WritingShortcutHint::make(true, "   ", false)}) {
        EXPECT_FALSE(hint.label);
        EXPECT_FALSE(hint.spoken());
        EXPECT_EQ(hint.usage(), "Click any text field, then choose Write with Tavi.");
        EXPECT_EQ(hint.spokenUsage(), "Click any text field, then choose Write with Tavi.");
        EXPECT_EQ(hint.buttonToolTip(),
                  "Click into a textbox first. Set a Write with Tavi hotkey in Settings → Assistant.");
        // This is an empty string, while label and spoken() are absent values.
        EXPECT_EQ(hint.buttonAccessibleDescription(), "");
    }
}

TEST(WritingSectionLogic, StatusRowFollowsPhaseStatusAndError) {
    using A = WritingSectionPresentation::Action;
    struct Case {
        WritingPhase phase;
        QString status;
        bool error;
        bool working;
        A action;
        bool row;
    };
    // In these cases a row shows when work is running or there is a status text: Capturing with an
    // empty status has one, Idle with an empty status has none, even with an error. OpenResult
    // comes from Finished together with an error.
    const Case cases[] = {
        {WritingPhase::Capturing, "", false, true, A::Cancel, true},
        {WritingPhase::Generating, "Writing…", false, true, A::Cancel, true},
        {WritingPhase::Finished, "Failed", true, false, A::OpenResult, true},
        {WritingPhase::Finished, "Text inserted", false, false, A::None, true},
        {WritingPhase::Idle, "", false, false, A::None, false},
        {WritingPhase::Idle, "", true, false, A::None, false},
    };
    for (const Case& c : cases) {
        const auto p = WritingSectionPresentation::of(c.phase, c.status, c.error);
        EXPECT_EQ(p.isWorking, c.working);
        EXPECT_EQ(p.action, c.action);
        EXPECT_EQ(p.showsRow(), c.row);
        EXPECT_EQ(p.statusText.has_value(), !c.status.isEmpty());
    }
}

TEST(WritingSectionLogic, RecordingTakesOnlyCombinationsWithCtrlAltOrSuper) {
    using namespace WritingShortcutKeys;
    EXPECT_TRUE(std::holds_alternative<Cancel>(interpret(Qt::Key_Escape, Qt::NoModifier)));
    EXPECT_TRUE(std::holds_alternative<Ignore>(interpret(Qt::Key_A, Qt::ShiftModifier)));
    EXPECT_TRUE(std::holds_alternative<Ignore>(interpret(Qt::Key_A, Qt::NoModifier)));
    // Holding Ctrl arrives as a key press of its own before the letter, so it must not end the
    // recording.
    EXPECT_TRUE(std::holds_alternative<Ignore>(interpret(Qt::Key_Control, Qt::ControlModifier)));
    EXPECT_TRUE(std::holds_alternative<Ignore>(interpret(Qt::Key_F5, Qt::ControlModifier)));  // no name of its own

    const auto ctrlAltK = interpret(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(std::holds_alternative<Accept>(ctrlAltK));
    EXPECT_EQ(std::get<Accept>(ctrlAltK).keyCode, 40u);
    // 6144 is 4096 + 2048, and the 2304 below is 2048 + 256: the two masks share 2048 as the two
    // combinations share Alt.
    EXPECT_EQ(std::get<Accept>(ctrlAltK).modifiers, 6144u);
    EXPECT_EQ(std::get<Accept>(ctrlAltK).label, "Ctrl+Alt+K");

    const auto altSuperZ = interpret(Qt::Key_Z, Qt::AltModifier | Qt::MetaModifier);
    ASSERT_TRUE(std::holds_alternative<Accept>(altSuperZ));
    EXPECT_EQ(std::get<Accept>(altSuperZ).keyCode, 6u);
    EXPECT_EQ(std::get<Accept>(altSuperZ).modifiers, 2304u);
    EXPECT_EQ(std::get<Accept>(altSuperZ).label, "Alt+Super+Z");

    // Qt passes modifiers as flags without an order, so the order in the label, Alt before Shift,
    // comes from interpret().
    const auto shifted = interpret(Qt::Key_W, Qt::AltModifier | Qt::ShiftModifier);
    ASSERT_TRUE(std::holds_alternative<Accept>(shifted));
    EXPECT_EQ(std::get<Accept>(shifted).label, "Alt+Shift+W");
}

}  // namespace
}  // namespace tz::writing
