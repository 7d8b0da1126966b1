// The segmented meter's lit count and colours, and the recording meter's icon
// and caption.
#include "popover/LevelMeterPresenter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tz::popover;
using M = LevelMeterPresenter;

namespace {

struct Counts {
    int green = 0, yellow = 0, red = 0, unlit = 0;
    bool operator==(const Counts&) const = default;
};

Counts count(double level, bool muted) {
    Counts c;
    for (ColorToken t : M::segments(level, muted)) {
        if (t == ColorToken::Green) ++c.green;
        else if (t == ColorToken::Yellow) ++c.yellow;
        else if (t == ColorToken::Red) ++c.red;
        else if (t == ColorToken::Unlit) ++c.unlit;
    }
    return c;
}

}  // namespace

TEST(LevelMeterPresenter, LitSegmentsAndColours) {
    const struct {
        double level;
        bool muted;
        Counts counts;
    } cases[] = {
        {0.0, false, {0, 0, 0, 20}},
        {0.77, false, {15, 0, 0, 5}},
        {0.78, false, {15, 1, 0, 4}},
        {0.875, false, {15, 3, 0, 2}},  // 17.5 rounds up
        {0.975, false, {15, 3, 2, 0}},
        {1.0, false, {15, 3, 2, 0}},
        {1.5, false, {15, 3, 2, 0}},
        {-0.2, false, {0, 0, 0, 20}},
        {std::nan(""), false, {0, 0, 0, 20}},
        {0.3, true, {0, 0, 6, 14}},
        {1.0, true, {0, 0, 20, 0}},
        {0.6, false, {12, 0, 0, 8}},
    };
    for (const auto& c : cases) EXPECT_EQ(count(c.level, c.muted), c.counts) << c.level << (c.muted ? " muted" : "");
    // Lit segments fill from the leading edge.
    const auto half = M::segments(0.5, false);
    EXPECT_EQ(half[9], ColorToken::Green);
    EXPECT_EQ(half[10], ColorToken::Unlit);
}

TEST(LevelMeterPresenter, RecordingMeterShowsTheLouderSourceAndNamesTheInput) {
    EXPECT_EQ(M::recordingLevel(0.2, 0.6), 0.6);
    EXPECT_EQ(M::recordingLevel(0.7, 0.1), 0.7);
    // A microphone that records nothing is not shown full by the meeting audio.
    EXPECT_EQ(M::recordingLevel(0.0, 0.9, false), 0.0);
    EXPECT_EQ(M::recordingIcon(true), "mic.slash.fill");
    EXPECT_EQ(M::recordingIconColor(true), ColorToken::Red);
    EXPECT_EQ(M::recordingIcon(false), "waveform");
    EXPECT_EQ(M::recordingIconColor(false), ColorToken::Secondary);

    const QString muted = "Your mic is muted while someone else holds the floor.";
    const struct {
        bool muted;
        std::optional<QString> device;
        bool systemMetering;
        std::optional<QString> caption;
    } cases[] = {
        {true, QString("USB Mic"), true, muted},
        {true, std::nullopt, false, muted},
        {false, std::nullopt, true, std::nullopt},
        {false, QString("USB Mic"), true, QString("USB Mic + meeting audio")},
        {false, QString("USB Mic"), false, QString("USB Mic")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(M::recordingCaption(c.muted, c.device, c.systemMetering), c.caption) << c.device.value_or("none").toStdString();
}

TEST(LevelMeterPresenter, LevelBarKeepsAStubAndCapsAtTheWidth) {
    EXPECT_EQ(M::levelBarFill(0, 200), 3);
    EXPECT_EQ(M::levelBarFill(-1, 200), 3);
    EXPECT_EQ(M::levelBarFill(std::nan(""), 200), 3);
    EXPECT_EQ(M::levelBarFill(0.5, 200), 100);
    EXPECT_EQ(M::levelBarFill(1.7, 200), 200);
}
