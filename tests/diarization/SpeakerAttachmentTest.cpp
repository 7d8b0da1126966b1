/*
 * Checks how recognized text is cut into pieces that carry speakers. attachSpeakers takes the
 * speaker turns and the recognized segments with their word timings and returns one list of pieces
 * per segment. One test runs a table of single segments against a fixed set of turns, the other
 * passes several segments without any turns. Times are compared exactly, so a piece must carry
 * over the word or segment times unchanged.
 */
#include "SpeakerDiarizer.h"

#include <gtest/gtest.h>

namespace tz::speech {
// Has to live in the namespace of SpeakerSegment, because GoogleTest finds PrintTo by
// argument-dependent lookup.
void PrintTo(const SpeakerSegment& s, std::ostream* os) {
    *os << "{" << s.start << "-" << s.end << " [";
    for (int id : s.speakers) *os << id << " ";
    *os << "] '" << s.text << "'}";
}
}  // namespace tz::speech

using namespace tz::speech;

namespace {

std::vector<int> ids(std::initializer_list<int> list) { return list; }

struct Piece {
    float start, end;
    std::vector<int> speakers;
    std::string text;
    bool operator==(const SpeakerSegment& s) const {
        return start == s.start && end == s.end && speakers == s.speakers && text == s.text;
    }
};

TEST(AttachSpeakers, SplitsSegmentsAtSpeakerChangesAndPauses) {
    // Speaker 0 talks from 0 to 2 s and from 6 to 8 s, speaker 1 from 2 to 4 s, and nobody from 4
    // to 6 s.
    const DiarizationResult turns{{{0.0f, 2.0f, 0}, {2.0f, 4.0f, 1}, {6.0f, 8.0f, 0}}};
    // The gaps are picked around the threshold: 0.5 to 0.66 splits, 0.5 to 0.65 does not. The word
    // from 1.5 to 2.5 overlaps each turn by 0.5 s and gets both speakers; the one from 1.8 to 2.5
    // overlaps them by 0.2 s and 0.5 s and goes to speaker 1. A segment of zero length still gets
    // the speaker talking at that moment.
    struct Case {
        const char* name;
        RecognizedSegment segment;
        std::vector<Piece> expected;
    } cases[] = {
        {"one speaker, close words: one piece",
         {0.0f, 1.5f, " Hello there.", {{" Hello", 0.1f, 0.5f}, {" there.", 0.6f, 1.4f}}},
         {{0.1f, 1.4f, ids({0}), " Hello there."}}},
        {"speaker change inside a segment",
         {1.0f, 3.5f, " Yes. No way.", {{" Yes.", 1.2f, 1.8f}, {" No", 2.2f, 2.5f}, {" way.", 2.55f, 3.0f}}},
         {{1.2f, 1.8f, ids({0}), " Yes."}, {2.2f, 3.0f, ids({1}), " No way."}}},
        {"a pause longer than the threshold splits one speaker",
         {0.0f, 2.0f, " A B", {{" A", 0.1f, 0.5f}, {" B", 0.66f, 0.9f}}},
         {{0.1f, 0.5f, ids({0}), " A"}, {0.66f, 0.9f, ids({0}), " B"}}},
        {"a pause of exactly the threshold does not",
         {0.0f, 2.0f, " A B", {{" A", 0.25f, 0.5f}, {" B", 0.65f, 0.9f}}},
         {{0.25f, 0.9f, ids({0}), " A B"}}},
        {"a word outside every turn has no speaker",
         {4.0f, 6.0f, " um", {{" um", 4.5f, 5.0f}}},
         {{4.5f, 5.0f, ids({}), " um"}}},
        {"a word split evenly over two speakers has both",
         {1.0f, 3.0f, " so", {{" so", 1.5f, 2.5f}}},
         {{1.5f, 2.5f, ids({0, 1}), " so"}}},
        {"a word mostly in one turn goes to it",
         {1.0f, 3.0f, " so", {{" so", 1.8f, 2.5f}}},
         {{1.8f, 2.5f, ids({1}), " so"}}},
        {"a segment without word timings is one piece",
         {6.5f, 7.5f, " Thanks.", {}},
         {{6.5f, 7.5f, ids({0}), " Thanks."}}},
        {"an empty segment", {3.0f, 3.0f, "", {}}, {{3.0f, 3.0f, ids({1}), ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = attachSpeakers(turns, {c.segment});
        ASSERT_EQ(result.size(), 1u);
        // Stops before the loop below could index past the end of the result.
        ASSERT_EQ(result[0].size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_TRUE(c.expected[i] == result[0][i]) << ::testing::PrintToString(result[0][i]);
    }
}

TEST(AttachSpeakers, OneListPerSegmentInOrderAndNoTurnsMeansNoMatch) {
    const std::vector<RecognizedSegment> segments{{0.0f, 1.0f, " One", {{" One", 0.0f, 1.0f}}},
                                                  {1.0f, 2.0f, " Two", {{" Two", 1.0f, 2.0f}}},
                                                  {2.0f, 3.0f, "", {}}};
    const auto result = attachSpeakers(DiarizationResult{}, segments);
    ASSERT_EQ(result.size(), 3u);
    // at() throws when a segment has no piece, which GoogleTest reports as a failure, where []
    // would read out of bounds.
    EXPECT_EQ(result[0].at(0).text, " One");
    EXPECT_TRUE(result[0].at(0).speakers.empty());
    EXPECT_EQ(result[1].at(0).text, " Two");
    EXPECT_TRUE(attachSpeakers(DiarizationResult{}, {}).empty());
}

}  // namespace
