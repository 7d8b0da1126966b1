/*
 * Runs a table of inputs through the static present() and compares the state and look it returns,
 * without building a widget.
 */
#include "coach/capture/AskTaviMicButton.h"

#include <gtest/gtest.h>

namespace tz::test {
namespace {

using State = AskTaviMicButton::State;

TEST(AskTaviMicButton, ShowsTranscribingOverRecordingOverIdle) {
    const struct {
        bool transcribing;
        bool recording;
        // Whole seconds, shown as minutes and two-digit seconds: 65 becomes "1:05". Outside
        // recording the time stays empty, even with 30 elapsed.
        int elapsed;
        double level;
        State state;
        bool enabled;
        const char* toolTip;
        const char* time;
        // While recording, the opacity rises from 0.6 by 0.4 times the level, which is capped at
        // 1: level 0.5 gives 0.8, and level 3 gives 1.0.
        double opacity;
    } cases[] = {
        {false, false, 0, 0, State::Idle, true, "Dictate your message", "", 1},
        {false, true, 0, 0, State::Recording, true, "Stop recording", "0:00", 0.6},
        {false, true, 9, 1, State::Recording, true, "Stop recording", "0:09", 1.0},
        {false, true, 60, 0.5, State::Recording, true, "Stop recording", "1:00", 0.8},
        {false, true, 65, 0, State::Recording, true, "Stop recording", "1:05", 0.6},
        {false, true, 119, 3, State::Recording, true, "Stop recording", "1:59", 1.0},
        // Transcribing wins, even if a recorder still reported recording.
        {true, true, 30, 1, State::Transcribing, false, "Dictate your message", "", 1},
        {true, false, 0, 0, State::Transcribing, false, "Dictate your message", "", 1},
    };
    for (const auto& c : cases) {
        const auto p = AskTaviMicButton::present(c.transcribing, c.recording, c.elapsed, c.level);
        EXPECT_EQ(p.state, c.state) << c.elapsed;
        EXPECT_EQ(p.enabled, c.enabled) << c.elapsed;
        EXPECT_EQ(p.toolTip, QString::fromUtf8(c.toolTip)) << c.elapsed;
        EXPECT_EQ(p.time, QString::fromUtf8(c.time)) << c.elapsed;
        // The opacity comes from floating-point arithmetic, so a few units of rounding are
        // allowed.
        EXPECT_DOUBLE_EQ(p.symbolOpacity, c.opacity) << c.elapsed;
    }
}

}  // namespace
}  // namespace tz::test
