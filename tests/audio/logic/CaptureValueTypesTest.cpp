// The small value types of the capture: the level scale and meter model, and
// the recording timeline.
#include "audio/AudioLevelModel.h"
#include "audio/AudioLevelScale.h"
#include "audio/RecordingTimeline.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tz;

namespace {

TEST(AudioLevelScaleTest, RisesFastAndFallsSlowly) {
    AudioLevelScale scale;
    std::vector<double> seen;
    for (double db : {-10.0, -5.0, 0.0, -120.0, -60.0, -50.0}) seen.push_back(scale.update(db));
    const std::vector<double> expected{0.5, 0.75, 0.875, 0.7, 0.56, 0.448};
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-9) << i;
}

TEST(AudioLevelScaleTest, MapsDecibelsToTheMeterRange) {
    struct Case {
        double db, normalized;
    };
    for (const Case& c : {Case{-60, 0}, Case{-50, 0}, Case{-40, 0.25}, Case{-30, 0.5}, Case{-10, 1}, Case{3, 1},
                          Case{std::numeric_limits<double>::quiet_NaN(), 0}})
        EXPECT_DOUBLE_EQ(AudioLevelScale::normalize(c.db), c.normalized) << c.db;
    AudioLevelScale steady;
    for (int i = 0; i < 200; ++i) steady.update(-40);
    EXPECT_NEAR(steady.smoothed, 0.25, 1e-9);
}

TEST(AudioLevelModelTest, PublishesOnlyVisibleChanges) {
    AudioLevelModel model;
    int levels = 0;
    QObject::connect(&model, &AudioLevelModel::levelChanged, [&] { ++levels; });
    model.report(0.004);  // too small a move from 0
    EXPECT_EQ(levels, 0);
    model.report(0.3);
    model.report(0.303);  // too small
    EXPECT_DOUBLE_EQ(model.level(), 0.3);
    model.report(0.305);
    EXPECT_DOUBLE_EQ(model.level(), 0.305);
    model.report(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(model.level(), 0.305);
    model.report(0.003);
    model.report(0.0);  // a drop to exactly 0 always shows
    EXPECT_DOUBLE_EQ(model.level(), 0.0);
    EXPECT_EQ(levels, 4);
}

TEST(AudioLevelModelTest, MeteringOffShowsZeroAndRepeatsAreIgnored) {
    AudioLevelModel model;
    int metering = 0;
    QObject::connect(&model, &AudioLevelModel::meteringChanged, [&] { ++metering; });
    model.setMetering(true);
    model.setMetering(true);
    EXPECT_EQ(metering, 1);
    model.report(0.6);
    model.setMetering(false);
    EXPECT_FALSE(model.isMetering());
    EXPECT_DOUBLE_EQ(model.level(), 0.0);
    EXPECT_EQ(metering, 2);
}

QDateTime at(double seconds) {
    return QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC).addMSecs(static_cast<qint64>(seconds * 1000));
}

TEST(RecordingTimelineTest, CountsOnlyActiveTime) {
    auto timeline = RecordingTimeline::startingAt(at(0));
    EXPECT_DOUBLE_EQ(timeline.activeDuration(at(-5)), 0.0);  // a clock before the start
    EXPECT_TRUE(timeline.pause(at(10)));
    EXPECT_FALSE(timeline.pause(at(12)));
    EXPECT_TRUE(timeline.isPaused());
    EXPECT_DOUBLE_EQ(timeline.activeDuration(at(20)), 10.0);  // stands still while paused
    EXPECT_DOUBLE_EQ(timeline.activeDuration(at(99)), 10.0);
    EXPECT_TRUE(timeline.resume(at(25)));
    EXPECT_FALSE(timeline.resume(at(26)));
    EXPECT_DOUBLE_EQ(timeline.activeDuration(at(40)), 25.0);
    EXPECT_DOUBLE_EQ(timeline.totalPausedDuration, 15.0);
}

TEST(RecordingTimelineTest, OddPauseTimesAreClamped) {
    auto timeline = RecordingTimeline::startingAt(at(10));
    EXPECT_TRUE(timeline.pause(at(5)));  // before the start: the pause begins at the start
    EXPECT_EQ(timeline.pausedAt, at(10));
    EXPECT_TRUE(timeline.resume(at(8)));  // a resume before the pause counts nothing
    EXPECT_DOUBLE_EQ(timeline.totalPausedDuration, 0.0);
    EXPECT_EQ(timeline, (RecordingTimeline{at(10), 0.0, std::nullopt}));
}

// The system's clock jumps 13 hours during a recording (and back during a
// pause): the recording's duration and pauses follow the monotonic clock, and
// its start still names it.
TEST(RecordingTimelineTest, AClockChangeMovesNeitherTheDurationNorThePauses) {
    tz::test::ManualClock clock(QDateTime(QDate(2026, 3, 2), QTime(7, 9), Qt::UTC));
    const QDateTime start = clock.now();
    auto timeline = RecordingTimeline::startingAt(start, clock.monotonicNow());
    clock.advance(Seconds(30));
    clock.setNow(clock.now().addSecs(13 * 3600));
    EXPECT_DOUBLE_EQ(timeline.activeDuration(timeline.wallAt(clock)), 30.0);
    EXPECT_TRUE(timeline.pause(timeline.wallAt(clock)));
    clock.advance(Seconds(20));
    clock.setNow(clock.now().addSecs(-13 * 3600));
    EXPECT_TRUE(timeline.resume(timeline.wallAt(clock)));
    EXPECT_DOUBLE_EQ(timeline.totalPausedDuration, 20.0);
    clock.advance(Seconds(10));
    EXPECT_DOUBLE_EQ(timeline.activeDuration(timeline.wallAt(clock)), 40.0);
    EXPECT_EQ(timeline.startedAt, start);
}

}  // namespace
