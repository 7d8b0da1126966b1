// The start tracker's debounce, release and re-arm, and the end detector's
// release and silence rules, on the manual clock.
#include "meetings/MeetingAutoStartPolicy.h"
#include "meetings/MeetingEndDetector.h"
#include "meetings/MeetingStartTracker.h"

#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace tz;
using namespace tz::meetings;
using tz::test::ManualClock;

namespace {

// The tracker gets the microphone's state from a function and its waits from a scheduler on the
// manual clock. Both refer to members declared before it, so these exist when it is built and
// outlive it.
class StartTrackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        tracker.onMeetingDetected = [this] { ++detected; };
        tracker.onMeetingAudioStopped = [this] { ++stopped; };
    }
    // The state is set before the notice, because handleChange() carries no value and the tracker
    // reads the state back through its function.
    void mic(bool inUse) {
        micInUse = inUse;
        tracker.handleChange();
    }
    void advance(double s) { clock.advance(Seconds(s)); }

    ManualClock clock;
    bool micInUse = false;
    MeetingStartTracker tracker{[this] { return micInUse; }, MeetingStartTracker::timerScheduler(clock)};
    int detected = 0;
    int stopped = 0;
};

// Three waits are at work: 3 s of use make a meeting, 3 s without use end it, and 10 s without use
// arm the tracker for the next one.
TEST_F(StartTrackerTest, UseOfThreeSecondsIsOneMeetingAndShorterBreaksChangeNothing) {
    tracker.enable();
    mic(true);
    advance(2.9);
    mic(false);
    advance(10);
    EXPECT_EQ(detected, 0) << "2.9 s of use is no meeting";

    mic(true);
    advance(3.0);
    EXPECT_EQ(detected, 1);
    advance(60);
    EXPECT_EQ(detected, 1) << "however long the use lasts";

    mic(false);
    advance(2);
    mic(true);
    advance(10);
    EXPECT_EQ(stopped, 0) << "a 2 s break is no stop";
    EXPECT_EQ(detected, 1);

    mic(false);
    advance(3);
    EXPECT_EQ(stopped, 1);
    // The 3 s up to the stop and these 2 s make 5 s free, short of the 10 s needed. The use that
    // follows goes unreported and also starts the free time afresh, so a full 10 s are needed
    // after it.
    advance(2);
    mic(true);
    advance(5);
    EXPECT_EQ(detected, 1) << "not re-armed 5 s after the stop";
    mic(false);
    advance(10);
    EXPECT_TRUE(tracker.armed());
    mic(true);
    advance(3);
    EXPECT_EQ(detected, 2);
    // The unreported use in between ended without a stop of its own.
    EXPECT_EQ(stopped, 1);
}

TEST_F(StartTrackerTest, AUseUnderWayWhenSwitchedOnIsNotReportedAndSwitchingOffCancels) {
    // Set directly and not through mic(), so that enable() meets a use it was never told about.
    micInUse = true;
    tracker.enable();
    EXPECT_FALSE(tracker.armed());
    advance(30);
    EXPECT_EQ(detected, 0);
    mic(false);
    advance(10);
    mic(true);
    advance(3);
    EXPECT_EQ(detected, 1) << "the next use after 10 s free is reported";
    EXPECT_EQ(stopped, 0) << "the first use was never a meeting";

    tracker.disable();
    tracker.enable();
    mic(false);
    advance(10);
    mic(true);
    // Only 1 s of the 3 s has passed when the tracker is switched off; the 5 s after that would
    // have completed the wait.
    advance(1);
    tracker.disable();
    advance(5);
    EXPECT_EQ(detected, 1) << "switched off while the debounce waited";
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// Tests change capturers and heard, and the detector asks for both at its ticks. A change is
// therefore noticed at the next tick, which can be 2 s later.
class EndDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        end.capturingProcessesProvider = [this] { return capturers; };
        end.onMeetingEnded = [this](MeetingEndDetector::EndReason r) { ended.push_back(r); };
        end.onAudioResumed = [this] { ++audioResumed; };
        end.onCaptureResumed = [this] { ++captureResumed; };
    }
    void start() {
        end.start([this]() -> std::optional<QDateTime> { return heard; });
    }
    void advance(double s) { clock.advance(Seconds(s)); }
    using R = MeetingEndDetector::EndReason;

    ManualClock clock;
    MeetingEndDetector end{nullptr, clock};
    QSet<QString> capturers;
    std::optional<QDateTime> heard;
    std::vector<R> ended;
    int audioResumed = 0;
    int captureResumed = 0;
};

TEST_F(EndDetectorTest, ReleaseFiresAfterTheGraceAndCaptureBackRetractsAndRearms) {
    capturers = {"zoom"};
    heard = clock.now().addSecs(100000);  // always audible: only the release rule
    start();
    advance(2);
    EXPECT_TRUE(end.meetingAppIsCapturing());
    capturers.clear();
    // On the test's time line capture is seen at 2 s and found gone at 4 s, where the grace
    // begins. At 6 s it still runs, and the report comes at 8 s.
    advance(2);  // quiet seen
    advance(2);  // 2 s into the grace
    EXPECT_TRUE(ended.empty());
    advance(2);  // 4 s: reported
    EXPECT_EQ(ended, std::vector{R::MeetingAppReleasedMic});

    capturers = {"zoom"};
    advance(2);
    EXPECT_EQ(captureResumed, 1);
    capturers.clear();
    advance(6);
    EXPECT_EQ(ended.size(), 2u) << "can fire again after capture came back";

    // A single quiet tick is no end.
    capturers = {"zoom"};
    advance(2);
    capturers.clear();
    advance(2);
    capturers = {"zoom"};
    // The next tick finds the app capturing again and drops the grace, so the second tick has
    // nothing to report.
    advance(4);
    EXPECT_EQ(ended.size(), 2u);
    end.stop();
    EXPECT_EQ(clock.pendingTimers(), 0);
}

// Silence counts from the last sound, or from the start when there was none. The limit is looked
// up as the silence goes on, so an app that begins to capture lengthens a silence already under
// way.
TEST_F(EndDetectorTest, SilenceAfter30SecondsOr300WhileAnotherAppCaptures) {
    start();
    advance(28);
    EXPECT_TRUE(ended.empty());
    advance(2);
    EXPECT_EQ(ended, std::vector{R::Silence}) << "30 s after the start when nothing was heard";

    heard = clock.now();
    advance(2);
    EXPECT_EQ(audioResumed, 1);
    heard.reset();
    heard = clock.now();
    advance(30);
    EXPECT_EQ(ended.size(), 2u);

    // Another app capturing stretches the silence to 300 s and counts as resumed.
    capturers = {"teams"};
    advance(2);
    EXPECT_EQ(audioResumed, 2);
    // The last sound was at 32 s on the test's time line. It is now 304 s, a silence of 272 s; the
    // next 30 s carry it past 300. Counted from the moment the app began to capture, at 64 s, it
    // would still be too short.
    advance(240);
    EXPECT_EQ(ended.size(), 2u);
    advance(30);
    EXPECT_EQ(ended.size(), 3u);

    // A re-arm measures from its own moment (the apps going quiet also ends the meeting by release).
    capturers.clear();
    end.rearm();
    advance(28);
    // The release is reported within these 28 s, while the silence needs 30 s from the re-arm. The
    // extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(ended, (std::vector{R::Silence, R::Silence, R::Silence, R::MeetingAppReleasedMic}));
    advance(2);
    EXPECT_EQ(ended.back(), R::Silence);
}

// Starts from the one combination that allows a start and flips a single flag per round, so a
// condition left out of the rule fails under its own number. Two of the seven, popupsSuppressed
// and preparingForTermination, must be false.
TEST(MeetingAutoStartPolicy, RecordsOnlyWhenEveryConditionHolds) {
    MeetingAutoStartPolicy::Conditions ok{true, false, true, true, true, true, false};
    EXPECT_TRUE(MeetingAutoStartPolicy::shouldStart(ok));
    for (int field = 0; field < 7; ++field) {
        // A fresh copy per round keeps the flips from adding up; the pointers below lead into this
        // copy.
        auto c = ok;
        bool* flags[] = {&c.detectionEnabled,       &c.popupsSuppressed,     &c.signedIn,
                         &c.recordingIdle,          &c.meetingAudioContinuing, &c.microphoneAuthorized,
                         &c.preparingForTermination};
        *flags[field] = !*flags[field];
        EXPECT_FALSE(MeetingAutoStartPolicy::shouldStart(c)) << field;
    }
    EXPECT_TRUE(ok.description().startsWith("Conditions(detectionEnabled: true, popupsSuppressed: false"));
}

}  // namespace
