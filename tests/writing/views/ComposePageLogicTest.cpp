/*
 * Checks view logic as plain values, without a window: what the compose window shows for a given
 * state and input, and how the local context is summed up in words. Tests set a few fields or
 * inputs at a time and compare the results. Lengths are counted in characters as a reader sees
 * them, not in UTF-16 units.
 */
#include "writing/views/LocalContextSummary.h"
#include "writing/views/WritingComposePresentation.h"

#include <gtest/gtest.h>

namespace tz::writing {
namespace {

using P = WritingComposePresentation;

// Leaves the other fields at their defaults, so the phase alone decides the result.
WritingViewState phase(WritingPhase p) {
    WritingViewState s;
    s.phase = p;
    return s;
}

TEST(ComposePageLogic, ThePageFollowsThePhase) {
    const std::pair<WritingPhase, P::Form> cases[] = {
        {WritingPhase::Composing, P::Form::Compose},   {WritingPhase::Capturing, P::Form::Progress},
        {WritingPhase::Generating, P::Form::Progress}, {WritingPhase::Idle, P::Form::Result},
        {WritingPhase::Finished, P::Form::Result},     {WritingPhase::History, P::Form::History},
    };
    for (const auto& [p, form] : cases) EXPECT_EQ(P::of(phase(p), {}).form, form);
    EXPECT_EQ(P::of(phase(WritingPhase::History), {}).windowTitle, "Writing sessions");
    EXPECT_EQ(P::of(phase(WritingPhase::Finished), {}).windowTitle, "Write with Tavi");
}

TEST(ComposePageLogic, GenerateCountsTheTrimmedInstructionsByCharacterUpToFourThousand) {
    const WritingViewState s = phase(WritingPhase::Composing);
    // Empty instructions are accepted; only the upper limit disables the button here.
    EXPECT_TRUE(P::of(s, {QString()}).generateEnabled);
    EXPECT_TRUE(P::of(s, {QString(4000, 'a')}).generateEnabled);
    EXPECT_FALSE(P::of(s, {QString(4001, 'a')}).generateEnabled);
    // Surrounding blanks are not sent, so they do not count.
    EXPECT_TRUE(P::of(s, {"  \n" + QString(4000, 'a') + "\n\t "}).generateEnabled);
    // 4,000 characters of two UTF-16 units each (and combining marks) are 4,000 characters.
    QString emoji;
    for (int i = 0; i < 4000; ++i) emoji += QString::fromUtf8("😀");
    EXPECT_TRUE(P::of(s, {emoji}).generateEnabled);
    // The string is already 8,000 units long, so size() cannot be the measure; one more letter
    // makes 4,001 characters.
    EXPECT_FALSE(P::of(s, {emoji + "e"}).generateEnabled);
    QString accented;
    for (int i = 0; i < 4000; ++i) accented += QString::fromUtf8("e\u0301");
    EXPECT_TRUE(P::of(s, {accented}).generateEnabled);
}

TEST(ComposePageLogic, DictationStatesGateGenerateAndTheButton) {
    const WritingViewState s = phase(WritingPhase::Composing);
    // The flags stand for recording and then transcribing.
    const P idle = P::of(s, {"hi", false, false});
    EXPECT_EQ(idle.dictationTitle, "Speak instructions");
    EXPECT_TRUE(idle.dictationEnabled);
    EXPECT_FALSE(idle.showsTranscribing);

    const P recording = P::of(s, {"hi", true, false});
    EXPECT_EQ(recording.dictationTitle, "Stop recording");
    // The button stays enabled while recording because it is also the way to stop.
    EXPECT_TRUE(recording.dictationEnabled);
    EXPECT_FALSE(recording.generateEnabled);

    const P transcribing = P::of(s, {"hi", false, true});
    EXPECT_FALSE(transcribing.dictationEnabled);
    EXPECT_FALSE(transcribing.generateEnabled);
    EXPECT_TRUE(transcribing.showsTranscribing);
}

TEST(ComposePageLogic, TheResultFormShowsInstructionsOnlyAfterAFailureAndTheDraftWhenThereIsOne) {
    // The state is built up: an error, then a draft, then a missing permission.
    WritingViewState s = phase(WritingPhase::Finished);
    EXPECT_FALSE(P::of(s, {"typed"}).showsInstructions);
    EXPECT_FALSE(P::of(s, {"typed"}).showsDraft);
    s.error = "Server error";
    EXPECT_TRUE(P::of(s, {"typed"}).showsInstructions);
    // With nothing typed there are no instructions to show, even after a failure.
    EXPECT_FALSE(P::of(s, {QString()}).showsInstructions);
    s.draftText = "Dear Ann";
    EXPECT_TRUE(P::of(s, {"typed"}).showsDraft);
    s.permissionNeeded = true;
    EXPECT_TRUE(P::of(s, {}).showsPermission);
}

TEST(LocalContextSummaryBadgeLogic, SummaryNamesTheSourceAndCountsCharacters) {
    using LocalContextSummary::Source;
    EXPECT_EQ(LocalContextSummary::summary(Source::WindowText, QString(1234, 'x'), true, true),
              "Uses 1234 characters of window text, the field, your profile, the screenshot");
    EXPECT_EQ(LocalContextSummary::summary(Source::Nothing, QString(), false, false), "Uses No screen text, the field");
    // An empty recognition result still reports a count of 0, whereas Source::Nothing has wording
    // of its own.
    EXPECT_EQ(LocalContextSummary::summary(Source::TextRecognition, QString(), false, false),
              "Uses 0 characters read from the screenshot, the field");
    // The thumb with its skin tone is 1, the blanks 2, "café" 4 and the combined e 1, which makes
    // 8.
    EXPECT_EQ(LocalContextSummary::summary(Source::WindowText, QString::fromUtf8("👍🏽 café e\u0301"), false, false),
              "Uses 8 characters of window text, the field");
    EXPECT_EQ(LocalContextSummary::content(QString()), "No text was found around the field.");
}

}  // namespace
}  // namespace tz::writing
